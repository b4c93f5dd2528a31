#pragma once

#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/update/UpdateRules.h"
#include "platform/network/Hosts.h"
#include "tests/support/AppGroupFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/TestUpdateKey.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace wyvra::testing {

using PhaseKind = UpdatePhase::Kind;

inline void writeUpdateFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.remove();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Makes `folder` a program folder that may update itself with the test key: an updater beside
// the program (a script given as its text; by default one that does nothing) and a release.json
// signed with the test key.
inline void placeUpdater(const QString& folder, const QByteArray& script = "#!/bin/sh\nexit 0\n")
{
    const QString path = folder + QStringLiteral("/wyvra-updater");
    writeUpdateFile(path, script);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray release = R"({"version":"0.1.0","build":"1","files":[]})";
    writeUpdateFile(folder + QStringLiteral("/release.json"), release);
    writeUpdateFile(folder + QStringLiteral("/release.json.sig"), TestUpdateKey::sign(release).toLatin1());
}

// A fresh installation in a folder of its own, the web host on 127.0.0.1, a test release key and
// a clock that every pause of the service moves (a pause also lets the event loop run for
// `realPause`, so that servers and other processes get their turn).
class UpdateFixture : public AppGroupFixture {
protected:
    UpdateFixture()
    {
        QDir().mkpath(programFolder());
        MacUpdateService::installBlockers().clear();
    }
    ~UpdateFixture() override { MacUpdateService::installBlockers().clear(); }

    QString programFolder() const { return programs.path() + QStringLiteral("/wyvra"); }

    // The service, made on first use with what the fixture holds by then.
    MacUpdateService& service()
    {
        if (!m_service) {
            MacUpdateService::Environment environment;
            environment.programFolder = programFolder();
            environment.publicKey = publicKey;
            environment.sleep = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
                pauses.append(duration);
                if (onPause)
                    onPause(int(pauses.size()));
                clock->advance(double(duration.count()) / 1000.0);
                co_await QCoro::sleepFor(realPause);
            };
            environment.dictationActive = [this] { return dictating; };
            if (startDetached)
                environment.startDetached = startDetached;
            environment.openFile = [this](const QString& file) {
                opened << file;
                return openSucceeds;
            };
            environment.manifestDeadline = manifestDeadline;
            m_service = std::make_unique<MacUpdateService>(std::move(environment));
        }
        return *m_service;
    }

    // A program folder that may update itself (placeUpdater).
    void installUpdater(const QByteArray& script = "#!/bin/sh\nexit 0\n") { placeUpdater(programFolder(), script); }

    static void writeFile(const QString& path, const QByteArray& bytes) { writeUpdateFile(path, bytes); }

    QByteArray package = QByteArray(300 * 1024, 'p');

    // A signed manifest offering `package` as version 9.0 (900) at the fake host's package path.
    QJsonObject manifest(const QString& version = QStringLiteral("9.0"), const QString& build = QStringLiteral("900")) const
    {
        return TestUpdateKey::manifest(package, version, build, web.url(packagePath));
    }
    void serveManifest(const QJsonObject& body)
    {
        web.on("GET", "/download/linux/latest").reply(200, QJsonDocument(body).toJson());
    }
    void servePackage(const QByteArray& bytes)
    {
        web.on("GET", packagePath).reply(200, bytes);
    }

    // The release of manifest(), as the check builds it.
    UpdateRelease release(const QString& version = QStringLiteral("9.0"), const QString& build = QStringLiteral("900")) const
    {
        const QJsonObject m = manifest(version, build);
        return UpdateRelease{version, build, {QStringLiteral("Faster start."), QStringLiteral("Fewer surprises.")},
                             m.value(QStringLiteral("sha256")).toString(), package.size(),
                             QUrl(m.value(QStringLiteral("url")).toString()),
                             m.value(QStringLiteral("signature")).toString()};
    }

    QString stagingFolder() { return service().stagingFolder().value_or(QString()); }
    QString handOffFolder() { return service().handOffFolder().value_or(QString()); }

    static constexpr auto packagePath = "/download/linux/Wyvra-9.0.tar.xz";

    FakeBackend web;
    ScopedSetting webSetting{platform::Hosts::webVariable, web.baseUrl().toEncoded()};
    ScopedManualClock clock;
    QTemporaryDir programs;
    std::optional<QString> publicKey = TestUpdateKey::publicKey();
    std::chrono::milliseconds realPause{0};
    QList<std::chrono::milliseconds> pauses;
    std::function<void(int count)> onPause; // before the service looks again
    int pausesOf(std::chrono::milliseconds duration) const { return int(pauses.count(duration)); }
    bool dictating = false;
    std::function<bool(const QString&)> startDetached;
    bool openSucceeds = true;
    QStringList opened;
    std::optional<std::chrono::milliseconds> manifestDeadline; // unset: the service's own

private:
    std::unique_ptr<MacUpdateService> m_service;
};

} // namespace wyvra::testing
