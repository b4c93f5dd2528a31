#pragma once

#include "Wyvra/richtext/AttributedText.h"

#include <QCoro/QCoroTask>
#include <QTextEdit>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>


class QTextBlock;
class QTextDocument;

namespace wyvra {

// The paragraph text styles of the formatting bar, in menu order.
enum class TextStyle { body, subheading, heading, title };
QString rawValue(TextStyle style);
std::optional<TextStyle> textStyleFromRawValue(const QString& raw); // exact match only
QString displayName(TextStyle style);
RichFont textStyleFont(TextStyle style);

// A range of UTF-16 code units.
struct TextRange {
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The model behind one rich text editing surface: it formats, lists and undoes on the text edit
// attached to it, publishes the text after every edit (never with the spell tint, which lives in the
// edit's extra selections only) and runs the live writing check. Without an attached text edit
// every command does nothing, except loading a text. Main thread only.
class RichTextController final : public QObject {
    Q_OBJECT
public:
    struct TraitState {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        bool strike = false;
        std::optional<QChar> checklistBox; // u'☐' or u'☑' on a checklist line
        friend bool operator==(const TraitState&, const TraitState&) = default;
    };
    enum class ListKind { bullet, numbered, checklist };
    enum class Trait { bold, italic };
    enum class LineStyle { underline, strike };
    struct SentenceSuggestion {
        QString original;
        QString corrected;
        friend bool operator==(const SentenceSuggestion&, const SentenceSuggestion&) = default;
    };
    struct WordFix {
        TextRange range;
        QString replacement;
        friend bool operator==(const WordFix&, const WordFix&) = default;
    };

    explicit RichTextController(const AttributedText& initial = {}, QObject* parent = nullptr);
    ~RichTextController() override;

    // The text as last published, and a number that changes with every publication. While the
    // user types, the text is read from the document only when asked for.
    const AttributedText& attributed() const;
    // The words of the text (runs of non-space characters) and whether it is empty, kept up to date
    // by each edit at the cost of the paragraphs it touches.
    int wordCount() const;
    bool isEmpty() const { return textLength() == 0; }
    // True while a spell pass runs on its thread.
    bool isSpellCheckRunning() const { return m_spellChecks > 0; }
    // The characters read from the document so far to keep the words and spelling of its
    // paragraphs: an edit of a long paragraph reads what it changed, not the paragraph.
    quint64 charactersRead() const { return m_charactersRead; }
    quint64 revision() const { return m_revision; }
    const TraitState& activeTraits() const { return m_activeTraits; }
    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    QTextEdit* textView() const { return m_textView; }
    const std::optional<SentenceSuggestion>& sentenceSuggestion() const { return m_sentenceSuggestion; }
    const QList<TextRange>& flaggedRanges() const { return m_flaggedRanges; }
    const QString& lastCheckedParagraph() const { return m_lastCheckedParagraph; }
    const QString& lastDismissedParagraph() const { return m_lastDismissedParagraph; }

    // The editor view attaches its text edit (weakly held); `dark` picks the colour of each pair.
    void attach(QTextEdit* textView);
    void setDarkAppearance(bool dark);
    bool isDarkAppearance() const { return m_dark; }
    // True while a command of this controller changes the document.
    bool isEditing() const { return m_editing; }
    // A whole text is being put in: the caret is not shown on the way.
    bool isLoading() const { return m_loading; }

    // The editor base font (the desktop's family at 17) and the default attributes of new text.
    static RichFont baseFont();
    static QFont baseQFont();
    static TextAttributes defaultAttributes();

    // From this many characters on, a loaded text is laid out in steps.
    static constexpr int longTextCharacters = 100'000;

