// Actions on a selection against real programs (a group of its own: the accessibility bus of one
// process is that of its first desktop): text selected in a Qt and a GTK program is found over the
// bus with its bounds, the bar comes up for it, an action goes through the helper's own backend
// client to a fake backend, and the answer written back lands in the program's field.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "Wyvra_Assistant/FloatingPanels.h"
#include "Wyvra_Assistant/HelperSharedState.h"
#include "Wyvra_Assistant/SelectionActionBar.h"
#include "Wyvra_Assistant/SelectionActions.h"
#include "Wyvra_Assistant/SuggestionBubblePanel.h"
#include "Wyvra_Assistant/WritingCheckEngine.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "platform/defaults/Defaults.h"
#include "platform/defaults/MemoryDefaults.h"
#include "tests/Wyvra/appgroup/ScopedBackendUrl.h"

#include "WyvraTestPaths.h"
#include "tests/Wyvra_Assistant/EndToEndDesktop.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/Requirement.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra;
using namespace wyvra::assistant;
using wyvra::testing::TargetProgram;
using wyvra::testing::waitUntil;

namespace {

using SelectionDesktop = wyvra::testing::TwoProgramDesktop;

SelectionDesktop* desk = nullptr;

using wyvra::testing::runTool;

// The visible windows with that title, as the X server places them.
QList<QRect> windowsNamed(const QString& title)
{
    QList<QRect> frames;
    for (const auto& window : wyvra::testing::visibleWindowsTitled(title))
        frames << window.frame;
    return frames;
}

// The helper's engine, checks and selection actions as the program puts them together, on Qt's
// timers, with the real bar and bubble, asking a fake backend.
struct RunningHelper {
    wyvra::testing::FakeBackend backend;
    wyvra::testing::ScopedBackendUrl url{backend.baseUrl().toEncoded()};
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    HelperSharedState shared{suite, std::make_shared<platform::MemoryDefaults>(), [] { return std::optional(false); },
                             [] { return std::optional<QString>(); }};
    BusTrust trust{desk->reader};
    DesktopClipboard clipboard;
    DesktopKeys keys;
    QElapsedTimer clock;
    QStringList toasts;
    std::shared_ptr<WritingChecks> checks;
    std::shared_ptr<SelectionActions> selection;
    std::shared_ptr<WritingCheckEngine> engine;

