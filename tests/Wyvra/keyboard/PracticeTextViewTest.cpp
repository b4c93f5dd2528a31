/*
 * Covers the practice text box, which reports each edit to its owner, and the code that turns
 * system input sources into language identifiers. The owner holds the text and the focus flag and
 * hands them to the box as getter and setter pairs. An edit passes through the coordinator in two
 * steps: shouldChange announces the range and replacement, then didChange updates the bound text
 * and reports the edit.
 */
#include "Wyvra/keyboard/PracticeTextView.h"
#include "Wyvra/keyboard/SystemKeyboards.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Range = PracticeTextView::Range;

// The last field holds the owner's text at the moment of the report; it equals the text after the
// edit, which proves that the binding is written before the callback runs.
struct Edit {
    QString before;
    std::optional<Range> range;
    std::optional<QString> replacement;
    QString after;
    QString boundWhenReported;
    friend bool operator==(const Edit&, const Edit&) = default;
};

// The owner's state: the bound text and focus flag, and the edits heard.
struct Owner {
    QString text;
    bool focused = false;
    QList<Edit> edits;
    int focusWrites = 0;

    // The lambdas capture this owner, so it must outlive the box and stay at the same address. The
    // tests declare the owner first for that reason.
    std::unique_ptr<PracticeTextView> make()
    {
        return std::make_unique<PracticeTextView>(
            PracticeTextView::Binding<QString>{[this] { return text; }, [this](const QString& t) { text = t; }},
            PracticeTextView::Binding<bool>{[this] { return focused; }, [this](const bool& f) { focused = f; ++focusWrites; }},
            [this](const QString& before, const std::optional<Range>& range, const std::optional<QString>& replacement,
                   const QString& after) { edits.append({before, range, replacement, after, text}); });
    }
};

TEST(PracticeTextViewTest, ReportsEachTypedEdit)
{
    Owner owner;
    owner.text = u"ab"_s;
    auto box = owner.make();
    box->show();
    // Without this the cursor would stand at the start and the "c" would go before "ab".
    box->moveCursor(QTextCursor::End);
    QTest::keyClicks(box.get(), u"c"_s);
    ASSERT_EQ(owner.edits.size(), 1);
    // A range is a position and a length in the old text: {2, 0} inserts at the end, and the
    // backspace below replaces {2, 1} with an empty string.
    EXPECT_EQ(owner.edits[0], (Edit{u"ab"_s, Range{2, 0}, u"c"_s, u"abc"_s, u"abc"_s}));
    QTest::keyClick(box.get(), Qt::Key_Backspace);
    ASSERT_EQ(owner.edits.size(), 2);
    EXPECT_EQ(owner.edits[1], (Edit{u"abc"_s, Range{2, 1}, u""_s, u"ab"_s, u"ab"_s}));
    // An emoji counts two UTF-16 units.
    box->insertPlainText(u"😀"_s);
    box->insertPlainText(u"!"_s);
    // The text before the "!" is "ab" plus the emoji, so 2 + 2 units put the insertion at 4.
    EXPECT_EQ(owner.edits.constLast().range, (Range{4, 0}));
}

TEST(PracticeTextViewTest, OwnerPushedTextIsNotReported)
{
    Owner owner;
    auto box = owner.make();
    owner.text = u"from outside"_s;
    // Assigning the owner's text does not notify the box; it reads the binding again on update.
    box->update();
    EXPECT_EQ(box->toPlainText(), u"from outside"_s);
    EXPECT_TRUE(owner.edits.isEmpty());
}

TEST(PracticeTextViewTest, CoordinatorReportsWhatWasAnnounced)
{
    Owner owner;
    owner.text = u"x"_s;
    auto box = owner.make();
    auto& coordinator = box->coordinator();
    // Not announced: the bound text is the text before.
    coordinator.didChange(u"xy"_s);
    EXPECT_EQ(owner.edits.constLast(), (Edit{u"x"_s, std::nullopt, std::nullopt, u"xy"_s, u"xy"_s}));
    // Two announcements before a change: only the second is reported.
    EXPECT_TRUE(coordinator.shouldChange(u"xy"_s, {0, 1}, u"A"_s));
    EXPECT_TRUE(coordinator.shouldChange(u"xy"_s, {1, 1}, u"B"_s));
    coordinator.didChange(u"xB"_s);
    EXPECT_EQ(owner.edits.constLast(), (Edit{u"xy"_s, Range{1, 1}, u"B"_s, u"xB"_s, u"xB"_s}));
    // A report uses up its announcement, so the next change cannot pick up an old range.
    EXPECT_FALSE(coordinator.pending());

    // Focus reports write the binding only when it changes.
    coordinator.didBeginEditing();
    coordinator.didBeginEditing();
    EXPECT_TRUE(owner.focused);
    EXPECT_EQ(owner.focusWrites, 1);
    coordinator.didEndEditing();
    coordinator.didEndEditing();
    // Four calls make two writes, one for gaining the focus and one for losing it.
    EXPECT_EQ(owner.focusWrites, 2);
}

TEST(PracticeTextViewTest, TakesTheFocusOnlyInAWindow)
{
    Owner owner;
    owner.focused = true;
    auto box = owner.make();
    // The owner asks for focus before the box is shown, and the request must wait until there is a
    // window.
    QApplication::processEvents();
    EXPECT_FALSE(box->hasFocus());
    box->show();
    box->activateWindow();
    box->update();
    QApplication::processEvents();
    EXPECT_TRUE(box->hasFocus() || QApplication::platformName() == u"offscreen"_s);
}

TEST(SystemKeyboardsTest, InputSourcesNameLanguages)
{
    using platform::InputSource;
    // An xkb variant can change the language, so "in+tam" is Tamil and "rs+latin" is Serbian in
    // Latin script. An ibus name carries the language in its second part or is an engine name such
    // as "hangul". The last two sources add nothing to the result.
    const QList<InputSource> sources = {
        {u"xkb"_s, u"us"_s},           {u"xkb"_s, u"de+nodeadkeys"_s}, {u"xkb"_s, u"in+tam"_s}, {u"xkb"_s, u"rs+latin"_s},
        {u"ibus"_s, u"m17n:hi:inscript2"_s}, {u"ibus"_s, u"xkb:ru::rus"_s}, {u"ibus"_s, u"hangul"_s}, {u"xkb"_s, u"zz"_s},
        {u"other"_s, u"us"_s},
    };
    EXPECT_EQ(SystemKeyboards::identifiers(sources),
              (QStringList{u"en_US"_s, u"de_DE"_s, u"ta_IN"_s, u"sr_Latn_RS"_s, u"hi"_s, u"ru_RU"_s, u"ko"_s}));

    QTemporaryDir dir;
    QFile file(dir.filePath(u"keyboard"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Layouts and variants pair up by position: the empty first variant leaves plain "us", and the
    // second turns "in" into "in+hin-wx".
    file.write("# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"us,in\"\nXKBVARIANT=\",hin-wx\"\n");
    // Closing writes out the buffered text, so the reader, which opens the file by name, sees all
    // of it.
    file.close();
    EXPECT_EQ(platform::InputSources::xkbLayouts(file.fileName()),
              (QList<InputSource>{{u"xkb"_s, u"us"_s}, {u"xkb"_s, u"in+hin-wx"_s}}));
    EXPECT_TRUE(platform::InputSources::xkbLayouts(dir.filePath(u"missing"_s)).isEmpty());
}

} // namespace
} // namespace wyvra
