/*
 * Applies formatting, list and link commands to the text of a QTextEdit, publishes the result as
 * attributed text and keeps its own undo history of whole snapshots. A command records a snapshot,
 * edits the document with m_editing set, puts the selection back and publishes. Typed keys come in
 * through textDidChange instead, which ignores edits made under m_editing and gathers a run of
 * keys into one undo step. Each document change also reaches paragraphsChanged, which updates the
 * word counts and notes the range that attributed() must read again. Long texts can be built on
 * another thread by buildDocument and handed over to adoptDocument.
 */
#include "Wyvra/richtext/RichTextController.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/ParagraphData.h"
#include "Wyvra/richtext/RichTextEditor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUndoCommand>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

constexpr double editorQtPointsPerPoint = 0.75;
// The bounds adjustFontSize keeps to; the fixed text styles do not consult them.
constexpr double smallestSize = 8;
constexpr double largestSize = 48;
constexpr double largestIndent = 80;

// Each marker is one symbol and one space. The length 2 is written out in toggleList and
// handleReturn, and refreshTraits reads exactly two characters, so a longer marker needs changes
// there too.
const QString bulletItemMarker = u"• "_s;
const QString openBoxMarker = u"☐ "_s;
const QString tickedBoxMarker = u"☑ "_s;
constexpr QChar openBox = u'☐';
constexpr QChar tickedBox = u'☑';

RichFont fontOrBase(const TextAttributes& attributes)
{
    return attributes.font.value_or(RichTextController::baseFont());
}

RichFont toggled(RichTextController::Trait trait, RichFont font)
{
    if (trait == RichTextController::Trait::bold)
        font.bold = !font.bold;
    else
        font.italic = !font.italic;
    return font;
}

bool isBoxLine(QStringView line)
{
    return line.startsWith(openBoxMarker) || line.startsWith(tickedBoxMarker);
}

// Should high be below low, low wins.
int clampInt(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

// The lines of a selection, each with its line break; an empty text, or a caret after the last
// line break, gives the one empty line there.
QList<TextRange> selectedLines(const QString& text, TextRange selected)
{
    // Widened to whole lines first. For "a\nb" selected throughout, the loop gives {0, 2} and {2,
    // 1}.
    const TextRange whole = RichTextController::lineRange(text, selected);
    QList<TextRange> lines;
    for (int position = whole.location; position < whole.end();) {
        const TextRange line = RichTextController::lineRange(text, {position, 0});
        // A line of no length would leave position where it is, and the loop would never end.
        if (line.length == 0)
            break;
        lines.append(line);
        position = line.end();
    }
    if (lines.isEmpty())
        lines.append(whole);
    return lines;
}

} // namespace

// One undo step: the text and selection before a change; undoing it keeps the present for redo.
class SnapshotCommand final : public QUndoCommand {
public:
    SnapshotCommand(RichTextController* controller, RichTextController::Snapshot before)
        : m_controller(controller)
        , m_before(std::move(before))
    {
    }

    void undo() override
    {
        // The present is captured at the moment of undoing, not when the step was made, so redo
        // brings back whatever the text had become by then.
        m_after = m_controller->currentSnapshot();
        m_controller->restoreSnapshot(m_before);
    }

    void redo() override
    {
        if (m_after) // pushing runs redo once; the change itself is already made
            m_controller->restoreSnapshot(*m_after);
    }

private:
    // Not owned: the command lives in this controller's own undo stack.
    RichTextController* m_controller;
    RichTextController::Snapshot m_before;
    // Empty until the first undo, which is how redo tells the call made by the push from a real
    // one.
    std::optional<RichTextController::Snapshot> m_after;
};

QString rawValue(TextStyle style)
{
    switch (style) {
    case TextStyle::body: return u"body"_s;
    case TextStyle::subheading: return u"subheading"_s;
    case TextStyle::heading: return u"heading"_s;
    case TextStyle::title: return u"title"_s;
    }
    return {};
}

std::optional<TextStyle> textStyleFromRawValue(const QString& raw)
{
    // Comparing against rawValue keeps the two directions in step, but a new style must also be
    // added to this list. The match is exact, case included.
    for (TextStyle style : {TextStyle::body, TextStyle::subheading, TextStyle::heading, TextStyle::title}) {
        if (rawValue(style) == raw)
            return style;
    }
    return std::nullopt;
}

// The translated name, for display only; rawValue is the one that can be read back.
QString displayName(TextStyle style)
{
    switch (style) {
    case TextStyle::body: return QCoreApplication::translate("TextStyle", "Body");
    case TextStyle::subheading: return QCoreApplication::translate("TextStyle", "Subheading");
    case TextStyle::heading: return QCoreApplication::translate("TextStyle", "Heading");
    case TextStyle::title: return QCoreApplication::translate("TextStyle", "Title");
    }
    return {};
}

// The sizes 17, 20, 24 and 28 are those the HTML writer recognises, so a change here needs one in
// its cssPixels as well.
RichFont textStyleFont(TextStyle style)
{
    RichFont font;
    switch (style) {
    case TextStyle::body: font.pointSize = 17; break;
    case TextStyle::subheading: font.pointSize = 20; font.bold = true; break;
    case TextStyle::heading: font.pointSize = 24; font.bold = true; break;
    case TextStyle::title: font.pointSize = 28; font.bold = true; break;
    }
    return font;
}

