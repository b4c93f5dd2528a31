/*
 * Checks the model download in two layers: downloadModelFilesBackground by itself against a
 * scripted hub, then ImageGenerationService around it. The listing is fetched first and gives each
 * file's size and hash; the wanted files follow in order, with up to three attempts each. The
 * first fixture's run() hands back the thrown error and gathers the progress reports in updates,
 * so a test can compare the error code as well as the status lines. The second fixture covers what
 * the service adds: the marker file, the free-space check, cancelling and cleaning up.
 */
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/ModelDownload.h"

#include "Wyvra/core/DomainError.h"
#include "Wyvra/core/FriendlyError.h"
#include "platform/network/NetworkReachability.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlSession.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/EndlessHttpServer.h"
#include "tests/support/FakeModelHub.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <sys/xattr.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra {
namespace {

using testing::await;

constexpr auto repo = "CompVis/sd-test";
// Forty lower-case hex digits, the form of a full commit hash. The service refuses a branch name
// such as main in this place.
constexpr auto revision = "0123456789abcdef0123456789abcdef01234567";

// One progress report just as the callback received it. They are kept in order of arrival, since
// tests look at the first two and at the last.
struct Update {
    double fraction;
    qint64 done;
    qint64 total;
    QString status;
};

class ImageModelDownload : public testing::AppGroupFixture {
protected:
    ImageModelDownload()
    {
        // Three MiB and 17 bytes: long enough for several progress reports, and no whole number of
        // MiB, so the end of the file does not fall together with a full MiB.
        weights = QByteArray(3 * 1048576 + 17, 'w');
        // safety_checker/big.bin is on the hub but missing from source.files, which lets a test
        // show that unwanted files are left alone.
        hub.addRepository(QString::fromLatin1(repo), {{u"model_index.json"_s, "{}"},
                                                      {u"unet/config.json"_s, R"({"layers":4})"},
                                                      {u"unet/weights.safetensors"_s, weights, true},
                                                      {u"tokenizer/vocab.json"_s, R"({"a":1})"},
                                                      {u"safety_checker/big.bin"_s, "never wanted", true}});
        source.hub = hub.url();
        source.repo = QString::fromLatin1(repo);
        source.revision = QString::fromLatin1(revision);
        source.files = {u"model_index.json"_s, u"unet/config.json"_s, u"unet/weights.safetensors"_s, u"tokenizer/vocab.json"_s};
    }
    QString dir() const { return QDir(root.path()).filePath(u"model"_s); }
    // A missing or unreadable file reads as empty, so a comparison with the expected bytes simply
    // fails.
    QByteArray read(const QString& relative) const
    {
        QFile file(QDir(dir()).filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Runs the download; the error it threw, if any.
    std::exception_ptr run(platform::UrlCancelToken cancel = {})
    {
        try {
            // Reports are added to updates without clearing it, so a test that runs twice and
            // wants only the second run's lines clears it in between.
            await(downloadModelFilesBackground(dir(), source, session,
                                               [this](double f, qint64 d, qint64 t, QString s) { updates.append({f, d, t, s}); },
                                               cancel),
                  60s);
        } catch (...) {
            return std::current_exception();
        }
        // Null stands for success, which is why tests write ASSERT_FALSE(run()).
        return nullptr;
    }
    // Gives the code of a DomainError and 0 for any other exception, so matching a code such as -6
    // also proves the type of the error.
    static int imageGenCode(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const DomainError& domain) {
            return domain.code();
        } catch (...) {
            return 0;
        }
    }
    QStringList statuses() const
    {
        QStringList list;
        for (const Update& update : updates)
            list << update.status;
        return list;
    }

    testing::FakeModelHub hub;
    platform::UrlSession session;
    ModelSource source;
    QByteArray weights;
    QList<Update> updates;
};

// The hub answers file requests with redirects here, so this also shows that the download follows
// them. Every revision the hub was asked for has to be the pinned commit.
TEST_F(ImageModelDownload, TheWantedFilesArriveFromThePinnedCommit)
{
    hub.redirectFiles(true);
    ASSERT_FALSE(run());
    EXPECT_EQ(read(u"unet/weights.safetensors"_s), weights);
    EXPECT_EQ(read(u"tokenizer/vocab.json"_s), R"({"a":1})");
    EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(u"safety_checker"_s)));
    for (const QString& asked : hub.revisions())
        EXPECT_EQ(asked, QString::fromLatin1(revision));
    // The sizes of the four wanted files: {} has 2 bytes, {"layers":4} has 12 and {"a":1} has 7.
    // With the weights at 3145745 that makes 3145766.
    const qint64 total = 2 + 12 + weights.size() + 7;
    const QStringList lines = statuses();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], u"Fetching model file list…"_s);
    EXPECT_EQ(lines[1], u"Found 4 files — starting download…"_s);
    EXPECT_TRUE(lines.contains(u"[3/4] weights.safetensors"_s));
    EXPECT_TRUE(lines.contains(u"[3/4] ✓ weights.safetensors"_s));
    const Update last = updates.last();
    EXPECT_EQ(last.fraction, 1.0);
    EXPECT_EQ(last.done, total);
    EXPECT_EQ(last.status, u"Download complete"_s);
    int inTransfer = 0;
    for (qsizetype i = 0; i + 1 < updates.size(); ++i) {
        // Reports before the last stay at or below 0.999, so a fraction of 1.0 is seen only
        // together with the final text.
        EXPECT_LE(updates[i].fraction, 0.999);
        inTransfer += updates[i].status == u"[3/4] weights.safetensors"_s ? 1 : 0;
    }
    // The attempt, then at most one report per MiB received and one at the end of the file.
    EXPECT_GE(inTransfer, 2);
    // One for the start, three for the full MiB in 3 MiB and 17 bytes, and one for the end.
    EXPECT_LE(inTransfer, 1 + 3 + 1);
    EXPECT_TRUE(QDir(dir()).entryList({u"*.download*"_s}, QDir::Files).isEmpty());
}

