#pragma once

#include "Wyvra/appgroup/WritingHelperBridge.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra_Assistant/WritingChecks.h"
#include "tests/Wyvra_Assistant/ChecksDoubles.h"

#include "WyvraTestPaths.h"

#include <gtest/gtest.h>

namespace wyvra::testing {

// The helper's parts that the checks tests drive: a manual clock, the shared state with the
// checks switched on, the scripted bus, clipboard and keys, and the toasts and model requests
// recorded.
struct HelperChecksFixture : ::testing::Test {
    ScopedManualClock clock;
    ManualScheduler scheduler{clock.clock()};
    std::shared_ptr<platform::MemoryDefaults> suite = std::make_shared<platform::MemoryDefaults>();
    std::shared_ptr<platform::MemoryDefaults> standard = std::make_shared<platform::MemoryDefaults>();
    assistant::HelperSharedState shared{suite, standard, [] { return std::optional(true); },
                                        [] { return std::optional(QStringLiteral("jwt")); }};
    FakeReader reader;
    assistant::AXElementHelpers ax{reader, 1};
    FakeTrust trust;
    FakeClipboard clipboard;
    FakeKeys keys{reader, clipboard};
    QStringList toasts;
    QList<CompletionCall> requests;

    void SetUp() override { suite->setBool(QString::fromLatin1(WyvraDataService::systemWideWritingCheckKey), true); }

    // Panels that record toasts; the test adds the panels it watches.
    assistant::PanelFactory recordingPanels()
    {
        assistant::PanelFactory panels;
        panels.showToast = [this](const QString& message) { toasts << message; };
        return panels;
    }

    // The checks over the tiny test dictionary; a completion they ask for goes to `complete`, by
    // default into `requests` for the test to answer.
    std::shared_ptr<assistant::WritingChecks> makeChecks(assistant::PanelFactory panels, std::function<QSet<QString>()> neverFlag,
                                                         assistant::WritingChecks::Complete complete = {})
    {
        if (!complete)
            complete = [this](const QString& type, const QString& prompt, bool personal, assistant::AIClient::TextCompletion done) {
                requests.append({type, prompt, personal, std::move(done)});
            };
        auto now = [this] { return scheduler.now(); };
        return assistant::WritingChecks::make(
            {ax, scheduler,
             std::make_shared<assistant::SpellDictionary>(QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.aff"),
                                                          QStringLiteral(WYVRA_TEST_ROOT "/Wyvra_Assistant/data/tiny.dic")),
             std::move(neverFlag), assistant::FieldWriter::make({ax, scheduler, clipboard, keys, now}), clipboard, std::move(panels), now,
             0.4, std::move(complete)});
    }
};

} // namespace wyvra::testing
