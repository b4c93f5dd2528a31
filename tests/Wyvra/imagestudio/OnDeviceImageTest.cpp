/*
 * Takes the image service's on-device path from a model folder on disk, through loading, to a
 * finished picture. The fixture lays out the model files, and markVerified() adds the listing
 * without which the service refuses the folder. A test that wants a loaded model therefore calls
 * markVerified(), then makes the service, then awaits loadModelIfAvailable(). With that in place
 * the tests look at refusal, step reports, cancelling and the second attempt after a failed load.
 */
#include "Wyvra/imagestudio/DiffusionImagePipeline.h"
#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/ondevice/ModelDownload.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// The service's on-device path on our own runtime, with a tiny random model of the real
// architecture laid out under the file names of the downloaded one.
class OnDeviceImageTest : public AppGroupFixture {
protected:
    OnDeviceImageTest()
    {
        folder = QDir(root.path()).filePath(u"app/wyvra-sd/model"_s);
        QDir().mkpath(folder);
        writeTinyDiffusionModel(folder.toStdString());
        QDir dir(folder);
        // The service expects the fp16 names. A rename leaves the content alone, so the weights
        // keep the number format they were written in.
        dir.rename(u"text_encoder/model.safetensors"_s, u"text_encoder/model.fp16.safetensors"_s);
        dir.rename(u"unet/diffusion_pytorch_model.safetensors"_s, u"unet/diffusion_pytorch_model.fp16.safetensors"_s);
        dir.rename(u"vae/diffusion_pytorch_model.safetensors"_s, u"vae/diffusion_pytorch_model.fp16.safetensors"_s);
        for (const QString& name : ImageGenerationService::modelFiles()) {
            QFile file(dir.filePath(name));
            // Names the tiny model doesn't provide get an empty JSON object, so that each listed
            // file exists. exists() is asked first because opening with WriteOnly would empty a
            // file that is already there.
            if (!file.exists() && file.open(QIODevice::WriteOnly))
                file.write("{}");
        }
    }
    // What the download leaves once every file matched its listing.
    void markVerified()
    {
        // Sizes are taken from the files as they are now, so call this once the folder is
        // complete. A file that changes its length afterwards no longer matches.
        QJsonArray files;
        for (const QString& name : ImageGenerationService::modelFiles())
            files.append(QJsonObject{{u"path"_s, name}, {u"size"_s, double(QFileInfo(QDir(folder).filePath(name)).size())},
                                     {u"sha256"_s, u"00"_s}});
        QFile listing(QDir(folder).filePath(QLatin1StringView(verifiedListingName)));
        // A failed ASSERT leaves only this method; the calling test would go on without a listing.
        ASSERT_TRUE(listing.open(QIODevice::WriteOnly));
        listing.write(QJsonDocument(QJsonObject{{u"revision"_s, u"test"_s}, {u"files"_s, files}}).toJson());
    }
    std::unique_ptr<ImageGenerationService> service()
    {
        ImageGenerationService::Dependencies dependencies;
        dependencies.modelFolder = folder;
        // This fixture puts no model there, so what gets loaded comes from folder.
        dependencies.olderModelFolder = QDir(root.path()).filePath(u"cache/wyvra-sd/model"_s);
        dependencies.loader = diffusionPipelineLoader();
        return std::make_unique<ImageGenerationService>(dependencies);
    }

    QString folder;
};

TEST_F(OnDeviceImageTest, AFolderTheDownloadDidNotCheckIsNeverLoaded)
{
    auto images = service();
    // The model files are all in place at this point. The missing listing alone keeps the pipeline
    // from loading.
    await(images->loadModelIfAvailable());
    EXPECT_FALSE(images->isPipelineLoaded());
    EXPECT_EQ(images->status(), u"Failed to load image model. Re-download it in Settings → AI Models."_s);

    // Checked, then one file changed afterwards: still refused.
    markVerified();
    QFile grown(QDir(folder).filePath(u"tokenizer/vocab.json"_s));
    ASSERT_TRUE(grown.open(QIODevice::Append));
    // A trailing space keeps the JSON valid and adds one byte, so the refusal comes from comparing
    // with the listing and not from a parse error.
    grown.write(" ");
    grown.close();
    auto again = service();
    await(again->loadModelIfAvailable());
    EXPECT_FALSE(again->isPipelineLoaded());
}

