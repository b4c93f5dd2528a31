/*
 * Runs the word-list sync against a fake host and a temporary folder, from the signed manifest to
 * the file on disk and its record. A run first drops lists that are no longer wanted, then fetches
 * and checks the manifest with its signature, then downloads each stale list, verifies it and
 * installs it; the tests stop it at different points and compare the outcome with requests, files
 * and records. The records live in the fixture and last from run to run, so a test can check what
 * a second run leaves alone. The tests of verify and downloadableCodes call those static functions
 * directly.
 */
#include "Wyvra/keyboard/WordListSync.h"

#include "Wyvra/keyboard/WordListDownloader.h"
#include "Wyvra/keyboard/WordListText.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/FileModes.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WordListHost.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using Outcome = WordListSync::Outcome;
using testing::WordListHost;

QByteArray readFile(const QString& path)
{
    // Gives empty bytes when the file cannot be opened, so an absent file fails a comparison with
    // a real list.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WordListSyncTest : public ::testing::Test {
protected:
    WordListSyncTest()
    {
        // The real fetch of the downloader is used, so its size cap and its mapping of HTTP
        // statuses are part of what is tested.
        sync.fetch = &WordListDownloader::fetch;
        sync.baseURL = backend.baseUrl().toString(QUrl::StripTrailingSlash);
        sync.directory = QString::fromStdString(folder.path()) + u"/langdata"_s;
        // Records are kept in memory; a run gets a copy and changes them only through
        // saveInstalled, which also counts the saves.
        sync.loadInstalled = [this] { return records; };
        sync.saveInstalled = [this](const InstalledWordLists& saved) {
            records = saved;
            ++saves;
        };
        sync.publicKey = WordListHost::publicKey();
    }

    Outcome run(const QStringList& codes) { return testing::await(sync.run(codes)); }
    QString file(const QString& code) const { return *sync.directory + u'/' + code + u".txt"_s; }
    bool installed(const QString& code) const { return QFile::exists(file(code)); }
    qsizetype requestsFor(const QString& path) const { return backend.requests("GET", path).size(); }

    testing::FakeBackend backend;
    WordListHost host{backend};
    testing::TemporaryFolder folder;
    InstalledWordLists records;
    int saves = 0;
    WordListSync sync;
};

TEST_F(WordListSyncTest, InstallsVerifiedListsAndRecordsThem)
{
    // Under the usual mask of 022 a new file would normally be 0644, so the 0600 below does not
    // come from the mask.
    const testing::ScopedUmask usual(022);
    const QByteArray dutch = WordListHost::listText(u"nl"_s, 150);
    // publish returns the manifest entry, so the digest can be changed to upper case before the
    // run reads it.
    host.publish(u"nl"_s, dutch, 3).sha256 = WordListFiles::sha256Hex(dutch).toUpper();
    EXPECT_EQ(run({u"en"_s, u"nl"_s}), Outcome::ready);
    EXPECT_EQ(readFile(file(u"nl"_s)), dutch);
    EXPECT_EQ(records.value(u"nl"_s), (InstalledWordList{3, WordListFiles::sha256Hex(dutch).toUpper()}))
        << "the digest is recorded as the manifest wrote it";
    EXPECT_FALSE(records.contains(u"en"_s)) << "English comes with the keyboard";

    EXPECT_EQ(testing::fileMode(file(u"nl"_s)), 0600) << "the folder may be copied with its modes";

    backend.clearRequests();
    EXPECT_EQ(run({u"en"_s, u"nl"_s}), Outcome::ready) << "an upper-case digest is current the next time";
    EXPECT_EQ(backend.requestCount(), 2) << "manifest and signature only";
}

// change spoils a healthy host that offers sv; fetchesTheList tells whether the run got as far as
// asking for the list.
struct VerificationCase {
    const char* name;
    std::function<void(WordListHost&, testing::FakeBackend&)> change;
    Outcome outcome;
    bool fetchesTheList;
};

