/*
 * Exercises the document library from its pure helpers up to the shown widgets: filtering, card
 * previews, searching, opening, deleting and sharing. The plain cases hand entries made in place
 * to static functions or to a single widget. The fixture's cases show a LibraryView, drive it with
 * keys, clicks, notifications or direct calls, and then read its segment, page depth, results and
 * the recorded sync calls. Documents are stored before the view is shown, since a list already on
 * screen takes in later ones by a reload. Requests to the library travel through static pending
 * values that a view consumes, so a test must not leave one set for the next.
 */
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/appgroup/WyvraDataService.h"

#include "Wyvra/documents/DocsSegmentView.h"
#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/EditorCover.h"
#include "Wyvra/documents/InkSyncNotices.h"
#include "Wyvra/documents/LibraryCardList.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/documents/UnifiedSearchResultsList.h"
#include "Wyvra/ui/CloseQuestion.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/TextStyle.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LibraryFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QLineEdit>
#include <QSemaphore>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Segment = LibraryView::Segment;

// Keeps the order of the entries, so a comparison of title lists checks the sort order and
// duplicates as well as which documents matched.
QStringList entryTitles(const QList<DocumentEntry>& entries)
{
    QStringList out;
    for (const DocumentEntry& e : entries)
        out << e.title;
    return out;
}

// Adds a clean start and a way to show the library to the shared fixture, from which the cases
// take `entry`, `stored`, `database` and `sync`.
class LibraryViewTest : public testing::LibraryFixture {
protected:
    // The pending values are static and outlive a test. Left set, one would make the next view
    // open another segment or an editor as it appears, and the depth and segment checks there
    // would start from the wrong state.
    LibraryViewTest()
    {
        LibraryView::pendingSegment.reset();
        LibraryView::pendingOpenDocumentID.reset();
        DocsSegmentView::pendingNewDocument = false;
    }
    // A null `fixed` gives the library that may change its segment; a value ties it to that one.
    // Events are processed before the view is handed back, so visibility and card geometry can be
    // read at once. The caller owns the view, and it goes when the test's scope ends.
    std::unique_ptr<LibraryView> show(std::optional<Segment> fixed)
    {
        auto view = std::make_unique<LibraryView>(fixed);
        view->resize(800, 640);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
};

// The type is compared with its case: the entry "d" has type "Note" and is listed under "all" but
// not under "note". A letter has no filter of its own among these cases, and a filter that fits
// nothing gives an empty list, not the whole one.
TEST(LibraryFilters, ListTheirTypeOnlyAndAllListsEverything)
{
    const auto make = [](const QString& title, const QString& type) {
        DocumentEntry e;
        e.title = title;
        e.type = type;
        return e;
    };
    const QList<DocumentEntry> docs{make(u"a"_s, u"note"_s), make(u"b"_s, u"custom"_s), make(u"c"_s, u"letter"_s),
                                    make(u"d"_s, u"Note"_s), make(u"e"_s, u"note"_s)};
    const struct {
        QString filter;
        QStringList expected;
    } cases[] = {
        {u"all"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}},
        {u"note"_s, {u"a"_s, u"e"_s}},
        {u"custom"_s, {u"b"_s}},
        {u"essay"_s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entryTitles(DocsSegmentView::filtered(docs, c.filter)), c.expected) << c.filter.toStdString();
}

// With 2000 pixels to fill, none of these texts wraps, so the lines seen come from the breaks
// alone. "\r\n" is one break, a lone "\r" or U+2029 is one too, and blank lines are skipped. Two
// lines are the limit: "One\r\nTwo\rThree" has three paragraphs, so the second line ends in an
// ellipsis to show that text was left out.
TEST(LibraryCards, PreviewLinesEndAtLineBreaks)
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(12);
    const int wide = 2000;
    const struct {
        QString content;
        QStringList lines;
    } cases[] = {
        {u"First line\nthe words after the break"_s, {u"First line"_s, u"the words after the break"_s}},
        {u"One\r\nTwo\rThree"_s, {u"One"_s, u"Two…"_s}},
        {u"Alone"_s, {u"Alone"_s}},
        {u"Title\n\n  \nBody after blank lines"_s, {u"Title"_s, u"Body after blank lines"_s}},
        {u"Para\u2029next"_s, {u"Para"_s, u"next"_s}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryCardList::previewLines(c.content, font, wide), c.lines) << c.content.toStdString();

    // A long first paragraph wraps within itself; its words never run into the next paragraph.
    const QString longFirst = QString(u"word "_s).repeated(30) + u"\nSecond paragraph"_s;
    // Thirty words do not fit in two lines of 200 pixels, so both preview lines come from the
    // first paragraph and the ellipsis closes the second of them.
    const QStringList narrow = LibraryCardList::previewLines(longFirst, font, 200);
    ASSERT_EQ(narrow.size(), 2);
    EXPECT_FALSE(narrow[0].contains(u"Second"_s));
    EXPECT_TRUE(narrow[1].endsWith(u"…"_s));
    EXPECT_FALSE(narrow[1].contains(u"Second"_s));
}

// A card's height depends on how many preview lines it has, and that number has to be found
// without a text layout to keep long lists quick. The count is therefore held against the real
// layout's result; if the two ever differed, a card would be a line too tall or would cut its text
// off.
TEST(LibraryCards, CardHeightsCountPreviewLinesWithoutLayingOutText)
{
    QFont font(u"DejaVu Sans"_s);
    font.setPixelSize(12);
    const QString longLine = QString(u"word "_s).repeated(40);
    // The contents gather the cases where a shortcut could miscount: blank text, trailing blanks,
    // each kind of break, a word too long for a line, and a long address. Three have very long
    // runs: 1990 spaces before "ab" and a break, 1999 letters with the break as the 2000th
    // character, and 3000 spaces between a word and the next line.
    const QString contents[] = {u""_s, u"   "_s, u"\n\n \t\n"_s, u"Alone"_s, u"  Alone  \n  \n"_s, longLine,
                                longLine + u"\n "_s, u"One\nTwo"_s, u"One\r\nTwo"_s, u"One\rTwo"_s, u"Para\u2029next"_s,
                                u"Line\u2028next"_s, u"\n\nTitle\n\n\nBody"_s, longLine + u"\nSecond"_s,
                                QString(1990, u' ') + u"ab\ncd"_s, QString(1999, u'x') + u"\nafter the cut"_s,
                                u"word "_s + QString(3000, u' ') + u"\nlate"_s, QString(300, u'x'),
                                u"https://example.com/"_s + QString(200, u'a') + u" then words"_s};
    // Width 0 leaves no room for any letter, yet count and layout must still agree there.
    for (const int width : {0, 60, 200, 2000})
        for (const QString& content : contents)
            EXPECT_EQ(LibraryCardList::previewLineCount(content, font, width),
                      LibraryCardList::previewLines(content, font, width).size())
                << width << " " << content.left(40).toStdString();

    // A list of documents of one long paragraph or of several sizes every card without laying
    // out any text; only the cards on screen lay out their previews to paint them.
    QList<LibraryCardList::Item> items;
    // Odd rows hold three short paragraphs; even rows hold one paragraph of over 1600 characters,
    // as `longLine` is 200 characters repeated eight times. Both kinds need two preview lines, so
    // their heights are equal although their texts differ widely.
    for (int i = 0; i < 3000; ++i) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Document %1"_s.arg(i);
        entry.content = i % 2 ? u"First line of %1\nand the second\nand a third"_s.arg(i)
                              : u"One paragraph of %1 that runs on "_s.arg(i) + longLine.repeated(8);
        items.append({std::nullopt, entry});
    }
    DocumentEntry single;
    single.id = QUuid::createUuid();
    single.content = u"One short line"_s;
    items.append({std::nullopt, single});
    LibraryCardList list(LibraryCardList::Look::document);
    list.resize(700, 600);
    // The counter of layouts is static and has already risen through the calls above, so the
    // difference from here on is what matters.
    const qsizetype before = LibraryCardList::previewLayouts();
    list.setItems(items);
    list.setLayoutMode(QListView::SinglePass); // every card's height at once, not in batches
    list.show();
    QCoreApplication::processEvents();
    EXPECT_LT(LibraryCardList::previewLayouts() - before, 50); // the cards on screen, and the one-paragraph card
    // The one-line card is shorter than the others by a line.
    const int lineSpacing = QFontMetrics(ui::font(ui::TextStyle::caption)).lineSpacing();
    // Row 0 is a long paragraph with two preview lines and row 3000 is the single short line
    // appended last, so exactly one caption line separates their heights.
    EXPECT_EQ(list.cardRect(0).height() - list.cardRect(3000).height(), lineSpacing);
}

