#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace wyvra::platform {

// One running instance of a program per session bus name: the first start claims the name and
// receives the links of later starts, which hand them over and exit. Without a session bus every
// start runs on its own (said once in the log).
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.orvane.wyvra.Instance")
public:
    // The bus name of this program for the current data root: the plain name, or with a suffix
    // made from WYVRA_DATA_ROOT when that moves the data elsewhere (side-by-side setups, tests).
    static QString serviceName(const QString& baseName);

    // The instance when this process got the name; nothing when another process holds it or there
    // is no bus.
    static std::unique_ptr<SingleInstance> claim(const QString& serviceName);
    // Gives the links (possibly none: "come to the front") to the running instance; true when it
    // took them.
    static bool handOver(const QString& serviceName, const QStringList& links);

    ~SingleInstance() override;

    // What Open() takes: the first links up to this many; a longer link is dropped.
    static constexpr qsizetype maxLinks = 16;
    static constexpr qsizetype maxLinkLength = 8192;

public Q_SLOTS:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Open(const QStringList& links);

Q_SIGNALS:
    // A later start asked to come to the front with these links (maybe none), bounded as above.
    void opened(const QStringList& links);

private:
    explicit SingleInstance(QString serviceName);

    QString m_serviceName;
};

} // namespace wyvra::platform
