#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/InkSyncState.h"
#include "Wyvra/documents/NotebookInk.h"
#include "Wyvra/ink/InkCodec.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/notebooks/NotePagesUtf8.h"
#include "Wyvra/sync/SyncRecords.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

namespace wyvra {

struct LibrarySyncSnapshot;

// The library's sync with the backend: the sync pass (queued deletes, the first-time bulk pushes,
// the pulls of documents and stickers with the drawings' catch-up), document uploads with their
// ink, ink conflicts, and what editors ask of it (their saves reconciled with changes made
// elsewhere; server changes to an open document wait for its editor). Of two changed versions the
// other stays in the document and this device's becomes a conflict copy.
class LibrarySyncService : public ServiceSeam<LibrarySyncService> {
public:
    // A document's text as an editor opened or last saved it; server changes are reconciled
    // against it.
    struct TextBaseline {
        QString title;
        QString content;
        std::optional<QString> contentRTF;
        QDateTime updatedAt;
        friend bool operator==(const TextBaseline&, const TextBaseline&) = default;
        static TextBaseline of(const DocumentEntry& entry) { return {entry.title, entry.content, entry.contentRTF, entry.updatedAt}; }
        // An empty RTF is stored as none, so the store cannot tell it from none by comparing.
        bool storedAsNoRtf() const { return contentRTF && contentRTF->isEmpty(); }
    };

    // A fingerprint being taken on a worker (a notebook's ink runs to megabytes, and an editor
    // opening does not wait for it); reading it waits.
    class PendingHash {
    public:
        PendingHash() = default;
        PendingHash(QString ready)
            : m_ready(std::move(ready))
        {
        }
        explicit PendingHash(QFuture<QString> working)
            : m_working(std::move(working))
        {
        }
        QString result() const { return m_working.isValid() ? m_working.result() : m_ready; }
        // Whether it is taken, so that reading it would not wait.
        bool ready() const { return !m_working.isValid() || m_working.isFinished(); }
        friend bool operator==(const PendingHash& a, const PendingHash& b) { return a.result() == b.result(); }

    private:
        QString m_ready;
        QFuture<QString> m_working;
    };

    // The state of a drawing's ink when its editor opened or last saved; editors keep it without
    // looking inside and hand it back with every save.
    struct EditorBaseline {
        PendingHash rawInkHash;
        std::optional<double> refWidth;
        double localScale = 1;
        std::optional<QString> sketchInk;
        std::optional<QString> pages;
        // The title then: a save keeps a rename made elsewhere unless the editor's title differs.
        std::optional<QString> title;
        // The stored pages' stamp then (DocumentDatabase::pagesStamp): while the row's is the same,
        // a save need not read megabytes back to see that nobody else wrote them.
        std::optional<qint64> pagesStamp;
        // The pages as each page's UTF-8 when a save handed them so; `pages` is then empty.
        NotePagesUtf8 pagesUtf8;
        // The pages text, made of pagesUtf8 when that is what is kept.
        std::optional<QString> pagesText() const { return pagesUtf8.isNull() ? pages : pagesUtf8.text(); }
        friend bool operator==(const EditorBaseline&, const EditorBaseline&) = default;
    };
    // What a drawing editor's save gave: the conflict copy, when one was made, and the title
    // stored for the document it saved.
    struct EditorSave {
        std::optional<DocumentEntry> copy;
        QString title;
    };

    // A server drawing prepared for writing into a local document.
    struct PendingImport {
        InkDocument server;
        double scale = 1;
        struct Sketch {
            std::optional<QString> ink;
            std::optional<double> canvasHeight;
        };
        std::optional<Sketch> sketch;
        std::optional<QList<InkCodec::ImportedPage>> notebook;
        std::optional<QString> baselineFingerprint;
    };

    // Passes start by themselves once the backend answers again after a request of the sync got
    // no answer (another request answered, or the back-off gate opened and a pass tried again).
    LibrarySyncService();

