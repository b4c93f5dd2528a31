/*
 * Exercises HubClient's listing and download of a model repository against fake HTTP servers,
 * checking both what lands on disk and what is refused. The fixture registers one repository of
 * three files; tests either reach it through HubClient::shared() or set up a server and client of
 * their own when they need special answers. The listing gives names, sizes and hashes, and a
 * download is held against them: bytes collect in a .part file, and the plain name appears only
 * for content that matches. Answers are altered before the request they are meant for, because a
 * started run talks to the server while the test waits.
 */
#include "tests/Wyvra/ondevice/OnDeviceFixture.h"

#include "platform/network/UrlError.h"
#include "tests/support/EndlessHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

const QString repo = u"mlx-community/tiny-4bit"_s;

// Gives repeatable bytes that depend on position and seed. The product is reduced first, so with
// seed 3 the bytes start 3, 10, 17, and the sequence repeats after 251. Another seed changes the
// byte at each position, while the same seed with a larger size only adds bytes at the end; the
// mismatch rows below rely on both.
QByteArray pattern(qsizetype size, char seed)
{
    // Uninitialized is fine here because the loop writes each byte before the array is returned.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// with the expected content, not as a crash.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class HubClientTest : public OnDeviceFixture {
protected:
    HubClientTest()
    {
        // The weights member can be used here although it is declared further down: default member
        // initializers run before the constructor's body. The files' order matters too, as the
        // listing tests expect the names in this order and not sorted.
        hub.addRepository(repo, {{u"config.json"_s, R"({"model_type":"llama"})"},
                                 {u"model.safetensors"_s, weights, true},
                                 {u"chat_template.jinja"_s, "{{ messages }}"}});
    }

    QString folder() const { return HubClient::shared().localFolder(repo); }

    // The callback holds the caller's pointer, not a copy of the list, so the list must live until
    // the task has ended. With a null pointer progress is dropped.
    QCoro::Task<QString> download(QList<double>* fractions = nullptr, platform::UrlCancelToken cancel = {})
    {
        return HubClient::shared().download(repo, u"main"_s, [fractions](double f) {
            if (fractions)
                fractions->append(f);
        }, cancel);
    }

    const QByteArray weights = pattern(300'000, 3);
};

TEST_F(HubClientTest, FilesGoToTheRepositoryFolderUnderTheCachesAndProgressEndsAtOne)
{
    QList<double> fractions;
    const QString result = await(download(&fractions));
    EXPECT_TRUE(result.startsWith(root.path())) << result.toStdString();
    EXPECT_TRUE(result.endsWith(u"/models/mlx-community/tiny-4bit"_s)) << result.toStdString();
    EXPECT_EQ(readFile(result + u"/model.safetensors"_s), weights);
    EXPECT_EQ(readFile(result + u"/config.json"_s), R"({"model_type":"llama"})");
    // The exact list also proves that no .part file stays behind after a successful run.
    EXPECT_EQ(QDir(result).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u"chat_template.jinja"_s, u"config.json"_s, u"model.safetensors"_s}));
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_EQ(fractions.last(), 1.0);
    // The value 1.0 may be reported once only, so a caller can take it as the end; equal
    // neighbours below it are allowed by the sort check.
    EXPECT_EQ(fractions.count(1.0), 1);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