RichTextController::RichTextController(const AttributedText& initial, QObject* parent)
    : QObject(parent)
    , m_attributed(initial)
{
    m_liveCheckTimer.setSingleShot(true);
    connect(&m_liveCheckTimer, &QTimer::timeout, this, &RichTextController::runDueLiveCheck);
    // The stack's index moves on each push, undo and redo, so the undo flags follow without a call
    // from every place.
    connect(&m_undoStack, &QUndoStack::indexChanged, this, &RichTextController::refreshUndoState);
}

RichTextController::~RichTextController() = default;

RichFont RichTextController::baseFont()
{
    return RichFont{}; // the desktop's user-interface family at 17
}

QFont RichTextController::baseQFont()
{
    QFont font = QGuiApplication::font();
    // Sizes in the attributed text are larger than Qt's by this factor: 17 becomes 12.75 here.
    font.setPointSizeF(baseFont().pointSize * editorQtPointsPerPoint);
    return font;
}

TextAttributes RichTextController::defaultAttributes()
{
    return {}; // the base font and the label colour
}

void RichTextController::attach(QTextEdit* textView)
{
    if (m_textView == textView)
        return;
    // The old view's signals are cut before the new one is taken, or changes in the old document
    // would be noted against the new one.
    disconnect(m_contentsConnection);
    disconnect(m_scrollConnection);
    disconnect(m_scrollRangeConnection);
    m_spellTintShown = false;
    m_textView = textView;
    // What was read so far came from another document, so the next read must be a whole one.
    m_readExact = false;
    m_unread = {};
    if (!textView)
        return;
    m_scrollConnection = connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this,
                                 &RichTextController::followSpellTint);
    m_scrollRangeConnection = connect(textView->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                                      &RichTextController::followSpellTint);
    textView->document()->setUndoRedoEnabled(false); // undo is ours: whole snapshots
    m_lastSelection = selection();
    // Gives each paragraph its data up front; after this, only paragraphs an edit touches are
    // counted again.
    countAllParagraphs();
    m_contentsConnection = connect(textView->document(), &QTextDocument::contentsChange, this,
                                   &RichTextController::paragraphsChanged);
}

// Returns the cached text, read from the document first if publish() marked it stale. The
// reference shows new content after a later read, so copy it to keep a state.
const AttributedText& RichTextController::attributed() const
{
    if (m_stale) {
        m_stale = false;
        if (m_textView) {
            // A long text is read again only around what changed since it was last read; an edit
            // over most of it, or one the lengths do not account for, reads it whole.
            const Unread unread = std::exchange(m_unread, {});
            const QTextDocument& doc = *document();
            // Reading around the change pays only for less than half of the text: in 1000
            // characters a changed range of 499 is read alone, one of 500 leads to a whole read.
            const bool around = m_readExact && unread.any && (unread.end - unread.start) < (doc.characterCount() - 1) / 2;
            // Three cases: nothing changed since an exact read, and the text stays; the changed
            // range is read in successfully; or, failing both, the whole document is read.
            if (!(m_readExact && !unread.any) && !(around && m_attributed.readChangeFrom(doc, unread.start, unread.end, unread.oldLength)))
                m_attributed = AttributedText::fromDocument(doc);
            m_readExact = true;
        }
    }
    return m_attributed;
}

// Folds an edit into one range: start and end are present positions, oldLength is how many
// characters of the last read text it replaces. Inserting 3 at 10 gives 10 to 13 for 0 old ones.
// Removing 2 at 12 then takes one new and one old character, leaving 10 to 12 for 1 old one.
void RichTextController::noteUnread(int position, int removed, int added)
{
    Unread& unread = m_unread;
    if (!unread.any) {
        unread = {position, position + added, removed, true};
        return;
    }
    // Both ranges in the positions before this edit: their union, whose part outside the earlier
    // range was read as it is, then this edit's own change of length.
    const int start = std::min(unread.start, position);
    const int end = std::max(unread.end, position + removed);
    unread.oldLength += (end - start) - (unread.end - unread.start);
    unread.start = start;
    unread.end = end - removed + added;
}

int RichTextController::wordCount() const
{
    if (!m_textView)
        return ParagraphData::countWords(m_attributed.text());
    // The paragraphs' data share this total and adjust it as their own counts change, so no text
    // is read here.
    return int(*m_words);
}

void RichTextController::updateParagraph(QTextBlock block)
{
    // The cast relies on nothing but ParagraphData ever being set as user data on these blocks.
    auto* data = static_cast<ParagraphData*>(block.userData());
    if (!data) {
        data = new ParagraphData(m_words);
        // The block takes ownership of the data and deletes it along with itself.
        block.setUserData(data);
    }
    const QString text = block.text();
    m_charactersRead += quint64(text.size());
    // Only a long paragraph keeps a copy of its text, which updateLongParagraph compares edits
    // with. An empty copy marks a short one.
    data->text = text.size() >= ParagraphData::longCharacters ? text : QString();
    // A change of format alone leaves the words and their spelling as they were.
    if (data->spellChecked && data->checkedHash == qHash(text))
        return;
    data->setWords(ParagraphData::countWords(text));
    data->spellChecked = false;
    data->misspelled.clear();
    m_wordsChangedSinceCheck = true;
}