    // Keys of the standard defaults: per user (the scope follows), and for this device.
    static constexpr auto docsBulkPushedKeyPrefix = "wyvra_docs_bulk_pushed_v1_";
    static constexpr auto inkSyncSupportedKeyPrefix = "wyvra_ink_sync_supported_v1_";
    static constexpr auto notebookCanvasWidthKey = "wyvra_ink_canvas_width_notebook";
    static constexpr auto sketchCanvasWidthKey = "wyvra_ink_canvas_width_sketch";

    // The local drawing of a sketch or notebook in ink form.
    struct LocalDrawing {
        InkDocument document;
        QString fingerprint; // of the document's text, a sketch's height left out
        QString rawHash;     // rawInkHash of the stored data it was made from
        bool hasStrokes = false;
        bool hasText = false;
    };

    // The parts of an upload's reply that decide what happens next.
    struct UploadReply {
        std::optional<qint64> inkRev;
        std::optional<QString> code;
        std::optional<QString> message; // an array of texts joined with "; "
        friend bool operator==(const UploadReply&, const UploadReply&) = default;
    };

    // Posted (no object, main thread) after rows received from the server were written.
    static constexpr auto wyvraLibrarySyncedFromServer = "wyvraLibrarySyncedFromServer";
    // Posted when an upload found another computer's newer text: "id" is the document (it now
    // holds that text), "copy", when there is one, the conflict copy holding this computer's. An
    // editor of the document goes on with the copy, or shows the text taken.
    static constexpr auto wyvraDocumentTextSettled = "wyvraDocumentTextSettled";

    // Documents whose editor is open: server changes to them wait until the editor closes.
    QSet<QUuid> openEditors;
    // True while a caller of syncOnLaunch drives passes.
    bool passRunning = false;
    // Documents whose upload with ink runs, and those asked to upload again meanwhile.
    QSet<QUuid> inkPushInFlight;
    QSet<QUuid> inkRepushWanted;
    // Documents whose ink conflict is being resolved.
    QSet<QUuid> conflictInFlight;
    // A server change held back while the document's editor is open, with the user it is for.
    struct DeferredText {
        DocumentEntry entry;
        QString scope;
        LibrarySync::RemoteDocument server; // the version it came from, the base once written
    };
    QHash<QUuid, DeferredText> deferredText;
    // Documents whose server drawing waits until their editor closes.
    QSet<QUuid> deferredDrawings;
    // Uploads and refreshes that editors' saves and closes started and nobody waits for.
    int backgroundTasks = 0;

    // A drawing's ink ready to upload.
    struct InkUpload {
        QString json;
        qint64 baseRev = 0;
        QString fingerprint;
        QString rawHash;
        std::optional<QString> notebookBody;
    };

    // Runs a sync pass, or waits for the pass that starts after the one running; at once when
    // signed out. Callers arriving during one pass share one follow-up pass.
    QCoro::Task<void> syncOnLaunch();

