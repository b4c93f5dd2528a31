// The live writing check of the rich text controller: spelling tinted after a pause in typing, and
// the paragraph at the caret sent once for a correction or, when it reads as an instruction, for
// the text it asks for.
#include "Wyvra/richtext/RichTextController.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/richtext/HinglishWords.h"
#include "Wyvra/richtext/SpellChecker.h"
#include "Wyvra/richtext/WritingCheckCompletion.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QTextCursor>
#include <QTextEdit>

#include <array>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr qsizetype shortestParagraph = 12;
constexpr qsizetype longestParagraph = 2000;
constexpr qsizetype fewestWords = 3;

const std::array instructionOpenings{u"write "_s,   u"draft "_s,     u"compose "_s,   u"create "_s,
                                     u"generate "_s, u"reply to "_s, u"summarize "_s, u"summarise "_s,
                                     u"translate "_s, u"ai:"_s,      u"/ai "_s};

} // namespace

QColor RichTextController::spellTintColor()
{
    return ui::SystemColors::current().red;
}

bool RichTextController::looksLikeInstruction(const QString& paragraph)
{
    const QString lower = paragraph.toLower();
    return std::any_of(instructionOpenings.cbegin(), instructionOpenings.cend(),
                       [&lower](const QString& opening) { return lower.startsWith(opening); });
}

QList<TextRange> RichTextController::misspelledRanges(const QString& text)
{
    QList<TextRange> ranges;
    if (text.isEmpty())
        return ranges;
    const HinglishWords& hinglish = HinglishWords::shared();
    for (const auto& word : SpellChecker::misspelledWords(text)) {
        const QString lower = text.mid(word.location, word.length).trimmed().toLower();
        if (!lower.isEmpty() && hinglish.contains(lower))
            continue;
        ranges.append({word.location, word.length});
    }
    return ranges;
}

void RichTextController::scheduleLiveCheck()
{
    m_liveCheckTimer.stop();
    m_liveCheckDueAt.reset();
    clearSpellTint(); // no tint over text being typed
    if (!WyvraDataService::liveWritingCheck()) {
        setFlaggedRanges({});
        setSentenceSuggestion(std::nullopt);
        return;
    }
    m_liveCheckDueAt = platform::Clock::now().addMSecs(liveCheckPauseMs);
    m_liveCheckTimer.start(liveCheckPauseMs);
}

void RichTextController::runDueLiveCheck()
{
    if (!m_liveCheckDueAt)
        return;
    const qint64 left = platform::Clock::now().msecsTo(*m_liveCheckDueAt);
    if (left > 0) {
        m_liveCheckTimer.start(int(left));
        return;
    }
    m_liveCheckDueAt.reset();
    if (m_textView)
        runLiveCheck(); // runs on by itself; it looks at the controller again after every wait
}

QString RichTextController::paragraphAtCaret() const
{
    const QString text = plainText();
    const int location = std::min(selection().location, int(text.size()));
    const TextRange paragraph = paragraphRange(text, {location, 0});
    return text.mid(paragraph.location, paragraph.length).trimmed();
}

QCoro::Task<> RichTextController::runLiveCheck()
{
    if (!m_textView)
        co_return;
    const QString text = plainText();
    setFlaggedRanges(misspelledRanges(text));
    m_flaggedText = m_attributed.text();
    applySpellTint();
    if (text.isEmpty()) {
        setSentenceSuggestion(std::nullopt);
        co_return;
    }
    const QString paragraph = paragraphAtCaret();
    const qsizetype characters = platform::characterCount(paragraph);
    if (characters < shortestParagraph || characters > longestParagraph)
        co_return;
    if (paragraph.split(u' ', Qt::SkipEmptyParts).size() < fewestWords)
        co_return;
    if (paragraph == m_lastCheckedParagraph || paragraph == m_lastDismissedParagraph)
        co_return;
    m_lastCheckedParagraph = paragraph;

    const auto type = looksLikeInstruction(paragraph) ? WyvraDataService::AIRequestType::smartAssist
                                                      : WyvraDataService::AIRequestType::sentenceCorrection;
    QPointer<RichTextController> self(this);
    const std::optional<QString> answer = co_await WritingCheckCompletion::shared().complete(paragraph, type);
    // A failure leaves no trace; the paragraph stays checked until it changes.
    if (!self || !answer || !m_textView)
        co_return;
    if (paragraphAtCaret() != paragraph)
        co_return; // the user moved on while the answer was coming
    const QString corrected = answer->trimmed();
    if (corrected.isEmpty() || corrected == paragraph)
        co_return;
    setSentenceSuggestion(SentenceSuggestion{paragraph, corrected});
}