    // A text written into a document of its own, away from the main thread, with its paragraphs
    // counted and the text as published read back from it. A document not taken is deleted on the
    // main thread.
    struct BuiltDocument {
        struct LaterDeleter {
            void operator()(QTextDocument* document) const;
        };
        std::unique_ptr<QTextDocument, LaterDeleter> document;
        AttributedText published;
        std::shared_ptr<qint64> words;
        bool dark = false;
    };
    // Callable on any thread; the document is handed to the main thread.
    static std::shared_ptr<BuiltDocument> buildDocument(const AttributedText& text, bool dark, const QFont& defaultFont);
    // Shows a built document in the attached editor as a loaded text (undo starts from it).
    void adoptDocument(BuiltDocument& built);

    // Commands.
    void loadAttributed(const AttributedText& text);
    void toggleTrait(Trait trait);
    void toggleAttribute(LineStyle style, int value = 1);
    void adjustFontSize(double delta);
    void applyTextStyle(TextStyle style);
    void setTextColor(const QColor& color);
    void setHighlightColor(const std::optional<QColor>& color);
    void cycleAlignment();
    void adjustIndent(double delta);
    void applyLink(const QUrl& url);
    void clearFormatting();
    void toggleList(ListKind kind);
    void toggleChecklistBox();
    // Return over `range`: continues or ends a list; false leaves the line break to the text edit.
    bool handleReturn(TextRange range);
    void undo();
    void redo();

    void refreshTraits();
    void refreshUndoState();
    // Forgets every undo step (a body replaced from elsewhere must not be undone into the old one).
    void clearUndoHistory();
    // Records the current text and selection as one undo step.
    void registerUndoSnapshot();
    // Publishes the text edit's text now.
    void publish();

    // What the editor view reports: an edit the user made (typing, deleting, pasting), and a
    // selection change.
    void textDidChange();
    void selectionDidChange();
    // The document is taking an edit that leaves the caret at `caret` (typing goes on from there).
    void contentsWillChange(int caret);
    // A change the editor view makes to the edit just made (pasted text brought in line): it joins
    // that edit's undo step and is published.
    void amendLastEdit(const std::function<void()>& change);
    // An edit the editor view makes in steps from the event loop (a long paste): every command,
    // undo and redo, and whoever calls finishPendingEdit, finishes it at once first.
    void setPendingEdit(std::function<void()> finish) { m_pendingEdit = std::move(finish); }
    void finishPendingEdit();

    // The numbered marker's length at the start of a line ("12. " gives 4), 0 without one.
    static int numberedMarkerLength(QStringView line);
    static TextRange lineRange(const QString& text, TextRange range);
    static TextRange paragraphRange(const QString& text, TextRange range);

    // The live writing check.
    static constexpr int liveCheckPauseMs = 450;
    // The longest slice of a pass's work on the main thread.
    static constexpr int liveCheckSliceMs = 8;
    void scheduleLiveCheck();
    // Runs a scheduled check whose pause is over on the clock; the editor's timer calls it.
    void runDueLiveCheck();
    QCoro::Task<> runLiveCheck();
    std::optional<WordFix> wordFix(int characterIndex) const;
    void applyWordFix(TextRange range, const QString& replacement);
    void applySentenceSuggestion();
    void dismissSentenceSuggestion();
    void applySpellTint();
    void clearSpellTint();
    // Shows the spelling marks again when the text is still the one they were found in.
    void restoreSpellTint();
    // The characters whose marks are drawn: the paragraphs in sight and a screen around them.
    TextRange spellTintWindow() const;
    static QList<TextRange> misspelledRanges(const QString& text);
    static bool looksLikeInstruction(const QString& paragraph);
    static QColor spellTintColor();
    bool isLiveCheckScheduled() const { return m_liveCheckDueAt.has_value(); }

    // Markdown answers laid out in the editor's look.
    static AttributedText importMarkdown(const QString& markdown, const RichFont& baseFont);
    static bool looksLikeMarkdown(const QString& text);

Q_SIGNALS:
    void attributedChanged();
    void activeTraitsChanged();
    void undoStateChanged();
    void sentenceSuggestionChanged();
    void flaggedRangesChanged();

private:
    friend class SnapshotCommand;
    struct Snapshot {
        AttributedText text;
        TextRange selection;
    };

