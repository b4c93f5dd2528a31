/*
 * Loads shared libraries from one folder on demand and looks up functions in them by name.
 * resolve() keeps a QLibrary per file path and logs each failure once; modulesMutex guards the
 * folder, the libraries and the record of failures.
 */
#include "platform/modules/ProgramModule.h"

#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::platform::ProgramModule {

namespace {

std::mutex modulesMutex;
QString chosenFolder;
// One library per module for the life of the process: objects the module made outlive any caller.
QHash<QString, QLibrary*> libraries;
// Keyed by path for a failed load and by path, "#" and entry for a missing function, such as
// "/opt/app/camera.so#create".
QHash<QString, bool> reported;

} // namespace

QString folder()
{
    std::lock_guard lock(modulesMutex);
    // Setting an empty folder brings back the application's own.
    return chosenFolder.isEmpty() ? QCoreApplication::applicationDirPath() : chosenFolder;
}

void setFolder(const QString& folder)
{
    std::lock_guard lock(modulesMutex);
    chosenFolder = folder;
}

QFunctionPointer resolve(const QString& name, const char* entry)
{
    // folder() locks modulesMutex itself, so it has to run before the lock below.
    const QString path = QDir(folder()).filePath(name + u".so"_s);
    std::lock_guard lock(modulesMutex);
    QLibrary*& library = libraries[path];
    if (!library) {
        library = new QLibrary(path);
        library->setLoadHints(QLibrary::PreventUnloadHint);
    }
    // A failed load is tried again on the next call, but logged only the first time.
    if (!library->isLoaded() && !library->load()) {
        if (!std::exchange(reported[path], true))
            log::error(log::core(), u"[ProgramModule] %1 could not be loaded: %2"_s.arg(name, library->errorString()));
        return nullptr;
    }
    QFunctionPointer function = library->resolve(entry);
    if (!function && !std::exchange(reported[path + u'#' + QLatin1StringView(entry)], true))
        log::error(log::core(), u"[ProgramModule] %1 has no %2"_s.arg(name, QLatin1StringView(entry)));
    return function;
}

} // namespace wyvra::platform::ProgramModule