TEST_F(WordListSyncTest, ManifestsAndListsAreVerifiedBeforeAnythingIsInstalled)
{
    const QByteArray good = WordListHost::listText(u"sv"_s, 120);
    // A bad signature, manifest or path ends the run before the list is asked for. Digest, size,
    // word count, language and the minimum length are checked on the downloaded bytes, so those
    // cases do ask for it.
    const VerificationCase cases[] = {
        {"good", [](WordListHost&, testing::FakeBackend&) {}, Outcome::ready, true},
        {"signature from another key",
         [](WordListHost& h, testing::FakeBackend&) { h.signatureOverride = QByteArray(64, '\x01'); }, Outcome::mismatch,
         false},
        {"signature over other bytes",
         [](WordListHost& h, testing::FakeBackend&) {
             // The manifest gains spaces after it was signed: the same JSON but other bytes, and
             // the signature covers the bytes.
             h.signatureOverride = WordListHost::sign(h.manifest());
             h.manifestOverride = h.manifest().replace(",", ", ");
         },
         Outcome::mismatch, false},
        {"signature of the wrong length",
         [](WordListHost& h, testing::FakeBackend&) { h.signatureOverride = WordListHost::sign(h.manifest()).left(63); },
         Outcome::mismatch, false},
        {"wrong digest", [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].sha256 = QString(64, u'0'); },
         Outcome::mismatch, true},
        {"wrong size", [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].bytes += 1; }, Outcome::mismatch,
         true},
        {"wrong word count", [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].words = 121; },
         Outcome::mismatch, true},
        {"list names another language",
         [](WordListHost& h, testing::FakeBackend&) { h.publish(u"sv"_s, WordListHost::listText(u"nb"_s, 120)); },
         Outcome::mismatch, true},
        {"list of 99 words, as the manifest says",
         [](WordListHost& h, testing::FakeBackend&) { h.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 99)); },
         Outcome::mismatch, true},
        {"bad path: seven digits",
         [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].path = u"sv/v1234567/words.txt"_s; },
         Outcome::failed, false},
        {"bad path: another language's folder",
         [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].path = u"nb/v1/words.txt"_s; },
         Outcome::failed, false},
        {"bad path: a parent step",
         [](WordListHost& h, testing::FakeBackend&) { h.entries[u"sv"_s].path = u"sv/../v1/words.txt"_s; },
         Outcome::failed, false},
        {"schema 2", [](WordListHost& h, testing::FakeBackend&) { h.schema = 2; }, Outcome::failed, false},
        {"manifest not JSON",
         [](WordListHost& h, testing::FakeBackend&) { h.manifestOverride = QByteArray("{\"schema\":1,"); },
         Outcome::failed, false},
        {"manifest entry missing a key",
         [](WordListHost& h, testing::FakeBackend&) {
             h.manifestOverride = QByteArray(R"({"schema":1,"languages":{"sv":{"version":1,"path":"sv/v1/words.txt",)"
                                             R"("sha256":"00","bytes":5}}})");
         },
         Outcome::failed, false},
        {"manifest not published",
         [](WordListHost&, testing::FakeBackend& b) { b.on("GET", "/langdata/manifest.json").reply(404); },
         Outcome::notPublished, false},
        {"signature not published",
         [](WordListHost&, testing::FakeBackend& b) { b.on("GET", "/langdata/manifest.sig").reply(404); },
         Outcome::notPublished, false},
        {"list not published", [](WordListHost& h, testing::FakeBackend&) { h.files.clear(); }, Outcome::notPublished,
         true},
        {"manifest server error",
         [](WordListHost&, testing::FakeBackend& b) { b.on("GET", "/langdata/manifest.json").reply(500); },
         Outcome::failed, false},
        {"oversize declared",
         [](WordListHost&, testing::FakeBackend& b) {
             b.on("GET", "/langdata/sv/v1/words.txt").reply(200, QByteArray(WordListFiles::maxBytes + 1, 'a'));
         },
         Outcome::failed, true},
        {"oversize streamed without a length",
         [](WordListHost&, testing::FakeBackend& b) {
             b.on("GET", "/langdata/sv/v1/words.txt")
                 .chunks({QByteArray(WordListFiles::maxBytes, 'a'), QByteArray(1, 'a')});
         },
         Outcome::failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts: old routes go, the new host adds healthy ones, and the case then
        // replaces what it spoils.
        backend.clearRoutes();
        backend.clearRequests();
        records.clear();
        QDir(*sync.directory).removeRecursively();
        WordListHost fresh(backend);
        fresh.publish(u"sv"_s, good);
        c.change(fresh, backend);
        EXPECT_EQ(run({u"sv"_s}), c.outcome);
        EXPECT_EQ(requestsFor(u"/langdata/sv/v1/words.txt"_s) > 0, c.fetchesTheList);
        // File and record go together: both exist after a ready run, neither after any other
        // outcome here.
        EXPECT_EQ(installed(u"sv"_s), c.outcome == Outcome::ready);
        EXPECT_EQ(records.contains(u"sv"_s), c.outcome == Outcome::ready);
    }
}

