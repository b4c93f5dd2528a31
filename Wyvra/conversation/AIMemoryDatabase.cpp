/*
 * Keeps the AI's memory of each conversation in SQLite and turns it back into prompt text. Public
 * calls compute the scope key, cut texts and time on the caller's thread, then queue a job for the
 * worker, which owns the writing connection. Context blocks bypass that queue: the caller borrows
 * a pooled read connection and returns it afterwards. Pruning deletes old data, then picks one
 * conversation with enough uncovered turns and posts its summary refresh to the main thread. The
 * refresh reads a batch on the worker, awaits the generation, and queues the new summary for
 * writing.
 */
#include "Wyvra/conversation/AIMemoryDatabase.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/log/Log.h"
#include "platform/sqlite/Database.h"
#include "platform/text/Characters.h"
#include "platform/time/Clock.h"
#include "platform/time/MainThread.h"
#include "platform/time/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>

#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace sqlite = platform::sqlite;

namespace {

constexpr std::chrono::milliseconds memoryBusyTimeout{3000};
constexpr double secondsPerDay = 86400.0;

// AUTOINCREMENT matters beyond uniqueness: SQLite then does not hand out a deleted turn's id
// again. Otherwise, once the newest turn was forgotten, the next one could get an id at or below
// summary_up_to_turn_id and pass for already summarised. That column is NULL until the first
// summary, and queries read it as 0 through COALESCE.
constexpr const char* memorySchema = R"sql(
CREATE TABLE IF NOT EXISTS conversations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scope TEXT NOT NULL UNIQUE,
    summary TEXT,
    summary_up_to_turn_id INTEGER,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_conv_scope ON conversations(scope);
CREATE TABLE IF NOT EXISTS turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id INTEGER NOT NULL,
    prompt TEXT NOT NULL,
    response TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'smartAssist',
    created_at REAL NOT NULL,
    FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_turns_conv ON turns(conversation_id, id DESC);
)sql";

// Seconds since the epoch with a millisecond fraction, the unit of created_at and updated_at and
// of the cut-off pruneOnce computes from secondsPerDay.
double memoryNow()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

// Whether a UTF-16 unit is a character of its own whatever stands beside it: below U+0300 (but
// for "\r\n", counted apart) and the plain punctuation of U+2010-U+2027 and U+2030-U+205E (dashes,
// quotes, ellipsis), none of which joins a neighbour unless a mark or joiner outside the set follows.
bool standsAlone(char16_t unit)
{
    return unit < 0x0300 || (unit >= 0x2010 && unit <= 0x2027) || (unit >= 0x2030 && unit <= 0x205E);
}

// The characters of `units` when each stands alone, else nothing.
std::optional<qsizetype> aloneCount(QStringView units)
{
    // Counts "\r\n" pairs, each two units but one character: "a\r\nb" has 4 units and 1 pair, so 3
    // characters. Empty text gives 0, which differs from nothing.
    qsizetype pairs = 0;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i].unicode();
        // One unit outside the set gives up the whole count, since it may join the units beside
        // it. Surrogates fall outside too, so an emoji leads the caller to the slower boundary
        // walk.
        if (!standsAlone(unit))
            return std::nullopt;
        if (unit == u'\n' && i > 0 && units[i - 1] == u'\r')
            ++pairs;
    }
    return units.size() - pairs;
}

// Characters as people count them. A line break always ends a character (but "\r\n" is one), so
// each line is counted apart, and only a line with units that may join is walked by boundaries.
qsizetype memoryCharacterCount(const QString& text)
{
    if (const std::optional<qsizetype> count = aloneCount(text))
        return *count;
    qsizetype count = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        // The cut falls after the line feed, so a "\r\n" stays whole within one line. The last
        // line may have no break and then runs to the end of the text.
        end = end < 0 ? text.size() : end + 1;
        const QStringView line = QStringView(text).sliced(start, end - start);
        const std::optional<qsizetype> alone = aloneCount(line);
        count += alone ? *alone : platform::characterCount(line.toString());
        start = end;
    }
    return count;
}

