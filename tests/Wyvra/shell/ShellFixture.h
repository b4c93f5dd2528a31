#pragma once

#include "Wyvra/imagestudio/ImageGenerationService.h"
#include "Wyvra/integrations/LocationPrewarmer.h"
#include "Wyvra/keyboard/WordListDownloader.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareInboxImport.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/shell/PendingRoutes.h"
#include "Wyvra/shell/WritingHelperKeeper.h"
#include "Wyvra/shell/WyvraApp.h"
#include "Wyvra/telemetry/InAppNotificationStore.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "Wyvra/update/MacUpdateService.h"
#include "Wyvra/voice/SpeechService.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/Wyvra/auth/AuthTestFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ManualClock.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace wyvra::testing {

// Delayed work that runs only when the test moves time on.
class ManualScheduler final {
public:
    // The delay counts from the scheduler's own time, which stands still between calls to advance.
    // The sequence number keeps work due at the same moment in the order it was scheduled.
    // hasContext is stored because a null QPointer alone cannot tell "no context given" from
    // "context destroyed since".
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)
    {
        m_items.push_back({m_now + delay, m_sequence++, QPointer<QObject>(context), context != nullptr, std::move(work)});
    }

    // Runs, in time order, everything due within the next `by`, also work that it schedules.
    void advance(std::chrono::milliseconds by)
    {
        // With advance(100), work due at 40 that schedules more with a delay of 50 has that run
        // too, at 90; with a delay of 70 it would be due at 110 and stay queued. Work that keeps
        // rescheduling itself with no delay would keep this loop from ending.
        const auto until = m_now + by;
        for (;;) {
            auto next = std::min_element(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (next == m_items.end() || next->due > until)
                break;
            // Taken out of the list before it runs, because the work may call schedule, and
            // growing the vector would invalidate the iterator.
            Item item = std::move(*next);
            m_items.erase(next);
            // Time stands at the item's due moment while it runs, so delays it asks for count from
            // there and not from the end of the step.
            m_now = item.due;
            // Work whose context has been destroyed is dropped without running.
            if (!item.hasContext || item.context)
                item.work();
        }
        m_now = until;
    }

    // Also counts work whose context is already gone, until time reaches it.
    std::size_t pending() const { return m_items.size(); }

private:
    struct Item {
        std::chrono::milliseconds due;
        quint64 sequence;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_now{0};
    quint64 m_sequence = 0;
    std::vector<Item> m_items;
};

// Recording stand-ins for the areas the shell calls that are not built yet; calls land in the
// same list as the account code's stand-ins.
class ShellSeams final {
public:
    explicit ShellSeams(QStringList& calls)
        : m_voice(calls), m_speech(calls), m_llm(calls), m_images(calls), m_words(calls), m_location(calls),
          m_inbox(calls), m_telemetry(calls), m_update(calls)
    {
        m_previous = {VoiceSessionManager::install(&m_voice), SpeechService::install(&m_speech),
                      LLMService::install(&m_llm), ImageGenerationService::install(&m_images),
                      WordListDownloader::install(&m_words), LocationPrewarmer::install(&m_location),
                      ShareInboxImport::install(&m_inbox), UsageTelemetry::install(&m_telemetry),
                      MacUpdateService::install(&m_update), InAppNotificationStore::install(&m_notifications)};
    }
    ~ShellSeams()
    {
        // Work a test left posted (an inbox pass) runs while these seams still stand.
        deliverPosted();
        VoiceSessionManager::install(m_previous.voice);
        SpeechService::install(m_previous.speech);
        LLMService::install(m_previous.llm);
        ImageGenerationService::install(m_previous.images);
        WordListDownloader::install(m_previous.words);
        LocationPrewarmer::install(m_previous.location);
        ShareInboxImport::install(m_previous.inbox);
        UsageTelemetry::install(m_previous.telemetry);
        MacUpdateService::install(m_previous.update);
        InAppNotificationStore::install(m_previous.notifications);
    }
    // The installed pointers refer to this object's own members, so a copy would not be the one in
    // use, and its destructor would restore the services too early.
    ShellSeams(const ShellSeams&) = delete;
    ShellSeams& operator=(const ShellSeams&) = delete;

    struct Voice final : VoiceSessionManager {
        explicit Voice(QStringList& c) : calls(c) {}
        void onMain() override { calls << QStringLiteral("VoiceSessionManager.onMain"); }
        void beginIntentSession() override { calls << QStringLiteral("VoiceSessionManager.beginIntentSession"); }
        void stopEngine(bool publish) override
        {
            // The argument is part of the entry, as in "VoiceSessionManager.stopEngine:true".
            calls << QStringLiteral("VoiceSessionManager.stopEngine:%1").arg(publish ? u"true" : u"false");
        }
        QStringList& calls;
    };
    struct Speech final : SpeechService {
        explicit Speech(QStringList& c) : calls(c) {}
        // Not recorded; a test chooses the answer by setting the permission field.
        AuthState microphonePermission() override { return permission; }
        // Grants at once but leaves the permission field as it was, so a test that needs the new
        // state must set it. Like the other coroutines here it awaits nothing, so its task is
        // already finished when the caller receives it.
        QCoro::Task<bool> requestAuthorization() override
        {
            calls << QStringLiteral("SpeechService.requestAuthorization");
            co_return true;
        }
        AuthState permission = AuthState::undetermined;
        QStringList& calls;
    };
    struct Llm final : LLMService {
        explicit Llm(QStringList& c) : calls(c) {}
        bool isSelectedModelDownloaded() override { return downloaded; }
        QCoro::Task<void> downloadAndLoad() override
        {
            calls << QStringLiteral("LLMService.downloadAndLoad");
            co_return;
        }
        QCoro::Task<void> loadIfDownloaded() override
        {
            calls << QStringLiteral("LLMService.loadIfDownloaded");
            co_return;
        }
        // Set to false to start from a state where the model still has to be downloaded.
        bool downloaded = true;
        QStringList& calls;
    };
    struct Images final : ImageGenerationService {
        explicit Images(QStringList& c) : calls(c) {}
        QCoro::Task<void> loadModelIfDownloaded() override
        {
            calls << QStringLiteral("ImageGenerationService.loadModelIfDownloaded");
            co_return;
        }
        QStringList& calls;
    };
    struct Words final : WordListDownloader {
        explicit Words(QStringList& c) : calls(c) {}
        void runIfNeeded() override { calls << QStringLiteral("WordListDownloader.runIfNeeded"); }
        QStringList& calls;
    };
    struct Location final : LocationPrewarmer {
        explicit Location(QStringList& c) : calls(c) {}
        // A whole number is recorded without decimals: 300.0 gives
        // "LocationPrewarmer.prewarm:300".
        void prewarm(double maxAge) override { calls << QStringLiteral("LocationPrewarmer.prewarm:%1").arg(maxAge); }
        QStringList& calls;
    };
    struct Inbox final : ShareInboxImport {
        explicit Inbox(QStringList& c) : calls(c) {}
        QCoro::Task<void> importOnce() override
        {
            // This entry does not follow the class and method name as the others do, so tests must
            // look for this exact text.
            calls << QStringLiteral("ShareInbox.importPass");
            co_return;
        }
        QStringList& calls;
    };
    struct Telemetry final : UsageTelemetry {
        explicit Telemetry(QStringList& c) : calls(c) {}
        void syncPreferences() override { calls << QStringLiteral("UsageTelemetry.syncPreferences"); }
        QStringList& calls;
    };
    struct Update final : MacUpdateService {
        explicit Update(QStringList& c) : calls(c) {}
        QCoro::Task<void> checkFromMenu() override
        {
            calls << QStringLiteral("MacUpdateService.checkFromMenu");
            co_return;
        }
        QStringList& calls;
    };

    // Counts apart from `calls`, whose order other tests hold.
    struct Notifications final : InAppNotificationStore {
        void startPolling() override { ++starts; }
        void stopPolling() override { ++stops; }
        int starts = 0;
        int stops = 0;
    };

    // Public so that tests can set answers, such as m_speech.permission, and read the polling
    // counts.
    Voice m_voice;
    Speech m_speech;
    Llm m_llm;
    Images m_images;
    Words m_words;
    Location m_location;
    Inbox m_inbox;
    Telemetry m_telemetry;
    Update m_update;
    Notifications m_notifications;

private:
    // Plain pointers that are not owned here; they are kept to be reinstalled at the end.
    struct Previous {
        VoiceSessionManager* voice;
        SpeechService* speech;
        LLMService* llm;
        ImageGenerationService* images;
        WordListDownloader* words;
        LocationPrewarmer* location;
        ShareInboxImport* inbox;
        UsageTelemetry* telemetry;
        MacUpdateService* update;
        InAppNotificationStore* notifications;
    } m_previous{};
};

// Records the in-process notifications of the given names, with their objects, in order.
class PostedNotifications final {
public:
    explicit PostedNotifications(const QStringList& watched)
    {
        for (const QString& name : watched) {
            m_tokens << platform::NotificationCenter::shared().observe(
                name, nullptr, [this](const platform::NotificationCenter::Notification& posted) {
                    // Both lists grow together, so names[i] and objects[i] belong to the same
                    // notification.
                    names << posted.name;
                    objects << Notifications::object(posted);
                });
        }
    }
    ~PostedNotifications()
    {
        // The observers hold a pointer to this object; left registered, a later notification would
        // write into destroyed lists.
        for (const auto token : m_tokens)
            platform::NotificationCenter::shared().stopObserving(token);
    }
    // A copy would hold the same tokens and end the original's observation when destroyed.
    PostedNotifications(const PostedNotifications&) = delete;
    PostedNotifications& operator=(const PostedNotifications&) = delete;

    QStringList names;
    QVariantList objects;

private:
    QList<platform::ObserverToken> m_tokens;
};

// The application over a fresh app group, a fake backend, recording stand-ins, a manual clock and
// manual delays; whether it is active and whether a modal window is up are the test's to say.
class ShellFixture : public AuthTestFixture {
protected:
    // The call list belongs to the base fixture, which is built before these members and destroyed
    // after them.
    ShellFixture()
        : shell(seams.calls)
    {
        // This state is static and outlasts a test, so it is cleared before the app can read it.
        WyvraApp::resetLandingsInFlightForTesting();
        PendingRoutes::clearPendingRoutes();
        WritingHelperKeeper::resetForTesting();
        WritingHelperKeeper::setProgramFolderForTesting(QStringLiteral("/nonexistent"));
    }
    ~ShellFixture() override
    {
        m_app.reset();
        WritingHelperKeeper::resetForTesting();
        WritingHelperKeeper::setProgramFolderForTesting(std::nullopt);
        WyvraApp::resetLandingsInFlightForTesting();
    }

    // Made on first use, after the test has set up the signed-in state it starts from.
    WyvraApp& app()
    {
        if (!m_app) {
            auth();
            // The closures read active and modalUp at each call, so a test can change them after
            // the app is made. Delayed work waits in delays until the test advances it.
            m_app = std::make_unique<WyvraApp>(WyvraApp::Environment{
                [this] { return active; }, [this] { return modalUp; },
                [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> work) {
                    delays.schedule(delay, context, std::move(work));
                }});
        }
        return *m_app;
    }

    void signInWithOnboardingDone()
    {
        // Set before signing in, so that code reacting to the sign-in already finds onboarding
        // done. Call this before the first app().
        standardDefaults().setBool(QStringLiteral("hasCompletedOnboarding"), true);
        signInAs(account(), makeToken());
    }

    ScopedManualClock clock;
    ShellSeams shell;
    // Has its own time: advancing it does not move clock, so a test that depends on both must move
    // each.
    ManualScheduler delays;
    bool active = true;
    bool modalUp = false;

private:
    // Declared last, so it would be destroyed before the members it uses even without the explicit
    // reset.
    std::unique_ptr<WyvraApp> m_app;
};

} // namespace wyvra::testing
