/*
 * Downloads the speech model from a local hub and follows the result into the recognizer, which
 * may load a model only when it is complete and checked. The hub's address travels through an
 * environment variable, so it has to be set before a download starts. The failing cases each
 * expect their own status text and no usable model folder. The last test goes further, with a
 * model that passes the download's check but can't be used, and watches the error, the log and the
 * settings tile together.
 */
#include "Wyvra/voice/SpeechModelDownload.h"

#include "Wyvra/settings/ModelTiles.h"
#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "Wyvra/voice/SpeechService.h"
#include "platform/log/Log.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeModelHub.h"
#include "tests/support/LocalBackend.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>

#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The local backend's model hub, as the program started by the fake backend sees it.
class SpeechModelDownloadTest : public testing::AppGroupFixture {
protected:
    SpeechModelDownloadTest()
    {
        // A model folder named in the environment could stand in for the downloaded one, so the
        // variable is cleared first.
        qunsetenv("WYVRA_SPEECH_MODEL");
        // The backend member is built before this body runs, so its hub already has an address.
        qputenv(platform::Hosts::modelHubVariable, backend.modelHub().url().toEncoded());
    }
    ~SpeechModelDownloadTest() override { qunsetenv(platform::Hosts::modelHubVariable); }

    // Starts the download and waits for its end.
    void downloadAll(SpeechModelDownload& download)
    {
        download.download();
        // A timeout fails the test but returns only from this helper, so callers check the
        // download's state themselves.
        ASSERT_TRUE(testing::waitUntil([&] { return !download.isDownloading(); }, std::chrono::seconds(60)));
    }

    testing::LocalBackend backend;
};

TEST_F(SpeechModelDownloadTest, TheDownloadedModelIsCheckedAndRecognitionUsesIt)
{
    SpeechModelDownload download;
    EXPECT_FALSE(OnDeviceSpeech::modelFolder());
    EXPECT_FALSE(SpeechRecognizer::provider().create(u"en-US"_s));
    // An estimate, shown while the real file sizes are not known yet; after the download the exact
    // total replaces it.
    EXPECT_EQ(download.sizeText(), u"About 290 MB"_s);

    downloadAll(download);

    EXPECT_EQ(download.status(), u"Download complete"_s);
    EXPECT_TRUE(download.isDownloaded());
    // Every request named the pinned commit.
    const QStringList revisions = backend.modelHub().revisions();
    // The loop below would pass on an empty list without having checked a request.
    ASSERT_FALSE(revisions.isEmpty());
    for (const QString& revision : revisions)
        EXPECT_EQ(revision, QLatin1StringView(SpeechModelDownload::revision));
    // Adds up the files on disk, so the reported total is compared with what was really saved.
    qint64 total = 0;
    for (const QString& file : SpeechModelDownload::modelFiles())
        total += QFileInfo(QDir(download.folder()).filePath(file)).size();
    EXPECT_EQ(download.totalBytes(), total);
    // Megabytes are decimal and rounded to the nearest whole: 1,600,000 bytes would read "2 MB".
    EXPECT_EQ(download.sizeText(), QString::number(qRound64(double(total) / 1e6)) + u" MB"_s);
    EXPECT_EQ(OnDeviceSpeech::modelFolder(), download.folder());
    EXPECT_TRUE(SpeechRecognizer::provider().create(u"en-US"_s));

    download.remove();
    // Removing the model must also take it away from the recognizer, not just change the
    // download's own state.
    EXPECT_FALSE(download.isDownloaded());
    EXPECT_FALSE(OnDeviceSpeech::modelFolder());
}

// A file that is not what the listing says, or a download stopped half-way, leaves nothing the
// recognizer would load.
TEST_F(SpeechModelDownloadTest, AnUncheckedModelIsNeverUsed)
{
    struct Case {
        const char* name;
        // Prepares the row's fresh hub before the download starts.
        std::function<void(testing::FakeModelHub&)> hub;
        bool cancel;
        QString status;
        bool fullDisk = false; // every file written into /dev/full, the kernel's full disk
    };
    // A changed config.json counts as an interruption worth retrying, while a 404 means a retry
    // can't help, and the sentences say so. The throttle keeps the weights arriving slowly enough
    // for the cancel to land in the middle of the transfer.
    const Case cases[] = {
        {"other bytes", [](auto& hub) { hub.serveOtherBytes(u"openai/whisper-base"_s, u"config.json"_s, "{}"); }, false,
         u"The model download was interrupted. Please try again."_s},
        {"no repository", [](auto& hub) { hub.answerWith(u"model.safetensors"_s, 404); }, false,
         u"The model hub doesn't offer the AI model this version of Wyvra downloads, so trying again won't help."_s},
        {"cancelled", [](auto& hub) { hub.throttle(u"model.safetensors"_s, 1024, 50); }, true, u"Download cancelled"_s},
        {"full disk", [](auto&) {}, false,
         u"The disk is full, so the AI model couldn't be saved. Free some space and try again."_s, true},
    };
    // The opener is shared by the program, so it is saved here, put back at the start of each row
    // and again after the loop.
    const ModelFileOpener opener = modelFileOpener();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modelFileOpener() = opener;
        if (c.fullDisk)
            modelFileOpener() = [](const QString&) -> std::unique_ptr<QFileDevice> {
                // Opening /dev/full succeeds and only writing to it fails with "no space left", so
                // the error appears while data is being saved, as on a real full disk.
                auto full = std::make_unique<QFile>(u"/dev/full"_s);
                return full->open(QIODevice::WriteOnly) ? std::move(full) : nullptr;
            };
        // A new backend for each row keeps one row's hub faults from reaching the next; the
        // variable is then pointed at it.
        testing::LocalBackend local;
        c.hub(local.modelHub());
        qputenv(platform::Hosts::modelHubVariable, local.modelHub().url().toEncoded());
        SpeechModelDownload download;
        download.download();
        if (c.cancel) {
            // Waits for the first bytes, so the cancel interrupts a running transfer and not one
            // that has yet to begin.
            ASSERT_TRUE(testing::waitUntil([&] { return download.downloadedBytes() > 0; }, std::chrono::seconds(60)));
            download.cancel();
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !download.isDownloading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(download.status(), c.status);
        EXPECT_FALSE(download.isDownloaded());
        EXPECT_FALSE(OnDeviceSpeech::modelFolder());
    }
    modelFileOpener() = opener;
}

