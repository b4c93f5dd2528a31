/*
 * Checks whole-file reads, writes and removals in the app group container against files on disk,
 * and the helpers that keep JSON records under suite keys. The fixture supplies the container
 * folder and the suite, and the tests inspect file modes, captured log lines and stored bytes as
 * well as return values. Failure comes back as a value: an absent, oversized or badly named file
 * reads as nullopt, and a write or removal under a bad name returns false. A read followed by a
 * dependent write needs a ContainerFile::Lock held across both.
 */
#include "Wyvra/appgroup/ContainerFile.h"

#include "Wyvra/appgroup/SuiteRecords.h"
#include "platform/log/Log.h"
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/Stickers.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/FileModes.h"

#include <QDir>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ContainerFileTest : public testing::AppGroupFixture {};

TEST_F(ContainerFileTest, WritesWholeFilesAndReadsThemBack)
{
    EXPECT_EQ(ContainerFile::read(u"a.json"_s), std::nullopt);
    ASSERT_TRUE(ContainerFile::write(u"a.json"_s, "[1,2]"));
    EXPECT_EQ(ContainerFile::read(u"a.json"_s), QByteArray("[1,2]"));
    ASSERT_TRUE(ContainerFile::write(u"a.json"_s, "[]"));
    EXPECT_EQ(ContainerFile::read(u"a.json"_s), QByteArray("[]"));
    EXPECT_TRUE(ContainerFile::remove(u"a.json"_s));
    EXPECT_TRUE(ContainerFile::remove(u"a.json"_s)) << "gone already counts";
    EXPECT_FALSE(fileExists(u"a.json"_s));
}

TEST_F(ContainerFileTest, FilesAreReadableByTheirOwnerOnlyWhateverTheUmask)
{
    // A umask of 022 only strips write permission from group and others, so a file created with
    // 0666 would end up as 0644. Reaching 0600 therefore takes an explicit restriction by each
    // writer.
    const testing::ScopedUmask usual(022);
    // An older file of another mode is replaced by one of the right mode.
    createFile(u"old.json"_s);
    QFile(containerPath() + u"/old.json"_s).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const struct {
        const char* name;
        std::function<std::optional<QString>()> write; // the written file's path
    } writers[] = {
        {"a container file", [&]() -> std::optional<QString> {
             return ContainerFile::write(u"a.json"_s, "[]") ? ContainerFile::path(u"a.json"_s) : std::nullopt;
         }},
        {"a replaced file", [&]() -> std::optional<QString> {
             return ContainerFile::write(u"old.json"_s, "[]") ? ContainerFile::path(u"old.json"_s) : std::nullopt;
         }},
        {"the documents mirror", [&]() -> std::optional<QString> {
             return WyvraDataService::saveDocumentSummaries({}) ? WyvraDataService::docsSyncFileURL() : std::nullopt;
         }},
        {"a sticker image", [&]() -> std::optional<QString> {
             const std::optional<QString> name = WyvraDataService::saveStickerPNG("png");
             const std::optional<QString> folder = WyvraDataService::stickerImagesDirectory();
             // Saving a sticker yields only its file name, so the path has to be joined with the
             // images folder before the mode can be looked up.
             return name && folder ? std::optional(QDir(*folder).filePath(*name)) : std::nullopt;
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        const std::optional<QString> path = writer.write();
        ASSERT_TRUE(path);
        EXPECT_EQ(testing::fileMode(*path), 0600);
    }
}

TEST_F(ContainerFileTest, OnlyPlainFileNamesAreAccepted)
{
    // The target really exists one level above the container, so a name that escaped would read,
    // overwrite or delete it. Without it, the nullopt from read could just mean that no file was
    // there.
    createFile(u"../outside.json"_s);
    for (const QString& name : {u""_s, u"."_s, u".."_s, u"../outside.json"_s, u"sub/a.json"_s, u"a\\b"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(ContainerFile::path(name), std::nullopt);
        EXPECT_EQ(ContainerFile::read(name), std::nullopt);
        EXPECT_FALSE(ContainerFile::write(name, "x"));
        EXPECT_FALSE(ContainerFile::remove(name));
    }
    EXPECT_TRUE(fileExists(u"../outside.json"_s));
}

TEST_F(ContainerFileTest, AFileBeyondItsLimitIsLeftUnreadAndInPlace)
{
    // One byte over the first limit of 1024. The limit is inclusive: the same 1025 bytes are
    // returned when the limit is 1025, and that read adds no log line.
    const QByteArray bytes(1025, 'x');
    createFile(u"big.json"_s, bytes);
    log::Capture logged;
    EXPECT_EQ(ContainerFile::read(u"big.json"_s, 1024), std::nullopt);
    EXPECT_EQ(logged.lines(), QStringList{u"[WyvraDataService] big.json is larger than 1024 bytes; left unread"_s});
    EXPECT_EQ(ContainerFile::read(u"big.json"_s, 1025), bytes);
    EXPECT_EQ(logged.lines().size(), 1);
}

TEST_F(ContainerFileTest, ReadModifyWritesUnderTheLockLoseNothing)
{
    ASSERT_TRUE(ContainerFile::write(u"count.txt"_s, "0"));
    constexpr int writers = 4;
    constexpr int rounds = 50;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([] {
            for (int round = 0; round < rounds; ++round) {
                // The lock is scoped to one round and covers both the read and the write. Without
                // it two threads could both read 7 and both write 8, and the total would fall
                // short of 4 * 50 = 200.
                ContainerFile::Lock lock(u"count.txt"_s);
                // A failed ASSERT returns from the lambda only, so this thread stops counting
                // while the others go on.
                ASSERT_TRUE(lock.isHeld());
                const int value = ContainerFile::read(u"count.txt"_s).value_or("0").toInt();
                ContainerFile::write(u"count.txt"_s, QByteArray::number(value + 1));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ContainerFile::read(u"count.txt"_s), QByteArray::number(writers * rounds));
}

struct Note {
    QString text;
    int order = 0;
    // The order of the fields here is the order of the keys in the stored JSON.
    static constexpr auto jsonFields = std::tuple{json::field("text", &Note::text), json::field("order", &Note::order)};
};

TEST_F(ContainerFileTest, RecordsInSuiteKeys)
{
    EXPECT_EQ(WyvraDataService::readRecord<Note>(u"k"_s), std::nullopt);
    EXPECT_TRUE(WyvraDataService::writeRecord<Note>(u"k"_s, Note{u"hi"_s, 2}));
    EXPECT_EQ(suite().data(u"k"_s), QByteArray(R"({"text":"hi","order":2})"));
    EXPECT_EQ(WyvraDataService::readRecord<Note>(u"k"_s).value().text, u"hi"_s);

    // The middle element has a number where text is expected. It alone is dropped, so two notes
    // remain and index 1 is "c".
    suite().setData(u"list"_s, R"([{"text":"a","order":1},{"text":5},{"text":"c","order":3}])");
    const auto notes = WyvraDataService::readRecordList<Note>(u"list"_s);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1].text, u"c"_s);

    // Writing nullopt removes the key instead of storing an empty or null record.
    WyvraDataService::writeRecord<Note>(u"k"_s, std::nullopt);
    EXPECT_FALSE(suite().object(u"k"_s).isValid());
}

} // namespace
} // namespace wyvra
