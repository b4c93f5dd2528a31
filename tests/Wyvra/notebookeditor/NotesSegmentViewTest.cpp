/*
 * Checks the notebook list: the texts its rows derive from an entry, and how the list opens,
 * replaces and deletes notebooks. The row functions are tested on plain entries without a window.
 * For the rest, a ListStack plays the navigation around the list: editors are pushed onto it, and
 * leaving one runs the callback given with it, through which the list reports an update. The
 * pending flag is static and shared by all lists, so the fixture clears it after each test.
 */
#include "Wyvra/notebookeditor/NotesSegmentView.h"

#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/LibraryFixture.h"

#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

void settleList()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Both times are fixed at the same instant, so subtitles that depend on age can be computed
// against a known "now".
DocumentEntry note(const QString& title, const QString& content = {}, std::optional<QString> pages = std::nullopt,
                   std::optional<QString> paperStyle = std::nullopt)
{
    DocumentEntry made;
    made.id = QUuid::createUuid();
    made.title = title;
    made.content = content;
    made.type = u"notebook"_s;
    made.pages = std::move(pages);
    made.paperStyle = std::move(paperStyle);
    made.createdAt = made.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return made;
}

TEST(NoteListRowValues, DisplayTitle)
{
    const struct {
        QString title;
        QString content;
        QString shown;
    } cases[] = {
        {u"  Trip  "_s, u"x"_s, u"Trip"_s},
        {u"   "_s, u"\n \n  word  \nmore"_s, u"word"_s},
        {u"\t"_s, u"\r\n\u2028second\u2029"_s, u"second"_s},
        {u" "_s, u" \n\t"_s, u"Untitled Note"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoteListRow::displayTitle(note(c.title, c.content)), c.shown) << c.title.toStdString();
}

TEST(NoteListRowValues, PaperStyleAndPageCount)
{
    const QString gridPages = *NotePage::encodePages({NotePage::make(0, PaperStyle::grid), NotePage::make(1, PaperStyle::lined)});
    const QString onePage = *NotePage::encodePages({NotePage::make(0, PaperStyle::dotted)});
    const struct {
        std::optional<QString> pages;
        std::optional<QString> stored;
        PaperStyle style;
        std::optional<qsizetype> count;
    } cases[] = {
        {gridPages, u"dotted"_s, PaperStyle::grid, 2},
        {u"{not json"_s, u"dotted"_s, PaperStyle::dotted, std::nullopt},
        {u"{not json"_s, u"plaid"_s, PaperStyle::clean, std::nullopt},
        {std::nullopt, std::nullopt, PaperStyle::clean, std::nullopt},
        {onePage, std::nullopt, PaperStyle::dotted, 1},
    };
    for (const auto& c : cases) {
        const DocumentEntry doc = note(u"n"_s, {}, c.pages, c.stored);
        EXPECT_EQ(NoteListRow::displayPaperStyle(doc), c.style);
        EXPECT_EQ(NoteListRow::pageCount(doc), c.count);
    }
    // Two hours after the entry's time. The page count is shown for two pages and left out for
    // one.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000 + 7200, Qt::UTC);
    EXPECT_TRUE(NoteListRow::subtitle(note(u"n"_s, {}, gridPages), now).startsWith(u"· 2 pages · "_s));
    EXPECT_FALSE(NoteListRow::subtitle(note(u"n"_s, {}, onePage), now).contains(u"pages"_s));
}

// Keeps each pushed page together with the callback to run when it is left, in the order of
// pushing. The widgets belong to the stacked widget, while the list holds plain pointers to them.
class ListStack final : public QStackedWidget, public LibraryNavigation {
public:
    void push(QWidget* page, std::function<void()> onLeft) override
    {
        addWidget(page);
        setCurrentWidget(page);
        pushed.append({page, std::move(onLeft)});
    }
    // Swaps the page but keeps the callback of the one it replaces, so leaving the new page
    // reports to whoever pushed the old one. Something must have been pushed before, since last()
    // needs an entry.
    void replaceTop(QWidget* page) override
    {
        delete pushed.last().first;
        pushed.last().first = page;
        addWidget(page);
    }
    void leave(QWidget* page) override
    {
        for (qsizetype i = 0; i < pushed.size(); ++i)
            if (pushed[i].first == page) {
                // The entry is taken out before the callback runs, so the callback sees the page
                // as already gone. Deletion is deferred because the page itself may be the caller
                // and still be on the call stack.
                auto [widget, onLeft] = pushed.takeAt(i);
                widget->deleteLater();
                onLeft();
                return;
            }
    }
    QList<std::pair<QWidget*, std::function<void()>>> pushed;
};

class NotesSegmentViewTest : public testing::LibraryFixture {
protected:
    NotesSegmentViewTest()
    {
        list = new NotesSegmentView({}, [this] { ++updates; });
        stack.addWidget(list);
        stack.resize(700, 600);
        stack.show();
        settleList();
    }
    // The flag outlives the list, so a test that left it set would make the next test's list open
    // an editor on its own.
    ~NotesSegmentViewTest() override { NotesSegmentView::pendingNewNote = false; }

    ListStack stack;
    NotesSegmentView* list = nullptr;
    int updates = 0;
};

TEST_F(NotesSegmentViewTest, NewNotebooksFromTheButtonTheCommandAndThePendingFlag)
{
    EXPECT_TRUE(list->findChild<QWidget*>(u"notesEmptyState"_s)->isVisible());
    list->findChild<QAbstractButton*>(u"newNotebookButton"_s)->click();
    ASSERT_EQ(stack.pushed.size(), 1);
    EXPECT_NE(qobject_cast<NoteEditorView*>(stack.pushed[0].first), nullptr);
    EXPECT_EQ(updates, 0);
    QWidget* first = stack.pushed[0].first;
    platform::NotificationCenter::shared().post(QString::fromLatin1(NotesSegmentView::wyvraMacNewNote));
    settleList();
    // A new note asked for while an editor is open replaces that editor. The new page exists
    // before the old one is deleted, so the two addresses cannot coincide.
    EXPECT_NE(stack.pushed[0].first, first);
    static_cast<NoteEditorView*>(stack.pushed[0].first)->cancel();
    settleList();
    // Two editors were opened but just one update arrives, since the replacement took over the
    // first one's callback.
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(stack.pushed.isEmpty());

    // Asked for while the list was away: it opens when the list shows again, once.
    stack.hide();
    NotesSegmentView::pendingNewNote = true;
    stack.show();
    settleList();
    EXPECT_FALSE(NotesSegmentView::pendingNewNote);
    EXPECT_EQ(stack.pushed.size(), 1);
}

TEST_F(NotesSegmentViewTest, RowsOpenAndADeleteFromTheKeyboardAsksFirst)
{
    const DocumentEntry doc = stored(note(u"   "_s));
    list->setDocuments(database.listedDocuments());
    settleList();
    ASSERT_EQ(list->rows().size(), 1);
    NoteListRow* row = list->rows()[0];
    const QStringList items = row->menuItems();
    // The link first, then the library's export items for a notebook (its picture shared), then Delete.
    EXPECT_EQ(items, (QStringList{u"Share Link"_s, u"Share as Image"_s, u"Export as PNG"_s, u"Export as PDF"_s, u"Delete"_s}));

    row->setFocus();
    // The key only marks the row for deletion. The document stays in the database through the
    // question and through cancelling, and goes with confirmPendingDelete() alone.
    QTest::keyClick(row, Qt::Key_Delete);
    ASSERT_TRUE(list->pendingDelete().has_value());
    EXPECT_TRUE(database.document(doc.id).has_value());
    list->cancelPendingDelete();
    EXPECT_TRUE(database.document(doc.id).has_value());
    row->findChild<QAbstractButton*>(u"deleteButton"_s)->click();
    ASSERT_TRUE(list->pendingDelete().has_value());
    EXPECT_TRUE(stack.pushed.isEmpty()); // the trash button does not open the notebook
    list->confirmPendingDelete();
    EXPECT_FALSE(database.document(doc.id).has_value());
    EXPECT_EQ(updates, 1);
}

} // namespace
} // namespace wyvra