    // Stores an edited existing document (reconciled with a held-back server change), sets the
    // baseline to what was stored and gives that; nothing when storing failed.
    virtual std::optional<DocumentEntry> applyDeferredText(const DocumentEntry& entry,
                                                           std::optional<TextBaseline>& baseline, bool bodyChanged);
    // The same for a row an editor's worker wrote already, while the store still held `baseline`
    // (DocumentDatabase::updateIfStoring): the baseline moves to it and it goes up; a server
    // change held back meanwhile is settled against it as a save would.
    std::optional<DocumentEntry> applyWrittenText(const DocumentEntry& row, std::optional<TextBaseline>& baseline,
                                                  bool bodyChanged);
    // The baseline of a sketch's or notebook's ink (the stored copy, else `entry`); nothing for
    // other types.
    virtual std::optional<EditorBaseline> editorBaseline(const DocumentEntry& entry);
    // The same for a row its caller has just read whole (a large notebook is not read twice), with
    // the pages' stamp read with it.
    std::optional<EditorBaseline> editorBaselineOfStored(const DocumentEntry& stored, std::optional<qint64> pagesStamp = std::nullopt);
    // Writes a drawing editor's record (a row that no longer exists is a failure) and refreshes the
    // baseline from what was written; nothing when the write failed. `pagesUtf8`, when not null, are
    // a notebook's pages as each page's UTF-8, and the entry's pages text is not read: the text is
    // made only where a comparison or an upload needs it, never by the save itself.
    virtual std::optional<EditorSave> editorSaved(const DocumentEntry& entry, std::optional<EditorBaseline>& baseline,
                                                  bool contentChanged, const NotePagesUtf8& pagesUtf8 = {});
    // The notices about a document's drawing that its editor shows; nothing when there is none.
    std::optional<QString> tooLargeNotice(const std::optional<QUuid>& id);
    std::optional<QString> newerVersionNotice(const std::optional<QUuid>& id);
    // The editor of `id` stopped working on it: what was held back for it is applied.
    virtual void editorClosed(const std::optional<QUuid>& id);
    // Writes the server change held back for `id` when it is still for this user and newer than
    // the stored row; drops it otherwise.
    void flushDeferredText(const QUuid& id);
    // A drawing parked while its editor was open: the server's copy fetched again and imported,
    // the local one pushed, or a conflict.
    QCoro::Task<void> refreshDeferredDrawing(QUuid id);
    // Uploads the entry's record, a sketch or notebook with its ink when asked and the server keeps
    // ink; true when the backend took it. One upload with ink per document at a time: calls meanwhile
    // collapse into one follow-up upload of the stored row.
    virtual QCoro::Task<bool> pushInk(DocumentEntry entry, bool withInk);
    // Returns once no upload with ink of the document runs (its follow-up included): a caller that
    // collapsed into an upload under way waits here for what it asked to be sent.
    QCoro::Task<void> inkPushSettled(QUuid id);
    // The drawing's ink when it should go to the server; nothing when it is in step, refused
    // before, too large, in a newer format or not a drawing.
    QCoro::Task<std::optional<InkUpload>> prepareInkUpload(DocumentEntry entry);
    // Settles a drawing changed both here and on the server: nothing, the server's revision
    // adopted, the local drawing pushed over it, or the local drawing saved as a conflict copy and
    // the server's written into the document. Waits for an open editor.
    virtual QCoro::Task<void> resolveInkConflict(QUuid id);
    // A conflict copy of `entry` (new id, a title naming this device, a never-synced ink state
    // for a drawing), stored and announced once; nothing when it could not be stored.
    std::optional<DocumentEntry> saveConflictCopy(const DocumentEntry& entry, std::optional<double> refWidth, double localScale);
    // "<title> (copy from <device>)", the title cut (never the device) to stay under 256 UTF-16
    // code units.
    static QString conflictCopyTitle(const QString& title, const QString& deviceName);
    static QString deviceName();
    // Whether the entry's text or formatting differs from the baseline's (titles are not compared).
    static bool textDiffers(const DocumentEntry& entry, const TextBaseline& baseline);
    // Whether two entries hold the same drawing (a notebook's ids, orders and measures aside).
    static bool sameDrawing(const DocumentEntry& a, const DocumentEntry& b, bool notebook);
    // Records a drawing too large to sync and shows the notice once per document.
    void markTooLarge(const DocumentEntry& entry, qint64 bytes, const QString& fingerprint);
    // Queues the server's deletion of the entry and sends the queue.
    virtual QCoro::Task<void> deleteDocument(QUuid id);

    // Documents saved here whose text has not reached the server, sent in the order they were
    // saved; each leaves the marks once the server took it (or its text was settled with a newer
    // one there).
    QCoro::Task<void> sendUnsentDocuments();
    // Before a text goes up over the server's: true to send it. When the server holds a newer
    // version than the one this copy is based on and both texts changed, the server's is written
    // into the document and this computer's becomes a conflict copy (announced); when only the
    // server's changed, it is taken. False then, and when the server could not be asked.
    QCoro::Task<bool> textMayReplaceServer(const DocumentEntry& entry);
    // What an accepted upload of a text means here: the server version it made is the base, and
    // the mark goes unless a later save is stored.
    void textAccepted(const DocumentEntry& entry, const QByteArray& replyBody, const QString& scope);
    // A document's words (white space aside) as a hash: what a base remembers of its text.
    static QString wordsHash(const QString& text);
    // The row is in step with the server's `server` version: that is its base from now on.
    static void recordServerBase(const QUuid& id, const LibrarySync::RemoteDocument& server, const DocumentEntry& row);
    // The same for a listed version whose row was not read: its words stand for this row's.
    static void recordListedBase(const QUuid& id, const LibrarySync::RemoteDocument& server, const QString& words);
    // A server record as a local entry (the HTML of rich text as RTF); with `mine`, the local
    // row's drawing, dates and formatting are kept.
    static DocumentEntry serverEntry(const LibrarySync::RemoteDocument& record, const std::optional<DocumentEntry>& mine);

