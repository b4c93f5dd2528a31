#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/richtext/HinglishWords.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/SpellChecker.h"
#include "Wyvra/richtext/WritingCheckCompletion.h"
#include "Wyvra/richtext/WyvraSuggestionBanner.h"
#include "Wyvra/ui/SystemColors.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Requirement.h"
#include "tests/support/TemporaryFolder.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Controller = RichTextController;
using Type = WyvraDataService::AIRequestType;

const QString tinyAff = QStringLiteral(WYVRA_TEST_ROOT "/support/spelling/tiny.aff");
const QString tinyDic = QStringLiteral(WYVRA_TEST_ROOT "/support/spelling/tiny.dic");

// A held answer's gate; a signal of its own, as awaiting a Qt private signal binds a null reference.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// The cloud as the check sees it: records what is asked and answers as scripted; a held answer
// waits until it is let go.
class ScriptedCompletion final : public WritingCheckCompletion {
public:
    struct Call {
        QString paragraph;
        Type type;
    };

    QCoro::Task<std::optional<QString>> complete(QString paragraph, Type type) override
    {
        calls.append({paragraph, type});
        if (hold)
            co_await qCoro(&gate, &Gate::opened);
        co_return answer;
    }

    void release() { Q_EMIT gate.opened(); }

    QList<Call> calls;
    std::optional<QString> answer = u"The cat sat on the mat."_s;
    bool hold = false;
    Gate gate;
};

std::string dump(const AttributedText& text)
{
    std::string out;
    for (const auto& run : text.runs()) {
        const auto& a = run.attributes;
        out += "[" + std::to_string(run.start) + "+" + std::to_string(run.length) + " font=" + (a.font ? std::to_string(a.font->pointSize) : "-")
               + " fg=" + (a.foreground ? a.foreground->light.name(QColor::HexArgb).toStdString() : "-")
               + " bg=" + (a.background ? a.background->light.name(QColor::HexArgb).toStdString() : "-")
               + " par=" + (a.paragraph ? "y" : "-") + " u=" + std::to_string(a.underline) + "]";
    }
    return out + "\n";
}

class SomeHinglish final : public HinglishWords {
public:
    bool contains(const QString& word) const override { return word == u"kya"_s || word == u"hai"_s; }
};

class LiveWritingCheckTest : public testing::AppGroupFixture {
protected:
    LiveWritingCheckTest()
    {
        SpellChecker::useDictionaryForTesting(tinyAff, tinyDic);
        WritingCheckCompletion::install(&cloud);
        editor.resize(500, 300);
        editor.show();
    }
    ~LiveWritingCheckTest() override
    {
        WritingCheckCompletion::install(nullptr);
        HinglishWords::install(nullptr);
        SpellChecker::useDictionaryForTesting({}, {});
    }

    // The user has just written `text` and the caret is at its end.
    void write(const AttributedText& text)
    {
        controller.loadAttributed(text);
        controller.scheduleLiveCheck();
    }
    void write(const QString& text) { write(AttributedText(text)); }

    // Typing pauses for `seconds`.
    void pause(double seconds = 0.45)
    {
        clock->advance(seconds);
        controller.runDueLiveCheck();
        // The spelling is read on a thread of its own; its answer comes back through the event loop.
        EXPECT_TRUE(testing::waitUntil([this] { return !controller.isSpellCheckRunning(); }));
        QCoreApplication::processEvents();
    }

    QColor documentBackgroundAt(int position) const
    {
        QTextCursor cursor(editor.document());
        cursor.setPosition(position + 1);
        return cursor.charFormat().background().color();
    }

    testing::ScopedManualClock clock;
    ScriptedCompletion cloud;
    Controller controller;
    RichTextEditor editor{&controller};
};

TEST_F(LiveWritingCheckTest, OnlyParagraphsOfTwelveCharactersAndThreeWordsAreSent)
{
    struct Case {
        QString paragraph;
        bool sent;
    };
    const Case cases[] = {
        {u"the cat sat"_s, false},            // 11 characters
        {u"the cat sat."_s, true},            // 12 characters, three words
        {u"hello world!"_s, false},           // two words
        {u"cat  is    on"_s, true},           // runs of spaces are no words
        {QString(2001, u'a').replace(100, 2, u"  "_s).replace(300, 1, u" "_s), false},
        {u"  the cat sat.  "_s, true},        // trimmed first
    };
    for (const Case& c : cases) {
        cloud.calls.clear();
        write(c.paragraph);
        pause();
        EXPECT_EQ(cloud.calls.size(), c.sent ? 1 : 0) << c.paragraph.left(40).toStdString();
        if (c.sent) {
            EXPECT_EQ(cloud.calls.first().paragraph, c.paragraph.trimmed());
        }
    }
}

