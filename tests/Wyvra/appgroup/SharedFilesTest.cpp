/*
 * Covers the files kept in the app group's container: the history, the document mirror, the
 * profile picture and the stickers. Their names carry a scope taken from the current user id at
 * the time of each call, so the fixture sets that id first. The tests of the first fixture write
 * or damage files by hand, then check both what the readers return and which bytes are left. The
 * second fixture uses the real suite and starts a second process, so that both sides change one
 * file at the same time and no change may get lost.
 */
#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/SharedFiles.h"

#include "Wyvra/appgroup/ContainerFile.h"
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/SharedFilesHistory.h"
#include "Wyvra/appgroup/SharedFilesProfileImage.h"
#include "Wyvra/appgroup/Stickers.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/json/Json.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/EventLoopWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

namespace Data = WyvraDataService;
using Data::DocumentSummary;
using Data::HistoryEntry;

using wyvra::testing::generousMs;

using testing::since2001;

// Works as user 42 unless a test switches. historyFile() and writeHistoryFile() name that user's
// file outright and deal in raw bytes, whoever is current; historyInputs() goes through
// loadHistory(), so it follows the current user and shows only records that decode.
class SharedFilesTest : public testing::AppGroupFixture {
protected:
    SharedFilesTest() { Data::setCurrentUserId(u"42"_s); }

    std::optional<QByteArray> historyFile() const { return ContainerFile::read(u"wyvra_history_u42.json"_s); }
    void writeHistoryFile(const QByteArray& bytes) const { createFile(u"wyvra_history_u42.json"_s, bytes); }
    QStringList historyInputs() const
    {
        QStringList inputs;
        for (const HistoryEntry& entry : Data::loadHistory())
            inputs.append(entry.input);
        return inputs;
    }

    // The container folder cannot be had for the rest of the test.
    void withoutContainer()
    {
        // Puts a plain file where the container's parent folder was, so no folder can be created
        // beneath it, not even by the superuser, whom permissions would not stop. A failing ASSERT
        // leaves only this helper; the calling test runs on.
        const QString groups = QFileInfo(containerPath()).path();
        ASSERT_TRUE(QDir(groups).removeRecursively());
        QFile blocker(groups);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        ASSERT_EQ(Data::containerPath(), std::nullopt);
    }
};

TEST_F(SharedFilesTest, FileNamesCarryTheUserScopeOfTheMoment)
{
    struct Case {
        std::optional<QString> userId;
        QString scope;
    };
    // No user gives "anon"; an id gets the prefix "u" after trimming, so " 7\n" becomes "u7".
    for (const Case& c : {Case{std::nullopt, u"anon"_s}, Case{u"42"_s, u"u42"_s}, Case{u" 7\n"_s, u"u7"_s}}) {
        SCOPED_TRACE(c.scope.toStdString());
        Data::setCurrentUserId(c.userId);
        const QString container = containerPath() + u'/';
        EXPECT_EQ(Data::stickersFileURL(), container + u"wyvra_stickers_"_s + c.scope + u".json"_s);
        EXPECT_EQ(Data::docsSyncFileURL(), container + u"wyvra_docs_sync_"_s + c.scope + u".json"_s);
        EXPECT_EQ(Data::profileImageURL(), container + u"profile-avatar-"_s + c.scope + u".png"_s);
        EXPECT_EQ(Data::stickerImagesDirectory(), container + u"wyvra_sticker_images_"_s + c.scope);
        // The history name is checked by its effect: after an append, the file must be there.
        Data::appendHistory(u"q"_s, u"a"_s, u"writing"_s);
        EXPECT_TRUE(fileExists(u"wyvra_history_"_s + c.scope + u".json"_s));
    }
}

TEST_F(SharedFilesTest, GlobalFilesOfEarlierVersionsAreNotRead)
{
    // Both files hold complete records, so empty results show that the names without a scope are
    // ignored, not that the contents were refused.
    createFile(u"wyvra_history.json"_s, R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","input":"old","output":"a","intent":"","timestamp":1}])");
    createFile(u"wyvra_docs_sync.json"_s, R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"t","content":"c","type":"note","updatedAt":1}])");
    EXPECT_EQ(Data::loadHistory(), QList<HistoryEntry>{});
    EXPECT_EQ(Data::loadDocumentSummaries(), QList<DocumentSummary>{});
}