// Searching in folded copies of the texts is a faster route to the answer that QString's own
// case-insensitive `contains` gives, and that function is the measure here. A folding that changed
// a text's length or joined letters Qt keeps apart would add or lose matches for some of these
// queries.
TEST(LibrarySearch, FoldedTextsMatchWhatACaseInsensitiveSearchMatches)
{
    // Case pairs in and out of the first plane, letters whose case changes their length
    // elsewhere, and final and ordinary sigma.
    const QStringList texts{u"Straße"_s, u"STRASSE"_s, u"ΣΟΦΊΑ σοφία ς"_s, u"İstanbul ıstanbul"_s, u"\u212A kelvin"_s,
                            u"\U00010400\U00010428 deseret"_s, u"emoji \U0001F600 grin"_s, u"ǅ ǆ Ǆ"_s, u"ﬀ ff"_s,
                            u"Ⓐ ⓐ"_s, u"plain text"_s};
    QList<DocumentEntry> all;
    for (const QString& text : texts) {
        DocumentEntry entry;
        // The title is the first three UTF-16 units and serves as the entry's label in the
        // comparison. In the Deseret text that is one whole surrogate pair and the first half of
        // the next, so matching also meets a title that ends in a broken pair.
        entry.title = text.left(3);
        entry.content = text;
        all.append(entry);
    }
    const QStringList queries{u"ss"_s, u"ß"_s, u"STRA"_s, u"σοφ"_s, u"ΣΟΦΙ"_s, u"ς"_s, u"σ"_s, u"i̇"_s, u"İ"_s, u"ı"_s, u"I"_s,
                              u"k"_s, u"\u212A"_s, u"\U00010428"_s, u"\U00010400"_s, u"\U0001F600"_s, u"ǆ"_s, u"ǅ"_s,
                              u"ff"_s, u"ⓐ"_s, u"a"_s, u"TEXT"_s};
    for (const QString& query : queries) {
        QStringList expected;
        for (const DocumentEntry& entry : std::as_const(all))
            if (entry.title.contains(query, Qt::CaseInsensitive) || entry.content.contains(query, Qt::CaseInsensitive))
                expected << entry.title;
        EXPECT_EQ(entryTitles(LibraryView::searchResults(all, query, std::nullopt)), expected) << query.toStdString();
        // Before the texts are folded (a key right after a reload), the same matches.
        QStringList unfolded;
        // `searchMatches` gives positions in the list, not entries. The empty second argument
        // stands for folded texts that are not there yet, and the search then has to work from the
        // entries themselves.
        for (const qsizetype match : LibraryView::searchMatches(all, {}, query, std::nullopt))
            unfolded << all[match].title;
        EXPECT_EQ(unfolded, expected) << query.toStdString();
    }

    // Over many entries the scan runs in chunks; the matches keep the list's order.
    QList<DocumentEntry> many;
    // "er m" occurs in "RIVER mouth", which every third entry holds, and not in "river bank". Each
    // seventh entry is a notebook and falls outside the docs scope. Entries 3, 6, 9, 12, 15, 18
    // and 24 are thus the first matches, with 0 and 21 left out, and 5714 of the 20,000 remain.
    // Chunks joined in the order they finished would break this list.
    for (int i = 0; i < 20'000; ++i) {
        DocumentEntry entry;
        entry.title = u"Entry %1"_s.arg(i);
        entry.content = i % 3 ? u"river bank"_s : u"RIVER mouth"_s;
        entry.type = i % 7 ? u"note"_s : u"notebook"_s;
        many.append(entry);
    }
    QStringList expected;
    for (const DocumentEntry& entry : std::as_const(many))
        if (entry.content.contains(u"er m"_s, Qt::CaseInsensitive) && entry.type != u"notebook"_s)
            expected << entry.title;
    EXPECT_EQ(entryTitles(LibraryView::searchResults(many, u"ER M"_s, Segment::docs)), expected);
}

