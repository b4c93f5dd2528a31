// Where the stores live, how opening them fails, and the in-memory double.
#include "platform/defaults/MemoryDefaults.h"
#include "platform/defaults/SqliteDefaults.h"
#include "platform/folders/AppIdentity.h"
#include "platform/folders/Folders.h"
#include "platform/log/Log.h"
#include "platform/sqlite/Database.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using wyvra::platform::Defaults;
using wyvra::platform::MemoryDefaults;
using wyvra::platform::SqliteDefaults;
namespace sqlite = wyvra::platform::sqlite;

namespace {

// Exercises opening: which path a suite or the standard store gets, what a failed open returns and
// logs, and how an opener swaps the stores. The fixture redirects the data root and captures the
// log, and tests then compare files on disk, store types and log line counts. The opener and the
// standard store are state of the whole process, so the fixture resets them around each test. The
// last tests use the in-memory store directly, without the fixture.
const QString suiteName = u"group.com.orvane.wyvra.test"_s;

class DefaultsStoresTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so root and log are already in place when the
    // opener is cleared.
    DefaultsStoresTest() { Defaults::setOpener({}); }
    // Runs before root is destroyed, so the reset happens while the test's data root is still set.
    ~DefaultsStoresTest() override { Defaults::setOpener({}); } // the next standard() opens anew

    QString dataPath(const QString& relative) const { return root.path() + u"/data/"_s + relative; }
    QString suitePath() const
    {
        // A single arg() call fills both %1 places, so the suite name is the container folder as
        // well as the file's base name.
        return dataPath(u"AppGroups/%1/Library/Preferences/%1.sqlite"_s.arg(suiteName));
    }
    // The data root becomes a plain file, so no folder can be made below it.
    void breakDataRoot()
    {
        const QString file = root.path() + u"/not-a-folder"_s;
        QFile(file).open(QIODevice::WriteOnly);
        // Has to come before the open under test; a store that is already open is not what these
        // tests look at.
        qputenv(wyvra::platform::Folders::dataRootVariable, QFile::encodeName(file));
    }

    wyvra::testing::ScopedDataRoot root; // restores the variable that breakDataRoot() changes
    wyvra::log::Capture log;
};

TEST_F(DefaultsStoresTest, SuiteLivesInItsContainerAsOwnerOnlyWriteAheadLoggedFile)
{
    const std::shared_ptr<Defaults> suite = Defaults::openSuite(suiteName);
    ASSERT_TRUE(suite);
    ASSERT_TRUE(suite->setString(u"k"_s, u"v"_s));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(suitePath()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; 0600 is read and write for the
    // owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Write-ahead logging is recorded in the database file itself, so a separate read-only
    // connection can ask for it.
    sqlite::Database reader;
    ASSERT_TRUE(reader.open(suitePath(), sqlite::Database::OpenMode::readOnly).ok());
    sqlite::Statement mode = reader.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step().hasRow());
    EXPECT_EQ(mode.columnText(0), u"wal"_s);
    EXPECT_EQ(log.lines(), QStringList());
}

TEST_F(DefaultsStoresTest, EachOpenIsANewStoreOverTheSameFile)
{
    const std::shared_ptr<Defaults> first = Defaults::openSuite(suiteName);
    const std::shared_ptr<Defaults> second = Defaults::openSuite(suiteName);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);

    // One store writes and the other reads, then the roles swap for the removal, so both
    // directions are covered.
    ASSERT_TRUE(first->setInteger(u"n"_s, 7));
    EXPECT_EQ(second->integer(u"n"_s), 7); // no synchronize() needed within the file
    second->remove(u"n"_s);
    EXPECT_FALSE(first->object(u"n"_s).isValid());
}

TEST_F(DefaultsStoresTest, ValuesOutliveTheStore)
{
    // The store is a temporary that is released at the end of the statement, so the next line has
    // to read the list through a newly opened one.
    Defaults::openSuite(suiteName)->setStringArray(u"list"_s, {u"a"_s, u"b"_s});
    EXPECT_EQ(Defaults::openSuite(suiteName)->stringArray(u"list"_s), (QStringList{u"a"_s, u"b"_s}));
}

TEST_F(DefaultsStoresTest, SuiteWithoutContainerIsNullWithOneLogLine)
{
    breakDataRoot();
    EXPECT_EQ(Defaults::openSuite(suiteName), nullptr);
    // The counts cover the whole captured log: one tagged line in all, and one line that names the
    // suite.
    EXPECT_EQ(log.countContaining(u"[Defaults]"_s), 1);
    EXPECT_EQ(log.countContaining(suiteName), 1);
}

