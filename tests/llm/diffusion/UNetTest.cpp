/*
 * Checks UNet::predict against a numpy reference and against itself for batches, and UNet::load
 * against configurations it must refuse. A tiny model is written into a temporary folder, loaded
 * with a thread pool and fed seeded noise, so no real weights are needed. Where the reference
 * takes part, latents start out channel-major, as its script reads them from .npy files, and
 * fromPlanar turns them pixel-major for predict.
 */
#include "WyvraTestPaths.h"
#include "llm/diffusion/UNet.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace wyvra::llm;
using namespace wyvra::llm::diffusion;
using namespace wyvra::testing;

class UNetReferenceTest : public ::testing::TestWithParam<bool> {};

// The wide one's 3×3 convolutions of its first resolution go by Winograd's transforms.
TEST_P(UNetReferenceTest, OneStepOfABatchMatchesTheNumpyReference)
{
    TemporaryFolder folder;
    TinyDiffusionOptions options;
    if (GetParam()) {
        options.unetChannels = {32, 64};
        options.latentSize = 16;
    }
    std::filesystem::create_directories(folder.file("unet"));
    writeTinyUNet(folder.file("unet"), options);
    // Read after the wide case has set latentSize to 16, since the same values size the written
    // model and the inputs.
    const int B = 2, C = 4, S = options.latentSize, T = options.textPositions, D = options.textWidth;
    const std::vector<float> planar = normals(size_t(B) * C * S * S, 5), context = normals(size_t(B) * T * D, 6);
    writeNpy(folder.file("latents.npy"), {B, C, S, S}, planar);
    writeNpy(folder.file("context.npy"), {B, T, D}, context);
    const double timestep = 801;
    const std::string command = std::string("/usr/bin/python3 '") + WYVRA_TEST_ROOT + "/llm/diffusion_reference.py' unet '"
                                + folder.path() + "' '" + folder.path() + "' '" + folder.file("latents.npy") + "' '"
                                + folder.file("context.npy") + "' " + std::to_string(timestep);
    // A failed script ends the test here, before noise.npy is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NpyArray reference = readNpy(folder.file("noise.npy"));
    ASSERT_EQ(reference.shape, (std::vector<int64_t>{B, C, S, S}));

    // Our maps are pixel-major; the reference's are channel-major.
    const FeatureMap latents = fromPlanar(planar, B, C, S, S);
    // The model is loaded anew for each pool, and both pools are held to the same reference, so
    // work split wrongly between threads shows up in the second round alone.
    for (int threads : {1, 3}) {
        ThreadPool pool(threads);
        auto unet = UNet::load(folder.file("unet"), pool);
        const FeatureMap noise = unet->predict(latents, timestep, context.data(), T);
        // relativeError reads this many floats from both sides, so unequal sizes have to stop the
        // test first.
        ASSERT_EQ(noise.data.size(), reference.values.size());
        EXPECT_LT(relativeError(toPlanar(noise).data(), reference.values.data(), noise.data.size()), 3e-3f) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Models, UNetReferenceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wide" : "tiny"; });

// Guidance's batch: the same latents with two contexts. Its first layers run once for both images,
// and each image must come out as it does alone, but for the order of some sums (a batch's maps go
// through the products in other runs).
TEST(UNet, AlikeImagesComeOutAsEachDoesAlone)
{
    TemporaryFolder folder;
    TinyDiffusionOptions options;
    options.unetChannels = {32, 64};
    options.latentSize = 16;
    writeTinyUNet(folder.path(), options);
    const int C = 4, S = options.latentSize, T = options.textPositions, D = options.textWidth;
    const FeatureMap one = fromPlanar(normals(size_t(C) * S * S, 7), 1, C, S, S);
    FeatureMap both(2, S, S, C);
    std::copy(one.data.begin(), one.data.end(), both.data.begin());
    // The second copy starts where the first ends: with 4 channels at 16 × 16 that is float 1024
    // of 2048.
    std::copy(one.data.begin(), one.data.end(), both.data.begin() + int64_t(one.data.size()));
    const std::vector<float> context = normals(size_t(2) * T * D, 8);
    ThreadPool pool(3);
    auto unet = UNet::load(folder.path(), pool);
    const FeatureMap together = unet->predict(both, 501, context.data(), T);
    ASSERT_EQ(together.batch, 2);
    for (int b = 0; b < 2; ++b) {
        // Image b's context starts b × T × D floats in, the same slice the batch used for that
        // image.
        const FeatureMap alone = unet->predict(one, 501, context.data() + size_t(b) * T * D, T);
        ASSERT_EQ(alone.data.size() * 2, together.data.size());
        float largest = 0, difference = 0;
        for (size_t i = 0; i < alone.data.size(); ++i) {
            largest = std::max(largest, std::abs(alone.data[i]));
            difference = std::max(difference, std::abs(alone.data[i] - together.data[b * alone.data.size() + i]));
        }
        // The bound scales with the largest value of the lone result, so values near zero are not
        // held to a relative error of their own.
        EXPECT_LE(difference, 1e-5f * largest) << "image " << b;
    }
}

TEST(UNet, HostileConfigurationsFailCleanly)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unknown block", R"("down_block_types": ["CrossAttnDownBlock2D", "SkipDownBlock2D"])"},
        {"channels not whole groups", R"("block_out_channels": [18, 32])"},
        {"a head count per block", R"("attention_head_dim": [2, 2])"},
        {"more layers than the file", R"("layers_per_block": 3)"},
        {"linear projections", R"("use_linear_projection": true)"},
        {"lists of different lengths", R"("up_block_types": ["UpBlock2D"])"},
    };
    for (const auto& [name, replacement] : cases) {
        TemporaryFolder folder;
        writeTinyUNet(folder.path());
        std::ifstream in(folder.file("config.json"));
        nlohmann::json config = nlohmann::json::parse(in);
        // Each replacement is a bare JSON member. Braces make it an object, and update overwrites
        // that key while the others stay as written, so a case differs from a loadable config in
        // one key.
        const nlohmann::json patch = nlohmann::json::parse("{" + replacement + "}");
        config.update(patch);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before load reads it.
        std::ofstream(folder.file("config.json"), std::ios::trunc) << config.dump();
        ThreadPool pool(1);
        EXPECT_THROW(UNet::load(folder.path(), pool), ModelFileError) << name;
    }
}
