// The chat as a screen reader reads it, through Qt's accessibility: the transcript is a list of
// its messages, each named after its author with its plain text, offering the bubble's actions;
// a reply being produced is followed quietly and says its text once when it is done. Qt's
// accessibility is off on the offscreen platform, so these run again in a child on a desktop of
// the test's own (Xvfb, openbox, the accessibility bus), where the tree is also read over AT-SPI.
#include "Wyvra/assistant/AIAssistantTabView.h"
#include "Wyvra/assistant/TranscriptView.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "tests/Wyvra/assistant/AssistantTurnFixture.h"
#include "tests/support/AccessibilityTree.h"
#include "tests/support/AssistantDesktop.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// What the accessibility clients were told, in order.
struct Told {
    QAccessible::Event type;
    int child;
    QString text;
};
std::vector<Told>* g_toldClients = nullptr;
QAccessibleInterface* g_toldAbout = nullptr; // the transcript: what the other widgets tell is left out

void recordTold(QAccessibleEvent* event)
{
    if (!g_toldClients)
        return;
    QAccessibleInterface* about = event->accessibleInterface();
    if (!about || (about != g_toldAbout && about->parent() != g_toldAbout))
        return;
    QString text;
    if (event->type() == QAccessible::TextInserted)
        text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    int child = event->child();
    if (QAccessibleInterface* item = event->accessibleInterface(); item && item->parent())
        child = item->parent()->indexOfChild(item);
    g_toldClients->push_back({event->type(), child, text});
}

AssistantMessage accessibleEntry(AssistantMessage::Role role, const QString& content)
{
    AssistantMessage message;
    message.id = QUuid::createUuid();
    message.role = role;
    message.content = content;
    return message;
}

class TranscriptAccessibilityTest : public testing::AssistantTurnFixture {
protected:
    TranscriptAccessibilityTest()
    {
        m_previous = QAccessible::installUpdateHandler(&recordTold);
        g_toldClients = &told;
        view.resize(860, 680);
        view.show();
        QCoreApplication::processEvents();
        g_toldAbout = list();
    }
    void SetUp() override
    {
        if (!QAccessible::isActive())
            GTEST_SKIP() << "Qt's accessibility is off here; TranscriptOnTheDesktop runs this on a desktop";
    }
    ~TranscriptAccessibilityTest() override
    {
        g_toldClients = nullptr;
        g_toldAbout = nullptr;
        QAccessible::installUpdateHandler(m_previous);
    }
    AIAssistantTab& screen() { return view.tab(); }
    QAccessibleInterface* list() { return QAccessible::queryAccessibleInterface(view.transcript()); }
    static QString textOf(QAccessibleInterface* item)
    {
        return item && item->textInterface() ? item->textInterface()->text(0, item->textInterface()->characterCount())
                                             : QString();
    }
    int count(QAccessible::Event type) const
    {
        return int(std::count_if(told.begin(), told.end(), [type](const Told& t) { return t.type == type; }));
    }
    const Told& first(QAccessible::Event type) const
    {
        return *std::find_if(told.begin(), told.end(), [type](const Told& t) { return t.type == type; });
    }
    void showChat(QList<AssistantMessage> messages)
    {
        screen().currentSessionId = 57;
        screen().messages = std::move(messages);
        Q_EMIT screen().changed();
        QCoreApplication::processEvents();
    }

    std::vector<Told> told;
    AIAssistantTabView view;

private:
    QAccessible::UpdateHandler m_previous = nullptr;
};

TEST_F(TranscriptAccessibilityTest, ATwoMessageChatIsAListOfItsMessagesWithAuthorsAndTexts)
{
    using Role = AssistantMessage::Role;
    const AssistantMessage question = accessibleEntry(Role::user, u"What is the capital of France?"_s);
    const AssistantMessage answer = accessibleEntry(Role::assistant, u"**Paris** is the capital of *France*."_s);
    showChat({question, answer});

    QAccessibleInterface* transcript = list();
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->role(), QAccessible::List);
    EXPECT_FALSE(transcript->text(QAccessible::Name).isEmpty());
    ASSERT_EQ(transcript->childCount(), 2);

    struct Expected {
        QString author;
        QString text;
        QStringList actions;
    };
    const Expected expected[] = {
        {u"You"_s, u"What is the capital of France?"_s, {u"Copy"_s, u"Select"_s}},
        {u"Wyvra"_s, u"Paris is the capital of France."_s, {u"Copy"_s, u"Save as Document"_s, u"Select"_s}},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* item = transcript->child(i);
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isValid());
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->parent(), transcript);
        EXPECT_EQ(transcript->indexOfChild(item), i);
        EXPECT_EQ(item->text(QAccessible::Name), expected[i].author);
        EXPECT_EQ(textOf(item), expected[i].text);
        EXPECT_EQ(item->text(QAccessible::Description), expected[i].text);
        ASSERT_TRUE(item->actionInterface());
        EXPECT_EQ(item->actionInterface()->actionNames(), expected[i].actions);
        // Where the bubble is drawn, inside the transcript.
        EXPECT_TRUE(transcript->rect().intersects(item->rect()));
        EXPECT_EQ(transcript->childAt(item->rect().center().x(), item->rect().center().y()), item);
    }

    // The actions do what the bubble's buttons do.
    QAccessibleInterface* reply = transcript->child(1);
    QGuiApplication::clipboard()->clear();
    reply->actionInterface()->doAction(u"Copy"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Paris is the capital of France."_s);
    reply->actionInterface()->doAction(u"Select"_s);
    EXPECT_TRUE(view.selectionMode());
    EXPECT_TRUE(screen().selectedMessageIDs.contains(answer.id));
    EXPECT_TRUE(reply->state().selected);
    EXPECT_EQ(reply->actionInterface()->actionNames().last(), u"Deselect"_s);
}