// Entries that are not wanted are skipped without an error and the rest of the listing stays
// usable. This differs from an accepted name with a bad hash or size, which fails the whole
// listing in the next test.
TEST_F(HubClientTest, OnlyPlainNamesOfTheThreeKindsAreFetched)
{
    hub.addListingEntry(repo, R"({"type":"file","path":"../escape.json","size":2,"oid":"0000000000000000000000000000000000000000"})");
    hub.addListingEntry(repo, R"({"type":"file","path":"original/params.json","size":2,"oid":"0000000000000000000000000000000000000000"})");
    hub.addListingEntry(repo, R"({"type":"file","path":"README.md","size":2,"oid":"0000000000000000000000000000000000000000"})");
    hub.addListingEntry(repo, R"({"type":"file","path":".hidden.json","size":2,"oid":"0000000000000000000000000000000000000000"})");
    hub.addListingEntry(repo, R"({"type":"directory","path":"original","size":0,"oid":"0000000000000000000000000000000000000000"})");
    const auto files = await(HubClient::shared().listFiles(repo, u"main"_s));
    QStringList names;
    for (const HubFile& file : files)
        names << file.name;
    EXPECT_EQ(names, (QStringList{u"config.json"_s, u"model.safetensors"_s, u"chat_template.jinja"_s}));

    // These cover parent steps, both kinds of slash, a wrong last suffix, a double dot inside a
    // name, and an empty name or one that is nothing but a suffix.
    for (const char* name : {"..", "a/b.json", "a\\b.json", "x.json.part", "x.bin", "weights..safetensors", "", ".json"})
        EXPECT_FALSE(HubClient::isAcceptedName(QString::fromLatin1(name))) << name;
    for (const char* name : {"model-00001-of-00002.safetensors", "model.safetensors.index.json", "tokenizer_config.json"})
        EXPECT_TRUE(HubClient::isAcceptedName(QString::fromLatin1(name))) << name;
}

TEST_F(HubClientTest, AListingWithoutAUsableHashOrSizeIsRefused)
{
    // In order: no hash, a hash that is not hexadecimal, an LFS hash of the wrong length, an LFS
    // size of 3 against an outer size of 2, and a second entry for config.json, which the
    // repository below already lists.
    const char* entries[] = {
        R"({"type":"file","path":"extra.json","size":2})",
        R"({"type":"file","path":"extra.json","size":2,"oid":"xyz"})",
        R"({"type":"file","path":"big.safetensors","size":2,"oid":"0000000000000000000000000000000000000000","lfs":{"oid":"short","size":2}})",
        R"({"type":"file","path":"big.safetensors","size":2,"oid":"0000000000000000000000000000000000000000","lfs":{"oid":"0000000000000000000000000000000000000000000000000000000000000000","size":3}})",
        R"({"type":"file","path":"config.json","size":2,"oid":"0000000000000000000000000000000000000000"})",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        // Each entry gets a hub and client of its own, so one bad entry cannot cause the refusal
        // expected for the next.
        FakeModelHub other;
        HubClient client(other.url());
        other.addRepository(repo, {{u"config.json"_s, "{}"}});
        other.addListingEntry(repo, entry);
        EXPECT_THROW(await(client.listFiles(repo, u"main"_s)), HubError);
    }
    EXPECT_THROW(await(HubClient::shared().listFiles(u"mlx-community/missing"_s, u"main"_s)), HubError);
    EXPECT_THROW(await(HubClient::shared().listFiles(u"../etc"_s, u"main"_s)), HubError);

    // An endless listing: the network stops reading at its limit.
    EndlessHttpServer endless(EndlessHttpServer::Body::chunked, "application/json");
    // The opening bracket makes the body begin like a real listing array, which then never closes.
    endless.setPrefix("[");
    HubClient endlessHub(endless.url());
    try {
        await(endlessHub.listFiles(repo, u"main"_s));
        ADD_FAILURE() << "an endless listing was read";
    } catch (const platform::UrlError& error) {
        // The network layer raises this while the body is still arriving, hence a UrlError here
        // and not the HubError of a listing that was read and refused.
        EXPECT_EQ(error.code(), platform::UrlError::DataLengthExceedsMaximum);
    }
    // The server can have sent more than the client took in, so the bound allows 64 MiB above the
    // listing limit.
    EXPECT_LT(endless.bytesSent(), HubClient::maxListingBytes + 64 * 1024 * 1024);
}

