// The built programs themselves: wyvra's single instance and the keeper with the real helper.
#include "WyvraTestPaths.h"
#include "Wyvra/appgroup/KeyboardAIBridge.h"
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "platform/defaults/Defaults.h"
#include "platform/instance/SingleInstance.h"
#include "platform/notify/NotifyCenter.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirement.h"
#include "tests/support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::testing {

namespace {

QString program(const char* name)
{
    return QStringLiteral(WYVRA_PROGRAM_DIR "/") + QString::fromLatin1(name);
}

bool hasSessionBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected();
}

// A process of ours with this test's data root and no display.
void prepare(QProcess& process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"WYVRA_DATA_ROOT"_s, qEnvironmentVariable("WYVRA_DATA_ROOT"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

bool finishes(QProcess& process)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20s);
}

} // namespace

// The programs restore the session from the SecretService at start: on a private bus without the
// test keyring, the keyring that D-Bus starts on demand would hold them up, so this folder runs alone on
// the bus of scripts/test.
TEST(Programs, ASecondStartHandsItsLinkToTheRunningInstanceAndEnds)
{
    WYVRA_REQUIRE(hasSessionBus(), "no session bus (run through scripts/test)");
    ScopedDataRoot root;
    const QString busName = platform::SingleInstance::serviceName(u"com.orvane.wyvra.App"_s);

    QProcess first;
    prepare(first);
    first.start(program("wyvra"));
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value(); }, 20s));

    // A bare link makes the instance that routes it tell the keyboard it runs.
    auto listener = platform::NotifyCenter::onSessionBus();
    int acks = 0;
    listener->observe(QString::fromLatin1(WyvraDataService::aiAckNotification), nullptr, [&] { ++acks; });

    QProcess second;
    prepare(second);
    second.start(program("wyvra"), {u"wyvra://"_s});
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return acks == 1; }));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate(); // SIGTERM: a clean quit
    ASSERT_TRUE(finishes(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(busName).value());
}

TEST(Programs, TheKeeperStartsTheRealHelperWhichReportsAndLeavesCleanly)
{
    ScopedDataRoot root; // the real suite file under a fresh root, shared with the helper
    WyvraDataService::resetForTesting();
    WritingHelperKeeper::resetForTesting();
    WritingHelperKeeper::setProgramFolderForTesting(QStringLiteral(WYVRA_PROGRAM_DIR));
    auto suite = WyvraDataService::sharedDefaults();
    ASSERT_TRUE(suite);
    WyvraDataService::setSystemWideWritingCheck(true);
    suite->synchronize();

    WritingHelperKeeper::keepAlive(false);
    ASSERT_TRUE(WritingHelperKeeper::lastHelperLaunch());
    ASSERT_TRUE(waitUntil([&] {
        suite->synchronize();
        return WritingHelperKeeper::helperStatus() == WritingHelperKeeper::HelperStatus::healthy;
    }, 20s));
    const qint64 pid = suite->integer(QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey));
    EXPECT_EQ(WritingHelperKeeper::helperProcessName(pid), u"wyvra-assistant"_s);

    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] {
        suite->synchronize();
        return suite->integer(QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey)) == 0;
    }, 20s));
    EXPECT_EQ(WritingHelperKeeper::helperStatus(), WritingHelperKeeper::HelperStatus::notRunning);

    WritingHelperKeeper::resetForTesting();
    WritingHelperKeeper::setProgramFolderForTesting(std::nullopt);
    WyvraDataService::resetForTesting();
}

} // namespace wyvra::testing
