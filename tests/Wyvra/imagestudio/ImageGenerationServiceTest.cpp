/*
 * Checks which way an image request takes, to the pipeline on this computer, the backend's proxy
 * or the provider of the user's own key, and what state and texts the service is left with. Tests
 * of the local way inject a loader that returns a scripted pipeline and put empty files into the
 * model folder; cloud tests script the backend or the provider instead. status() speaks of the
 * model and generationStatus() of the current or last run, so the two are checked separately.
 * Tests that step into a run wait for the pipeline's run counter while a semaphore holds the run.
 */
#include "Wyvra/imagestudio/ImageGenerationService.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "tests/Wyvra/cloudai/CloudAITestFixture.h"
#include "tests/support/LocalBackend.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <atomic>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::await;
using WyvraDataService::CloudAIProvider;

// A pipeline that paints a small picture in as many steps as it is told, stopping when asked; it
// can hold a run at its first step until the test lets it go, or fail.
class ScriptedPipeline final : public ImagePipeline {
public:
    // Runs away from the test's thread, so it may block at the gate while the test goes on. When
    // progress returns false the run ends with an empty list, which the service reports as no
    // image; otherwise one 8 by 8 picture comes back.
    QList<std::optional<QImage>> generate(const ImageRunSettings& settings,
                                          const std::function<bool(int, int)>& progress) override
    {
        // Counted ahead of the gate and of the failure, so a test that sees 1 knows the run has
        // begun even while it is held.
        runs.fetch_add(1);
        seeds.append(settings.seed);
        if (fail)
            throw std::runtime_error("the run failed");
        for (int step = 1; step <= settings.steps; ++step) {
            // The gate stands before the first progress call, so a cancel made during the hold is
            // noticed at step 1, before any picture exists.
            if (step == 1 && hold)
                gate.acquire();
            if (!progress(step, settings.steps))
                return {};
        }
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::green);
        return {picture};
    }

    // Atomic because tests poll it during a run. seeds, fail and hold are plain members, and the
    // tests touch them only while no run is under way.
    std::atomic<int> runs{0};
    QList<quint32> seeds;
    bool fail = false;
    bool hold = false;
    QSemaphore gate;
};

class ImageGenerationTest : public testing::CloudAITestFixture {
protected:
    ImageGenerationTest() { signIn(u"tok"_s); }

    // Gives the service two model folders under the fixture's root and a loader that throws on its
    // first calls, as many as failures says, before it hands out the pipeline.
    ImageGenerationService::Dependencies withPipeline(std::shared_ptr<ImagePipeline> pipeline, int failures = 0)
    {
        ImageGenerationService::Dependencies dependencies;
        dependencies.modelFolder = QDir(root.path()).filePath(u"app/wyvra-sd/model"_s);
        dependencies.olderModelFolder = QDir(root.path()).filePath(u"cache/wyvra-sd/model"_s);
        // Held by a shared pointer so that copies of the loader count down together.
        auto left = std::make_shared<std::atomic<int>>(failures);
        dependencies.loader = [pipeline, left](const QString&, ImageComputeUnits) -> std::shared_ptr<ImagePipeline> {
            // fetch_sub returns the value before the subtraction. With failures at 1 the calls see
            // 1 and then 0, so the first throws and the second loads; with 2 the first two throw.
            if (left->fetch_sub(1) > 0)
                throw std::runtime_error("cannot load");
            return pipeline;
        };
        return dependencies;
    }
    // Empty files are enough: the scripted loader never reads them, and the service accepts the
    // folder as downloaded. Each temporary QFile closes at the end of its statement and leaves the
    // file behind.
    static void placeModel(const QString& folder, bool marker = false)
    {
        for (const QString& file : ImageGenerationService::modelFiles()) {
            QDir().mkpath(QFileInfo(QDir(folder).filePath(file)).path());
            QFile(QDir(folder).filePath(file)).open(QIODevice::WriteOnly);
        }
        if (marker)
            QFile(QDir(folder).filePath(QLatin1StringView(ImageGenerationService::incompleteMarker))).open(QIODevice::WriteOnly);
    }
    // The picture is painted from the prompt in the request, and enhancedPrompt is added only if
    // the request asked for it, so a test that receives one knows the flag reached the backend.
    void serveProxyImage(QSize size = {32, 24})
    {
        backend.on("POST", "/api/v1/ai/proxy/image").handle([size](const testing::FakeBackend::Request& request) {
            const QJsonObject body = request.json().object();
            testing::FakeBackend::Response answer;
            answer.body = R"({"base64":")" + testing::LocalBackend::paintedImage(body.value(u"prompt"_s).toString(), size).toBase64()
                          + (body.value(u"enhancePrompt"_s).toBool() ? R"(","enhancedPrompt":"a fox, detailed"})" : R"("})");
            return answer;
        });
    }
};