// After a complete first run one file is deleted, one is altered and the rest stay. The altered
// file is as long as the right one, 12 bytes, so comparing sizes would keep it; its content has to
// be checked.
TEST_F(ImageModelDownload, FilesInPlaceAreKeptOnlyWhenTheyMatch)
{
    ASSERT_FALSE(run());
    QFile::remove(QDir(dir()).filePath(u"tokenizer/vocab.json"_s));
    QFile other(QDir(dir()).filePath(u"unet/config.json"_s)); // the same size, other bytes
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(R"({"layers":5})");
    other.close();
    updates.clear();
    ASSERT_FALSE(run());
    // The hub counts over both runs: 1 means that only the first run fetched the file, 2 that the
    // second fetched it again. A kept file still gets its line with the check mark.
    EXPECT_EQ(hub.transfers(u"unet/weights.safetensors"_s).size(), 1) << "not fetched again";
    EXPECT_EQ(hub.transfers(u"unet/config.json"_s).size(), 2);
    EXPECT_EQ(hub.transfers(u"tokenizer/vocab.json"_s).size(), 2);
    EXPECT_EQ(read(u"unet/config.json"_s), R"({"layers":4})");
    EXPECT_TRUE(statuses().contains(u"[3/4] ✓ weights.safetensors"_s));
}

