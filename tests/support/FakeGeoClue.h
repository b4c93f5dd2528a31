#pragma once

#include <QJsonObject>
#include <QProcess>

namespace wyvra::testing {

// A GeoClue2 service on the test's session bus (python-dbusmock with FakeGeoClue.py), for the
// life of the object; the location layer looks for it there while the object lives. `parameters`
// go to the template ("authorized", "fix", "latitude", "longitude", "accuracy").
class FakeGeoClue final {
public:
    explicit FakeGeoClue(const QJsonObject& parameters = {});
    ~FakeGeoClue();
    FakeGeoClue(const FakeGeoClue&) = delete;
    FakeGeoClue& operator=(const FakeGeoClue&) = delete;

    // The service answers on the bus.
    bool isRunning() const { return m_running; }
    // A new fix, announced to the started client as GeoClue announces one; true once it was.
    bool deliver(double latitude, double longitude, double accuracy);

private:
    QProcess m_process;
    bool m_running = false;
};

// Points the location layer at the test's session bus, where no GeoClue runs, for the life of the
// object.
class NoGeoClue final {
public:
    NoGeoClue();
    ~NoGeoClue();
};

} // namespace wyvra::testing