TEST_F(HubClientTest, AFileThatDoesNotMatchTheListingIsRemovedAndFailsTheDownload)
{
    struct Row {
        const char* name;
        QByteArray served;
    };
    const Row rows[] = {
        {"model.safetensors", pattern(300'000, 4)},      // same size, other bytes: SHA-256
        {"config.json", R"({"model_type":"llama!"})"},  // small file, other bytes: git blob id
        {"chat_template.jinja", "{{ x }}"},              // shorter than listed
        {"model.safetensors", pattern(300'001, 3)},      // longer than listed
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Files that already match are kept by a later run, so the folder is emptied to make each
        // row fetch its file anew.
        QDir(folder()).removeRecursively();
        const QString name = QString::fromLatin1(row.name);
        hub.serveOtherBytes(repo, name, row.served);
        EXPECT_THROW(await(download()), std::exception);
        EXPECT_FALSE(QFile::exists(folder() + u'/' + name));
        // A rejected part must go as well: a later run continues from what a part holds, and would
        // build on the wrong bytes.
        EXPECT_FALSE(QFile::exists(folder() + u'/' + name + u".part"_s));
        // Registers the right content again, so the next row fails because of its own file and not
        // the one altered before.
        hub.addRepository(repo, {{u"config.json"_s, R"({"model_type":"llama"})"},
                                 {u"model.safetensors"_s, weights, true},
                                 {u"chat_template.jinja"_s, "{{ messages }}"}});
    }
}

TEST_F(HubClientTest, ACutTransferResumesWhereItBrokeOff)
{
    hub.cutTransfers(u"model.safetensors"_s, 120'000, 2);
    await(download());
    EXPECT_EQ(readFile(folder() + u"/model.safetensors"_s), weights);
    // Each new request asks for the rest after what is on disk (how much of a cut answer arrives
    // before the close is the network stack's business).
    const QStringList transfers = hub.transfers(u"model.safetensors"_s);
    // Two cut transfers and one that completes make at least three. If each cut answer arrived
    // whole, the requests would start at 0, 120000 and 240000, leaving 60,000 bytes for the last.
    ASSERT_GE(transfers.size(), 3);
    EXPECT_EQ(transfers.first(), u"0-"_s);
    EXPECT_NE(transfers.last(), u"0-"_s);
}

TEST_F(HubClientTest, ACancelledDownloadKeepsItsPartForTheNextRun)
{
    // Slowed down so that the transfer is still under way when the token is cancelled.
    hub.throttle(u"model.safetensors"_s, 20'000, 20);
    platform::UrlCancelToken cancel;
    QList<double> fractions;
    auto running = download(&fractions, cancel);
    // The emptiness check must come first, since last() may not be called on an empty list.
    ASSERT_TRUE(waitUntil([&] { return !fractions.isEmpty() && fractions.last() > 0.2; }));
    cancel.cancel();
    try {
        await(std::move(running));
        ADD_FAILURE() << "a cancelled download finished";
    } catch (const platform::UrlError& error) {
        EXPECT_EQ(error.code(), platform::UrlError::Cancelled);
    }
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(folder() + u"/model.safetensors.part"_s).size() > 0; }));
    // Read only after the cancelled run has ended, because the next request has to start at
    // exactly this size: a part of 80,000 bytes would give "80000-".
    const qint64 kept = QFileInfo(folder() + u"/model.safetensors.part"_s).size();

    hub.throttle(u"model.safetensors"_s, 1 << 20, 0);
    await(download());
    EXPECT_EQ(readFile(folder() + u"/model.safetensors"_s), weights);
    EXPECT_EQ(hub.transfers(u"model.safetensors"_s).last(), QString::number(kept) + u'-');
}

// A run asked of a client that is gone before it ends (a test's, or one replaced meanwhile) ends on
// its own: it never reads the client again after it started. The client's bytes are overwritten once
// it is destroyed, so a run that still read them would crash here.
TEST_F(HubClientTest, ARunOutlivesTheClientItWasAskedOf)
{
    hub.throttle(u"model.safetensors"_s, 50'000, 5);
    // The client is built in a plain buffer so that its memory still belongs to the test after the
    // destructor has run and can be overwritten without touching freed memory.
    alignas(HubClient) unsigned char storage[sizeof(HubClient)];
    auto* client = new (storage) HubClient(hub.url());
    QList<double> fractions;
    auto running = client->download(repo, u"main"_s, [&fractions](double f) { fractions.append(f); });
    // Progress proves that the run has started; only from then on must it do without the client.
    ASSERT_TRUE(waitUntil([&] { return !fractions.isEmpty(); }));
    client->~HubClient();
    std::fill(std::begin(storage), std::end(storage), 0xA5);
    const QString result = await(std::move(running));
    EXPECT_EQ(readFile(result + u"/model.safetensors"_s), weights);
    EXPECT_EQ(fractions.last(), 1.0);
}

TEST_F(HubClientTest, FilesOfAnEarlierRunAreCheckedAndKept)
{
    await(download());
    const int requests = int(hub.backend().requestCount());
    await(download());
    // The second run asks for the listing again, then finds the three files matching on disk and
    // requests none of them.
    EXPECT_EQ(hub.backend().requestCount(), requests + 1); // the listing only

    QFile damaged(folder() + u"/config.json"_s);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The replacement has the same length as the original, so a size check would miss it and only
    // the hash can tell them apart.
    damaged.write(R"({"model_type":"LLAMA"})");
    damaged.close();
    await(download());
    EXPECT_EQ(readFile(folder() + u"/config.json"_s), R"({"model_type":"llama"})");
}

// The two error types separate the cases: HubError when the hub answered with a failure status,
// UrlError when no connection was made.
TEST_F(HubClientTest, TheHubsErrorsAndAnUnreachableHubFail)
{
    hub.answerWith(u"config.json"_s, 503);
    EXPECT_THROW(await(download()), HubError);

    HubClient unreachable(QUrl(u"http://127.0.0.1:1"_s));
    EXPECT_THROW(await(unreachable.listFiles(repo, u"main"_s)), platform::UrlError);
}

TEST_F(HubClientTest, NamesAndIdsAreMatchedWholeSoATrailingNewlineIsRefused)
{
    for (const char* name : {"config.json\n", "model.safetensors\n", "\nconfig.json", "tokenizer.json\r\n"})
        EXPECT_FALSE(HubClient::isAcceptedName(QString::fromLatin1(name))) << name;

    // In this raw string the backslash and n reach the JSON parser as an escape, and the parser
    // turns them into a real newline in the name.
    hub.addListingEntry(repo, R"({"type":"file","path":"extra.json\n","size":2,"oid":"0000000000000000000000000000000000000000"})");
    QStringList names;
    for (const HubFile& file : await(HubClient::shared().listFiles(repo, u"main"_s)))
        names << file.name;
    EXPECT_EQ(names, (QStringList{u"config.json"_s, u"model.safetensors"_s, u"chat_template.jinja"_s}));

    // The newline stands in for the last digit of each hash, so the length is right and only a
    // check of each character refuses it.
    const char* entries[] = {
        R"({"type":"file","path":"extra.json","size":2,"oid":"000000000000000000000000000000000000000\n"})",
        R"({"type":"file","path":"big.safetensors","size":2,"oid":"0000000000000000000000000000000000000000","lfs":{"oid":"000000000000000000000000000000000000000000000000000000000000000\n","size":2}})",
    };
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        FakeModelHub other;
        HubClient client(other.url());
        other.addRepository(repo, {{u"config.json"_s, "{}"}});
        other.addListingEntry(repo, entry);
        EXPECT_THROW(await(client.listFiles(repo, u"main"_s)), HubError);
    }
    EXPECT_THROW(await(HubClient::shared().listFiles(repo + u"\n"_s, u"main"_s)), HubError);
}

TEST_F(HubClientTest, ABodyLongerThanListedStopsBeforeThePartOutgrowsTheListing)
{
    // A hub of its own, so the body can be written while the client reads: the listed bytes, then
    // far more, and the answer stays open.
    FakeBackend server;
    // The outer oid belongs to the pointer text and the LFS oid to the weights themselves. The
    // size is written out as 300000 and must be changed together with the weights member.
    server.on("GET", u"/api/models/"_s + repo + u"/tree/main"_s)
        .reply(200, R"([{"type":"file","path":"model.safetensors","size":300000,"oid":")"
                        + FakeModelHub::gitBlobId("pointer") + R"(","lfs":{"oid":")" + FakeModelHub::sha256(weights)
                        + R"(","size":300000}}])");
    FakeBackend::LiveStream& body = server.on("GET", u"/"_s + repo + u"/resolve/main/model.safetensors"_s).live("application/octet-stream");
    HubClient client(server.baseUrl());
    const QString part = client.localFolder(repo) + u"/model.safetensors.part"_s;

    bool ended = false;
    // The wrapper records the end of the run whether it succeeds or throws, so the loop below can
    // poll a flag. It takes the task and the flag's address as parameters, not captures, because
    // parameters are kept in the coroutine's own frame.
    auto watch = [](QCoro::Task<QString> download, bool* ended) -> QCoro::Task<void> {
        try {
            co_await std::move(download);
        } catch (...) {
        }
        *ended = true;
    };
    auto run = watch(client.download(repo, u"main"_s, {}), &ended);
    // The first 300,000 bytes are exactly the listed file, so only the 6 MiB that follow can give
    // the answer away.
    body.write(weights);
    for (int i = 0; i < 6; ++i)
        body.write(pattern(1 << 20, char(i)));

    // The client either gives up or, wrongly, writes on; the part is watched all the while.
    qint64 largest = 0;
    // The largest size seen is kept because the part may be gone again by the time the run ends; a
    // missing file counts as 0. Waiting stops early once the part has outgrown the listing.
    waitUntil([&] {
        largest = std::max(largest, QFileInfo(part).size());
        return ended || largest > weights.size();
    }, std::chrono::seconds(10));
    EXPECT_LE(largest, weights.size());
    EXPECT_TRUE(ended);
    // Closing the answer lets a client that is still reading come to its end, and the run is
    // awaited before the locals it uses go out of scope.
    body.finish();
    await(std::move(run));
    EXPECT_FALSE(QFile::exists(client.localFolder(repo) + u"/model.safetensors"_s));
}

TEST_F(HubClientTest, ARepositoryIdThatLeavesTheModelsFolderIsRefusedWithoutAskingTheHub)
{
    // A hub that lists anything it is asked for, so only the client's own check stands in the way.
    FakeBackend server;
    server.on("GET", QRegularExpression(u".*"_s)).reply(200, "[]");
    QTemporaryDir outer;
    // The base lies one level inside the temporary folder, so a path that climbs out of it would
    // leave a visible entry beside "caches".
    const QString base = outer.filePath(u"caches"_s);
    QDir().mkpath(base);
    HubClient client(server.baseUrl(), base);

    // Besides ids that climb or start at the root, this refuses a single name and three parts: an
    // id is two plain names with one slash between them.
    for (const char* id : {"../etc", "a/../../b", "../../escaped/x", "a/..", "./a", "a/b/c", "/etc/x", "a"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(await(client.listFiles(QString::fromLatin1(id), u"main"_s)), HubError);
        EXPECT_THROW(await(client.download(QString::fromLatin1(id), u"main"_s, {})), HubError);
    }
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{u"caches"_s});
    // The base stays empty too, so an id is refused before a folder is created for it.
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

} // namespace
} // namespace wyvra::testing
