#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ink/PencilCanvasController.h"
#include "Wyvra/notebooks/NoteDrawToolbar.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/notebooks/NotePagesUtf8.h"
#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/RichTextController.h"

#include <QByteArray>
#include <QColor>
#include <QFuture>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace wyvra::platform {
class LargeBlocksHold;
}

namespace wyvra {

// Everything the notebook editor knows, below its screen: the notebook's pages and title, one
// controller per text block and per ink block, focus and draw mode, the baselines that decide
// whether there is something to save, and the operations on blocks and pages, load and save, and
// the editor's save triggers. The screen shows it and calls it; everything runs on the main thread.
// Pages change only through setPages(), which keeps the change tracking and the controllers in step.
class NoteEditorState final : public QObject {
    Q_OBJECT
public:
    // Pairs of stored block contents found equal by decoding them since the last load or save.
    struct EquivalentBlocks {
        QSet<QString> keys;
    };
    struct AIUndo {
        QList<NotePage> before;
        QList<NotePage> after;
    };
    struct BlockLocation {
        qsizetype page = 0;
        qsizetype block = 0;
        friend bool operator==(const BlockLocation&, const BlockLocation&) = default;
    };

    static constexpr double minimumInkHeight = 140;
    static constexpr double inkBottomMargin = 28;
    static constexpr double unmeasuredTextHeight = 44;
    // Pages texts from this size on are read a page at a time, the first before the others.
    static constexpr qsizetype readLaterFrom = 256 * 1024;
    // From this size on, the editor holds the allocator's large blocks while open.
    static constexpr qsizetype longNotebookBytes = 1'000'000;

    // `existingDoc`: the stored notebook, nothing for a new one. `dismiss` closes the editor.
    explicit NoteEditorState(std::optional<DocumentEntry> existingDoc, std::function<void()> dismiss = {},
                             QObject* parent = nullptr);
    ~NoteEditorState() override;

    const std::optional<DocumentEntry> existingDoc;

    // The pages, and the only way to change them. A long notebook's pages after the first are
    // read on workers: pages() waits for them; loadedPages() gives those read so far and
    // pagesStillLoading() how many are to come (pagesChanged is sent when they are in).
    const QList<NotePage>& pages() const;
    const QList<NotePage>& loadedPages() const { return m_pages; }
    qsizetype pagesStillLoading() const { return m_restCount; }
    void completeLoading() const;
    void setPages(QList<NotePage> pages);
    // A block's measurements as its view found them (its ink height, its text's last height and
    // width): not content, so the pages stay as clean as they were and nothing is announced.
    void setMeasurements(const NoteBlock& block);

    QString title;
    bool showDiscardConfirm = false;
    bool didLoadDoc = false;
    QHash<QUuid, std::shared_ptr<RichTextController>> rtControllers;
    QHash<QUuid, std::shared_ptr<PencilCanvasController>> inkControllers;
    std::optional<QUuid> focusedBlockId;
    std::optional<QUuid> pendingFocusBlockId;
    std::shared_ptr<RichTextController> placeholderController;
    std::optional<QUuid> activeInkBlockId;
    std::optional<QUuid> splitParentBlockId;
    std::optional<QUuid> splitChildBlockId;
    std::optional<AttributedText> splitOriginalText;
    std::optional<QUuid> preDrawFocusBlockId;
    bool loadFailed = false;
    bool isAIGenerating = false;
    std::optional<QString> aiError;
    std::optional<QString> aiNotice;
    int aiNoticeToken = 0;
    std::optional<QString> saveError;
    std::optional<QString> syncNotice;
    std::optional<DocumentEntry> loadedDoc;
    std::optional<LibrarySyncService::EditorBaseline> syncBaseline;
    NoteDrawTool drawTool = NoteDrawTool::pen;
    QColor drawColor = Qt::black;
    double penWidth = 5;
    double eraserWidth = 22;
    QString baselineTitle;
    // The pages JSON of baselinePages (the empty text when there is none), written out only when a
    // save asks for it: a notebook's JSON runs to megabytes.
    const QString& baselineSnapshot() const;
    QList<NotePage> baselinePages;
    std::shared_ptr<EquivalentBlocks> knownEquivalent;
    std::optional<AIUndo> aiUndo;
    double pageMetricHeight = 0;
    bool keyboardIsUp = false;
    bool titleFocused = false;
    bool knownDirty = false;

    // Derived values.
    bool hasDocument() const { return existingDoc || loadedDoc; }
    bool isDrawing() const { return activeInkBlockId.has_value(); }
    QString plainText() const;
    bool hasContent() const;
    // Some page holds text that is not blank.
    bool hasText() const;
    bool needsSave() const;
    std::optional<QUuid> firstTextBlockId() const;
    RichTextController& toolbarController() const;

    // A page's blocks: its stored list when it has one (even an empty one), else its resolved ones.
    static QList<NoteBlock> blocksOf(const NotePage& page);
    // Whether two page lists hold the same content for saving (block by block, decoding rich
    // text and drawings whose stored texts differ); pairs found equal go into `cache`.
    static bool pagesEquivalent(const QList<NotePage>& lhs, const QList<NotePage>& rhs, EquivalentBlocks* cache);

