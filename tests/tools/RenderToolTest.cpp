// The picture tool draws what the code says, never what a server answered: every host it could
// reach points at a closed port on loopback before any service starts.

#include "WyvraTestPaths.h"
#include "Wyvra/auth/ProviderSettings.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/network/Hosts.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/OfflineHosts.h"
#include "tests/support/TemporaryFolder.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

using testing::OfflineHosts;

// Every setting the program's sources read that names a host ("WYVRA_..._URL").
QStringList hostSettingsInSources()
{
    static const QRegularExpression literal(u"\"(WYVRA_[A-Z_]+_URL)\""_s);
    QStringList found;
    const QString root = QString::fromUtf8(WYVRA_TEST_ROOT) + u"/.."_s;
    for (const QString& folder : {u"platform"_s, u"shared"_s, u"Wyvra"_s, u"Wyvra_Assistant"_s, u"Wyvra_Updater"_s}) {
        QDirIterator files(root + u'/' + folder, {u"*.h"_s, u"*.cpp"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            auto matches = literal.globalMatch(QString::fromUtf8(file.readAll()));
            while (matches.hasNext()) {
                const QString name = matches.next().captured(1);
                if (!found.contains(name))
                    found << name;
            }
        }
    }
    return found;
}

TEST(RenderTool, EveryHostTheProgramReadsPointsAtAClosedLoopbackPort)
{
    QStringList covered;
    for (const char* variable : OfflineHosts::hostVariables())
        covered << QString::fromLatin1(variable);
    const QStringList read = hostSettingsInSources();
    ASSERT_GE(read.size(), covered.size()); // the scan found the sources
    for (const QString& variable : read)
        EXPECT_TRUE(covered.contains(variable)) << variable.toStdString() << " is not pointed at loopback";

    const OfflineHosts offline;
    const QList<QUrl> hosts{platform::Hosts::backend(), platform::Hosts::web(), platform::Hosts::modelHub(),
                            ProviderHosts::openAI(), ProviderHosts::groq(), ProviderHosts::xAI(),
                            ProviderHosts::gemini(), ProviderHosts::anthropic(),
                            ProviderSettings::google().authorizationUrl, ProviderSettings::google().tokenUrl,
                            ProviderSettings::facebook().authorizationUrl, ProviderSettings::facebook().tokenUrl};
    for (const QUrl& host : hosts) {
        EXPECT_EQ(host.host(), u"127.0.0.1"_s) << host.toString().toStdString();
        EXPECT_EQ(host.port(), 1) << host.toString().toStdString();
    }
    EXPECT_TRUE(ProviderSettings::google().clientId.isEmpty());
    EXPECT_TRUE(ProviderSettings::facebook().appId.isEmpty());
}

// Started with every host pointed at a server of ours, the tool still asks it nothing.
TEST(RenderTool, DrawingTheSignInScreenReachesNoServer)
{
    testing::FakeBackend server;
    testing::TemporaryFolder output;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : OfflineHosts::hostVariables())
        environment.insert(QString::fromLatin1(variable), server.baseUrl().toString());
    environment.insert(QString::fromLatin1(ProviderSettings::googleClientIdVariable), u"client"_s);

    for (const QString& state : {u"phone"_s, u"code"_s}) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString picture = QString::fromStdString(output.file("login.png"));
        tool.start(QString::fromUtf8(WYVRA_RENDER_TOOL), {u"login"_s, state, u"-o"_s, picture});
        // The server answers on this thread: keep the event loop turning while the tool runs.
        ASSERT_TRUE(testing::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        EXPECT_EQ(tool.exitCode(), 0) << state.toStdString();
        EXPECT_TRUE(QFile::exists(picture));
    }
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace
} // namespace wyvra