// The query is neither trimmed nor stripped of accents: a single space is a real query and finds
// the four entries with a space in title or content, while an empty one finds nothing. A scope
// narrows by type, so "o" within docs leaves out the notebook and the sketch that also contain it.
TEST(LibrarySearch, MatchesTheQueryAsTypedWithinTheScope)
{
    const auto make = [](const QString& title, const QString& content, const QString& type) {
        DocumentEntry e;
        e.title = title;
        e.content = content;
        e.type = type;
        return e;
    };
    // Newest first, as the database gives them.
    const QList<DocumentEntry> all{make(u"Café plans"_s, u""_s, u"essay"_s), make(u"Journal"_s, u"cafe visit"_s, u"notebook"_s),
                                   make(u"Budget"_s, u"Coffee costs"_s, u"note"_s), make(u"Doodle"_s, u""_s, u"sketch"_s),
                                   make(u"Ideas"_s, u"one two"_s, u"letter"_s)};
    const struct {
        QString query;
        std::optional<Segment> fixed;
        QStringList expected;
    } cases[] = {
        {u"CAFE"_s, std::nullopt, {u"Journal"_s}},       // accents count
        {u"café"_s, std::nullopt, {u"Café plans"_s}},
        {u"coffee"_s, std::nullopt, {u"Budget"_s}},      // content, any case
        {u" "_s, std::nullopt, {u"Café plans"_s, u"Journal"_s, u"Budget"_s, u"Ideas"_s}},
        {u"o"_s, Segment::docs, {u"Budget"_s, u"Ideas"_s}},
        {u"o"_s, Segment::sketch, {u"Doodle"_s}},
        {u""_s, std::nullopt, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entryTitles(LibraryView::searchResults(all, c.query, c.fixed)), c.expected) << c.query.toStdString();

    // Sections come in a fixed order, notebooks, documents, then sketches, and inside a section
    // the order of the results is kept.
    const auto sections = UnifiedSearchResultsList::sections(LibraryView::searchResults(all, u"o"_s, std::nullopt));
    QStringList shown;
    for (const auto& section : sections)
        shown << section.title + u":"_s + entryTitles(section.entries).join(u',');
    EXPECT_EQ(shown, (QStringList{u"Notebook:Journal"_s, u"Documents:Budget,Ideas"_s, u"Sketches:Doodle"_s}));
}

// Each pairing of segment and keys gets a view of its own, so a label left visible or a pass still
// running in one cannot satisfy the next.
TEST_F(LibraryViewTest, F5AndCtrlRInTheListsRunAPassAndShowItRuns)
{
    WyvraDataService::setAuthToken(u"token"_s);
    for (const Segment segment : {Segment::docs, Segment::notes, Segment::sketch}) {
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
            SCOPED_TRACE(qPrintable(LibraryView::rawValue(segment) + u' ' + keys.toString()));
            auto view = show(segment);
            auto* shown = view->findChild<QLabel*>(u"librarySyncing"_s);
            ASSERT_TRUE(shown);
            EXPECT_FALSE(shown->isVisible());
            // Cleared after the view is up, so that the closing check counts the calls the keys
            // caused and nothing from the opening.
            sync.calls.clear();
            // Qt delivers shortcuts to the active window, so the view is made active before the
            // keys are sent.
            QApplication::setActiveWindow(view.get());
            QTest::keySequence(view.get(), keys);
            // The label must be visible as soon as the key returns, with no events processed
            // between; the end of the pass then hides it through the event loop, hence the wait.
            EXPECT_TRUE(shown->isVisible());
            EXPECT_EQ(shown->text(), u"Syncing…"_s);
            EXPECT_TRUE(testing::waitUntil([&] { return !shown->isVisible(); }));
            EXPECT_EQ(sync.calls, QStringList{u"runPass"_s});
        }
    }
    // The token is static like the pending values, but the fixture's constructor above does not
    // clear it.
    WyvraDataService::setAuthToken(std::nullopt);
}