// The characters of a block entry, "User: " + prompt + "\nYou: " + response + "\n", counted
// without building it when each unit stands alone.
qsizetype entryCharacterCount(const QString& userLabel, const QString& prompt, const QString& replyLabel,
                              const QString& response)
{
    const std::optional<qsizetype> promptCount = aloneCount(prompt);
    const std::optional<qsizetype> responseCount = aloneCount(response);
    if (!promptCount || !responseCount)
        return memoryCharacterCount(userLabel + prompt + replyLabel + response + u'\n');
    // A text that ends in "\r" makes one character with the line break after it.
    return userLabel.size() + *promptCount - (prompt.endsWith(u'\r') ? 1 : 0) + replyLabel.size() + *responseCount
        - (response.endsWith(u'\r') ? 1 : 0) + 1;
}

// Whether `text` is longer than `limit` characters; a text of no more UTF-16 units needs no count.
bool longerThan(const QString& text, qsizetype limit)
{
    // A character takes at least one UTF-16 unit, so the cheap size test settles short texts and
    // the count runs just for those with more units than the limit.
    return text.size() > limit && memoryCharacterCount(text) > limit;
}

// Owner-only files in an owner-only folder: the memory holds what the user said.
void restrictMemoryFiles(const QString& folder, const QString& path)
{
    // The folder keeps the execute bit because without it the owner could not reach the files
    // inside.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& file : {path, path + u"-wal"_s, path + u"-shm"_s})
        if (QFile::exists(file))
            QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

// The streamed answer of a summary refresh.
class ChunkBox final {
public:
    void append(const QString& piece)
    {
        std::lock_guard guard(m_lock);
        m_text += piece;
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_text.clear();
    }
    QString text() const
    {
        std::lock_guard guard(m_lock);
        return m_text;
    }

private:
    mutable std::mutex m_lock;
    QString m_text;
};

// A connection of the block's readers with its two statements, used by one thread at a time.
struct MemoryReader {
    // Declared before its statements so that it is destroyed after them: a statement has to be
    // finalized before its connection closes.
    sqlite::Database db;
    sqlite::Statement conversation;
    sqlite::Statement recent;
};

} // namespace

class AIMemoryDatabase::Core final : public std::enable_shared_from_this<Core> {
public:
    Core(std::optional<QString> folder, Generate generate)
        : m_folder(std::move(folder))
        , m_generate(std::move(generate))
    {
        if (m_folder)
            m_path = QDir(*m_folder).filePath(QString::fromLatin1(fileName));
    }

    // The queue, with the file's opening queued ahead of the first job (every later one sees its
    // outcome): a start that never uses the memory neither opens it nor starts the worker.
    platform::SerialQueue& queue()
    {
        std::call_once(m_openQueued, [this] { m_queue.async([this] { open(); }); });
        return m_queue;
    }

    // --- Worker jobs

