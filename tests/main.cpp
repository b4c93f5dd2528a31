#include "platform/modules/ProgramModule.h"
#include "tests/support/TestEnvironment.h"

#include "WyvraTestPaths.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view groupFlag = "--wyvra-group=";

// Takes --wyvra-group=<folder> out of the arguments: the folder below tests/ whose tests to run.
std::string takeGroup(int& argc, char** argv)
{
    std::string group;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(groupFlag))
            group = argument.substr(groupFlag.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return group;
}

// Narrows the run to the tests defined in the files of one folder. A group filter takes the
// place of --gtest_filter.
bool selectGroup(const std::string& group)
{
    // A test's file is named as the compiler saw it, relative to where it ran when ccache shortened
    // the path: match "tests/<group>/" as whole path segments, not the checkout's folder.
    const std::string folder = "tests/" + group + '/';
    std::string filter;
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
        const auto* suite = unit->GetTestSuite(s);
        for (int t = 0; t < suite->total_test_count(); ++t) {
            const auto* test = suite->GetTestInfo(t);
            const std::string_view file = test->file();
            const std::size_t at = file.rfind(folder);
            const bool inFolder = at != std::string_view::npos && (at == 0 || file[at - 1] == '/')
                && file.find('/', at + folder.size()) == std::string_view::npos;
            if (!inFolder)
                continue;
            if (!filter.empty())
                filter += ':';
            filter += std::string(suite->name()) + '.' + test->name();
        }
    }
    if (filter.empty())
        return false;
    GTEST_FLAG_SET(filter, filter);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Widgets need a display; tests run without one, except those that a test runs again in a
    // child on a desktop of its own (its X display and accessibility bus).
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("WYVRA_TEST_ON_DESKTOP") ? "xcb" : "offscreen");
    const std::string group = takeGroup(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!group.empty() && !selectGroup(group)) {
        std::fprintf(stderr, "no tests in group %s\n", group.c_str());
        return 1;
    }
    wyvra::testing::TestEnvironment environment; // private data root: no test touches the user's folders
    QApplication app(argc, argv);
    // The program's modules are built beside the program, not beside the tests; the test peer
    // is told so too.
    wyvra::platform::ProgramModule::setFolder(QStringLiteral(WYVRA_PROGRAM_DIR));
    qputenv("WYVRA_TEST_PROGRAM_DIR", WYVRA_PROGRAM_DIR);
    return RUN_ALL_TESTS();
}
