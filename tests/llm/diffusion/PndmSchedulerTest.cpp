/*
 * Steps the PNDM scheduler through whole runs and compares timesteps and samples with the Python
 * reference, using a made-up noise prediction in place of a network. Each step works on the sample
 * left by the one before, so an early error carries into the later comparisons. A second test
 * checks that settings the scheduler does not support and step counts out of range are refused.
 */
#include "WyvraTestPaths.h"
#include "llm/diffusion/PndmScheduler.h"
#include "llm/model/ModelFileError.h"
#include "tests/llm/diffusion/TinyDiffusionModel.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace wyvra::llm::diffusion;
using namespace wyvra::testing;

// The parameter is the number of steps asked for.
class PndmReferenceTest : public ::testing::TestWithParam<int> {};

TEST_P(PndmReferenceTest, TimestepsAndSamplesMatchTheNumpyReference)
{
    const int steps = GetParam();
    TemporaryFolder folder;
    writeTinyScheduler(folder.path());
    const std::vector<float> initial = normals(64, 9);
    writeNpy(folder.file("sample.npy"), {64}, initial);
    const std::string command = std::string("/usr/bin/python3 '") + WYVRA_TEST_ROOT + "/llm/diffusion_reference.py' pndm '"
                                + folder.path() + "' '" + folder.path() + "' '" + folder.file("sample.npy") + "' "
                                + std::to_string(steps);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const NpyArray times = readNpy(folder.file("timesteps.npy"));
    const NpyArray samples = readNpy(folder.file("samples.npy"));

    PndmScheduler scheduler(PndmScheduler::Config::fromFolder(folder.path()), steps);
    // One timestep more than the steps: 5 steps give 6.
    ASSERT_EQ(scheduler.timesteps().size(), size_t(steps + 1));
    ASSERT_EQ(times.values.size(), scheduler.timesteps().size());
    std::vector<float> sample = initial;
    for (size_t i = 0; i < scheduler.timesteps().size(); ++i) {
        const int t = scheduler.timesteps()[i];
        EXPECT_EQ(float(t), times.values[i]);
        std::vector<float> noise(sample.size());
        // The noise depends on the current sample and on t, so a wrong timestep or a wrong earlier
        // step shows. The reference must use this same formula.
        for (size_t j = 0; j < sample.size(); ++j)
            noise[j] = 0.3f * sample[j] + float(std::sin(t / 100.0));
        scheduler.step(noise, sample);
        // Row i of the reference is its sample after step i, 64 values long.
        EXPECT_LT(relativeError(sample.data(), &samples.values[i * 64], 64), 1e-4f) << "step " << i;
    }
    // The loop has used up the timesteps, so one more step must throw.
    std::vector<float> noise(sample.size());
    EXPECT_THROW(scheduler.step(noise, sample), std::logic_error);
}

INSTANTIATE_TEST_SUITE_P(Steps, PndmReferenceTest, ::testing::Values(2, 5, 20));

TEST(PndmScheduler, RefusesWhatItDoesNotRun)
{
    // The last case is a valid JSON number far outside a 32-bit int.
    const char* cases[] = {R"({"prediction_type": "v_prediction"})", R"({"beta_schedule": "squaredcos_cap_v2"})",
                           R"({"beta_start": -1})", R"({"num_train_timesteps": 1e12})"};
    for (const char* config : cases) {
        TemporaryFolder folder;
        std::ofstream(folder.file("scheduler_config.json")) << config;
        EXPECT_THROW(PndmScheduler::Config::fromFolder(folder.path()), wyvra::llm::ModelFileError) << config;
    }
    EXPECT_THROW(PndmScheduler(PndmScheduler::Config(), 0), std::invalid_argument);
    EXPECT_THROW(PndmScheduler(PndmScheduler::Config(), 501), std::invalid_argument);
}
