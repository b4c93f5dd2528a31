/*
 * Joins the diffusion runtime to the ImagePipeline interface the image service works with. The
 * loader checks the folder, loads the runtime's pipeline and wraps it. The wrapper then turns run
 * settings into a request, and the returned RGB bytes into a QImage.
 */
#include "Wyvra/imagestudio/DiffusionImagePipeline.h"

#include "llm/diffusion/ImagePipeline.h"
#include "llm/model/ModelFileError.h"

#include <algorithm>
#include <cstring>

namespace wyvra {

namespace {

class DiffusionImagePipeline final : public ImagePipeline {
public:
    explicit DiffusionImagePipeline(std::unique_ptr<llm::diffusion::ImagePipeline> pipeline) : m_pipeline(std::move(pipeline)) {}

    QList<std::optional<QImage>> generate(const ImageRunSettings& settings, const std::function<bool(int, int)>& progress) override
    {
        llm::diffusion::ImageRequest request;
        request.prompt = settings.prompt.toStdString();
        request.negativePrompt = settings.negativePrompt.toStdString();
        request.steps = settings.steps;
        request.guidance = float(settings.guidanceScale);
        request.seed = settings.seed;
        // The sampler's warm-up takes one evaluation more than its steps; the user counts the steps.
        const int steps = settings.steps;
        // Shifts the runtime's count to the user's: with 20 steps and a total of 21, done 1 gives
        // 0 and is raised to 1, done 2 gives 1 and done 21 gives 20. Without a progress function
        // the run goes on.
        auto perStep = [&progress, steps](int done, int total) {
            return !progress || progress(std::clamp(done - (total - steps), 1, steps), steps);
        };
        const llm::diffusion::GeneratedImage image = m_pipeline->generate(request, perStep);
        if (image.rgb.empty() || image.width <= 0 || image.height <= 0)
            return {}; // stopped
        QImage picture(image.width, image.height, QImage::Format_RGB888);
        // Copied row by row because QImage pads its lines to four bytes while the source rows are
        // packed: a width of 510 has 1530 bytes of pixels in a line of 1532.
        for (int y = 0; y < image.height; ++y)
            std::memcpy(picture.scanLine(y), image.rgb.data() + size_t(y) * image.width * 3, size_t(image.width) * 3);
        return {picture};
    }

private:
    std::unique_ptr<llm::diffusion::ImagePipeline> m_pipeline;
};

} // namespace

ImagePipelineLoader diffusionPipelineLoader()
{
    // Throws on an unchecked folder; createPipeline() in the image service turns that into a null
    // pipeline.
    return [](const QString& folder, ImageComputeUnits units) -> std::shared_ptr<ImagePipeline> {
        // Nothing from the folder runs before the download has checked every file's hash.
        if (!hasVerifiedListing(folder, ImageGenerationService::modelFiles()))
            throw llm::ModelFileError("the model folder was not checked against its listing");
        llm::diffusion::ImagePipeline::Options options;
        options.portable = units == ImageComputeUnits::portable;
        return std::make_shared<DiffusionImagePipeline>(llm::diffusion::ImagePipeline::load(folder.toStdString(), options));
    };
}

} // namespace wyvra
