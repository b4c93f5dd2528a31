// An updater killed at any step leaves a whole program folder that verifies, the package staged
// and the user's data as they were; the next start's clean-up and a new hand-off finish the update.
#include "tests/Wyvra_Updater/UpdaterFixture.h"
#include "tests/support/EventLoopWait.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

class UpdaterKillTest : public UpdaterFixture {};

TEST_F(UpdaterKillTest, KilledAtAnyStepTheFolderIsWholeAndTheNextHandOffFinishes)
{
    const char* steps[] = {"age",     "installed", "package", "digest", "unpack", "program", "signature", "version",
                           "writable", "backup",   "staging", "quit",   "swap",   "swapped", "verify"};
    createFile(u"Documents/notes.txt"_s, "the user's own words");
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        prepare();
        QFile::remove(stoppedFile());
        QFile::remove(resultPath());
        writeJob(jobContent());
        onStarted = [this](QProcess& process) {
            ASSERT_TRUE(waitUntil([this] { return QFile::exists(stoppedFile()); }, std::chrono::seconds(20)));
            process.kill();
        };
        runUpdater({u"WYVRA_UPDATER_TEST_STOP_AT="_s + QString::fromLatin1(step)});
        onStarted = nullptr;

        const QString installed = verifiedVersion(target());
        EXPECT_TRUE(installed == u"1.0"_s || installed == u"2.0"_s) << "the folder at the target: " << installed.toStdString();
        EXPECT_TRUE(QFile::exists(packagePath()));
        EXPECT_TRUE(fileExists(u"Documents/notes.txt"_s));
        EXPECT_FALSE(QFile::exists(resultPath()));

        // The next start clears the work folders the killed run left beside the program.
        MacUpdateService cleaner(MacUpdateService::Environment{.programFolder = target()});
        cleaner.removeLeftovers();
        ASSERT_TRUE(waitUntil([this] {
            for (const QString& name : leftoversBeside())
                if (name.startsWith(u".wyvra-"_s))
                    return false;
            return true;
        }));
        if (installed == u"2.0"_s)
            continue; // the swap went through: nothing is offered again

        writeJob(jobContent());
        const Run again = runUpdater();
        EXPECT_EQ(result().value(u"ok"_s), QVariant(true)) << again.log.toStdString();
        EXPECT_EQ(verifiedVersion(target()), u"2.0"_s);
    }
}

} // namespace
} // namespace wyvra::testing
