/*
 * Uses ownership of a session bus name as the lock between starts of a program. claim() exports
 * the object and then asks for the name; a start that is refused can call handOver(), which
 * invokes Open() in the owner, and that emits opened() with the accepted links. The destructor
 * gives the name up again.
 */
#include "platform/instance/SingleInstance.h"

#include "platform/folders/Folders.h"
#include "platform/log/Log.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

constexpr auto objectPath = "/com/orvane/wyvra/Instance";
constexpr auto interfaceName = "com.orvane.wyvra.Instance";
constexpr int handOverTimeoutMs = 5000;

} // namespace

QString SingleInstance::serviceName(const QString& baseName)
{
    const QByteArray root = qgetenv(Folders::dataRootVariable);
    if (root.isEmpty())
        return baseName;
    // The first 16 hex digits are enough to tell roots apart. The raw text is hashed, so /a and
    // /a/ give different names. The "r" keeps the last part from starting with a digit, which bus
    // names do not allow.
    const QByteArray hash = QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(16);
    return baseName + u".r"_s + QString::fromLatin1(hash);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& serviceName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        log::info(log::core(), u"[SingleInstance] no session bus: this start runs on its own"_s);
        return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(serviceName));
    // The object first, so that a start that sees the name can already call it.
    if (!bus.registerObject(QString::fromLatin1(objectPath), instance.get(), QDBusConnection::ExportScriptableSlots))
        return nullptr;
    // No queueing: a later start is refused at once instead of inheriting the name when the owner
    // exits.
    const auto reply = bus.interface()->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(QString::fromLatin1(objectPath));
        return nullptr;
    }
    return instance;
}

bool SingleInstance::handOver(const QString& serviceName, const QStringList& links)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, QString::fromLatin1(objectPath),
                                                       QString::fromLatin1(interfaceName), u"Open"_s);
    call << links;
    // Blocks the caller for up to five seconds; an error reply, a missing owner and a timeout all
    // count as not taken.
    const QDBusMessage reply = bus.call(call, QDBus::Block, handOverTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

SingleInstance::SingleInstance(QString serviceName)
    : m_serviceName(std::move(serviceName))
{
}

SingleInstance::~SingleInstance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The name goes first, the reverse of claim(), so it never points to a missing object.
    bus.unregisterService(m_serviceName);
    bus.unregisterObject(QString::fromLatin1(objectPath));
}

void SingleInstance::Open(const QStringList& links)
{
    // Anyone on the session bus may call this: only a few links of a sane length are taken.
    QStringList taken;
    // Overlong links do not use up the limit: of 20 links with 2 too long, the first 16 others are
    // taken and 4 are reported dropped.
    for (const QString& link : links) {
        if (taken.size() == maxLinks)
            break;
        if (link.size() <= maxLinkLength)
            taken << link;
    }
    if (taken.size() < links.size())
        log::info(log::core(), u"[SingleInstance] %1 of %2 handed-over links dropped"_s.arg(links.size() - taken.size()).arg(links.size()));
    // Emitted even when nothing is left, since an empty list still asks to come to the front.
    Q_EMIT opened(taken);
}

} // namespace wyvra::platform