// Two kinds of wrong body are played: one that ends a byte early and then comes whole, and one of
// the right length that stays wrong on every attempt.
TEST_F(ImageModelDownload, OnlyTheExactListedBytesCount)
{
    // Cut short once: the second attempt brings it whole.
    hub.cutTransfers(u"unet/weights.safetensors"_s, weights.size() - 1);
    ASSERT_FALSE(run());
    // The first attempt carries no suffix, so "retry 2" is the second attempt, after one failure.
    EXPECT_TRUE(statuses().contains(u"[3/4] weights.safetensors (retry 2)"_s));
    EXPECT_EQ(read(u"unet/weights.safetensors"_s), weights);

    // As long as listed but other bytes: refused three times, nothing kept, and the user is told
    // the file was not the one the listing promises.
    QDir(dir()).removeRecursively();
    QByteArray forged = weights;
    // A single changed byte leaves the length at 3145745, so nothing but the check of the content
    // can refuse the file.
    forged[100] = 'x';
    hub.serveOtherBytes(QString::fromLatin1(repo), u"unet/weights.safetensors"_s, forged);
    updates.clear();
    const std::exception_ptr error = run();
    EXPECT_EQ(imageGenCode(error), -6);
    EXPECT_EQ(FriendlyError::message(error), u"A downloaded file didn't match what the model's listing promises, so "
                                              "it wasn't kept. Please try again later."_s);
    // Three attempts as the download counts them. The hub may see a request twice: Qt sends a GET
    // again when the kept-alive connection it went out on turns out closed.
    const QStringList lines = statuses();
    EXPECT_TRUE(lines.contains(u"[3/4] weights.safetensors (retry 3)"_s));
    EXPECT_FALSE(lines.contains(u"[3/4] weights.safetensors (retry 4)"_s));
    // Two transfers from the first part, the one cut short and the whole one, and then the three
    // that were refused.
    EXPECT_GE(hub.transfers(u"unet/weights.safetensors"_s).size(), 2 + 3)
        << hub.transfers(u"unet/weights.safetensors"_s).join(u", "_s).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(u"unet/weights.safetensors"_s)));
    EXPECT_TRUE(QFileInfo::exists(QDir(dir()).filePath(u"unet/config.json"_s))) << "finished files stay";
}

// The kernel's own "no space left on device" (a write into /dev/full, which any user may open) in
// place of the temporary file: the user hears that the disk is full, after one try.
TEST_F(ImageModelDownload, AFullDiskIsSaidAtOnce)
{
    // The opener is one setting for the whole program. It is kept here and put back straight after
    // the run, before an assertion can leave the test early.
    const ModelFileOpener previous = modelFileOpener();
    QStringList opened;
    // Notes each name the download wants to open, which shows both how often it tried and that it
    // writes to a temporary name instead of the final one.
    modelFileOpener() = [&opened](const QString& path) -> std::unique_ptr<QFileDevice> {
        opened << QFileInfo(path).fileName();
        auto full = std::make_unique<QFile>(u"/dev/full"_s);
        if (!full->open(QIODevice::WriteOnly))
            return nullptr;
        return full;
    };
    const std::exception_ptr error = run();
    modelFileOpener() = previous;
    // A single opening means no second attempt and no move to the next file, as neither would find
    // more room on a full disk.
    ASSERT_EQ(opened.size(), 1) << opened.join(u", "_s).toStdString();
    EXPECT_TRUE(opened.front().startsWith(u"model_index.json.download-"_s));
    EXPECT_EQ(imageGenCode(error), -7);
    EXPECT_EQ(FriendlyError::message(error),
              u"The disk is full, so the AI model couldn't be saved. Free some space and try again."_s);
    EXPECT_FALSE(statuses().contains(u"[1/4] model_index.json (retry 2)"_s));
    EXPECT_EQ(hub.transfers(u"unet/weights.safetensors"_s).size(), 0);
}

