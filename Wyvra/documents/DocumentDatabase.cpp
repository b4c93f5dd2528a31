#include "Wyvra/documents/DocumentDatabase.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/notebooks/NotePage.h"
#include "platform/folders/Folders.h"
#include "platform/json/Json.h"
#include "platform/sqlite/Transaction.h"
#include "platform/tasks/ParallelFor.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;
using wyvra::platform::sqlite::Statement;
using wyvra::WyvraDataService::DocumentSummary;

namespace wyvra {

namespace {

constexpr auto createDocuments =
    "CREATE TABLE IF NOT EXISTS documents (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    title TEXT NOT NULL DEFAULT '',\n"
    "    content TEXT NOT NULL DEFAULT '',\n"
    "    type TEXT NOT NULL DEFAULT 'note',\n"
    "    created_at REAL NOT NULL,\n"
    "    updated_at REAL NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_doc_updated ON documents (updated_at DESC);";

constexpr auto createInkSync =
    "CREATE TABLE IF NOT EXISTS ink_sync (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    synced_rev INTEGER NOT NULL DEFAULT 0,\n"
    "    synced_hash TEXT,\n"
    "    clean_raw_hash TEXT,\n"
    "    ref_width REAL,\n"
    "    local_scale REAL NOT NULL DEFAULT 1,\n"
    "    blocked_hash TEXT,\n"
    "    too_large_bytes INTEGER NOT NULL DEFAULT 0,\n"
    "    newer_version INTEGER NOT NULL DEFAULT 0\n"
    ");";

// A notebook's pages, one row each, so that a save writes the pages that changed and not the whole
// notebook. Such a row's `pages` column is NULL and readers join its rows back into the one pages
// text, byte for byte what was written. A row written with its pages whole (by an older version or
// another writer) lets go of its page rows.
constexpr auto createNotebookPages =
    "CREATE TABLE IF NOT EXISTS notebook_pages (\n"
    "    doc_id TEXT NOT NULL,\n"
    "    page_index INTEGER NOT NULL,\n"
    "    size INTEGER NOT NULL,\n"
    "    hash INTEGER NOT NULL,\n"
    "    body TEXT NOT NULL,\n"
    "    PRIMARY KEY (doc_id, page_index)\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS notebook_pages_row_inserted AFTER INSERT ON documents\n"
    "BEGIN DELETE FROM notebook_pages WHERE doc_id = new.id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS notebook_pages_whole_written AFTER UPDATE OF pages ON documents\n"
    "WHEN new.pages IS NOT NULL BEGIN DELETE FROM notebook_pages WHERE doc_id = new.id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS notebook_pages_row_deleted AFTER DELETE ON documents\n"
    "BEGIN DELETE FROM notebook_pages WHERE doc_id = old.id; END;";
// The pages text of the row a statement stands on: the column, else its page rows joined.
#define WYVRA_PAGES_TEXT                                                                                              \
    "COALESCE(pages, (SELECT '[' || group_concat(body, ',') || ']' FROM\n"                                           \
    "    (SELECT body FROM notebook_pages WHERE doc_id = documents.id ORDER BY page_index)))"
constexpr auto pageStampsStatement = "SELECT page_index, size, hash FROM notebook_pages WHERE doc_id=?;";
constexpr auto pagesInRowsStatement = "SELECT typeof(pages) = 'null' FROM documents WHERE id=?;";
constexpr auto orderedStampsStatement = "SELECT page_index, size, hash FROM notebook_pages WHERE doc_id=? ORDER BY page_index;";
constexpr auto pageSaveStatement = "INSERT OR REPLACE INTO notebook_pages (doc_id, page_index, size, hash, body) VALUES (?, ?, ?, ?, ?);";
constexpr auto pagesAfterStatement = "DELETE FROM notebook_pages WHERE doc_id=? AND page_index>=?;";
constexpr auto pageBodiesStatement = "SELECT body FROM notebook_pages WHERE doc_id=? ORDER BY page_index;";
constexpr auto pagesFoldStatement = "UPDATE documents SET pages=? WHERE id=? AND pages IS NULL;";
constexpr auto pagesHeldStatement = "SELECT pages IS NOT NULL AND pages=? FROM documents WHERE id=?;";
constexpr auto pagesSplitStatement = "UPDATE documents SET pages=NULL WHERE id=?;";
constexpr auto pageRowsDropStatement = "DELETE FROM notebook_pages WHERE doc_id=?;";
constexpr auto pagedNotebooksStatement = "SELECT DISTINCT doc_id FROM notebook_pages;";

struct AddedColumn {
    const char* table;
    const char* column;
    const char* statement;
};

// Columns that came after the first schema, in the order they were added.
constexpr AddedColumn documentColumns[] = {
    {"documents", "content_rtf", "ALTER TABLE documents ADD COLUMN content_rtf TEXT NOT NULL DEFAULT '';"},
    {"documents", "paper_style", "ALTER TABLE documents ADD COLUMN paper_style TEXT;"},
    {"documents", "pages", "ALTER TABLE documents ADD COLUMN pages TEXT;"},
    {"documents", "sketch_ink", "ALTER TABLE documents ADD COLUMN sketch_ink TEXT;"},
    {"documents", "sketch_canvas_height", "ALTER TABLE documents ADD COLUMN sketch_canvas_height REAL;"},
};
// The server's version each row was last in step with: its change date there (milliseconds) and the
// hash of the text then.
constexpr auto createServerBase =
    "CREATE TABLE IF NOT EXISTS server_base (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    updated_ms INTEGER NOT NULL,\n"
    "    content_hash TEXT NOT NULL\n"
    ");";
// What a base knows beyond the words, added later: a row without it is compared by its words.
constexpr AddedColumn baseColumns[] = {
    {"server_base", "title", "ALTER TABLE server_base ADD COLUMN title TEXT;"},
    {"server_base", "body_hash", "ALTER TABLE server_base ADD COLUMN body_hash TEXT;"},
    {"server_base", "local_hash", "ALTER TABLE server_base ADD COLUMN local_hash TEXT;"},
};
constexpr auto baseSelectStatement = "SELECT updated_ms, content_hash, title, body_hash, local_hash FROM server_base WHERE id=?;";
constexpr auto baseSelectAllStatement = "SELECT id, updated_ms, content_hash, title, body_hash, local_hash FROM server_base;";
constexpr auto baseDatesStatement = "SELECT id, updated_ms FROM server_base;";
constexpr auto baseSaveStatement = "INSERT OR REPLACE INTO server_base (id, updated_ms, content_hash, title, body_hash, local_hash)"
                                   " VALUES (?, ?, ?, ?, ?, ?);";
constexpr auto deleteBaseStatement = "DELETE FROM server_base WHERE id=?;";
constexpr auto titlesStatement = "SELECT title FROM documents;";
constexpr AddedColumn sentHashColumn = {"ink_sync", "sent_hash", "ALTER TABLE ink_sync ADD COLUMN sent_hash TEXT;"};

constexpr auto updateStatement = "UPDATE documents SET title=?, content=?, type=?, updated_at=?, content_rtf=?,\n"
                                 "    paper_style=?, pages=?, sketch_ink=?, sketch_canvas_height=?\n"
                                 "WHERE id=?;";
constexpr auto deleteDocumentStatement = "DELETE FROM documents WHERE id=?;";
constexpr auto deleteInkStatement = "DELETE FROM ink_sync WHERE id=?;";
// The same without the pages, which are read apart (see documentWithPagesUtf8).
constexpr auto selectOneButPagesStatement = "SELECT id, title, content, type, created_at, updated_at, content_rtf,\n"
                                            "       paper_style, NULL, sketch_ink, sketch_canvas_height, rowid, typeof(pages)\n"
                                            "FROM documents WHERE id=?;";
constexpr auto selectAllStatement = "SELECT id, title, content, type, created_at, updated_at, content_rtf,\n"
                                    "       paper_style, " WYVRA_PAGES_TEXT ", sketch_ink, sketch_canvas_height\n"
                                    "FROM documents ORDER BY updated_at DESC;";
constexpr auto listStatement = "SELECT id, title, content, type, created_at, updated_at, paper_style, sketch_canvas_height\n"
                              "FROM documents ORDER BY updated_at DESC;";
constexpr auto countStatement = "SELECT count(*) FROM documents;";
constexpr auto summariesStatement = "SELECT id, title, content, type, updated_at\n"
                                    "FROM documents ORDER BY updated_at DESC;";
// The mirror's own read: the summaries with what places a row among others of the same date.
constexpr auto mirrorStatement = "SELECT id, title, content, type, updated_at, rowid\n"
                                 "FROM documents ORDER BY updated_at DESC;";
constexpr auto rowidStatement = "SELECT rowid FROM documents WHERE id=?;";
constexpr auto typeStatement = "SELECT type FROM documents WHERE id=?;";
// A missing RTF is stored as an empty text (and reads back as none); NULL reads the same.
constexpr auto sameTextStatement =
    "SELECT 1 FROM documents WHERE id=? AND content=? AND COALESCE(content_rtf, '')=?;";
constexpr auto titleStatement = "SELECT title FROM documents WHERE id=?;";
constexpr auto inkSelectStatement = "SELECT synced_rev, synced_hash, clean_raw_hash, ref_width, local_scale,\n"
                                    "       blocked_hash, too_large_bytes, newer_version, sent_hash\n"
                                    "FROM ink_sync WHERE id=?;";
constexpr auto inkSelectAllStatement = "SELECT synced_rev, synced_hash, clean_raw_hash, ref_width, local_scale,\n"
                                       "       blocked_hash, too_large_bytes, newer_version, sent_hash, id\n"
                                       "FROM ink_sync;";
// Without the documents' texts: what the sync's pull compares.
constexpr auto stampsStatement = "SELECT id, type, updated_at FROM documents\n"
                                 "WHERE title IS NOT NULL AND content IS NOT NULL AND type IS NOT NULL\n"
                                 "ORDER BY updated_at DESC;";
constexpr auto drawingInkStatement = "SELECT id, type, " WYVRA_PAGES_TEXT ", sketch_ink FROM documents\n"
                                     "WHERE type IN ('notebook', 'sketch') ORDER BY updated_at DESC;";
constexpr auto inkSaveStatement = "INSERT OR REPLACE INTO ink_sync\n"
                                  "    (id, synced_rev, synced_hash, clean_raw_hash, ref_width, local_scale,\n"
                                  "     blocked_hash, too_large_bytes, newer_version, sent_hash)\n"
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr auto legacySharedFile = "wyvra.sqlite";
const char* const fileSuffixes[] = {"", "-wal", "-shm"};

DocumentDatabase*& installed()
{
    static DocumentDatabase* current = nullptr;
    return current;
}

QString idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A row's id: only a well-formed UUID text counts (the nil UUID included).
std::optional<QUuid> parseId(const Statement& row, int column)
{
    if (row.columnIsNull(column))
        return std::nullopt;
    const QByteArrayView text = row.columnUtf8(column);
    const QUuid id = QUuid::fromString(QLatin1StringView(text)); // a UUID's text is ASCII; anything else fails
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return id;
}

// Steps through every row, handing each one whose id (at `idColumn`) is well formed to `visit`;
// whether the rows ran to their end.
template <typename Visit>
bool forEachRowWithId(Statement& statement, int idColumn, const Visit& visit)
{
    platform::sqlite::Status step;
    while ((step = statement.step()).hasRow())
        if (const auto id = parseId(statement, idColumn))
            visit(*id);
    return step.isDone();
}

double seconds1970(const QDateTime& date)
{
    return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

QDateTime date1970(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

void bindOptional(Statement& statement, int index, const std::optional<QString>& text)
{
    if (text)
        statement.bindText(index, *text);
    else
        statement.bindNull(index);
}

void bindOptional(Statement& statement, int index, const std::optional<double>& value)
{
    if (value)
        statement.bindDouble(index, *value);
    else
        statement.bindNull(index);
}

std::optional<QString> optionalText(const Statement& row, int column)
{
    if (row.columnIsNull(column))
        return std::nullopt;
    return row.columnText(column);
}

std::optional<double> optionalDouble(const Statement& row, int column)
{
    if (row.columnIsNull(column))
        return std::nullopt;
    return row.columnDouble(column);
}

// A type of the catalogue as one shared text, not a new one per row.
QString typeText(const Statement& row, int column)
{
    static const QString known[] = {u"note"_s, u"essay"_s, u"summary"_s, u"code"_s, u"custom"_s, u"notebook"_s, u"sketch"_s};
    const QByteArrayView text = row.columnUtf8(column);
    for (const QString& type : known)
        if (text.size() == type.size() && QLatin1StringView(text) == type)
            return type;
    return row.columnText(column);
}

// The listed columns of the row `statement` stands on, into `entry`; false for a row no list shows.
bool readListedRow(const Statement& statement, DocumentEntry& entry)
{
    const auto id = parseId(statement, 0);
    if (!id || statement.columnIsNull(1) || statement.columnIsNull(2) || statement.columnIsNull(3))
        return false;
    entry.id = *id;
    entry.title = statement.columnText(1);
    entry.content = statement.columnText(2);
    entry.type = typeText(statement, 3);
    entry.createdAt = date1970(statement.columnDouble(4));
    entry.updatedAt = date1970(statement.columnDouble(5));
    entry.paperStyle = optionalText(statement, 6);
    entry.sketchCanvasHeight = optionalDouble(statement, 7);
    return true;
}

QList<DocumentSummary> readSummaries(platform::sqlite::Database& db)
{
    QList<DocumentSummary> list;
    Statement statement = db.prepare(summariesStatement);
    while (statement.step().hasRow()) {
        const auto id = parseId(statement, 0);
        if (!id)
            continue;
        list.append({*id, statement.columnText(1), statement.columnText(2), statement.columnText(3),
                     date1970(statement.columnDouble(4))});
    }
    return list;
}

// A page's fingerprint, kept beside it so that a save tells the pages that changed without
// reading the stored ones. Four lanes of 64-bit multiply-rotate rounds: megabytes per save.
qint64 pageHash(QByteArrayView bytes)
{
    constexpr quint64 prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full, prime3 = 0x165667B19E3779F9ull;
    const auto round = [](quint64 lane, quint64 word) {
        lane += word * prime2;
        lane = (lane << 31) | (lane >> 33);
        return lane * prime1;
    };
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    quint64 lanes[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
    qsizetype at = 0;
    for (; at + 32 <= size; at += 32)
        for (int i = 0; i < 4; ++i) {
            quint64 word;
            std::memcpy(&word, data + at + 8 * i, 8);
            lanes[i] = round(lanes[i], word);
        }
    const auto mix = [](quint64 hash, quint64 value) {
        hash ^= value * prime3;
        hash = (hash << 27) | (hash >> 37);
        return hash * prime1 + prime2;
    };
    quint64 hash = quint64(size) * prime3;
    for (const quint64 lane : lanes)
        hash = mix(hash, round(0, lane));
    for (; at + 8 <= size; at += 8) {
        quint64 word;
        std::memcpy(&word, data + at, 8);
        hash = mix(hash, round(0, word));
    }
    for (; at < size; ++at)
        hash = mix(hash, quint8(data[at]));
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return qint64(hash);
}

// The pages of a pages text written compactly ("[" pages joined by "," "]"), so that joining them
// again gives the very same bytes; nothing for any other text, which is then stored whole.
std::optional<QList<QByteArrayView>> compactPages(const QByteArray& utf8)
{
    if (utf8.size() < 2 || utf8.front() != '[' || utf8.back() != ']')
        return std::nullopt;
    std::optional<QList<QByteArrayView>> pages = NotePage::pageElements(utf8);
    if (!pages || pages->isEmpty())
        return std::nullopt;
    const char* expected = utf8.constData() + 1;
    for (const QByteArrayView page : *pages) {
        if (page.data() != expected)
            return std::nullopt;
        expected = page.data() + page.size() + 1; // past the comma, or the closing bracket
    }
    if (expected != utf8.constData() + utf8.size())
        return std::nullopt;
    return pages;
}

void removeWithSiblings(const QString& path)
{
    for (const char* suffix : fileSuffixes)
        QFile::remove(path + QLatin1StringView(suffix));
}

// One write of a row and its page rows, all or nothing, inside a transaction or on its own (a
// kill or a failing statement halfway leaves the row as it was).
class WriteScope {
public:
    explicit WriteScope(platform::sqlite::Database& db)
        : m_db(db)
        , m_outermost(!db.inTransaction())
        , m_begin(db.exec("SAVEPOINT document_write"))
    {
    }
    ~WriteScope()
    {
        if (!m_begin.ok() || m_released)
            return;
        if (!m_outermost) {
            m_db.exec("ROLLBACK TO document_write");
            m_db.exec("RELEASE document_write");
        } else if (m_db.inTransaction()) {
            m_db.exec("ROLLBACK");
        }
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
    const platform::sqlite::Status& beginStatus() const { return m_begin; }
    platform::sqlite::Status release()
    {
        platform::sqlite::Status status = m_db.exec("RELEASE document_write");
        m_released = status.ok();
        return status;
    }

private:
    platform::sqlite::Database& m_db;
    bool m_outermost;
    platform::sqlite::Status m_begin;
    bool m_released = false;
};

// The pages of an entry about to be written: their UTF-8, and each page's part of it when they
// go into page rows. Pages given as each page's UTF-8 go there as they are.
struct PagesToWrite {
    QByteArray utf8;
    std::optional<QList<QByteArrayView>> pages;
    explicit PagesToWrite(const DocumentEntry& entry, const QList<QByteArrayView>& given = {})
    {
        if (!given.isEmpty()) {
            pages = given;
            return;
        }
        if (!entry.pages)
            return;
        utf8 = entry.pages->toUtf8();
        pages = compactPages(utf8);
    }
};

void bindEntryButPages(Statement& insert, const DocumentEntry& entry)
{
    insert.bindText(1, idText(entry.id));
    insert.bindText(2, entry.title);
    insert.bindText(3, entry.content);
    insert.bindText(4, entry.type);
    insert.bindDouble(5, seconds1970(entry.createdAt));
    insert.bindDouble(6, seconds1970(entry.updatedAt));
    insert.bindText(7, entry.contentRTF.value_or(QString()));
    bindOptional(insert, 8, entry.paperStyle);
    bindOptional(insert, 10, entry.sketchInk);
    bindOptional(insert, 11, entry.sketchCanvasHeight);
}

// The pages column of a write: NULL when they go into page rows (or there are none).
void bindPagesColumn(Statement& statement, int index, const DocumentEntry& entry, const PagesToWrite& pages)
{
    if (entry.pages && !pages.pages)
        statement.bindUtf8(index, pages.utf8);
    else
        statement.bindNull(index);
}

// updateStatement's values: the row's own, its pages column as `pages` has it.
void bindUpdate(Statement& statement, const DocumentEntry& entry, const PagesToWrite& pages)
{
    statement.bindText(1, entry.title);
    statement.bindText(2, entry.content);
    statement.bindText(3, entry.type);
    statement.bindDouble(4, seconds1970(entry.updatedAt));
    statement.bindText(5, entry.contentRTF.value_or(QString()));
    bindOptional(statement, 6, entry.paperStyle);
    bindPagesColumn(statement, 7, entry, pages);
    bindOptional(statement, 8, entry.sketchInk);
    bindOptional(statement, 9, entry.sketchCanvasHeight);
    statement.bindText(10, idText(entry.id));
}

} // namespace

const char* const DocumentDatabase::saveStatement =
    "INSERT OR REPLACE INTO documents\n"
    "    (id, title, content, type, created_at, updated_at, content_rtf,\n"
    "     paper_style, pages, sketch_ink, sketch_canvas_height)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

DocumentDatabase& DocumentDatabase::shared()
{
    if (DocumentDatabase* current = installed())
        return *current;
    static DocumentDatabase* instance = new DocumentDatabase(); // lives until the process ends
    return *instance;
}

DocumentDatabase* DocumentDatabase::install(DocumentDatabase* implementation)
{
    return std::exchange(installed(), implementation);
}

DocumentDatabase::DocumentDatabase()
{
    removeLegacySharedDatabase();
    open();
    migrate();
}

DocumentDatabase::DocumentDatabase(Detached) {}

DocumentDatabase::~DocumentDatabase() = default;

std::optional<QString> DocumentDatabase::databaseFolder()
{
    const auto support = platform::Folders::applicationSupport();
    if (!support)
        return std::nullopt;
    const auto folder = platform::Folders::ensure(*support + u"/Wyvra"_s);
    if (folder) // the library is the user's own: nobody else may list or read it
        QFile::setPermissions(*folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

std::optional<QString> DocumentDatabase::currentDatabasePath()
{
    const auto folder = databaseFolder();
    if (!folder)
        return std::nullopt;
    return *folder + u"/wyvra_"_s + WyvraDataService::userScope() + u".sqlite"_s;
}

void DocumentDatabase::removeLegacySharedDatabase()
{
    if (const auto folder = databaseFolder())
        removeWithSiblings(*folder + u'/' + QLatin1StringView(legacySharedFile));
}

void DocumentDatabase::open()
{
    const auto path = currentDatabasePath();
    if (!path)
        return;
    platform::sqlite::Database db;
    if (!db.open(*path, platform::sqlite::Database::OpenMode::readWriteCreate).ok())
        return;
    m_statements.clear(); // prepared on the connection being replaced
    m_db = std::move(db);
    m_openPath = path;
    ++m_openings;
    m_db.exec("PRAGMA journal_mode=WAL;");
    m_db.exec("PRAGMA foreign_keys=ON;");
    // A fold of page rows on the worker holds the write lock for a moment: a save waits it out.
    m_db.setBusyTimeout(std::chrono::milliseconds(5000));
    // A long document's save leaves megabytes in the log: copying them into the file is the fold
    // queue's work, on a connection of its own, not the saving thread's. One checkpoint waits
    // there at a time; a later commit's pages are taken by it.
    m_db.checkpointElsewhere(checkpointPages, [this, path = *path, queued = m_checkpointQueued] {
        if (queued->exchange(true))
            return;
        m_foldQueue.async([path, queued] {
            queued->store(false);
            platform::sqlite::Database db;
            if (!db.open(path, platform::sqlite::Database::OpenMode::readWrite).ok())
                return;
            db.setBusyTimeout(std::chrono::milliseconds(5000));
            db.exec("PRAGMA wal_checkpoint(PASSIVE);");
        });
    });
    // The library's pages are read in place rather than copied out of the file, which makes
    // every reload of a large library after the first several times faster.
    m_db.exec("PRAGMA mmap_size=1073741824;");
}

void DocumentDatabase::close()
{
    finishFolds(); // none still writing to a file that may be deleted next
    m_statements.clear();
    m_db.close();
    m_openPath.reset();
}

void DocumentDatabase::migrate()
{
    if (!isOpen())
        return;
    m_db.exec(createDocuments);
    for (const AddedColumn& added : documentColumns)
        if (!columnExists(added.table, added.column))
            m_db.exec(added.statement);
    m_db.exec(createInkSync);
    if (!columnExists(sentHashColumn.table, sentHashColumn.column))
        m_db.exec(sentHashColumn.statement);
    m_db.exec(createServerBase);
    for (const AddedColumn& added : baseColumns)
        if (!columnExists(added.table, added.column))
            m_db.exec(added.statement);
    m_db.exec(createNotebookPages);
    // Page rows left by a session that ended without closing its editor (a crash, a kill): listed
    // now, so that a notebook this session puts in rows later is not folded under its editor.
    QList<QUuid> leftOver;
    {
        Statement read = m_db.prepare(pagedNotebooksStatement);
        while (read.step().hasRow())
            leftOver.append(QUuid::fromString(read.columnText(0)));
    }
    for (const QUuid& id : leftOver)
        foldPagesLater(id);
}

bool DocumentDatabase::columnExists(const char* table, const char* column)
{
    // The table name is one of ours, never outside input.
    const std::string sql = std::string("PRAGMA table_info(") + table + ");";
    Statement info = m_db.prepare(sql);
    if (!info.isValid())
        return false;
    while (info.step().hasRow())
        if (info.columnText(1) == QLatin1StringView(column))
            return true;
    return false;
}

void DocumentDatabase::bindEntry(Statement& insert, const DocumentEntry& entry)
{
    bindEntryButPages(insert, entry);
    bindOptional(insert, 9, entry.pages);
}

std::optional<DocumentEntry> DocumentDatabase::readEntry(const Statement& row, std::optional<QByteArray>* pagesUtf8)
{
    const auto id = parseId(row, 0);
    if (!id)
        return std::nullopt;
    for (int column = 1; column <= 3; ++column)
        if (row.columnIsNull(column))
            return std::nullopt;
    DocumentEntry entry;
    entry.id = *id;
    entry.title = row.columnText(1);
    entry.content = row.columnText(2);
    entry.type = row.columnText(3);
    entry.createdAt = date1970(row.columnDouble(4));
    entry.updatedAt = date1970(row.columnDouble(5));
    if (const QString rtf = row.columnText(6); !rtf.isEmpty())
        entry.contentRTF = rtf;
    entry.paperStyle = optionalText(row, 7);
    if (pagesUtf8)
        *pagesUtf8 = row.columnIsNull(8) ? std::nullopt : std::optional<QByteArray>(row.columnBlob(8));
    else
        entry.pages = optionalText(row, 8);
    entry.sketchInk = optionalText(row, 9);
    entry.sketchCanvasHeight = optionalDouble(row, 10);
    return entry;
}

bool DocumentDatabase::save(const DocumentEntry& entry)
{
    if (!isOpen())
        return false;
    const PagesToWrite pages(entry);
    const qint64 before = m_db.totalChanges();
    WriteScope scope(m_db);
    platform::sqlite::Status status = scope.beginStatus();
    qint64 rowid = 0;
    if (status.ok()) {
        Prepared insert = prepared(saveStatement);
        bindEntryButPages(*insert, entry);
        bindPagesColumn(*insert, 9, entry, pages);
        status = insert->step();
        rowid = m_db.lastInsertRowId(); // before the page rows take their own
    }
    // A row inserted lets go of any page rows of its id: all of them are written.
    if (status.isDone() && pages.pages)
        status = writePages(entry.id, *pages.pages);
    if (status.ok())
        status = scope.release();
    const bool done = status.ok();
    m_outOfSpace = status.isDiskFull();
    logWrite(entry.id, false, done, m_db.totalChanges() - before);
    if (!done)
        return false;
    mirrorUpsert(entry, rowid); // a replaced row is a new row, after others of its date
    return true;
}

bool DocumentDatabase::update(const DocumentEntry& entry, const QList<QByteArrayView>& pagesUtf8, const QList<bool>& asStored)
{
    if (!isOpen())
        return false;
    const PagesToWrite pages(entry, pagesUtf8);
    const qint64 before = m_db.totalChanges();
    WriteScope scope(m_db);
    platform::sqlite::Status status = scope.beginStatus();
    bool found = false;
    if (status.ok()) {
        // Prepared once: a pull writes its changed rows one after the other.
        Prepared statement = prepared(updateStatement);
        bindUpdate(*statement, entry, pages);
        status = statement->step();
        found = status.isDone() && m_db.changes() >= 1;
    }
    // Only the pages that changed are written; a row without pages keeps no page rows.
    if (found && pages.pages)
        status = writePages(entry.id, *pages.pages, pagesUtf8.isEmpty() ? QList<bool>() : asStored);
    else if (found && !entry.pages)
        status = writePages(entry.id, {});
    if (found && status.ok())
        status = scope.release();
    const bool done = found && status.ok();
    m_outOfSpace = status.isDiskFull();
    logWrite(entry.id, false, status.ok(), m_db.totalChanges() - before);
    if (!done)
        return false;
    mirrorUpsert(entry, rowidOf(entry.id));
    return true;
}

platform::sqlite::Status DocumentDatabase::writePages(const QUuid& id, const QList<QByteArrayView>& pages,
                                                     const QList<bool>& asStored)
{
    const QString idString = idText(id);
    QHash<qint64, std::pair<qint64, qint64>> stored; // page index: size and hash
    platform::sqlite::Status status;
    {
        Prepared read = prepared(pageStampsStatement);
        read->bindText(1, idString);
        while ((status = read->step()).hasRow())
            stored.insert(read->columnInteger(0), {read->columnInteger(1), read->columnInteger(2)});
        if (!status.isDone())
            return status;
    }
    // The pages the caller knows as stored stay as they are; the others are fingerprinted to tell
    // the changed ones, side by side: a notebook runs to megabytes, of which a save after a stroke
    // writes one page.
    QList<qsizetype> unknown;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const auto found = stored.constFind(i);
        if (i >= asStored.size() || !asStored[i] || found == stored.constEnd() || found->first != pages[i].size())
            unknown.append(i);
    }
    std::vector<std::pair<qint64, qint64>> stamps(size_t(pages.size()));
    platform::parallelFor(unknown.size(), [&](qsizetype k) {
        const qsizetype i = unknown[k];
        stamps[size_t(i)] = {pages[i].size(), pageHash(pages[i])};
    });
    {
        Prepared write = prepared(pageSaveStatement);
        for (const qsizetype i : std::as_const(unknown)) {
            const std::pair<qint64, qint64>& stamp = stamps[size_t(i)];
            if (const auto found = stored.constFind(i); found != stored.constEnd() && *found == stamp)
                continue;
            write->bindText(1, idString);
            write->bindInteger(2, i);
            write->bindInteger(3, stamp.first);
            write->bindInteger(4, stamp.second);
            write->bindUtf8(5, pages[i]);
            status = write->step();
            write->reset();
            if (!status.isDone())
                return status;
        }
    }
    if (stored.size() <= pages.size() && std::all_of(stored.keyBegin(), stored.keyEnd(), [&](qint64 i) { return i < pages.size(); }))
        return status;
    Prepared trim = prepared(pagesAfterStatement);
    trim->bindText(1, idString);
    trim->bindInteger(2, pages.size());
    return trim->step();
}

namespace {

// The stamp of the page rows `read` (orderedStampsStatement, bound) steps through.
std::optional<qint64> stampOfRows(Statement& read)
{
    quint64 stamp = 0x9E3779B97F4A7C15ull;
    qint64 count = 0;
    platform::sqlite::Status status;
    while ((status = read.step()).hasRow()) {
        for (int column = 0; column < 3; ++column) {
            stamp ^= quint64(read.columnInteger(column)) + 0x9E3779B97F4A7C15ull + (stamp << 6) + (stamp >> 2);
            stamp *= 0xC2B2AE3D27D4EB4Full;
        }
        ++count;
    }
    if (!status.isDone() || count == 0)
        return std::nullopt;
    return qint64(stamp);
}

} // namespace

std::optional<qint64> DocumentDatabase::pagesStamp(const QUuid& id)
{
    if (!isOpen())
        return std::nullopt;
    const QString idString = idText(id);
    {
        Prepared inRows = prepared(pagesInRowsStatement);
        inRows->bindText(1, idString);
        if (!inRows->step().hasRow() || inRows->columnInteger(0) == 0)
            return std::nullopt;
    }
    Prepared read = prepared(orderedStampsStatement);
    read->bindText(1, idString);
    return stampOfRows(*read);
}

qint64 DocumentDatabase::rowidOf(const QUuid& id)
{
    if (m_suppressAppGroupSync)
        return 0; // not mirrored
    Prepared statement = prepared(rowidStatement);
    statement->bindText(1, idText(id));
    return statement->step().hasRow() ? statement->columnInteger(0) : 0;
}

void DocumentDatabase::inOneTransaction(const std::function<void()>& work)
{
    if (!isOpen()) {
        work();
        return;
    }
    platform::sqlite::Transaction transaction(m_db);
    work();
    if (transaction.beginStatus().ok())
        (void)transaction.commit();
}

std::optional<DocumentEntry> DocumentDatabase::updateFresh(
    const QUuid& id, const std::function<std::optional<DocumentEntry>(DocumentEntry)>& change)
{
    if (!isOpen())
        return std::nullopt;
    platform::sqlite::Transaction transaction(m_db);
    if (!transaction.beginStatus().ok())
        return std::nullopt;
    std::optional<DocumentEntry> current = document(id);
    if (!current)
        return std::nullopt;
    std::optional<DocumentEntry> changed = change(std::move(*current));
    if (!changed)
        return std::nullopt;
    changed->id = id;
    // The mirror is refreshed once, after the commit.
    const bool suppress = m_suppressAppGroupSync;
    m_suppressAppGroupSync = true;
    const bool written = update(*changed);
    m_suppressAppGroupSync = suppress;
    if (!written)
        return std::nullopt;
    const platform::sqlite::Status committed = transaction.commit();
    m_outOfSpace = committed.isDiskFull();
    if (!committed.ok())
        return std::nullopt;
    mirrorUpsert(*changed, rowidOf(id));
    return changed;
}

bool DocumentDatabase::deleteDocument(const QUuid& id)
{
    if (!isOpen())
        return false;
    Statement statement = m_db.prepare(deleteDocumentStatement);
    if (!statement.isValid())
        return false;
    statement.bindText(1, idText(id));
    const qint64 before = m_db.totalChanges();
    const bool done = statement.step().isDone();
    logWrite(id, false, done, m_db.totalChanges() - before); // its page rows with it
    if (!done)
        return false;
    Statement ink = m_db.prepare(deleteInkStatement);
    ink.bindText(1, idText(id));
    logWrite(id, true, ink.step().isDone());
    Statement base = m_db.prepare(deleteBaseStatement);
    base.bindText(1, idText(id));
    logBaseWrite(base.step().isDone());
    mirrorRemove(id);
    return true;
}

DocumentDatabase::Prepared::~Prepared()
{
    if (m_statement)
        m_statement->reset(); // a kept statement holds a read snapshot until it is reset
}

DocumentDatabase::Prepared DocumentDatabase::prepared(const char* sql)
{
    auto found = m_statements.find(sql);
    if (found == m_statements.end())
        found = m_statements.emplace(sql, std::make_unique<Statement>(m_db.prepare(sql))).first;
    else if (!found->second->isValid())
        *found->second = m_db.prepare(sql); // a failure to prepare is tried again, not kept
    return Prepared(found->second.get());
}

std::optional<DocumentEntry> DocumentDatabase::document(const QUuid& id)
{
    // The pages read straight into one array and converted once (SQLite joining page rows itself
    // copies megabytes several times over).
    std::optional<QByteArray> pagesUtf8;
    std::optional<DocumentEntry> entry = documentWithPagesUtf8(id, pagesUtf8);
    if (entry && pagesUtf8)
        entry->pages = QString::fromUtf8(*pagesUtf8);
    return entry;
}

std::optional<DocumentEntry> DocumentDatabase::documentWithPagesUtf8(const QUuid& id, std::optional<QByteArray>& pagesUtf8)
{
    pagesUtf8.reset();
    if (!isOpen())
        return std::nullopt;
    Prepared statement = prepared(selectOneButPagesStatement);
    Prepared bodies = prepared(pageBodiesStatement);
    bool failed = false;
    return readOne(m_db, *statement, *bodies, id, pagesUtf8, failed);
}

std::optional<DocumentEntry> DocumentDatabase::readDocument(platform::sqlite::Database& db, const QUuid& id, bool& whole)
{
    Statement statement = db.prepare(selectOneButPagesStatement);
    Statement bodies = db.prepare(pageBodiesStatement);
    whole = statement.isValid() && bodies.isValid();
    if (!whole)
        return std::nullopt;
    std::optional<QByteArray> pagesUtf8;
    bool failed = false;
    std::optional<DocumentEntry> entry = readOne(db, statement, bodies, id, pagesUtf8, failed);
    whole = !failed;
    if (entry && pagesUtf8)
        entry->pages = QString::fromUtf8(*pagesUtf8);
    return entry;
}

std::optional<DocumentEntry> DocumentDatabase::readOne(platform::sqlite::Database& db, Statement& statement, Statement& bodies,
                                                       const QUuid& id, std::optional<QByteArray>& pagesUtf8, bool& failed)
{
    statement.bindText(1, idText(id));
    if (const platform::sqlite::Status found = statement.step(); !found.hasRow()) {
        failed = !found.isDone();
        return std::nullopt;
    }
    std::optional<DocumentEntry> entry = readEntry(statement);
    if (!entry)
        return std::nullopt;
    // A notebook's pages run to megabytes: read once into their array.
    if (statement.columnText(12) != QLatin1String("null")) {
        pagesUtf8 = db.readValue("documents", "pages", statement.columnInteger(11));
        failed = !pagesUtf8;
        return failed ? std::nullopt : entry;
    }
    // Pages kept in rows of their own, joined as they were written (in the snapshot the row was
    // read in, which the statement still on it holds: a fold in between is not seen).
    bodies.bindText(1, idText(id));
    QByteArray joined;
    platform::sqlite::Status step;
    while ((step = bodies.step()).hasRow()) {
        joined.append(joined.isEmpty() ? '[' : ',');
        joined.append(bodies.columnUtf8(0));
    }
    if (!step.isDone()) {
        failed = true;
        return std::nullopt;
    }
    if (!joined.isEmpty())
        pagesUtf8 = joined.append(']');
    return entry;
}

void DocumentDatabase::foldPagesLater(const QUuid& id)
{
    if (!isOpen() || !m_openPath)
        return;
    m_foldQueue.async([path = *m_openPath, id] {
        platform::sqlite::Database db;
        if (!db.open(path, platform::sqlite::Database::OpenMode::readWrite).ok())
            return;
        db.setBusyTimeout(std::chrono::milliseconds(5000));
        foldPages(db, id);
    });
}

void DocumentDatabase::finishFolds()
{
    m_foldQueue.sync([] {});
}

DocumentDatabase::GuardedWrite DocumentDatabase::updateIfStoring(const QString& path, const DocumentEntry& entry,
                                                                 const QString& content, const std::optional<QString>& rtf)
{
    if (entry.pages)
        return GuardedWrite::failed; // a notebook's pages go through update()
    platform::sqlite::Database db;
    if (!db.open(path, platform::sqlite::Database::OpenMode::readWrite).ok())
        return GuardedWrite::failed;
    db.setBusyTimeout(std::chrono::milliseconds(5000));
    // Immediate: nothing writes the row between the comparison and the write.
    if (!db.exec("BEGIN IMMEDIATE").ok())
        return GuardedWrite::failed;
    const QString idString = idText(entry.id);
    const auto write = [&] {
        {
            Statement same = db.prepare(sameTextStatement);
            same.bindText(1, idString);
            same.bindText(2, content);
            same.bindText(3, rtf.value_or(QString()));
            const platform::sqlite::Status step = same.step();
            if (!step.hasRow())
                return step.isDone() ? GuardedWrite::changed : GuardedWrite::failed;
        }
        Statement statement = db.prepare(updateStatement);
        bindUpdate(statement, entry, PagesToWrite(entry)); // no pages: the column is NULL
        return statement.step().isDone() && db.changes() >= 1 ? GuardedWrite::written : GuardedWrite::failed;
    };
    const GuardedWrite outcome = write();
    if (outcome == GuardedWrite::written && db.exec("COMMIT").ok())
        return outcome;
    db.exec("ROLLBACK");
    return outcome == GuardedWrite::written ? GuardedWrite::failed : outcome;
}

void DocumentDatabase::wroteElsewhere(const DocumentEntry& entry)
{
    if (m_writeLog)
        m_writeLog->whole = false; // another connection wrote
    mirrorUpsert(entry, rowidOf(entry.id));
}

QCoro::Task<std::optional<qint64>> DocumentDatabase::splitPagesLater(const QUuid& id, QByteArray expected)
{
    const std::optional<QString> path = isOpen() ? m_openPath : std::nullopt;
    return m_foldQueue.run([path, id, expected = std::move(expected)]() -> std::optional<qint64> {
        platform::sqlite::Database db;
        if (!path || !db.open(*path, platform::sqlite::Database::OpenMode::readWrite).ok())
            return std::nullopt;
        db.setBusyTimeout(std::chrono::milliseconds(5000));
        return splitPages(db, id, expected);
    });
}

std::optional<qint64> DocumentDatabase::splitPages(platform::sqlite::Database& db, const QUuid& id, const QByteArray& expected)
{
    const std::optional<QList<QByteArrayView>> pages = compactPages(expected);
    if (!pages)
        return std::nullopt;
    // Immediate: no save slips in between comparing the column and moving it.
    if (!db.exec("BEGIN IMMEDIATE").ok())
        return std::nullopt;
    const QString idString = idText(id);
    const auto split = [&]() -> std::optional<qint64> {
        {
            Statement held = db.prepare(pagesHeldStatement);
            held.bindUtf8(1, expected);
            held.bindText(2, idString);
            if (!held.step().hasRow() || held.columnInteger(0) == 0)
                return std::nullopt; // no row, in rows already, or written since it was read
        }
        Statement drop = db.prepare(pageRowsDropStatement);
        drop.bindText(1, idString);
        if (!drop.step().isDone())
            return std::nullopt;
        // Nothing else of the row changes: its change date and sync state stay.
        Statement clear = db.prepare(pagesSplitStatement);
        clear.bindText(1, idString);
        if (!clear.step().isDone())
            return std::nullopt;
        Statement write = db.prepare(pageSaveStatement);
        for (qsizetype i = 0; i < pages->size(); ++i) {
            const QByteArrayView page = (*pages)[i];
            write.bindText(1, idString);
            write.bindInteger(2, i);
            write.bindInteger(3, page.size());
            write.bindInteger(4, pageHash(page));
            write.bindUtf8(5, page);
            const platform::sqlite::Status status = write.step();
            write.reset();
            if (!status.isDone())
                return std::nullopt;
        }
        Statement read = db.prepare(orderedStampsStatement);
        read.bindText(1, idString);
        return stampOfRows(read);
    };
    if (const std::optional<qint64> stamp = split(); stamp && db.exec("COMMIT").ok())
        return stamp;
    db.exec("ROLLBACK");
    return std::nullopt;
}

bool DocumentDatabase::foldPages(platform::sqlite::Database& db, const QUuid& id)
{
    // Immediate: no save slips in between reading the rows and dropping them.
    if (!db.exec("BEGIN IMMEDIATE").ok())
        return false;
    const QString idString = idText(id);
    const auto fold = [&] {
        {
            Statement inRows = db.prepare(pagesInRowsStatement);
            inRows.bindText(1, idString);
            const platform::sqlite::Status status = inRows.step();
            if (!status.hasRow() || inRows.columnInteger(0) == 0)
                return status.ok(); // no row, or pages already whole
        }
        QByteArray joined; // as documentWithPagesUtf8 joins them, so the bytes read stay the same
        {
            Statement bodies = db.prepare(pageBodiesStatement);
            bodies.bindText(1, idString);
            platform::sqlite::Status step;
            while ((step = bodies.step()).hasRow()) {
                joined.append(joined.isEmpty() ? '[' : ',');
                joined.append(bodies.columnUtf8(0));
            }
            if (!step.isDone())
                return false;
        }
        if (joined.isEmpty())
            return true;
        joined.append(']');
        // The column is written before the rows go (its trigger drops them too), and nothing
        // else of the row: its change date and sync state stay.
        Statement write = db.prepare(pagesFoldStatement);
        write.bindUtf8(1, joined);
        write.bindText(2, idString);
        if (!write.step().isDone())
            return false;
        Statement drop = db.prepare(pageRowsDropStatement);
        drop.bindText(1, idString);
        return drop.step().isDone();
    };
    if (fold() && db.exec("COMMIT").ok())
        return true;
    db.exec("ROLLBACK");
    return false;
}

QList<DocumentEntry> DocumentDatabase::allDocuments()
{
    QList<DocumentEntry> entries;
    if (!isOpen())
        return entries;
    Statement statement = m_db.prepare(selectAllStatement);
    while (statement.step().hasRow())
        if (auto entry = readEntry(statement))
            entries.append(std::move(*entry));
    return entries;
}

QList<DocumentEntry> DocumentDatabase::listedDocuments()
{
    QList<DocumentEntry> entries;
    if (!isOpen())
        return entries;
    // Counted from the index alone, so that the list is made once at its size.
    {
        Prepared statement = prepared(countStatement);
        if (statement->step().hasRow())
            entries.reserve(qsizetype(statement->columnInteger(0)));
    }
    {
        Statement statement = m_db.prepare(listStatement);
        while (statement.step().hasRow())
            if (!readListedRow(statement, entries.emplace_back()))
                entries.removeLast();
    }
    // The scan touched every page of the file through the mapping, and mapped pages count as the
    // program's memory while they stay mapped: the mapping is made anew, with none of them in it.
    m_db.exec("PRAGMA mmap_size=0;");
    m_db.exec("PRAGMA mmap_size=1073741824;");
    return entries;
}

DocumentEntry DocumentDatabase::wholeEntry(const DocumentEntry& listed)
{
    // An entry that carries any of them is whole already (and may be newer than the row).
    if (listed.contentRTF || listed.pages || listed.sketchInk)
        return listed;
    return document(listed.id).value_or(listed);
}

QList<DocumentSummary> DocumentDatabase::summaries()
{
    if (!isOpen())
        return {};
    return readSummaries(m_db);
}

namespace {

// The ink state of a row read by a statement whose first columns are those of the ink select.
InkSyncState readInkState(const Statement& row, int first)
{
    InkSyncState state;
    state.syncedRev = row.columnInteger(first);
    state.syncedHash = optionalText(row, first + 1);
    state.cleanRawHash = optionalText(row, first + 2);
    state.refWidth = optionalDouble(row, first + 3);
    const double scale = row.columnDouble(first + 4);
    state.localScale = scale > 0 ? scale : 1;
    state.blockedHash = optionalText(row, first + 5);
    state.tooLargeBytes = row.columnInteger(first + 6);
    state.newerVersion = row.columnInteger(first + 7);
    state.sentHash = optionalText(row, first + 8);
    return state;
}

} // namespace

InkSyncState DocumentDatabase::inkSyncState(const QUuid& id)
{
    if (!isOpen())
        return {};
    Prepared statement = prepared(inkSelectStatement);
    statement->bindText(1, idText(id));
    if (!statement->step().hasRow())
        return {};
    return readInkState(*statement, 0);
}

QHash<QUuid, InkSyncState> DocumentDatabase::inkSyncStates()
{
    QHash<QUuid, InkSyncState> states;
    if (isOpen())
        readInkStates(m_db, states);
    return states;
}

bool DocumentDatabase::readInkStates(platform::sqlite::Database& db, QHash<QUuid, InkSyncState>& out)
{
    Statement statement = db.prepare(inkSelectAllStatement);
    return forEachRowWithId(statement, 9, [&](const QUuid& id) { out.insert(id, readInkState(statement, 0)); });
}

QList<DocumentEntry> DocumentDatabase::documentStamps()
{
    QList<DocumentEntry> entries;
    if (isOpen())
        readStamps(m_db, entries);
    return entries;
}

QStringList DocumentDatabase::titles()
{
    QStringList out;
    if (!isOpen())
        return out;
    Statement statement = m_db.prepare(titlesStatement);
    while (statement.step().hasRow())
        out.append(statement.columnText(0));
    return out;
}

bool DocumentDatabase::readStamps(platform::sqlite::Database& db, QList<DocumentEntry>& out)
{
    Statement statement = db.prepare(stampsStatement);
    return forEachRowWithId(statement, 0, [&](const QUuid& id) {
        DocumentEntry& entry = out.emplace_back();
        entry.id = id;
        entry.type = typeText(statement, 1);
        entry.updatedAt = date1970(statement.columnDouble(2));
    });
}

void DocumentDatabase::forEachDrawingInk(const std::function<void(const QUuid&, const QString&, const std::optional<QByteArray>&)>& visit)
{
    if (isOpen())
        readDrawingInk(m_db, visit);
}

bool DocumentDatabase::readDrawingInk(platform::sqlite::Database& db,
                                      const std::function<void(const QUuid&, const QString&, const std::optional<QByteArray>&)>& visit)
{
    Statement statement = db.prepare(drawingInkStatement);
    return forEachRowWithId(statement, 0, [&](const QUuid& id) {
        const QString type = typeText(statement, 1);
        const int column = type == QLatin1String("notebook") ? 2 : 3;
        visit(id, type, statement.columnIsNull(column) ? std::nullopt : std::optional<QByteArray>(statement.columnBlob(column)));
    });
}

std::optional<DocumentDatabase::WriteMark> DocumentDatabase::writeMark()
{
    if (!isOpen() || m_db.inTransaction())
        return std::nullopt;
    const std::optional<qint64> version = m_db.dataVersion();
    if (!version)
        return std::nullopt;
    return WriteMark{m_openings, m_db.totalChanges(), *version};
}

void DocumentDatabase::recordWrites(bool on)
{
    m_writeLog.reset();
    if (!on)
        return;
    if (const std::optional<WriteMark> mark = writeMark())
        m_writeLog = WriteLog{*mark, {}, 0, true};
}

void DocumentDatabase::logWrite(const QUuid& id, bool inkState, bool done, std::optional<qint64> changes)
{
    if (!m_writeLog)
        return;
    if (!done) {
        m_writeLog->whole = false; // what it changed, if anything, is not known
        return;
    }
    (inkState ? m_writeLog->written.inkStates : m_writeLog->written.documents).insert(id);
    m_writeLog->changes += changes.value_or(m_db.changes());
}

void DocumentDatabase::logBaseWrite(bool done)
{
    // Nothing a reader of rows or ink states compares: only counted, so the log stays whole.
    if (!m_writeLog)
        return;
    if (!done)
        m_writeLog->whole = false;
    else
        m_writeLog->changes += m_db.changes();
}

std::optional<DocumentDatabase::ServerBase> DocumentDatabase::serverBase(const QUuid& id)
{
    if (!isOpen())
        return std::nullopt;
    Prepared statement = prepared(baseSelectStatement);
    statement->bindText(1, idText(id));
    if (!statement->step().hasRow())
        return std::nullopt;
    return ServerBase{statement->columnInteger(0), statement->columnText(1), optionalText(*statement, 2),
                      optionalText(*statement, 3), optionalText(*statement, 4)};
}

QHash<QUuid, DocumentDatabase::ServerBase> DocumentDatabase::serverBases()
{
    QHash<QUuid, ServerBase> out;
    if (!isOpen())
        return out;
    Statement statement = m_db.prepare(baseSelectAllStatement);
    forEachRowWithId(statement, 0, [&](const QUuid& id) {
        out.insert(id, ServerBase{statement.columnInteger(1), statement.columnText(2), optionalText(statement, 3),
                                  optionalText(statement, 4), optionalText(statement, 5)});
    });
    return out;
}

QHash<QUuid, qint64> DocumentDatabase::serverBaseDates()
{
    QHash<QUuid, qint64> out;
    if (isOpen())
        readServerBaseDates(m_db, out);
    return out;
}

bool DocumentDatabase::readServerBaseDates(platform::sqlite::Database& db, QHash<QUuid, qint64>& out)
{
    Statement statement = db.prepare(baseDatesStatement);
    return forEachRowWithId(statement, 0, [&](const QUuid& id) { out.insert(id, statement.columnInteger(1)); });
}

bool DocumentDatabase::forgetServerBase(const QUuid& id)
{
    if (!isOpen())
        return false;
    Statement statement = m_db.prepare(deleteBaseStatement);
    statement.bindText(1, idText(id));
    const bool done = statement.step().isDone();
    logBaseWrite(done);
    return done;
}

bool DocumentDatabase::setServerBase(const QUuid& id, const ServerBase& base)
{
    if (!isOpen())
        return false;
    Prepared statement = prepared(baseSaveStatement);
    if (!statement->isValid())
        return false;
    statement->bindText(1, idText(id));
    statement->bindInteger(2, base.updatedMs);
    statement->bindText(3, base.contentHash);
    bindOptional(*statement, 4, base.title);
    bindOptional(*statement, 5, base.bodyHash);
    bindOptional(*statement, 6, base.localHash);
    const bool done = statement->step().isDone();
    logBaseWrite(done);
    return done;
}

std::optional<DocumentDatabase::Written> DocumentDatabase::writtenSince(const WriteMark& mark)
{
    if (!m_writeLog || !m_writeLog->whole || m_writeLog->from != mark)
        return std::nullopt;
    const std::optional<WriteMark> now = writeMark();
    // Every row this connection changed since is one recorded, and no other connection wrote.
    if (!now || now->connection != mark.connection || now->dataVersion != mark.dataVersion
        || now->changes - mark.changes != m_writeLog->changes)
        return std::nullopt;
    return m_writeLog->written;
}

std::optional<QString> DocumentDatabase::typeOf(const QUuid& id)
{
    if (!isOpen())
        return std::nullopt;
    Prepared statement = prepared(typeStatement);
    statement->bindText(1, idText(id));
    if (!statement->step().hasRow())
        return std::nullopt;
    return typeText(*statement, 0);
}

bool DocumentDatabase::storesText(const QUuid& id, const QString& content, const std::optional<QString>& rtf)
{
    if (!isOpen())
        return false;
    Prepared statement = prepared(sameTextStatement);
    statement->bindText(1, idText(id));
    statement->bindText(2, content);
    statement->bindText(3, rtf.value_or(QString()));
    return statement->step().hasRow();
}

std::optional<QString> DocumentDatabase::titleOf(const QUuid& id)
{
    if (!isOpen())
        return std::nullopt;
    Prepared statement = prepared(titleStatement);
    statement->bindText(1, idText(id));
    if (!statement->step().hasRow() || statement->columnIsNull(0))
        return std::nullopt;
    return statement->columnText(0);
}

std::optional<platform::sqlite::Database> DocumentDatabase::openReader(const QString& path)
{
    platform::sqlite::Database db;
    if (!db.open(path, platform::sqlite::Database::OpenMode::readOnly).ok())
        return std::nullopt;
    db.exec("PRAGMA mmap_size=1073741824;");
    return db;
}

bool DocumentDatabase::setInkSyncState(const InkSyncState& state, const QUuid& id)
{
    if (!isOpen())
        return false;
    Prepared statement = prepared(inkSaveStatement);
    if (!statement->isValid())
        return false;
    statement->bindText(1, idText(id));
    statement->bindInteger(2, state.syncedRev);
    bindOptional(*statement, 3, state.syncedHash);
    bindOptional(*statement, 4, state.cleanRawHash);
    bindOptional(*statement, 5, state.refWidth);
    statement->bindDouble(6, state.localScale);
    bindOptional(*statement, 7, state.blockedHash);
    statement->bindInteger(8, state.tooLargeBytes);
    statement->bindInteger(9, state.newerVersion);
    bindOptional(*statement, 10, state.sentHash);
    const bool done = statement->step().isDone();
    logWrite(id, true, done);
    return done;
}

// The summary file's list as the queue last made it: each summary's JSON in the order of the
// database's newest-first read (change date, then row), so that a list kept up by each change
// reads as one written from scratch.
struct DocumentDatabase::Mirror {
    struct Item {
        QUuid id;
        double updated; // seconds since 1970, as stored
        qint64 rowid;
        QByteArray json;
    };
    QString name; // the file the list belongs to; empty before the first change
    std::vector<Item> items;
    bool dirty = false;

    // A list in the given order (a published one, which has no rows behind it).
    void set(const QList<DocumentSummary>& list)
    {
        items.clear();
        items.reserve(size_t(list.size()));
        for (const DocumentSummary& summary : list)
            if (std::optional<Item> item = itemOf(summary, 0))
                items.push_back(std::move(*item));
        dirty = true;
    }
    // The list of the database at `path`, read here.
    void read(const std::optional<QString>& path)
    {
        items.clear();
        dirty = true;
        platform::sqlite::Database db;
        if (!path || !db.open(*path, platform::sqlite::Database::OpenMode::readOnly).ok())
            return;
        Statement statement = db.prepare(mirrorStatement);
        while (statement.step().hasRow()) {
            const auto id = parseId(statement, 0);
            if (!id)
                continue;
            const double updated = statement.columnDouble(4);
            if (std::optional<Item> item = itemOf({*id, statement.columnText(1), statement.columnText(2),
                                                   statement.columnText(3), date1970(updated)},
                                                  statement.columnInteger(5), updated))
                items.push_back(std::move(*item));
        }
    }
    static std::optional<Item> itemOf(const DocumentSummary& summary, qint64 rowid,
                                      std::optional<double> updated = std::nullopt)
    {
        QByteArray bytes = json::encode(summary);
        if (bytes.isEmpty())
            return std::nullopt;
        return Item{summary.id, updated.value_or(seconds1970(summary.updatedAt)), rowid, std::move(bytes)};
    }
    // Written again even when the row was not listed: every delete republishes.
    void remove(const QUuid& id)
    {
        const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
        if (found != items.end())
            items.erase(found);
        dirty = true;
    }
    void upsert(const DocumentSummary& summary, qint64 rowid)
    {
        remove(summary.id);
        std::optional<Item> item = itemOf(summary, rowid);
        if (!item)
            return;
        // Newest first, and among equal dates the earlier row first; a change usually lands at the front.
        const auto at = std::upper_bound(items.begin(), items.end(), *item, [](const Item& a, const Item& b) {
            return a.updated != b.updated ? a.updated > b.updated : a.rowid < b.rowid;
        });
        items.insert(at, std::move(*item));
        dirty = true;
    }
    void flush()
    {
        if (!dirty || name.isEmpty())
            return;
        WyvraDataService::saveEncodedDocumentSummaries(name, qsizetype(items.size()),
                                                       [this](qsizetype i) -> const QByteArray& { return items[size_t(i)].json; });
        dirty = false;
    }
};

struct DocumentDatabase::MirrorChange {
    enum class Kind { rebuild, replace, upsert, remove };
    Kind kind;
    // Named when queued: a change still queued when the user changes lands in the scope of its own
    // time, never in the next user's file.
    QString name;
    std::optional<QString> path;     // the database to read the whole list from
    QList<DocumentSummary> list;     // replace
    std::optional<DocumentSummary> summary; // upsert
    QUuid id;                        // remove
    qint64 rowid = 0;                // upsert: the row's place among others of its date
};

void DocumentDatabase::queueMirrorChange(MirrorChange change)
{
    if (!m_mirror)
        m_mirror = std::make_unique<Mirror>();
    m_mirrorChangesQueued->fetch_add(1);
    m_appGroupWriteQueue.async([mirror = m_mirror.get(), queued = m_mirrorChangesQueued, change = std::move(change)] {
        if (mirror->name != change.name) {
            mirror->flush(); // the earlier file gets its last changes first
            mirror->name = change.name;
            mirror->items.clear();
            if (change.kind != MirrorChange::Kind::replace && change.kind != MirrorChange::Kind::rebuild)
                mirror->read(change.path); // the first change of this file: its list is read once, here
        }
        switch (change.kind) {
        case MirrorChange::Kind::rebuild:
            mirror->read(change.path);
            break;
        case MirrorChange::Kind::replace:
            mirror->set(change.list);
            break;
        case MirrorChange::Kind::upsert:
            mirror->upsert(*change.summary, change.rowid);
            break;
        case MirrorChange::Kind::remove:
            mirror->remove(change.id);
            break;
        }
        // A burst of changes is written once, by the last of them.
        if (queued->fetch_sub(1) == 1)
            mirror->flush();
    });
}

void DocumentDatabase::publishSummaries(const QList<DocumentEntry>& entries)
{
    QList<DocumentSummary> list;
    list.reserve(entries.size());
    for (const DocumentEntry& entry : entries)
        list.append({entry.id, entry.title, entry.content, entry.type, entry.updatedAt});
    mirrorToAppGroup(list);
}

void DocumentDatabase::mirrorToAppGroup(const QList<DocumentSummary>& list)
{
    queueMirrorChange({MirrorChange::Kind::replace, WyvraDataService::docsSyncFileName(), std::nullopt, list, std::nullopt, {}});
}

void DocumentDatabase::refreshMirror()
{
    queueMirrorChange({MirrorChange::Kind::rebuild, WyvraDataService::docsSyncFileName(), m_openPath, {}, std::nullopt, {}});
}

void DocumentDatabase::mirrorUpsert(const DocumentEntry& entry, qint64 rowid)
{
    if (m_suppressAppGroupSync)
        return;
    MirrorChange change{MirrorChange::Kind::upsert, WyvraDataService::docsSyncFileName(), m_openPath, {},
                        DocumentSummary{entry.id, entry.title, entry.content, entry.type, entry.updatedAt}, {}};
    change.rowid = rowid;
    queueMirrorChange(std::move(change));
}

void DocumentDatabase::mirrorRemove(const QUuid& id)
{
    if (m_suppressAppGroupSync)
        return;
    queueMirrorChange({MirrorChange::Kind::remove, WyvraDataService::docsSyncFileName(), m_openPath, {}, std::nullopt, id});
}

void DocumentDatabase::switchToCurrentUser()
{
    if (isOpen() && m_openPath == currentDatabasePath())
        return;
    reopenForCurrentScope();
}

void DocumentDatabase::deleteCurrentUserDatabase()
{
    close();
    if (const auto path = currentDatabasePath())
        removeWithSiblings(*path);
    mirrorToAppGroup({});
}

void DocumentDatabase::clearPublishedSummaries()
{
    publishSummaries({});
}

void DocumentDatabase::reopenForCurrentScope()
{
    close();
    open();
    migrate();
    refreshMirror();
}

} // namespace wyvra