// The last argument of `entry` sets the age: a larger number is newer and is listed first. The
// untitled essay matches by its content alone and appears under its substitute name.
TEST_F(LibraryViewTest, TypingAQueryShowsSectionedResultsAndClearingItTheList)
{
    stored(entry(u""_s, u"essay"_s, u"untitled body"_s, 300));
    stored(entry(u"Body notes"_s, u"notebook"_s, u""_s, 200));
    stored(entry(u"Bodies"_s, u"note"_s, u""_s, 100));
    auto view = show(std::nullopt);
    EXPECT_EQ(view->segment(), Segment::docs);
    view->setSearchText(u"bod"_s);
    // The cards hold one flat list in which a header is an item of its own, so headers are marked
    // with "#" here to check that they stand before the right entries.
    const auto& items = view->results()->cards()->items();
    QStringList shown;
    for (const auto& item : items)
        shown << (item.header ? u"#"_s + *item.header : DocumentEntry::untitledName(item.entry));
    EXPECT_EQ(shown, (QStringList{u"#Notebook"_s, u"Body notes"_s, u"#Documents"_s, u"Untitled"_s, u"Bodies"_s}));
    view->setSearchText(u"zzz"_s);
    EXPECT_TRUE(view->results()->findChild<QWidget*>(u"noMatches"_s)->isVisible());
    view->setSearchText(QString());
    EXPECT_TRUE(view->docsSegment()->isVisible());
}

// Each key typed on searches only the matches of the query before it; a shorter query, another
// one, or a reload searches everything again.
TEST_F(LibraryViewTest, AQueryTypedOnNarrowsItsMatchesAndAnyOtherSearchesAll)
{
    stored(entry(u"River walk"_s, u"note"_s, u"by the water"_s, 500));
    stored(entry(u"Rivet count"_s, u"essay"_s, u""_s, 400));
    stored(entry(u"Dinner"_s, u"note"_s, u"a RIVER fish"_s, 300));
    stored(entry(u"Plan"_s, u"notebook"_s, u"rise early"_s, 200));
    auto view = show(std::nullopt);
    const auto shownTitles = [&] { return entryTitles(view->results()->results()); };
    // The expected titles pass through the sections too, because the view keeps its results in the
    // order shown, where a notebook stands before newer documents.
    const auto expected = [&](const QString& query) { // a fresh search of everything
        QStringList out;
        for (const auto& section :
             UnifiedSearchResultsList::sections(LibraryView::searchResults(view->allDocuments(), query, std::nullopt)))
            out += entryTitles(section.entries);
        return out;
    };
    // The sequence covers each way a query can change. "r" to "river" lengthens, "rive" and "ri"
    // shorten, "rise" lengthens "ri" along another path, and "x" shares nothing and matches
    // nothing. The last "r" would stay empty if it were searched among the matches of "x".
    for (const QString& query : {u"r"_s, u"ri"_s, u"riv"_s, u"rive"_s, u"river"_s, u"rive"_s, u"ri"_s, u"rise"_s, u"x"_s, u"r"_s}) {
        view->setSearchText(query);
        EXPECT_EQ(shownTitles(), expected(query)) << query.toStdString();
    }
    view->setSearchText(u"riv"_s);
    EXPECT_EQ(shownTitles(), (QStringList{u"River walk"_s, u"Rivet count"_s, u"Dinner"_s}));
    // A document stored since: the reload searches it too, and the query typed on still finds it.
    stored(entry(u"Riverside"_s, u"note"_s, u""_s, 600));
    view->reload();
    view->setSearchText(u"rive"_s);
    EXPECT_EQ(shownTitles(), (QStringList{u"Riverside"_s, u"River walk"_s, u"Rivet count"_s, u"Dinner"_s}));
}

