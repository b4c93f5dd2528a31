/*
 * Exercises the per-user shortcuts file: how it is named, loaded, saved and changed. Raw contents
 * are planted or read back directly, while the service is called for the operation under test, so
 * that sanitising on load and on save can be told apart. Changes work as read-modify-write on one
 * file, which the last test puts under load with threads and separate peer processes. The peers
 * find the same container through an environment variable and the same user through the shared
 * defaults.
 */
#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/TextShortcutsFile.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/defaults/Defaults.h"
#include "platform/folders/Folders.h"
#include "platform/json/Json.h"
#include "platform/log/Log.h"
#include "tests/Wyvra/appgroup/TextShortcutEntries.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/MalformedJson.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using WyvraDataService::TextShortcut;
using WyvraDataService::TextShortcutError;
namespace TextShortcuts = WyvraDataService::TextShortcuts;
using testing::entry;
using testing::numbered;

using wyvra::testing::generousMs;

// Reduces entries to their shortcuts, for tests where add has created the id and a whole entry
// cannot be predicted.
QStringList shortcutsOf(const QList<TextShortcut>& list)
{
    QStringList names;
    for (const TextShortcut& s : list)
        names.append(s.shortcut);
    return names;
}

class TextShortcutsFileTest : public testing::AppGroupFixture {
protected:
    // Reads the raw bytes without the service. A file that cannot be opened gives an empty array,
    // the same as an empty file.
    QByteArray fileBytes(const QString& name) const
    {
        QFile file(containerPath() + u'/' + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(TextShortcutsFileTest, TheFileIsNamedAfterTheUserScope)
{
    // The fixture starts without a user, and the name then carries anon in place of a user id.
    EXPECT_EQ(TextShortcuts::fileName(), u"wyvra_text_shortcuts_anon.json"_s);
    WyvraDataService::setCurrentUserId(u"42"_s);
    EXPECT_EQ(TextShortcuts::fileName(), u"wyvra_text_shortcuts_u42.json"_s);
    EXPECT_EQ(TextShortcuts::fileURL(), containerPath() + u"/wyvra_text_shortcuts_u42.json"_s);

    const QList<TextShortcut> mine{entry(u"brb"_s)};
    ASSERT_TRUE(TextShortcuts::save(mine));
    EXPECT_TRUE(fileExists(u"wyvra_text_shortcuts_u42.json"_s));

    WyvraDataService::setCurrentUserId(u"7"_s);
    EXPECT_TRUE(TextShortcuts::load().isEmpty()) << "another user sees none of them";
    WyvraDataService::setCurrentUserId(u"42"_s);
    EXPECT_EQ(TextShortcuts::load(), mine);
}

TEST_F(TextShortcutsFileTest, SaveWritesTheSanitisedListAsJson)
{
    const TextShortcut brb{QUuid(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s), u"brb"_s, u"be right back"_s};
    // Three entries go in and one comes out: BRB equals brb when case is ignored, and the phrase
    // of the third is blank.
    ASSERT_TRUE(TextShortcuts::save({brb, entry(u"BRB"_s), entry(u"blank"_s, u" "_s)}));
    EXPECT_EQ(fileBytes(TextShortcuts::fileName()),
              QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","shortcut":"brb","phrase":"be right back"}])"));

    const QList<TextShortcut> many = numbered(250);
    ASSERT_TRUE(TextShortcuts::save(many));
    // Of s0 to s249 the first 200 remain, s0 to s199. The bytes are decoded directly, since load
    // would cut the list too and hide a save that did not.
    EXPECT_EQ(json::decode<QList<TextShortcut>>(fileBytes(TextShortcuts::fileName())).toOptional(), many.mid(0, 200));
}

TEST_F(TextShortcutsFileTest, LoadReadsMissingAndUndecodableFilesAsEmpty)
{
    const QString name = TextShortcuts::fileName();
    EXPECT_TRUE(TextShortcuts::load().isEmpty());
    // Whatever the contents, the caller sees an empty list and no error. Whether such a file may
    // be replaced is a separate question, tested further down.
    for (const QByteArray& contents : {QByteArray(""), QByteArray("not json"), QByteArray("["),
                                       QByteArray(R"({"id":"x"})"), QByteArray("null")}) {
        SCOPED_TRACE(contents.toStdString());
        createFile(name, contents);
        EXPECT_TRUE(TextShortcuts::load().isEmpty());
    }
}

TEST_F(TextShortcutsFileTest, LoadKeepsTheFirst200ValidEntriesInOrder)
{
    const QList<TextShortcut> many = numbered(250);
    // Encoding the list straight into the file avoids the clean-up in save, so load has to apply
    // the limit itself.
    createFile(TextShortcuts::fileName(), json::encode(many));
    EXPECT_EQ(TextShortcuts::load(), many.mid(0, 200));

    const TextShortcut first = entry(u"Brb"_s, u"first"_s);
    const TextShortcut later = entry(u"omw"_s);
    // The second entry repeats the first in another case and the third has an empty phrase; both
    // are dropped and the order of the others is kept.
    createFile(TextShortcuts::fileName(), json::encode(QList<TextShortcut>{first, entry(u"brb"_s), entry(u"e"_s, u""_s), later}));
    EXPECT_EQ(TextShortcuts::load(), (QList<TextShortcut>{first, later}));
}

TEST_F(TextShortcutsFileTest, OneMalformedEntryCostsOnlyItself)
{
    const TextShortcut a = entry(u"a"_s);
    const TextShortcut c = entry(u"c"_s);
    // The first bad entry has an id that does not parse, the second a number as shortcut and no
    // other fields. Good entries stand on both sides, so decoding has to go on after a failure.
    const QByteArray bytes = "[" + json::encode(a) + R"(,{"id":"not a uuid","shortcut":"b","phrase":"x"},{"shortcut":5},)"
        + json::encode(c) + "]";
    createFile(TextShortcuts::fileName(), bytes);
    EXPECT_EQ(TextShortcuts::load(), (QList<TextShortcut>{a, c}));

    // A change keeps the good entries.
    EXPECT_EQ(TextShortcuts::add(u"d"_s, u"x"_s), std::nullopt);
    EXPECT_EQ(shortcutsOf(TextShortcuts::load()), (QStringList{u"a"_s, u"c"_s, u"d"_s}));
}

TEST_F(TextShortcutsFileTest, AFileThatIsNotAListIsNeverReplaced)
{
    const QString name = TextShortcuts::fileName();
    // An object that might be another format, a list cut off in the middle, and bytes that are not
    // valid UTF-8.
    QList<QByteArray> unreadable{R"({"version":2,"items":[]})", "[{\"id\":", "\xff\xfe"};
    unreadable += testing::malformedJson();
    for (const QByteArray& contents : unreadable) {
        SCOPED_TRACE(contents.toStdString());
        createFile(name, contents);
        // A new capture in each round starts the count of messages from zero.
        log::Capture log;

        EXPECT_FALSE(TextShortcuts::save({entry(u"brb"_s)}));
        // No error is returned although nothing is stored: the result of add tells whether the
        // input is valid, not whether the file was written.
        EXPECT_EQ(TextShortcuts::add(u"omw"_s, u"on my way"_s), std::nullopt);
        TextShortcuts::remove(QUuid::createUuid());
        // The callback would empty the list. The result is false because the file is kept.
        EXPECT_FALSE(TextShortcuts::modify([](QList<TextShortcut>) { return QList<TextShortcut>{}; }));

        EXPECT_EQ(fileBytes(name), contents);
        // One message for each of the four attempts: save, add, remove and modify.
        EXPECT_EQ(log.countContaining(u"[TextShortcuts] not replacing "_s + name), 4);
    }

    // A file that holds nothing may be replaced.
    createFile(name, " \n");
    EXPECT_EQ(TextShortcuts::add(u"omw"_s, u"on my way"_s), std::nullopt);
    EXPECT_EQ(shortcutsOf(TextShortcuts::load()), QStringList{u"omw"_s});
}

TEST_F(TextShortcutsFileTest, AListTooLargeForAnyUserIsLeftUnreadAndNeverReplaced)
{
    // A well-formed list of 4 MiB and a bit: no one types that many shortcuts.
    QByteArray huge = "[";
    // The loop stops at the first size above 4 MiB. The shortcut may repeat, because the size
    // alone decides here.
    while (huge.size() <= 4 * 1024 * 1024)
        huge += json::encode(entry(u"brb"_s)) + ',';
    // Overwrites the last comma with the closing bracket, which leaves the size unchanged and the
    // JSON well formed, so only the size can be the reason for refusing it.
    huge.back() = ']';
    const QString name = TextShortcuts::fileName();
    createFile(name, huge);
    log::Capture logged;

    EXPECT_TRUE(TextShortcuts::load().isEmpty());
    // 4 * 1024 * 1024 is 4194304. The count is taken before add, which has to look at the file
    // again.
    EXPECT_EQ(logged.countContaining(name + u" is larger than 4194304 bytes; left unread"_s), 1);
    EXPECT_EQ(TextShortcuts::add(u"omw"_s, u"on my way"_s), std::nullopt);
    EXPECT_EQ(fileBytes(name), huge);
}

TEST_F(TextShortcutsFileTest, AddEditAndRemoveValidateAgainstTheStoredList)
{
    EXPECT_EQ(TextShortcuts::add(u"brb"_s, u"be right back"_s), std::nullopt);
    EXPECT_EQ(TextShortcuts::add(u"BRB"_s, u"again"_s), TextShortcutError::duplicate);
    EXPECT_EQ(TextShortcuts::add(u"a b"_s, u"x"_s), TextShortcutError::shortcutHasSpaces);
    const QList<TextShortcut> stored = TextShortcuts::load();
    ASSERT_EQ(stored.size(), 1);
    const QUuid id = stored[0].id;

    // Only the case of the shortcut changes. The entry does not collide with itself, because its
    // own id is left out of the search for duplicates.
    EXPECT_EQ(TextShortcuts::edit(id, u"BRB"_s, u"be right back!"_s), std::nullopt);
    EXPECT_EQ(TextShortcuts::load(), (QList<TextShortcut>{{id, u"BRB"_s, u"be right back!"_s}}));
    EXPECT_EQ(TextShortcuts::edit(id, u"BRB"_s, u""_s), TextShortcutError::emptyPhrase);

    // Fills the file exactly to the limit, so that one more is refused while an edit still goes
    // through.
    ASSERT_TRUE(TextShortcuts::save(numbered(200)));
    EXPECT_EQ(TextShortcuts::add(u"new"_s, u"x"_s), TextShortcutError::limitReached);
    // Index 5 holds s5. Reading it again by the same index after the edit shows that an edited
    // entry keeps its place.
    const QUuid fifth = TextShortcuts::load()[5].id;
    EXPECT_EQ(TextShortcuts::edit(fifth, u"renamed"_s, u"x"_s), std::nullopt);
    EXPECT_EQ(TextShortcuts::load()[5].shortcut, u"renamed"_s);

    // Removing one leaves 199, which makes room for a single new entry; it goes to the end of the
    // list.
    TextShortcuts::remove(fifth);
    EXPECT_EQ(TextShortcuts::load().size(), 199);
    EXPECT_EQ(TextShortcuts::add(u"new"_s, u"x"_s), std::nullopt);
    EXPECT_EQ(TextShortcuts::load().last().shortcut, u"new"_s);
}

TEST_F(TextShortcutsFileTest, WithoutAContainerNothingIsReadOrWritten)
{
    // A data root below a plain file: no folder can be made there.
    createFile(u"plain"_s);
    // The old value is kept for restoring. The checks in between are EXPECTs, since a failing
    // ASSERT would return early and leave the variable changed.
    const QByteArray previous = qgetenv(platform::Folders::dataRootVariable);
    qputenv(platform::Folders::dataRootVariable, (containerPath() + u"/plain/root"_s).toUtf8());

    EXPECT_EQ(TextShortcuts::fileURL(), std::nullopt);
    EXPECT_TRUE(TextShortcuts::load().isEmpty());
    EXPECT_FALSE(TextShortcuts::save({entry(u"brb"_s)}));
    // As with a file that may not be replaced, valid input gives no error even though nothing can
    // be stored; the following load shows that.
    EXPECT_EQ(TextShortcuts::add(u"brb"_s, u"x"_s), std::nullopt);
    EXPECT_TRUE(TextShortcuts::load().isEmpty());

    qputenv(platform::Folders::dataRootVariable, previous);
}

// Two programs adding shortcuts at once, each through read-modify-write of the same file: none of
// the additions is lost.
TEST_F(TextShortcutsFileTest, ProcessesChangingTheFileAtOnceLoseNothing)
{
    // The real suite, shared with the peers through the data root, so that all see the same user.
    platform::Defaults::setOpener({});
    WyvraDataService::resetForTesting();
    WyvraDataService::setCurrentUserId(u"42"_s);
    // The user id has to be written out before the peers start, because it is not among their
    // arguments.
    ASSERT_TRUE(WyvraDataService::sharedDefaults()->synchronize());

    // Two peers and two threads with 40 additions each make 160 entries, below the limit of 200. A
    // larger number could bring refusals that have nothing to do with lost updates.
    constexpr int perWriter = 40;
    const QStringList peerPrefixes{u"peerA"_s, u"peerB"_s};
    const QStringList threadPrefixes{u"threadA"_s, u"threadB"_s};

    std::vector<std::unique_ptr<QProcess>> peers;
    for (const QString& prefix : peerPrefixes) {
        auto peer = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), root.path());
        peer->setProcessEnvironment(environment);
        // Error output of the peer goes straight to that of the test, which keeps its standard
        // output free for the ready and done lines.
        peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer->start(QStringLiteral(WYVRA_TEST_PEER), {u"shortcuts"_s, u"add"_s, prefix, QString::number(perWriter)});
        ASSERT_TRUE(peer->waitForStarted(generousMs));
        // Data may arrive in pieces, so this waits until a whole line can be read, and fails if
        // nothing comes within the time limit.
        while (!peer->canReadLine())
            ASSERT_TRUE(peer->waitForReadyRead(generousMs));
        ASSERT_EQ(peer->readLine().trimmed(), "ready");
        peers.push_back(std::move(peer));
    }

