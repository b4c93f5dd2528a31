#pragma once

#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/InkSyncState.h"
#include "platform/sqlite/Database.h"
#include "platform/time/SerialQueue.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QHash>

#include <atomic>
#include <unordered_map>
#include <functional>
#include <memory>

#include <optional>

namespace wyvra {

// The user's library on this device: one SQLite file per user scope (wyvra_<scope>.sqlite in the
// "Wyvra" folder of Application Support) with the documents and the drawings' ink bookkeeping.
// After every change it mirrors a summary of all documents into the app-group container, for the
// keyboard and the voice features.
//
// Main thread only: no operation takes a lock. Failures are results (false, empty, nothing),
// never reported further. The mirror lives on its own serial queue: it reads the whole list there
// once per opened file, then each write hands it only the changed row, and a burst of changes is
// written once.
class DocumentDatabase {
public:
    // The one instance, made on first use (or the one a test installed).
    static DocumentDatabase& shared();
    // Puts `implementation` in place of the shared one (nothing: the real one) and gives the one
    // it replaced, nothing when that was the real one. Tests only; the caller keeps ownership.
    static DocumentDatabase* install(DocumentDatabase* implementation);

    // Deletes the earlier shared database of all users, opens the current user's and migrates it.
    DocumentDatabase();
    virtual ~DocumentDatabase();
    DocumentDatabase(const DocumentDatabase&) = delete;
    DocumentDatabase& operator=(const DocumentDatabase&) = delete;

    // The "Wyvra" folder (0700), created on every call; nothing when it cannot be had.
    static std::optional<QString> databaseFolder();
    // The current user scope's file, the scope read now.
    static std::optional<QString> currentDatabasePath();

    // Inserts or replaces the whole row (created_at included).
    bool save(const DocumentEntry& entry);
    // Whether the last row write that failed (save, update, updateFresh) failed because the disk
    // was full; a write that succeeds clears it. The stored row is then the one from before.
    bool lastWriteRanOutOfSpace() const { return m_outOfSpace; }
    // Rewrites every column but id and created_at; false when no row has the id. `pagesUtf8`, when
    // given, are the entry's pages as each page's UTF-8 ("[" + joined by "," + "]" being their
    // text), and entry.pages is not read: a caller that has them makes no text of megabytes.
    // `asStored` marks the pages whose rows the caller knows to hold these very bytes (it wrote them,
    // and nobody wrote the rows since): they are neither fingerprinted nor written again, unless
    // their row is missing or of another size.
    bool update(const DocumentEntry& entry, const QList<QByteArrayView>& pagesUtf8 = {}, const QList<bool>& asStored = {});
    // Reads the row again and stores what `change` makes of it, both in one transaction, so that the
    // change starts from the row as stored now, not from an older copy. The stored entry; nothing
    // when no row has the id, `change` gives nothing or the write fails (then nothing changed).
    std::optional<DocumentEntry> updateFresh(const QUuid& id,
                                             const std::function<std::optional<DocumentEntry>(DocumentEntry)>& change);
    // Runs `work` (writes through this database) in one transaction, so a batch of writes costs one
    // commit; a write that fails still leaves the others. Without a transaction the work runs as is.
    void inOneTransaction(const std::function<void()>& work);
    // Deletes the row and its ink bookkeeping; true also when no row had the id.
    bool deleteDocument(const QUuid& id);
    std::optional<DocumentEntry> document(const QUuid& id);
    // The row with its pages as the stored UTF-8 in `pagesUtf8` and none in the entry: a notebook's
    // pages run to megabytes, and a reader that decodes them need not convert them twice.
    std::optional<DocumentEntry> documentWithPagesUtf8(const QUuid& id, std::optional<QByteArray>& pagesUtf8);
    // Queues, on a worker with its own connection, the move of a notebook's page rows back into
    // its pages column, in one transaction and with nothing else of the row changed: a version
    // that knows only the column then reads the whole notebook. For when its editor closes (and
    // at migrate() for rows left over); the next save splits it into rows again.
    void foldPagesLater(const QUuid& id);
    // The other way, for when its editor opens it: on the folds' worker, in one transaction and with
    // nothing else of the row changed, the pages column moves into page rows while it still holds
    // `expected` (the bytes the editor read), so that the saves while it is open write the pages
    // that changed rather than the whole notebook. Gives the rows' pagesStamp; nothing when the
    // column held other bytes or none, they are not compact pages, or a step failed.
    QCoro::Task<std::optional<qint64>> splitPagesLater(const QUuid& id, QByteArray expected);
    static std::optional<qint64> splitPages(platform::sqlite::Database& db, const QUuid& id, const QByteArray& expected);
    // Waits for the folds and splits queued so far.
    void finishFolds();
    // One fold on `db`; false when a step failed (then the rows and the row are as they were).
    static bool foldPages(platform::sqlite::Database& db, const QUuid& id);
    // Every readable row, newest change first.
    QList<DocumentEntry> allDocuments();
    // The same rows with only what a list shows and searches (id, title, content, type, dates,
    // paper style, canvas height): no RTF, pages or ink. Read the whole row with document(id)
    // before editing or exporting one.
    QList<DocumentEntry> listedDocuments();
    // The whole stored row of a listed entry (one without RTF, pages and ink); otherwise, or when
    // the row is gone, the entry itself.
    DocumentEntry wholeEntry(const DocumentEntry& listed);
    QList<WyvraDataService::DocumentSummary> summaries();