// Built without dependencies, the service reports itself as unavailable and sends the request to
// the proxy. The body is read back to show that the provider, the enhance flag and the aspect
// ratio travelled along.
TEST_F(ImageGenerationTest, WithoutAPipelineTheCloudMakesTheImageThroughTheProxy)
{
    serveProxyImage();
    ImageGenerationService service;
    EXPECT_FALSE(service.isAvailable());
    EXPECT_FALSE(service.isModelMissing()) << "no download is offered for a model this version cannot run";
    const auto result = await(service.generate(u"a fox"_s, true, u"16:9"_s, {}));
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.image->size(), QSize(32, 24));
    EXPECT_EQ(result.enhancedPrompt, u"a fox, detailed"_s);
    EXPECT_FALSE(result.onDevice);
    EXPECT_EQ(service.generationStatus(), u"Done"_s);
    EXPECT_FALSE(service.isGenerating());
    const QJsonObject body = backend.lastRequest().json().object();
    EXPECT_EQ(body.value(u"provider"_s).toString(), u"openai"_s);
    EXPECT_TRUE(body.value(u"enhancePrompt"_s).toBool());
    EXPECT_EQ(body.value(u"aspectRatio"_s).toString(), u"16:9"_s);
}

// The server's own message is shown for a refusal, while an own key combined with reference images
// gets a fixed text that says how to go on.
TEST_F(ImageGenerationTest, CloudFailuresEndInTheirUserText)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QList<QByteArray> references;
        QString text;
    };
    const Case cases[] = {
        {"the proxy refuses", [this] { backend.on("POST", "/api/v1/ai/proxy/image").reply(400, R"({"message":"No images today."})"); },
         {}, u"No images today."_s},
        {"own key with references",
         [] {
             WyvraDataService::setPrefersOwnKey(true);
             WyvraDataService::setCloudAIProvider(CloudAIProvider::openai);
             WyvraDataService::setAPIKey(u"key-openai"_s, CloudAIProvider::openai);
         },
         {QByteArray("ref")}, u"Reference images need Wyvra AI. Turn off your own API key in Settings → Cloud AI to use them."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Routes, request logs and the own-key preference outlive a case, so they are reset before
        // the next one is arranged.
        backend.clearRoutes();
        backend.clearRequests();
        provider.clearRequests();
        WyvraDataService::setPrefersOwnKey(false);
        c.arrange();
        ImageGenerationService service;
        const auto result = await(service.generate(u"a fox"_s, false, std::nullopt, c.references));
        EXPECT_FALSE(result.image);
        EXPECT_FALSE(result.onDevice);
        EXPECT_EQ(service.generationStatus(), c.text);
        EXPECT_FALSE(service.isGenerating());
    }
    // The log was last cleared at the start of the own-key case, so zero means that case was
    // turned down before the provider was asked.
    EXPECT_EQ(provider.requestCount(), 0);
}

// Asking for an enhanced prompt has no effect on this way: the second argument is true, yet
// enhancedPrompt stays unset. The proxy must not see the request at all.
TEST_F(ImageGenerationTest, TheOwnKeyGoesStraightToTheProvider)
{
    WyvraDataService::setPrefersOwnKey(true);
    WyvraDataService::setCloudAIProvider(CloudAIProvider::openai);
    WyvraDataService::setAPIKey(u"key-openai"_s, CloudAIProvider::openai);
    provider.on("POST", "/v1/images/generations")
        .reply(200, R"({"data":[{"b64_json":")" + testing::LocalBackend::paintedImage(u"x"_s, {16, 16}).toBase64() + R"("}]})");
    ImageGenerationService service;
    const auto result = await(service.generate(u"a fox"_s, true));
    ASSERT_TRUE(result.image);
    EXPECT_EQ(result.enhancedPrompt, std::nullopt);
    EXPECT_TRUE(backend.requests("POST", "/api/v1/ai/proxy/image").isEmpty());
}

