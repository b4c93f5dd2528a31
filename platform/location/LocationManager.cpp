/*
 * Gets the device's position from GeoClue over D-Bus, as a blocking query or as signals from a
 * request object. Both ways go through client(), which starts one GeoClue client and keeps the
 * outcome, a refusal included, in the shared state under stateLock. LocationRequest runs the
 * blocking calls on locationQueue() and emits its signals once the coroutine resumes. When the
 * client has no fix yet, it subscribes to LocationUpdated, and deliverAt() reads the announced fix
 * through the same queue.
 */
#include "platform/location/LocationManager.h"

#include "platform/log/Log.h"
#include "platform/time/SerialQueue.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QPointer>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::platform {

namespace {

const QString service = u"org.freedesktop.GeoClue2"_s;
const QString managerPath = u"/org/freedesktop/GeoClue2/Manager"_s;
const QString managerInterface = u"org.freedesktop.GeoClue2.Manager"_s;
const QString clientInterface = u"org.freedesktop.GeoClue2.Client"_s;
const QString locationInterface = u"org.freedesktop.GeoClue2.Location"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString desktopId = u"wyvra"_s;         // GeoClue's agent asks the user about this application
constexpr uint streetAccuracy = 6;          // GeoClue's GCLUE_ACCURACY_LEVEL_STREET
// Applies to each call on its own: starting a client makes up to four of them, so it can block for
// about 8 seconds.
constexpr int callTimeoutMs = 2000;

struct State {
    std::optional<QDBusConnection> testBus;
    bool asked = false;                 // a client was asked for (once per process, or per test bus)
    std::optional<QString> clientPath;  // a started client
};

std::mutex stateLock;
State state;

// The caller must hold stateLock. The mutex is not recursive, so locking here would deadlock
// client() and currentBus().
QDBusConnection bus()
{
    return state.testBus ? *state.testBus : QDBusConnection::systemBus();
}

// Sends one method call and blocks for its reply. An error reply and a timeout both end as
// nothing, so callers can't tell them apart.
std::optional<QDBusMessage> call(const QDBusConnection& connection, const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = connection.call(message, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

std::optional<QVariant> property(const QDBusConnection& connection, const QString& path, const QString& interface,
                                 const QString& name)
{
    const auto reply = call(connection, path, propertiesInterface, u"Get"_s, {interface, name});
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // Get returns its value wrapped in a D-Bus variant; this hands back the value inside.
    return reply->arguments().constFirst().value<QDBusVariant>().variant();
}

// Sets a property of the client interface. Set expects a D-Bus variant as its third argument, so
// the value is wrapped instead of being sent as its own type.
bool setProperty(const QDBusConnection& connection, const QString& path, const QString& name, const QVariant& value)
{
    return call(connection, path, propertiesInterface, u"Set"_s, {clientInterface, name, QVariant::fromValue(QDBusVariant(value))})
        .has_value();
}

// Asks GeoClue for our client and starts it; nothing when GeoClue is missing or refuses.
std::optional<QString> startClient(const QDBusConnection& connection)
{
    const auto reply = call(connection, managerPath, managerInterface, u"GetClient"_s);
    if (!reply || reply->arguments().isEmpty()) {
        log::info(log::core(), u"[LocationManager] GeoClue is not available"_s);
        return std::nullopt;
    }
    const QString path = reply->arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return std::nullopt;
    // GeoClue looks at the desktop id and the accuracy level when the client starts, so both are
    // set before Start. Only the reply to Start decides whether we have a client.
    setProperty(connection, path, u"DesktopId"_s, desktopId);
    setProperty(connection, path, u"RequestedAccuracyLevel"_s, streetAccuracy);
    if (!call(connection, path, clientInterface, u"Start"_s)) {
        log::info(log::core(), u"[LocationManager] GeoClue did not grant the location"_s);
        return std::nullopt;
    }
    return path;
}

// The started client, asked for on first use.
std::optional<QString> client()
{
    // Held through the D-Bus calls of startClient(), so a second thread waits for the first one's
    // result instead of starting another client.
    std::lock_guard lock(stateLock);
    if (!state.asked) {
        // Set whatever the outcome: a refusal or a missing GeoClue is remembered as well, and
        // later calls return nothing at once.
        state.asked = true;
        state.clientPath = startClient(bus());
    }
    return state.clientPath;
}

QDBusConnection currentBus()
{
    std::lock_guard lock(stateLock);
    return bus();
}

// The fix a location object of GeoClue holds; nothing for "/" or an object without coordinates.
std::optional<LocationFix> fixAt(const QDBusConnection& connection, const QString& locationPath)
{
    if (locationPath.isEmpty() || locationPath == u"/"_s)
        return std::nullopt;
    const auto latitude = property(connection, locationPath, locationInterface, u"Latitude"_s);
    const auto longitude = property(connection, locationPath, locationInterface, u"Longitude"_s);
    if (!latitude || !longitude || !latitude->canConvert<double>() || !longitude->canConvert<double>())
        return std::nullopt;
    // Accuracy is optional: when it can't be read, the fix is still returned with -1, which stands
    // for unknown.
    LocationFix fix{latitude->toDouble(), longitude->toDouble(), -1};
    if (const auto accuracy = property(connection, locationPath, locationInterface, u"Accuracy"_s))
        fix.accuracy = accuracy->toDouble();
    return fix;
}

// What asking GeoClue found: our started client and its current fix.
struct ClientAnswer {
    std::optional<QString> client;
    std::optional<LocationFix> fix;
};

// GeoClue's blocking calls stay off the main thread.
SerialQueue& locationQueue()
{
    static SerialQueue queue(u"com.orvane.wyvra.location"_s);
    return queue;
}

} // namespace

// The first call in the process may block while the client starts; later ones read the stored
// result.
bool LocationManager::isAuthorized()
{
    return client().has_value();
}

std::optional<LocationFix> LocationManager::lastLocation()
{
    const std::optional<QString> path = client();
    if (!path)
        return std::nullopt;
    // Taken only after client() has returned, because both functions lock stateLock.
    const QDBusConnection connection = currentBus();
    const auto location = property(connection, *path, clientInterface, u"Location"_s);
    if (!location)
        return std::nullopt;
    return fixAt(connection, location->value<QDBusObjectPath>().path());
}

void LocationManager::useBusForTesting(std::optional<QDBusConnection> bus)
{
    std::lock_guard lock(stateLock);
    // Replacing the whole state also clears asked, so the next client() call starts afresh on the
    // new bus.
    state = State{};
    state.testBus = std::move(bus);
}

LocationRequest::LocationRequest(QObject* parent)
    : QObject(parent)
{
}

LocationRequest::~LocationRequest()
{
    stopWatching();
}

void LocationRequest::requestLocation()
{
    QCoro::connect(request(), this, [] {});
}

QCoro::Task<void> LocationRequest::request()
{
    // The request may be destroyed while the queue works, so the coroutine checks this pointer
    // before it touches a member again.
    QPointer<LocationRequest> self(this);
    // Named, not a temporary inside co_await: GCC 12 mishandles temporaries there.
    const auto ask = [] {
        ClientAnswer found;
        found.client = client();
        if (found.client)
            found.fix = LocationManager::lastLocation();
        return found;
    };
    const ClientAnswer answer = co_await locationQueue().run(ask);
    if (!self)
        co_return;
    // Reports changes only. m_authorized starts as false, so a first refusal emits nothing, a
    // first grant emits true, and a second grant is silent again.
    if (answer.client.has_value() != m_authorized) {
        m_authorized = answer.client.has_value();
        Q_EMIT authorizationChanged(m_authorized);
    }
    if (!answer.client)
        co_return;
    if (answer.fix) {
        Q_EMIT locationsDelivered({*answer.fix});
        co_return;
    }
    // No fix yet: the next one GeoClue announces.
    stopWatching();
    // Any earlier subscription was dropped just above, so repeated requests leave at most one. The
    // client is recorded only when the connection succeeds, since stopWatching() takes it as the
    // sign that there is something to disconnect.
    if (currentBus().connect(service, *answer.client, clientInterface, u"LocationUpdated"_s, this,
                             SLOT(onLocationUpdated(QDBusMessage))))
        m_watchedClient = answer.client;
}

void LocationRequest::onLocationUpdated(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The signal carries the old and the new location path. Without a watched client, a signal
    // that arrives late is ignored.
    if (!m_watchedClient || arguments.size() != 2)
        return;
    // Unsubscribing before the fix is read keeps this to one delivery per request, even if GeoClue
    // announces more positions meanwhile.
    stopWatching();
    QCoro::connect(deliverAt(arguments.at(1).value<QDBusObjectPath>().path()), this, [] {});
}

// The path is taken by value because the coroutine outlives the caller's temporary string; the
// lambda copies it again for the queue.
QCoro::Task<void> LocationRequest::deliverAt(QString locationPath)
{
    QPointer<LocationRequest> self(this);
    const auto read = [locationPath] { return fixAt(currentBus(), locationPath); };
    const std::optional<LocationFix> fix = co_await locationQueue().run(read);
    if (self && fix)
        Q_EMIT locationsDelivered({*fix});
}

// Does nothing when no subscription exists, so it can be called at any point, the destructor
// included.
void LocationRequest::stopWatching()
{
    if (!m_watchedClient)
        return;
    currentBus().disconnect(service, *m_watchedClient, clientInterface, u"LocationUpdated"_s, this,
                            SLOT(onLocationUpdated(QDBusMessage)));
    m_watchedClient.reset();
}

} // namespace wyvra::platform