// Updates a long paragraph's word count from the edited characters alone. It returns false when
// the kept text does not fit the edit, and the caller then counts the paragraph afresh.
bool RichTextController::updateLongParagraph(QTextBlock block, int position, int removed, int added)
{
    auto* data = static_cast<ParagraphData*>(block.userData());
    const int start = block.position();
    // A block's length includes its closing separator.
    const int length = block.length() - 1;
    const int at = position - start;
    // The kept text must be the paragraph's before this edit, the edit inside it.
    if (!data || data->text.isEmpty() || at < 0 || at + added > length || at + removed > data->text.size()
        || data->text.size() - removed + added != length)
        return false;
    // Only the inserted characters are read from the document, so a key in a very long paragraph
    // costs no more than in a short one.
    QTextCursor range(document());
    range.setPosition(position);
    range.setPosition(position + added, QTextCursor::KeepAnchor);
    const QString put = range.selectedText();
    if (put.size() != added)
        return false;
    QString& kept = data->text;
    m_charactersRead += quint64(removed + added + 2);
    if (removed == added && QStringView(kept).sliced(at, removed) == put)
        return true; // a change of format alone
    // Only the characters from the edit's start to the one after it can start or stop a word.
    int before = 0;
    // The bound is inclusive because the character after the edit may start or stop being a word's
    // first. Removing the space of "ab cd" counts one start before (the c) and none after, so 2
    // words become 1. At the paragraph's end this index equals the text's length.
    for (int i = at; i <= at + removed; ++i)
        before += ParagraphData::startsWord(kept, i);
    // The starts before the edit must be counted by now, since this overwrites the text they are
    // counted in.
    kept.replace(at, removed, put);
    int after = 0;
    for (int i = at; i <= at + added; ++i)
        after += ParagraphData::startsWord(kept, i);
    data->setWords(data->words() + after - before);
    data->spellChecked = false;
    data->misspelled.clear();
    m_wordsChangedSinceCheck = true;
    return true;
}

void RichTextController::countAllParagraphs()
{
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        updateParagraph(block);
}

void RichTextController::paragraphsChanged(int position, int removed, int added)
{
    QTextDocument* doc = document();
    if (!doc)
        return;
    noteUnread(position, removed, added);
    ++m_documentEdits;
    // Text in or out moves every later mark, even where no paragraph's words changed.
    if (removed != added)
        m_wordsChangedSinceCheck = true;
    // The paragraphs the edit left behind, from the one it starts in to the one it ends in.
    const QTextBlock last = doc->findBlock(std::min(position + added, doc->characterCount() - 1));
    // The end position is clamped above because the reported length can reach past the last valid
    // position, where no block would be found.
    const QTextBlock first = doc->findBlock(position);
    // An edit that joined two paragraphs also ends in a single block, but its lengths do not match
    // the kept text, and so it falls through to the full count.
    if (first == last && updateLongParagraph(first, position, removed, added))
        return;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        updateParagraph(block);
        if (block == last)
            break;
    }
}

void RichTextController::setDarkAppearance(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    if (!m_textView)
        return;
    // Colour pairs show the other colour: the text is written again, selection and all.
    const TextRange kept = selection();
    // The flag keeps this rewriting from being taken for typing. attributed() is evaluated before
    // the writing starts, so keys not yet read are not lost.
    m_editing = true;
    attributed().writeTo(*document(), m_dark);
    m_editing = false;
    restoreSelection(kept);
}

QTextDocument* RichTextController::document() const
{
    return m_textView ? m_textView->document() : nullptr;
}

// Swaps separators for line breaks one for one, so an index into this string is also a position in
// the document. The commands below depend on that.
QString RichTextController::plainText() const
{
    if (!m_textView)
        return m_attributed.text();
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

int RichTextController::textLength() const
{
    // The character count includes the final paragraph separator, which is not part of the text.
    return m_textView ? document()->characterCount() - 1 : m_attributed.length();
}

TextRange RichTextController::selection() const
{
    if (!m_textView)
        return {};
    const QTextCursor cursor = m_textView->textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

// Needs an attached view and a range inside the text; restoreSelection is the form that clamps.
// The caret ends up at the end of the range.
void RichTextController::setSelection(TextRange range)
{
    QTextCursor cursor(document());
    cursor.setPosition(range.location);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(cursor);
    m_lastSelection = range;
}

void RichTextController::restoreSelection(TextRange old)
{
    const int length = textLength();
    // The text may have become shorter: {90, 20} in 100 characters gives {90, 10}, and in 50
    // characters {50, 0}.
    const int location = clampInt(old.location, 0, length);
    setSelection({location, clampInt(old.length, 0, length - location)});
}

TextAttributes RichTextController::typingAttributes() const
{
    return AttributedText::attributesOf(m_textView->currentCharFormat());
}

void RichTextController::setTypingAttributes(const TextAttributes& attributes)
{
    m_textView->setCurrentCharFormat(AttributedText::charFormat(attributes, m_dark));
}

template <typename Change>
void RichTextController::changeRuns(TextRange range, Change&& change)
{
    // The runs are read first: a run set to its neighbour's look merges with it under the loop.
    struct Piece {
        int from;
        int to;
        TextAttributes attributes;
    };
    QList<Piece> pieces;
    QTextDocument* doc = document();
    for (QTextBlock block = doc->findBlock(range.location); block.isValid() && block.position() < range.end();
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // The first and last fragments may reach beyond the range, so only the part inside is
            // changed.
            const int from = std::max(fragment.position(), range.location);
            const int to = std::min(fragment.position() + fragment.length(), range.end());
            // Images are passed over, since a text format would replace their image format.
            if (from < to && !fragment.charFormat().isImageFormat())
                pieces.append({from, to, AttributedText::attributesOf(fragment.charFormat())});
        }
    }
    QTextCursor cursor(doc);
    // One edit block makes the document report the changes together at its end. Formats move no
    // text, so the collected positions stay right throughout.
    cursor.beginEditBlock();
    for (Piece& piece : pieces) {
        change(piece.attributes);
        cursor.setPosition(piece.from);
        cursor.setPosition(piece.to, QTextCursor::KeepAnchor);
        cursor.setCharFormat(AttributedText::charFormat(piece.attributes, m_dark));
    }
    cursor.endEditBlock();
}

// The snapshot is taken before the edit, so that undo returns to the text as it was. Publishing is
// left to the caller.
void RichTextController::editKeepingSelection(TextRange selected, const std::function<void()>& edit)
{
    registerUndoSnapshot();
    m_editing = true;
    edit();
    m_editing = false;
    restoreSelection(selected);
}

template <typename Change>
void RichTextController::changeSelectionOrTyping(Change&& change)
{
    const TextRange selected = selection();
    // At a caret only the format of the next typed text changes; the document stays as it is and
    // no undo step is made.
    if (selected.length == 0) {
        TextAttributes typing = typingAttributes();
        change(typing);
        setTypingAttributes(typing);
    } else {
        editKeepingSelection(selected, [&] { changeRuns(selected, change); });
    }
    publish();
}

// True when no run in the range fails the test, which includes a range without runs, such as one
// over a paragraph break alone. Callers handle a caret separately.
bool RichTextController::everyRun(TextRange range, const std::function<bool(const TextAttributes&)>& test) const
{
    QTextDocument* doc = document();
    for (QTextBlock block = doc->findBlock(range.location); block.isValid() && block.position() < range.end();
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(fragment.position(), range.location);
            const int to = std::min(fragment.position() + fragment.length(), range.end());
            if (from < to && !test(AttributedText::attributesOf(fragment.charFormat())))
                return false;
        }
    }
    return true;
}