// Emoji drawn as pictures in the bubble, in a sentence and in a table's cells, read and copy as
// they were written.
TEST_F(TranscriptAccessibilityTest, AnAnswersEmojiReadAsWrittenInItsSentencesAndTables)
{
    const AssistantMessage answer = accessibleEntry(AssistantMessage::Role::assistant,
        u"Great work \U0001F389\U0001F44D today.\n\n| Task | Note |\n|---|---|\n| \U0001F680 launch | \U0001F44B\U0001F3FD wave |\n"_s);
    showChat({answer});
    QAccessibleInterface* transcript = list();
    ASSERT_TRUE(transcript);
    ASSERT_EQ(transcript->childCount(), 1);
    QAccessibleInterface* reply = transcript->child(0);
    ASSERT_TRUE(reply);
    QGuiApplication::clipboard()->clear();
    reply->actionInterface()->doAction(u"Copy"_s);
    for (const QString& written : {u"Great work \U0001F389\U0001F44D today."_s, u"\U0001F680 launch"_s, u"\U0001F44B\U0001F3FD wave"_s}) {
        EXPECT_TRUE(textOf(reply).contains(written)) << textOf(reply).toStdString();
        EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(written)) << QGuiApplication::clipboard()->text().toStdString();
    }
}

TEST_F(TranscriptAccessibilityTest, AStreamedReplyIsUpdatedQuietlyAndSaysItsTextOnceWhenDone)
{
    using Role = AssistantMessage::Role;
    QList<AssistantMessage> messages{accessibleEntry(Role::user, u"Say hello"_s)};
    showChat(messages);
    ASSERT_EQ(list()->childCount(), 1);
    told.clear();

    // The reply starts: a busy item after the question.
    screen().isStreaming = true;
    Q_EMIT screen().changed();
    ASSERT_EQ(list()->childCount(), 2);
    EXPECT_TRUE(list()->child(1)->state().busy);
    ASSERT_EQ(count(QAccessible::ObjectCreated), 1);
    EXPECT_EQ(first(QAccessible::ObjectCreated).child, 1);

    // It grows: the item holds the text so far, and nothing is said of the pieces.
    for (const QString& soFar : {u"Hel"_s, u"Hello, **wor**"_s, u"Hello, **world**!"_s}) {
        screen().stream.setText(soFar);
        EXPECT_EQ(textOf(list()->child(1)), MarkdownParsing::plainText(soFar));
        EXPECT_EQ(list()->child(1)->text(QAccessible::Name), u"Wyvra"_s);
    }
    EXPECT_EQ(textOf(list()->child(1)), u"Hello, world!"_s);
    EXPECT_EQ(count(QAccessible::TextInserted), 0);

    // Done: the item is the saved reply, and its whole text is said once.
    const AssistantMessage reply = accessibleEntry(Role::assistant, u"Hello, **world**!"_s);
    messages << reply;
    screen().isStreaming = false;
    screen().stream.reset();
    screen().messages = messages;
    Q_EMIT screen().changed();
    ASSERT_EQ(list()->childCount(), 2);
    EXPECT_FALSE(list()->child(1)->state().busy);
    EXPECT_EQ(textOf(list()->child(1)), u"Hello, world!"_s);
    ASSERT_EQ(count(QAccessible::TextInserted), 1);
    EXPECT_EQ(first(QAccessible::TextInserted).text, u"Hello, world!"_s);
    EXPECT_EQ(first(QAccessible::TextInserted).child, 1);
    EXPECT_EQ(count(QAccessible::ObjectDestroyed), 1); // the live item
}