// A run killed half-way leaves its temporary file; the next run removes every such file as it
// starts, and nothing else.
TEST_F(ImageModelDownload, TemporariesOfAKilledRunAreRemoved)
{
    // The temporaries end in .download- and 32 hex digits. The two names to keep come close, one
    // with an ending that is not hexadecimal and one with no ending at all, and neither may be
    // removed.
    const QString stale = u".download-0123456789abcdef0123456789abcdef"_s;
    const QStringList left = {u"unet/weights.safetensors"_s + stale, u"model_index.json"_s + stale};
    const QStringList kept = {u"unet/notes.download-mine"_s, u"unet/weights.safetensors.download"_s};
    for (const QString& name : left + kept) {
        QDir().mkpath(QFileInfo(QDir(dir()).filePath(name)).path());
        QFile file(QDir(dir()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half a file");
    }
    // A listing refused at once: the temporaries went before anything was asked.
    source.repo = u"CompVis/missing"_s;
    EXPECT_EQ(imageGenCode(run()), 404);
    for (const QString& name : left)
        EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(QDir(dir()).filePath(name))) << name.toStdString();
}

// A 404 for a file gets a second and a third attempt, unlike a full disk. The error's code is then
// the HTTP status itself.
TEST_F(ImageModelDownload, AMissingFileIsTriedThreeTimes)
{
    hub.answerWith(u"tokenizer/vocab.json"_s, 404);
    const std::exception_ptr error = run();
    EXPECT_EQ(imageGenCode(error), 404);
    const QStringList lines = statuses();
    EXPECT_TRUE(lines.contains(u"[4/4] vocab.json (retry 2)"_s));
    EXPECT_TRUE(lines.contains(u"[4/4] vocab.json (retry 3)"_s));
    EXPECT_EQ(hub.transfers(u"tokenizer/vocab.json"_s).size(), 0) << "a refused file sends no body";
}

// The code tells the failures apart: an HTTP refusal gives its status, a listing that cannot be
// used gives -5, and a wanted file that is missing from it gives -2. An entry of type directory
// does not count as the file, even under the same path.
TEST_F(ImageModelDownload, ListingFailuresEndAtOnce)
{
    testing::FakeBackend other;
    const QRegularExpression listing(u"^/api/models/"_s);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int code;
    };
    // Each reply is good for one request, so it is spent by its own case and cannot answer the
    // next.
    const Case cases[] = {
        {"unavailable", [&] { other.on("GET", listing).reply(503, "{}").times(1); }, 503},
        {"not a list", [&] { other.on("GET", listing).reply(200, "{}").times(1); }, -5},
        {"an entry without a type", [&] { other.on("GET", listing).reply(200, R"([{"path":"a"}])").times(1); }, -5},
        {"a size that is no number",
         [&] { other.on("GET", listing).reply(200, R"([{"type":"file","path":"model_index.json","size":"2"}])").times(1); }, -5},
        {"a wanted file not listed", [&] { other.on("GET", listing).reply(200, R"([{"type":"directory","path":"model_index.json"}])").times(1); }, -2},
        {"a file listed without a hash",
         [&] { other.on("GET", listing).reply(200, R"([{"type":"file","path":"model_index.json","size":2}])").times(1); }, -5},
    };
    source.hub = other.baseUrl();
    // With a single wanted file, one entry is enough to make up a listing.
    source.files = {u"model_index.json"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(imageGenCode(run()), c.code);
    }
    // Back to the scripted hub, which answers 404 for a repository it does not have. After all
    // these runs the wanted file must still not exist.
    source.hub = hub.url();
    source.repo = u"CompVis/missing"_s;
    EXPECT_EQ(imageGenCode(run()), 404);
    EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(u"model_index.json"_s)));
}