    InkSyncState inkSyncState(const QUuid& id);
    // Every document's ink state, in one read.
    QHash<QUuid, InkSyncState> inkSyncStates();
    // The rows of listedDocuments() with only their id, type and change date, for comparing a
    // server's list: nothing of their texts is read.
    QList<DocumentEntry> documentStamps();
    // Every row's title, nothing else read.
    QStringList titles();
    // Each sketch's and notebook's stored drawing (a notebook's pages, a sketch's ink) as its
    // stored UTF-8, newest change first, without making texts of them.
    void forEachDrawingInk(const std::function<void(const QUuid&, const QString&, const std::optional<QByteArray>&)>& visit);
    bool setInkSyncState(const InkSyncState& state, const QUuid& id);

    // The server's version a text document was last in step with (pulled or pushed): its change
    // date there and the hash of the text then. A save over a newer server version is a conflict.
    // Rows kept before the rest was known have only those two.
    struct ServerBase {
        qint64 updatedMs = 0;
        QString contentHash;
        std::optional<QString> title;     // the server's title then
        std::optional<QString> bodyHash;  // of the server's format and body then (its formatting)
        std::optional<QString> localHash; // of this row's text and formatting then
        friend bool operator==(const ServerBase&, const ServerBase&) = default;
    };
    std::optional<ServerBase> serverBase(const QUuid& id);
    QHash<QUuid, ServerBase> serverBases();
    // Each base's server date alone, what a pass compares a whole list with.
    QHash<QUuid, qint64> serverBaseDates();
    bool setServerBase(const QUuid& id, const ServerBase& base);
    // The row is no longer in step with any server version (it goes up as new).
    bool forgetServerBase(const QUuid& id);