void RichTextController::replaceText(TextRange range, const AttributedText& with)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(range.location);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
    // The cursor is left at the start of the range, and the runs go in there one after another.
    cursor.removeSelectedText();
    for (const auto& run : with.runs())
        cursor.insertText(with.text().mid(run.start, run.length), AttributedText::charFormat(run.attributes, m_dark));
    // Each inserted line takes its own paragraph style; lines without one keep the paragraph's.
    for (int lineStart = 0; lineStart < with.length();) {
        const int lineEnd = int(with.text().indexOf(u'\n', lineStart));
        if (const auto& paragraph = with.attributesAt(lineStart).paragraph) {
            // Each line break inserted takes one position, so offsets in the new text carry over:
            // "a\nb" put in at 10 has its lines at 10 and 12.
            cursor.setPosition(range.location + lineStart);
            cursor.setBlockFormat(AttributedText::blockFormat(paragraph));
        }
        if (lineEnd < 0)
            break;
        lineStart = lineEnd + 1;
    }
    cursor.endEditBlock();
}

RichTextController::Snapshot RichTextController::currentSnapshot() const
{
    // Reads the document itself rather than the cached text, so a snapshot is complete whatever is
    // still unread. Needs an attached view.
    return {AttributedText::fromDocument(*document()), selection()};
}

void RichTextController::restoreSnapshot(const Snapshot& snapshot)
{
    if (!m_textView)
        return;
    m_editing = true;
    snapshot.text.writeTo(*document(), m_dark);
    m_editing = false;
    restoreSelection(snapshot.selection);
    publish();
    refreshTraits();
}

void RichTextController::finishPendingEdit()
{
    // The stored edit is cleared before it runs, so that a command inside it which comes back here
    // does not run it again.
    if (auto finish = std::exchange(m_pendingEdit, {}))
        finish();
}

void RichTextController::registerUndoSnapshot()
{
    // The pending edit goes first, so that it is part of the snapshot and not lost behind it.
    finishPendingEdit();
    if (!m_textView)
        return;
    clearSpellTint();
    endTyping();
    // Pushing drops the steps that could still be redone. It also calls redo once, which does
    // nothing for a new command.
    m_undoStack.push(new SnapshotCommand(this, currentSnapshot()));
    refreshUndoState();
}

void RichTextController::endTyping()
{
    m_typing = false;
    // Outside a run of typing the published text is always current: the next run's undo step
    // starts from it.
    attributed();
}

void RichTextController::undo()
{
    finishPendingEdit();
    // Tested only after the pending edit has finished, since that edit may itself add the step to
    // undo.
    if (!m_textView || !m_undoStack.canUndo())
        return;
    endTyping();
    m_undoStack.undo();
    refreshTraits();
    refreshUndoState();
}

void RichTextController::redo()
{
    finishPendingEdit();
    if (!m_textView || !m_undoStack.canRedo())
        return;
    endTyping();
    m_undoStack.redo();
    refreshTraits();
    refreshUndoState();
}

void RichTextController::clearUndoHistory()
{
    endTyping();
    m_undoStack.clear();
    refreshUndoState();
}

void RichTextController::refreshUndoState()
{
    const bool undo = m_textView && m_undoStack.canUndo();
    const bool redo = m_textView && m_undoStack.canRedo();
    // Signals only a real change, so this may be called freely after each command.
    if (undo == m_canUndo && redo == m_canRedo)
        return;
    m_canUndo = undo;
    m_canRedo = redo;
    Q_EMIT undoStateChanged();
}

void RichTextController::publish()
{
    if (!m_textView)
        return;
    // A key costs what it changes: while typing, the text is read from the document when asked for.
    m_stale = true;
    if (!m_typing)
        attributed();
    // The revision rises even when the text is not read yet, so listeners learn of each key and
    // call attributed() when they need the content.
    ++m_revision;
    Q_EMIT attributedChanged();
}

