// The updater's own readers: the job, the result, versions and the package's refusals.
#include "Wyvra/update/PropertyListXml.h"
#include "Wyvra/update/UpdateRules.h"
#include "Wyvra_Updater/ArchiveExtract.h"
#include "Wyvra_Updater/UpdaterIPC.h"
#include "Wyvra_Updater/UpdaterPropertyList.h"
#include "Wyvra_Updater/Versions.h"
#include "tests/support/NestedPropertyList.h"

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

// Pins down what the updater takes and refuses when it reads jobs, orders versions and unpacks
// packages. The job tests begin with the map below, which holds just the keys a job can't do
// without, and change copies of it. The archive tests describe entries as plain values, have
// writeArchive() turn them into a real xz-compressed file, and hand that to
// ArchiveExtract::extract(), where an empty result means success. Tests that touch the disk work
// in temporary folders of their own.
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
    // fullJob() leaves out the build and relaunch keys, so these two values are the parser's
    // defaults: an empty build, and a relaunch.
    EXPECT_EQ(job->expectedBuild, QString());
    EXPECT_TRUE(job->relaunch);
    EXPECT_EQ(job->expectedSHA256, u"abcdef"_s);
    // The time is in seconds with a fraction: 1'700'000'000.5 s becomes 1'700'000'000'500 ms, so
    // the half second must survive.
    EXPECT_EQ(job->createdAt.toMSecsSinceEpoch(), 1'700'000'000'500);
}

TEST(UpdaterJobTest, AMissingOrMistypedRequiredKeyIsNoJob)
{
    // Takes its keys from fullJob() itself, so a key added there is tested as required. Optional
    // keys must stay out of that map.
    for (const QString& key : fullJob().keys()) {
        SCOPED_TRACE(key.toStdString());
        QVariantMap missing = fullJob();
        missing.remove(key);
        EXPECT_FALSE(UpdaterIPC::parseJob(missing));
        QVariantMap mistyped = fullJob();
        // A list is neither a string nor a number, so one wrong value serves for all the keys.
        mistyped[key] = QVariantList{};
        EXPECT_FALSE(UpdaterIPC::parseJob(mistyped));
    }
    // The time must be a number; a real date value is refused, even though it names a valid
    // moment.
    QVariantMap dated = fullJob();
    dated[u"createdAt"_s] = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(UpdaterIPC::parseJob(dated));
    // A time no clock gives must not reach the integer conversion.
    for (const double seconds : {1.76e16, -1e300, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        // 1.76e16 s is 1.76e19 ms, above the 9.22e18 or so that a signed 64-bit integer holds, and
        // C++ leaves such a conversion undefined. NaN compares false with both ends of a range, so
        // a test for "too small or too large" alone would let it through.
        QVariantMap odd = fullJob();
        odd[u"createdAt"_s] = seconds;
        EXPECT_FALSE(UpdaterIPC::parseJob(odd)) << seconds;
    }
}

TEST(UpdaterJobTest, AJobIsStaleFromSixHundredSeconds)
{
    UpdaterIPC::Job job;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A tenth of a second short of the limit is still fresh, while exactly 600 s is stale. Passing
    // the same now to each call keeps the result independent of how fast the test runs.
    job.createdAt = now.addMSecs(-599'900);
    EXPECT_FALSE(UpdaterIPC::isStale(job, now));
    job.createdAt = now.addSecs(-600);
    EXPECT_TRUE(UpdaterIPC::isStale(job, now));
    // A job dated an hour ahead has a negative age, which counts as not stale.
    job.createdAt = now.addSecs(3600);
    EXPECT_FALSE(UpdaterIPC::isStale(job, now));
}

TEST(UpdaterJobTest, TheApplicationsJobFileReadsHereAndTheResultReadsThere)
{
    // Both programs keep their own codec; each must read what the other writes.
    QVariantMap written = fullJob();
    // The opposite of the default, so a reader that lost this key would show up as true below.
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
    // The reason mixes accents with characters that have a meaning in XML, so it comes back
    // unchanged only if writer and reader agree on encoding and escaping. The two flags differ, so
    // swapping them would be noticed.
    UpdaterIPC::writeResult(folder.path(), {false, u"2.0"_s, u"120"_s, u"Déjà <vu> & \"more\""_s, true});
    QFile file(folder.path() + u"/update-result.plist"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A failed read becomes an empty map here, so the comparisons below report it and no empty
    // optional is dereferenced.
    const QVariantMap result = wyvra::PropertyListXml::read(file.readAll()).value_or(QVariant()).toMap();
    EXPECT_EQ(result.value(u"ok"_s), QVariant(false));
    EXPECT_EQ(result.value(u"failureReason"_s), QVariant(u"Déjà <vu> & \"more\""_s));
    EXPECT_EQ(result.value(u"rejected"_s), QVariant(true));
    EXPECT_EQ(result.value(u"notes"_s).toList(), QVariantList{});
    // The finishing time is written as a number, like createdAt in the job, not as a property list
    // date.
    EXPECT_EQ(result.value(u"finishedAt"_s).typeId(), QMetaType::Double);
}

TEST(UpdaterJobTest, AFileThatIsNoPropertyListIsDeletedAndOneThatCannotBeReadStays)
{
    QTemporaryDir folder;
    const QString job = folder.path() + u"/pending-update.plist"_s;
    // The second text is a well-formed property list, but its root is an array, and a job needs a
    // dictionary.
    for (const QByteArray& bytes : {QByteArray("not a property list"),
                                    QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")}) {
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(UpdaterIPC::readJob(folder.path()));
        EXPECT_FALSE(QFile::exists(job));
    }
    // Root may read a file whatever its permission bits say, so the unreadable case can't be set
    // up there and is skipped.
    if (::geteuid() != 0) {
        QFile file(job);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // With no permissions left the file exists but can't be opened. Its content is then
        // unknown, which is different from known to be wrong, so it must not be deleted.
        file.setPermissions(QFileDevice::Permissions());
        EXPECT_FALSE(UpdaterIPC::readJob(folder.path()));
        EXPECT_TRUE(QFile::exists(job));
    }
}

TEST(UpdaterJobTest, ThirtyTwoLevelsAreReadAndThirtyThreeRefused)
{
    const auto deepest = updater::PropertyList::read(nestedPropertyList(32));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->typeId(), QMetaType::QVariantList);
    // One level past the limit gives no value at all, rather than the outer 32 levels.
    EXPECT_FALSE(updater::PropertyList::read(nestedPropertyList(33)));
    EXPECT_FALSE(updater::PropertyList::read(nestedPropertyList(200)));
}

TEST(UpdaterJobTest, ADocumentTypeIsOnlyNamedNeverDeclaresEntities)
{
    const QByteArray named = R"(<?xml version="1.0"?><!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd"><plist version="1.0"><string>a</string></plist>)";
    // The root is a bare string, so read() gives that string and no map. The document type with
    // its two identifiers must not stand in the way.
    EXPECT_EQ(updater::PropertyList::read(named), QVariant(u"a"_s));
    const QByteArray declared[] = {
        R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY x "boom">]><plist version="1.0"><string>&x;</string></plist>)",
        // Declared and never used is refused alike: the declaration is what is not ours.
        R"(<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><plist version="1.0"><string>a</string></plist>)",
    };
    // In the second text b stands for four times a, 40 characters. Each further level of such
    // nesting multiplies the length, so a short file could grow very large.
    for (const QByteArray& bytes : declared)
        EXPECT_FALSE(updater::PropertyList::read(bytes)) << bytes.toStdString();
}

