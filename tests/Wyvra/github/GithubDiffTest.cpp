/*
 * Checks the path from a patch text to the drawn diff. parseDiff splits the patch into rows
 * numbered for the new side, placeFindings assigns review findings to those rows by index, and
 * DiffView draws rows and findings together. Grouping findings by file, looking up a file's patch
 * and the look of each severity are tested separately. A row's text is read through the patch it
 * was parsed from, so the two have to stay together.
 */
#include "Wyvra/github/DiffView.h"
#include "Wyvra/github/GithubDiff.h"

#include <gtest/gtest.h>

#include <QScrollBar>

using namespace Qt::StringLiterals;

namespace wyvra::github {
namespace {

using Kind = DiffLine::Kind;

// Each shown row as kind, number ("-" for none) and text: "+12 +b".
QStringList rowsOf(const QString& patch)
{
    QStringList rows;
    for (const DiffLine& line : parseDiff(patch)) {
        // Whatever is not added, removed or a hunk header shows as C, the context kind.
        const char* kind = line.kind == Kind::added ? "A" : line.kind == Kind::removed ? "R" : line.kind == Kind::hunk ? "H" : "C";
        // The three-argument arg() fills all places in one pass, so a "%1" inside the diff text is
        // not replaced in turn. Removed rows and hunk headers carry no number and show "-".
        rows.append(u"%1%2 %3"_s.arg(QLatin1StringView(kind), line.newLine ? QString::number(*line.newLine) : u"-"_s,
                                     line.text(patch).toString()));
    }
    return rows;
}

// The name is printed when a case fails, and rows holds the expected output in the format of
// rowsOf.
struct DiffCase {
    const char* name;
    QString patch;
    QStringList rows;
};

// A counter starts at 0, is set by the +digits of a hunk header, and moves on after each context
// or added row. In the first case the header sets 10, so " a" is 10, "-b" takes none, "+c" is 11,
// "+d" 12 and " e" 13. In the third case "+++ b/x" counts as an added row and gets 1, because the
// "diff" row before it took 0.
TEST(GithubDiffTest, readsRealShapedDiffs)
{
    const DiffCase cases[] = {
        {"a plain hunk numbers the new side from its header",
         u"@@ -1,3 +10,4 @@ int main()\n a\n-b\n+c\n+d\n e"_s,
         {u"H- @@ -1,3 +10,4 @@ int main()"_s, u"C10  a"_s, u"R- -b"_s, u"A11 +c"_s, u"A12 +d"_s, u"C13  e"_s}},
        {"a final line feed gives an empty context row with the next number",
         u"@@ -1 +5 @@\n x\n"_s, {u"H- @@ -1 +5 @@"_s, u"C5  x"_s, u"C6 "_s}},
        {"rows before the first header count from 0; file headers are rows like any other",
         u"diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-o\n+n"_s,
         {u"C0 diff --git a/x b/x"_s, u"R- --- a/x"_s, u"A1 +++ b/x"_s, u"H- @@ -1 +1 @@"_s, u"R- -o"_s, u"A1 +n"_s}},
        {"a header without +digits lets the numbers run on",
         u"@@ -1 +7 @@\n a\n@@ something @@\n b"_s, {u"H- @@ -1 +7 @@"_s, u"C7  a"_s, u"H- @@ something @@"_s, u"C8  b"_s}},
        {"the no-newline marker is neither shown nor counted",
         u"@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n\\ No newline at end of file"_s,
         {u"H- @@ -1 +1 @@"_s, u"R- -a"_s, u"A1 +a"_s}},
        {"a CRLF diff reads as the same lines",
         u"@@ -1,2 +3,2 @@\r\n a\r\n-b\r\n+c\r\n"_s, {u"H- @@ -1,2 +3,2 @@"_s, u"C3  a"_s, u"R- -b"_s, u"A4 +c"_s, u"C5 "_s}},
        {"a binary change is one context row",
         u"Binary files a/logo.png and b/logo.png differ"_s, {u"C0 Binary files a/logo.png and b/logo.png differ"_s}},
        {"a rename without content changes",
         u"diff --git a/old.txt b/new.txt\nsimilarity index 100%\nrename from old.txt\nrename to new.txt"_s,
         {u"C0 diff --git a/old.txt b/new.txt"_s, u"C1 similarity index 100%"_s, u"C2 rename from old.txt"_s,
          u"C3 rename to new.txt"_s}},
        {"a start too large for a number starts again at 0",
         u"@@ -1 +99999999999999999999 @@\n a"_s, {u"H- @@ -1 +99999999999999999999 @@"_s, u"C0  a"_s}},
        {"the largest number does not wrap round", u"@@ -1 +9223372036854775807 @@\n a\n b"_s,
         {u"H- @@ -1 +9223372036854775807 @@"_s, u"C9223372036854775807  a"_s, u"C9223372036854775807  b"_s}},
        {"an empty patch is one empty row", u""_s, {u"C0 "_s}},
        {"empty pieces between line feeds are kept", u"\n\n"_s, {u"C0 "_s, u"C1 "_s, u"C2 "_s}},
        {"the first +digits of the header wins, even in its text", u"@@ -3 @@ +8 +20\n x"_s,
         {u"H- @@ -3 @@ +8 +20"_s, u"C8  x"_s}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one has failed.
    for (const DiffCase& c : cases)
        EXPECT_EQ(rowsOf(c.patch), c.rows) << c.name;
}

TEST(GithubDiffTest, aHugeHunkIsNumberedThroughout)
{
    QString patch = u"@@ -0,0 +1,20000 @@\n"_s;
    for (int i = 0; i < 20000; ++i)
        patch += u"+line %1\n"_s.arg(i);
    const std::vector<DiffLine> lines = parseDiff(patch);
    // One header, 20000 added rows and the empty piece after the last line feed make 20002. As the
    // header sits at index 0 and numbering starts at 1, a row's index equals its number here.
    ASSERT_EQ(lines.size(), 20002u);
    EXPECT_EQ(lines[1].newLine, 1);
    EXPECT_EQ(lines[20000].newLine, 20000);
    EXPECT_EQ(lines[20000].text(patch), u"+line 19999");
    EXPECT_EQ(lines[20001].newLine, 20001) << "the empty piece after the last line feed";
}

// Placement looks at the line and the side only, so the file name and severity are fixed. The
// message matters just to the view test, where its length decides how a bubble wraps.
Finding finding(std::optional<qint64> line, const QString& side = u"RIGHT"_s, const QString& message = u"m"_s)
{
    return Finding{u"f"_s, line, side, u"bug"_s, message, {}};
}

TEST(GithubDiffTest, findingsGoUnderTheirLineOrAmongTheOthers)
{
    // Rows: hunk, 10 " a", "-b", 11 "+c", hunk, 10 " a again" (overlapping hunks), 11 "".
    const QString patch = u"@@ -1 +10 @@\n a\n-b\n+c\n@@ -1 +10 @@\n a again\n"_s;
    const std::vector<DiffLine> lines = parseDiff(patch);
    ASSERT_EQ(lines.size(), 7u);
    const QList<Finding> findings{
        finding(11),                      // 0: under row 3 and row 6
        finding(10, u"LEFT"_s),           // 1: the old side, always among the others
        finding(std::nullopt),            // 2: no line
        finding(99),                      // 3: no row carries 99
        finding(10),                      // 4: under rows 1 and 5
        finding(10),                      // 5: the same remark again, drawn again
        finding(11, u""_s),               // 6: an empty side is the new side
        finding(11, u"left"_s),           // 7: only the exact "LEFT" is the old side
    };
    const FindingPlacement placement = placeFindings(lines, findings);
    const std::vector<std::vector<qsizetype>> expectedRows{{}, {4, 5}, {}, {0, 6, 7}, {}, {4, 5}, {0, 6, 7}};
    EXPECT_EQ(placement.underRow, expectedRows);
    EXPECT_EQ(placement.others, (std::vector<qsizetype>{1, 2, 3}));

    // The list of others stays empty once each finding has found a row.
    const FindingPlacement allPlaced = placeFindings(lines, {finding(10), finding(11)});
    EXPECT_TRUE(allPlaced.others.empty());
    EXPECT_EQ(placeFindings(parseDiff(u"-only removed"_s), {finding(0)}).others, std::vector<qsizetype>{0})
        << "a removed row carries no number";
}

TEST(GithubDiffTest, groupsByFileInFirstAppearanceAndTakesTheFirstPatch)
{
    const Finding a1{u"a.txt"_s, 1, u"RIGHT"_s, u"bug"_s, u"one"_s, {}};
    const Finding b1{u"b.txt"_s, 2, u"RIGHT"_s, u"bug"_s, u"two"_s, {}};
    const Finding a2{u"a.txt"_s, 3, u"RIGHT"_s, u"bug"_s, u"three"_s, {}};
    const Finding blank{u""_s, {}, u"RIGHT"_s, u"bug"_s, u"four"_s, {}};
    // Groups keep the order in which their files first appear, and findings keep their order
    // within a group, so a2 joins a1 although b1 stands between them. An empty file name forms a
    // group of its own.
    const QList<FindingGroup> groups = groupFindings({a1, b1, a2, blank});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0], (FindingGroup{u"a.txt"_s, {a1, a2}}));
    EXPECT_EQ(groups[1], (FindingGroup{u"b.txt"_s, {b1}}));
    EXPECT_EQ(groups[2], (FindingGroup{u""_s, {blank}}));
    EXPECT_TRUE(groupFindings({}).isEmpty());

    // A run without any patch list gives no patch. File names are compared with case, so "A.txt"
    // is passed over, and of two entries for the same file the first is taken.
    ReviewRun run;
    EXPECT_FALSE(patchFor(run, u"a.txt"_s));
    run.filePatches = QList<FilePatch>{{u"A.txt"_s, u"x"_s}, {u"a.txt"_s, u"first"_s}, {u"a.txt"_s, u"second"_s}};
    EXPECT_EQ(patchFor(run, u"a.txt"_s), u"first"_s);
    EXPECT_FALSE(patchFor(run, u"b.txt"_s));
}

// The symbol is chosen by the exact lower-case name, while the label is made from the words
// themselves, each with a capital first letter and the rest in lower case. So "SECURITY" reads
// "Security" but gets the general info symbol, which "nit" shares with unknown severities.
TEST(GithubDiffTest, severitiesHaveTheirLabelSymbolAndColour)
{
    struct Case {
        QString severity, label, symbol;
    };
    const Case cases[] = {
        {u"security"_s, u"Security"_s, u"lock.trianglebadge.exclamationmark.fill"_s},
        {u"bug"_s, u"Bug"_s, u"ladybug.fill"_s},
        {u"warning"_s, u"Warning"_s, u"exclamationmark.triangle.fill"_s},
        {u"nit"_s, u"Nit"_s, u"info.circle.fill"_s},
        {u"Bug"_s, u"Bug"_s, u"info.circle.fill"_s},
        {u"code smell"_s, u"Code Smell"_s, u"info.circle.fill"_s},
        {u"SECURITY"_s, u"Security"_s, u"info.circle.fill"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiffView::severityLabel(c.severity), c.label) << c.severity.toStdString();
        EXPECT_EQ(DiffView::severitySymbol(c.severity), c.symbol) << c.severity.toStdString();
    }
    EXPECT_NE(DiffView::severityColor(u"security"_s), DiffView::severityColor(u"bug"_s));
    // An unknown severity is drawn in the colour of a nit, matching the symbol they share.
    EXPECT_EQ(DiffView::severityColor(u"nit"_s), DiffView::severityColor(u"whatever"_s));
}

TEST(GithubDiffTest, theViewDrawsEachFindingWhereItBelongs)
{
    const QString patch = u"@@ -1 +1,2 @@\n-old\n+new\n+more\n"_s;
    const QList<Finding> findings{finding(1, u"RIGHT"_s, u"first"_s), finding(1, u"RIGHT"_s, u"first"_s),
                                  finding(1, u"LEFT"_s, u"gone"_s)};
    DiffView view(patch, findings);
    // Bubble heights depend on the width, so the view gets its size before any rectangle is read,
    // and the height has to be asked for at that same width.
    view.resize(400, view.heightForWidth(400));
    ASSERT_TRUE(view.showsOtherFindings());
    const QList<QRectF> first = view.bubbleRects(0);
    const QList<QRectF> second = view.bubbleRects(1);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_GE(first[0].top(), view.rowRect(2).bottom()) << "under the row of line 1";
    EXPECT_GE(second[0].top(), first[0].bottom()) << "equal findings are both drawn, one after the other";
    // Bubbles take up room between rows: row 3 starts only after both of them, so they cover no
    // diff text.
    EXPECT_LE(second[0].bottom(), view.rowRect(3).top());
    ASSERT_EQ(view.bubbleRects(2).size(), 1);
    EXPECT_GT(view.bubbleRects(2)[0].top(), view.rowRect(4).bottom()) << "the old side is listed after the diff";
    // The height asked for must include the findings listed after the diff, or the last bubble
    // would be cut off.
    EXPECT_LE(view.bubbleRects(2)[0].bottom(), view.heightForWidth(400));

    // A long row scrolls sideways; bubbles wrap, so a narrower view is taller.
    DiffView wide(u"+"_s + QString(400, u'x'), {finding(0, u"RIGHT"_s, QString(30, u'w') + u" words"_s.repeated(20))});
    wide.resize(300, wide.heightForWidth(300));
    // A hidden widget receives its resize event only when it is shown, so show() comes before the
    // look at the scroll bar.
    wide.show();
    // isVisibleTo asks whether the bar would be visible along with its view, so the answer does
    // not depend on a window really being on screen.
    EXPECT_TRUE(wide.sidewaysBar()->isVisibleTo(&wide));
    EXPECT_GT(wide.sidewaysBar()->maximum(), 0);
    EXPECT_GT(wide.heightForWidth(200), wide.heightForWidth(600));
    // The opposite case: a row that fits in 300 pixels needs no bar, and without findings there is
    // no list after the diff.
    DiffView narrow(u" short"_s, {});
    narrow.resize(300, narrow.heightForWidth(300));
    narrow.show();
    EXPECT_FALSE(narrow.sidewaysBar()->isVisibleTo(&narrow));
    EXPECT_FALSE(narrow.showsOtherFindings());
}

} // namespace
} // namespace wyvra::github
