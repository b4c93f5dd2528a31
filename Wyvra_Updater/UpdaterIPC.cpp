#include "Wyvra_Updater/UpdaterIPC.h"

#include "Wyvra_Updater/UpdaterPropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace wyvra::updater::UpdaterIPC {

namespace {

constexpr qint64 staleAfterMs = 600'000;
constexpr qint64 maxJobBytes = 1 << 20;

// The package must lie directly inside the staging folder, a real folder of this user, and be a
// plain file of this user: nothing else is ever a job. (One that is gone by now is still this
// user's job, which then reports it missing.)
bool isInStagingFolder(const QString& package, const QString& handOff)
{
    const QString staging = QFileInfo(handOff + u"/../Updates"_s).canonicalFilePath();
    const QFileInfo file(package);
    if (staging.isEmpty() || !file.isAbsolute() || QFileInfo(file.absolutePath()).canonicalFilePath() != staging)
        return false;
    struct stat folderStat {};
    if (::lstat(QFile::encodeName(staging).constData(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode)
        || folderStat.st_uid != ::getuid())
        return false;
    struct stat fileStat {};
    if (::lstat(QFile::encodeName(package).constData(), &fileStat) != 0)
        return errno == ENOENT;
    return S_ISREG(fileStat.st_mode) && fileStat.st_uid == ::getuid();
}

} // namespace

QString handOffFolder()
{
    return QFileInfo(QFile::symLinkTarget(u"/proc/self/exe"_s)).absolutePath();
}

std::optional<Job> parseJob(const QVariantMap& content)
{
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = content.value(QString::fromLatin1(key));
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    };
    Job job;
    const auto token = text("token");
    if (!token)
        return std::nullopt;
    job.token = *token;
    const QVariant created = content.value(u"createdAt"_s);
    if (created.typeId() != QMetaType::Double && created.typeId() != QMetaType::LongLong)
        return std::nullopt;
    // Seconds since 1970; a time no clock gives (not finite, or past year 5000) is no job.
    const double seconds = created.toDouble();
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
        return std::nullopt;
    job.createdAt = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), Qt::UTC);
    for (auto [key, field] : {std::pair{"dmgPath", &Job::dmgPath}, std::pair{"expectedSHA256", &Job::expectedSHA256},
                              std::pair{"targetBundlePath", &Job::targetBundlePath},
                              std::pair{"expectedVersion", &Job::expectedVersion}}) {
        const auto value = text(key);
        if (!value)
            return std::nullopt;
        job.*field = *value;
    }
    job.expectedSHA256 = job.expectedSHA256.toLower();
    job.expectedBuild = text("expectedBuild").value_or(QString());
    const QVariant relaunch = content.value(u"relaunch"_s);
    job.relaunch = relaunch.typeId() == QMetaType::Bool ? relaunch.toBool() : true;
    job.signature = text("signature").value_or(QString());
    return job;
}

std::optional<Job> readJob(const QString& folder)
{
    QFile file(folder + u'/' + QString::fromLatin1(jobFileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than a job may hold: a longer file is refused whole, never read cut short.
    const QByteArray bytes = file.read(maxJobBytes + 1);
    file.close();
    // Gone before its content is looked at: a job is picked up once, whatever it holds.
    QFile::remove(file.fileName());
    if (bytes.size() > maxJobBytes)
        return std::nullopt;
    const auto value = PropertyList::read(bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    auto job = parseJob(value->toMap());
    if (!job || !isInStagingFolder(job->dmgPath, folder))
        return std::nullopt;
    return job;
}

void writeResult(const QString& folder, const Result& result)
{
    const QVariantMap content{
        {u"ok"_s, result.ok},
        {u"version"_s, result.version},
        {u"build"_s, result.build},
        {u"notes"_s, QVariantList{}},
        {u"failureReason"_s, result.failureReason},
        {u"rejected"_s, result.rejected},
        {u"finishedAt"_s, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
    };
    const auto bytes = PropertyList::write(content);
    if (!bytes)
        return;
    QSaveFile out(folder + u'/' + QString::fromLatin1(resultFileName));
    if (out.open(QIODevice::WriteOnly) && out.write(*bytes) == bytes->size())
        out.commit();
}

bool isStale(const Job& job, const QDateTime& now)
{
    return job.createdAt.msecsTo(now) >= staleAfterMs;
}

} // namespace wyvra::updater::UpdaterIPC
