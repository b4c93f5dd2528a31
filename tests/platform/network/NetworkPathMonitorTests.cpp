/*
 * Checks when a path monitor calls back, what cancelling does to a callback, and which libraries
 * watching the network brings in. The first two tests run monitors in this process, where
 * callbacks arrive while qWaitFor spins the event loop. The last one judges a separate probe
 * program by its exit code and printed lines.
 */
#include "platform/network/NetworkPathMonitor.h"

#include "WyvraTestPaths.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace wyvra::platform;

namespace {

TEST(SystemPathMonitor, ReportsThePathFromTheEventLoopOnceItIsKnown)
{
    auto monitor = NetworkPathMonitor::make();
    int reports = 0;
    monitor->start([&reports](bool) { ++reports; });
    EXPECT_EQ(reports, 0) << "reported inside start";
    EXPECT_TRUE(QTest::qWaitFor([&] { return reports > 0; }, 10000));
    EXPECT_EQ(reports, 1);
}

TEST(SystemPathMonitor, ACancelledMonitorReportsNothingAndMayBeStartedAgain)
{
    auto monitor = NetworkPathMonitor::make();
    int cancelledReports = 0;
    // Each start has its own counter, so a late call to the cancelled callback can't pass for one
    // from the restart.
    monitor->start([&cancelledReports](bool) { ++cancelledReports; });
    monitor->cancel();
    auto other = NetworkPathMonitor::make();
    int otherReports = 0;
    other->start([&otherReports](bool) { ++otherReports; });
    int restartedReports = 0;
    monitor->start([&restartedReports](bool) { ++restartedReports; });
    // Both live ones settle from the same system: by then the cancelled one would have too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return otherReports > 0 && restartedReports > 0; }, 10000));
    EXPECT_EQ(cancelledReports, 0);
}

// In a process of its own: this binary links GIO itself (libsecret's D-Bus).
TEST(SystemPathMonitor, WatchingTheNetworkLoadsNoGio)
{
    QProcess probe;
    probe.start(QStringLiteral(WYVRA_REACHABILITY_PROBE), {});
    // Also false when the probe could not be started.
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // value(0) is an empty string when nothing was printed, so the test stops here and constLast
    // below has a line to read.
    ASSERT_EQ(lines.value(0), u"gio before: none"_s) << "the probe itself links GIO";
    EXPECT_EQ(lines.filter(u"[UrlSession]"_s).size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.constLast(), u"gio after: none"_s);
}

} // namespace
