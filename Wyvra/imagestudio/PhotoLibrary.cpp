/*
 * Saves pictures as PNG files in a folder of their own under the user's pictures folder, and on
 * request checks that this folder can be made and written to. addImage does not make the folder
 * itself, so requestAddOnlyAuthorization has to run first wherever it may be missing.
 */
#include "Wyvra/imagestudio/PhotoLibrary.h"

#include "platform/tasks/LongWorkPool.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Two saves in the same second must not pick the same name.
std::mutex& namingLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

QString PhotoLibrary::folder() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).filePath(u"Wyvra"_s);
}

PhotoLibrary::Authorization PhotoLibrary::requestAddOnlyAuthorization()
{
    const QString path = folder();
    if (path.isEmpty() || !QDir().mkpath(path))
        return Authorization::denied;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable() ? Authorization::authorized : Authorization::denied;
}

QString PhotoLibrary::uniqueFileName(const QString& folder, const QString& stamp)
{
    const QDir dir(folder);
    QString name = u"Wyvra image %1.png"_s.arg(stamp);
    for (int n = 2; dir.exists(name); ++n)
        name = u"Wyvra image %1 (%2).png"_s.arg(stamp).arg(n);
    return name;
}

QCoro::Task<bool> PhotoLibrary::addImage(QImage image)
{
    const QString target = folder();
    auto job = [target, image]() -> bool {
        if (image.isNull())
            return false;
        // Held until commit has returned, since the chosen name appears on disk only then;
        // released earlier, a second save could find the same name free and replace this picture.
        std::lock_guard guard(namingLock());
        const QString stamp = QDateTime::currentDateTime().toString(u"yyyy-MM-dd 'at' HH.mm.ss"_s);
        // Written beside and moved into place: a half-written file never carries the name.
        QSaveFile file(QDir(target).filePath(uniqueFileName(target, stamp)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Returning without commit discards the temporary file, so a failed encode leaves nothing
        // under the chosen name.
        if (!image.save(&file, "PNG"))
            return false;
        return file.commit();
    };
    QFuture<bool> saving = QtConcurrent::run(&platform::longWorkPool(), std::move(job));
    co_return co_await saving;
}

} // namespace wyvra
