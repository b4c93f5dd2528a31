// What `cmake --install` puts on the machine: the desktop entry as the desktop's tools read it,
// the icon, and the programs, stripped.
#include "WyvraTestPaths.h"
#include "tests/support/Requirement.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// The tests here judge packaging by running outside tools and reading their exit code and text:
// the desktop entry straight from the source tree, the installed files in a throwaway prefix, and
// the linked libraries of the program in the build tree. Each goes through runProgram and shares
// no state with the others, so they can run in any order, but the install and linking tests need a
// finished build.
const QString desktopEntry = QStringLiteral(WYVRA_TEST_ROOT "/../Wyvra/resources/wyvra.desktop");

// The default of -1 stands for a program that never finished normally, so a comparison with 0
// fails for it as well.
struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Without merging, readAll would return standard output alone, and a tool's complaints on
    // standard error would be missing from the checks and failure messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that can't start or runs past two minutes makes the wait return false; a crash
    // shows only in the exit status. Either way the output is dropped.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// The section names of an ELF file, as readelf lists them.
QString sectionsOf(const QString& file)
{
    return runProgram(u"readelf"_s, {u"-S"_s, u"--wide"_s, file}).output;
}

TEST(DesktopEntry, PassesTheDesktopsOwnValidator)
{
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    WYVRA_REQUIRE(!validator.isEmpty(), "desktop-file-validate is not installed (package desktop-file-utils)");
    const Outcome checked = runProgram(validator, {desktopEntry});
    EXPECT_EQ(checked.exitCode, 0) << checked.output.toStdString();
    // The text is searched too, so a warning fails the test even when the exit code is 0.
    EXPECT_FALSE(checked.output.contains(u"error:"_s)) << checked.output.toStdString();
    EXPECT_FALSE(checked.output.contains(u"warning:"_s)) << checked.output.toStdString();
}

TEST(Install, PutsTheProgramsStrippedBesideTheirEntryAndIcon)
{
    WYVRA_REQUIRE(!QStandardPaths::findExecutable(u"readelf"_s).isEmpty(), "readelf is not installed (binutils)");
    QTemporaryDir prefix;
    // Takes the parent of the program directory: /b/Wyvra gives /b, the build tree that the
    // install step is pointed at.
    const QString build = QFileInfo(QStringLiteral(WYVRA_PROGRAM_DIR)).dir().absolutePath();
    const Outcome installed = runProgram(QStringLiteral(WYVRA_CMAKE_COMMAND), {u"--install"_s, build, u"--prefix"_s, prefix.path()});
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();

    EXPECT_TRUE(QFileInfo::exists(prefix.filePath(u"share/applications/wyvra.desktop"_s)));
    EXPECT_TRUE(QFileInfo::exists(prefix.filePath(u"share/icons/hicolor/scalable/apps/wyvra.svg"_s)));
    // The program's modules sit beside it: an update replaces them with the program they belong to.
    const QStringList programs = QDir(prefix.filePath(u"bin"_s)).entryList(QDir::Files, QDir::Name);
    // An exact match in name order: a new module must be added here in its sorted place, and a
    // stray file fails too. Directories are not listed, so .debug doesn't count.
    EXPECT_EQ(programs, (QStringList{u"wyvra"_s, u"wyvra-assistant"_s, u"wyvra-camera.so"_s, u"wyvra-desktop-glib.so"_s,
                                     u"wyvra-pdf-text.so"_s, u"wyvra-security-keys.so"_s,
                                     u"wyvra-sticker-imaging.so"_s,
                                     u"wyvra-updater"_s, u"wyvra-voice-capture.so"_s, u"wyvra-voice-playback.so"_s,
                                     u"wyvra-voice-recording.so"_s,
                                     u"wyvra-voice-synthesis.so"_s}));
    for (const QString& name : programs) {
        SCOPED_TRACE(name.toStdString());
        const QString program = prefix.filePath(u"bin/"_s + name);
        if (!name.endsWith(u".so"_s)) {
            EXPECT_TRUE(QFileInfo(program).isExecutable());
        }
        const QString sections = sectionsOf(program);
        // Empty or failed readelf output would satisfy the absence checks below, so a section that
        // must be there is asserted first.
        ASSERT_TRUE(sections.contains(u".text"_s)) << sections.toStdString();
        EXPECT_FALSE(sections.contains(u".symtab"_s));
        EXPECT_FALSE(sections.contains(u".debug_info"_s));
        // Debug info the build had goes beside the program, where gdb looks for it.
        const bool builtWithDebugInfo = sectionsOf(QStringLiteral(WYVRA_PROGRAM_DIR "/") + name).contains(u".debug_info"_s);
        // Compared both ways: a build without debug info must leave neither a .debug file nor a
        // link to one.
        EXPECT_EQ(QFileInfo::exists(prefix.filePath(u"bin/.debug/"_s + name + u".debug"_s)), builtWithDebugInfo);
        EXPECT_EQ(sections.contains(u".gnu_debuglink"_s), builtWithDebugInfo);
    }
}

// What the modules bring stays out of the program: a start loads none of it.
TEST(Install, TheProgramLinksNoneOfItsModulesLibraries)
{
    WYVRA_REQUIRE(!QStandardPaths::findExecutable(u"ldd"_s).isEmpty(), "ldd is not installed (libc-bin)");
    // ldd also lists indirect dependencies, so a library pulled in through another one is caught.
    const Outcome linked = runProgram(u"ldd"_s, {QStringLiteral(WYVRA_PROGRAM_DIR "/wyvra")});
    ASSERT_EQ(linked.exitCode, 0) << linked.output.toStdString();
    // Proves the list is real before absences are read from it.
    ASSERT_TRUE(linked.output.contains(u"libQt6Widgets"_s)) << linked.output.toStdString();
    for (const QString& library : {u"libpoppler"_s, u"libespeak-ng"_s, u"libavcodec"_s, u"libpulse-simple"_s,
                                  u"libQt6Multimedia"_s, u"libfido2"_s, u"libsecret"_s, u"libnettle"_s,
                                  u"libgmp"_s}) {
        SCOPED_TRACE(library.toStdString());
        EXPECT_FALSE(linked.output.contains(library));
    }
}

} // namespace
} // namespace wyvra::testing