    // Where the open file stands: equal marks mean nothing was written to it in between, by this
    // connection or any other. Nothing when no file is open or a transaction is (its writes are
    // not yet for others to see).
    struct WriteMark {
        quint64 connection = 0; // which opening of a file
        qint64 changes = 0;
        qint64 dataVersion = 0;
        friend bool operator==(const WriteMark&, const WriteMark&) = default;
    };
    std::optional<WriteMark> writeMark();
    // The rows this connection wrote since `mark`, for a reader that read the file there: the ids
    // of documents and of ink states written, when those writes are all that changed since (nothing
    // when another connection wrote, a change went unrecorded, or nothing was recorded from `mark`).
    // Recording runs from recordWrites(true), at the mark of that moment, until recordWrites(false).
    struct Written {
        QSet<QUuid> documents;
        QSet<QUuid> inkStates;
    };
    void recordWrites(bool on);
    std::optional<Written> writtenSince(const WriteMark& mark);
    // A document's type as stored; nothing when no row has the id.
    std::optional<QString> typeOf(const QUuid& id);
    // Whether its row holds exactly this text and RTF, compared where it is stored rather than
    // read out (a long document's row runs to megabytes); false also when no row has the id.
    bool storesText(const QUuid& id, const QString& content, const std::optional<QString>& rtf);
    // Its title alone (a notebook's row runs to megabytes); nothing when no row has the id.
    std::optional<QString> titleOf(const QUuid& id);
    // A fingerprint of a notebook's stored pages read from its page rows alone (their sizes and
    // hashes): equal stamps mean the same pages. Nothing when the pages are not kept in page rows
    // (stored whole, no notebook, no row): the caller then reads the row.
    std::optional<qint64> pagesStamp(const QUuid& id);
    // The reads above on a connection of the caller's, for a worker with its own connection to
    // `openPath()` (opened by openReader). Each gives false when a step failed (what it read is
    // then not the whole).
    static std::optional<platform::sqlite::Database> openReader(const QString& path);
    static bool readStamps(platform::sqlite::Database& db, QList<DocumentEntry>& out);
    // document(id) on such a connection: `whole` is false when a step failed (nothing is then
    // known of the row), else the row, or nothing when no row has the id.
    static std::optional<DocumentEntry> readDocument(platform::sqlite::Database& db, const QUuid& id, bool& whole);
    static bool readInkStates(platform::sqlite::Database& db, QHash<QUuid, InkSyncState>& out);
    static bool readServerBaseDates(platform::sqlite::Database& db, QHash<QUuid, qint64>& out);
    // update(entry) of a text document (no pages) through a connection of its own to `path`, for
    // a worker (a long row takes a while to write): in one transaction, and only while the row
    // still holds `content` and `rtf`. The library's connection is then told by wroteElsewhere.
    enum class GuardedWrite { written, changed, failed };
    static GuardedWrite updateIfStoring(const QString& path, const DocumentEntry& entry, const QString& content,
                                        const std::optional<QString>& rtf);
    // After updateIfStoring wrote `entry`, on the library's thread: the app group's list follows.
    void wroteElsewhere(const DocumentEntry& entry);
    static bool readDrawingInk(platform::sqlite::Database& db,
                               const std::function<void(const QUuid&, const QString&, const std::optional<QByteArray>&)>& visit);

    // Publishes the given entries in their order, whatever suppressAppGroupSync says.
    void publishSummaries(const QList<DocumentEntry>& entries);
    // Queues the write of the list into the summary file of the scope current now, and returns.
    void mirrorToAppGroup(const QList<WyvraDataService::DocumentSummary>& list);
    // Queues a mirror of every row, read on the mirror's queue rather than on the caller's thread:
    // what a batch writer does once at its end.
    void refreshMirror();

    // Batch writers set it (and put the old value back) so that each write does not republish.
    bool suppressAppGroupSync() const { return m_suppressAppGroupSync; }
    void setSuppressAppGroupSync(bool suppress) { m_suppressAppGroupSync = suppress; }

    // Opens the current user's file when another one (or none) is open, and republishes.
    virtual void switchToCurrentUser();
    // Closes the connection, deletes the current user's file and publishes an empty list.
    virtual void deleteCurrentUserDatabase();
    // Publishes an empty list; the file stays for the user's next sign-in.
    virtual void clearPublishedSummaries();
    // Closes what is open, then opens and migrates the current scope's file and republishes.
    virtual void reopenForCurrentScope();

    void open();
    void migrate();
    void close();
    bool isOpen() const { return m_db.isOpen(); }
    const std::optional<QString>& openPath() const { return m_openPath; }