    // Blocks and pages.
    std::optional<BlockLocation> locateBlock(const QUuid& id) const;
    std::optional<int> cursorLocation(const QUuid& id) const;
    void applyDrawTool();
    void enterDrawMode();
    void exitDrawMode();
    static AttributedText dropLeadingNewlines(const AttributedText& text);
    AttributedText rejoinedSplitText(const QUuid& parent, const QList<NoteBlock>& blocks, qsizetype parentIndex,
                                     const QUuid& child, qsizetype childIndex) const;
    void tapEmptyArea(qsizetype pageIndex, const std::optional<QUuid>& blockId);
    void addPage();

    // The page views' reports.
    void onTextControllerReady(const NoteBlock& block, std::shared_ptr<RichTextController> controller);
    void onInkControllerReady(const NoteBlock& block, std::shared_ptr<PencilCanvasController> controller);
    void onTextFocused(const NoteBlock& block);
    void onActivateInk(const NoteBlock& block);

    // Every page on one paper style; the style of the first page (nothing without pages).
    void setPaperStyle(PaperStyle style);
    std::optional<PaperStyle> paperStyle() const;
    // The pages with the active canvas's drawing in its block, for export; pages() stays as it is.
    QList<NotePage> pagesForExport() const;

    // AI answers: the answer replaces all typed text and keeps every drawing; one step of undo is
    // kept while the pages stay as the answer left them.
    void applyAIAnswer(const AttributedText& answer);
    void undoAIChange();

    // Load and save.
    void load();
    bool save();
    void commitActiveInk();
    static NotePage legacyPage(const DocumentEntry& document);
    void fillLegacyPageFields();
    // An attributed string stored into a text block: its characters, its RTF, its height forgotten.
    static void storeText(NoteBlock& block, const AttributedText& text);
    // The stored title of a notebook: as typed, or "Untitled Note" when it is blank.
    static QString storedTitle(const QString& title);

    // Save triggers and closing.
    void saveIfNeeded();
    void saveAndClose();
    void appeared();
    void disappeared();
    // Whether closing now would lose anything, compared with what is stored: a change undone (a
    // Summarize and its Undo) or content back as it was stored is nothing to save.
    bool differsFromStored();
    // The bar's Cancel; a dismissal the user tried while the editor is held.
    void cancel();
    void dismissAttempted();
    // Held: interactive dismissal is refused while there is something to save.
    bool isHeld() const { return needsSave(); }
    // The close prompt's actions.
    bool promptCanSave() const { return hasContent(); }
    void promptSave();
    void promptDiscard();
    void promptKeepEditing();

Q_SIGNALS:
    void pagesChanged();
    void pendingFocusChanged();

private:
    struct RestOfPages {
        std::variant<QList<NotePage>, NotePage::Unreadable> pages;
        QString text;
    };
    // A page as it was read, and its bytes in the stored text.
    struct StoredPage {
        NotePage read;
        QByteArrayView bytes;
        QByteArray owner; // holds the bytes
    };
    void replacePages(QList<NotePage> pages);
    void takeRestOfPages();
    void keepStoredForms(const QList<NotePage>& read, qsizetype from);
    void keepWrittenForms(const NotePage::Encoded& written);
    // The pages as encoded, handed on without a whole text: each kept page's bytes where they are.
    NotePagesUtf8 handedOn(const NotePage::Encoded& encoded) const;
    // The stored pages' stamp when the row was read, for the baseline made once they all are.
    std::optional<qint64> m_loadedStamp;
    // A notebook read whole from its row's column, into page rows once it changes; the stamp of
    // those rows, while no save has moved on from the pages as read.
    void splitStoredWhole();
    void takeSplitStamp(std::optional<qint64> stamp);
    std::optional<QByteArray> m_storedWhole;
    bool m_awaitsSplit = false;
    // Held while a long notebook is open: its saves reuse the memory the first one took.
    std::unique_ptr<platform::LargeBlocksHold> m_largeBlocks;
    // The page's stored JSON while its content is as it was read; a null view otherwise.
    QByteArrayView storedForm(const NotePage& page) const;
    static bool sameStoredContent(const NotePage& a, const NotePage& b);
    // The pages' contents equal as stored text (equal drawings may be written differently).
    static bool pagesSameAsText(const QList<NotePage>& lhs, const QList<NotePage>& rhs);
    std::optional<QString> encodeKeepingStoredForms(const QList<NotePage>& pages) const;
    // Whether the pages would be stored as other text than the baseline's.
    bool storedTextDiffersFromBaseline() const;
    void markDirtyIfChanged();
    void prune();
    void focusLater(std::optional<QUuid> id);
    static QList<QUuid> blockIds(const QList<NotePage>& pages);
    static TextAttributes bodyAttributes();

    mutable std::optional<QString> m_baselineSnapshot;
    std::function<void()> m_dismiss;
    QList<NotePage> m_pages;
    QList<QUuid> m_blockIds;
    QFuture<RestOfPages> m_rest;
    std::unique_ptr<QFutureWatcher<RestOfPages>> m_restWatcher;
    qsizetype m_restCount = 0;
    QByteArray m_storedUtf8;
    QList<QByteArrayView> m_storedElements;
    QHash<QUuid, StoredPage> m_storedPages;
};

} // namespace wyvra