// A failure says whether trying again can help: a repository or file the hub does not have (the
// hub's "Repository not found") is no passing trouble, a server error or a dropped line may be.
TEST_F(ImageModelDownload, AFailureSaysWhetherTryingAgainCanHelp)
{
    const QString wontHelp = u"The model hub doesn't offer the AI model this version of Wyvra downloads, so trying again won't help."_s;
    const struct {
        const char* name;
        const char* repository;
        const char* file; // answered with `status`; nullptr: none
        int status;
        QString says;
    } cases[] = {
        {"repository not found", "CompVis/missing", nullptr, 404, wontHelp},
        // Each case's file comes before the last one's in the listing, so it is the one that fails.
        {"file not found", repo, "tokenizer/vocab.json", 404, wontHelp},
        {"file closed", repo, "unet/config.json", 403, wontHelp},
        {"file server error", repo, "model_index.json", 502,
         u"Couldn't download the AI model. Please check your connection and try again."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.repo = QString::fromLatin1(c.repository);
        // Answers set for earlier rows stay in force, so the rows cannot be reordered: with
        // unet/config.json closed first, its 403 would end the tokenizer/vocab.json case before
        // that file was reached.
        if (c.file)
            hub.answerWith(QString::fromLatin1(c.file), c.status);
        const std::exception_ptr error = run();
        EXPECT_EQ(imageGenCode(error), c.status);
        try {
            std::rethrow_exception(error);
        } catch (const DomainError& domain) {
            EXPECT_EQ(domain.localizedDescription(), c.says);
        }
        // Files finished before the failure stay in place, so the folder is emptied to let the
        // next row fetch from the beginning.
        QDir(dir()).removeRecursively();
    }
    // The hub's own trouble: trying again shortly may help.
    testing::FakeBackend other;
    // A 503 for the listing gets another text than the 502 for a file above: it asks the user to
    // try again shortly and does not mention the connection.
    other.on("GET", QRegularExpression(u"^/api/models/"_s)).reply(503, "{}").times(1);
    source.hub = other.baseUrl();
    source.repo = QString::fromLatin1(repo);
    try {
        std::rethrow_exception(run());
    } catch (const DomainError& domain) {
        EXPECT_EQ(domain.localizedDescription(),
                  u"Couldn't download the AI model right now. Please try again shortly."_s);
    }
}

// The server's body has no end, so the download returns only because the reader stops by itself.
// The error is a UrlError, not a DomainError, hence the separate catch.
TEST_F(ImageModelDownload, AnEndlessListingIsReadNoFurtherThanItsLimit)
{
    testing::EndlessHttpServer endless(testing::EndlessHttpServer::Body::chunked, "application/json");
    source.hub = endless.url();
    const std::exception_ptr failure = run();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const platform::UrlError& error) {
        EXPECT_EQ(error.code(), platform::UrlError::DataLengthExceedsMaximum);
    } catch (...) {
        ADD_FAILURE() << "not the listing's limit";
    }
    // bytesSent() counts on the server's side, which can run ahead of the reader through socket
    // buffers. The check therefore allows up to 64 MiB above the limit.
    EXPECT_LT(endless.bytesSent(), maxModelListingBytes + 64 * 1024 * 1024);
}

// The weights are slowed so that the cancel after 400 ms finds their transfer still going.
// Afterwards neither the file nor a temporary one may remain in its folder.
TEST_F(ImageModelDownload, ACancelledTransferEndsTheDownload)
{
    hub.throttle(u"unet/weights.safetensors"_s, 4096, 20);
    platform::UrlCancelToken cancel;
    // The timer holds a copy of the token, and run() receives another; the test relies on the
    // copies sharing one state.
    QTimer::singleShot(400ms, [cancel] { cancel.cancel(); });
    const std::exception_ptr error = run(cancel);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& url) {
        EXPECT_EQ(url.code(), platform::UrlError::Cancelled);
    } catch (...) {
        ADD_FAILURE() << "not a cancellation";
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(dir()).filePath(u"unet/weights.safetensors"_s)));
    EXPECT_TRUE(QDir(QDir(dir()).filePath(u"unet"_s)).entryList({u"*.download*"_s}, QDir::Files).isEmpty());
}