void RichTextController::textDidChange()
{
    if (m_editing || !m_textView)
        return;
    // A run of typing is one undo step, recorded with the text as it stood before its first key.
    if (!m_typing) {
        // The document already holds the new key here. The state before it survives only in the
        // cached text and m_lastSelection, which is why both must be current whenever no typing is
        // under way.
        m_undoStack.push(new SnapshotCommand(this, {m_attributed, m_lastSelection}));
        m_typing = true;
    }
    publish();
    m_lastSelection = selection();
    refreshUndoState();
}

// Notes where the coming edit will leave the caret, so that selectionDidChange can tell a caret
// moved by typing from one moved by the user.
void RichTextController::contentsWillChange(int caret)
{
    if (!m_editing)
        m_expectedCaret = caret;
}

// Changes the text without a step of its own: undoing the edit before it takes this change back as
// well.
void RichTextController::amendLastEdit(const std::function<void()>& change)
{
    if (!m_textView)
        return;
    const TextRange kept = selection();
    m_editing = true;
    change();
    m_editing = false;
    // selectionDidChange does nothing while m_editing is set, so a caret moved by the change is
    // recorded by hand.
    if (selection() != kept)
        m_lastSelection = selection();
    publish();
}

void RichTextController::selectionDidChange()
{
    if (!m_textView || m_editing)
        return;
    const TextRange now = selection();
    // With a key typed at 5 and 6 expected, a caret at 6 continues the run, while a click at 2 or
    // any selection ends it.
    if (now.length != 0 || now.location != m_expectedCaret)
        endTyping(); // the caret went elsewhere: the next keys are a new step
    m_lastSelection = now;
    refreshTraits();
}

void RichTextController::refreshTraits()
{
    if (!m_textView)
        return;
    TraitState traits;
    const TextRange selected = selection();
    // The caret's line is its block: only its first two characters are read.
    const QTextBlock line = document()->findBlock(std::min(selected.location, textLength()));
    // The length counts the separator, so more than 2 means that at least two characters are there
    // to read.
    if (line.isValid() && line.length() > 2) {
        const QChar box = document()->characterAt(line.position());
        const QChar space = document()->characterAt(line.position() + 1);
        if ((box == openBox || box == tickedBox) && space == u' ')
            traits.checklistBox = box;
    }
    // A caret shows what the next key would look like; a selection shows a trait only when each of
    // its runs has it.
    if (selected.length == 0) {
        const TextAttributes typing = typingAttributes();
        const RichFont font = fontOrBase(typing);
        traits.bold = font.bold;
        traits.italic = font.italic;
        traits.underline = typing.underline != 0;
        traits.strike = typing.strike != 0;
    } else {
        traits.bold = everyRun(selected, [](const TextAttributes& a) { return a.font && a.font->bold; });
        traits.italic = everyRun(selected, [](const TextAttributes& a) { return a.font && a.font->italic; });
        traits.underline = everyRun(selected, [](const TextAttributes& a) { return a.underline != 0; });
        traits.strike = everyRun(selected, [](const TextAttributes& a) { return a.strike != 0; });
    }
    if (traits == m_activeTraits)
        return;
    m_activeTraits = traits;
    Q_EMIT activeTraitsChanged();
}

void RichTextController::loadAttributed(const AttributedText& text)
{
    // Without a view the text is simply stored, and no undo step is made.
    if (!m_textView) {
        m_attributed = text;
        ++m_revision;
        Q_EMIT attributedChanged();
        return;
    }
    // Loading over an open text can be undone, unlike adoptDocument, which starts a new history.
    registerUndoSnapshot();
    // A new text: whether its paragraphs may read right to left is found from it again.
    if (qobject_cast<RichTextEditor*>(m_textView))
        RichTextEditor::settleTextDirection(*document(), RichTextEditor::holdsRightToLeft(text.text()));
    m_editing = true;
    m_loading = true;
    text.writeTo(*document(), m_dark);
    m_loading = false;
    m_editing = false;
    // The view's caret followed the text in to its end. Unless the view has the focus (its caret
    // drawn), a long text is laid out in steps before the caret is shown there; a short one at once.
    const int end = textLength();
    const QTextCursor caret = m_textView->textCursor();
    auto* editor = qobject_cast<RichTextEditor*>(m_textView);
    if (editor && !editor->hasFocus() && end > longTextCharacters && !caret.hasSelection() && caret.position() == end) {
        // setSelection is skipped on this path, so its record of the selection is made here.
        m_lastSelection = {end, 0};
        editor->showCaretWhenLaidOut();
    } else {
        setSelection({end, 0});
    }
    publish();
    refreshTraits();
    refreshUndoState();
}

void RichTextController::BuiltDocument::LaterDeleter::operator()(QTextDocument* document) const
{
    // The document may by now belong to another thread than the one letting go of it. deleteLater
    // leaves the deletion to the document's own thread.
    if (document)
        document->deleteLater();
}