    RunningHelper()
    {
        clock.start();
        AIClient::resetProcessState();
        AIClient::setTokenReader([] { return std::optional(u"jwt-e2e"_s); });
        backend.on("GET", "/api/v1/proxy/providers").reply(200, R"({"providers":["openai"]})");
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        const auto now = [this] { return double(clock.nsecsElapsed()) / 1e9; };
        PanelFactory panels;
        panels.makeBubble = [](const QString& original, std::optional<QRect> anchor, std::optional<QPoint> pinned) {
            return std::shared_ptr<SuggestionBubble>(SuggestionBubblePanel::make(original, anchor, pinned));
        };
        panels.showToast = [this](const QString& message) { toasts << message; };
        checks = WritingChecks::make({*desk->ax, Scheduler::main(),
                                      std::make_shared<SpellDictionary>(QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.aff"),
                                                                        QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.dic")),
                                      [] { return QSet<QString>(); }, FieldWriter::make({*desk->ax, Scheduler::main(), clipboard, keys, now}),
                                      clipboard, panels, now, 0.4,
                                      [](const QString& type, const QString& prompt, bool personal, AIClient::TextCompletion done) {
                                          AIClient::complete(type, prompt, personal, {}, std::move(done));
                                      }});
        selection = SelectionActions::make({*desk->ax, checks, [] { return std::shared_ptr<SelectionBar>(SelectionActionBar::make()); },
                                            &SelectionActions::randomBoundary});
        EngineHooks hooks;
        checks->install(hooks);
        selection->install(hooks);
        engine = WritingCheckEngine::make(EngineParts{shared, *desk->ax, Scheduler::main(), trust, {}, {}, {}}, std::move(hooks));
        checks->attach(engine);
        selection->attach(engine);
        engine->start();
    }
    ~RunningHelper()
    {
        engine->stop();
        AIClient::setTokenReader({});
        AIClient::resetProcessState();
    }
    SelectionActionBar* bar() const { return static_cast<SelectionActionBar*>(selection->actionBar()); }
    SuggestionBubblePanel* bubble() const { return static_cast<SuggestionBubblePanel*>(selection->resultBubble()); }
    QList<nlohmann::json> completions() const
    {
        QList<nlohmann::json> out;
        for (const auto& request : backend.requests())
            if (request.path == u"/api/v1/ai/proxy/complete"_s)
                out << nlohmann::json::parse(request.body.toStdString());
        return out;
    }
};

class SelectionEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        desk = new SelectionDesktop;
        desk->start();
    }
    static void TearDownTestSuite()
    {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override { WYVRA_REQUIRE(desk->ready(), desk->problem.toStdString()); }

    AXElementHelpers& ax() { return *desk->ax; }

    std::optional<Element> focus(TargetProgram& target, const QString& field, const QString& name)
    {
        EXPECT_TRUE(desk->session->activate(target.windowId()));
        EXPECT_TRUE(target.focus(field));
        std::optional<Element> found;
        waitUntil([&] {
            found = ax().focusedElement();
            return found && desk->reader.name(*found) == name && ax().isInFrontmostApp(*found);
        });
        return found;
    }
};

TEST_F(SelectionEndToEnd, ASelectedSentenceIsFixedThroughTheBarAndLandsInTheField)
{
    for (TargetProgram* target : {desk->qt.get(), desk->gtk.get()}) {
        SCOPED_TRACE(target->name().toStdString());
        RunningHelper helper;
        // Characters longer in UTF-8 than in UTF-16: the program takes the inserted text in its own units.
        helper.backend.on("POST", "/api/v1/ai/proxy/complete").reply(200, R"({"result":"  I have a question — “soon”…\n"})");
        const QString text = u"Dear team, i has a question. Thanks"_s;
        ASSERT_TRUE(target->setText(u"notes"_s, text));
        const auto notes = focus(*target, u"notes"_s, u"Notes"_s);
        ASSERT_TRUE(notes);
        ASSERT_TRUE(target->select(u"notes"_s, 11, 28));   // "i has a question."
        ASSERT_TRUE(waitUntil([&] { return helper.bar() && helper.bar()->isVisible(); }));
        // Anchored at the selection as the program shows it.
        const auto anchor = helper.selection->selection()->anchor;
        const auto caret = target->cursor(11);
        ASSERT_TRUE(caret);
        EXPECT_NEAR(anchor.x(), caret->x(), 2);
        EXPECT_NEAR(anchor.y(), caret->y(), 4);
        EXPECT_EQ(helper.selection->selection()->text, u"i has a question."_s);
        EXPECT_TRUE(helper.selection->selection()->writable);

        helper.bar()->buttons()[2]->click();   // "Fix"
        ASSERT_TRUE(waitUntil([&] { return helper.bubble() && helper.bubble()->currentSuggestion() == u"I have a question — “soon”…"_s; }));
        const auto sent = helper.completions();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0]["requestType"], "sentenceCorrection");
        EXPECT_EQ(sent[0]["prompt"], "i has a question.");
        EXPECT_EQ(helper.bubble()->primaryButton()->text(), u"Apply"_s);

        helper.bubble()->primaryButton()->click();
        EXPECT_TRUE(waitUntil([&] { return ax().value(*notes) == u"Dear team, I have a question — “soon”… Thanks"_s; }))
            << ax().value(*notes).value_or(u"<none>"_s).toStdString();
        EXPECT_TRUE(waitUntil([&] { return helper.toasts.contains(u"Applied with Wyvra ✓"_s); })) << helper.toasts.join(u" | "_s).toStdString();
    }
}

TEST_F(SelectionEndToEnd, ASelectionInAPasswordFieldOffersNothing)
{
    TargetProgram& target = *desk->qt;
    RunningHelper helper;
    ASSERT_TRUE(target.setText(u"password"_s, u"correct horse battery"_s));
    ASSERT_TRUE(focus(target, u"password"_s, u"Password"_s));
    target.select(u"password"_s, 0, 7);
    // Several ticks with the selection made: no bar.
    waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(helper.bar());
    // The same words in the notes get the bar.
    ASSERT_TRUE(target.setText(u"notes"_s, u"correct horse battery"_s));
    ASSERT_TRUE(focus(target, u"notes"_s, u"Notes"_s));
    ASSERT_TRUE(target.select(u"notes"_s, 0, 13));
    EXPECT_TRUE(waitUntil([&] { return helper.bar() && helper.bar()->isVisible(); }));
}

