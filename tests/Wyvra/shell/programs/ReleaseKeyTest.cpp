// The built program trusts the release key it was configured with: its own check at start takes
// a manifest signed with that key and goes on to fetch the package it offers.
#include "WyvraTestPaths.h"
#include "platform/network/Hosts.h"
#include "shared/SecurityRules.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/Requirement.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestUpdateKey.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::testing {
namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(ReleaseKey, TheBuiltProgramVerifiesAManifestSignedWithItsKeyAndFetchesThePackage)
{
    WYVRA_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected(),
                  "no session bus (run through scripts/test)");
    WYVRA_REQUIRE(SecurityRules::updatePublicKey == TestUpdateKey::publicKey(),
                  "built without the test release key (-DWYVRA_UPDATE_PUBLIC_KEY, as .ci/run sets it)");
    ScopedDataRoot root;

    // An installation that may update itself: the program (linked where it can be, else copied),
    // an updater that does nothing and the folder's release list signed with the test key.
    QTemporaryDir programs;
    const QString folder = programs.path() + u"/wyvra"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString built = QStringLiteral(WYVRA_PROGRAM_DIR "/wyvra");
    const QString program = folder + u"/wyvra"_s;
    if (::link(QFile::encodeName(built).constData(), QFile::encodeName(program).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(built, program));
    }
    writeFile(folder + u"/wyvra-updater"_s, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(folder + u"/wyvra-updater"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray release = R"({"version":"0.1.0","build":"1","files":[]})";
    writeFile(folder + u"/release.json"_s, release);
    writeFile(folder + u"/release.json.sig"_s, TestUpdateKey::sign(release).toLatin1());

    FakeBackend web;
    const QByteArray package(64 * 1024, 'p');
    const char* packagePath = "/download/linux/Wyvra-99.0.tar.xz";
    const QJsonObject manifest = TestUpdateKey::manifest(package, u"99.0"_s, u"9900"_s, web.url(packagePath));
    web.on("GET", "/download/linux/latest").reply(200, QJsonDocument(manifest).toJson());
    web.on("GET", packagePath).reply(200, package);

    QProcess wyvra;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"WYVRA_DATA_ROOT"_s, root.path());
    environment.insert(QString::fromLatin1(platform::Hosts::webVariable), web.baseUrl().toString());
    environment.insert(QString::fromLatin1(platform::Hosts::backendVariable), web.baseUrl().toString());
    wyvra.setProcessEnvironment(environment);
    wyvra.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wyvra.start(program);
    ASSERT_TRUE(wyvra.waitForStarted());

    // The check runs a few seconds after the start; only a verified release is downloaded.
    EXPECT_TRUE(waitUntil([&] { return !web.requests("GET", packagePath).isEmpty(); }, 40s))
        << "requests: " << web.requestCount();
    EXPECT_EQ(web.requests("GET", "/download/linux/latest").size(), 1);

    wyvra.terminate();
    EXPECT_TRUE(waitUntil([&] { return wyvra.state() == QProcess::NotRunning; }, 20s));
}

} // namespace wyvra::testing