std::shared_ptr<RichTextController::BuiltDocument> RichTextController::buildDocument(const AttributedText& text, bool dark,
                                                                                     const QFont& defaultFont)
{
    auto built = std::make_shared<BuiltDocument>();
    built->dark = dark;
    // A total of its own, starting at 0, since the controller's is in use by the present document.
    // adoptDocument puts this one in its place.
    built->words = std::make_shared<qint64>(0);
    QTextDocument* document = RichTextEditor::makeDocument(defaultFont);
    // The words of each line are counted from the text while the document is written, on a thread
    // of its own (this is a pool thread, which must not wait on the pool).
    QList<int> lineWords;
    // The thread reads text and fills lineWords by reference, so the caller must leave the text
    // unchanged and lineWords must not be touched before the join.
    std::thread counting([&text, &lineWords] {
        const QStringView all(text.text());
        for (qsizetype start = 0;;) {
            const qsizetype end = all.indexOf(u'\n', start);
            lineWords.append(ParagraphData::countWords(all.sliced(start, (end < 0 ? all.size() : end) - start)));
            // A text ending in a line break still gets a last, empty line, matching the empty
            // paragraph the document ends with.
            if (end < 0)
                break;
            start = end + 1;
        }
    });
    RichTextEditor::settleTextDirection(*document, RichTextEditor::holdsRightToLeft(text.text()));
    text.writeTo(*document, dark);
    counting.join();
    // A line is a paragraph unless it held a character the document takes as a paragraph break
    // too: then the paragraphs are counted themselves.
    const bool linesAreBlocks = lineWords.size() == document->blockCount();
    // Counted as an edit would count them, so that the first spell pass finds them all unchecked.
    qsizetype line = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++line) {
        auto* data = new ParagraphData(built->words);
        // The text of long paragraphs is not kept here; the first edit in one takes the full path
        // through updateParagraph, which stores it.
        data->setWords(linesAreBlocks ? lineWords[line] : ParagraphData::countWords(block.text()));
        block.setUserData(data);
    }
    // Read back from the document instead of copied from the input, so that adoptDocument can
    // treat it as an exact read.
    built->published = AttributedText::fromDocument(*document);
    // A QObject can be handed over only by the thread it lives in, so this comes last, after all
    // work on the document here.
    if (QCoreApplication::instance())
        document->moveToThread(QCoreApplication::instance()->thread());
    built->document.reset(document);
    return built;
}

void RichTextController::adoptDocument(BuiltDocument& built)
{
    finishPendingEdit();
    auto* editor = qobject_cast<RichTextEditor*>(m_textView.data());
    // Without a RichTextEditor or a document nothing is taken, and the built document stays with
    // the caller.
    if (!editor || !built.document)
        return;
    clearSpellTint();
    disconnect(m_contentsConnection);
    m_editing = true;
    m_loading = true;
    // The unique pointer gives the document up here; from now on the editor is responsible for it.
    editor->adoptDocument(built.document.release());
    m_loading = false;
    m_editing = false;
    // The adopted paragraphs count into this total, so wordCount() must read the same one.
    m_words = built.words;
    m_wordsChangedSinceCheck = true;
    // The earlier connection was to the replaced document, so change signals are connected anew.
    m_contentsConnection = connect(document(), &QTextDocument::contentsChange, this, &RichTextController::paragraphsChanged);
    m_attributed = std::move(built.published);
    m_stale = false;
    m_readExact = true; // read from this very document
    m_unread = {};
    m_typing = false;
    m_lastSelection = {textLength(), 0};
    if (built.dark != m_dark) { // the appearance changed on the way
        m_editing = true;
        m_attributed.writeTo(*document(), m_dark);
        m_editing = false;
    }
    // The old steps hold snapshots of the text that was replaced.
    m_undoStack.clear();
    ++m_revision;
    Q_EMIT attributedChanged();
    refreshTraits();
    refreshUndoState();
}

void RichTextController::toggleTrait(Trait trait)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    // Each run flips its own state, so in a half bold selection the two halves swap.
    // toggleAttribute decides once for the whole selection instead.
    changeSelectionOrTyping([trait](TextAttributes& a) { a.font = toggled(trait, fontOrBase(a)); });
    refreshTraits();
}

void RichTextController::toggleAttribute(LineStyle style, int value)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    // Gives a reference to the underline or the strike value, so that testing and setting share
    // one path.
    auto field = [style](TextAttributes& a) -> int& { return style == LineStyle::underline ? a.underline : a.strike; };
    // On: every run of the selection (or the typing attributes at a caret) has the line already.
    const TextRange selected = selection();
    TextAttributes typing = typingAttributes();
    // Decided before anything changes: a mixed selection gets the line everywhere, and only a
    // fully lined one loses it.
    const bool all = selected.length == 0 ? field(typing) != 0 : everyRun(selected, [&field](const TextAttributes& a) {
        TextAttributes copy = a;
        return field(copy) != 0;
    });
    changeSelectionOrTyping([&](TextAttributes& a) { field(a) = all ? 0 : value; });
    refreshTraits();
}

void RichTextController::adjustFontSize(double delta)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    auto resized = [delta](RichFont font) {
        // 46 raised by 4 stops at 48, and 9 lowered by 4 stops at 8. In a mixed selection each run
        // is resized from its own size.
        font.pointSize = std::max(smallestSize, std::min(font.pointSize + delta, largestSize));
        return font;
    };
    changeSelectionOrTyping([&](TextAttributes& a) { a.font = resized(fontOrBase(a)); });
}

void RichTextController::applyTextStyle(TextStyle style)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const RichFont font = textStyleFont(style);
    // The whole font is replaced, so italic and monospace set earlier are lost, while colours,
    // lines and links stay.
    changeSelectionOrTyping([&](TextAttributes& a) { a.font = font; });
}

void RichTextController::setTextColor(const QColor& color)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    changeSelectionOrTyping([&](TextAttributes& a) { a.foreground = RichColor::fixed(color); });
}

void RichTextController::setHighlightColor(const std::optional<QColor>& color)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    auto apply = [&color](TextAttributes& a) {
        if (color)
            a.background = RichColor::fixed(*color);
        else
            a.background.reset();
    };
    changeSelectionOrTyping(apply);
}

