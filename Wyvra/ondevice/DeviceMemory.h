#pragma once

#include <QString>

#include <memory>

namespace wyvra {

// This computer's memory, as the model gates see it: the physical memory and the memory still
// available to this process, each capped by the memory limit of the process's cgroup when one is
// set (a container or a systemd slice may allow far less than the machine has).
class DeviceMemory {
public:
    virtual ~DeviceMemory() = default;

    // Bytes of physical memory; 0 when it cannot be read.
    virtual qint64 physicalBytes() const = 0;
    // Bytes this process could still allocate; 0 when it cannot be told.
    virtual qint64 availableBytes() const = 0;

    // The machine's own figures (read on every call).
    static std::shared_ptr<DeviceMemory> system();
};

// Reads /proc/meminfo (MemTotal, MemAvailable) and the cgroup limits, v2 (memory.max,
// memory.current, up the hierarchy) or v1 (memory.limit_in_bytes, memory.usage_in_bytes).
// The roots are arguments so that tests can lay out the files.
class SystemMemory final : public DeviceMemory {
public:
    explicit SystemMemory(QString procRoot = QStringLiteral("/proc"),
                          QString cgroupRoot = QStringLiteral("/sys/fs/cgroup"));

    qint64 physicalBytes() const override;
    qint64 availableBytes() const override;

private:
    struct Limit {
        qint64 limit = -1; // -1: none
        qint64 room = -1;  // limit minus usage, at the tightest level
    };
    qint64 meminfo(const char* key) const;
    // The lowest limit over the cgroup and its parents, and the least room left under one.
    Limit cgroupLimit() const;

    QString m_procRoot;
    QString m_cgroupRoot;
};

} // namespace wyvra
