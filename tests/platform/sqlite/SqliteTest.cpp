/*
 * Exercises the SQLite wrapper against real databases, in memory and on disk. Database::prepare()
 * gives a Statement, which is bound, stepped, read by column and reset before it runs again. A
 * Transaction begins in its constructor and rolls back in its destructor unless it was committed.
 * Failures come back as Status values with SQLite's code and message, and a statement that did not
 * compile or a connection that did not open goes on answering with a failure.
 */
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Statement.h"
#include "platform/sqlite/Transaction.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using wyvra::platform::sqlite::Database;
using wyvra::platform::sqlite::Statement;
using wyvra::platform::sqlite::Status;
using wyvra::platform::sqlite::Transaction;

namespace {

// SQLite's result codes, as callers branch on them.
constexpr int sqliteError = 1;
constexpr int sqliteCantOpen = 14;
constexpr int sqliteConstraint = 19;
constexpr int sqliteRange = 25;

class SqliteDatabaseTest : public ::testing::Test {
protected:
    // An in-memory database lives as long as its connection, so each test starts with an empty
    // table of its own. SQLite assigns the id where an insert leaves it out.
    void SetUp() override
    {
        ASSERT_TRUE(db.open(u":memory:"_s, Database::OpenMode::readWriteCreate).ok());
        ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, d REAL, s TEXT, b BLOB)").ok());
    }

    // One step is enough: count(*) gives a single row even for an empty table.
    int rowCount()
    {
        Statement count = db.prepare("SELECT count(*) FROM t");
        EXPECT_TRUE(count.step().hasRow());
        return int(count.columnInteger(0));
    }

    Database db;
};

TEST_F(SqliteDatabaseTest, ValuesBoundByIndexAndByNameComeBackFromTheColumns)
{
    // The explicit length keeps the leading zero byte, at which a C string would already end. The
    // byte 0xff is not valid UTF-8, so a detour through text would show.
    const QByteArray blob("\0\1\2\xff", 4);
    Statement insert = db.prepare("INSERT INTO t (id, i, d, s, b) VALUES (?1, :i, :d, :s, :b)");
    ASSERT_TRUE(insert.isValid());
    EXPECT_TRUE(insert.bindInteger(1, 1).ok());
    // The low 32 bits of this value are all zero, so a pass through a 32-bit integer would bring
    // back 0.
    EXPECT_TRUE(insert.bindInteger(":i", std::numeric_limits<qint64>::min()).ok());
    EXPECT_TRUE(insert.bindDouble(":d", 0.1).ok());
    EXPECT_TRUE(insert.bindText(":s", u"Grüße 🦊"_s).ok());
    EXPECT_TRUE(insert.bindBlob(":b", blob).ok());
    EXPECT_TRUE(insert.step().isDone());

    Statement select = db.prepare("SELECT i, d, s, b FROM t WHERE id = ?1");
    select.bindInteger(1, 1);
    ASSERT_TRUE(select.step().hasRow());
    EXPECT_EQ(select.columnCount(), 4);
    EXPECT_EQ(select.columnInteger(0), std::numeric_limits<qint64>::min());
    // Exact equality holds because a REAL is stored as the same 8-byte double, with no decimal
    // text in between.
    EXPECT_EQ(select.columnDouble(1), 0.1);
    EXPECT_EQ(select.columnText(2), u"Grüße 🦊"_s);
    EXPECT_EQ(select.columnBlob(3), blob);
    EXPECT_TRUE(select.step().isDone());
}

TEST_F(SqliteDatabaseTest, NullIsDistinctFromEmptyTextAndEmptyBlob)
{
    Statement insert = db.prepare("INSERT INTO t (id, i, s, b) VALUES (?1, ?2, ?3, ?4)");
    insert.bindInteger(1, 1);
    insert.bindNull(2);
    // A null QString and a null QByteArray are stored as empty values; only bindNull() stores
    // NULL. SQLite itself takes a null data pointer for NULL, so the wrapper must not hand one on.
    insert.bindText(3, QString());
    insert.bindBlob(4, QByteArray());
    ASSERT_TRUE(insert.step().isDone());

    // Qt compares a null string equal to an empty one, so comparing the values would not tell the
    // two apart. The typeof() columns show what was really stored.
    Statement select = db.prepare("SELECT i, s, b, typeof(s), typeof(b) FROM t");
    ASSERT_TRUE(select.step().hasRow());
    EXPECT_TRUE(select.columnIsNull(0));
    EXPECT_FALSE(select.columnIsNull(1));
    EXPECT_FALSE(select.columnIsNull(2));
    EXPECT_EQ(select.columnText(1), QString());
    EXPECT_EQ(select.columnBlob(2), QByteArray());
    EXPECT_EQ(select.columnText(3), u"text"_s);
    EXPECT_EQ(select.columnText(4), u"blob"_s);
}

