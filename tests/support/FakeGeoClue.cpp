/*
 * Starts a python-dbusmock child process that takes the GeoClue2 name on the session bus, and
 * points the location layer at that bus through LocationManager::useBusForTesting(). The
 * constructor blocks until the name appears or the process ends, so m_running is settled when it
 * returns. The destructors withdraw the bus override, and FakeGeoClue then also stops its process.
 */
#include "WyvraTestPaths.h"
#include "tests/support/FakeGeoClue.h"

#include "platform/location/LocationManager.h"
#include "tests/support/EventLoopWait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

const QString serviceName = u"org.freedesktop.GeoClue2"_s;

bool registered()
{
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(serviceName).value();
}

} // namespace

FakeGeoClue::FakeGeoClue(const QJsonObject& parameters)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter, where the Debian package puts python-dbusmock.
    m_process.start(u"/usr/bin/python3"_s, {u"-m"_s, u"dbusmock"_s, u"-t"_s, QStringLiteral(WYVRA_TEST_SUPPORT_DIR "/FakeGeoClue.py"),
                                   u"-p"_s, QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    // The wait also ends when the process exits early, for example because dbusmock is not
    // installed, so a failed start does not use up the whole timeout. The second registered()
    // tells the two outcomes apart.
    m_running = m_process.waitForStarted() && waitUntil([this] {
        return registered() || m_process.state() == QProcess::NotRunning;
    }) && registered();
    platform::LocationManager::useBusForTesting(QDBusConnection::sessionBus());
}

FakeGeoClue::~FakeGeoClue()
{
    platform::LocationManager::useBusForTesting(std::nullopt);
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    // Waits until the name has left the bus; otherwise the next FakeGeoClue could take this one's
    // leftover registration for its own.
    waitUntil([] { return !registered(); }, std::chrono::seconds(5));
}

bool FakeGeoClue::deliver(double latitude, double longitude, double accuracy)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, u"/org/freedesktop/GeoClue2/Client/1"_s,
                                                       u"org.freedesktop.GeoClue2.Client"_s, u"Deliver"_s);
    call << latitude << longitude << accuracy;
    // The call blocks for an answer; an error reply, such as one for an absent service, gives
    // false.
    return QDBusConnection::sessionBus().call(call).type() == QDBusMessage::ReplyMessage;
}

NoGeoClue::NoGeoClue()
{
    platform::LocationManager::useBusForTesting(QDBusConnection::sessionBus());
}

NoGeoClue::~NoGeoClue()
{
    platform::LocationManager::useBusForTesting(std::nullopt);
}

} // namespace wyvra::testing
