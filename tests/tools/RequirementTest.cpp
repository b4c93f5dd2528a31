// WYVRA_REQUIRE: a missing need skips a test on a developer's machine and fails it under CI=true,
// and stops it either way. The probes run in a child run of this binary, so that their skips and
// failures are the child's outcome, not this test's.

#include "tests/support/Requirement.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Disabled: only the child runs them (--gtest_also_run_disabled_tests).
TEST(RequirementProbe, DISABLED_MissingNeed)
{
    WYVRA_REQUIRE(false, "probe: the need is missing");
    std::puts("probe: went on");
}

TEST(RequirementProbe, DISABLED_MetNeed)
{
    WYVRA_REQUIRE(true, "probe: never said");
    std::puts("probe: went on");
}

struct ChildRun {
    int exitCode = -1;
    QString output;
};

ChildRun runProbe(const char* probe, std::optional<QString> ci)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (ci)
        environment.insert(u"CI"_s, *ci);
    else
        environment.remove(u"CI"_s);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=RequirementProbe."_s + QLatin1StringView(probe)});
    if (!child.waitForFinished(60000))
        return {};
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, QString::fromUtf8(child.readAll())};
}

TEST(Requirement, AMissingNeedSkipsOnADevelopersMachineFailsUnderCIAndStopsTheTestEitherWay)
{
    struct Case {
        const char* probe;
        std::optional<QString> ci;
        const char* outcome; // GoogleTest's line for the probe
        int exitCode;
        bool wentOn;
    };
    const Case cases[] = {
        {"DISABLED_MissingNeed", std::nullopt, "[  SKIPPED ]", 0, false},
        {"DISABLED_MissingNeed", u"false"_s, "[  SKIPPED ]", 0, false},
        {"DISABLED_MissingNeed", u"true"_s, "[  FAILED  ]", 1, false},
        {"DISABLED_MetNeed", std::nullopt, "[       OK ]", 0, true},
        {"DISABLED_MetNeed", u"true"_s, "[       OK ]", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " CI=" + c.ci.value_or(u"(unset)"_s).toStdString());
        const ChildRun run = runProbe(c.probe, c.ci);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QLatin1StringView(c.outcome) + u" RequirementProbe."_s)) << run.output.toStdString();
        EXPECT_EQ(run.output.contains(u"probe: went on"_s), c.wentOn) << run.output.toStdString();
        if (!c.wentOn) {
            EXPECT_TRUE(run.output.contains(u"probe: the need is missing"_s)) << run.output.toStdString();
        }
    }
}

} // namespace
} // namespace wyvra
