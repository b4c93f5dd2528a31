/*
 * Drives the sketch editor and the grid of sketch cards against the fixture's library database,
 * putting strokes on the canvas in code instead of with a pointer. A test usually stores a row or
 * starts without one, opens an editor on it, changes ink or title and saves, then compares the row
 * read back with what the editor says of itself. Work is posted to the event loop along the way,
 * so opening and drawing settle it before anything is checked. The grid tests put the same editor
 * on a small page stack, where leaving a page runs a callback that reaches the grid. Analytics
 * events and export results are read from the fixture's tracker and presenter.
 */
#include "Wyvra/sketcheditor/SketchEditorView.h"
#include "Wyvra/sketcheditor/SketchSegmentView.h"

#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/ink/InkCanvas.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/appgroup/SharedFilesResourceLimits.h"
#include "tests/support/FakeDrawing.h"
#include "tests/support/LibraryFixture.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Handling one event may post another, so a single pass could leave follow-up work queued; six
// passes let short chains finish. No time is waited for, so a timer that is not yet due may not
// fire here.
void settle()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

class SketchEditorTest : public testing::LibraryFixture {
protected:
    // Without an entry the editor starts a new sketch. The window height of 700 matters, because
    // the canvas tests count from it. The callback captures the fixture, so the returned view must
    // not outlive the test.
    std::unique_ptr<SketchEditorView> open(std::optional<DocumentEntry> doc = std::nullopt)
    {
        auto view = std::make_unique<SketchEditorView>(std::move(doc), model, [this] { ++dismissed; });
        view->resize(800, 700);
        view->show();
        settle();
        return view;
    }
    // The canvas takes a whole drawing with each commit, so a second call replaces the earlier
    // stroke instead of adding one. To add, append to the current drawing first, as the undo test
    // does.
    static void draw(SketchEditorView& view, QRectF bounds)
    {
        view.inkController().canvasView()->commit(testing::FakeDrawing(1, bounds), u"draw"_s);
        settle();
    }
    Model model;
    // A running count, not a flag, so a test can also prove that a request to close did not
    // dismiss the editor.
    int dismissed = 0;
};

TEST_F(SketchEditorTest, NewSketchSavesUntitledOnceThenUpdatesTheSameRow)
{
    auto view = open();
    EXPECT_FALSE(view->findChild<QWidget*>(u"saveButton"_s)->isEnabled());
    EXPECT_FALSE(view->exportButton()->isEnabled());
    // Spaces alone are not content, so this title must not make an empty sketch worth saving.
    view->setTitle(u"   "_s);
    EXPECT_FALSE(view->hasContent());
    draw(*view, QRectF(10, 10, 100, 20));
    EXPECT_TRUE(view->exportButton()->isEnabled());
    ASSERT_TRUE(view->save());
    const QList<DocumentEntry> all = database.listedDocuments();
    ASSERT_EQ(all.size(), 1);
    const DocumentEntry first = *database.document(all[0].id);
    EXPECT_EQ(first.title, u"Untitled Sketch"_s);
    EXPECT_EQ(first.type, u"sketch"_s);
    EXPECT_TRUE(first.sketchInk.has_value());
    // The placeholder title goes into the row only; the field keeps the three spaces as typed.
    EXPECT_EQ(view->title(), u"   "_s);
    EXPECT_FALSE(view->isDirty());
    // The first three parts between slashes are compared; whatever follows them in the event is
    // left out of the check.
    EXPECT_EQ(tracker.events.value(0).section(u'/', 0, 2), u"sketch_saved/sketch/create"_s);

    draw(*view, QRectF(10, 100, 100, 20));
    EXPECT_TRUE(view->isDirty());
    view->flushIfChanged();
    ASSERT_EQ(database.listedDocuments().size(), 1);
    const DocumentEntry second = *database.document(first.id);
    // An unchanged creation date together with different ink shows that the row was updated, not
    // deleted and created again.
    EXPECT_EQ(second.createdAt, first.createdAt);
    EXPECT_NE(second.sketchInk, first.sketchInk);
    EXPECT_EQ(tracker.events.value(1).section(u'/', 0, 2), u"sketch_saved/sketch/update"_s);

    // Nothing changed: a flush writes nothing.
    const QDateTime updated = database.document(first.id)->updatedAt;
    view->flushIfChanged();
    EXPECT_EQ(database.document(first.id)->updatedAt, updated);
    EXPECT_EQ(tracker.events.size(), 2);
}