// A plain file takes the name of the folder that unet/config.json needs, so the folder cannot be
// made. This ends in a UrlError about creating a file, not in a DomainError with a hub status.
TEST_F(ImageModelDownload, AFolderThatCannotBeMadeEndsTheDownload)
{
    QDir().mkpath(dir());
    QFile blocker(QDir(dir()).filePath(u"unet"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const std::exception_ptr error = run();
    try {
        std::rethrow_exception(error);
    } catch (const platform::UrlError& url) {
        EXPECT_EQ(url.code(), platform::UrlError::CannotCreateFile);
    } catch (...) {
        ADD_FAILURE() << "not a file error";
    }
}

// The service's side: start, progress, end, cancel.
class ImageModelDownloadLifecycle : public ImageModelDownload {
protected:
    // Sets up a second repository with the very names the service lists, so a finished download
    // counts as a complete model. Each file begins with its own name, which makes the contents
    // differ, and the .safetensors files get 2 MiB more so that their transfers take longer.
    ImageModelDownloadLifecycle()
    {
        QList<testing::FakeModelHub::File> files;
        for (const QString& name : ImageGenerationService::modelFiles())
            files.append({name, name.toUtf8() + QByteArray(name.endsWith(u".safetensors"_s) ? 2 * 1048576 : 10, 'm'),
                          name.endsWith(u".safetensors"_s)});
        hub.addRepository(u"CompVis/sd-full"_s, files);
        source.repo = u"CompVis/sd-full"_s;
        source.files = ImageGenerationService::modelFiles();
    }
    // Free space defaults to 1 << 40 bytes, one TiB, so the space check passes unless a test sets
    // less. A given source replaces the fixture's own as a whole.
    std::unique_ptr<ImageGenerationService> service(std::optional<ModelSource> from = {}, qint64 free = qint64(1) << 40)
    {
        ImageGenerationService::Dependencies dependencies;
        dependencies.modelFolder = QDir(root.path()).filePath(u"app/wyvra-sd/model"_s);
        dependencies.olderModelFolder = QDir(root.path()).filePath(u"cache/wyvra-sd/model"_s);
        dependencies.availableBytes = [free] { return std::optional<qint64>(free); };
        dependencies.source = from ? from : std::optional<ModelSource>(source);
        return std::make_unique<ImageGenerationService>(dependencies);
    }
    // Returns once no download is under way, whether it succeeded or failed, so the caller still
    // has to look at the status. False means that 30 seconds went by.
    static bool settles(ImageGenerationService& images)
    {
        return testing::waitUntil([&] { return !images.isDownloading(); }, 30s);
    }
};

TEST_F(ImageModelDownloadLifecycle, AFinishedDownloadIsCompleteAndLeftOutOfBackups)
{
    auto images = service();
    images->downloadModel();
    EXPECT_TRUE(images->isDownloading());
    // The marker is in place when downloadModel() returns, before the files have arrived, so a run
    // that breaks off leaves a folder that counts as incomplete. It goes only when the download
    // has finished.
    EXPECT_TRUE(QFileInfo::exists(QDir(images->modelFolder()).filePath(u".wyvra-download-incomplete"_s)));
    ASSERT_TRUE(settles(*images));
    EXPECT_EQ(images->status(), u"Download complete"_s);
    EXPECT_TRUE(images->isModelDownloaded());
    EXPECT_FALSE(QFileInfo::exists(QDir(images->modelFolder()).filePath(u".wyvra-download-incomplete"_s)));
    char value[16] = {};
    // The folder carries an extended attribute whose value false asks backup programs to leave it
    // out. getxattr adds no closing zero, so the returned length bounds the value; a negative
    // length means failure, with the reason in errno.
    const ssize_t length = ::getxattr(QFile::encodeName(images->modelFolder()).constData(), "user.xdg.robots.backup", value, sizeof value);
    if (length >= 0)
        EXPECT_EQ(QByteArray(value, int(length)), "false");
    else
        EXPECT_EQ(errno, ENOTSUP) << "the attribute is only missing where the file system keeps none";
}

TEST_F(ImageModelDownloadLifecycle, WithoutANetworkTheDownloadWaitsForIt)
{
    // Names under .invalid never resolve, so a request sent in spite of the missing network would
    // fail instead of waiting.
    ModelSource remote = source;
    remote.hub = QUrl(u"https://hub.wyvra-test.invalid"_s);
    platform::NetworkReachability::setForcedForTesting(false);
    auto images = service(remote);
    images->downloadModel();
    // The condition never holds, so this only lets half a second pass, time enough for a wrong
    // early failure to show in the status.
    testing::waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(images->isDownloading()) << images->status().toStdString();
    EXPECT_EQ(images->status(), u"Fetching model file list…"_s);
    images->cancelDownload();
    // The forced state belongs to the whole program, so it is lifted again for the tests that
    // follow.
    platform::NetworkReachability::setForcedForTesting(std::nullopt);
    EXPECT_EQ(images->status(), u"Download cancelled"_s);
}

TEST_F(ImageModelDownloadLifecycle, TooLittleSpaceRefusesBeforeAnythingIsWritten)
{
    // 3758096383 is one byte short of 3.5 times 2^30, the space required. Both figures round to
    // 3.5 GB in the message, and the next service, with exactly 3758096384, is let through.
    auto images = service(std::nullopt, 3758096383);
    images->downloadModel();
    EXPECT_FALSE(images->isDownloading());
    EXPECT_EQ(images->status(), u"Not enough space — need 3.5 GB free, only 3.5 GB available."_s);
    // The refusal comes within the call itself, so there is neither a folder nor a marker to clean
    // up.
    EXPECT_FALSE(QFileInfo::exists(images->modelFolder()));
    EXPECT_EQ(hub.backend().requestCount(), 0);
    auto enough = service(std::nullopt, 3758096384);
    enough->downloadModel();
    EXPECT_TRUE(enough->isDownloading());
    ASSERT_TRUE(settles(*enough));
}

TEST_F(ImageModelDownloadLifecycle, WithoutAPinnedCommitNothingIsFetched)
{
    ModelSource moving = source;
    // A branch can move to other contents, so its name is no pinned commit. The service turns it
    // down before it makes the folder or asks the hub.
    moving.revision = u"main"_s;
    auto images = service(moving);
    images->downloadModel();
    ASSERT_TRUE(settles(*images));
    EXPECT_EQ(images->status(), u"This version has no checked copy of the image model to download."_s);
    EXPECT_FALSE(QFileInfo::exists(images->modelFolder()));
    EXPECT_EQ(hub.backend().requestCount(), 0);
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{40}$"_s).match(QString::fromLatin1(ImageGenerationService::hfRevision)).hasMatch())
        << "the shipped program takes its files from one commit";
}

// One file that keeps failing is enough for the service to remove the whole folder. The bare
// download differs here: it leaves finished files in place.
TEST_F(ImageModelDownloadLifecycle, AFailedDownloadLeavesNoFolder)
{
    hub.answerWith(u"vae/config.json"_s, 500);
    auto images = service();
    images->downloadModel();
    ASSERT_TRUE(settles(*images));
    EXPECT_EQ(images->status(), u"Couldn't download the AI model. Please check your connection and try again."_s);
    EXPECT_FALSE(QFileInfo::exists(images->modelFolder()));
    EXPECT_EQ(images->downloadProgress(), 0);
}

TEST_F(ImageModelDownloadLifecycle, ACancelledDownloadsCleanUpSparesTheNextOne)
{
    hub.throttle(u"unet/diffusion_pytorch_model.fp16.safetensors"_s, 16384, 20);
    auto images = service();
    images->downloadModel();
    // Waits until the status names the slowed file, so the cancel strikes in the middle of a
    // transfer.
    ASSERT_TRUE(testing::waitUntil([&] { return images->status().contains(u"diffusion_pytorch_model"_s); }, 20s));
    images->cancelDownload();
    // These checks follow directly on the call: status, progress, totals and folder are all reset
    // by the time cancelDownload() returns, without waiting for the transfer to stop.
    EXPECT_EQ(images->status(), u"Download cancelled"_s);
    EXPECT_FALSE(images->isDownloading());
    EXPECT_EQ(images->downloadProgress(), 0);
    EXPECT_EQ(images->totalBytes(), 0);
    EXPECT_FALSE(QFileInfo::exists(images->modelFolder()));

    // Started again at once, before the cancelled transfer has wound down.
    hub.throttle(u"unet/diffusion_pytorch_model.fp16.safetensors"_s, 1 << 20, 1);
    // The cancelled run may still be ending while the new one writes to the same folder. Its late
    // clean-up must not remove that folder or change the new run's state.
    images->downloadModel();
    EXPECT_TRUE(images->isDownloading());
    ASSERT_TRUE(settles(*images));
    EXPECT_EQ(images->status(), u"Download complete"_s);
    EXPECT_TRUE(images->isModelDownloaded());
    testing::waitUntil([] { return false; }, 300ms); // whatever the cancelled task still does
    EXPECT_TRUE(images->isModelDownloaded());

    images->cancelDownload();
    EXPECT_EQ(images->status(), u"Download complete"_s) << "nothing runs, nothing changes";
}

} // namespace
} // namespace wyvra
