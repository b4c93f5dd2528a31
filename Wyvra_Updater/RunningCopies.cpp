/*
 * Finds and ends the processes that run from a program folder. inside() takes a fresh look at
 * /proc on each call and nothing is remembered in between, so quit() and its waiting loop also
 * notice a copy started after the first signal.
 */
#include "Wyvra_Updater/RunningCopies.h"

#include "Wyvra_Updater/UpdaterLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace wyvra::updater::RunningCopies {

namespace {

// The deadline uses the steady clock, so setting the system time doesn't stretch or cut the wait.
// 15 s at a poll of 200 ms allows about 75 looks.
bool waitUntilGone(const QString& folder, std::chrono::milliseconds limit, std::chrono::milliseconds poll)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (inside(folder).isEmpty())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

} // namespace

QList<pid_t> inside(const QString& folder)
{
    // The kernel reports resolved paths in /proc/<pid>/exe, so the folder must be resolved as
    // well. A folder that doesn't exist yields an empty list.
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    QList<pid_t> found;
    if (resolved.isEmpty())
        return found;
    // With the slash, /opt/wyvra doesn't match a program in /opt/wyvra.old.
    const QString prefix = resolved + u'/';
    // Left out so that quit() never signals the updater itself, should it run from this folder.
    const pid_t self = ::getpid();
    for (const QString& name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(name.toInt(&numeric));
        if (!numeric || pid == self)
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(u"/proc/"_s + name).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        QByteArray target(4096, '\0');
        const ssize_t size = ::readlink(QFile::encodeName(u"/proc/"_s + name + u"/exe"_s).constData(), target.data(),
                                        size_t(target.size()));
        if (size <= 0)
            continue;
        QString exe = QFile::decodeName(target.left(size));
        if (exe.endsWith(u" (deleted)"_s))
            exe.chop(10);
        if (exe.startsWith(prefix))
            found << pid;
    }
    return found;
}

bool quit(const QString& folder, const Waits& waits)
{
    for (const pid_t pid : inside(folder))
        ::kill(pid, SIGTERM);
    if (waitUntilGone(folder, waits.polite, waits.poll))
        return true;
    // Looked up again, so SIGKILL goes only to processes still running from the folder.
    const QList<pid_t> stubborn = inside(folder);
    logLine(QString::number(stubborn.size()) + u" process(es) ignored Quit — forcing"_s);
    for (const pid_t pid : stubborn)
        ::kill(pid, SIGKILL);
    return waitUntilGone(folder, waits.forced, waits.poll);
}

} // namespace wyvra::updater::RunningCopies
