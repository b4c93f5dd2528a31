/*
 * Runs the whole path from prompt to pixels on a tiny model with random weights, written to a
 * temporary folder by each test. One test hands the Python reference the same starting latents and
 * compares the images; others compare the command line tool and the portable path with the
 * library. Images computed by different arithmetic may differ by two levels of 255, while repeats
 * of the same computation must agree exactly. The remaining test damages weights or the config
 * before loading and expects ModelFileError.
 */
#include "WyvraTestPaths.h"
#include "llm/diffusion/ImagePipeline.h"
#include "llm/diffusion/PngFile.h"
#include "llm/model/ModelFileError.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace wyvra::llm::diffusion;
using namespace wyvra::testing;

TEST(ImagePipeline, TextToImageMatchesTheNumpyReference)
{
    TemporaryFolder folder;
    const TinyDiffusionOptions options;
    writeTinyDiffusionModel(folder.path(), options);
    const int S = options.latentSize, steps = 3;
    const uint32_t seed = 42;
    // The reference starts from the same latents, channel-major.
    FeatureMap start(1, S, S, 4);
    // generate takes a seed and no latents, so the test draws the same latents from that seed
    // itself and passes them to the script.
    const std::vector<float> seeded = ImagePipeline::seedLatents(seed, start.data.size());
    start.data.assign(seeded.begin(), seeded.end());
    writeNpy(folder.file("latents.npy"), {1, 4, S, S}, toPlanar(start));
    // The step count, the 7.5 and the two prompts must stay equal to those in the generate call
    // below, or the two images are not comparable.
    const std::string command = std::string("/usr/bin/python3 '") + WYVRA_TEST_ROOT
                                + "/llm/diffusion_reference.py' pipeline '" + folder.path() + "' '" + folder.path()
                                + "' '" + folder.file("latents.npy") + "' " + std::to_string(steps)
                                + " 7.5 'Hello cat' 'the mat'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NpyArray reference = readNpy(folder.file("image.npy"));
    ASSERT_EQ(reference.shape, (std::vector<int64_t>{1, 3, 8 * S, 8 * S}));

    auto pipeline = ImagePipeline::load(folder.path(), {.threads = 2});
    std::vector<std::pair<int, int>> progress;
    const GeneratedImage image = pipeline->generate({"Hello cat", "the mat", steps, 7.5f, seed}, [&](int done, int total) {
        progress.emplace_back(done, total);
        return true;
    });
    ASSERT_EQ(image.width, 8 * S);
    ASSERT_EQ(image.height, 8 * S);
    // Three steps are reported as four, in line with the scheduler, whose list of timesteps is one
    // longer than the step count.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // Within two levels of 255 at every pixel.
    const int64_t P = int64_t(image.width) * image.height;
    int worst = 0;
    for (int64_t p = 0; p < P; ++p)
        for (int c = 0; c < 3; ++c) {
            // The reference is planar and centred on zero: -1 becomes 0, 0 becomes 127.5 and 1
            // becomes 255, with values outside clamped. Our image is interleaved, hence c * P + p
            // on one side and p * 3 + c on the other.
            const float v = std::clamp(reference.values[size_t(c * P + p)] / 2.f + 0.5f, 0.f, 1.f) * 255.f;
            // The difference is rounded after it is taken, so 2.4 counts as 2 and passes while 2.5
            // counts as 3 and fails.
            worst = std::max(worst, int(std::lround(std::fabs(v - image.rgb[size_t(p * 3 + c)]))));
        }
    EXPECT_LE(worst, 2);

    // The same seed, the same image; stopping returns none and runs no further step.
    EXPECT_EQ(pipeline->generate({"Hello cat", "the mat", steps, 7.5f, seed}).rgb, image.rgb);
    int calls = 0;
    const GeneratedImage stopped = pipeline->generate({"Hello cat", "", steps, 7.5f, seed}, [&](int, int) {
        // The first report compares 1 < 2 and goes on; the second compares 2 < 2 and asks to stop,
        // well before the four reports of a full run.
        return ++calls < 2;
    });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(stopped.rgb.empty());
}