TEST_F(TranscriptAccessibilityTest, MessagesAddedAndRemovedAreTold)
{
    using Role = AssistantMessage::Role;
    QList<AssistantMessage> messages{accessibleEntry(Role::user, u"One"_s), accessibleEntry(Role::assistant, u"Two"_s)};
    showChat(messages);
    ASSERT_EQ(list()->childCount(), 2);
    QAccessibleInterface* kept = list()->child(0);
    told.clear();

    messages << accessibleEntry(Role::user, u"Three"_s);
    showChat(messages);
    ASSERT_EQ(list()->childCount(), 3);
    ASSERT_EQ(count(QAccessible::ObjectCreated), 1);
    EXPECT_EQ(count(QAccessible::ObjectDestroyed), 0);
    EXPECT_EQ(first(QAccessible::ObjectCreated).child, 2);
    EXPECT_EQ(textOf(list()->child(2)), u"Three"_s);
    EXPECT_EQ(list()->child(0), kept); // the items that stay are the same objects

    // An edit cuts the chat after its first message.
    told.clear();
    showChat(messages.mid(0, 1));
    ASSERT_EQ(list()->childCount(), 1);
    EXPECT_EQ(count(QAccessible::ObjectDestroyed), 2);
    EXPECT_EQ(count(QAccessible::ObjectCreated), 0);
    EXPECT_EQ(list()->child(0), kept);
    EXPECT_EQ(textOf(list()->child(0)), u"One"_s);
}

// Over the accessibility bus, as a screen reader on the desktop reads this program: the messages'
// texts are in the tree, and the reply being produced reads as it grows.
TEST_F(TranscriptAccessibilityTest, TheChatsTextsAreInTheTreeReadOverTheAccessibilityBus)
{
    // What the bridge is told goes to the bus, not to the recorder of the tests above.
    QAccessible::installUpdateHandler(nullptr);
    using Role = AssistantMessage::Role;
    QList<AssistantMessage> messages{accessibleEntry(Role::user, u"Which river flows through Lyon?"_s),
                                     accessibleEntry(Role::assistant, u"The **Rhône** and the Saône."_s)};
    showChat(messages);
    ASSERT_TRUE(testing::waitUntil([this] { return view.windowHandle() && view.windowHandle()->isExposed(); }));

    const auto tree = testing::AccessibilityTree::connect();
    ASSERT_TRUE(tree);
    // Every list item of this program's tree with its text.
    auto items = [&] {
        QList<std::pair<testing::AccessibleNode, QString>> found;
        for (const auto& application : tree->applicationsOf(QCoreApplication::applicationPid()))
            for (const auto& node : tree->descendants(application))
                if (tree->role(node) == testing::AccessibilityTree::listItemRole)
                    found.append({node, tree->text(node).value_or(QString())});
        return found;
    };
    auto texts = [&] {
        QStringList list;
        for (const auto& [node, text] : items())
            list << text;
        return list;
    };
    QStringList seen;
    ASSERT_TRUE(testing::waitUntil([&] {
        seen = texts();
        return seen.size() >= 2;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(seen, (QStringList{u"Which river flows through Lyon?"_s, u"The Rhône and the Saône."_s}));

    // A reply streams: its item reads the text so far, and more as it grows.
    messages << accessibleEntry(Role::user, u"And through Paris?"_s);
    screen().messages = messages;
    screen().isStreaming = true;
    screen().stream.setText(u"The"_s);
    Q_EMIT screen().changed();
    std::optional<testing::AccessibleNode> live;
    ASSERT_TRUE(testing::waitUntil([&] {
        for (const auto& [node, text] : items())
            if (text == u"The"_s)
                live = node;
        return live.has_value();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(tree->name(*live), u"Wyvra"_s);
    screen().stream.setText(u"The **Seine**."_s);
    EXPECT_EQ(tree->text(*live), u"The Seine."_s);
}

// Runs the tests above in a child on the test's own desktop with Qt's accessibility on.
TEST(TranscriptOnTheDesktop, AccessibilityTestsRunWithTheBridgeOn)
{
    if (qEnvironmentVariableIsSet("WYVRA_TEST_ON_DESKTOP"))
        GTEST_SKIP() << "already on the desktop";
    QString problem;
    const auto desktop = testing::AssistantDesktop::start(&problem);
    ASSERT_TRUE(desktop) << problem.toStdString();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WYVRA_TEST_ON_DESKTOP"_s, u"1"_s);
    environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    environment.remove(u"NO_AT_BRIDGE"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {u"--gtest_filter=TranscriptAccessibilityTest.*"_s});
    ASSERT_TRUE(child.waitForFinished(testing::generousMs));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    EXPECT_FALSE(output.contains("[  FAILED  ]")) << output.toStdString();
}

} // namespace
} // namespace wyvra