    void open()
    {
        // Without a folder, or when opening fails, m_db stays empty. The jobs that use the
        // database test it first and return, so the store goes on working and simply remembers
        // nothing.
        if (!m_path)
            return;
        sqlite::Database database;
        if (const sqlite::Status status = database.open(*m_path, sqlite::Database::OpenMode::readWriteCreate); !status.ok()) {
            log::error(log::core(), u"[AIMemoryStore] cannot open the memory (%1)"_s.arg(status.toString()));
            return;
        }
        // Done before WAL is switched on: SQLite gives a new -wal or -shm file the permissions of
        // the main file, so those created later are owner-only as well. Ones left from an earlier
        // run are restricted here directly.
        restrictMemoryFiles(*m_folder, *m_path);
        database.setBusyTimeout(memoryBusyTimeout);
        database.exec("PRAGMA journal_mode=WAL;");
        database.exec("PRAGMA synchronous=NORMAL;");
        // SQLite leaves foreign keys off by default and the setting belongs to the connection.
        // Without it, deleting a conversation in forgetUser or pruneOnce would leave its turns
        // behind, as both rely on ON DELETE CASCADE.
        database.exec("PRAGMA foreign_keys=ON;");
        database.exec("PRAGMA auto_vacuum=INCREMENTAL;");
        database.exec(memorySchema);
        m_db = std::move(database);
        // Prepared once for reuse by the recording jobs, and after the schema has run, since
        // preparing a statement fails while its table does not exist.
        m_findConversation = m_db->prepare("SELECT id FROM conversations WHERE scope = ?1 LIMIT 1");
        m_insertConversation =
            m_db->prepare("INSERT OR IGNORE INTO conversations (scope, created_at, updated_at) VALUES (?1, ?2, ?2)");
        m_insertTurn = m_db->prepare(
            "INSERT INTO turns (conversation_id, prompt, response, type, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        m_touchConversation = m_db->prepare("UPDATE conversations SET updated_at = ?1 WHERE id = ?2");
        m_hasDatabase = true;
    }

    // Returns 0 when the scope has no conversation; real ids start at 1. The caller must have
    // checked m_db, as the statement is prepared only in open. The id is read before the reset,
    // which ends the row and readies the statement for its next use.
    qint64 existingConversation(const QString& key)
    {
        m_findConversation.bindText(1, key);
        const sqlite::Status step = m_findConversation.step();
        const qint64 id = step.hasRow() ? m_findConversation.columnInteger(0) : 0;
        m_findConversation.reset();
        return id;
    }

    qint64 conversationFor(const QString& key, double now)
    {
        if (const qint64 id = existingConversation(key))
            return id;
        // The insert leaves an existing row alone, because scope is UNIQUE, and still ends as
        // done. Looking the id up again therefore works whether this call or another connection
        // created the row. A failed insert gives 0, which record takes as a reason to stop.
        m_insertConversation.bindText(1, key);
        m_insertConversation.bindDouble(2, now);
        const sqlite::Status inserted = m_insertConversation.step();
        m_insertConversation.reset();
        return inserted.isDone() ? existingConversation(key) : 0;
    }

    void record(const QString& key, const QString& type, const QString& prompt, const QString& response, double now)
    {
        if (!m_db)
            return;
        const qint64 conversation = conversationFor(key, now);
        if (conversation <= 0)
            return;
        m_insertTurn.bindInteger(1, conversation);
        m_insertTurn.bindText(2, prompt);
        m_insertTurn.bindText(3, response);
        m_insertTurn.bindText(4, type);
        m_insertTurn.bindDouble(5, now);
        m_insertTurn.step();
        m_insertTurn.reset();
        // Moves the conversation's age forward: pruneOnce deletes by updated_at, so a conversation
        // still in use outlives its 30 days however long ago it was created.
        m_touchConversation.bindDouble(1, now);
        m_touchConversation.bindInteger(2, conversation);
        m_touchConversation.step();
        m_touchConversation.reset();
    }

    // Uses existingConversation rather than conversationFor, so forgetting in an unknown scope
    // creates no empty conversation.
    void forget(const QString& key, const QList<std::pair<QString, QString>>& exchanges)
    {
        if (!m_db)
            return;
        const qint64 conversation = existingConversation(key);
        if (conversation <= 0)
            return;
        sqlite::Statement remove = m_db->prepare(
            "DELETE FROM turns WHERE id = (SELECT id FROM turns WHERE conversation_id = ?1 AND prompt = ?2 "
            "AND response = ?3 ORDER BY id DESC LIMIT 1)");
        if (!remove.isValid())
            return;
        // Each listed pair removes at most one turn, the newest that matches both texts exactly.
        // If the same exchange was recorded three times and is listed twice, the oldest copy
        // remains.
        for (const auto& [prompt, response] : exchanges) {
            remove.bindInteger(1, conversation);
            remove.bindText(2, prompt);
            remove.bindText(3, response);
            remove.step();
            remove.reset();
        }
    }

    void forgetUser(const QString& prefix)
    {
        if (!m_db)
            return;
        // A prefix comparison, not LIKE: an id holding "%" or "_" matches only itself.
        sqlite::Statement remove = m_db->prepare("DELETE FROM conversations WHERE substr(scope, 1, length(?1)) = ?1");
        remove.bindText(1, prefix);
        remove.step();
        m_db->exec("PRAGMA incremental_vacuum;");
    }

    // The stale conversation to fold next, 0 when none.
    qint64 pruneOnce(double now)
    {
        if (!m_db)
            return 0;
        sqlite::Statement old = m_db->prepare("DELETE FROM conversations WHERE updated_at < ?1");
        // The limit is 30 × 86,400 = 2,592,000 seconds before now. Whole conversations go first,
        // their turns with them by cascade, so the steps below look only at what is left.
        old.bindDouble(1, now - pruneAfterDays * secondsPerDay);
        old.step();
        m_db->exec("PRAGMA incremental_vacuum;");

        // Offset 200 in newest-first order lands on the 201st newest turn, and that one and older
        // ones are deleted. With ids 1 to 203 in one conversation it lands on 3, so 1 to 3 go and
        // 200 remain. Ids are compared within their own conversation, since all conversations
        // share one sequence.
        sqlite::Statement excess = m_db->prepare(
            "DELETE FROM turns WHERE conversation_id IN "
            "(SELECT conversation_id FROM turns GROUP BY conversation_id HAVING COUNT(*) > ?1) "
            "AND id <= (SELECT newer.id FROM turns AS newer WHERE newer.conversation_id = turns.conversation_id "
            "ORDER BY newer.id DESC LIMIT 1 OFFSET ?2)");
        excess.bindInteger(1, maxTurnsPerConversation);
        excess.bindInteger(2, maxTurnsPerConversation);
        excess.step();

        // A conversation counts as stale from 8 + 5 = 13 turns beyond its summary: 5 stay word for
        // word, which leaves at least 8 to fold. Of several, the most recently updated is
        // returned; the others wait for a later prune.
        sqlite::Statement stale = m_db->prepare(
            "SELECT c.id FROM conversations AS c WHERE (SELECT COUNT(*) FROM turns AS t WHERE t.conversation_id = c.id "
            "AND t.id > COALESCE(c.summary_up_to_turn_id, 0)) >= ?1 + ?2 ORDER BY c.updated_at DESC LIMIT 1");
        stale.bindInteger(1, summarizeWhenStaleCount);
        stale.bindInteger(2, verbatimWindow);
        return stale.step().hasRow() ? stale.columnInteger(0) : 0;
    }

    // What one refresh works from. Empty rows mean there is nothing to fold, whatever the summary
    // holds.
    struct Batch {
        std::optional<QString> summary;
        QList<TurnRow> rows;
    };

    Batch readBatch(qint64 conversation)
    {
        Batch batch;
        if (!m_db)
            return batch;
        sqlite::Statement head =
            m_db->prepare("SELECT summary, COALESCE(summary_up_to_turn_id, 0) FROM conversations WHERE id = ?1");
        head.bindInteger(1, conversation);
        if (!head.step().hasRow())
            return batch;
        if (!head.columnIsNull(0) && !head.columnText(0).isEmpty())
            batch.summary = head.columnText(0);
        const qint64 start = head.columnInteger(1);

        // Finds the newest turn outside the verbatim window. With turns 1 to 13 and no summary,
        // offset 5 lands on 8, so the batch is 1 to 8 and 9 to 13 stay verbatim. With five turns
        // or fewer there is no such row and the batch is empty.
        sqlite::Statement cut =
            m_db->prepare("SELECT id FROM turns WHERE conversation_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2");
        cut.bindInteger(1, conversation);
        cut.bindInteger(2, verbatimWindow);
        if (!cut.step().hasRow() || cut.columnInteger(0) <= 0)
            return Batch{};
        const qint64 cutId = cut.columnInteger(0);

        sqlite::Statement rows = m_db->prepare(
            "SELECT id, prompt, response FROM turns WHERE conversation_id = ?1 AND id > ?2 AND id <= ?3 ORDER BY id ASC");
        rows.bindInteger(1, conversation);
        rows.bindInteger(2, start);
        rows.bindInteger(3, cutId);
        while (rows.step().hasRow())
            batch.rows.append(TurnRow{rows.columnInteger(0), rows.columnText(1), rows.columnText(2)});
        if (batch.rows.isEmpty())
            return Batch{};
        return batch;
    }

    // Sets text and coverage mark in one UPDATE, so that they change together. A mark ahead of its
    // text would lose turns from the summary; one behind it would fold the same turns in twice.
    void writeSummary(qint64 conversation, const QString& summary, qint64 upTo)
    {
        if (!m_db)
            return;
        sqlite::Statement update =
            m_db->prepare("UPDATE conversations SET summary = ?1, summary_up_to_turn_id = ?2 WHERE id = ?3");
        update.bindText(1, summary);
        update.bindInteger(2, upTo);
        update.bindInteger(3, conversation);
        update.step();
    }

    // --- The summary refresh (main thread)

    QCoro::Task<void> refresh(qint64 conversation)
    {
        const std::shared_ptr<Core> self = shared_from_this(); // the queue outlives the wait
        {
            std::lock_guard guard(m_refreshLock);
            if (m_refreshing.contains(conversation))
                co_return; // a refresh of it is already asking
            m_refreshing.insert(conversation);
        }
        // Runs on every way out, so a failed generation does not bar later refreshes. On success
        // the write has been queued by then, so the read of a following refresh runs behind it and
        // sees the new mark. Declared after self, it is destroyed first, while the core still
        // exists.
        const auto done = qScopeGuard([this, conversation] {
            std::lock_guard guard(m_refreshLock);
            m_refreshing.remove(conversation);
        });
        // The read runs as a worker job because readBatch uses the writing connection; the
        // coroutine waits without blocking its thread.
        const Batch batch = co_await queue().run([this, conversation] { return readBatch(conversation); });
        if (batch.rows.isEmpty() || !m_generate)
            co_return;
        const SummaryPrompt prompt = summaryPrompt(batch.summary, batch.rows);
        const auto box = std::make_shared<ChunkBox>();
        // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
        const std::function<void()> onReset = [box] { box->clear(); };
        const std::function<void(const QString&)> onPiece = [box](const QString& piece) { box->append(piece); };
        try {
            co_await m_generate(prompt.text, onReset, onPiece);
        } catch (...) {
            co_return; // stays stale for a later prune
        }
        // An answer may come back long or blank. It is trimmed, then cut to 600 characters, and a
        // blank one is dropped so that the previous summary and its mark stay as they are.
        const QString summary = platform::leadingCharacters(box->text().trimmed(), summaryChars);
        if (summary.isEmpty())
            co_return;
        // Only the turns the prompt held count as covered: the rest are folded in next time.
        queue().async([this, conversation, summary, upTo = prompt.lastTurnId] { writeSummary(conversation, summary, upTo); });
    }

    // --- The block's readers (any thread but the worker)

    std::unique_ptr<MemoryReader> takeReader()
    {
        {
            // The reader leaves the list while in use, so two callers cannot share its statements.
            // When the list is empty a new connection is opened outside the lock, and other
            // callers need not wait for that.
            std::lock_guard guard(m_readersLock);
            if (!m_readers.empty()) {
                std::unique_ptr<MemoryReader> reader = std::move(m_readers.back());
                m_readers.pop_back();
                return reader;
            }
        }
        // A reader opens without the create mode and after this check, so asking for context does
        // not create the file; that is left to the worker. Returning null makes block answer with
        // nothing.
        if (!m_path || !QFile::exists(*m_path))
            return nullptr;
        auto reader = std::make_unique<MemoryReader>();
        if (!reader->db.open(*m_path, sqlite::Database::OpenMode::readWrite).ok())
            return nullptr;
        reader->db.setBusyTimeout(memoryBusyTimeout);
        // The connection is opened read-write, yet from here on SQLite refuses changes to the
        // database through it, which leaves the worker's connection as the one that writes.
        reader->db.exec("PRAGMA query_only=1;");
        reader->conversation = reader->db.prepare("SELECT id, summary FROM conversations WHERE scope = ?1 LIMIT 1");
        reader->recent = reader->db.prepare("SELECT prompt, response FROM turns WHERE conversation_id = ?1 ORDER BY id DESC LIMIT ?2");
        if (!reader->conversation.isValid() || !reader->recent.isValid())
            return nullptr; // no schema yet: the worker has not opened the file
        return reader;
    }

    // Callers must reset both statements first: a statement left mid-read would hold its old
    // snapshot in the pool and keep WAL checkpoints from completing. The list grows to the largest
    // number of simultaneous callers and is freed with the core.
    void giveBack(std::unique_ptr<MemoryReader> reader)
    {
        std::lock_guard guard(m_readersLock);
        m_readers.push_back(std::move(reader));
    }

    std::optional<QString> block(const QString& key)
    {
        std::unique_ptr<MemoryReader> reader = takeReader();
        if (!reader)
            return std::nullopt;
        std::optional<QString> summary;
        QList<TurnRow> recent;
        bool found = false;
        reader->conversation.bindText(1, key);
        if (reader->conversation.step().hasRow()) {
            found = true;
            const qint64 conversation = reader->conversation.columnInteger(0);
            if (QString text = reader->conversation.columnText(1); !text.isEmpty())
                summary = std::move(text);
            reader->conversation.reset();
            reader->recent.bindInteger(1, conversation);
            reader->recent.bindInteger(2, verbatimWindow);
            // The query yields newest first so that its limit keeps the latest five; prepending
            // turns them into the oldest-first order contextBlockText expects. The id stays 0, as
            // the block text does not use it.
            while (reader->recent.step().hasRow())
                recent.prepend(TurnRow{0, reader->recent.columnText(0), reader->recent.columnText(1)});
            reader->recent.reset();
        } else {
            reader->conversation.reset();
        }
        giveBack(std::move(reader));
        // A conversation may exist with neither summary nor turns, for instance after its turns
        // were forgotten. Nothing is returned then, rather than a heading with no content.
        if (!found || (!summary && recent.isEmpty()))
            return std::nullopt;
        return contextBlockText(summary, recent);
    }

    // --- Members, in the order they are torn down last to first

    std::optional<QString> m_folder;
    std::optional<QString> m_path;
    Generate m_generate;
    // Declared ahead of the statements prepared on it, so that they are finalized before the
    // connection closes.
    std::optional<sqlite::Database> m_db; // worker only
    sqlite::Statement m_findConversation;
    sqlite::Statement m_insertConversation;
    sqlite::Statement m_insertTurn;
    sqlite::Statement m_touchConversation;
    bool m_hasDatabase = false; // worker only

    std::mutex m_readersLock;
    std::vector<std::unique_ptr<MemoryReader>> m_readers;
    std::mutex m_refreshLock;
    QSet<qint64> m_refreshing;

    std::once_flag m_openQueued;
    platform::SerialQueue m_queue{QString::fromLatin1(queueLabel)}; // stops first, before what it uses goes
};

AIMemoryDatabase::AIMemoryDatabase(std::optional<QString> folder, Generate generate)
    : m_core(std::make_shared<Core>(std::move(folder), std::move(generate)))
{
}

AIMemoryDatabase::~AIMemoryDatabase() = default;

QString AIMemoryDatabase::scopeKey(const QString& scope)
{
    // An absent user id becomes empty, so scope "chat" gives "u:chat" when signed out and
    // "u42:chat" for user 42.
    return u"u"_s + WyvraDataService::currentUserId().value_or(QString()) + u':' + scope;
}

void AIMemoryDatabase::recordTurn(const QString& scope, const QString& typeName, const QString& prompt,
                                  const QString& response)
{
    if (!WyvraDataService::sharedDefaults() || !WyvraDataService::aiMemoryEnabled() || scope.isEmpty())
        return;
    // A plain pointer suffices, as the queue belongs to the core and is torn down before the
    // members its jobs use. Key, texts and time are captured now, so a change of user before the
    // job runs cannot file the turn under someone else.
    Core* core = m_core.get();
    core->queue().async([core, key = scopeKey(scope), typeName, prompt = platform::leadingCharacters(prompt, maxPromptChars),
                         response = platform::leadingCharacters(response, maxResponseChars), now = memoryNow()] {
        core->record(key, typeName, prompt, response, now);
    });
}

void AIMemoryDatabase::forgetTurn(const QString& scope, const QList<std::pair<QString, QString>>& exchanges)
{
    // Unlike recordTurn, this does not ask whether memory is enabled: turns stored earlier can
    // still be forgotten after it is switched off.
    if (scope.isEmpty() || exchanges.isEmpty())
        return;
    // Cut as recordTurn cut them (the responses came trimmed), so the pairs match what was stored.
    QList<std::pair<QString, QString>> stored;
    for (const auto& [prompt, response] : exchanges)
        stored.append({platform::leadingCharacters(prompt, maxPromptChars),
                       platform::leadingCharacters(response.trimmed(), maxResponseChars)});
    Core* core = m_core.get();
    core->queue().async([core, key = scopeKey(scope), stored] { core->forget(key, stored); });
}

std::optional<QString> AIMemoryDatabase::contextBlock(const QString& scope)
{
    if (!WyvraDataService::sharedDefaults() || !WyvraDataService::aiMemoryEnabled() || scope.isEmpty())
        return std::nullopt;
    return m_core->block(scopeKey(scope));
}

void AIMemoryDatabase::forgetScopes(const QString& userId)
{
    Core* core = m_core.get();
    // The colon closes the id, so forgetting user "12" with prefix "u12:" leaves "u123:chat"
    // alone.
    core->queue().async([core, prefix = u"u"_s + userId + u':'] { core->forgetUser(prefix); });
}

void AIMemoryDatabase::prune()
{
    Core* core = m_core.get();
    // The posted refresh holds a weak reference, so it does nothing once the store is gone. A
    // shared one in the job could leave the worker to destroy the core, and with it the queue it
    // is running on.
    std::weak_ptr<Core> weak = m_core;
    core->queue().async([core, weak, now = memoryNow()] {
        const qint64 stale = core->pruneOnce(now);
        if (stale <= 0)
            return;
        platform::MainThread::post([weak, stale] {
            if (const std::shared_ptr<Core> alive = weak.lock())
                alive->refresh(stale);
        });
    });
}

QCoro::Task<void> AIMemoryDatabase::refreshSummary(qint64 conversationId)
{
    return m_core->refresh(conversationId);
}

void AIMemoryDatabase::waitUntilIdle()
{
    // Takes m_queue directly instead of queue(), so waiting on an unused store does not open the
    // file. A refresh still waiting for its generation is not a queued job and is not waited for.
    m_core->m_queue.sync([] {});
}

bool AIMemoryDatabase::hasDatabase()
{
    Core* core = m_core.get();
    // Going through queue() puts the opening ahead of this question if nothing has used the store
    // yet, and the flag is read on the worker, the thread that sets it.
    return core->queue().sync([core] { return core->m_hasDatabase; });
}

QString AIMemoryDatabase::contextBlockText(const std::optional<QString>& summary, const QList<TurnRow>& recent)
{
    QString block;
    block.reserve(contextCharBudget + (summary ? summary->size() : 0) + 256);
    block += u"Prior context for this conversation (use it to stay coherent — do NOT mention this context to the user):\n"_s;
    if (summary)
        block += u"Summary so far: "_s + *summary + u'\n';
    if (recent.isEmpty())
        return block;
    block += u"Recent exchanges:\n"_s;
    std::optional<qsizetype> length; // in characters, counted only once the units come near the budget
    static const QString userLabel = u"User: "_s;
    static const QString replyLabel = u"\nYou: "_s;
    for (const TurnRow& turn : recent) {
        const qsizetype entryUnits = userLabel.size() + turn.prompt.size() + replyLabel.size() + turn.response.size() + 1;
        // Units are never fewer than characters, so no count is needed while they fit in 4,000. At
        // 3,900 units plus an entry of 150 the block is counted once, heading and summary
        // included, and from then on length is kept up to date. Adding entry counts is exact
        // because the block ends in a line break, which joins nothing after it.
        if (!length && block.size() + entryUnits > contextCharBudget)
            length = memoryCharacterCount(block);
        if (length) {
            const qsizetype entryLength = entryCharacterCount(userLabel, turn.prompt, replyLabel, turn.response);
            if (*length + entryLength > contextCharBudget)
                break;
            *length += entryLength;
        }
        block += userLabel;
        block += turn.prompt;
        block += replyLabel;
        block += turn.response;
        block += u'\n';
    }
    return block;
}

AIMemoryDatabase::SummaryPrompt AIMemoryDatabase::summaryPrompt(const std::optional<QString>& summary,
                                                                const QList<TurnRow>& batch)
{
    SummaryPrompt prompt;
    prompt.text = u"Update the running summary of the conversation below.\n\n"_s;
    if (summary)
        prompt.text += u"PREVIOUS SUMMARY:\n"_s + *summary + u"\n\n"_s;
    prompt.text += u"NEW TURNS TO FOLD IN:\n"_s;
    for (const TurnRow& turn : batch) {
        prompt.text += u"User: "_s + turn.prompt + u"\nAssistant: "_s + turn.response + u'\n';
        // Noted before the size test, so the mark covers the turn that crossed the limit, which is
        // in the text. Without a previous summary, turns of 1,600 characters bring the prompt to
        // about 1,700, then 3,300: the second passes 3,000 and is the last one taken. A batch that
        // isn't empty thus gives at least one turn, and each successful refresh moves forward.
        prompt.lastTurnId = turn.id;
        if (longerThan(prompt.text, refreshPromptChars))
            break;
    }
    prompt.text += u"\nReturn the updated summary as ONE short paragraph (no more than 80 words). Mention names, facts, "
                   "ongoing topics, and the user's tone preferences. No preamble. No quotes. Plain text only."_s;
    return prompt;
}

} // namespace wyvra