TEST_F(SketchEditorTest, ReopeningLoadsWithoutDirtyingAndKeepsTheCanvasHeight)
{
    DocumentEntry doc = entry(u"Tall"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    doc.sketchCanvasHeight = 1500;
    stored(doc);
    DocumentEntry listed = database.listedDocuments().value(0);
    auto view = open(listed);
    EXPECT_EQ(view->title(), u"Tall"_s);
    EXPECT_EQ(view->canvasHeight(), 1500);
    EXPECT_EQ(view->currentDrawing().strokeCount(), 1);
    // Another round of events, since a late layout or canvas signal must not mark a freshly loaded
    // sketch as changed.
    settle();
    EXPECT_FALSE(view->isDirty());

    // The stored height of 300 is less than the window's 700, so the canvas has to fill the window
    // instead of taking the stored value.
    DocumentEntry small = entry(u"Small"_s, u"sketch"_s);
    small.sketchCanvasHeight = 300;
    auto other = open(stored(small));
    EXPECT_GE(other->canvasHeight(), 700);
}

TEST_F(SketchEditorTest, CanvasGrowsByOneStepWhenTheDrawingNearsItsBottom)
{
    auto view = open();
    const double start = view->canvasHeight();
    ASSERT_EQ(start, 700);
    // The stroke runs from 480 to 500, which leaves 200 of the 700 free: still enough, so nothing
    // grows.
    view->growCanvas(testing::FakeDrawing(1, QRectF(10, 480, 50, 20))); // bottom 500
    EXPECT_EQ(view->canvasHeight(), 700);
    // Now 180 is left below the stroke, and the canvas grows by one step of 400, from 700 to 1100.
    view->growCanvas(testing::FakeDrawing(1, QRectF(10, 500, 50, 20))); // bottom 520
    EXPECT_EQ(view->canvasHeight(), 1100);
}

TEST_F(SketchEditorTest, ADrawingIsShownWholeInANarrowWindow)
{
    struct Case {
        const char* name;
        QRectF bounds;
        bool scrollsAcross;
    };
    // The right edges are 1500, 110 and 210 against a window 640 wide, so only the first needs to
    // scroll across. The second ends at 3000 and tests the height instead.
    const Case cases[] = {
        {"drawn in a wide window", QRectF(10, 10, 1490, 100), true},
        {"drawn long", QRectF(10, 10, 100, 2990), false},
        {"fits", QRectF(10, 10, 200, 100), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentEntry doc = entry(QString::fromLatin1(c.name), u"sketch"_s);
        doc.sketchInk = testing::fakeDrawingData(c.bounds);
        auto view = open(stored(doc));
        // The editor opens 800 wide and shrinks afterwards, so the canvas must keep room for the
        // drawing through a resize too.
        view->resize(640, 600); // about the smallest window's editor
        settle();
        const QRectF drawn = view->currentDrawing().bounds();
        EXPECT_GE(view->canvasSize().width(), drawn.right());
        EXPECT_GE(view->canvasSize().height(), drawn.bottom());
        auto* area = view->findChild<QScrollArea*>(u"canvasArea"_s);
        ASSERT_TRUE(area);
        // A scroll bar whose maximum is 0 has nowhere to go, so a maximum above 0 means the canvas
        // is wider than the area showing it.
        EXPECT_EQ(area->horizontalScrollBar()->maximum() > 0, c.scrollsAcross);
    }
}

TEST_F(SketchEditorTest, ErasingEverythingDirtiesAndSavesWithoutInk)
{
    DocumentEntry doc = entry(u"Erase"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    auto view = open(stored(doc));
    view->inkController().canvasView()->commit(Drawing{}, u"erase"_s);
    settle();
    EXPECT_TRUE(view->isDirty());
    view->flushIfChanged();
    // An erased sketch is stored with no ink value at all, not with the bytes of an empty drawing.
    EXPECT_FALSE(database.document(doc.id)->sketchInk.has_value());
}

TEST_F(SketchEditorTest, AFullDiskIsSaidPlainlyAndTheStoredDrawingSurvives)
{
    DocumentEntry doc = entry(u"Kept"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    auto opened = open(stored(doc));
    draw(*opened, QRectF(10, 100, 100, 20));
    // Two editors take the two ways a save can go: one updates a stored row, the other would
    // create its first.
    auto fresh = open();
    draw(*fresh, QRectF(10, 10, 50, 50));
    {
        // The limit holds for this block only, so the retry further down can write again.
        const testing::ScopedFullDisk full;
        EXPECT_FALSE(opened->save());
        EXPECT_FALSE(fresh->save());
    }
    for (SketchEditorView* view : {opened.get(), fresh.get()}) {
        EXPECT_EQ(view->saveError(), u"There isn't enough disk space to save your changes. Nothing was lost: free some space and try again."_s);
        EXPECT_TRUE(view->isDirty());
    }
    // The failed update left the old ink as it was, and the failed create left no second row
    // behind.
    EXPECT_EQ(database.document(doc.id)->sketchInk, doc.sketchInk);
    EXPECT_EQ(database.listedDocuments().size(), 1);

    // The editor stayed dirty after the failure, so the same change can be saved now, and success
    // clears the message.
    ASSERT_TRUE(opened->save());
    EXPECT_FALSE(opened->saveError().has_value());
    EXPECT_NE(database.document(doc.id)->sketchInk, doc.sketchInk);
}

TEST_F(SketchEditorTest, ARowDeletedElsewhereIsStoredAgainAsANewSketch)
{
    DocumentEntry doc = entry(u"Gone"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    auto view = open(stored(doc));
    // The editor still holds the id of a row that no longer exists, so its next save cannot be a
    // plain update.
    database.deleteDocument(doc.id);
    draw(*view, QRectF(10, 100, 100, 20));
    ASSERT_TRUE(view->save());
    const QList<DocumentEntry> all = database.listedDocuments();
    ASSERT_EQ(all.size(), 1);
    // The sketch comes back under a new id with its title kept. The user is told through a notice,
    // not through an error, because nothing was lost.
    EXPECT_NE(all[0].id, doc.id);
    EXPECT_EQ(all[0].title, u"Gone"_s);
    EXPECT_TRUE(view->syncNotice().has_value());
    EXPECT_FALSE(view->saveError().has_value());
    // Later saves update the new row.
    view->setTitle(u"Back"_s);
    ASSERT_TRUE(view->save());
    EXPECT_EQ(database.listedDocuments().size(), 1);
    EXPECT_EQ(database.document(all[0].id)->title, u"Back"_s);
}

TEST_F(SketchEditorTest, AServerRenameIsKeptWhenTheTitleWasNotTouched)
{
    DocumentEntry doc = entry(u"Old"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(10, 10, 100, 20));
    auto view = open(stored(doc));
    DocumentEntry renamed = *database.document(doc.id);
    renamed.title = u"Renamed elsewhere"_s;
    database.save(renamed);
    // Only the ink changes here. The save must therefore take the title from the stored row and
    // not write back the one the editor loaded.
    draw(*view, QRectF(10, 100, 100, 20));
    ASSERT_TRUE(view->save());
    EXPECT_EQ(database.document(doc.id)->title, u"Renamed elsewhere"_s);
    EXPECT_EQ(view->title(), u"Renamed elsewhere"_s);
    // A title the user changed is written.
    view->setTitle(u"Mine"_s);
    ASSERT_TRUE(view->save());
    EXPECT_EQ(database.document(doc.id)->title, u"Mine"_s);
}

TEST_F(SketchEditorTest, CloseAsksWhenDirtyAndExportNamesItsFile)
{
    auto view = open();
    // Nothing was entered, so the editor leaves without asking.
    view->requestClose();
    EXPECT_EQ(dismissed, 1);
    auto second = open();
    // A title is a single line: the line break becomes a space.
    second->setTitle(u"a\nb"_s);
    EXPECT_EQ(second->title(), u"a b"_s);
    second->requestClose();
    ASSERT_TRUE(second->isDiscardConfirmShown());
    auto* box = qobject_cast<QMessageBox*>(second->discardConfirm());
    EXPECT_EQ(box->text(), u"Save this sketch before closing?"_s);
    // This button closes the question but not the editor, so the count stays at 1 and the same
    // view is used for the exports below.
    box->findChild<QPushButton*>(u"confirmKeepButton"_s)->click();
    settle();
    EXPECT_EQ(dismissed, 1);

    second->exportDrawing(SketchEditorView::ExportFormat::png, false);
    EXPECT_EQ(presenter.shown.value(0), u"failure:There's nothing to export yet."_s);
    // With no title the exported file is called Untitled, unlike the row of a saved sketch, which
    // gets Untitled Sketch.
    second->setTitle(QString());
    draw(*second, QRectF(10, 10, 100, 20));
    second->exportDrawing(SketchEditorView::ExportFormat::pdf, false);
    EXPECT_TRUE(presenter.shown.value(1).endsWith(u"/Untitled.pdf"_s)) << presenter.shown.value(1).toStdString();
    // With the last argument true the file goes to sharing, which the presenter records with a
    // share: prefix.
    second->exportDrawing(SketchEditorView::ExportFormat::png, true);
    EXPECT_TRUE(presenter.shown.value(2).startsWith(u"share:"_s));
    EXPECT_TRUE(presenter.shown.value(2).endsWith(u"/Untitled.png"_s));
}

// A library stack the list pushes its editors onto.
class Stack final : public QStackedWidget, public LibraryNavigation {
public:
    void push(QWidget* page, std::function<void()> onLeft) override
    {
        addWidget(page);
        setCurrentWidget(page);
        pushed.append({page, std::move(onLeft)});
    }
    // The new page takes over the entry, and with it the callback given to push, so replacing a
    // page does not count as leaving it. The list must not be empty, because last() needs an
    // element.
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
                // The entry is taken out before its callback runs, so the callback finds the page
                // already gone. The page itself is deleted later, since the call can come from
                // within its own code. A page that is not in the list is ignored.
                auto [widget, onLeft] = pushed.takeAt(i);
                widget->deleteLater();
                onLeft();
                return;
            }
    }
    // Editors with their callbacks, in the order pushed. The grid is not among them, because it is
    // added to the stack directly.
    QList<std::pair<QWidget*, std::function<void()>>> pushed;
};

TEST_F(SketchEditorTest, GridOpensEditorsAndReloadsWhenTheyAreLeft)
{
    Stack stack;
    int updates = 0;
    // The grid is given no navigation object. Adding it to the stack makes the stack its parent,
    // and the editors it opens arrive there through push.
    auto* grid = new SketchSegmentView({}, [&] { ++updates; });
    stack.addWidget(grid);
    stack.resize(700, 600);
    stack.show();
    settle();
    EXPECT_TRUE(grid->findChild<QWidget*>(u"sketchEmptyState"_s)->isVisible());
    grid->openNewSketch();
    ASSERT_EQ(stack.pushed.size(), 1);
    EXPECT_TRUE(grid->showNewSketch());
    EXPECT_EQ(updates, 0);
    // The shell's New Sketch while the new-sketch editor is open replaces it.
    QWidget* first = stack.pushed[0].first;
    grid->handleMacNewSketch();
    // The old page is already deleted, so only its address is compared. The new page was made
    // before the old one went, so the two cannot share an address.
    EXPECT_NE(stack.pushed[0].first, first);
    static_cast<SketchEditorView*>(stack.pushed[0].first)->requestClose();
    settle();
    // One update for two editors: the replaced one never reported leaving.
    EXPECT_EQ(updates, 1);
    EXPECT_FALSE(grid->showNewSketch());

    DocumentEntry doc = entry(u"   "_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(0, 0, 4000, 20));
    stored(doc);
    grid->setDocuments(database.listedDocuments());
    settle();
    ASSERT_EQ(grid->cards().size(), 1);
    SketchThumbnailCard* card = grid->cards()[0];
    EXPECT_EQ(card->displayTitle(), u"   "_s);
    ASSERT_FALSE(card->thumbnail().isNull());
    // The drawing is 4000 wide and 20 high, so the width is the side brought down to the limit of
    // 480.
    EXPECT_EQ(std::max(card->thumbnail().width(), card->thumbnail().height()), 480);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(stack.pushed.size(), 1);
    EXPECT_EQ(grid->macPushedDoc()->id, doc.id);
}

// A synced drawing can change while the row keeps its date (a conflict keeps the later local
// one): the card shows what is stored, drawn again only when the drawing changed.
TEST_F(SketchEditorTest, ACardIsDrawnAgainWhenItsDrawingChangesUnderTheSameDate)
{
    QWidget host;
    auto* grid = new SketchSegmentView({}, [] {}, &host);
    host.resize(700, 600);
    host.show();
    DocumentEntry doc = entry(u"Plan"_s, u"sketch"_s);
    doc.sketchInk = testing::fakeDrawingData(QRectF(0, 0, 400, 20));
    stored(doc);
    grid->setDocuments(database.listedDocuments());
    settle();
    ASSERT_EQ(grid->cards().size(), 1);
    SketchThumbnailCard* card = grid->cards()[0];
    // Copies of a QImage share a cache key, while a newly drawn image gets its own even when the
    // pixels match. That tells a kept thumbnail from one drawn again.
    const QImage wide = card->thumbnail();
    ASSERT_FALSE(wide.isNull());

    grid->setDocuments(database.listedDocuments());
    settle();
    EXPECT_EQ(card->thumbnail().cacheKey(), wide.cacheKey()) << "the same drawing is not drawn again";

    // From 400 by 20 to 20 by 400: the turned shape shows in the thumbnail's proportions without
    // comparing pixels.
    doc.sketchInk = testing::fakeDrawingData(QRectF(0, 0, 20, 400));
    ASSERT_TRUE(database.update(doc)); // the same date
    grid->setDocuments(database.listedDocuments());
    settle();
    ASSERT_FALSE(card->thumbnail().isNull());
    EXPECT_LT(card->thumbnail().width(), card->thumbnail().height()) << "the stored drawing, not the one shown before";
}

TEST_F(SketchEditorTest, UndoKeysReachTheCanvasAheadOfTheWindowsEditMenu)
{
    auto view = open();
    int menuUndos = 0;
    auto* menuUndo = new QAction(view.get());
    menuUndo->setShortcut(QKeySequence::Undo);
    QObject::connect(menuUndo, &QAction::triggered, [&] { ++menuUndos; });
    // The action has the same shortcut as the canvas's undo and sits in the same window, so both
    // could claim the key.
    view->addAction(menuUndo);
    draw(*view, QRectF(10, 10, 100, 20));
    InkCanvas* canvas = view->inkController().canvasView();
    Drawing two = canvas->drawing();
    two.append(testing::FakeDrawing(1, QRectF(10, 60, 100, 20)));
    canvas->commit(two, u"draw"_s);
    ASSERT_EQ(canvas->drawing().strokeCount(), 2);
    // Qt asks the focused widget whether it wants a key before matching shortcuts, so the canvas
    // needs the focus to win.
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(canvas->drawing().strokeCount(), 1);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(canvas->drawing().strokeCount(), 2);
    EXPECT_EQ(menuUndos, 0);
}

TEST(SketchGridValues, ColumnsAndThumbnailScale)
{
    const struct {
        int width;
        int columns;
    } widths[] = {{100, 1}, {178, 1}, {342, 2}, {700, 4}};
    for (const auto& c : widths)
        EXPECT_EQ(SketchSegmentView::columnsFor(c.width), c.columns) << c.width;
    // The long side sets the scale: 480 / 4020 is about 0.12. A 30 by 30 drawing at scale 2 is
    // only 60 wide and keeps the 2, while 480 / 100000 would be 0.0048 and is raised to the floor
    // of 0.05.
    EXPECT_DOUBLE_EQ(SketchThumbnailCard::thumbnailScale(QRectF(0, 0, 4020, 40), 2), 480.0 / 4020);
    EXPECT_DOUBLE_EQ(SketchThumbnailCard::thumbnailScale(QRectF(0, 0, 30, 30), 2), 2);
    EXPECT_DOUBLE_EQ(SketchThumbnailCard::thumbnailScale(QRectF(0, 0, 100000, 30), 2), 0.05);
}

TEST_F(SketchEditorTest, EscapeLeavesAsCancelDoesAskingAboutChanges)
{
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited);
        auto view = open();
        view->activateWindow();
        // A widget has the keyboard focus only in an active window, and the key below goes to
        // whichever widget has it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        if (edited)
            view->setTitle(u"Plans"_s);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && view->isAncestorOf(focused));
        // The count carries over from the first round to the second, so each round compares with
        // its own start.
        const int before = dismissed;
        QTest::keyClick(focused, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(dismissed - before, edited ? 0 : 1);
        EXPECT_EQ(view->isDiscardConfirmShown(), edited);
    }
}

} // namespace
} // namespace wyvra
