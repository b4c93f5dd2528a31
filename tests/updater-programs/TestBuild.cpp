// wyvra-updater as the tests build it: the test key, a short watchdog and waits, and a stop at a
// named step (held for a time, until a file appears, or for good), all from the environment.
// Never installed.
#include "Wyvra_Updater/UpdaterProgram.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    using namespace std::chrono;
    const auto number = [](const char* name, long long fallback) {
        bool ok = false;
        const long long value = qEnvironmentVariable(name).toLongLong(&ok);
        return ok ? value : fallback;
    };
    wyvra::updater::ProgramSettings settings;
    settings.installer.publicKey = qEnvironmentVariable("WYVRA_UPDATER_TEST_KEY");
    settings.watchdog = milliseconds(number("WYVRA_UPDATER_TEST_WATCHDOG_MS", 120'000));
    settings.installer.waits.polite = milliseconds(number("WYVRA_UPDATER_TEST_QUIT_MS", 15'000));
    settings.installer.waits.forced = milliseconds(number("WYVRA_UPDATER_TEST_FORCE_MS", 5'000));
    const QByteArray stopAt = qgetenv("WYVRA_UPDATER_TEST_STOP_AT");
    const QString stoppedFile = qEnvironmentVariable("WYVRA_UPDATER_TEST_STOPPED_FILE");
    const long long holdMs = number("WYVRA_UPDATER_TEST_HOLD_MS", 0);
    const QString resumeFile = qEnvironmentVariable("WYVRA_UPDATER_TEST_RESUME_FILE");
    settings.installer.onStep = [stopAt, stoppedFile, holdMs, resumeFile](const char* step) {
        if (stopAt != step)
            return;
        // Tells the test where it stands, then waits there to be killed (or for the watchdog).
        QFile marker(stoppedFile);
        if (marker.open(QIODevice::WriteOnly))
            marker.write(step);
        marker.close();
        if (!resumeFile.isEmpty()) {
            while (!QFile::exists(resumeFile))
                ::usleep(20'000);
            return;
        }
        if (holdMs > 0) {
            ::usleep(useconds_t(holdMs * 1000));
            return;
        }
        for (;;)
            ::pause();
    };
    return wyvra::updater::runUpdater(std::move(settings));
}