// The model is loaded on demand, as the test never calls loadModelIfAvailable() itself. Both plain
// requests have to stay off the network.
TEST_F(ImageGenerationTest, ALoadedModelMakesTheImageOnThisComputer)
{
    auto pipeline = std::make_shared<ScriptedPipeline>();
    ImageGenerationService service(withPipeline(pipeline));
    placeModel(service.modelFolder());
    EXPECT_TRUE(service.isModelDownloaded());
    QStringList statuses;
    // The signal brings no text with it, so the status is copied each time it fires. This also
    // catches passing texts that are gone again by the time the result arrives.
    QObject::connect(&service, &ImageGenerationService::changed, [&] { statuses << service.generationStatus(); });
    const auto first = await(service.generate(u"a fox"_s, true));
    ASSERT_TRUE(first.image);
    EXPECT_TRUE(first.onDevice);
    EXPECT_EQ(service.status(), u"Image model ready"_s);
    EXPECT_EQ(service.generationStatus(), u"Done"_s);
    EXPECT_TRUE(statuses.contains(u"Generating image…"_s));
    // Waited for rather than checked at once, so a progress report that arrives after the result
    // still counts.
    ASSERT_TRUE(testing::waitUntil([&] { return statuses.contains(u"Generating… 20/20"_s); }));
    await(service.generate(u"a fox"_s, false));
    ASSERT_EQ(pipeline->seeds.size(), 2);
    EXPECT_NE(pipeline->seeds[0], pipeline->seeds[1]) << "every image draws its own seed";
    EXPECT_EQ(backend.requestCount(), 0);

    // Reference images always go to the cloud.
    serveProxyImage();
    const auto withReference = await(service.generate(u"a fox"_s, false, std::nullopt, {QByteArray("ref")}));
    EXPECT_FALSE(withReference.onDevice);
    // Still 2, as the request with a reference did not start the pipeline.
    EXPECT_EQ(pipeline->runs.load(), 2);
}

// The second request comes while the first is held at the gate. It is answered without an image
// instead of being queued, and onDevice stays true because it was not passed on to the cloud
// either.
TEST_F(ImageGenerationTest, OneRunAtATimeOnThisComputer)
{
    auto pipeline = std::make_shared<ScriptedPipeline>();
    pipeline->hold = true;
    ImageGenerationService service(withPipeline(pipeline));
    placeModel(service.modelFolder());
    await(service.loadModelIfAvailable());
    ASSERT_TRUE(service.isPipelineLoaded());
    // The task is kept instead of awaited, since it cannot finish until the gate is released
    // further down.
    QCoro::Task<ImageGenerationService::GenerationResult> first = service.generate(u"a fox"_s, false);
    ASSERT_TRUE(testing::waitUntil([&] { return pipeline->runs.load() == 1; }));
    const auto second = await(service.generate(u"a cat"_s, false));
    EXPECT_FALSE(second.image);
    EXPECT_TRUE(second.onDevice);
    EXPECT_EQ(pipeline->runs.load(), 1) << "the pipeline is never shared by two runs";
    EXPECT_TRUE(service.isGenerating()) << "the first run still owns the state";
    // One permit is enough, because only step 1 acquires the gate.
    pipeline->gate.release();
    EXPECT_TRUE(await(std::move(first)).image);
    EXPECT_FALSE(service.isGenerating());
}