TEST_F(LiveWritingCheckTest, NothingRunsUntilTypingPauses)
{
    write(u"teh cat sat on the mat"_s);
    pause(0.3);
    EXPECT_TRUE(controller.flaggedRanges().isEmpty());
    EXPECT_TRUE(cloud.calls.isEmpty());
    controller.scheduleLiveCheck(); // another key: the pause starts again
    pause(0.3);
    EXPECT_TRUE(cloud.calls.isEmpty());
    pause(0.15);
    EXPECT_EQ(controller.flaggedRanges(), (QList<TextRange>{{0, 3}}));
    EXPECT_EQ(editor.extraSelections().size(), 1);
    EXPECT_EQ(cloud.calls.size(), 1);

    controller.scheduleLiveCheck(); // the tint goes with the next key at once
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

TEST_F(LiveWritingCheckTest, AnUnchangedParagraphIsSentOnceAndADismissedOneNeverAgain)
{
    write(u"teh cat sat on the mat"_s);
    pause();
    ASSERT_TRUE(controller.sentenceSuggestion());
    EXPECT_EQ(controller.sentenceSuggestion()->original, u"teh cat sat on the mat"_s);
    EXPECT_EQ(controller.sentenceSuggestion()->corrected, u"The cat sat on the mat."_s);
    controller.scheduleLiveCheck();
    pause();
    EXPECT_EQ(cloud.calls.size(), 1);

    controller.dismissSentenceSuggestion();
    EXPECT_FALSE(controller.sentenceSuggestion());
    write(u"hello world is the cat"_s); // another paragraph is sent
    pause();
    EXPECT_EQ(cloud.calls.size(), 2);
    write(u"teh cat sat on the mat"_s); // no longer the last one checked, but dismissed
    pause();
    EXPECT_EQ(cloud.calls.size(), 2);
}

TEST_F(LiveWritingCheckTest, AnAppliedSuggestionReplacesTheParagraphAndIsNotSentAgain)
{
    RichFont bold;
    bold.bold = true;
    TextAttributes attributes;
    attributes.font = bold;
    write(AttributedText(u"teh cat sat on the mat"_s, attributes));
    pause();
    controller.applySentenceSuggestion();
    EXPECT_EQ(controller.attributed().text(), u"The cat sat on the mat."_s);
    EXPECT_TRUE(controller.attributed().attributesAt(10).font->bold); // the replaced text's look
    EXPECT_FALSE(controller.sentenceSuggestion());
    EXPECT_EQ(controller.lastDismissedParagraph(), u"The cat sat on the mat."_s);
    EXPECT_TRUE(controller.isLiveCheckScheduled());
    pause();
    EXPECT_EQ(cloud.calls.size(), 1);

    controller.undo();
    EXPECT_EQ(controller.attributed().text(), u"teh cat sat on the mat"_s);
}

TEST_F(LiveWritingCheckTest, ASuggestionInMarkdownGoesInFormatted)
{
    cloud.answer = u"Here it is:\n\n```\nlet x = 1\n```"_s;
    write(u"write a poem about cats"_s);
    pause();
    ASSERT_TRUE(controller.sentenceSuggestion());
    controller.applySentenceSuggestion();
    const AttributedText& text = controller.attributed();
    EXPECT_FALSE(text.text().contains(u"```"_s));
    const qsizetype code = text.text().indexOf(u"let x = 1"_s);
    ASSERT_GE(code, 0);
    EXPECT_TRUE(text.attributesAt(int(code)).font->monospace);
}

TEST_F(LiveWritingCheckTest, InstructionsAskForAssistanceInsteadOfACorrection)
{
    struct Case {
        QString paragraph;
        Type type;
    };
    const Case cases[] = {
        {u"Write a poem about cats"_s, Type::smartAssist},
        {u"WRITE a poem about cats"_s, Type::smartAssist},
        {u"AI: fix the cat poem"_s, Type::smartAssist},
        {u"/ai fix the cat poem"_s, Type::smartAssist},
        {u"summarise the cat poem"_s, Type::smartAssist},
        {u"reply to the cat poem"_s, Type::smartAssist},
        {u"the cat sat on the mat"_s, Type::sentenceCorrection},
        {u"writer of the cat poem"_s, Type::sentenceCorrection},
    };
    for (const Case& c : cases) {
        cloud.calls.clear();
        write(c.paragraph);
        pause();
        ASSERT_EQ(cloud.calls.size(), 1) << c.paragraph.toStdString();
        EXPECT_EQ(cloud.calls.first().type, c.type) << c.paragraph.toStdString();
    }
}

TEST_F(LiveWritingCheckTest, AnAnswerForAParagraphTheUserLeftIsDropped)
{
    cloud.hold = true;
    write(u"the cat sat on the mat"_s);
    pause();
    ASSERT_EQ(cloud.calls.size(), 1);
    controller.loadAttributed(AttributedText(u"the cat sat on the mat\nhello world again"_s)); // caret in a new paragraph
    cloud.release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller.sentenceSuggestion());
}