    // The one place where a row becomes an entry (columns in the order of the select texts) and
    // an entry the eleven values of the insert text below.
    // With `pagesUtf8`, the pages go there as stored and not into the entry.
    static std::optional<DocumentEntry> readEntry(const platform::sqlite::Statement& row,
                                                  std::optional<QByteArray>* pagesUtf8 = nullptr);
    static void bindEntry(platform::sqlite::Statement& insert, const DocumentEntry& entry);
    // Batch writers prepare their own insert from this text and bind it with bindEntry.
    static const char* const saveStatement;

    platform::SerialQueue& appGroupWriteQueue() { return m_appGroupWriteQueue; }

protected:
    // For doubles that record calls: no file is touched.
    struct Detached {};
    explicit DocumentDatabase(Detached);

private:
    // A statement prepared once per connection; reset (its bindings and read snapshot let go) when
    // the handle goes. For single-row reads and writes only: one use at a time.
    class Prepared {
    public:
        explicit Prepared(platform::sqlite::Statement* statement)
            : m_statement(statement)
        {
        }
        ~Prepared();
        Prepared(const Prepared&) = delete;
        Prepared& operator=(const Prepared&) = delete;
        platform::sqlite::Statement* operator->() const { return m_statement; }
        platform::sqlite::Statement& operator*() const { return *m_statement; }

    private:
        platform::sqlite::Statement* m_statement;
    };
    Prepared prepared(const char* sql);
    // One row read with `statement` (the select of one row but its pages) and `bodies` (its page
    // rows); `failed` tells a step that failed from a row that is not there.
    static std::optional<DocumentEntry> readOne(platform::sqlite::Database& db, platform::sqlite::Statement& statement,
                                                platform::sqlite::Statement& bodies, const QUuid& id,
                                                std::optional<QByteArray>& pagesUtf8, bool& failed);

    struct Mirror;
    struct MirrorChange;
    bool columnExists(const char* table, const char* column);
    void mirrorUpsert(const DocumentEntry& entry, qint64 rowid);
    // The row number of a document, for the mirror; 0 when none or not mirrored now.
    qint64 rowidOf(const QUuid& id);
    void mirrorRemove(const QUuid& id);
    void queueMirrorChange(MirrorChange change);
    static void removeLegacySharedDatabase();

    platform::sqlite::Database m_db;
    // Keyed by the address of the program's fixed SQL text.
    std::unordered_map<const char*, std::unique_ptr<platform::sqlite::Statement>> m_statements;
    std::optional<QString> m_openPath;
    quint64 m_openings = 0;
    struct WriteLog {
        WriteMark from;
        Written written;
        qint64 changes = 0;
        bool whole = true;
    };
    std::optional<WriteLog> m_writeLog;
    // Records a write of `id` by the statement just stepped, or of `changes` rows (`done`: it succeeded).
    void logWrite(const QUuid& id, bool inkState, bool done, std::optional<qint64> changes = std::nullopt);
    // Stores a notebook's pages in its page rows: those whose bytes changed, and drops the rows
    // past the last page.
    platform::sqlite::Status writePages(const QUuid& id, const QList<QByteArrayView>& pages, const QList<bool>& asStored = {});
    void logBaseWrite(bool done);
    bool m_suppressAppGroupSync = false;
    bool m_outOfSpace = false;
    // Touched only by work on the queue below, which is declared after it so that the work still
    // queued at destruction finds it.
    std::unique_ptr<Mirror> m_mirror;
    std::shared_ptr<std::atomic<int>> m_mirrorChangesQueued = std::make_shared<std::atomic<int>>(0);
    platform::SerialQueue m_appGroupWriteQueue{QStringLiteral("com.orvane.wyvra.documentAppGroupSync")};
    // Folds of page rows, each on its own connection; gone first, finishing what is queued.
    platform::SerialQueue m_foldQueue{QStringLiteral("com.orvane.wyvra.documentPagesFold")};
    // SQLite's own threshold for a checkpoint, in pages of the log.
    static constexpr int checkpointPages = 1000;
    std::shared_ptr<std::atomic<bool>> m_checkpointQueued = std::make_shared<std::atomic<bool>>(false);
};

} // namespace wyvra