    for (const auto& peer : peers)
        peer->write("go\n");
    std::vector<std::thread> threads;
    // One int for each thread, so no two threads write the same element.
    std::vector<int> refused(threadPrefixes.size(), 0);
    for (qsizetype t = 0; t < threadPrefixes.size(); ++t) {
        // The index is captured by value because the loop goes on changing it. The rest may be
        // captured by reference, as the threads are joined before those variables go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < perWriter; ++i)
                refused[t] += TextShortcuts::add(threadPrefixes[t] + QString::number(i), u"x"_s).has_value();
        });
    }
    // Joined before the next ASSERT: returning from the test with a thread still joinable would
    // end the whole program.
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& peer : peers) {
        ASSERT_TRUE(peer->waitForFinished(generousMs));
        EXPECT_EQ(peer->exitCode(), 0);
        EXPECT_EQ(peer->readAllStandardOutput().trimmed(), "done");
    }
    EXPECT_EQ(refused, std::vector<int>(threadPrefixes.size(), 0));

    const QStringList stored = shortcutsOf(TextShortcuts::load());
    EXPECT_EQ(stored.size(), perWriter * 4);
    // Lost names are counted instead of reported one by one, so a failure gives one message and
    // not up to 160.
    int missing = 0;
    for (const QString& prefix : peerPrefixes + threadPrefixes) {
        for (int i = 0; i < perWriter; ++i)
            missing += !stored.contains(prefix + QString::number(i));
    }
    EXPECT_EQ(missing, 0);

    // The peer names the file by the same user.
    QProcess lister;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(platform::Folders::dataRootVariable), root.path());
    lister.setProcessEnvironment(environment);
    lister.start(QStringLiteral(WYVRA_TEST_PEER), {u"shortcuts"_s, u"list"_s});
    ASSERT_TRUE(lister.waitForFinished(generousMs));
    // Trimming removes the final line break, which would otherwise add an empty last item and
    // spoil the count.
    const QList<QByteArray> lines = lister.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], "file wyvra_text_shortcuts_u42.json");
    // One line for the file name and 160 for the shortcuts, 161 in all.
    EXPECT_EQ(lines.size(), 1 + perWriter * 4);
}

} // namespace
} // namespace wyvra