// Runs the built tool as a separate process, checks the head of the PNG byte by byte, then repeats
// the request through the library.
TEST(ImagePipeline, ToolWritesAPngOfTheModelsSize)
{
    TemporaryFolder folder;
    writeTinyDiffusionModel(folder.path());
    const std::string command = std::string("'") + WYVRA_LLM_TOOL + "' image '" + folder.path() + "' 'a cat' '"
                                + folder.file("out.png") + "' --steps 2 --seed 7 --threads 1 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(folder.file("out.png"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // More than 33 bytes means that something follows the header, and that the substr calls below
    // stay in range.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The chunk's type comes after the 8 bytes of signature and its 4 bytes of length.
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    // Width and height are big-endian, 0x40 being 64. The explicit length of 8 is needed because
    // the literal starts with a zero byte.
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8)); // 64 × 64
    // The same request from the library gives the same pixels.
    auto pipeline = ImagePipeline::load(folder.path(), {.threads = 1});
    // The command names neither a second prompt nor 7.5, so equal bytes also show that the tool's
    // defaults match the values given here.
    const GeneratedImage image = pipeline->generate({"a cat", "", 2, 7.5f, 7});
    EXPECT_EQ(encodePng(image.rgb, image.width, image.height), bytes);
}

// Weights that are not numbers are refused when the model loads, whichever part holds them, and so
// is a UNet whose sample size asks for images larger than the pipeline makes.
TEST(ImagePipeline, RefusesDamagedWeightsAndOversizedImages)
{
    const struct {
        const char* file;
        const char* tensor;
        // The raw 16 bits of a half float. All exponent bits set means infinity, or NaN if a
        // fraction bit is set as well.
        uint16_t value;
    } damaged[] = {
        {"unet/diffusion_pytorch_model.safetensors", "conv_in.weight", 0x7e00},        // NaN
        {"unet/diffusion_pytorch_model.safetensors", "conv_out.weight", 0x7c00},       // infinity
        {"vae/diffusion_pytorch_model.safetensors", "decoder.conv_in.weight", 0xfc00}, // minus infinity
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.tensor);
        TemporaryFolder folder;
        writeTinyDiffusionModel(folder.path());
        // Without this assertion a tensor that was not found would leave the model intact, and the
        // test would blame load for accepting it.
        ASSERT_TRUE(overwriteHalfInFile(folder.file(c.file), c.tensor, 3, c.value));
        // EXPECT_THROW would check the type alone; catching the error lets the test see that the
        // message names the damaged tensor.
        try {
            ImagePipeline::load(folder.path(), {.threads = 1});
            ADD_FAILURE() << "loaded";
        } catch (const wyvra::llm::ModelFileError& error) {
            EXPECT_NE(std::string(error.what()).find(std::string(c.tensor) + " holds a value that is not a finite number"),
                      std::string::npos)
                << error.what();
        }
    }
    // The decoder makes 8 pixels from a latent cell, so 97 asks for images 776 pixels wide and
    // 1024 for 8192.
    for (const int sampleSize : {97, 1024}) {
        TemporaryFolder folder;
        writeTinyDiffusionModel(folder.path());
        // Reading the config and changing one key keeps the rest valid, so the sample size is what
        // gets refused.
        nlohmann::json config = nlohmann::json::parse(std::ifstream(folder.file("unet/config.json")));
        config["sample_size"] = sampleSize;
        std::ofstream(folder.file("unet/config.json"), std::ios::trunc) << config.dump();
        EXPECT_THROW(ImagePipeline::load(folder.path(), {.threads = 1}), wyvra::llm::ModelFileError) << sampleSize;
    }
}

TEST(ImagePipeline, ThePortablePathDrawsTheSameImage)
{
    TemporaryFolder folder;
    writeTinyDiffusionModel(folder.path());
    auto fast = ImagePipeline::load(folder.path(), {.threads = 3});
    auto portable = ImagePipeline::load(folder.path(), {.threads = 3, .portable = true});
    // Three threads were asked for above; the portable pipeline still reports one.
    EXPECT_EQ(portable->threadCount(), 1);
    EXPECT_TRUE(portable->isPortable());
    // One request for both pipelines, seed included, so they start from the same latents and
    // differ in their arithmetic alone.
    const ImageRequest request{"Hello cat", "the mat", 3, 7.5f, 5};
    const GeneratedImage a = fast->generate(request), b = portable->generate(request);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    EXPECT_LE(worst, 2) << "the scalar kernels sum in another order, nothing more";
}
