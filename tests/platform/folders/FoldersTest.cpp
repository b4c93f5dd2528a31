#include "platform/folders/Folders.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace
} // namespace wyvra::platform
