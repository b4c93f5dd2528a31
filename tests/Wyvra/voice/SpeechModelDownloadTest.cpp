#include "Wyvra/voice/SpeechModelDownload.h"

#include "Wyvra/voice/OnDeviceSpeechRecognizer.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LocalBackend.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// The local backend's model hub, as the program started by the fake backend sees it.
class SpeechModelDownloadTest : public testing::AppGroupFixture {
protected:
    SpeechModelDownloadTest()
    {
        qunsetenv("WYVRA_SPEECH_MODEL");
        qputenv(platform::Hosts::modelHubVariable, backend.modelHub().url().toEncoded());
    }
    ~SpeechModelDownloadTest() override { qunsetenv(platform::Hosts::modelHubVariable); }

    // Starts the download and waits for its end.
    void downloadAll(SpeechModelDownload& download)
    {
        download.download();
        ASSERT_TRUE(testing::waitUntil([&] { return !download.isDownloading(); }, std::chrono::seconds(60)));
    }

    testing::LocalBackend backend;
};

TEST_F(SpeechModelDownloadTest, TheDownloadedModelIsCheckedAndRecognitionUsesIt)
{
    SpeechModelDownload download;
    EXPECT_FALSE(OnDeviceSpeech::modelFolder());
    EXPECT_FALSE(SpeechRecognizer::provider().create(u"en-US"_s));
    EXPECT_EQ(download.sizeText(), u"About 290 MB"_s);

    downloadAll(download);

    EXPECT_EQ(download.status(), u"Download complete"_s);
    EXPECT_TRUE(download.isDownloaded());
    // Every request named the pinned commit.
    const QStringList revisions = backend.modelHub().revisions();
    ASSERT_FALSE(revisions.isEmpty());
    for (const QString& revision : revisions)
        EXPECT_EQ(revision, QLatin1StringView(SpeechModelDownload::revision));
    qint64 total = 0;
    for (const QString& file : SpeechModelDownload::modelFiles())
        total += QFileInfo(QDir(download.folder()).filePath(file)).size();
    EXPECT_EQ(download.totalBytes(), total);
    EXPECT_EQ(download.sizeText(), QString::number(qRound64(double(total) / 1e6)) + u" MB"_s);
    EXPECT_EQ(OnDeviceSpeech::modelFolder(), download.folder());
    EXPECT_TRUE(SpeechRecognizer::provider().create(u"en-US"_s));

    download.remove();
    EXPECT_FALSE(download.isDownloaded());
    EXPECT_FALSE(OnDeviceSpeech::modelFolder());
}

// A file that is not what the listing says, or a download stopped half-way, leaves nothing the
// recognizer would load.
TEST_F(SpeechModelDownloadTest, AnUncheckedModelIsNeverUsed)
{
    struct Case {
        const char* name;
        std::function<void(testing::FakeModelHub&)> hub;
        bool cancel;
        QString status;
    };
    const Case cases[] = {
        {"other bytes", [](auto& hub) { hub.serveOtherBytes(u"openai/whisper-base"_s, u"config.json"_s, "{}"); }, false,
         u"The model download was interrupted. Please try again."_s},
        {"no repository", [](auto& hub) { hub.answerWith(u"model.safetensors"_s, 404); }, false,
         u"The model hub doesn't offer the AI model this version of Wyvra downloads, so trying again won't help."_s},
        {"cancelled", [](auto& hub) { hub.throttle(u"model.safetensors"_s, 1024, 50); }, true, u"Download cancelled"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LocalBackend local;
        c.hub(local.modelHub());
        qputenv(platform::Hosts::modelHubVariable, local.modelHub().url().toEncoded());
        SpeechModelDownload download;
        download.download();
        if (c.cancel) {
            ASSERT_TRUE(testing::waitUntil([&] { return download.downloadedBytes() > 0; }, std::chrono::seconds(60)));
            download.cancel();
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !download.isDownloading(); }, std::chrono::seconds(60)));
        EXPECT_EQ(download.status(), c.status);
        EXPECT_FALSE(download.isDownloaded());
        EXPECT_FALSE(OnDeviceSpeech::modelFolder());
    }
}

} // namespace
} // namespace wyvra
