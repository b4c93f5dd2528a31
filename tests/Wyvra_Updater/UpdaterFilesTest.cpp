// The updater's own readers: the job, the result, versions and the package's refusals.
#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra/update/UpdateRules.h"
#include "Wyvra_Updater/ArchiveExtract.h"
#include "Wyvra_Updater/UpdaterIPC.h"
#include "Wyvra_Updater/UpdaterPropertyList.h"
#include "Wyvra_Updater/Versions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

using namespace wyvra::updater;

QVariantMap fullJob()
{
    return {{u"token"_s, u"A1B2"_s},
            {u"createdAt"_s, 1'700'000'000.5},
            {u"dmgPath"_s, u"/tmp/Wyvra-2.0.tar.xz"_s},
            {u"expectedSHA256"_s, u"ABCDEF"_s},
            {u"targetBundlePath"_s, u"/opt/wyvra"_s},
            {u"expectedVersion"_s, u"2.0"_s}};
}

TEST(UpdaterJobTest, OptionalKeysTakeTheirDefaultsAndTheDigestIsLowerCased)
{
    const auto job = UpdaterIPC::parseJob(fullJob());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->expectedBuild, QString());
    EXPECT_TRUE(job->relaunch);
    EXPECT_EQ(job->expectedSHA256, u"abcdef"_s);
    EXPECT_EQ(job->createdAt.toMSecsSinceEpoch(), 1'700'000'000'500);
}

