#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/richtext/AttributedText.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QHBoxLayout;

namespace wyvra {

namespace platform {
class LargeBlocksHold;
}

class BarButton;
class CapsuleButton;
class EditorAIPanel;
class LLMService;
class RichTextController;
class RichTextEditor;

enum class EditorAIAction { write, improve, summarize };

// What one AI action came to: text for the body, an error line, or a hint.
struct EditorAIOutcome {
    enum class Kind { text, error, notice };
    Kind kind = Kind::text;
    QString value;
    friend bool operator==(const EditorAIOutcome&, const EditorAIOutcome&) = default;
};

// The editor of a typed document: the type chips, the title, the rich body with its formatting
// bar and writing suggestions, the word count, and the AI actions at the bottom. It creates new
// documents and opens stored ones, saves them through the library's sync, exports them as PDF,
// asks before closing with unsaved changes, and saves on the application's flush notifications.
class DocumentEditorView final : public QWidget {
    Q_OBJECT
public:
    // Its three arguments: a stored document to open, or a new one's title and plain text.
    struct Arguments {
        std::optional<DocumentEntry> existingDoc;
        std::optional<QString> prefillTitle;
        std::optional<QString> prefillContent;
    };
    // `dismiss` closes the editor (its presenter's way back).
    DocumentEditorView(Arguments arguments, LLMService& llm, std::function<void()> dismiss, QWidget* parent = nullptr);
    ~DocumentEditorView() override;

    // Open editors store unsaved content on this (declared here; the main view posts it).
    static constexpr auto WyvraFlushOpenEditors = "WyvraFlushOpenEditors";
    static constexpr auto wyvraSaveOpenEditor = "wyvraSaveOpenEditor";
    static constexpr auto WyvraWillTerminateFlushState = "WyvraWillTerminateFlushState";
    static inline const QStringList types{QStringLiteral("note"), QStringLiteral("essay"), QStringLiteral("summary"),
                                          QStringLiteral("code"), QStringLiteral("custom")};
    static constexpr int aiNoticeSeconds = 4;
    static constexpr int improveMinimumCharacters = 40;

