/*
 * Checks how total and available memory are worked out from /proc/meminfo and lowered by cgroup
 * limits of version 1 or 2. Most tests lay out both trees in a temporary directory and read them
 * through a SystemMemory pointed there, so their figures do not depend on the machine. The last
 * test reads the real system and can therefore ask only for something above zero.
 */
#include "Wyvra/ondevice/DeviceMemory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra::testing {
namespace {

// A /proc and a /sys/fs/cgroup laid out by the test.
class MemoryFiles {
public:
    // Creates missing directories on the way. A failed open ends just this function, not the
    // calling test, as ASSERT returns from the function it stands in.
    void write(const QString& relative, const QByteArray& text)
    {
        const QString path = m_root.path() + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Paths passed to write must begin with proc/ or cgroup/ to be found here.
    SystemMemory memory() const { return SystemMemory(m_root.path() + u"/proc"_s, m_root.path() + u"/cgroup"_s); }

private:
    QTemporaryDir m_root;
};

constexpr qint64 MiB = 1 << 20;
// MemFree is far smaller than MemAvailable, so reading the wrong line would show at once.
const QByteArray meminfo = "MemTotal:       16384000 kB\nMemFree:         1000 kB\nMemAvailable:    8192000 kB\n";

TEST(SystemMemory, ReadsMemTotalAndMemAvailableWithoutACgroupLimit)
{
    MemoryFiles files;
    files.write(u"proc/meminfo"_s, meminfo);
    files.write(u"proc/self/cgroup"_s, "0::/user.slice\n");
    files.write(u"cgroup/user.slice/memory.max"_s, "max\n");
    EXPECT_EQ(files.memory().physicalBytes(), 16384000 * qint64(1024));
    EXPECT_EQ(files.memory().availableBytes(), 8192000 * qint64(1024));
}

TEST(SystemMemory, TheTightestCgroupLimitCapsBothFigures)
{
    struct Row {
        const char* name;
        QList<std::pair<QString, QByteArray>> files;
        qint64 physical, available;
    };
    const qint64 total = 16384000 * qint64(1024), free = 8192000 * qint64(1024);
    // The available figure is the smaller of MemAvailable and limit minus usage: 4096 − 1024 =
    // 3072 MiB in the first row, and 2048 − 1536 = 512 MiB from the parent in the second. A group
    // that is full reports 1 byte, because 0 means the figure is unknown. Where the v1 group's own
    // directory does not exist, the files at the controller's root are read.
    const Row rows[] = {
        {"v2 limit on the group",
         {{u"proc/self/cgroup"_s, "0::/app/wyvra\n"},
          {u"cgroup/app/wyvra/memory.max"_s, QByteArray::number(4096 * MiB)},
          {u"cgroup/app/wyvra/memory.current"_s, QByteArray::number(1024 * MiB)}},
         4096 * MiB, 3072 * MiB},
        {"v2 limit on a parent is tighter",
         {{u"proc/self/cgroup"_s, "0::/app/wyvra\n"},
          {u"cgroup/app/wyvra/memory.max"_s, "max"},
          {u"cgroup/app/memory.max"_s, QByteArray::number(2048 * MiB)},
          {u"cgroup/app/memory.current"_s, QByteArray::number(1536 * MiB)}},
         2048 * MiB, 512 * MiB},
        {"v2 namespace: the group is the mount's root",
         {{u"proc/self/cgroup"_s, "0::/\n"},
          {u"cgroup/memory.max"_s, QByteArray::number(3072 * MiB)},
          {u"cgroup/memory.current"_s, QByteArray::number(3072 * MiB)}},
         3072 * MiB, 1},
        {"v1 memory controller",
         {{u"proc/self/cgroup"_s, "4:memory:/box\n1:cpu:/\n"},
          {u"cgroup/memory/box/memory.limit_in_bytes"_s, QByteArray::number(6144 * MiB)},
          {u"cgroup/memory/box/memory.usage_in_bytes"_s, QByteArray::number(1024 * MiB)}},
         6144 * MiB, 5120 * MiB},
        {"v1 unlimited",
         {{u"proc/self/cgroup"_s, "4:memory:/gone\n"},
          {u"cgroup/memory/memory.limit_in_bytes"_s, "9223372036854771712"},
          {u"cgroup/memory/memory.usage_in_bytes"_s, "10351689728"}},
         total, free},
        {"a limit above the machine's memory",
         {{u"proc/self/cgroup"_s, "0::/big\n"}, {u"cgroup/big/memory.max"_s, QByteArray::number(64 * 1024 * MiB)}},
         total, free},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory for each row, so that no limit file of an earlier row is found.
        MemoryFiles files;
        files.write(u"proc/meminfo"_s, meminfo);
        for (const auto& [path, text] : row.files)
            files.write(path, text);
        EXPECT_EQ(files.memory().physicalBytes(), row.physical);
        EXPECT_EQ(files.memory().availableBytes(), row.available);
    }
}

TEST(SystemMemory, UnreadableFilesMeanCannotTell)
{
    // With neither tree present both figures are 0, which callers must read as unknown, not as no
    // memory.
    MemoryFiles files;
    EXPECT_EQ(files.memory().physicalBytes(), 0);
    EXPECT_EQ(files.memory().availableBytes(), 0);
}

TEST(SystemMemory, ThisComputerHasSomeMemory)
{
    EXPECT_GT(DeviceMemory::system()->physicalBytes(), 0);
    EXPECT_GT(DeviceMemory::system()->availableBytes(), 0);
}

} // namespace
} // namespace wyvra::testing
