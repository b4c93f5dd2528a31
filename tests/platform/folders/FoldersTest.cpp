#include "platform/folders/AppIdentity.h"
#include "platform/folders/Folders.h"
#include "tests/support/FileModes.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace wyvra::platform {
namespace {

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Whatever mode the container had, only its owner may enter it afterwards: one made now, and
// one an earlier version (or the user) left open to the group and to others.
TEST(AppGroupContainer, IsClosedToTheGroupAndToOthersAlsoWhenItAlreadyExisted)
{
    testing::ScopedDataRoot root;
    const struct {
        const char* group;
        std::optional<mode_t> existing;
    } cases[] = {
        {"group.new", std::nullopt},
        {"group.open", 0755},
        {"group.wide", 0777},
        {"group.searchable", 0711},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const QString path = Folders::dataRoot() + u"/AppGroups/"_s + QString::fromLatin1(c.group);
        if (c.existing) {
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), *c.existing), 0);
        }
        const std::optional<QString> container = Folders::appGroupContainer(QString::fromLatin1(c.group));
        ASSERT_TRUE(container);
        EXPECT_EQ(*container, path);
        EXPECT_EQ(modeOf(*container), mode_t(0700));
    }
}

// The program's own folders, made now or left open to others by an earlier version: afterwards
// only their owner may list or enter them.
TEST(OwnFolders, AreClosedToOthersWhetherMadeNowOrFoundOpen)
{
    const testing::ScopedUmask umask(022);
    for (const bool foundOpen : {false, true}) {
        SCOPED_TRACE(foundOpen ? "found open" : "made now");
        testing::ScopedDataRoot root;
        const QString own = Folders::dataRoot() + u'/' + AppIdentity::bundleId();
        const QString container = Folders::dataRoot() + u"/AppGroups/group.com.orvane.wyvra"_s;
        const QString cache = Folders::cacheRoot() + u'/' + AppIdentity::bundleId();
        const QStringList folders{Folders::dataRoot(), own, own + u"/Preferences"_s, own + u"/Application Support"_s,
                                  own + u"/Application Support/Wyvra/Updates"_s, container + u"/Library"_s,
                                  container + u"/Library/Preferences"_s, Folders::cacheRoot(), cache};
        if (foundOpen) {
            for (const QString& folder : folders) {
                ASSERT_TRUE(QDir().mkpath(folder));
                ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            }
        }
        ASSERT_TRUE(Folders::preferences());
        ASSERT_TRUE(Folders::caches());
        const auto support = Folders::applicationSupport();
        ASSERT_TRUE(support);
        ASSERT_TRUE(Folders::ensure(*support + u"/Wyvra/Updates"_s));
        ASSERT_TRUE(Folders::ensure(container + u"/Library/Preferences"_s));
        for (const QString& folder : folders) {
            SCOPED_TRACE(folder.toStdString());
            EXPECT_EQ(modeOf(folder), mode_t(0700));
        }
    }
}

// A link among them is not followed: the folder it leads to keeps its mode.
TEST(OwnFolders, AreNeverChangedThroughALink)
{
    testing::ScopedDataRoot root;
    QTemporaryDir elsewhere;
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
    const QString own = Folders::dataRoot() + u'/' + AppIdentity::bundleId();
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_TRUE(QFile::link(elsewhere.path(), own + u"/Preferences"_s));
    ASSERT_TRUE(Folders::preferences());
    EXPECT_EQ(modeOf(elsewhere.path()), mode_t(0755));
}

} // namespace
} // namespace wyvra::platform