// A model whose weights hold a value that is not a number, vouched for by the hub's listing: it
// downloads as checked, but the microphone says the model is damaged and the log says why; it then
// counts as not downloaded, so the tile offers the download again and says why.
TEST_F(SpeechModelDownloadTest, ADamagedModelIsSaidToBeSoAndOfferedAgain)
{
    testing::TemporaryFolder damaged;
    testing::writeTinySpeechModel(damaged.path(), {.oneFile = true, .layout = testing::SpeechModelLayout::Transformers});
    // The weights are damaged before the folder is added to the hub, so the listing describes the
    // damaged bytes and the download's check passes.
    ASSERT_TRUE(testing::fillFloatTensorInFile(damaged.file("model.safetensors"), "model.decoder.layers.0.fc1.weight",
                                               std::numeric_limits<float>::quiet_NaN()));
    testing::FakeModelHub hub;
    hub.addFolder(QLatin1StringView(SpeechModelDownload::repository), QString::fromStdString(damaged.path()));
    qputenv(platform::Hosts::modelHubVariable, hub.url().toEncoded());
    // The shared instance, not a local one as in the tests above. It outlives this test, which is
    // why the model is removed at the end.
    SpeechModelDownload& download = SpeechModelDownload::shared();
    SpeechModelTileRow tile(download);
    downloadAll(download);
    ASSERT_TRUE(download.isDownloaded()) << download.status().toStdString();
    auto* state = tile.findChild<QLabel*>(u"speechModelState"_s);
    auto* detail = tile.findChild<QLabel*>(u"speechModelDetail"_s);
    ASSERT_TRUE(state && detail);
    EXPECT_EQ(state->text(), u"Downloaded"_s);

    // Restores the provider on leaving the test, also when an ASSERT returns early. It must be
    // created before the next assignment, because it saves the provider as it finds it.
    struct ProviderBack {
        SpeechRecognizer::Provider saved = SpeechRecognizer::provider();
        ~ProviderBack() { SpeechRecognizer::provider() = saved; }
    } providerBack;
    SpeechRecognizer::provider() = OnDeviceSpeech::provider();
    // Consent is stored first, so that the start gets as far as the model and the error heard is
    // about that.
    SpeechService::storeConsent(true);
    log::Capture logged;
    QStringList said;
    // Each press uses a new service, so the second refusal can't come from state kept in the
    // first.
    for (int press = 0; press < 2; ++press) {
        SpeechService service;
        service.start(std::nullopt, {}, {}, [&](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                said << QString::fromUtf8(e.what());
            }
        });
        EXPECT_FALSE(service.isRecording());
    }
    // The second press too: the model is still the damaged one until it is downloaded again.
    EXPECT_EQ(said, QStringList(2, u"The speech model is damaged. Download it again in Settings › AI Models to use voice."_s));
    // At least once, not twice: the second press may refuse without examining the weights again.
    EXPECT_GE(logged.countContaining(u"model.decoder.layers.0.fc1.weight holds a value that is not a finite number"_s), 1)
        << logged.lines().join(u"\n"_s).toStdString();
    // The news of the damage reaches the download and its tile through posted events, so these
    // must be delivered before the state is read.
    ASSERT_TRUE(testing::deliverPosted());
    EXPECT_FALSE(download.isDownloaded());
    EXPECT_FALSE(OnDeviceSpeech::modelFolder());
    // The label found earlier is read again, which shows that the existing tile updates in place.
    EXPECT_EQ(state->text(), u"Not downloaded"_s);
    EXPECT_EQ(detail->text(), u"The speech model is damaged. Download it again to use voice."_s);
    EXPECT_FALSE(detail->isHidden());
    EXPECT_FALSE(tile.findChild<QAbstractButton*>(u"downloadButton"_s)->isHidden());
    download.remove();
}

} // namespace
} // namespace wyvra