TEST_F(DefaultsStoresTest, SuiteFileThatIsNoDatabaseIsNullWithOneLogLine)
{
    ASSERT_TRUE(Defaults::openSuite(suiteName)); // makes the folders
    QFile file(suitePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 4096 bytes of 'x' do not start with the SQLite header, so the file cannot be taken for a
    // database.
    file.write(QByteArray(4096, 'x'));
    file.close();
    // A leftover log could supply valid pages in place of the overwritten ones. The results are
    // ignored because the files may already be gone.
    QFile::remove(suitePath() + u"-wal"_s);
    QFile::remove(suitePath() + u"-shm"_s);

    EXPECT_EQ(Defaults::openSuite(suiteName), nullptr);
    EXPECT_EQ(log.countContaining(u"[Defaults] cannot open suite "_s + suiteName), 1);
}

TEST_F(DefaultsStoresTest, SuiteNamesThatAreNoFolderNamesAreRefused)
{
    for (const QString& name : {u""_s, u"../escape"_s, u".hidden"_s})
        EXPECT_EQ(Defaults::openSuite(name), nullptr) << qPrintable(name);
    // The capture adds up over the loop: three refused names, one line for each.
    EXPECT_EQ(log.countContaining(u"[Defaults]"_s), 3);
}

TEST_F(DefaultsStoresTest, StandardDefaultsAreOneFileStorePerProcess)
{
    const std::shared_ptr<Defaults> standard = Defaults::standard();
    ASSERT_TRUE(dynamic_cast<SqliteDefaults*>(standard.get()));
    // Compares pointers, so a second store over the same file would not pass.
    EXPECT_EQ(Defaults::standard(), standard);
    ASSERT_TRUE(standard->setBool(u"b"_s, true));

    const QString bundleId = wyvra::platform::AppIdentity::bundleId();
    // The standard file is at <id>/Preferences, while a suite of that name would be at
    // AppGroups/<id>/Library/Preferences.
    EXPECT_TRUE(QFileInfo::exists(dataPath(u"%1/Preferences/%1.sqlite"_s.arg(bundleId))));
    // Not the suite: a suite of the same name as the program is another file.
    EXPECT_FALSE(Defaults::openSuite(bundleId)->object(u"b"_s).isValid());
}

TEST_F(DefaultsStoresTest, StandardDefaultsFallBackToMemoryWithOneLogLine)
{
    // Must precede the first standard() call, because the store made there is kept for later
    // calls.
    breakDataRoot();
    const std::shared_ptr<Defaults> standard = Defaults::standard();
    ASSERT_TRUE(dynamic_cast<MemoryDefaults*>(standard.get()));
    EXPECT_EQ(Defaults::standard(), standard);
    // Counted after two calls, so it also shows that the second one did not try and fail again.
    EXPECT_EQ(log.countContaining(u"[Defaults]"_s), 1);

    ASSERT_TRUE(standard->setString(u"k"_s, u"v"_s));
    // Fetched anew on purpose: memory contents are found again only if the same object is
    // returned.
    EXPECT_EQ(Defaults::standard()->string(u"k"_s), u"v"_s);
}

TEST_F(DefaultsStoresTest, OpenerReplacesBothStoresUntilCleared)
{
    auto standard = std::make_shared<MemoryDefaults>();
    auto suite = std::make_shared<MemoryDefaults>();
    QStringList asked;
    // The empty name stands for the standard store. The lambda holds references to locals, so it
    // must be cleared before this test returns.
    Defaults::setOpener([&](const QString& name) -> std::shared_ptr<Defaults> {
        asked.append(name);
        return name.isEmpty() ? std::shared_ptr<Defaults>(standard) : std::shared_ptr<Defaults>(suite);
    });
    EXPECT_EQ(Defaults::standard(), standard);
    EXPECT_EQ(Defaults::openSuite(suiteName), suite);
    EXPECT_EQ(asked, (QStringList{QString(), suiteName}));

    Defaults::setOpener({});
    EXPECT_TRUE(dynamic_cast<SqliteDefaults*>(Defaults::openSuite(suiteName).get()));
    // Clearing also drops the remembered standard store; otherwise this would still be the
    // in-memory one.
    EXPECT_TRUE(dynamic_cast<SqliteDefaults*>(Defaults::standard().get()));
}

TEST(MemoryDefaultsDouble, FailingWritesChangeNothing)
{
    MemoryDefaults store;
    ASSERT_TRUE(store.setString(u"kept"_s, u"old"_s));

    store.setFailWrites(true);
    EXPECT_FALSE(store.setString(u"kept"_s, u"new"_s));
    EXPECT_FALSE(store.setString(u"added"_s, u"x"_s));
    // An invalid value normally unsets the key, so removal by this route has to fail as well.
    EXPECT_FALSE(store.set(u"kept"_s, QVariant()));
    // Gives no result to check; the reads below show that the key survived.
    store.remove(u"kept"_s);
    EXPECT_EQ(store.string(u"kept"_s), u"old"_s);
    EXPECT_EQ(store.keys(), QStringList{u"kept"_s});

    store.setFailWrites(false);
    EXPECT_TRUE(store.setString(u"added"_s, u"x"_s));
    // The key written last is expected first, so the list is not in order of insertion.
    EXPECT_EQ(store.keys(), (QStringList{u"added"_s, u"kept"_s}));
}

TEST(MemoryDefaultsDouble, CountsAndFailsSynchronize)
{
    MemoryDefaults store;
    EXPECT_TRUE(store.synchronize());
    store.setFailSynchronize(true);
    EXPECT_FALSE(store.synchronize());
    // The failed call counts too: one success and one failure make 2.
    EXPECT_EQ(store.synchronizeCount(), 2);
}

} // namespace