TEST_F(ImageGenerationTest, AStoppedOrFailedRunSaysSo)
{
    auto pipeline = std::make_shared<ScriptedPipeline>();
    pipeline->hold = true;
    ImageGenerationService service(withPipeline(pipeline));
    placeModel(service.modelFolder());
    await(service.loadModelIfAvailable());
    QCoro::Task<ImageGenerationService::GenerationResult> run = service.generate(u"a fox"_s, false);
    ASSERT_TRUE(testing::waitUntil([&] { return pipeline->runs.load() == 1; }));
    // The cancel has to come before the release. The run then finds progress returning false at
    // its first step; released first, it could finish all its quick steps before the cancel
    // arrived.
    service.cancelGeneration();
    pipeline->gate.release();
    EXPECT_FALSE(await(std::move(run)).image);
    EXPECT_EQ(service.generationStatus(), u"No image returned"_s);

    pipeline->hold = false;
    // The exception's own words, "the run failed", are not shown; the user gets a fixed text.
    pipeline->fail = true;
    EXPECT_FALSE(await(service.generate(u"a fox"_s, false)).image);
    EXPECT_EQ(service.generationStatus(), u"Error: couldn't generate the image. Please try again."_s);
}

// Two failures use up both tries at loading. The proxy stands ready to serve, so a request count
// of zero shows that the local preference kept the service from turning to it.
TEST_F(ImageGenerationTest, APreferredModelThatWillNotLoadNeverFallsBackToTheCloud)
{
    serveProxyImage();
    WyvraDataService::setPreferLocalModel(true);
    ASSERT_TRUE(WyvraDataService::preferLocalModel());
    ImageGenerationService service(withPipeline(std::make_shared<ScriptedPipeline>(), 2));
    placeModel(service.modelFolder());
    const auto result = await(service.generate(u"a fox"_s, false));
    EXPECT_FALSE(result.image);
    EXPECT_TRUE(result.onDevice);
    EXPECT_EQ(service.status(), u"Failed to load image model. Re-download it in Settings → AI Models."_s);
    EXPECT_EQ(service.generationStatus(), service.status());
    EXPECT_EQ(backend.requestCount(), 0);
    EXPECT_TRUE(QFileInfo(service.modelFolder()).isDir()) << "a load failure keeps the folder";
}

// One failure is spent on the first try and the second one loads. Together with the test above,
// where two failures end in giving up, this pins the number of tries to two.
TEST_F(ImageGenerationTest, TheSecondComputeChoiceIsTriedOnce)
{
    ImageGenerationService service(withPipeline(std::make_shared<ScriptedPipeline>(), 1));
    placeModel(service.modelFolder());
    await(service.loadModelIfAvailable());
    EXPECT_TRUE(service.isPipelineLoaded());
}

TEST_F(ImageGenerationTest, TheModelFolderFollowsItsRules)
{
    ImageGenerationService service(withPipeline(std::make_shared<ScriptedPipeline>()));
    // Incomplete: the marker, whatever is there.
    placeModel(service.modelFolder(), true);
    EXPECT_FALSE(service.isModelComplete());
    await(service.loadModelIfAvailable());
    // Loading removes an incomplete folder instead of trying it, even though the full set of files
    // was there beside the marker.
    EXPECT_FALSE(QFileInfo::exists(service.modelFolder()));
    EXPECT_EQ(service.status(), u"Model files were incomplete. Please re-download."_s);

    // A model in the older place moves; with both, the older copy goes.
    placeModel(service.olderModelFolder());
    // The current folder was removed just above, so the older copy is the only one and has to be
    // moved, not merely dropped.
    await(service.loadModelIfAvailable());
    EXPECT_TRUE(service.isPipelineLoaded());
    EXPECT_TRUE(service.isModelDownloaded());
    EXPECT_FALSE(QFileInfo::exists(service.olderModelFolder()));

    service.deleteModel();
    EXPECT_FALSE(service.isPipelineLoaded());
    EXPECT_EQ(service.generatedImage(), std::nullopt);
    EXPECT_EQ(service.status(), u"Idle"_s);
    // Deleting takes the folder that holds the model folder as well, not just the model files.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(service.modelFolder()).path()));
}

// A text with a counter and a file name has no fixed wording to look up, so it has to come back
// unchanged instead of getting lost.
TEST_F(ImageGenerationTest, StatusTextsAreLookedUpOnlyWhenKnown)
{
    EXPECT_EQ(ImageGenerationService::modelStateText(u"Download complete"_s), u"Download complete"_s);
    EXPECT_EQ(ImageGenerationService::modelStateText(u"[1/3] ✓ vocab.json"_s), u"[1/3] ✓ vocab.json"_s);
}

} // namespace
} // namespace wyvra
