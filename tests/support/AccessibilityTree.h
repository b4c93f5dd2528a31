#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <optional>

// The accessibility tree of a program as a screen reader reads it: over the AT-SPI bus of the
// session (at-spi2-core), by the objects' D-Bus paths. Every call waits with the event loop
// running, so a program can read its own tree (its bridge answers meanwhile).
namespace wyvra::testing {

struct AccessibleNode {
    QString service;
    QString path;
};

class AccessibilityTree final {
public:
    // Nothing when the session has no accessibility bus.
    static std::optional<AccessibilityTree> connect();

    // The application objects that the process with that id put on the bus.
    QList<AccessibleNode> applicationsOf(qint64 processId) const;
    QList<AccessibleNode> children(const AccessibleNode& node) const;
    std::optional<uint> role(const AccessibleNode& node) const; // AT-SPI's role number
    std::optional<QString> name(const AccessibleNode& node) const;
    // The whole text of the node's text interface; nothing without one.
    std::optional<QString> text(const AccessibleNode& node) const;
    // Every node below `root` (itself first), level by level, at most about `limit`.
    QList<AccessibleNode> descendants(const AccessibleNode& root, int limit = 5000) const;

    static constexpr uint listRole = 31;     // ATSPI_ROLE_LIST
    static constexpr uint listItemRole = 32; // ATSPI_ROLE_LIST_ITEM

private:
    explicit AccessibilityTree(QDBusConnection bus) : m_bus(std::move(bus)) {}
    QDBusConnection m_bus;
};

} // namespace wyvra::testing