TEST(UpdaterJobTest, AMissingOrMistypedRequiredKeyIsNoJob)
{
    for (const QString& key : fullJob().keys()) {
        SCOPED_TRACE(key.toStdString());
        QVariantMap missing = fullJob();
        missing.remove(key);
        EXPECT_FALSE(UpdaterIPC::parseJob(missing));
        QVariantMap mistyped = fullJob();
        mistyped[key] = QVariantList{};
        EXPECT_FALSE(UpdaterIPC::parseJob(mistyped));
    }
    QVariantMap dated = fullJob();
    dated[u"createdAt"_s] = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(UpdaterIPC::parseJob(dated));
    // A time no clock gives must not reach the integer conversion.
    for (const double seconds : {1.76e16, -1e300, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        QVariantMap odd = fullJob();
        odd[u"createdAt"_s] = seconds;
        EXPECT_FALSE(UpdaterIPC::parseJob(odd)) << seconds;
    }
}

TEST(UpdaterJobTest, AJobIsStaleFromSixHundredSeconds)
{
    UpdaterIPC::Job job;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    job.createdAt = now.addMSecs(-599'900);
    EXPECT_FALSE(UpdaterIPC::isStale(job, now));
    job.createdAt = now.addSecs(-600);
    EXPECT_TRUE(UpdaterIPC::isStale(job, now));
    job.createdAt = now.addSecs(3600);
    EXPECT_FALSE(UpdaterIPC::isStale(job, now));
}

TEST(UpdaterJobTest, TheApplicationsJobFileReadsHereAndTheResultReadsThere)
{
    // Both programs keep their own codec; each must read what the other writes.
    QVariantMap written = fullJob();
    written[u"relaunch"_s] = false;
    written[u"expectedBuild"_s] = u"120"_s;
    written[u"signature"_s] = u"c2lnbmF0dXJl"_s;
    const auto read = updater::PropertyList::read(*wyvra::PropertyListXml::write(written));
    ASSERT_TRUE(read);
    const auto job = UpdaterIPC::parseJob(read->toMap());
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->relaunch);
    EXPECT_EQ(job->expectedBuild, u"120"_s);
    EXPECT_EQ(job->signature, u"c2lnbmF0dXJl"_s);

    QTemporaryDir folder;
    UpdaterIPC::writeResult(folder.path(), {false, u"2.0"_s, u"120"_s, u"Déjà <vu> & \"more\""_s, true});
    QFile file(folder.path() + u"/update-result.plist"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QVariantMap result = wyvra::PropertyListXml::read(file.readAll()).value_or(QVariant()).toMap();
    EXPECT_EQ(result.value(u"ok"_s), QVariant(false));
    EXPECT_EQ(result.value(u"failureReason"_s), QVariant(u"Déjà <vu> & \"more\""_s));
    EXPECT_EQ(result.value(u"rejected"_s), QVariant(true));
    EXPECT_EQ(result.value(u"notes"_s).toList(), QVariantList{});
    EXPECT_EQ(result.value(u"finishedAt"_s).typeId(), QMetaType::Double);
}

TEST(UpdaterJobTest, AFileThatIsNoPropertyListIsDeletedAndOneThatCannotBeReadStays)
{
    QTemporaryDir folder;
    const QString job = folder.path() + u"/pending-update.plist"_s;
    for (const QByteArray& bytes : {QByteArray("not a property list"),
                                    QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")}) {
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(UpdaterIPC::readJob(folder.path()));
        EXPECT_FALSE(QFile::exists(job));
    }
    if (::geteuid() != 0) {
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        file.setPermissions(QFileDevice::Permissions());
        EXPECT_FALSE(UpdaterIPC::readJob(folder.path()));
        EXPECT_TRUE(QFile::exists(job));
    }
}

TEST(UpdaterVersionsTest, OrdersVersionsAsTheApplicationDoes)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"1.2", "1.2.0", 0},   {"1.10", "1.9", 1},    {"2.0b1", "2.0", -1}, {"2.0b1", "1.9", 1},
        {"2.0b1", "2.0b2", -1}, {"2.0rc1", "2.0b9", 1}, {"", "0", 0},        {"1..2", "1.2", 0},
        {"99999999999999999999999", "1", 1},           {"3", "3.0.0.1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const QString a = QString::fromLatin1(c.a);
        const QString b = QString::fromLatin1(c.b);
        EXPECT_EQ(Versions::compare(a, b), c.order);
        EXPECT_EQ(Versions::compare(b, a), -c.order);
        EXPECT_EQ(Versions::compare(a, b), UpdateRules::compareVersions(a, b));
    }
}

// One archive entry: a path, its type and mode, and a link target where it has one.
struct Entry {
    QByteArray path;
    mode_t type = AE_IFREG;
    mode_t mode = 0644;
    QByteArray link;
    bool hardLink = false;
};

void writeArchive(const QString& file, const std::vector<Entry>& entries)
{
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_xz(out);
    archive_write_open_filename(out, QFile::encodeName(file).constData());
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_filetype(entry, e.hardLink ? AE_IFREG : e.type);
        archive_entry_set_perm(entry, e.mode & 0777);
        archive_entry_set_mode(entry, (e.hardLink ? AE_IFREG : e.type) | e.mode);
        if (e.hardLink)
            archive_entry_set_hardlink(entry, e.link.constData());
        else if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        const QByteArray body = e.type == AE_IFREG && !e.hardLink ? QByteArray("content") : QByteArray();
        archive_entry_set_size(entry, body.size());
        archive_write_header(out, entry);
        if (!body.isEmpty())
            archive_write_data(out, body.constData(), size_t(body.size()));
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

TEST(UpdaterArchiveTest, RefusesWhatCouldLeaveTheFolderOrRaiseRights)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases{
        {"an absolute path", {{"/etc/wyvra-owned"}}},
        {"a climb out", {{"lib/../../outside"}}},
        {"a link out", {{"lib", AE_IFDIR, 0755}, {"lib/escape", AE_IFLNK, 0777, "../../outside"}}},
        {"an absolute link", {{"escape", AE_IFLNK, 0777, "/etc/passwd"}}},
        {"a hard link out", {{"wyvra", AE_IFREG, 0755, "../outside", true}}},
        {"a device", {{"tty", AE_IFCHR, 0600}}},
        {"a pipe", {{"pipe", AE_IFIFO, 0600}}},
        {"a set-user-id program", {{"wyvra", AE_IFREG, 04755}}},
        {"a set-group-id program", {{"wyvra", AE_IFREG, 02755}}},
        {"nothing at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString package = work.path() + u"/package.tar.xz"_s;
        writeArchive(package, c.entries);
        QDir().mkpath(work.path() + u"/tree"_s);
        EXPECT_TRUE(ArchiveExtract::extract(package, work.path() + u"/tree"_s));
        EXPECT_FALSE(QFileInfo::exists(work.path() + u"/outside"_s));
    }
}

TEST(UpdaterArchiveTest, UnpacksFilesFoldersAndLinksThatStayInside)
{
    QTemporaryDir work;
    const QString package = work.path() + u"/package.tar.xz"_s;
    writeArchive(package, {{"./wyvra", AE_IFREG, 0755},
                           {"lib", AE_IFDIR, 0755},
                           {"lib/data", AE_IFREG, 0640},
                           {"lib/current", AE_IFLNK, 0777, "../wyvra"},
                           {"lib/same", AE_IFREG, 0640, "lib/data", true}});
    const QString tree = work.path() + u"/tree"_s;
    QDir().mkpath(tree);
    EXPECT_EQ(ArchiveExtract::extract(package, tree), std::nullopt);
    EXPECT_TRUE(QFileInfo(tree + u"/wyvra"_s).isExecutable());
    EXPECT_EQ(QFile::symLinkTarget(tree + u"/lib/current"_s), QFileInfo(tree + u"/wyvra"_s).canonicalFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(tree + u"/lib/data"_s).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(QFileInfo(tree + u"/lib/same"_s).isFile());
}

} // namespace
} // namespace wyvra::testing