// Over a library too long to search before its texts are folded, keys return at once and the
// results follow the fold: those of the last query over the last reload, in order.
TEST_F(LibraryViewTest, KeysTypedBeforeTheFoldIsInShowTheLastQuerysResultsOnceItIs)
{
    stored(entry(u"River walk"_s, u"note"_s, u"by the water"_s, 500));
    stored(entry(u"Dinner"_s, u"note"_s, u"a RIVER fish"_s, 300));
    stored(entry(u"Plan"_s, u"notebook"_s, u"rise early"_s, 200));
    // A limit of 0 makes even three documents too many to search unfolded, which brings about the
    // waiting state without a huge library. The old value is kept, since the limit is static and
    // must be put back at the end.
    const qsizetype limit = std::exchange(LibraryView::unfoldedSearchLimit, 0);
    // The folding thread is held, so the fold waits behind it.
    QThreadPool& pool = LibraryView::foldingPool();
    // The semaphore starts with no permits, so the task blocks in `acquire` until the release
    // below and the fold queued after it cannot start. The order of events is thereby fixed
    // instead of depending on the machine's speed.
    QSemaphore held;
    pool.start([&held] { held.acquire(); });

    auto view = show(std::nullopt);
    auto* field = view->findChild<QLineEdit*>(u"searchField"_s);
    QTest::keyClicks(field, u"ri"_s);
    EXPECT_TRUE(view->searchPending());
    EXPECT_TRUE(view->docsSegment()->isVisible()) << "no results, not even \"No matches\", before the search";
    // A document stored meanwhile and the library reloaded, then more keys and one taken back.
    stored(entry(u"Riverside"_s, u"note"_s, u""_s, 600));
    view->reload();
    // The field now reads "rivx" and after the Backspace "riv". That is the query whose results
    // must appear, not "ri" or "rivx", whose searches were also asked for while the fold was
    // waiting.
    QTest::keyClicks(field, u"vx"_s);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(view->searchPending());

    held.release();
    ASSERT_TRUE(testing::waitUntil([&] { return !view->searchPending(); }));
    EXPECT_TRUE(view->results()->isVisible());
    // Riverside is here because the search ran over the reloaded list; Plan is not, as "rise
    // early" contains "ri" but not "riv".
    EXPECT_EQ(entryTitles(view->results()->results()), (QStringList{u"Riverside"_s, u"River walk"_s, u"Dinner"_s}));
    // Folded now: the next key searches at once.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(view->searchPending());
    // Back at "ri", Plan matches again and comes first although it is the oldest, because its
    // notebook section stands before the documents.
    EXPECT_EQ(entryTitles(view->results()->results()),
              (QStringList{u"Plan"_s, u"Riverside"_s, u"River walk"_s, u"Dinner"_s}));

    // The blocked task refers to the local semaphore, so the pool must be idle before this
    // function's variables go.
    pool.waitForDone();
    LibraryView::unfoldedSearchLimit = limit;
}

// Three ways a request to open a document can end, each with a view of its own. In a library free
// to move, it clears the search and switches to the sketch's segment. In one tied to docs, the
// sketch opens on top and the segment stays. An unknown id opens nothing and leads back to docs,
// and it is cleared all the same so it cannot be tried again later.
TEST_F(LibraryViewTest, APendingDocumentOpensInItsSegment)
{
    const DocumentEntry sketch = stored(entry(u"Doodle"_s, u"sketch"_s));
    {
        auto unfixed = show(std::nullopt);
        unfixed->setSearchText(u"x"_s);
        LibraryView::pendingOpenDocumentID = sketch.id;
        platform::NotificationCenter::shared().post(QString::fromLatin1(LibraryView::wyvraOpenLibraryDocument));
        EXPECT_EQ(unfixed->segment(), Segment::sketch);
        EXPECT_EQ(unfixed->searchText(), QString());
        EXPECT_EQ(unfixed->macSearchPushedDoc()->id, sketch.id);
        EXPECT_EQ(unfixed->depth(), 1);
        EXPECT_FALSE(LibraryView::pendingOpenDocumentID.has_value());
    }
    {
        auto fixed = show(Segment::docs);
        LibraryView::pendingOpenDocumentID = sketch.id;
        fixed->openPendingDocument();
        EXPECT_EQ(fixed->segment(), Segment::docs);
        EXPECT_EQ(fixed->depth(), 1);
    }
    {
        auto unfixed = show(std::nullopt);
        unfixed->setSegment(Segment::notes);
        LibraryView::pendingOpenDocumentID = QUuid::createUuid();
        unfixed->openPendingDocument();
        EXPECT_FALSE(LibraryView::pendingOpenDocumentID.has_value());
        EXPECT_EQ(unfixed->segment(), Segment::docs);
        EXPECT_EQ(unfixed->depth(), 0);
    }
}

// The view's list was read while the store was empty, so the new id is not in it. The lookup falls
// back to the store itself and leaves the list as it was; the list changes with a reload.
TEST_F(LibraryViewTest, APendingDocumentAddedSinceAnEmptyReloadIsReadDirectly)
{
    auto view = show(std::nullopt);
    ASSERT_TRUE(view->allDocuments().isEmpty());
    const DocumentEntry added = stored(entry(u"Fresh"_s));
    LibraryView::pendingOpenDocumentID = added.id;
    view->openPendingDocument();
    EXPECT_EQ(view->depth(), 1);
    EXPECT_TRUE(view->allDocuments().isEmpty()) << "the direct read is for the lookup only";
}

// A library tied to its segment neither follows nor consumes the pending segment, so the value is
// still there for the free one shown afterwards. Had the first view cleared it, the second would
// not start on sketches.
TEST_F(LibraryViewTest, PendingSegmentAndNewNoteMoveOnlyTheUnfixedLibrary)
{
    LibraryView::pendingSegment = Segment::sketch;
    auto fixed = show(Segment::docs);
    EXPECT_EQ(fixed->segment(), Segment::docs);
    EXPECT_TRUE(LibraryView::pendingSegment.has_value());
    platform::NotificationCenter::shared().post(QString::fromLatin1(LibraryView::wyvraMacNewNote));
    EXPECT_EQ(fixed->segment(), Segment::docs);

    // Both views are alive for the second notification; the free one moves to notes and drops its
    // search text, which would otherwise keep results over the notes.
    auto unfixed = show(std::nullopt);
    EXPECT_EQ(unfixed->segment(), Segment::sketch);
    EXPECT_FALSE(LibraryView::pendingSegment.has_value());
    unfixed->setSearchText(u"q"_s);
    platform::NotificationCenter::shared().post(QString::fromLatin1(LibraryView::wyvraMacNewNote));
    EXPECT_EQ(unfixed->segment(), Segment::notes);
    EXPECT_EQ(unfixed->searchText(), QString());
}