TEST(UpdaterJobTest, AJobOverOneMebibyteIsRefusedWholeNotReadCutShort)
{
    QTemporaryDir root;
    const QString handOff = root.path() + u"/Updater"_s;
    const QString staging = root.path() + u"/Updates"_s;
    QDir().mkpath(handOff);
    QDir().mkpath(staging);
    QFile package(staging + u"/Wyvra-2.0.tar.xz"_s);
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.close();
    QVariantMap content = fullJob();
    content[u"dmgPath"_s] = package.fileName();
    const QByteArray job = *wyvra::PropertyListXml::write(content);
    // The file closes when the lambda returns, so its bytes are on disk before readJob() looks.
    // Opening for writing also empties it, so the second job replaces the first.
    const auto writeJob = [&](const QByteArray& bytes) {
        QFile file(handOff + u"/pending-update.plist"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Blanks after the end make it long; its first mebibyte alone is a whole job.
    writeJob(job + QByteArray((1 << 20) - job.size(), ' '));
    EXPECT_TRUE(UpdaterIPC::readJob(handOff)) << "exactly 1 MiB is still a job";
    // 1 MiB is 1,048,576 bytes, and this is one blank more. Nothing else differs from the job
    // accepted above, so the size alone decides.
    writeJob(job + QByteArray((1 << 20) - job.size() + 1, ' '));
    EXPECT_FALSE(UpdaterIPC::readJob(handOff));
    EXPECT_FALSE(QFile::exists(handOff + u"/pending-update.plist"_s));
}

// The application's tests hold the same table; each case is also checked against the application's
// own rule, so the two programs never order a release differently.
TEST(UpdaterVersionsTest, OrdersVersionsAsTheApplicationDoes)
{
    // The order is the sign of a compared with b. Parts compare as numbers, so 1.10 is above 1.9,
    // and missing parts count as zero. A suffix sorts before the plain number: 2.0b1, 2.0b2,
    // 2.0rc1, 2.0. The row of nines is too large for a 64-bit integer and must still beat 1.
    // Digits outside ASCII don't count as digits, so a full-width two sorts below 1.9.
    const struct {
        const char16_t* a;
        const char16_t* b;
        int order;
    } cases[] = {
        {u"1.10", u"1.9", 1},
        {u"1.2", u"1.2.0", 0},
        {u"1..2", u"1.2", 0},
        {u"2.0b1", u"2.0", -1},
        {u"2.0b1", u"1.9", 1},
        {u"2.0b1", u"2.0b2", -1},
        {u"2.0b2", u"2.0rc1", -1},
        {u"2.0rc1", u"2.0", -1},
        {u"beta", u"0", 0},
        {u"3", u"3.0.0.0", 0},
        {u"120", u"119", 1},
        {u"", u"0", 0},
        {u"99999999999999999999999", u"1", 1},
        {u"v2.0", u"1.9", 1},
        {u"V2.0", u"2.0", 0},
        {u"2.rc1", u"2.1", 0},
        {u" 1.2", u"1.2", 0},
        {u"1.2 ", u"1.2", 0},
        {u"1. 2 .3", u"1.2.3", 0},
        {u"2.\u0661", u"2.0", 0},
        {u"2.1\u0661", u"2.1", -1},
        {u"\uFF12.0", u"1.9", -1},
        {u"2.0\u00E9", u"2.0", -1},
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        SCOPED_TRACE((a + u" vs "_s + b).toStdString());
        EXPECT_EQ(Versions::compare(a, b), c.order);
        // Swapping the sides must flip the sign, and equal versions stay at zero both ways.
        EXPECT_EQ(Versions::compare(b, a), -c.order);
        EXPECT_EQ(Versions::compare(a, b), UpdateRules::compareVersions(a, b));
    }
}

// One archive entry: a path, its type and mode, and a link target where it has one.
struct Entry {
    // The tables below fill these members by position, so reordering them changes what the rows
    // mean.
    QByteArray path;
    mode_t type = AE_IFREG;
    mode_t mode = 0644;
    // Holds the target for symbolic and hard links alike; writeArchive() ignores it for other
    // entries.
    QByteArray link;
    bool hardLink = false;
    qsizetype size = 7;  // a file's bytes
    bool sparse = false; // all of them a hole, but the last 7
};

// Writes the entries in the order given, since some cases depend on which link comes first.
// Regular files get a body of the stated size, while links, folders and devices get none. The
// archive is complete on disk when this returns.
void writeArchive(const QString& file, const std::vector<Entry>& entries)
{
    archive* out = archive_write_new();
    archive_write_set_format_pax(out);
    archive_write_add_filter_xz(out);
    archive_write_open_filename(out, QFile::encodeName(file).constData());
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_filetype(entry, e.hardLink ? AE_IFREG : e.type);
        archive_entry_set_perm(entry, e.mode & 0777);
        // Sets type and mode in one value, with the bits above 0777 kept, so that a mode such as
        // 04755 reaches the header whole.
        archive_entry_set_mode(entry, (e.hardLink ? AE_IFREG : e.type) | e.mode);
        // Asked first, because a hard link carries the type of a regular file and would otherwise
        // lose its target.
        if (e.hardLink)
            archive_entry_set_hardlink(entry, e.link.constData());
        else if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        // From here on, file is this flag and no longer the path parameter. A hard link has no
        // bytes of its own, so its size is zero.
        const bool file = e.type == AE_IFREG && !e.hardLink;
        QByteArray body = file ? QByteArray(e.size, 'c') : QByteArray();
        archive_entry_set_size(entry, body.size());
        // The header already has the full size when the body is replaced. For 1 MiB the map names
        // one run of data, 7 bytes from offset 1,048,569, with a hole before it.
        if (e.sparse) {
            archive_entry_sparse_add_entry(entry, e.size - 7, 7);
            body = "content";
        }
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
    // Some rows would end up inside the tree and are still refused: "x" goes by "up" back to lib,
    // and the hard link by "l" to lib/data. What counts there is that a target passes through
    // another link, not where it ends.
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
        // Each link stays inside, yet "a" reads "d/b" as a link: d/b/.. is the folder's parent.
        {"a link through an earlier link", {{"d", AE_IFDIR, 0755}, {"d/b", AE_IFLNK, 0777, ".."}, {"a", AE_IFLNK, 0777, "d/b/.."}}},
        {"a link through a later link", {{"a", AE_IFLNK, 0777, "d/b/.."}, {"d", AE_IFDIR, 0755}, {"d/b", AE_IFLNK, 0777, ".."}}},
        {"a link through a link to a folder", {{"lib", AE_IFDIR, 0755}, {"up", AE_IFLNK, 0777, "lib/.."}, {"x", AE_IFLNK, 0777, "up/lib"}}},
        {"a hard link through a link", {{"lib", AE_IFDIR, 0755}, {"lib/data"}, {"l", AE_IFLNK, 0777, "lib"}, {"h", AE_IFREG, 0644, "l/data", true}}},
        {"a sparse file", {{"wyvra", AE_IFREG, 0755, {}, false, 1 << 20, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString package = work.path() + u"/package.tar.xz"_s;
        writeArchive(package, c.entries);
        QDir().mkpath(work.path() + u"/tree"_s);
        const auto failure = ArchiveExtract::extract(package, work.path() + u"/tree"_s);
        EXPECT_TRUE(failure);
        // EXPECT_TRUE lets the test go on, so the optional is checked again before it is read.
        if (failure) {
            EXPECT_EQ(failure->kind, ArchiveExtract::Failure::Kind::badPackage) << failure->text.toStdString();
        }
        // The tree's parent is the work folder, so "lib/../../outside" would land exactly here.
        EXPECT_FALSE(QFileInfo::exists(work.path() + u"/outside"_s));
    }
}

TEST(UpdaterArchiveTest, UnpackingIsBoundedInBytesAndEntries)
{
    // Both bounds are small enough to reach with tiny archives. The byte bound is inclusive:
    // 65,536 bytes fit and 65,537 don't.
    const ArchiveExtract::Limits limits{.maxBytes = 64 * 1024, .maxEntries = 20};
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool fits;
    };
    std::vector<Entry> many;
    // 21 files of 7 bytes are 147 bytes, far below the byte bound, so the entry count must be what
    // refuses them.
    for (int i = 0; i < 21; ++i)
        many.push_back({QByteArray("f") + QByteArray::number(i)});
    std::vector<Entry> filling;
    // Four times 16 KiB is exactly 64 KiB.
    for (int i = 0; i < 4; ++i)
        filling.push_back({QByteArray("part") + QByteArray::number(i), AE_IFREG, 0644, {}, false, 16 * 1024});
    std::vector<Entry> overfilling = filling;
    // Seven bytes more make 65,543. No single file is too large and five entries are few, so this
    // fails only if sizes are added up across files.
    overfilling.push_back({"one-more"});
    const std::vector<Case> cases{
        {"one file at the bound", {{"wyvra", AE_IFREG, 0755, {}, false, 64 * 1024}}, true},
        {"one file past it", {{"wyvra", AE_IFREG, 0755, {}, false, 64 * 1024 + 1}}, false},
        {"files that fill it", filling, true},
        {"files that add up past it", overfilling, false},
        {"too many entries", many, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString package = work.path() + u"/package.tar.xz"_s;
        writeArchive(package, c.entries);
        QDir().mkpath(work.path() + u"/tree"_s);
        const auto failure = ArchiveExtract::extract(package, work.path() + u"/tree"_s, limits);
        EXPECT_EQ(!failure, c.fits) << (failure ? failure->text.toStdString() : std::string());
        if (failure) {
            EXPECT_EQ(failure->kind, ArchiveExtract::Failure::Kind::badPackage);
        }
    }
}

TEST(UpdaterArchiveTest, UnpacksFilesFoldersAndLinksThatStayInside)
{
    QTemporaryDir work;
    const QString package = work.path() + u"/package.tar.xz"_s;
    // A symbolic link's target is relative to the link's own folder, hence "../wyvra", while a
    // hard link names its target from the top of the archive, hence "lib/data". The hard link
    // comes after the file it shares.
    writeArchive(package, {{"./wyvra", AE_IFREG, 0755},
                           {"lib", AE_IFDIR, 0755},
                           {"lib/data", AE_IFREG, 0640},
                           {"lib/current", AE_IFLNK, 0777, "../wyvra"},
                           {"lib/same", AE_IFREG, 0640, "lib/data", true}});
    const QString tree = work.path() + u"/tree"_s;
    QDir().mkpath(tree);
    // Reached through a link, as a temporary folder may be.
    const QString link = work.path() + u"/through-a-link"_s;
    ASSERT_TRUE(QFile::link(tree, link));
    const auto failure = ArchiveExtract::extract(package, link);
    // The message is built only when the check fails, and then there is a failure to read the text
    // from.
    EXPECT_FALSE(failure) << failure->text.toStdString();
    EXPECT_TRUE(QFileInfo(tree + u"/wyvra"_s).isExecutable());
    // symLinkTarget() gives an absolute path, so the relative link is compared with the program's
    // resolved location.
    EXPECT_EQ(QFile::symLinkTarget(tree + u"/lib/current"_s), QFileInfo(tree + u"/wyvra"_s).canonicalFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(tree + u"/lib/data"_s).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits in the comparison. 0640 differs from the usual
    // 0644, so the mode must have come from the archive.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(QFileInfo(tree + u"/lib/same"_s).isFile());
}

} // namespace
} // namespace wyvra::testing
