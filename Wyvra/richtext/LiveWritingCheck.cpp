// The live writing check of the rich text controller: spelling tinted after a pause in typing, and
// the paragraph at the caret sent once for a correction or, when it reads as an instruction, for
// the text it asks for.
#include "Wyvra/richtext/RichTextController.h"

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/richtext/HinglishWords.h"
#include "Wyvra/richtext/ParagraphData.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/SpellChecker.h"
#include "Wyvra/richtext/WritingCheckCompletion.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/tasks/LongWorkPool.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>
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

QList<QList<TextRange>> misspelledParagraphs(const QStringList& texts)
{
    QList<QList<TextRange>> found;
    found.reserve(texts.size());
    for (const QString& text : texts)
        found << RichTextController::misspelledRanges(text);
    return found;
}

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
    // The caret's paragraph is its block: nothing else of the document is copied.
    const QTextBlock block = document()->findBlock(std::min(selection().location, textLength()));
    return block.isValid() ? block.text().trimmed() : QString();
}

QCoro::Task<> RichTextController::runLiveCheck()
{
    if (!m_textView)
        co_return;
    QPointer<RichTextController> self(this);
    const QPointer<QTextDocument> checked = document();
    // The whole pass counts as running, also while it waits between its slices.
    struct Running {
        QPointer<RichTextController> controller;
        explicit Running(RichTextController* c) : controller(c) { ++c->m_spellChecks; }
        ~Running() { finish(); }
        void finish()
        {
            if (controller)
                --controller->m_spellChecks;
            controller = nullptr;
        }
    } running(this);
    // The main thread's part of a pass over a long document goes in slices, with the event loop
    // run between them; an edit in between starts the pass again after the next pause.
    QElapsedTimer slice;
    slice.start();
    const auto sliceOver = [&slice] { return slice.elapsed() >= liveCheckSliceMs; };
    // Only the paragraphs changed since their last check are spelled, on a thread of their own.
    struct Pending {
        QTextBlock block;
        QString text;
    };
    QList<Pending> pending;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const auto* data = static_cast<const ParagraphData*>(block.userData());
        if (!data || !data->spellChecked)
            pending.append({block, block.text()});
        if (sliceOver() && block.next().isValid()) {
            const quint64 edits = m_documentEdits;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || !m_textView || !checked || document() != checked)
                co_return;
            if (m_documentEdits != edits || isLiveCheckScheduled()) {
                if (!isLiveCheckScheduled())
                    scheduleLiveCheck();
                co_return;
            }
            slice.restart();
        }
    }
    if (!pending.isEmpty()) {
        QStringList texts;
        texts.reserve(pending.size());
        for (const Pending& each : pending)
            texts << each.text;
        const quint64 edits = m_documentEdits;
        // Started outside the awaiting expression: the compiler mishandles temporaries inside it.
        QFuture<QList<QList<TextRange>>> spelling = QtConcurrent::run(&platform::longWorkPool(), &misspelledParagraphs, texts);
        const QList<QList<TextRange>> found = co_await spelling;
        if (!self)
            co_return;
        // The paragraphs belong to the document they were read from: it must still be ours.
        if (!m_textView || !checked || document() != checked)
            co_return;
        // Unedited since they were read, the paragraphs hold the texts that were spelled.
        bool edited = m_documentEdits != edits;
        slice.restart();
        for (qsizetype i = 0; i < pending.size(); ++i) {
            if (sliceOver()) {
                const quint64 before = m_documentEdits;
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (!self || !m_textView || !checked || document() != checked)
                    co_return;
                edited = edited || m_documentEdits != before;
                slice.restart();
            }
            // A paragraph changed meanwhile waits for the next pass.
            QTextBlock block = pending[i].block;
            if (!block.isValid() || (edited && block.text() != pending[i].text))
                continue;
            if (!block.userData())
                updateParagraph(block);
            auto* data = static_cast<ParagraphData*>(block.userData());
            data->misspelled = found[i];
            data->spellChecked = true;
            data->checkedHash = qHash(pending[i].text);
        }
    }
    if (isLiveCheckScheduled())
        co_return; // typing went on: the next pass tints
    // The marks' places in the whole text, in slices as well: a long document holds thousands.
    QList<TextRange> ranges;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (const auto* data = static_cast<const ParagraphData*>(block.userData()))
            for (const TextRange& range : data->misspelled)
                ranges.append({block.position() + range.location, range.length});
        if (sliceOver() && block.next().isValid()) {
            const quint64 edits = m_documentEdits;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (!self || !m_textView || !checked || document() != checked)
                co_return;
            // An edit moves the places gathered so far: the pass starts again after the pause.
            if (m_documentEdits != edits || isLiveCheckScheduled()) {
                if (!isLiveCheckScheduled())
                    scheduleLiveCheck();
                co_return;
            }
            slice.restart();
        }
    }
    setFlaggedRanges(std::move(ranges));
    m_wordsChangedSinceCheck = false;
    applySpellTint();
    running.finish(); // the sentence check that may follow is not spelling
    if (textLength() == 0) {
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

namespace {

// The first block, up to the one holding `lastPosition`, that reaches below `y`. Blocks follow
// each other down the page, so halving finds it in a few looks where hit-testing a long document
// measures block after block.
QTextBlock blockAtHeight(QTextDocument& doc, double y, int lastPosition)
{
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    int low = 0;
    int high = std::max(0, doc.findBlock(std::max(0, lastPosition)).blockNumber());
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (layout->blockBoundingRect(doc.findBlockByNumber(middle)).bottom() <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return doc.findBlockByNumber(low);
}

} // namespace

TextRange RichTextController::spellTintWindow() const
{
    QTextDocument* doc = document();
    const int length = textLength();
    // A growing editor is as tall as its text and scrolls with its page: all of it may be seen.
    const auto* editor = qobject_cast<const RichTextEditor*>(m_textView.data());
    if (!m_textView || (editor && editor->autoGrowsToFitContent()))
        return {0, length};
    // What is in sight, with a screen above and below so that a short scroll finds its marks.
    const QWidget* viewport = m_textView->viewport();
    const int screen = std::max(viewport->height(), 1);
    const int top = m_textView->verticalScrollBar()->value();
    // Only what is laid out is searched: asking where a later block is would lay it out.
    const int laidOut = editor && editor->isLayingOutInSteps() ? editor->laidOutTo() : length;
    const QTextBlock first = blockAtHeight(*doc, top - screen, laidOut);
    const QTextBlock last = blockAtHeight(*doc, top + 2 * screen, laidOut);
    const int start = first.isValid() ? first.position() : 0;
    const int end = last.isValid() ? std::min(length, last.position() + last.length()) : length;
    return {start, std::max(0, end - start)};
}

void RichTextController::applySpellTint()
{
    clearSpellTint();
    if (!m_textView)
        return;
    m_spellTintShown = true;
    // Only the marks of the paragraphs in sight become selections: a document of many flagged
    // words would otherwise pay for every one of them after each pause and on each key.
    const TextRange window = spellTintWindow();
    const int length = textLength();
    const QColor tint = spellTintColor();
    QList<QTextEdit::ExtraSelection> tinted;
    auto range = std::lower_bound(m_flaggedRanges.cbegin(), m_flaggedRanges.cend(), window.location,
                                  [](const TextRange& r, int from) { return r.end() <= from; });
    for (; range != m_flaggedRanges.cend() && range->location < window.end(); ++range) {
        if (range->end() > length)
            continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(range->location);
        selection.cursor.setPosition(range->end(), QTextCursor::KeepAnchor);
        // The desktop's mark for a misspelling: a red wavy line under the word, which no
        // one takes for a selection.
        selection.format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        selection.format.setUnderlineColor(tint);
        tinted.append(selection);
    }
    m_spellTintWindow = window;
    // Drawn over the text, never part of it: published text and undo steps never see the tint.
    m_textView->setExtraSelections(tinted);
}

void RichTextController::followSpellTint()
{
    // Scrolling brings other paragraphs in sight: their marks come with them, once per turn.
    if (!m_spellTintShown || m_spellTintQueued || !m_textView)
        return;
    m_spellTintQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_spellTintQueued = false;
        if (!m_spellTintShown || !m_textView)
            return;
        const TextRange window = spellTintWindow();
        if (window.location >= m_spellTintWindow.location && window.end() <= m_spellTintWindow.end())
            return; // still within the paragraphs already tinted
        applySpellTint();
    });
}

void RichTextController::restoreSpellTint()
{
    // A change of format alone keeps every paragraph's words, so the marks still fit them.
    if (m_textView && !m_flaggedRanges.isEmpty() && !m_wordsChangedSinceCheck)
        applySpellTint();
}

void RichTextController::clearSpellTint()
{
    m_spellTintShown = false;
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
    finishPendingEdit();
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
    finishPendingEdit();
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
