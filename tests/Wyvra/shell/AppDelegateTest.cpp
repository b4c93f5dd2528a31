/*
 * Checks what the application delegate does at launch, on opened links and at termination by
 * turning its effects into lines of text. The fixture installs a voice manager, a push service and
 * two defaults stores that append to one shared list, and an observer adds a line when the flush
 * notification arrives. Comparing the whole list therefore checks both which steps ran and their
 * order. The previous voice manager and push service are kept at setup and put back in the
 * destructor.
 */
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/shell/AppDelegate.h"
#include "Wyvra/shell/NotificationNames.h"
#include "Wyvra/telemetry/PushService.h"
#include "Wyvra/voice/VoiceSessionManager.h"
#include "platform/defaults/MemoryDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/support/AppGroupFixture.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Every step of launch and termination lands in one log, in the order it happened.
class AppDelegateTest : public testing::AppGroupFixture {
protected:
    // A store that notes when it is written through.
    struct LoggedDefaults final : platform::Defaults {
        LoggedDefaults(QStringList& log, QString name) : log(log), name(std::move(name)) {}
        QVariant object(const QString& key) const override { return values.object(key); }
        bool set(const QString& key, const QVariant& value) override { return values.set(key, value); }
        void remove(const QString& key) override { values.remove(key); }
        // Of the store's operations this alone leaves a line, so ordinary reads and writes do not
        // disturb the expected order.
        bool synchronize() override
        {
            log << name + u" written"_s;
            return values.synchronize();
        }
        QStringList& log;
        QString name;
        platform::MemoryDefaults values;
    };
    struct Voice final : VoiceSessionManager {
        explicit Voice(QStringList& log) : log(log) {}
        // The flag ends up in the text, so a termination that stopped dictation without telling
        // the keyboard would not match the expected line.
        void stopEngine(bool publish) override { log << (publish ? u"dictation stopped, keyboard told"_s : u"dictation stopped"_s); }
        QStringList& log;
    };
    struct Push final : PushService {
        explicit Push(QStringList& log) : log(log) {}
        void refreshToken() override { log << u"push token refreshed"_s; }
        void requestAuthorizationAndRegister() override { log << u"push permission asked"_s; }
        QStringList& log;
    };

    AppDelegateTest()
    {
        useStores(true);
        // install returns what was there before; the destructor needs that pointer to put it back.
        m_previousVoice = VoiceSessionManager::install(&m_voice);
        m_previousPush = PushService::install(&m_push);
        // Plays the part of the open editors: its line marks where in the sequence they would be
        // saving.
        m_observer = platform::NotificationCenter::shared().observe(
            QString::fromLatin1(Notifications::WyvraWillTerminateFlushState), nullptr,
            [this](const platform::NotificationCenter::Notification&) { log << u"editors told to save"_s; });
    }
    ~AppDelegateTest() override
    {
        // The callback captures this, so it is removed here, while the log still exists; members
        // are destroyed after the destructor body has run.
        platform::NotificationCenter::shared().stopObserving(m_observer);
        VoiceSessionManager::install(m_previousVoice);
        PushService::install(m_previousPush);
    }

    // The app-group suite (when it can be opened) and the standard defaults, both logging.
    void useStores(bool withSuite)
    {
        // An empty name asks for the standard defaults and any other name for the suite. A null
        // pointer for the suite plays the case in which it cannot be opened.
        platform::Defaults::setOpener([this, withSuite](const QString& name) -> std::shared_ptr<platform::Defaults> {
            if (name.isEmpty())
                return m_standard;
            return withSuite ? m_suite : nullptr;
        });
        // Comes after the opener is replaced, so stores opened from here on go through the new
        // one.
        restart();
    }

    // Declared ahead of the stores, the voice manager and the push service, which hold references
    // to it: it is built before them and destroyed after them.
    QStringList log;
    AppDelegate delegate;

private:
    std::shared_ptr<LoggedDefaults> m_suite = std::make_shared<LoggedDefaults>(log, u"app-group suite"_s);
    std::shared_ptr<LoggedDefaults> m_standard = std::make_shared<LoggedDefaults>(log, u"standard defaults"_s);
    Voice m_voice{log};
    Push m_push{log};
    VoiceSessionManager* m_previousVoice = nullptr;
    PushService* m_previousPush = nullptr;
    platform::ObserverToken m_observer{};
};

TEST_F(AppDelegateTest, LaunchFinishesWithThePushServiceInPlaceAndAsksNothingOfIt)
{
    EXPECT_TRUE(delegate.didFinishLaunching());
    EXPECT_TRUE(log.isEmpty()) << log.join(u", "_s).toStdString(); // no permission prompt, no token at launch
}

TEST_F(AppDelegateTest, NoOpenedLinkIsClaimedBySignIn)
{
    // The sign-in clients come back through their own loopback listener, so every link goes on
    // to the router, also ones shaped like a sign-in redirect.
    for (const QString& link : {u"wyvra://settings"_s, u"wyvra://share/abc"_s, u"https://wyvra.app/s/abc"_s,
                                u"com.googleusercontent.apps.123:/oauth2redirect?code=x"_s,
                                u"fb123456://authorize#access_token=x"_s, u"http://127.0.0.1:4000/callback?code=x"_s,
                                u""_s}) {
        SCOPED_TRACE(link.toStdString());
        // False means the link was not claimed, which also has to hold for the empty text.
        EXPECT_FALSE(delegate.routeOpenedURL(link));
    }
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(AppDelegateTest, TerminationStopsDictationBeforeTheEditorsSaveThenWritesBothStoresThrough)
{
    // Puts a value into the suite before termination. Setting it adds no line to the log, so the
    // expected list starts with the dictation step.
    WyvraDataService::sharedDefaults()->setString(u"wyvra_probe"_s, u"kept"_s);
    delegate.prepareForTermination();
    // The order matters: dictation ends first so that the editors save a settled text, and both
    // stores are written through last so that what the editors saved is included.
    EXPECT_EQ(log, (QStringList{u"dictation stopped, keyboard told"_s, u"editors told to save"_s,
                                u"app-group suite written"_s, u"standard defaults written"_s}));
}

TEST_F(AppDelegateTest, WithoutTheAppGroupSuiteTerminationStillWritesTheStandardDefaults)
{
    // Replaces the opener the constructor installed, so the suite can no longer be opened; the
    // other steps must keep their order.
    useStores(false);
    delegate.prepareForTermination();
    EXPECT_EQ(log, (QStringList{u"dictation stopped, keyboard told"_s, u"editors told to save"_s,
                                u"standard defaults written"_s}));
}

} // namespace
} // namespace wyvra