TEST_F(WordListSyncTest, AFileOfExactlyTheCapPassesAndOneByteMoreNever)
{
    // 62,499 words of 47 letters and a line feed, a header of 24 bytes, and `longer` words of 48.
    const auto list = [](int longer) {
        // Each plain word takes 48 bytes with its line feed: 62,499 × 48 = 2,999,952, and the
        // header's 24 make 2,999,976. With 24 longer words that is 3,000,000, exactly the cap;
        // with 25 it is 3,000,001.
        QStringList words(62499, QString(47, u'a'));
        for (int i = 0; i < longer; ++i)
            words[i] += u'a';
        return std::pair(WordListHost::listText(u"sv"_s, words), words.size());
    };
    for (const auto& [longer, passes] : {std::pair(24, true), std::pair(25, false)}) {
        const auto [text, count] = list(longer);
        ASSERT_EQ(text.size(), WordListFiles::maxBytes + (passes ? 0 : 1));
        // The entry describes the text truthfully, so the size cap is the only reason left to
        // refuse it.
        const WordListManifest::Entry entry{1, u"sv/v1/words.txt"_s, WordListFiles::sha256Hex(text), text.size(), count};
        EXPECT_EQ(WordListSync::verify(text, u"sv"_s, entry), passes) << text.size();
    }
}

TEST(WordListSyncVerify, TheBytesMustBeUtf8WithoutAByteOrderMark)
{
    const QByteArray good = WordListHost::listText(u"sv"_s, 100);
    const auto entryFor = [](const QByteArray& bytes) {
        // Digest and size are taken from the altered bytes, so they match and only the encoding
        // check can refuse them.
        return WordListManifest::Entry{1, u"sv/v1/words.txt"_s, WordListFiles::sha256Hex(bytes), bytes.size(), 100};
    };
    EXPECT_TRUE(WordListSync::verify(good, u"sv"_s, entryFor(good)));
    const QByteArray bom = "\xEF\xBB\xBF" + good;
    EXPECT_FALSE(WordListSync::verify(bom, u"sv"_s, entryFor(bom)));
    QByteArray broken = good;
    // C3 opens a two-byte character and a line feed cannot finish it, so the bytes are not UTF-8.
    // Length and word count stay the same.
    broken.replace("worda\n", "word\xC3\n");
    EXPECT_FALSE(WordListSync::verify(broken, u"sv"_s, entryFor(broken)));
}