    QTextDocument* document() const;
    QString plainText() const;
    // Recounts the paragraphs an edit touched and marks them for the next spell pass.
    void paragraphsChanged(int position, int removed, int added);
    void countAllParagraphs();
    void updateParagraph(QTextBlock block);
    // An edit inside one long paragraph whose text is kept: false when it cannot be told apart.
    bool updateLongParagraph(QTextBlock block, int position, int removed, int added);
    TextRange selection() const;
    int textLength() const;
    void setSelection(TextRange range);
    void restoreSelection(TextRange old);
    TextAttributes typingAttributes() const;
    void setTypingAttributes(const TextAttributes& attributes);
    // Changes the character attributes of every run in a range, in one edit block.
    template <typename Change>
    void changeRuns(TextRange range, Change&& change);
    // One undoable edit that keeps the selection where it was.
    void editKeepingSelection(TextRange selected, const std::function<void()>& edit);
    // At a caret the typing attributes change; over a selection its runs, as one undoable edit.
    template <typename Change>
    void changeSelectionOrTyping(Change&& change);
    bool everyRun(TextRange range, const std::function<bool(const TextAttributes&)>& test) const;
    void replaceText(TextRange range, const AttributedText& with);
    void restoreSnapshot(const Snapshot& snapshot);
    Snapshot currentSnapshot() const;
    void endTyping();
    void setSentenceSuggestion(std::optional<SentenceSuggestion> suggestion);
    void setFlaggedRanges(QList<TextRange> ranges);
    QString paragraphAtCaret() const;
    void followSpellTint();

    // Notes an edit of the document (in its positions before the edit) for the next read.
    void noteUnread(int position, int removed, int added);

    mutable AttributedText m_attributed;
    mutable bool m_stale = false;   // typing went on since m_attributed was read from the document
    // What the document changed since m_attributed was last read from it: a range of the
    // document as it is now, which was `oldLength` characters of m_attributed. While m_readExact
    // (m_attributed was read from this document) only the paragraphs of that range are read again.
    struct Unread {
        int start = 0;
        int end = 0;
        int oldLength = 0;
        bool any = false;
    };
    mutable Unread m_unread;
    mutable bool m_readExact = false;
    quint64 m_revision = 0;
    std::shared_ptr<qint64> m_words = std::make_shared<qint64>(0);
    QMetaObject::Connection m_contentsConnection;
    QMetaObject::Connection m_scrollConnection;
    QMetaObject::Connection m_scrollRangeConnection;
    int m_spellChecks = 0;
    TraitState m_activeTraits;
    bool m_canUndo = false;
    bool m_canRedo = false;
    QPointer<QTextEdit> m_textView;
    std::optional<SentenceSuggestion> m_sentenceSuggestion;
    QList<TextRange> m_flaggedRanges;
    bool m_wordsChangedSinceCheck = false; // some paragraph's text changed since the last spell pass
    quint64 m_documentEdits = 0;           // changes of the document's contents or formats so far
    quint64 m_charactersRead = 0;
    bool m_spellTintShown = false;
    bool m_spellTintQueued = false;
    TextRange m_spellTintWindow;
    QString m_lastCheckedParagraph;
    QString m_lastDismissedParagraph;

    bool m_dark = false;
    QUndoStack m_undoStack;
    bool m_editing = false;         // a command changes the document: no typing step of its own
    bool m_loading = false;
    bool m_typing = false;          // an undo step for the typing under way is recorded
    int m_expectedCaret = -1;       // where the caret lands after the edit under way
    TextRange m_lastSelection;      // the selection before the edit under way
    std::function<void()> m_pendingEdit;
    std::optional<QDateTime> m_liveCheckDueAt;
    QTimer m_liveCheckTimer;
    quint64 m_liveCheckGeneration = 0;
};

} // namespace wyvra