TEST_F(LiveWritingCheckTest, AFailedRequestLeavesNoTraceAndIsNotRepeated)
{
    cloud.answer = std::nullopt;
    write(u"the cat sat on the mat"_s);
    pause();
    EXPECT_FALSE(controller.sentenceSuggestion());
    EXPECT_EQ(controller.lastCheckedParagraph(), u"the cat sat on the mat"_s);
    controller.scheduleLiveCheck();
    pause();
    EXPECT_EQ(cloud.calls.size(), 1);

    struct Case {
        QString paragraph;
        QString answer;
    };
    for (const Case& c : {Case{u"the cat sat on a mat"_s, u"  \n "_s}, Case{u"the cat is on a mat"_s, u" the cat is on a mat\n"_s}}) {
        cloud.answer = c.answer; // empty, or the paragraph itself
        write(c.paragraph);
        pause();
        EXPECT_FALSE(controller.sentenceSuggestion()) << c.paragraph.toStdString();
    }
}

TEST_F(LiveWritingCheckTest, WithTheSwitchOffNothingIsFlaggedSuggestedOrFixed)
{
    write(u"teh cat sat on the mat"_s);
    pause();
    ASSERT_TRUE(controller.sentenceSuggestion());
    WyvraDataService::setLiveWritingCheck(false);
    EXPECT_FALSE(controller.wordFix(1)); // read on every tap
    controller.scheduleLiveCheck();
    EXPECT_TRUE(controller.flaggedRanges().isEmpty());
    EXPECT_FALSE(controller.sentenceSuggestion());
    pause();
    EXPECT_EQ(cloud.calls.size(), 1);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

TEST_F(LiveWritingCheckTest, TheSuggestionCardHoldsEveryLineItShowsAtEveryWidth)
{
    const QString oneLine = u"The cat sat on the mat."_s;
    const QString twoLines = u"Our quarterly review shows steady growth across every region, and the team is ready "
                             "to plan the next release together."_s;
    const QString beyondThree = twoLines + u" The design group asked for more time to test the new onboarding "
                                           "flow on small screens before it ships to everyone, so the date moves "
                                           "to Friday and the notes go out on Monday."_s;
    // Widths in the order a user drags the window: narrower and wider again, as the card is shown.
    const int widths[] = {1400, 360, 880, 640, 1400, 500, 1100};
    for (const QString& corrected : {oneLine, twoLines, beyondThree}) {
        editor.resize(widths[0], 420);
        std::unique_ptr<WyvraSuggestionBanner> banner(WyvraSuggestionBanner::follow(&editor, &controller));
        cloud.answer = corrected;
        write(u"teh cat sat on teh mat, %1 words"_s.arg(corrected.size())); // a paragraph not dismissed yet
        pause();
        ASSERT_TRUE(controller.sentenceSuggestion());
        banner->showAt(1);
        auto* text = banner->findChild<QLabel*>(u"suggestionText"_s);
        ASSERT_TRUE(text);
        for (const int width : widths) {
            SCOPED_TRACE(::testing::Message() << width << " px: " << corrected.left(30).toStdString());
            editor.resize(width, 420);
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();

            const int needed = text->heightForWidth(text->width());
            EXPECT_GE(text->height(), needed);
            EXPECT_LE(text->y() + needed, banner->height());
            EXPECT_EQ(banner->height(), banner->heightForWidth(banner->width())); // no room left from another width
            EXPECT_LE(banner->geometry().bottom(), editor.height());
            EXPECT_LE(needed / text->fontMetrics().lineSpacing(), WyvraSuggestionBanner::maximumLines);
            if (corrected == oneLine || (corrected == twoLines && width >= 640)) {
                EXPECT_EQ(banner->shownText(), corrected); // room enough: nothing cut
            }
            EXPECT_TRUE(banner->shownText().startsWith(corrected.left(20)));
        }
        controller.dismissSentenceSuggestion();
    }
}

TEST_F(LiveWritingCheckTest, ATappedWordIsFixedWithTheFirstGuess)
{
    write(u"the wrold is teh"_s);
    pause();
    EXPECT_EQ(controller.flaggedRanges(), (QList<TextRange>{{4, 5}, {13, 3}}));
    EXPECT_FALSE(controller.wordFix(2)); // not a flagged word
    const auto fix = controller.wordFix(6);
    ASSERT_TRUE(fix);
    EXPECT_EQ(*fix, (Controller::WordFix{{4, 5}, u"world"_s}));

    controller.applyWordFix(fix->range, fix->replacement);
    EXPECT_EQ(controller.attributed().text(), u"the world is teh"_s);
    controller.applyWordFix({14, 5}, u"the"_s); // no longer fits: ignored
    EXPECT_EQ(controller.attributed().text(), u"the world is teh"_s);
}

TEST_F(LiveWritingCheckTest, ATapOnATintedWordInTheEditorOffersTheFix)
{
    write(u"the wrold is here"_s);
    pause();
    QTextCursor word(editor.document());
    word.setPosition(6);
    const QPoint point = editor.cursorRect(word).center() + QPoint(2, 0);
    ASSERT_TRUE(editor.presentWordFixAt(point));
    ASSERT_TRUE(editor.wordFixPopover());
    editor.wordFixPopover()->apply();
    EXPECT_EQ(controller.attributed().text(), u"the world is here"_s);
}

TEST_F(LiveWritingCheckTest, HinglishWordsAreNeitherTintedNorFlagged)
{
    SomeHinglish hinglish;
    HinglishWords::install(&hinglish);
    EXPECT_EQ(Controller::misspelledRanges(u"kya cat hai teh"_s), (QList<TextRange>{{12, 3}}));
    EXPECT_EQ(Controller::misspelledRanges(u"Kya"_s), QList<TextRange>{});
    EXPECT_TRUE(Controller::misspelledRanges(QString()).isEmpty());
}

TEST_F(LiveWritingCheckTest, TheTintNeverEntersTheTextAndHighlightsStay)
{
    TextAttributes highlighted;
    highlighted.background = RichColor::fixed(QColor(255, 230, 0));
    AttributedText text(u"a "_s);
    text.append(u"teh cat"_s, highlighted);
    write(text);
    pause();
    ASSERT_EQ(controller.flaggedRanges(), (QList<TextRange>{{2, 3}}));
    ASSERT_EQ(editor.extraSelections().size(), 1);
    // The desktop's red wavy underline, with no fill that reads as a selection.
    const QTextCharFormat mark = editor.extraSelections().first().format;
    EXPECT_EQ(mark.underlineStyle(), QTextCharFormat::SpellCheckUnderline);
    EXPECT_EQ(mark.underlineColor(), ui::SystemColors::current().red);
    EXPECT_FALSE(mark.hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_EQ(controller.attributed(), text) << dump(controller.attributed()); // published without any tint
    EXPECT_EQ(documentBackgroundAt(3), QColor(255, 230, 0));

    controller.clearSpellTint();
    EXPECT_TRUE(editor.extraSelections().isEmpty());
    EXPECT_EQ(documentBackgroundAt(3), QColor(255, 230, 0));
    controller.applySpellTint();
    QTextCursor all(editor.document());
    all.select(QTextCursor::Document);
    editor.setTextCursor(all);
    controller.toggleTrait(Controller::Trait::bold); // undo snapshots never see it either
    // A change of format keeps the words, so their marks stay.
    EXPECT_EQ(editor.extraSelections().size(), 1);
    controller.undo();
    EXPECT_EQ(controller.attributed(), text);
    EXPECT_EQ(editor.extraSelections().size(), 1);
    // Typing takes them away until the next pause.
    editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&editor, u"s"_s);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

// A long text with a flagged word on every line draws the marks of the lines in sight (and a
// screen around them) only; scrolling brings the marks of the lines it shows, and a word found far
// away is still known to the word fix.
TEST_F(LiveWritingCheckTest, OnlyTheMarksOfTheParagraphsInSightAreDrawn)
{
    QString text;
    for (int i = 0; i < 2'000; ++i)
        text += u"teh cat is on the mat\n"_s;
    write(text + u"the cat zork"_s);
    pause();
    const auto& flagged = controller.flaggedRanges();
    ASSERT_EQ(flagged.size(), 2'001);
    const auto drawn = [this] {
        QList<int> starts;
        for (const auto& selection : editor.extraSelections())
            starts << selection.cursor.selectionStart();
        return starts;
    };
    // The caret at the end is in sight: the last lines have their marks, the first none.
    EXPECT_TRUE(drawn().contains(flagged.last().location));
    EXPECT_FALSE(drawn().contains(flagged.first().location));
    EXPECT_LT(drawn().size(), 200);

    editor.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawn().contains(flagged.first().location));
    EXPECT_FALSE(drawn().contains(flagged.last().location));
    EXPECT_LT(drawn().size(), 200);

    editor.verticalScrollBar()->setValue(editor.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawn().contains(flagged.last().location));
    EXPECT_FALSE(drawn().contains(flagged.first().location));
    EXPECT_LT(drawn().size(), 200);
    EXPECT_TRUE(controller.wordFix(flagged.first().location).has_value());

    controller.scheduleLiveCheck(); // typing: no marks, and scrolling brings none back
    editor.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

// After a pause only the paragraphs changed since the last check are spelled again, on a thread of
// their own: a paragraph left alone keeps what its check found even where a new dictionary would
// now say otherwise.
TEST_F(LiveWritingCheckTest, OnlyChangedParagraphsAreSpelledAgainOffTheMainThread)
{
    write(u"teh cat\nthe mat\nzork is on"_s);
    pause();
    EXPECT_EQ(controller.flaggedRanges(), (QList<TextRange>{{0, 3}, {16, 4}}));

    // A dictionary that knows "teh" and "zork" but no longer "mat".
    testing::TemporaryFolder folder;
    QFile aff(QString::fromStdString(folder.file("other.aff")));
    ASSERT_TRUE(aff.open(QIODevice::WriteOnly));
    aff.write("SET UTF-8\n");
    aff.close();
    QFile dic(QString::fromStdString(folder.file("other.dic")));
    ASSERT_TRUE(dic.open(QIODevice::WriteOnly));
    dic.write("8\nteh\nthe\ncat\nzork\nis\non\nsat\nit\n");
    dic.close();
    SpellChecker::useDictionaryForTesting(aff.fileName(), dic.fileName());

    // Typing in the last paragraph: only it is spelled again.
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    editor.setTextCursor(end);
    editor.setFocus();
    QTest::keyClicks(&editor, u" it"_s);
    controller.scheduleLiveCheck();
    pause();
    EXPECT_EQ(controller.flaggedRanges(), (QList<TextRange>{{0, 3}})); // "teh" as first found, "mat" unchecked

    // Typing in the second: now "mat" is flagged; the first paragraph still keeps its finding.
    QTextCursor second(editor.document());
    second.setPosition(15);
    editor.setTextCursor(second);
    QTest::keyClicks(&editor, u"s"_s);
    controller.scheduleLiveCheck();
    pause();
    EXPECT_EQ(controller.flaggedRanges(), (QList<TextRange>{{0, 3}, {12, 4}}));
}

TEST(SpellChecker, DebianDictionaryFindsAndGuesses)
{
    SpellChecker::useDictionaryForTesting({}, {});
    WYVRA_REQUIRE(SpellChecker::isAvailable(), "hunspell-en-us is not installed (scripts/install-deps)");
    const QString text = u"This sentense doesn't hold 42 mistakes, only one."_s;
    const auto words = SpellChecker::misspelledWords(text);
    ASSERT_EQ(words.size(), 1);
    EXPECT_EQ(text.mid(words.first().location, words.first().length), u"sentense"_s);
    EXPECT_EQ(SpellChecker::firstGuess(u"sentense"_s), u"sentence"_s);
    EXPECT_TRUE(SpellChecker::isCorrect(u"hold"_s));
}

} // namespace
} // namespace wyvra

#include "LiveWritingCheckTest.moc"