    // After a whole list of the server's documents (`listed`): a row in step with a server version
    // from before the list was asked for (`basedBefore`: each base's server date then) that the
    // list no longer holds was deleted on another computer. It goes here too, unless it changed
    // here since: then it stays and goes up again as a document of its own, with a notice. Rows
    // never on the server are left alone. True when a row was removed.
    bool settleDeletedElsewhere(const QSet<QUuid>& listed, const QHash<QUuid, qint64>& basedBefore, const QString& scope);
    // Every local document's record uploaded once per user; done only when each was taken.
    QCoro::Task<void> bulkPushDocuments();
    // The server's list read, the ink support learnt from it, and the list handed to the apply
    // step (the local rows of queued deletes are left alone there).
    QCoro::Task<void> pullDocuments();
    // Writes the server's documents into the local table (new ones, and newer copies of local
    // ones: their title and text, never a drawing); a text change of a document open in an editor
    // waits for the editor. True when a row was written.
    virtual bool applyServerDocuments(const QList<LibrarySync::RemoteDocument>& records, const QSet<QString>& queuedDeletes,
                                      const QHash<QUuid, DocumentEntry>& local, const QString& scope);
    // After a pull from a server that keeps ink: its drawings imported, then the local ones that
    // changed pushed; both stop when the user changes.
    virtual QCoro::Task<void> catchUpInk(QList<LibrarySync::RemoteDocument> records, QString scope);
    QCoro::Task<void> importPulledInk(QList<LibrarySync::RemoteDocument> records);
    QCoro::Task<void> pushChangedInk();
    // One pulled drawing: nothing, the revision forgotten, parked for its editor, a conflict, or
    // the server's ink fetched and written.
    virtual QCoro::Task<void> importServerInk(QUuid id, bool notebook, qint64 serverRev, LibrarySync::RemoteDocument listed);
    QCoro::Task<void> importServerNotebookText(DocumentEntry entry, LibrarySync::RemoteDocument listed, qint64 serverRev);
    // A server drawing made into this device's drawing data off the main thread; nothing when it
    // cannot be, or the user changed.
    QCoro::Task<std::optional<PendingImport>> prepareImport(InkDocument server, QUuid id, bool notebook,
                                                            std::optional<LibrarySync::RemoteDocument> document, bool textMerged);
    // Writes a server drawing into the document unless its editor is open, it is queued for
    // deletion or its drawing changed from `expectedRawHash`; true when the row was written.
    QCoro::Task<bool> applyServerInk(InkDocument server, qint64 rev, std::optional<LibrarySync::RemoteDocument> document, QUuid id,
                                     bool notebook, bool textMerged, std::optional<QString> expectedRawHash);
    static PendingImport::Sketch sketchImport(const InkDocument& server, double scale);
    static std::optional<QList<InkCodec::ImportedPage>> notebookImport(const InkDocument& server, double scale);
    // The imported pages written into a notebook entry (formatting kept where the words did not
    // change); its date is left to the caller.
    static void applyImportedPages(const QList<InkCodec::ImportedPage>& pages, DocumentEntry& entry);
    // Posts wyvraLibrarySyncedFromServer at once, or once a second has passed since the last post.
    void postLibraryChanged();

    // Before a sign-out: sends the queued deletes and uploads every document the server does not
    // hold as stored here (missing there, older there, or a drawing whose ink it lacks), then asks
    // the server again. The number of local documents it still does not hold; all of them when it
    // cannot be asked.
    virtual QCoro::Task<int> pushPendingBeforeSignOut();

