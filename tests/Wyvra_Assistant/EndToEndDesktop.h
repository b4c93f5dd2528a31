#pragma once

// What the writing helper's end-to-end suites start once per suite: the test's own desktop with
// a Qt and a GTK program on it, read over the accessibility bus, and the helper program itself.
#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/AXElementHelpers.h"
#include "Wyvra_Assistant/DesktopParts.h"
#include "platform/defaults/Defaults.h"

#include "WyvraTestPaths.h"
#include "tests/support/AssistantDesktop.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace wyvra::testing {

struct TwoProgramDesktop {
    std::unique_ptr<AssistantDesktop> session;
    std::unique_ptr<TargetProgram> qt;
    std::unique_ptr<TargetProgram> gtk;
    assistant::BusReader reader;
    std::unique_ptr<assistant::AXElementHelpers> ax;
    QString problem; // what could not be started; empty when everything runs

    // The bus and its registry first, so the programs find them running when they start.
    void start()
    {
        using namespace Qt::StringLiterals;
        session = AssistantDesktop::start(&problem);
        if (session && !waitUntil([this] { return reader.ensureConnected(); }, std::chrono::seconds(60)))
            problem = u"the accessibility bus cannot be reached"_s;
        if (session && problem.isEmpty())
            qt = TargetProgram::start(TargetProgram::Toolkit::qt, &problem);
        if (qt)
            gtk = TargetProgram::start(TargetProgram::Toolkit::gtk, &problem);
        ax = std::make_unique<assistant::AXElementHelpers>(reader, QCoreApplication::applicationPid());
    }

    bool ready() const { return gtk && problem.isEmpty(); }

    void needXdotool()
    {
        using namespace Qt::StringLiterals;
        if (runTool(u"xdotool"_s, {u"version"_s}).isEmpty())
            problem = u"xdotool is needed"_s;
    }
};

// wyvra-assistant as Wyvra starts it, switched on, with data and settings of its own; ended with
// the suite.
struct HelperProgram {
    ScopedDataRoot root;
    QTemporaryDir config;
    QProcess process;
    QProcessEnvironment settings;   // beside the test's own environment

    // Empty once the helper runs and has said so in the app group; otherwise why not.
    QString start()
    {
        using namespace Qt::StringLiterals;
        auto suite = platform::Defaults::openSuite(QString::fromLatin1(WyvraDataService::appGroupID));
        suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true);
        suite->synchronize();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, config.path());
        environment.insert(settings);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(WYVRA_PROGRAM_DIR) + u"/wyvra-assistant"_s, {});
        const QString pidKey = QString::fromLatin1(WyvraDataService::systemWideWritingHelperPidKey);
        if (!process.waitForStarted(10'000) || !waitUntil([&] { return suite->integer(pidKey) == process.processId(); }))
            return u"wyvra-assistant did not start"_s;
        return {};
    }

    ~HelperProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5'000);
        }
    }
};

// The two programs' desktop with the helper program started on it, with its own settings.
struct HelperDesktop : TwoProgramDesktop {
    std::unique_ptr<HelperProgram> helper;

    void startHelper(const QProcessEnvironment& settings)
    {
        if (!ready())
            return;
        helper = std::make_unique<HelperProgram>();
        helper->settings = settings;
        problem = helper->start();
    }
};

} // namespace wyvra::testing
