/*
 * Compares VaeDecoder with a numpy reference for three model variants and checks that a config
 * asking for absent tensors is refused. Random latents go to the reference script as a
 * channel-major .npy file and to decode as a pixel-major map. The decoded image is compared with
 * the reference first, and then serves as the source for checking the bytes that toRgb makes of
 * it.
 */
#include "WyvraTestPaths.h"
#include "llm/diffusion/VaeDecoder.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace wyvra::llm;
using namespace wyvra::llm::diffusion;
using namespace wyvra::testing;

struct VaeCase {
    bool olderAttentionNames = false;
    // 32 channels throughout: its 3×3 convolutions at 16² and above go by Winograd's transforms.
    bool wide = false;
};

class VaeReferenceTest : public ::testing::TestWithParam<VaeCase> {};

TEST_P(VaeReferenceTest, DecoderMatchesTheNumpyReference)
{
    TemporaryFolder folder;
    TinyDiffusionOptions options;
    options.vaeOlderAttentionNames = GetParam().olderAttentionNames;
    if (GetParam().wide)
        options.vaeChannels = {32, 32, 32, 32};
    std::filesystem::create_directories(folder.file("vae"));
    writeTinyVae(folder.file("vae"), options);
    const int B = 1, C = 4, S = options.latentSize;
    std::vector<float> planar = normals(size_t(B) * C * S * S, 8);
    for (float& v : planar)
        v *= 0.18215f; // latents at the scale the sampler leaves them
    writeNpy(folder.file("latents.npy"), {B, C, S, S}, planar);
    const std::string command = std::string("/usr/bin/python3 '") + WYVRA_TEST_ROOT + "/llm/diffusion_reference.py' vae '"
                                + folder.path() + "' '" + folder.path() + "' '" + folder.file("latents.npy") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NpyArray reference = readNpy(folder.file("image.npy"));
    // Each latent cell becomes 8 × 8 pixels, so a side of S grows to 8S, and the 4 latent channels
    // become 3 colours.
    ASSERT_EQ(reference.shape, (std::vector<int64_t>{B, 3, 8 * S, 8 * S}));

    ThreadPool pool(2);
    auto vae = VaeDecoder::load(folder.file("vae"), pool);
    const FeatureMap image = vae->decode(fromPlanar(planar, B, C, S, S));
    ASSERT_EQ(image.height, 8 * S);
    ASSERT_EQ(image.channels, 3);
    const std::vector<float> ours = toPlanar(image);
    EXPECT_LT(relativeError(ours.data(), reference.values.data(), ours.size()), 3e-3f);

    // Pixels: −1 to 1 onto 0 to 255, clamped.
    const std::vector<uint8_t> rgb = VaeDecoder::toRgb(image, 0);
    ASSERT_EQ(rgb.size(), size_t(8 * S) * 8 * S * 3);
    // Three pixels are sampled: the first, one inside and the last, whose index is the byte count
    // over three, less one.
    for (size_t p : {size_t(0), size_t(77), rgb.size() / 3 - 1})
        for (int c = 0; c < 3; ++c) {
            // The expected byte before rounding: 0.2 gives 0.6 and so 153, while 1.4 gives 1.2, is
            // clamped to 1 and gives 255.
            const float v = std::clamp(image.data[p * 3 + c] / 2.f + 0.5f, 0.f, 1.f) * 255.f;
            // Rounding to the nearest byte is off by at most 0.5; the extra 0.01 covers float
            // error.
            EXPECT_NEAR(rgb[p * 3 + c], v, 0.51f);
        }
}

INSTANTIATE_TEST_SUITE_P(Decoders, VaeReferenceTest,
                         ::testing::Values(VaeCase{}, VaeCase{.olderAttentionNames = true}, VaeCase{.wide = true}),
                         [](const auto& info) {
                             // gtest needs a distinct name for each case; these come out as
                             // current, older and currentWide.
                             return std::string(info.param.olderAttentionNames ? "older" : "current")
                                    + (info.param.wide ? "Wide" : "");
                         });

TEST(VaeDecoder, MissingTensorsFailCleanly)
{
    TemporaryFolder folder;
    TinyDiffusionOptions options;
    options.vaeLayers = 2;
    writeTinyVae(folder.path(), options);
    // The file has three residual blocks per level; a config that asks for four does not load.
    std::ofstream(folder.file("config.json"), std::ios::trunc)
        << R"({"latent_channels": 4, "out_channels": 3, "block_out_channels": [8, 8, 16, 16], "layers_per_block": 3,
              "norm_num_groups": 4, "up_block_types": ["UpDecoderBlock2D", "UpDecoderBlock2D", "UpDecoderBlock2D",
              "UpDecoderBlock2D"]})";
    ThreadPool pool(1);
    // Four up blocks match the four channel entries, so the config agrees with itself and fails
    // for the tensors it asks of the file.
    EXPECT_THROW(VaeDecoder::load(folder.path(), pool), ModelFileError);
}
