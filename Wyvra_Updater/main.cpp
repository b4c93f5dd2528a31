#include "Wyvra_Updater/UpdaterProgram.h"

#include <QCoreApplication>

#include "ReleaseKeys.h"

// Started by Wyvra from its hand-off folder, beside the job it reads; shows nothing.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Wyvra Updater"));
    wyvra::updater::ProgramSettings settings;
    settings.installer.publicKey = QStringLiteral(WYVRA_UPDATE_PUBLIC_KEY);
    return wyvra::updater::runUpdater(std::move(settings));
}