// Follows an editor from the empty list and back. Creating pushes a page, saving pops it once
// events are processed, and the list then shows the new title because leaving posts the change
// notification.
TEST_F(LibraryViewTest, TheDocsListOpensEditorsAndReloadsWhenTheyAreLeft)
{
    int changes = 0;
    QObject context;
    platform::NotificationCenter::shared().observe(QString::fromLatin1(LibraryView::wyvraLibraryDidChange), &context,
                                                   [&changes](const auto&) { ++changes; });
    auto view = show(Segment::docs);
    DocsSegmentView* docs = view->docsSegment();
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->findChild<QWidget*>(u"documentsEmptyState"_s)->isVisible());
    QTest::mouseClick(docs->findChild<QAbstractButton*>(u"createDocumentButton"_s), Qt::LeftButton);
    ASSERT_EQ(view->depth(), 1);
    auto* editor = qobject_cast<DocumentEditorView*>(view->topPage());
    ASSERT_TRUE(editor);
    editor->setTitle(u"From the list"_s);
    // Taken just before the save, so notifications from showing the view or opening the editor do
    // not count. The check asks for an increase and not for an exact number.
    const int before = changes;
    editor->saveAndClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->depth(), 0);
    EXPECT_GT(changes, before) << "leaving the editor reloads";
    EXPECT_EQ(entryTitles(docs->documents()), QStringList{u"From the list"_s});
    EXPECT_FALSE(docs->showNewDoc());

    // An existing document is tracked in `macPushedDoc` while its editor is open. Cancelling must
    // empty it as saving would, or the list would go on treating the document as open.
    docs->openDocument(docs->documents().first());
    EXPECT_EQ(view->depth(), 1);
    EXPECT_TRUE(docs->macPushedDoc().has_value());
    qobject_cast<DocumentEditorView*>(view->topPage())->cancel();
    QCoreApplication::processEvents();
    EXPECT_FALSE(docs->macPushedDoc().has_value());
}

// List rows leave out the heavy fields to keep a reload light, so a row must not be edited as it
// stands: saving it would lose the formatting. The editor has to read the full document by its id,
// and that is checked on both routes, from the list and by a pending request.
TEST_F(LibraryViewTest, TheListHoldsNoRichTextYetItsEditorsOpenTheWholeDocument)
{
    DocumentEntry rich = entry(u"Letter"_s, u"note"_s, u"Dear Sam"_s);
    rich.contentRTF = u"{\\rtf1 Dear {\\b Sam}}"_s;
    stored(rich);
    auto view = show(Segment::docs);
    ASSERT_EQ(view->allDocuments().size(), 1);
    EXPECT_FALSE(view->allDocuments()[0].contentRTF) << "a list reads no RTF, pages or ink";

    DocsSegmentView* docs = view->docsSegment();
    docs->openDocument(docs->documents().first());
    auto* editor = qobject_cast<DocumentEditorView*>(view->topPage());
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->loadedDoc());
    EXPECT_EQ(editor->loadedDoc()->contentRTF, rich.contentRTF);
    // The first editor is closed before the pending request, so that `topPage` below is the editor
    // that request opened.
    editor->cancel();
    QCoreApplication::processEvents();

    LibraryView::pendingOpenDocumentID = rich.id;
    view->openPendingDocument();
    editor = qobject_cast<DocumentEditorView*>(view->topPage());
    ASSERT_TRUE(editor && editor->loadedDoc());
    EXPECT_EQ(editor->loadedDoc()->contentRTF, rich.contentRTF);
}

// A request made before the view exists waits in the static flag and is cleared as it is met. One
// that arrives while a new editor is open replaces that page, so the depth stays 1.
TEST_F(LibraryViewTest, NewDocumentRequestsOpenOnceAndReplaceAnOpenNewEditor)
{
    DocsSegmentView::pendingNewDocument = true;
    auto view = show(Segment::docs);
    EXPECT_FALSE(DocsSegmentView::pendingNewDocument);
    ASSERT_EQ(view->depth(), 1);
    // This pointer is compared and never followed, since its page may be deleted by the
    // replacement. The editor's identity is compared as well, which does not depend on where the
    // widgets lie in memory.
    QWidget* first = view->topPage();
    const QUuid firstIdentity = view->docsSegment()->newDocEditorID();
    platform::NotificationCenter::shared().post(QString::fromLatin1(DocsSegmentView::wyvraMacNewDocument));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->depth(), 1);
    EXPECT_NE(view->topPage(), first);
    EXPECT_NE(view->docsSegment()->newDocEditorID(), firstIdentity);
}