TEST_F(SqliteDatabaseTest, AValueIsReadWholeIntoItsArray)
{
    const QByteArray large = QByteArray(3'000'000, 'x') + "\0\xff end";
    Statement insert = db.prepare("INSERT INTO t (id, s, b) VALUES (?1, ?2, ?3)");
    const struct {
        qint64 id;
        QString text;
        // Without a value the row stores SQL NULL, which has to stay distinct from the empty array
        // of row 2.
        std::optional<QByteArray> blob;
    } rows[] = {{1, u"Grüße"_s, large}, {2, QString(), QByteArray()}, {3, u"only text"_s, std::nullopt}};
    for (const auto& row : rows) {
        // Has to come before the binds: SQLite refuses new values for a statement that has been
        // stepped and not reset. On the first pass there is nothing to undo.
        insert.reset();
        insert.bindInteger(1, row.id);
        insert.bindText(2, row.text);
        row.blob ? insert.bindBlob(3, *row.blob) : insert.bindNull(3);
        ASSERT_TRUE(insert.step().isDone());
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // Text comes back as its UTF-8 bytes: the 5 characters of "Grüße" are 7 bytes.
        EXPECT_EQ(db.readValue("t", "s", row.id), std::optional<QByteArray>(row.text.toUtf8()));
        EXPECT_EQ(db.readValue("t", "b", row.id), row.blob); // NULL reads as nothing
    }
    // A missing row and a missing column read as nothing, just as NULL does, so the result alone
    // does not tell a caller which of them it was.
    EXPECT_EQ(db.readValue("t", "b", 9), std::nullopt);
    EXPECT_EQ(db.readValue("t", "nothing", 1), std::nullopt);
}

TEST_F(SqliteDatabaseTest, ResetStatementRunsAgainWithNewValues)
{
    Statement insert = db.prepare("INSERT INTO t (i) VALUES (?1)");
    for (qint64 value : {10, 20, 30}) {
        insert.bindInteger(1, value);
        ASSERT_TRUE(insert.step().isDone());
        insert.reset();
    }
    // reset() also clears the bindings: an unbound parameter is NULL.
    ASSERT_TRUE(insert.step().isDone());
    insert.reset();

    // Four rows went in: 10, 20, 30 and one NULL. sum(i) and count(i) skip the NULL and give 60
    // and 3, while count(*) counts the row and gives 4.
    Statement select = db.prepare("SELECT sum(i), count(*), count(i) FROM t");
    ASSERT_TRUE(select.step().hasRow());
    EXPECT_EQ(select.columnInteger(0), 60);
    EXPECT_EQ(select.columnInteger(1), 4);
    EXPECT_EQ(select.columnInteger(2), 3);
}

TEST_F(SqliteDatabaseTest, TextThatLooksLikeSqlIsStoredAsAValue)
{
    // Spliced into the statement, this would close the literal and drop the table. Bound as a
    // parameter, it is never parsed as SQL.
    const QString hostile = u"x'); DROP TABLE t; --"_s;
    Statement insert = db.prepare("INSERT INTO t (s) VALUES (?1)");
    insert.bindText(1, hostile);
    ASSERT_TRUE(insert.step().isDone());

    Statement select = db.prepare("SELECT s FROM t");
    ASSERT_TRUE(select.step().hasRow());
    EXPECT_EQ(select.columnText(0), hostile);
}

TEST_F(SqliteDatabaseTest, ErrorsComeBackAsStatusesWithSqliteCodes)
{
    Statement broken = db.prepare("SELEC 1");
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.prepareStatus().code, sqliteError);
    EXPECT_TRUE(broken.prepareStatus().message.contains(u"syntax error"_s));
    // Using it reports the same error instead of crashing.
    EXPECT_EQ(broken.bindInteger(1, 1), broken.prepareStatus());
    EXPECT_EQ(broken.step(), broken.prepareStatus());

    Statement insert = db.prepare("INSERT INTO t (id) VALUES (:id)");
    // An unknown name has no index, and index 2 lies past the statement's single parameter. Both
    // are reported as out of range; if the status is ignored, the parameter simply stays NULL.
    EXPECT_EQ(insert.bindInteger(":missing", 1).code, sqliteRange);
    EXPECT_EQ(insert.bindInteger(2, 1).code, sqliteRange);

    insert.bindInteger(":id", 7);
    ASSERT_TRUE(insert.step().isDone());
    insert.reset();
    insert.bindInteger(":id", 7);
    const Status duplicate = insert.step();
    EXPECT_FALSE(duplicate.ok());
    // SQLite may give an extended code, whose low byte is the primary one: a duplicate primary key
    // is 1555, and 1555 & 0xff is 19.
    EXPECT_EQ(duplicate.code & 0xff, sqliteConstraint);
    EXPECT_FALSE(duplicate.message.isEmpty());

    EXPECT_EQ(db.exec("NOT SQL").code, sqliteError);
}