TEST_F(WordListSyncTest, ListsNoLongerWantedAreRemovedBeforeAnyRequest)
{
    QDir().mkpath(*sync.directory);
    for (const QString& code : {u"sv"_s, u"en"_s})
        QFile(file(code)).open(QIODevice::WriteOnly);
    QFile(*sync.directory + u"/keep.txt"_s).open(QIODevice::WriteOnly);
    // sv is unwanted, en is wanted but is not a downloaded list, and ../keep is not a language
    // tag; all three records must go.
    records = {{u"sv"_s, {1, u"aa"_s}}, {u"en"_s, {1, u"bb"_s}}, {u"../keep"_s, {1, u"cc"_s}}};

    EXPECT_EQ(run({u"en"_s, u"hi"_s}), Outcome::unavailable) << "nothing downloadable is wanted";
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(installed(u"sv"_s));
    EXPECT_FALSE(installed(u"en"_s)) << "English is no longer a downloaded list";
    EXPECT_TRUE(QFile::exists(*sync.directory + u"/keep.txt"_s)) << "a record that is no tag touches no file";
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(WordListSyncTest, NoWantedLanguageAndNoRecordsSavesAnEmptySetAndAsksNothing)
{
    EXPECT_EQ(run({}), Outcome::unavailable);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(records.isEmpty());
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(WordListSyncTest, WithoutAFolderNothingIsAsked)
{
    sync.directory.reset();
    EXPECT_EQ(run({u"sv"_s}), Outcome::unavailable);
    EXPECT_EQ(backend.requestCount(), 0);
}

TEST_F(WordListSyncTest, EachLanguageIsHandledOnItsOwn)
{
    host.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 120));
    host.publish(u"nb"_s, WordListHost::listText(u"nb"_s, 120));
    host.publish(u"da"_s, WordListHost::listText(u"da"_s, 120));
    host.entries[u"nb"_s].words = 7; // fails verification
    host.files.remove(u"da/v1/words.txt"_s); // 404
    // The four end differently: sv is ready, nb claims 7 words for a list of 120, da answers 404
    // and fi is not in the manifest. The one outcome reported is notPublished, which outranks the
    // mismatch and the success, and sv is installed all the same.
    EXPECT_EQ(run({u"sv"_s, u"nb"_s, u"da"_s, u"fi"_s}), Outcome::notPublished);
    EXPECT_TRUE(installed(u"sv"_s));
    EXPECT_FALSE(installed(u"nb"_s));
    EXPECT_FALSE(installed(u"da"_s));
    EXPECT_EQ(records.keys(), QStringList{u"sv"_s});

    // A deleted current file is fetched again; a missing manifest entry keeps its file and record.
    QFile::remove(file(u"sv"_s));
    // nb is still wanted but has no entry now, and that does not keep the run from being ready.
    host.entries.remove(u"nb"_s);
    host.entries.remove(u"da"_s);
    backend.clearRequests();
    EXPECT_EQ(run({u"sv"_s, u"nb"_s}), Outcome::ready);
    EXPECT_EQ(requestsFor(u"/langdata/sv/v1/words.txt"_s), 1);
    // A manifest that drops a language is no reason to delete its list; the language is still
    // wanted.
    host.entries.remove(u"sv"_s);
    EXPECT_EQ(run({u"sv"_s}), Outcome::unavailable) << "no wanted language is in the manifest";
    EXPECT_TRUE(installed(u"sv"_s));
    EXPECT_TRUE(records.contains(u"sv"_s));
}

TEST_F(WordListSyncTest, AFailedWriteBeatsANotFound)
{
    host.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 120));
    // nb gets an entry but no file on the host, so its download answers 404.
    host.entries[u"nb"_s] = host.entries[u"sv"_s];
    host.entries[u"nb"_s].path = u"nb/v1/words.txt"_s;
    QDir().mkpath(file(u"sv"_s)); // a folder where the file goes: the write fails
    EXPECT_EQ(run({u"sv"_s, u"nb"_s}), Outcome::failed);
    EXPECT_TRUE(records.isEmpty());
}

TEST_F(WordListSyncTest, ANewVersionWithTheSameBytesIsFetchedAgain)
{
    const QByteArray bytes = WordListHost::listText(u"sv"_s, 120);
    host.publish(u"sv"_s, bytes, 1);
    ASSERT_EQ(run({u"sv"_s}), Outcome::ready);
    // Digest and size stay the same, and the changed version alone makes the installed list stale.
    host.publish(u"sv"_s, bytes, 2);
    backend.clearRequests();
    EXPECT_EQ(run({u"sv"_s}), Outcome::ready);
    EXPECT_EQ(requestsFor(u"/langdata/sv/v2/words.txt"_s), 1);
    EXPECT_EQ(records.value(u"sv"_s).version, 2);
}

TEST_F(WordListSyncTest, AFailedVerificationKeepsTheInstalledFile)
{
    const QByteArray first = WordListHost::listText(u"sv"_s, 120);
    host.publish(u"sv"_s, first, 1);
    ASSERT_EQ(run({u"sv"_s}), Outcome::ready);
    // The wrong size of 5 makes version 2 fail after its download, so version 1 must still be on
    // disk and in the records.
    host.publish(u"sv"_s, WordListHost::listText(u"sv"_s, 130), 2).bytes = 5;
    EXPECT_EQ(run({u"sv"_s}), Outcome::mismatch);
    EXPECT_EQ(readFile(file(u"sv"_s)), first);
    EXPECT_EQ(records.value(u"sv"_s).version, 1);
}

TEST(WordListSyncCodes, OnlyRegistryLanguagesThatDownloadTheirList)
{
    // The result keeps the order asked for. en comes with the keyboard, xx is no known language,
    // and upper-case SV is not taken as a second sv.
    EXPECT_EQ(WordListSync::downloadableCodes({u"en"_s, u"sv"_s, u"hi"_s, u"xx"_s, u"doi"_s, u"ru"_s, u"SV"_s, u"de"_s}),
              (QStringList{u"sv"_s, u"ru"_s}));
}

} // namespace
} // namespace wyvra