// A deletion first sets `pendingDelete` and asks; the database is touched after the confirmation.
// The title of two spaces counts as no title, so the question names "Untitled".
TEST_F(LibraryViewTest, DeletionsAreConfirmedThenReachEveryStore)
{
    const DocumentEntry kept = stored(entry(u"Kept"_s, u"note"_s, u""_s, 200));
    const DocumentEntry doomed = stored(entry(u"  "_s, u"essay"_s, u""_s, 100));
    auto view = show(Segment::docs);
    DocsSegmentView* docs = view->docsSegment();
    LibraryCardList* cards = docs->cards();
    ASSERT_EQ(cards->items().size(), 2);

    // The Delete key on the selected card asks, like the trash button.
    cards->setFocus();
    // Row 1 is the doomed document, as its 100 is older than the 200 of the kept one.
    cards->setCurrentIndex(cards->model()->index(1, 0));
    QTest::keyClick(cards, Qt::Key_Delete);
    ASSERT_TRUE(docs->pendingDelete().has_value());
    auto* alert = docs->findChild<QMessageBox*>(u"deleteAlert"_s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), u"Delete “Untitled”?"_s);
    docs->cancelPendingDelete();
    EXPECT_EQ(database.allDocuments().size(), 2);

    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {}, cards->deleteButtonRect(1).center());
    ASSERT_EQ(docs->pendingDelete()->id, doomed.id);
    // The database and the list change before the call returns, while the deletion in the sync
    // service comes later and has to be waited for.
    docs->confirmPendingDelete();
    EXPECT_EQ(entryTitles(database.allDocuments()), QStringList{u"Kept"_s});
    EXPECT_EQ(entryTitles(docs->documents()), QStringList{u"Kept"_s});
    ASSERT_TRUE(testing::waitUntil([&] { return sync.calls.contains(u"deleteDocument:"_s + doomed.id.toString()); }));
    EXPECT_FALSE(docs->pendingDelete().has_value());

    // From the search results too.
    view->setSearchText(u"kep"_s);
    view->results()->requestDelete(kept);
    view->results()->confirmPendingDelete();
    EXPECT_TRUE(database.allDocuments().isEmpty());
    EXPECT_TRUE(view->results()->results().isEmpty());
}

// A message box sizes itself by its text and not by its window title, so the title could be cut by
// the window's frame. The width is therefore compared with the title measured in bold plus an
// allowance, and bounded from above so that a long name cannot stretch the question across the
// screen.
TEST_F(LibraryViewTest, TheDeleteQuestionIsWideEnoughForItsWholeTitle)
{
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const QString longName = u"Notes from the quarterly planning meeting with the design and research teams"_s;
    for (const QString& name : {u"My title"_s, u"Meeting notes for Tuesday"_s, longName}) {
        SCOPED_TRACE(name.toStdString());
        QWidget* shown = DocumentDeleteAlert::present(&owner, entry(name), {}, {});
        auto* alert = qobject_cast<QMessageBox*>(shown);
        ASSERT_TRUE(alert);
        QCoreApplication::processEvents();
        EXPECT_EQ(alert->text(), DocumentDeleteAlert::title(entry(name))) << "the question itself is whole";
        // The window title may differ from the question's text: for the longest name it loses part
        // of its middle, while the opening words and the closing quotation mark and question mark
        // remain.
        const QString title = alert->windowTitle();
        EXPECT_TRUE(title.startsWith(u"Delete “"_s) && title.endsWith(u"”?"_s)) << title.toStdString();
        EXPECT_GE(alert->width(), metrics.horizontalAdvance(title) + ui::questionTitleAllowance) << title.toStdString();
        EXPECT_LE(alert->width(), ui::widestQuestion + 40);
        if (name == longName)
            EXPECT_LT(title.size(), alert->text().size()) << "too long for a question: shortened in its middle";
        else
            EXPECT_EQ(title, alert->text());
        alert->close();
    }
}

// The row passed in carries another title than the stored document. The upload must look the
// document up by id, because a row can be older than the store and lacks the fields a list does
// not read.
TEST_F(LibraryViewTest, AShareLinkUploadsTheStoredVersionFirstAndSaysWhenThereIsNoLink)
{
    DocumentEntry shown = stored(entry(u"Stored title"_s, u"note"_s, u"Stored body"_s));
    auto view = show(Segment::docs);
    DocsSegmentView* docs = view->docsSegment();
    DocumentEntry stale = shown;
    stale.title = u"Row title"_s;
    docs->createShareLink(stale);
    // Creating a link runs on after the call returns; the document counts as busy until the
    // attempt ends, and the alert is looked for after that.
    ASSERT_TRUE(testing::waitUntil([&] { return !docs->isCreatingShare(shown.id); }));
    EXPECT_TRUE(sync.calls.contains(u"pushInk:Stored title:1"_s)) << "the database's version goes up, not the row's";
    auto* alert = docs->findChild<QMessageBox*>(u"shareFailedAlert"_s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), u"Couldn't create a share link"_s);
    EXPECT_EQ(alert->informativeText(), u"Check your connection and try again."_s);
}

class MailCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