TEST_F(SharedFilesTest, RecordsEncodeWithTheirExactFieldNames)
{
    HistoryEntry answer;
    answer.id = QUuid(u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
    answer.input = u"fix: teh cat"_s;
    answer.output = u"the cat"_s;
    answer.intent = u"correction"_s;
    // since2001() takes milliseconds and the file holds seconds, so 757'382'400'125 becomes
    // 757382400.125. The id is written in upper case, although it is given in lower case here.
    answer.timestamp = since2001(757'382'400'125);
    EXPECT_EQ(json::encode(QList<HistoryEntry>{answer}),
              QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","input":"fix: teh cat","output":"the cat",)"
                         R"("intent":"correction","timestamp":757382400.125}])"));

    DocumentSummary document;
    document.id = QUuid(u"7c9e6679-7425-40de-944b-e07fc1f90ae7"_s);
    document.title = u"Plan"_s;
    document.content = u"Line one\n\"two\""_s;
    document.type = u"note"_s;
    // Times before the reference point are negative: -1'500 ms is written as -1.5.
    document.updatedAt = since2001(-1'500);
    ASSERT_TRUE(Data::saveDocumentSummaries({document}));
    EXPECT_EQ(ContainerFile::read(u"wyvra_docs_sync_u42.json"_s),
              QByteArray(R"([{"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","title":"Plan","content":"Line one\n\"two\"",)"
                         R"("type":"note","updatedAt":-1.5}])"));
    EXPECT_EQ(Data::loadDocumentSummaries(), QList<DocumentSummary>{document});
}

TEST_F(SharedFilesTest, ReadersKeepTheRecordsThatDecode)
{
    // Used bare, where an object must not pass for a list, and beside bad records, which must not
    // take it down with them. Its lower-case id must decode as well.
    const QByteArray good = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","input":"q","output":"a","intent":"","timestamp":2.5})";
    struct Case {
        const char* name;
        // nullopt means no file at all, as opposed to one that exists but is empty.
        std::optional<QByteArray> file;
        QStringList inputs;
    };
    // A file that is not a list gives nothing, while in a list each record stands or falls alone.
    // The intent may be empty, as in the good record, but may not be absent.
    const Case cases[] = {
        {"missing", std::nullopt, {}},
        {"empty", "", {}},
        {"not JSON", "[{", {}},
        {"an object", good, {}},
        {"one good record", "[" + good + "]", {u"q"_s}},
        {"a record without intent", R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","input":"x","output":"a","timestamp":1},)" + good + "]", {u"q"_s}},
        {"a record with a bad id", R"([{"id":"not-a-uuid","input":"x","output":"a","intent":"","timestamp":1},)" + good + "]", {u"q"_s}},
        {"a null in the list", "[null," + good + "]", {u"q"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in each round, so that no case sees the file of the one before.
        QFile::remove(containerPath() + u"/wyvra_history_u42.json"_s);
        if (c.file)
            writeHistoryFile(*c.file);
        EXPECT_EQ(historyInputs(), c.inputs);
    }
}

TEST_F(SharedFilesTest, AppendingPutsTheNewestFirstAndKeepsAHundred)
{
    const testing::ScopedManualClock clock;
    for (int i = 1; i <= 101; ++i) {
        Data::appendHistory(u"question "_s + QString::number(i), u"answer"_s, u"question"_s);
        // Also runs after the last append, so the clock ends one second past the newest entry; the
        // timestamp check below allows for that.
        clock->advance(1);
    }
    const QList<HistoryEntry> history = Data::loadHistory();
    // Of 101 entries the oldest, "question 1", falls off the end, which leaves "question 2" last.
    ASSERT_EQ(history.size(), 100);
    EXPECT_EQ(history.first().input, u"question 101"_s);
    EXPECT_EQ(history.last().input, u"question 2"_s);
    EXPECT_EQ(history.first().timestamp, clock->currentTime().addSecs(-1));
    QSet<QUuid> ids;
    for (const HistoryEntry& entry : history)
        ids.insert(entry.id);
    EXPECT_EQ(ids.size(), 100) << "every entry has its own id";
}

TEST_F(SharedFilesTest, AnAnswerWithoutInputOrOutputIsNotRecorded)
{
    Data::appendHistory(u""_s, u"answer"_s, u"writing"_s);
    Data::appendHistory(u"question"_s, u""_s, u"writing"_s);
    EXPECT_FALSE(historyFile()) << "not even created";

    Data::appendHistory(u" "_s, u"\n"_s, u""_s); // not trimmed for the test; an empty intent is kept
    const auto before = historyFile();
    // Needed for the last comparison: two missing files would be equal too.
    ASSERT_TRUE(before);
    EXPECT_EQ(Data::loadHistory().value(0).intent, u""_s);
    Data::appendHistory(u""_s, u"answer"_s, u"writing"_s);
    // Compares the bytes, so a refused append must leave the file exactly as it was.
    EXPECT_EQ(historyFile(), before);
}

TEST_F(SharedFilesTest, OneMalformedRecordDoesNotCostTheOthers)
{
    // Appending reads the list, puts the new entry in front and writes it back. The first record
    // lacks most of its fields and is lost in that step; the second must survive it.
    writeHistoryFile(R"([{"input":"malformed"},)"
                     R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","input":"kept","output":"a","intent":"math","timestamp":1}])");
    Data::appendHistory(u"new"_s, u"answer"_s, u"writing"_s);
    EXPECT_EQ(historyInputs(), (QStringList{u"new"_s, u"kept"_s}));

    // A list without one usable record is still a list, so the append goes ahead.
    writeHistoryFile(R"([{"input":"malformed"}])");
    Data::appendHistory(u"new"_s, u"answer"_s, u"writing"_s);
    EXPECT_EQ(historyInputs(), QStringList{u"new"_s});
    // Counts the records that fail to decode. Zero shows that the malformed one has left the file
    // and is not merely passed over by the reader.
    EXPECT_EQ(json::decodeEach<HistoryEntry>(*historyFile())->skipped, 0) << "exactly one entry in the file";
}

TEST_F(SharedFilesTest, AFileThatCannotBeReadAsAListIsNotReplaced)
{
    // Cut-off JSON, an object and a text: none is a list whose records could be carried over. The
    // new entry is given up rather than the old content.
    for (const QByteArray& damaged : {QByteArray("[{\"input\":"), QByteArray(R"({"history":[]})"), QByteArray("\"text\"")}) {
        SCOPED_TRACE(damaged.toStdString());
        writeHistoryFile(damaged);
        Data::appendHistory(u"new"_s, u"answer"_s, u"writing"_s);
        EXPECT_EQ(historyFile(), damaged);
    }

    QFile::remove(containerPath() + u"/wyvra_history_u42.json"_s);
    // Failing to read must not be taken for a missing file, which would start a new history. The
    // inner folder makes the path a non-empty directory, so a replacement would show by its loss.
    ASSERT_TRUE(QDir().mkpath(containerPath() + u"/wyvra_history_u42.json/inside"_s)) << "unreadable as a file";
    Data::appendHistory(u"new"_s, u"answer"_s, u"writing"_s);
    EXPECT_TRUE(QFileInfo::exists(containerPath() + u"/wyvra_history_u42.json/inside"_s));
}

TEST_F(SharedFilesTest, TheDocumentMirrorReplacesEvenADamagedFile)
{
    createFile(u"wyvra_docs_sync_u42.json"_s, "{{");
    // The caller supplies the whole mirror, so unlike the history there is no old content to
    // preserve. An empty list writes "[]" and does not delete the file.
    ASSERT_TRUE(Data::saveDocumentSummaries({}));
    EXPECT_EQ(ContainerFile::read(u"wyvra_docs_sync_u42.json"_s), QByteArray("[]"));
}

TEST_F(SharedFilesTest, ClearingDeletesTheHistoryFile)
{
    Data::clearHistory(); // nothing there: nothing happens
    Data::appendHistory(u"q"_s, u"a"_s, u"writing"_s);
    Data::clearHistory();
    // The file itself must go; an empty list left in it would not do.
    EXPECT_FALSE(historyFile());
    EXPECT_EQ(Data::loadHistory(), QList<HistoryEntry>{});
}

TEST_F(SharedFilesTest, EachUserHasTheirOwnHistory)
{
    Data::appendHistory(u"mine"_s, u"a"_s, u"writing"_s);
    // Taken before the switch, to compare after user 7 has appended and cleared.
    const auto mine = historyFile();
    Data::setCurrentUserId(u"7"_s);
    EXPECT_EQ(Data::loadHistory(), QList<HistoryEntry>{});
    Data::appendHistory(u"theirs"_s, u"a"_s, u"writing"_s);
    Data::clearHistory();
    EXPECT_EQ(historyFile(), mine) << "the other user's file stays untouched";
    Data::setCurrentUserId(u"42"_s);
    EXPECT_EQ(historyInputs(), QStringList{u"mine"_s});
}

TEST_F(SharedFilesTest, ProfilePictureIsStoredWholeAndRemoved)
{
    EXPECT_EQ(Data::loadProfileImage(), std::nullopt);
    Data::removeProfileImage(); // none there: nothing happens

    // The 17 bytes are 8 of signature, 8 for " picture" and the literal's closing zero. Zero, CR
    // and LF bytes must all come back unchanged, which they would not if the picture were handled
    // as text.
    const QByteArray png("\x89PNG\r\n\x1a\n picture", 17);
    EXPECT_TRUE(Data::saveProfileImage(png));
    EXPECT_EQ(Data::loadProfileImage(), png);
    EXPECT_TRUE(fileExists(u"profile-avatar-u42.png"_s));

    Data::setCurrentUserId(std::nullopt);
    EXPECT_EQ(Data::loadProfileImage(), std::nullopt) << "another scope, another picture";
    // Switching back comes first, because removal acts on the current user's picture.
    Data::setCurrentUserId(u"42"_s);
    Data::removeProfileImage();
    EXPECT_EQ(Data::loadProfileImage(), std::nullopt);
}

TEST_F(SharedFilesTest, WithoutAContainerNothingIsReadOrWritten)
{
    // From here on, calls with a result must report failure or emptiness, and those without one
    // must simply return.
    withoutContainer();
    EXPECT_EQ(Data::docsSyncFileURL(), std::nullopt);
    EXPECT_EQ(Data::profileImageURL(), std::nullopt);
    EXPECT_FALSE(Data::saveProfileImage("x"));
    EXPECT_EQ(Data::loadProfileImage(), std::nullopt);
    EXPECT_FALSE(Data::saveDocumentSummaries({}));
    Data::appendHistory(u"q"_s, u"a"_s, u"writing"_s);
    EXPECT_EQ(Data::loadHistory(), QList<HistoryEntry>{});
    Data::clearHistory();
    Data::removeProfileImage();
}

// Two of our programs changing the same files at once, through the real suite and container.
class SharedFilesAcrossProcessesTest : public SharedFilesTest {
protected:
    // The base constructor has run by now, so its setup is undone here: the empty opener brings
    // back the real suite, and the reset drops state from before. The user id must then be set
    // again, this time in the real suite, and synchronized so that a peer started later can read
    // it.
    SharedFilesAcrossProcessesTest()
    {
        platform::Defaults::setOpener({});
        Data::resetForTesting();
        Data::setCurrentUserId(u"42"_s);
        Data::sharedDefaults()->synchronize();
    }

    // The data root in the environment leads the peer to the same suite and container as this
    // process. Its error output goes straight to the test's log, while its standard output stays
    // free for the lines that readLine() collects. EXPECT is used because ASSERT cannot leave a
    // function that returns a value.
    std::unique_ptr<QProcess> startPeer(const QStringList& arguments)
    {
        auto peer = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), root.path());
        peer->setProcessEnvironment(environment);
        peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer->start(QStringLiteral(WYVRA_TEST_PEER), QStringList{u"sharedfiles"_s} + arguments);
        EXPECT_TRUE(peer->waitForStarted(generousMs));
        return peer;
    }

    static QString readLine(QProcess& peer)
    {
        // waitForReadyRead() may return with only part of a line, hence the loop. If nothing more
        // comes, the empty result fails the caller's comparison. Lines already buffered are still
        // found after the peer has exited.
        while (!peer.canReadLine()) {
            if (!peer.waitForReadyRead(generousMs))
                return {};
        }
        return QString::fromUtf8(peer.readLine()).trimmed();
    }

    // Runs the peer's command and the same changes here at the same moment.
    void race(const QString& command, int count, const std::function<void(const QString& label)>& changeHere)
    {
        // The peer reports "ready" once it has started, so its start-up time does not let this
        // side finish before it begins. Its labels start with "peer", those made here with "here";
        // missingLabels() relies on both.
        const std::unique_ptr<QProcess> peer = startPeer({command, QString::number(count), u"peer"_s});
        ASSERT_EQ(readLine(*peer), u"ready"_s);
        peer->write("go\n");
        // Sends "go" now: no event loop runs here, so the bytes could otherwise wait until this
        // side's changes are done.
        peer->waitForBytesWritten(generousMs);
        for (int i = 0; i < count; ++i)
            changeHere(u"here "_s + QString::number(i));
        ASSERT_TRUE(peer->waitForFinished(generousMs));
        EXPECT_EQ(peer->exitCode(), 0);
        EXPECT_EQ(readLine(*peer), u"done"_s);
    }

    // The labels of both sides' changes that are not among the found ones.
    static QString missingLabels(int count, const QSet<QString>& found)
    {
        // An empty text means that nothing was lost. For a count of 2 it looks for "here 0", "peer
        // 0", "here 1" and "peer 1", and a failure names the missing ones.
        QStringList missing;
        for (int i = 0; i < count; ++i) {
            for (const QString& side : {u"here "_s, u"peer "_s}) {
                if (!found.contains(side + QString::number(i)))
                    missing.append(side + QString::number(i));
            }
        }
        return missing.join(u", "_s);
    }
};

TEST_F(SharedFilesAcrossProcessesTest, BothProgramsSeeTheSameUserScope)
{
    // The peer is not told the user id, so it can know "u42" only from the shared suite.
    const std::unique_ptr<QProcess> peer = startPeer({u"scope"_s});
    ASSERT_TRUE(peer->waitForFinished(generousMs));
    EXPECT_EQ(readLine(*peer), u"scope u42"_s);
}

TEST_F(SharedFilesAcrossProcessesTest, HistoryAppendedByTwoProgramsAtOnceLosesNothing)
{
    // 45 from each side make 90, below the hundred that are kept; beyond that, dropped entries
    // would look like lost ones.
    constexpr int count = 45; // both together stay under the history's bound
    race(u"add-history"_s, count, [](const QString& label) { Data::appendHistory(label, u"answer"_s, u"writing"_s); });
    const QList<HistoryEntry> history = Data::loadHistory();
    QSet<QString> inputs;
    for (const HistoryEntry& entry : history)
        inputs.insert(entry.input);
    // The size rules out duplicates and strays, the labels show which change is missing.
    EXPECT_EQ(history.size(), 2 * count);
    EXPECT_EQ(missingLabels(count, inputs), QString());
}

TEST_F(SharedFilesAcrossProcessesTest, StickersAddedByTwoProgramsAtOnceLoseNothing)
{
    // Makes 160 stickers, all of which must remain: the history's bound of a hundred does not
    // apply to them.
    constexpr int count = 80;
    race(u"add-stickers"_s, count, [](const QString& label) {
        Data::addSticker(Data::StickerEntry(label, u""_s, Data::defaultStickerEmoji.toString(), std::nullopt));
    });
    const QList<Data::StickerEntry> stickers = Data::loadStickers();
    QSet<QString> titles;
    for (const Data::StickerEntry& sticker : stickers)
        titles.insert(sticker.title);
    EXPECT_EQ(stickers.size(), 2 * count);
    EXPECT_EQ(missingLabels(count, titles), QString());
}

} // namespace
} // namespace wyvra