    // The body of a document's upload: clientUuid, title, body ("rich" HTML when the stored RTF is
    // current, else the plain text), format and type.
    static QJsonObject documentBody(const DocumentEntry& entry);
    static UploadReply parseUploadReply(const QByteArray& body);
    static bool isQueuedForDelete(const QUuid& id);

    // The hash of the stored drawing data ("n|" and the pages, "s|" and the sketch's ink).
    static QString rawInkHash(const DocumentEntry& entry, bool notebook);
    static QString rawInkHash(const QString& data, bool notebook);
    // The same of the drawing data as stored (its UTF-8), without making a text of it.
    static QString rawInkHashOfStored(const std::optional<QByteArray>& utf8, bool notebook);
    // The width of this device's drawing canvas in points.
    static double canvasWidth(bool notebook);
    // The local drawing in ink form, made off the main thread; nothing when it cannot be read.
    static QCoro::Task<std::optional<LocalDrawing>> localDrawing(DocumentEntry entry, bool notebook, InkSyncState state);
    static std::optional<LocalDrawing> makeLocalDrawing(const DocumentEntry& entry, bool notebook, const InkSyncState& state,
                                                        double canvasWidth);
    // Whether the local drawing changed since it was last in step with the server; nothing when
    // it cannot be read.
    static QCoro::Task<std::optional<bool>> localInkChanged(DocumentEntry entry, bool notebook, InkSyncState state);
    // The server's copy of one document; nothing for any failure.
    static QCoro::Task<std::optional<LibrarySync::RemoteDocument>> fetchDocument(QUuid id);

    // A notebook entry whose only text block is `text`, at the top of its first page.
    static DocumentEntry notebookEntryWithText(const DocumentEntry& entry, const QString& text);
    // The page with its older single text, rich text and drawing fields made from its blocks.
    static NotePage refreshedPage(const NotePage& page);

    // Uploads the entries with their ink one after the other, starting once the caller has
    // returned; nobody waits for them. Their texts are marked unsent first, as saved now.
    void startUploads(QList<DocumentEntry> entries);
    // How many uploads run in the process now, those nobody waits for included.
    static int uploadsUnderWay();

protected:
    // `refused`: the server refused this text once already for a newer version it holds.
    QCoro::Task<bool> uploadDocument(DocumentEntry entry, bool withInk, bool refused = false);
    QCoro::Task<void> uploadInOrder(QList<DocumentEntry> entries);
    // startUploads of a notebook whose pages came as pagesUtf8: their text is made on a worker
    // when the upload starts.
    void startUpload(DocumentEntry entry, NotePagesUtf8 pagesUtf8);
    QCoro::Task<void> uploadJoined(DocumentEntry entry, NotePagesUtf8 pagesUtf8);
    // One pass: deletes, bulk push, pull of documents, bulk push and pull of stickers; ends when the
    // user changes.
    virtual QCoro::Task<void> runPass();

private:
    // The service in use starts one pass, when a request went unanswered since the last pass.
    void passAfterAnswer();
    void planRetry();

    // A caller that came during a pass: answered by the next pass; `resumed` once it has gone on.
    struct PassWaiter {
        QPromise<void> promise;
        bool resumed = false;
    };
    QList<std::shared_ptr<PassWaiter>> m_passWaiters;
    // Callers of inkPushSettled, woken each time an upload with ink of their document ends.
    QMultiHash<QUuid, std::shared_ptr<QPromise<void>>> m_inkPushWaiters;
    // What the running pull read of the library beside the server's list, for its ink catch-up.
    std::shared_ptr<const LibrarySyncSnapshot> m_passSnapshot;
    // The bases' dates that reader took, for the apply step while they still stand.
    std::optional<QHash<QUuid, qint64>> m_passBaseDates;
    QDateTime m_lastChangePost;
    bool m_changePostPending = false;
    QObject m_changePostTimers; // the delayed post and the background tasks end with the service
    QTimer m_retryTimer;        // a pass when the back-off gate opens again
    bool m_answerPassQueued = false;
};

} // namespace wyvra