TEST_F(LibraryViewTest, AShareLinkIsOfferedToCopyOrToSendByEmail)
{
    auto view = show(Segment::docs);
    // The link ends in "?", "&" and "#", which separate the parts of a URL. Placed in a mail link
    // without encoding, they would cut the message short there.
    const QString message = u"I shared a document with you on Wyvra:\nwyvra://share/Ab-9_x?&#"_s;
    struct Case {
        const char* button;
        bool mails;
    };
    for (const Case c : {Case{"shareEmailButton", true}, Case{"shareCopyButton", false}}) {
        // Emptied for each button, so a text copied earlier cannot pass for the one the copy
        // button should set.
        QGuiApplication::clipboard()->clear();
        MailCatcher catcher;
        QDesktopServices::setUrlHandler(u"mailto"_s, &catcher, "open");
        LibraryStates::presentShareText(view.get(), message);
        QWidget* sheet = nullptr;
        // The sheet may be a window itself or lie inside one, so both are looked through, and it
        // counts once it is visible.
        ASSERT_TRUE(testing::waitUntil([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = top->objectName() == u"shareTextSheet"_s ? top : top->findChild<QWidget*>(u"shareTextSheet"_s);
                    found && found->isVisible())
                    sheet = found;
            return sheet != nullptr;
        })) << c.button;
        // Closing may delete the sheet as well as hide it. The QPointer turns null in that case,
        // so the last check can accept either outcome without touching a deleted widget.
        QPointer<QWidget> shown(sheet);
        // The window fits its message and buttons, not a sheet's usual 380 high.
        EXPECT_LE(sheet->window()->height(), sheet->sizeHint().height() + 40) << sheet->window()->height();
        auto* button = sheet->findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        ASSERT_TRUE(button) << c.button;
        button->click();
        // The handler points to `catcher`, which lives for one round of the loop, so it is removed
        // while that object still exists.
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        if (c.mails) {
            ASSERT_EQ(catcher.opened.size(), 1);
            EXPECT_EQ(catcher.opened.first(), ShareSheet::mailURL(message)) << "the whole message, link included, is the body";
        } else {
            EXPECT_TRUE(catcher.opened.isEmpty());
            EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
        }
        EXPECT_TRUE(testing::waitUntil([&] { return !shown || !shown->isVisible(); })) << c.button << ": the sheet closes";
    }
}

// The banner mirrors the shared message both ways: setting the message shows it at once, and the
// dismiss button clears the message itself, not just this view's banner.
TEST_F(LibraryViewTest, TheInkNoticeShowsUntilDismissed)
{
    auto view = show(std::nullopt);
    auto* banner = view->findChild<QWidget*>(u"inkNoticeBanner"_s);
    EXPECT_FALSE(banner->isVisible());
    InkSyncNotices::shared().setMessage(u"“Plan” is too large to sync. It's saved on this device."_s);
    EXPECT_TRUE(banner->isVisible());
    QTest::mouseClick(view->findChild<QAbstractButton*>(u"dismissNoticeButton"_s), Qt::LeftButton);
    EXPECT_FALSE(InkSyncNotices::shared().message().has_value());
    EXPECT_FALSE(banner->isVisible());
}

// The cover takes the size of the window, not of the small host inside it that it was presented
// from, and follows the window when it is resized.
TEST(EditorCovers, FillTheWindowUntilDismissed)
{
    QWidget window;
    window.resize(700, 500);
    auto* host = new QWidget(&window);
    window.show();
    auto* content = new QWidget;
    int dismissed = 0;
    QWidget* cover = EditorCover::present(host, content, [&dismissed] { ++dismissed; });
    EXPECT_EQ(cover->geometry(), window.rect());
    window.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(cover->geometry(), window.rect());
    // Dismissal is asked for with the content widget, not the cover, so content can close itself
    // without knowing what holds it. The callback runs once, before the call returns. The cover is
    // still read afterwards, so it may be hidden straight away but not deleted within the call.
    EditorCover::dismiss(content);
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(cover->isVisible());
}

// A count remembered for a document must be dropped when its text changes. The time of the last
// change does not suffice to tell: the second revision has the same second as the first but five
// words instead of four.
TEST(LibraryCards, AWordCountFollowsEachNewRevisionOfItsDocument)
{
    DocumentEntry doc;
    doc.id = QUuid::createUuid();
    doc.type = u"note"_s;
    doc.content = u"three short words"_s;
    doc.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    LibraryCardList cards(LibraryCardList::Look::document);
    cards.setItems({{std::nullopt, doc}});
    EXPECT_EQ(cards.wordCount(0), 3);
    const struct {
        const char* what;
        QString content;
        int secondsLater;
        int words;
    } revisions[] = {
        {"saved again with more words", u"now four short words"_s, 60, 4},
        {"changed within the same second", u"now four short words, five"_s, 0, 5},
        {"the same revision listed again", u"now four short words, five"_s, 0, 5},
    };
    for (const auto& revision : revisions) {
        SCOPED_TRACE(revision.what);
        doc.content = revision.content;
        doc.updatedAt = doc.updatedAt.addSecs(revision.secondsLater);
        // A header now stands in row 0 and moves the document to row 1, so a count kept by row
        // instead of by document would show up here.
        cards.setItems({{u"Today"_s, {}}, {std::nullopt, doc}});
        EXPECT_EQ(cards.wordCount(1), revision.words);
        EXPECT_EQ(cards.wordCount(0), 0) << "a section header has no words";
    }
}

// The current time is passed in, so the results do not depend on the clock. The largest unit that
// fits is used and rounded down: 59 seconds stay seconds, 60 become a minute, 14 days become 2
// weeks, and 400 days are 1 year.
TEST(LibraryDates, AgesCountOn)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const struct {
        qint64 secondsAgo;
        QString expected;
    } cases[] = {{0, u"now"_s}, {1, u"1 second ago"_s}, {59, u"59 seconds ago"_s}, {60, u"1 minute ago"_s},
                 {7200, u"2 hours ago"_s}, {86400 * 3, u"3 days ago"_s}, {86400 * 14, u"2 weeks ago"_s},
                 {86400 * 400, u"1 year ago"_s}};
    for (const auto& c : cases)
        EXPECT_EQ(LibraryCardList::relativeDate(now.addSecs(-c.secondsAgo), now), c.expected);
}

} // namespace
} // namespace wyvra

#include "LibraryViewTest.moc"