// wyvra-assistant itself, on the display, over a Qt and a GTK program: the bar is a window of its own
// under the selection, and a click on it or its menu leaves the program's focus and selection where
// they were. Signed out, the action's
// bubble says so.
TEST_F(SelectionEndToEnd, TheProgramsBarSitsUnderTheSelectionAndAClickLeavesTheSelectionInPlace)
{
    WYVRA_REQUIRE(!runTool(u"xdotool"_s, {u"version"_s}).isEmpty(), "xdotool is needed");
    wyvra::testing::HelperProgram helper;
    ASSERT_EQ(helper.start(), QString());

    const auto click = [](QPoint at) {
        runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(at.x()), QString::number(at.y()), u"click"_s, u"1"_s});
    };
    for (TargetProgram* target : {desk->qt.get(), desk->gtk.get()}) {
        SCOPED_TRACE(target->name().toStdString());
        ASSERT_TRUE(target->setText(u"notes"_s, u"Dear team, i has a question. Thanks"_s));
        const auto notes = focus(*target, u"notes"_s, u"Notes"_s);
        ASSERT_TRUE(notes);
        // A loaded program can miss the reader's one-second call: it is asked until it answers.
        const auto keepsFocusAndSelection = [&]() -> ::testing::AssertionResult {
            if (waitUntil([&] {
                    return ax().focusedElement() == notes && ax().selectedText(*notes) == u"i has a question."_s
                        && ax().value(*notes) == u"Dear team, i has a question. Thanks"_s;
                }))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "focused: " << ax().focusedElement().has_value() << ", selected: \""
                                               << ax().selectedText(*notes).value_or(u"(none)"_s).toStdString() << "\", text: \""
                                               << ax().value(*notes).value_or(u"(none)"_s).toStdString() << '"';
        };
        ASSERT_TRUE(target->select(u"notes"_s, 11, 28));
        const auto caret = target->cursor(11);
        ASSERT_TRUE(caret);
        QList<QRect> bars;
        EXPECT_TRUE(waitUntil([&] { return (bars = windowsNamed(u"Wyvra actions"_s)).size() == 1 && std::abs(bars[0].left() - caret->left()) <= 3; }));
        ASSERT_EQ(bars.size(), 1);
        EXPECT_NEAR(bars[0].left(), caret->left(), 3);
        EXPECT_GT(bars[0].top(), caret->top());
        EXPECT_LT(bars[0].top(), caret->bottom() + 30);

        // "Response", the first button.
        click(QPoint(bars[0].left() + 30, bars[0].center().y()));
        EXPECT_TRUE(waitUntil([] { return windowsNamed(u"Wyvra suggests"_s).size() == 1; }));
        EXPECT_TRUE(waitUntil([] { return windowsNamed(u"Wyvra actions"_s).isEmpty(); }));
        EXPECT_TRUE(keepsFocusAndSelection());

        // Dragged by its header, the bubble stays where it was put, and the next one opens there.
        QList<QRect> bubbles = windowsNamed(u"Wyvra suggests"_s);
        ASSERT_EQ(bubbles.size(), 1);
        const QPoint grip(bubbles[0].left() + 70, bubbles[0].top() + 19);
        const QPoint dropped = bubbles[0].topLeft() + QPoint(90, 70);
        runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(grip.x()), QString::number(grip.y()), u"mousedown"_s, u"1"_s});
        for (int step = 1; step <= 10; ++step)
            runTool(u"xdotool"_s, {u"mousemove"_s, QString::number(grip.x() + 9 * step), QString::number(grip.y() + 7 * step)});
        runTool(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
        EXPECT_TRUE(waitUntil([&] { return (bubbles = windowsNamed(u"Wyvra suggests"_s)).size() == 1 && bubbles[0].topLeft() == dropped; }))
            << (bubbles.isEmpty() ? QString() : u"%1,%2"_s.arg(bubbles[0].x()).arg(bubbles[0].y())).toStdString();
        ASSERT_EQ(bubbles.size(), 1);

        // The bubble's ✕: the bar comes back for the same selection. Its last button, "More ▾",
        // opens a menu whose first item runs; the program still keeps its focus and selection.
        click(QPoint(bubbles[0].right() - 20, bubbles[0].top() + 19));
        EXPECT_TRUE(waitUntil([] { return windowsNamed(u"Wyvra suggests"_s).isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] { return (bars = windowsNamed(u"Wyvra actions"_s)).size() == 1; }));
        click(QPoint(bars[0].right() - 35, bars[0].center().y()));
        waitUntil([] { return false; }, std::chrono::milliseconds(400));
        runTool(u"xdotool"_s, {u"key"_s, u"Down"_s, u"Return"_s});
        EXPECT_TRUE(waitUntil([&] { return (bubbles = windowsNamed(u"Wyvra suggests"_s)).size() == 1; }));
        if (!bubbles.isEmpty()) {
            EXPECT_EQ(bubbles[0].topLeft(), dropped);
        }
        EXPECT_TRUE(keepsFocusAndSelection());
        if (!bubbles.isEmpty())
            click(QPoint(bubbles[0].right() - 20, bubbles[0].top() + 19));
        EXPECT_TRUE(waitUntil([] { return windowsNamed(u"Wyvra suggests"_s).isEmpty(); }));
        // Nothing selected any more: no bar.
        ASSERT_TRUE(target->select(u"notes"_s, 0, 0));
        EXPECT_TRUE(waitUntil([] { return windowsNamed(u"Wyvra actions"_s).isEmpty(); }));
    }
}

} // namespace