void RichTextController::applySpellTint()
{
    clearSpellTint();
    if (!m_textView)
        return;
    const int length = textLength();
    const QColor tint = spellTintColor();
    QList<QTextEdit::ExtraSelection> tinted;
    for (const TextRange& range : m_flaggedRanges) {
        if (range.end() > length)
            continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(range.location);
        selection.cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        // The desktop's mark for a misspelling: a red wavy line under the word, which no
        // one takes for a selection.
        selection.format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        selection.format.setUnderlineColor(tint);
        tinted.append(selection);
    }
    // Drawn over the text, never part of it: published text and undo steps never see the tint.
    m_textView->setExtraSelections(tinted);
}

void RichTextController::restoreSpellTint()
{
    // Read from the published text, which every edit has just made anew.
    if (m_textView && !m_flaggedRanges.isEmpty() && m_attributed.text() == m_flaggedText)
        applySpellTint();
}

void RichTextController::clearSpellTint()
{
    if (m_textView && !m_textView->extraSelections().isEmpty())
        m_textView->setExtraSelections({});
}

std::optional<RichTextController::WordFix> RichTextController::wordFix(int characterIndex) const
{
    if (!WyvraDataService::liveWritingCheck() || m_flaggedRanges.isEmpty())
        return std::nullopt;
    const auto hit = std::find_if(m_flaggedRanges.cbegin(), m_flaggedRanges.cend(), [characterIndex](const TextRange& r) {
        return r.location <= characterIndex && characterIndex < r.end();
    });
    if (hit == m_flaggedRanges.cend())
        return std::nullopt;
    const QString text = plainText();
    if (hit->end() > text.size())
        return std::nullopt;
    const QString word = text.mid(hit->location, hit->length);
    const std::optional<QString> guess = SpellChecker::firstGuess(word);
    if (!guess || *guess == word)
        return std::nullopt;
    return WordFix{*hit, *guess};
}

void RichTextController::applyWordFix(TextRange range, const QString& replacement)
{
    if (!m_textView || range.location < 0 || range.end() > textLength())
        return;
    clearSpellTint();
    const TextRange selected = selection();
    registerUndoSnapshot();
    m_editing = true;
    QTextCursor cursor(document());
    cursor.setPosition(range.location);
    cursor.setPosition(range.location + std::min(range.length, 1), QTextCursor::KeepAnchor);
    const QTextCharFormat first = cursor.charFormat(); // the first replaced character's
    cursor.setPosition(range.location);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
    cursor.insertText(replacement, first);
    m_editing = false;
    restoreSelection(selected);
    publish();
    scheduleLiveCheck();
}

void RichTextController::applySentenceSuggestion()
{
    if (!m_textView || !m_sentenceSuggestion)
        return;
    clearSpellTint();
    const SentenceSuggestion suggestion = *m_sentenceSuggestion;
    const qsizetype found = plainText().indexOf(suggestion.original);
    if (found < 0) {
        setSentenceSuggestion(std::nullopt);
        return;
    }
    const TextRange range{int(found), int(suggestion.original.size())};
    const TextRange selected = selection();
    registerUndoSnapshot();
    m_editing = true;
    if (looksLikeMarkdown(suggestion.corrected)) {
        replaceText(range, importMarkdown(suggestion.corrected, baseFont()));
    } else {
        QTextCursor cursor(document());
        cursor.setPosition(range.location);
        cursor.setPosition(range.location + 1, QTextCursor::KeepAnchor);
        const QTextCharFormat first = cursor.charFormat();
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        cursor.insertText(suggestion.corrected, first);
    }
    m_editing = false;
    restoreSelection(selected);
    publish();
    m_lastDismissedParagraph = suggestion.corrected;
    setSentenceSuggestion(std::nullopt);
    scheduleLiveCheck();
}

void RichTextController::dismissSentenceSuggestion()
{
    if (m_sentenceSuggestion)
        m_lastDismissedParagraph = m_sentenceSuggestion->original;
    setSentenceSuggestion(std::nullopt);
}

void RichTextController::setSentenceSuggestion(std::optional<SentenceSuggestion> suggestion)
{
    if (m_sentenceSuggestion == suggestion)
        return;
    m_sentenceSuggestion = std::move(suggestion);
    Q_EMIT sentenceSuggestionChanged();
}

void RichTextController::setFlaggedRanges(QList<TextRange> ranges)
{
    if (m_flaggedRanges == ranges)
        return;
    m_flaggedRanges = std::move(ranges);
    Q_EMIT flaggedRangesChanged();
}

} // namespace wyvra