void RichTextController::clearFormatting()
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const TextRange selected = selection();
    if (selected.length == 0) {
        setTypingAttributes(defaultAttributes());
    } else {
        editKeepingSelection(selected, [&] {
            QTextCursor cursor(document());
            cursor.beginEditBlock();
            cursor.setPosition(selected.location);
            cursor.setPosition(selected.end(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(AttributedText::charFormat(defaultAttributes(), m_dark));
            // Resets alignment and indent of each paragraph the selection touches, even where only
            // part of it is selected.
            cursor.setBlockFormat(QTextBlockFormat());
            cursor.endEditBlock();
        });
    }
    publish();
    refreshTraits();
}

// Widens a range to whole lines, break included. In "ab\ncd\n" both {1, 0} and {0, 3} give {0, 3}:
// a selection ending right after a break does not take in the next line. A caret at 6 gives the
// empty line {6, 0}.
TextRange RichTextController::lineRange(const QString& text, TextRange range)
{
    const int length = int(text.size());
    const int location = clampInt(range.location, 0, length);
    const int end = clampInt(range.end(), location, length);
    // At 0 there is nothing before to search, and a start index of -1 would make Qt search from
    // the end of the text.
    const int start = location == 0 ? 0 : int(text.lastIndexOf(u'\n', location - 1)) + 1;
    // The last character of the range decides where the range ends; a caret, its own line.
    const int last = end > location ? end - 1 : location;
    int stop = last >= length ? length : int(text.indexOf(u'\n', last));
    stop = stop < 0 ? length : stop + 1;
    // For a caret at the end, the step past the break above has gone one too far, to length + 1;
    // this takes it back.
    if (end == location && location == length)
        stop = length;
    return {start, std::max(stop - start, 0)};
}

TextRange RichTextController::paragraphRange(const QString& text, TextRange range)
{
    return lineRange(text, range);
}

void RichTextController::cycleAlignment()
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const QString text = plainText();
    const TextRange selected = selection();
    const TextRange paragraphs = paragraphRange(text, selected);
    const int probe = std::min(std::max(int(text.size()) - 1, 0), std::min(selected.location, int(text.size())));
    // The steps are centre, right, left and centre again; any other alignment goes to centre. One
    // paragraph is looked at, and all selected ones get the same result.
    TextAlignment next = TextAlignment::center;
    if (!text.isEmpty()) {
        if (const auto style = AttributedText::paragraphOf(document()->findBlock(probe).blockFormat())) {
            switch (style->alignment) {
            case TextAlignment::center: next = TextAlignment::right; break;
            case TextAlignment::right: next = TextAlignment::left; break;
            default: next = TextAlignment::center; break;
            }
        }
    }
    editKeepingSelection(selected, [&] {
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        for (QTextBlock block = document()->findBlock(paragraphs.location); block.isValid(); block = block.next()) {
            // The paragraph starting at the end of the range is the next one and is left alone,
            // except when the range is empty: then it is the caret's own empty line.
            if (block.position() > paragraphs.end() || (block.position() == paragraphs.end() && paragraphs.length > 0))
                break;
            // setBlockFormat replaces the whole format, so the present style is read first and
            // only its alignment changed.
            ParagraphStyle style = AttributedText::paragraphOf(block.blockFormat()).value_or(ParagraphStyle{});
            style.alignment = next;
            cursor.setPosition(block.position());
            cursor.setBlockFormat(AttributedText::blockFormat(style));
        }
        cursor.endEditBlock();
    });
    publish();
}

void RichTextController::adjustIndent(double delta)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const QString text = plainText();
    const TextRange selected = selection();
    const TextRange paragraphs = paragraphRange(text, selected);
    if (paragraphs.length == 0)
        return;
    editKeepingSelection(selected, [&] {
        QTextCursor cursor(document());
        cursor.beginEditBlock();
        for (QTextBlock block = document()->findBlock(paragraphs.location);
             block.isValid() && block.position() < paragraphs.end(); block = block.next()) {
            ParagraphStyle style = AttributedText::paragraphOf(block.blockFormat()).value_or(ParagraphStyle{});
            // Kept between 0 and 80: 70 plus 20 gives 80. Both indents are set alike, and the HTML
            // writer derives list levels from the first-line one.
            const double indent = std::max(0.0, std::min(style.headIndent + delta, largestIndent));
            style.headIndent = indent;
            style.firstLineHeadIndent = indent;
            cursor.setPosition(block.position());
            cursor.setBlockFormat(AttributedText::blockFormat(style));
        }
        cursor.endEditBlock();
    });
    publish();
}

void RichTextController::applyLink(const QUrl& url)
{
    finishPendingEdit();
    // Only links we would open enter the text.
    if (!m_textView || !MarkdownParsing::isAllowedLink(url))
        return;
    // The stored target is the fully encoded form, while a link inserted at a caret shows the more
    // readable one.
    const QString href = url.toString(QUrl::FullyEncoded);
    registerUndoSnapshot();
    const TextRange selected = selection();
    m_editing = true;
    if (selected.length == 0) {
        TextAttributes attributes = typingAttributes();
        // The inserted address takes the look of the text being typed, with the link added.
        attributes.link = href;
        QTextCursor cursor(document());
        cursor.setPosition(selected.location);
        const QString shown = url.toString();
        cursor.insertText(shown, AttributedText::charFormat(attributes, m_dark));
        m_editing = false;
        setSelection({selected.location + int(shown.size()), 0});
    } else {
        changeRuns(selected, [&href](TextAttributes& a) { a.link = href; });
        m_editing = false;
        restoreSelection(selected);
    }
    publish();
}

