/*
 * Writes, reads and deletes one autostart entry, paired with a marker in the defaults. The entry
 * on disk decides the reported status; the marker records that an entry was once written or found
 * enabled. registerIfNeeded checks the volume, then the entry, then the marker, and writes only
 * when none of them stops it. unregister undoes both halves.
 */
#include "Wyvra_Assistant/LoginItem.h"

#include "platform/defaults/Defaults.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace wyvra::assistant::LoginItem {

namespace {

// A desktop entry's Exec value: the path quoted, with the characters the format reserves escaped.
QString execValue(const QString& programPath)
{
    QString quoted = programPath;
    // The backslash comes first, since the other replacements add backslashes that this loop must
    // not escape again. With the doubling below, a$b turns into a\$b and then a\\$b.
    for (const QChar reserved : {u'\\', u'"', u'`', u'$'})
        quoted.replace(reserved, u"\\"_s + reserved);
    quoted.replace(u'%', u"%%"_s);
    // The quoted string is itself a value of the string type, whose backslashes are escaped again.
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u'"' + quoted + u'"';
}

} // namespace

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/autostart/wyvra-assistant.desktop"_s;
}

Status status()
{
    // A missing or unreadable entry counts as not registered.
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return Status::notRegistered;
    // A user who switched it off in the desktop's start-up settings left it there, hidden.
    for (const QByteArray& line : entry.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed == "Hidden=true" || trimmed == "X-GNOME-Autostart-enabled=false")
            return Status::notRegistered;
    }
    return Status::enabled;
}

bool canRegister(const QString& programPath)
{
    struct statvfs volume {};
    // A failed query counts as writable, so registration goes ahead.
    if (statvfs(QFile::encodeName(QFileInfo(programPath).absolutePath()).constData(), &volume) != 0)
        return true;
    return (volume.f_flag & ST_RDONLY) == 0;
}

void registerIfNeeded(platform::Defaults& defaults, const QString& programPath)
{
    if (!canRegister(programPath))
        return;
    const QString marker = QString::fromLatin1(markerKey);
    if (status() == Status::enabled) {
        // Marks an entry found enabled as well, so its later removal is respected too.
        defaults.setBool(marker, true);
        return;
    }
    if (defaults.boolValue(marker))
        return;
    const QString path = entryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The text reaches the final path only on commit, so a failed write leaves an earlier entry as
    // it was.
    QSaveFile entry(path);
    const QString text = u"[Desktop Entry]\nType=Application\nName=Wyvra Assistant\n"
                         "Comment=Writing checks in every program\nExec=%1\nTerminal=false\nNoDisplay=true\n"
                         "X-GNOME-Autostart-enabled=true\n"_s.arg(execValue(programPath));
    if (!entry.open(QIODevice::WriteOnly) || entry.write(text.toUtf8()) < 0 || !entry.commit()) {
        log::error(log::core(), u"[WyvraAssistant] login item registration failed: "_s + entry.errorString());
        return;
    }
    // Set last, so that a failed write is tried again at the next call.
    defaults.setBool(marker, true);
}

void unregister(platform::Defaults& defaults)
{
    // Cleared even when no enabled entry exists, which lets a later registerIfNeeded write one.
    defaults.remove(QString::fromLatin1(markerKey));
    if (status() != Status::enabled)
        return;
    QFile entry(entryPath());
    if (!entry.remove())
        log::error(log::core(), u"[WyvraAssistant] login item removal failed: "_s + entry.errorString());
}

} // namespace wyvra::assistant::LoginItem