TEST_F(OnDeviceImageTest, MakesAnImageStepByStepOneRunAtATime)
{
    markVerified();
    auto images = service();
    await(images->loadModelIfAvailable());
    ASSERT_TRUE(images->isPipelineLoaded());
    EXPECT_EQ(images->status(), u"Image model ready"_s);

    QList<int> steps;
    // The signal carries no value and can come more than once at the same step, so a step is noted
    // only when it differs from the last one.
    QObject::connect(images.get(), &ImageGenerationService::changed, [&] {
        if (steps.isEmpty() || steps.last() != images->generationStep())
            steps.append(images->generationStep());
    });
    auto first = images->generate(u"hello cat"_s, false);
    // The flag is set before generate() first gives way, so it can be read without running the
    // event loop.
    EXPECT_TRUE(images->isGenerating());
    // A second run while the first one works is refused, not queued.
    const ImageGenerationService::GenerationResult refused = await(images->generate(u"the mat"_s, false));
    EXPECT_FALSE(refused.image);
    // The refused call must not disturb the first run, which still delivers its image.
    const ImageGenerationService::GenerationResult made = await(std::move(first));
    ASSERT_TRUE(made.image);
    EXPECT_TRUE(made.onDevice);
    EXPECT_EQ(made.image->size(), QSize(64, 64));
    EXPECT_EQ(images->generationStatus(), u"Done"_s);
    EXPECT_FALSE(images->isGenerating());
    // Runs the event loop until the last step is noted, in case its signal is still on the way
    // when the result arrives.
    ASSERT_TRUE(waitUntil([&] { return steps.contains(20); }));
    EXPECT_EQ(images->generationTotal(), 20);
    // A counter that went back, for example to 0 after the run, would fail here.
    EXPECT_TRUE(std::is_sorted(steps.cbegin(), steps.cend())) << "each step is reported, in order";
}

TEST_F(OnDeviceImageTest, StoppingEndsTheRunAtItsNextStep)
{
    markVerified();
    auto images = service();
    await(images->loadModelIfAvailable());
    ASSERT_TRUE(images->isPipelineLoaded());
    auto running = images->generate(u"hello cat"_s, false);
    // Comes before the event loop runs again, so the run is stopped early. The task is still
    // awaited: it ends normally, with an empty image.
    images->cancelGeneration();
    const ImageGenerationService::GenerationResult stopped = await(std::move(running));
    EXPECT_FALSE(stopped.image);
    EXPECT_EQ(images->generationStatus(), u"No image returned"_s);
    EXPECT_LT(images->generationStep(), 20);
    // The model stays loaded for the next run.
    const ImageGenerationService::GenerationResult next = await(images->generate(u"the mat"_s, false));
    // A cancel counts for the run it stopped; if it stayed set, this run would end without an
    // image too.
    EXPECT_TRUE(next.image);
}

TEST_F(OnDeviceImageTest, AFastPathThatWillNotLoadFallsBackToThePortableOne)
{
    markVerified();
    ImageGenerationService::Dependencies dependencies;
    dependencies.modelFolder = folder;
    dependencies.olderModelFolder = QDir(root.path()).filePath(u"cache/wyvra-sd/model"_s);
    // Shared, because the service works with its own copy of the loader while the test reads the
    // same list afterwards.
    auto tried = std::make_shared<std::vector<ImageComputeUnits>>(); // loads run one after another
    dependencies.loader = [tried, real = diffusionPipelineLoader()](const QString& path, ImageComputeUnits units) {
        // Noted before the throw, so the failed attempt is in the list too.
        tried->push_back(units);
        if (units == ImageComputeUnits::fast)
            throw std::runtime_error("no fast path here");
        return real(path, units);
    };
    ImageGenerationService images(dependencies);
    await(images.loadModelIfAvailable());
    ASSERT_TRUE(images.isPipelineLoaded());
    // Exactly two attempts, fast first. The exception stays inside the service and leads to the
    // portable load.
    EXPECT_EQ(*tried, (std::vector<ImageComputeUnits>{ImageComputeUnits::fast, ImageComputeUnits::portable}));
    const ImageGenerationService::GenerationResult made = await(images.generate(u"hello cat"_s, false));
    ASSERT_TRUE(made.image);
    EXPECT_EQ(made.image->size(), QSize(64, 64));
}

} // namespace
} // namespace wyvra::testing