void RichTextController::toggleList(ListKind kind)
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const QString text = plainText();
    const TextRange selected = selection();
    const QList<TextRange> lines = selectedLines(text, selected);

    auto markerLength = [kind](QStringView line) {
        switch (kind) {
        case ListKind::bullet: return line.startsWith(bulletItemMarker) ? 2 : 0;
        case ListKind::checklist: return isBoxLine(line) ? 2 : 0;
        case ListKind::numbered: return numberedMarkerLength(line);
        }
        return 0;
    };
    // If every line has the marker, all are removed; otherwise only the lines without one get it,
    // and no line is marked twice.
    const bool allMarked = std::all_of(lines.cbegin(), lines.cend(), [&](const TextRange& line) {
        return markerLength(QStringView(text).mid(line.location, line.length)) > 0;
    });

    const TextAttributes typing = typingAttributes();
    registerUndoSnapshot();
    m_editing = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int inserted = 0;
    // From the last line to the first, so that the positions of the lines still to do are not
    // shifted.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const TextRange line = lines[i];
        const int marker = markerLength(QStringView(text).mid(line.location, line.length));
        if (allMarked) {
            cursor.setPosition(line.location);
            cursor.setPosition(line.location + marker, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            inserted -= marker;
        } else if (marker == 0) {
            // Numbers follow the place in the selection: of three unmarked lines the last gets "3.
            // ", whatever stands above the selection.
            const QString add = kind == ListKind::bullet      ? bulletItemMarker
                                : kind == ListKind::checklist ? openBoxMarker
                                                              : QString::number(i + 1) + u". "_s;
            cursor.setPosition(line.location);
            cursor.insertText(add, AttributedText::charFormat(typing, m_dark));
            inserted += int(add.size());
        }
    }
    cursor.endEditBlock();
    m_editing = false;
    // The selection shrinks to a caret, moved by the total of what went in or out: two new bullets
    // move it by 4.
    setSelection({clampInt(selected.location + inserted, 0, textLength()), 0});
    publish();
    refreshUndoState();
}

void RichTextController::toggleChecklistBox()
{
    finishPendingEdit();
    if (!m_textView)
        return;
    const QString text = plainText();
    const TextRange selected = selection();
    QList<int> boxes;
    for (const TextRange& line : selectedLines(text, selected)) {
        if (isBoxLine(QStringView(text).mid(line.location, line.length)))
            boxes.append(line.location);
    }
    if (boxes.isEmpty())
        return;
    // The first box decides for all, so a mixed selection ends up uniform.
    const QChar target = text[boxes.first()] == openBox ? tickedBox : openBox;
    registerUndoSnapshot();
    m_editing = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (int at : boxes) {
        cursor.setPosition(at);
        cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
        // One character replaces one, so the later boxes and the selection keep their positions.
        // With the box selected, the cursor's format is the box's own.
        cursor.insertText(QString(target), cursor.charFormat());
    }
    cursor.endEditBlock();
    m_editing = false;
    setSelection(selected);
    publish();
    refreshTraits();
    refreshUndoState();
}

// Continues or ends a list when Return is pressed. False means that nothing was changed and the
// caller should make the ordinary line break.
bool RichTextController::handleReturn(TextRange range)
{
    if (!m_textView)
        return false;
    const QString text = plainText();
    const int location = clampInt(range.location, 0, int(text.size()));
    TextRange line = lineRange(text, {location, 0});
    QStringView lineText = QStringView(text).mid(line.location, line.length);
    if (lineText.endsWith(u'\n'))
        lineText.chop(1);

    QString next;
    int marker = 0;
    if (lineText.startsWith(bulletItemMarker)) {
        next = bulletItemMarker;
        marker = 2;
    } else if (isBoxLine(lineText)) {
        next = openBoxMarker; // a new item is always open
        marker = 2;
    } else if (const int numbered = numberedMarkerLength(lineText)) {
        bool ok = false;
        // The last two characters of the marker are its dot and space. Digits too many for 64 bits
        // leave ok false, and the next item is then numbered 1.
        const qint64 number = lineText.left(numbered - 2).toLongLong(&ok);
        if (ok && number == std::numeric_limits<qint64>::max())
            return false; // no successor: a plain line break
        next = QString::number((ok ? number : 0) + 1) + u". "_s;
        marker = numbered;
    } else {
        return false;
    }

    // The whole line counts, not just the part before the caret: an item without text ends the
    // list instead of adding another.
    const QString rest = lineText.mid(marker).trimmed().toString();
    const TextAttributes typing = typingAttributes();
    registerUndoSnapshot();
    m_editing = true;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int caret = 0;
    if (!rest.isEmpty()) {
        const int end = clampInt(range.end(), location, int(text.size()));
        cursor.setPosition(location);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // The new block copies the present paragraph's format, so the next item keeps its indent
        // and alignment.
        cursor.insertBlock(cursor.blockFormat(), AttributedText::charFormat(typing, m_dark));
        cursor.insertText(next, AttributedText::charFormat(typing, m_dark));
        // Past the new break and the marker: Return at 5 after "• abc" puts the caret at 5 + 1 + 2
        // = 8.
        caret = location + 1 + int(next.size());
    } else {
        // Only the marker goes; the line stays as an empty paragraph with the caret at its start.
        cursor.setPosition(line.location);
        cursor.setPosition(line.location + marker, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        caret = line.location;
    }
    cursor.endEditBlock();
    m_editing = false;
    setSelection({caret, 0});
    publish();
    refreshUndoState();
    return true;
}

} // namespace wyvra