TEST_F(SqliteDatabaseTest, TransactionRollsBackUnlessCommitted)
{
    {
        // Leaves its scope without a commit, so the destructor undoes the insert and the count
        // afterwards is 0.
        Transaction transaction(db);
        ASSERT_TRUE(transaction.beginStatus().ok());
        ASSERT_TRUE(db.exec("INSERT INTO t (i) VALUES (1)").ok());
    }
    EXPECT_EQ(rowCount(), 0);

    {
        Transaction transaction(db);
        ASSERT_TRUE(db.exec("INSERT INTO t (i) VALUES (1)").ok());
        // Ends the transaction, so the destructor has nothing left to roll back and the row stays.
        EXPECT_TRUE(transaction.commit().ok());
        EXPECT_FALSE(transaction.isActive());
        EXPECT_FALSE(transaction.commit().ok()); // a second commit has nothing to commit
    }
    EXPECT_EQ(rowCount(), 1);
}

// Gives each test a fresh folder, removed with its contents at the end. The databases are locals
// of the test bodies, so they are closed before the folder goes.
class SqliteFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(SqliteFileTest, CreatedFileIsReadableByItsOwnerOnly)
{
    Database db;
    ASSERT_TRUE(db.open(path(u"a.sqlite"_s), Database::OpenMode::readWriteCreate).ok());
    // Switched on before the table is created, so that this write brings the -wal and -shm files
    // into being. The connection must stay open while they are examined, as SQLite removes both
    // when the last connection closes.
    ASSERT_TRUE(db.enableWriteAheadLog().ok());
    ASSERT_TRUE(db.exec("CREATE TABLE t (x)").ok());

    for (const QString& name : {u"a.sqlite"_s, u"a.sqlite-wal"_s, u"a.sqlite-shm"_s}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &info), 0) << qPrintable(name);
        // The log holds committed pages before they reach the main file, so its mode matters as
        // much as that of the database.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << qPrintable(name);
    }
}

TEST_F(SqliteFileTest, OpeningWhatCannotBeOpenedFails)
{
    Database db;
    // readWrite does not create a missing file. The mask reduces an extended code to its primary
    // one.
    EXPECT_EQ(db.open(path(u"missing.sqlite"_s), Database::OpenMode::readWrite).code & 0xff, sqliteCantOpen);
    EXPECT_FALSE(db.isOpen());
    // Creating the database makes the file but not the folders that lead to it.
    EXPECT_FALSE(db.open(path(u"no/such/folder/a.sqlite"_s), Database::OpenMode::readWriteCreate).ok());
    EXPECT_FALSE(db.isOpen());
    // Everything else reports the closed connection rather than crashing.
    EXPECT_FALSE(db.exec("SELECT 1").ok());
    EXPECT_FALSE(db.prepare("SELECT 1").step().ok());
}

TEST_F(SqliteFileTest, InMemoryDatabaseCannotUseWriteAheadLog)
{
    Database db;
    ASSERT_TRUE(db.open(u":memory:"_s, Database::OpenMode::readWriteCreate).ok());
    // SQLite does not treat this as an error: asked for a write-ahead log, an in-memory database
    // answers with the journal mode it keeps. The failure has to be drawn from that answer.
    EXPECT_FALSE(db.enableWriteAheadLog().ok());
}

