/*
 * Works out physical and available memory by reading the kernel's text files afresh on each call
 * and taking the smaller of the machine's figure and the cgroup's. Nothing is cached, so the
 * shared instance holds only its two root paths. Missing or unreadable files count as no
 * information and never raise an error.
 */
#include "Wyvra/ondevice/DeviceMemory.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace wyvra {

using namespace Qt::StringLiterals;

namespace {

// Limits at or above this are the kernel's way of saying "no limit" (v1 writes a page-rounded
// 2^63 - 1).
constexpr qint64 noLimitFloor = qint64(1) << 60;

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(64 * 1024);
}

// A v2 limit of "max" is no number, so it comes back as nothing, just like a missing file, and
// means no limit at that level.
std::optional<qint64> readNumber(const QString& path)
{
    const auto text = readSmallFile(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::shared_ptr<DeviceMemory> DeviceMemory::system()
{
    static const auto instance = std::make_shared<SystemMemory>();
    return instance;
}

SystemMemory::SystemMemory(QString procRoot, QString cgroupRoot)
    : m_procRoot(std::move(procRoot))
    , m_cgroupRoot(std::move(cgroupRoot))
{
}

// A line such as "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216 bytes; without the suffix the
// number is taken as bytes.
qint64 SystemMemory::meminfo(const char* key) const
{
    const auto text = readSmallFile(m_procRoot + u"/meminfo"_s);
    if (!text)
        return 0;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : text->split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size()).trimmed();
        qint64 unit = 1;
        if (value.endsWith(" kB")) {
            value.chop(3);
            unit = 1024;
        }
        bool ok = false;
        const qint64 number = value.trimmed().toLongLong(&ok);
        return ok && number > 0 ? number * unit : 0;
    }
    return 0;
}

SystemMemory::Limit SystemMemory::cgroupLimit() const
{
    Limit tightest;
    // Limit and room are tightened separately and may come from different levels. A group with 1
    // of 4 GiB used below a parent with 7 of 8 GiB used gives limit 4 GiB but room 1 GiB.
    // Unreadable usage counts as 0, and usage above the limit gives room 0.
    auto consider = [&](std::optional<qint64> limit, std::optional<qint64> usage) {
        if (!limit || *limit >= noLimitFloor)
            return;
        const qint64 room = std::max<qint64>(*limit - usage.value_or(0), 0);
        tightest.limit = tightest.limit < 0 ? *limit : std::min(tightest.limit, *limit);
        tightest.room = tightest.room < 0 ? room : std::min(tightest.room, room);
    };

    const auto membership = readSmallFile(m_procRoot + u"/self/cgroup"_s);
    if (!membership)
        return tightest;
    for (const QByteArray& line : membership->split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        // The path itself may contain colons, so everything after the second one is joined again.
        const QString path = QString::fromUtf8(parts.mid(2).join(':'));
        if (path.contains(u".."))
            continue;
        const bool unified = parts[0] == "0" && parts[1].isEmpty();
        const bool v1Memory = parts[1].split(',').contains("memory");
        if (!unified && !v1Memory)
            continue;
        // Inside a cgroup namespace the mount shows the process's own group at its root, so the
        // path may not exist below it: then only the root's files count.
        const QString base = unified ? m_cgroupRoot : m_cgroupRoot + u"/memory"_s;
        // For "/a/b" the levels are "/a/b", "/a" and the empty string, which stands for the
        // mount's root. Parents count because their limits bind the child too.
        QStringList levels;
        for (QString level = path; !level.isEmpty() && level != u"/"; level = level.section(u'/', 0, -2))
            levels << level;
        levels << QString();
        for (const QString& level : levels) {
            const QString folder = base + level;
            if (unified)
                consider(readNumber(folder + u"/memory.max"_s), readNumber(folder + u"/memory.current"_s));
            else
                consider(readNumber(folder + u"/memory.limit_in_bytes"_s), readNumber(folder + u"/memory.usage_in_bytes"_s));
        }
    }
    return tightest;
}

qint64 SystemMemory::physicalBytes() const
{
    const qint64 total = meminfo("MemTotal");
    const Limit cgroup = cgroupLimit();
    if (cgroup.limit < 0)
        return total;
    // With no readable total, the cgroup limit alone is the answer.
    return total > 0 ? std::min(total, cgroup.limit) : cgroup.limit;
}

qint64 SystemMemory::availableBytes() const
{
    const qint64 available = meminfo("MemAvailable");
    const Limit cgroup = cgroupLimit();
    if (cgroup.limit < 0)
        return available;
    const qint64 room = std::max<qint64>(cgroup.room, 1); // 0 would mean "cannot tell"
    return available > 0 ? std::min(available, room) : room;
}

} // namespace wyvra
