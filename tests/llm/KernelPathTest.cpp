#include "llm/kernels/KernelPath.h"

#include "WyvraTestPaths.h"
#include "tests/support/CommandOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/wait.h>

using namespace wyvra::llm;

namespace {

bool upToAvx2(Isa isa) { return isa == Isa::Scalar || isa == Isa::Avx2; }
bool everyPath(Isa) { return true; }
bool scalarOnly(Isa isa) { return isa == Isa::Scalar; }

// The setting against processors with fewer and more paths: a path the processor lacks and a name
// that is no path are refused with the reason, never run as some other path.
TEST(KernelPath, TakesAPathTheProcessorHasAndRefusesTheRest)
{
    struct Case {
        const char* setting;
        bool (*available)(Isa);
        Isa isa;
        const char* refusal; // a part of it; null: taken
    };
    const Case cases[] = {
        {nullptr, everyPath, Isa::Avx512Vnni, nullptr},
        {"", upToAvx2, Isa::Avx2, nullptr},
        {nullptr, scalarOnly, Isa::Scalar, nullptr},
        {"scalar", everyPath, Isa::Scalar, nullptr},
        {"avx2", everyPath, Isa::Avx2, nullptr},
        {"avx512", everyPath, Isa::Avx512, nullptr},
        {"avx512-vnni", everyPath, Isa::Avx512Vnni, nullptr},
        {"avx512", upToAvx2, Isa::Scalar, "WYVRA_KERNEL_PATH=avx512: this processor has no avx512 kernels (it has scalar, avx2)"},
        {"avx2", scalarOnly, Isa::Scalar, "this processor has no avx2 kernels (it has scalar)"},
        {"AVX2", everyPath, Isa::Scalar, "WYVRA_KERNEL_PATH=AVX2: no such kernel path (one of scalar, avx2, avx512, avx512-vnni)"},
        {"sse4", everyPath, Isa::Scalar, "no such kernel path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        const KernelPathChoice choice = chooseKernelPath(c.setting, c.available);
        if (c.refusal) {
            EXPECT_NE(choice.refusal.find(c.refusal), std::string::npos) << choice.refusal;
            continue;
        }
        EXPECT_EQ(choice.refusal, "");
        EXPECT_EQ(choice.isa, c.isa) << isaName(choice.isa);
    }
}

// The runs of the kernel tests that CI makes with a lower path forced do run on it.
TEST(KernelPath, TheProcessRunsOnThePathItIsGiven)
{
    const char* forced = std::getenv(kKernelPathVariable);
    if (!forced || !*forced)
        GTEST_SKIP() << "no path forced in this run";
    EXPECT_STREQ(isaName(defaultIsa()), forced);
    EXPECT_STREQ(isaName(activeIsa()), forced);
}

// A program started with a setting it cannot honour stops at once and says why.
TEST(KernelPath, AProgramRefusesASettingAsItStarts)
{
    const std::string command = std::string("WYVRA_KERNEL_PATH=avx3 '") + WYVRA_LLM_TOOL + "' tokens /nonexistent x 2>&1";
    const wyvra::testing::CommandOutput output = wyvra::testing::runCommand(command);
    EXPECT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 2) << output.status << ": " << output.text;
    EXPECT_EQ(output.text, "WYVRA_KERNEL_PATH=avx3: no such kernel path (one of scalar, avx2, avx512, avx512-vnni)\n");
}

} // namespace