TEST_F(SqliteFileTest, SecondWriterIsToldBusyAndGetsInOnceTheFirstCommits)
{
    Database first;
    Database second;
    ASSERT_TRUE(first.open(path(u"b.sqlite"_s), Database::OpenMode::readWriteCreate).ok());
    ASSERT_TRUE(first.enableWriteAheadLog().ok());
    ASSERT_TRUE(first.exec("CREATE TABLE t (x)").ok());
    ASSERT_TRUE(second.open(path(u"b.sqlite"_s), Database::OpenMode::readWrite).ok());
    // Both connections are used from one thread. Waiting for the lock would only use up the
    // timeout, because the commit that frees it comes later on this same thread.
    ASSERT_TRUE(second.setBusyTimeout(0ms).ok());

    auto holder = std::make_unique<Transaction>(first);
    ASSERT_TRUE(holder->beginStatus().ok());
    {
        Transaction waiting(second);
        // Refused at the begin, although the holder has written nothing yet: beginning claims the
        // write lock at once. A deferred BEGIN would succeed here and meet the lock only at its
        // first write.
        EXPECT_TRUE(waiting.beginStatus().isBusy());
        EXPECT_FALSE(waiting.isActive());
        EXPECT_TRUE(waiting.commit().isBusy()); // nothing to commit: the begin's failure again
    }
    ASSERT_TRUE(first.exec("INSERT INTO t VALUES (1)").ok());
    ASSERT_TRUE(holder->commit().ok());
    holder.reset();

    // Begins after the first commit and therefore sees its row.
    Transaction next(second);
    ASSERT_TRUE(next.beginStatus().ok());
    Statement count = second.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count.step().hasRow());
    EXPECT_EQ(count.columnInteger(0), 1);
}

// A connection that leaves its checkpoints elsewhere copies nothing into the file when a commit
// leaves a long log: it is told, and another connection's checkpoint moves the pages. Given back,
// SQLite checkpoints at the commit again.
TEST_F(SqliteFileTest, ACommitThatLeavesALongLogCallsForACheckpointElsewhere)
{
    const QString file = path(u"c.sqlite"_s);
    const auto fileSize = [&file] { return QFileInfo(file).size(); };
    Database writer;
    ASSERT_TRUE(writer.open(file, Database::OpenMode::readWriteCreate).ok());
    ASSERT_TRUE(writer.enableWriteAheadLog().ok());
    ASSERT_TRUE(writer.exec("CREATE TABLE t (x)").ok());
    int due = 0;
    writer.checkpointElsewhere(100, [&due] { ++due; });
    const QByteArray large(5 * 1024 * 1024, 'x'); // over SQLite's own threshold of 1,000 pages
    // The statement is finalized on return, so it leaves no read open that could hold back a
    // checkpoint.
    const auto insert = [&] {
        Statement statement = writer.prepare("INSERT INTO t VALUES (?)");
        statement.bindBlob(1, large);
        return statement.step().isDone();
    };
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_EQ(due, 0) << "a short log is left alone";
    const qint64 before = fileSize();
    ASSERT_TRUE(insert());
    EXPECT_EQ(due, 1);
    // The blob alone is 5 MiB, about 1,280 pages of 4 KB. A file that has grown by less still has
    // those pages waiting in the log, even though the log is past the length at which SQLite would
    // checkpoint by itself.
    EXPECT_LT(fileSize(), before + qint64(large.size()));

    Database other;
    ASSERT_TRUE(other.open(file, Database::OpenMode::readWrite).ok());
    // PASSIVE copies what it can without waiting for others. No read or write is open here, so the
    // whole log reaches the file.
    ASSERT_TRUE(other.exec("PRAGMA wal_checkpoint(PASSIVE)").ok());
    EXPECT_GE(fileSize(), before + qint64(large.size()));

    // A limit of 0 with an empty callback hands checkpoints back to SQLite. The same insert now
    // makes the file grow within its own commit, and due stays at 1.
    writer.checkpointElsewhere(0, {});
    const qint64 checkpointed = fileSize();
    ASSERT_TRUE(insert());
    EXPECT_EQ(due, 1);
    EXPECT_GE(fileSize(), checkpointed + qint64(large.size()));
}

} // namespace

// A connection takes page room as it reads pages, not room for twenty pages at its first read:
// the program keeps several small stores open for its whole life.
TEST(SqliteMemoryTest, AConnectionHoldsRoomOnlyForThePagesItHasRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"small.sqlite"_s);
    {
        Database db;
        ASSERT_TRUE(db.open(path, Database::OpenMode::readWriteCreate).ok());
        ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, s TEXT); INSERT INTO t (s) VALUES ('one')").ok());
    }
    // The counter covers the whole process, so it is read once the writing connection is closed.
    // The difference is then what the second connection, its statement and its page cache take.
    const sqlite3_int64 before = sqlite3_memory_used();
    Database db;
    ASSERT_TRUE(db.open(path, Database::OpenMode::readOnly).ok());
    Statement read = db.prepare("SELECT s FROM t");
    ASSERT_TRUE(read.step().hasRow());
    EXPECT_EQ(read.columnText(0), u"one"_s);
    // Two pages of 4 KB are read (the schema and the table); twenty would take about 85 KB.
    EXPECT_LT(sqlite3_memory_used() - before, 48 * 1024);
}