    // State.
    const QString& title() const { return m_title; }
    const QString& type() const { return m_type; }
    RichTextController& controller() const { return *m_controller; }
    // From this many characters on, the body is long: the editor keeps its saves' memory while it
    // is open (platform::LargeBlocksHold).
    static constexpr int longBodyCharacters = 1'000'000;
    // A long body shows its first paragraphs of about this many characters while the rest loads.
    static constexpr int leadingCharacters = 20'000;
    bool isAIGenerating() const { return m_isAIGenerating; }
    const std::optional<QString>& aiError() const { return m_aiError; }
    const std::optional<QString>& aiNotice() const { return m_aiNotice; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    const std::optional<DocumentEntry>& loadedDoc() const { return m_loadedDoc; }
    const std::optional<LibrarySyncService::TextBaseline>& textBaseline() const { return m_textBaseline; }
    bool isUndoOfferShown() const;
    // A long stored body is read and written into its document on a worker; meanwhile the body
    // shows nothing, takes no typing, and a save keeps the stored body as it is.
    bool isBodyLoading() const { return m_bodyLoading; }
    // The stored row of a long body is being read (and its words counted) on a worker: the title
    // and type show as listed, the word count shows nothing yet. What needs the row waits for it.
    bool isRowReading() const { return m_rowReading.has_value(); }
    bool isDiscardConfirmShown() const { return m_discardConfirm != nullptr; }

    // Derived values.
    bool isEditing() const { return m_arguments.existingDoc.has_value(); }
    bool hasLoadedDocument() const { return m_loadedDoc.has_value(); }
    bool hasAnyContent() const;
    bool bodyChanged() const;
    bool hasUnsavedChanges() const;
    QString resolvedTitle() const;
    static QString resolvedTitle(const QString& title, const QString& type);
    // Line breaks of a pasted or typed title become single spaces.
    static QString singleLine(const QString& title);

    // Actions.
    void loadIfNeeded();
    void setTitle(const QString& title);
    void setType(const QString& type);
    // Stores the document; false when it could not be. A long body is stored once a worker has
    // written its RTF: true then means the save is under way (isSaving), and a failure shows later.
    bool save();
    bool isSaving() const;
    // Stores a save under way now (waiting for its RTF); its result, true when none is.
    bool finishSaving();
    void saveAndClose();
    void cancel();
    void saveIfDirty();
    // File > Save: stores the changes and shows "Saved" for a moment.
    void saveFromCommand();
    bool isSavedNoteShown() const;
    static constexpr int savedNoteMs = 2000;
    void exportPDF();
    void runAIAction(EditorAIAction action);
    void undoAIReplacement();
    void showAINotice(const QString& message);
    // Clears the hint once its four seconds are over on the clock; the view's timer asks.
    void clearExpiredNotice();
    // The closing question's answers.
    void discardAndClose();
    void keepEditing();

    // The prompt of an action for a title, type and body, or the hint that stops it.
    static EditorAIOutcome prepareAIPrompt(EditorAIAction action, const QString& title, const QString& type,
                                           const QString& body);
    static QCoro::Task<EditorAIOutcome> makeAIOutcome(LLMService& llm, QString title, QString type, QString body,
                                                      EditorAIAction action);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    // The row as read and its body's words, when a worker counted them.
    struct StoredRow {
        bool read = false; // false: the worker could not read the file
        std::optional<DocumentEntry> entry;
        int words = 0;
    };
    void openStored(const DocumentEntry& entry);
    void readRowOnWorker(const QString& path, const QUuid& id);
    void takeRow(StoredRow row);
    // Takes the row at once when it is still being read (a save, an export or an AI action needs it).
    void finishReadingRow();
    // Undo, the spelling and the focus start from the body as opened.
    void startEditingBody();
    void loadBody(const DocumentEntry& entry, std::optional<int> words = std::nullopt);
    QCoro::Task<> loadBodyOnWorker(DocumentEntry entry, quint64 load);
    void setBody(const AttributedText& body);
    // The body as a save, an AI action or an export reads it, also while it loads.
    AttributedText bodyText() const;
    // What a save stored of the editor: its baselines once it is stored.
    struct Saved {
        QString title;
        QString type;
        AttributedText body;
    };
    struct BodySave;
    bool save(bool wait);
    QCoro::Task<> storeWhenEncoded(std::shared_ptr<BodySave> pending);
    bool completeBodySave();
    // `written`: the row a worker stored already (see BodySave).
    bool store(const QString& title, const QString& content, const std::optional<QString>& rtf, int words, bool edited,
               const std::optional<Saved>& saved, bool typedSince = false, const std::optional<DocumentEntry>& written = std::nullopt);
    void adoptSaved(const DocumentEntry& entry, bool reloadBody, const std::optional<Saved>& saved = std::nullopt);
    // An upload met another computer's newer text of the open document.
    void textSettledElsewhere(const QVariantMap& info);
    void resetBaselines();
    void holdLargeBlocksIfLong();
    void takeBodyIn();
    void expectSaveCopy();
    void applyOutcome(const EditorAIOutcome& outcome);
    void presentDiscardConfirm();
    void dismiss();
    void refresh();
    void restyle();

    Arguments m_arguments;
    LLMService& m_llm;
    std::function<void()> m_dismiss;
    std::unique_ptr<RichTextController> m_controller;
    // Held while the body is long: its saves then reuse the memory the first one took.
    std::unique_ptr<platform::LargeBlocksHold> m_largeBlocks;
    std::size_t m_saveCopyBytes = 0; // made resident at the next edit (LargeBlocksHold::prefault)

    QString m_title;
    QString m_type = QStringLiteral("note");
    bool m_isAIGenerating = false;
    std::optional<QString> m_aiError;
    std::optional<QString> m_aiNotice;
    quint64 m_aiNoticeToken = 0;
    QDateTime m_aiNoticeUntil;
    QTimer m_aiNoticeTimer;
    QTimer m_savedTimer;
    std::optional<QString> m_saveError;
    bool m_didLoadDoc = false;
    bool m_bodyLoading = false;
    bool m_focusBodyWhenLoaded = false;
    int m_loadingWords = 0;
    std::optional<QFuture<StoredRow>> m_rowReading;
    quint64 m_bodyLoad = 0; // which load of the body is the current one
    std::optional<DocumentEntry> m_loadedDoc;
    std::shared_ptr<BodySave> m_bodySave; // a long body's save whose RTF a worker writes
    bool m_saveAgain = false;            // asked to save while one was under way
    bool m_noteWhenSaved = false;        // File > Save waits for it to show "Saved"
    std::optional<LibrarySyncService::TextBaseline> m_textBaseline;
    QString m_baselineTitle;
    QString m_baselineType = QStringLiteral("note");
    QString m_baselineContent;
    AttributedText m_baselineAttributed;
    struct AIUndo {
        AttributedText replaced;
        quint64 revision = 0; // the controller's publication that holds the AI text
    };
    std::optional<AIUndo> m_aiUndo;
    QPointer<QWidget> m_discardConfirm;
    bool m_dismissed = false;

    // Views.
    QLabel* m_navTitle = nullptr;
    QString m_navTitleSource;
    QFont m_navTitleFont;
    QLabel* m_savedNote = nullptr;
    BarButton* m_cancelButton = nullptr;
    BarButton* m_saveButton = nullptr;
    QWidget* m_exportButton = nullptr;
    // What the save and export buttons were last drawn with: whether there is content, and the
    // accent and secondary colours. Typing redraws them only when one of these changes.
    struct ActionStyle {
        bool content = false;
        QRgb accent = 0;
        QRgb secondary = 0;
        friend bool operator==(const ActionStyle&, const ActionStyle&) = default;
    };
    std::optional<ActionStyle> m_actionStyle;
    QList<CapsuleButton*> m_typeChips;
    QPlainTextEdit* m_titleField = nullptr;
    RichTextEditor* m_editor = nullptr;
    QLabel* m_bodyPlaceholder = nullptr;
    QWidget* m_wordCountRow = nullptr;
    QLabel* m_wordCount = nullptr;
    EditorAIPanel* m_aiPanel = nullptr;
    QList<QWidget*> m_panels;
};

} // namespace wyvra
