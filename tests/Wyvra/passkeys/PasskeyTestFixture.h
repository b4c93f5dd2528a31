/*
 * Gives passkey tests a controlled environment: a manual clock, a scripted security-key prompt,
 * fixed account callbacks and a fresh shared service. The fixture's constructor remembers each
 * global it replaces and its destructor puts them back, so one test's setup does not reach the
 * next. Prompts are made per request but write to one shared log, through which a test both
 * scripts the answers and reads what was shown.
 */
#pragma once

#include "Wyvra/passkeys/PasskeyCeremony.h"
#include "Wyvra/passkeys/PasskeyService.h"
#include "platform/json/JsonValue.h"
#include "platform/time/Clock.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/SoftwareAuthenticator.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace wyvra::testing {

// A prompt that records what the ceremony showed and answers the PIN as the test says.
class ScriptedPrompt final : public SecurityKeyPrompt {
public:
    struct Log {
        QStringList stages;
        std::optional<QString> pin;  // answered when asked; nothing: the user cancels
        bool cancelWhileWaiting = false;
        bool closed = false;
        std::function<void()> cancel; // the sheet's Cancel, once shown
    };
    explicit ScriptedPrompt(std::shared_ptr<Log> log) : m_log(std::move(log)) {}
    void showWaitingForKey() override
    {
        m_log->stages << QStringLiteral("waiting");
        // Stored before the immediate cancel below, so a test can also keep the callback and
        // cancel later, at a moment of its own choosing.
        m_log->cancel = onCancel;
        if (m_log->cancelWhileWaiting && onCancel)
            onCancel();
    }
    void showTouch() override { m_log->stages << QStringLiteral("touch"); }
    void askForPin(std::function<void(std::optional<QString>)> answer) override
    {
        m_log->stages << QStringLiteral("pin");
        // Answers synchronously, inside the request itself. The value is read when the PIN is
        // asked for, so a test can change it between ceremonies.
        answer(m_log->pin);
    }
    void close() override { m_log->closed = true; }

private:
    std::shared_ptr<Log> m_log;
};

// A fresh passkey service over a fake backend, a software security key and a scripted prompt.
class PasskeyTestFixture : public BackendTestFixture {
protected:
    PasskeyTestFixture()
    {
        // Dropping the shared service first means no state cached by an earlier test survives into
        // this one.
        PasskeyService::resetSharedForTesting();
        m_previousClock = platform::Clock::install(clock);
        // The factory holds its own reference to the log, so the log outlives each prompt and
        // stays readable after a prompt is destroyed.
        m_previousPrompt = PasskeyCeremony::installPrompt([log = prompt](bool) { return std::make_unique<ScriptedPrompt>(log); });
        PasskeyService::Accounts accounts;
        accounts.deviceFields = [] {
            return json::Value{{"deviceName", "Test Laptop"}, {"platform", "mac"}, {"appVersion", "1.0"}};
        };
        // Reads the member when called, so a test may change the answer after construction; the
        // same holds for the signed-in user below.
        accounts.googleIdentityToken = [this]() -> QCoro::Task<PasskeyService::GoogleToken> { co_return googleAnswer; };
        accounts.signedInUserId = [this] { return signedInUser; };
        m_previousAccounts = PasskeyService::accounts();
        PasskeyService::setAccounts(accounts);
    }
    ~PasskeyTestFixture() override
    {
        // The earlier globals return before the members holding them are destroyed, and the reset
        // comes last so that the next test builds its own service.
        PasskeyService::setAccounts(m_previousAccounts);
        PasskeyCeremony::installPrompt(m_previousPrompt);
        platform::Clock::install(m_previousClock);
        PasskeyService::resetSharedForTesting();
    }

    PasskeyService& service() { return PasskeyService::shared(); }

    void answerCapabilities(const QByteArray& body, int status = 200)
    {
        backend.on("GET", "/api/v1/auth/passkeys/capabilities").reply(status, body);
    }
    void makeAvailable()
    {
        // The answer must be scripted before the load below asks for it.
        answerCapabilities(R"({"enabled":true,"platforms":{"mac":true}})");
        await(service().loadCapabilities(true));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedPrompt::Log> prompt = std::make_shared<ScriptedPrompt::Log>();
    SoftwareAuthenticator::Installed key;
    PasskeyService::GoogleToken googleAnswer{PasskeyService::GoogleToken::Kind::token, QStringLiteral("google-token")};
    std::optional<QString> signedInUser;

private:
    std::shared_ptr<platform::Clock> m_previousClock;
    SecurityKeyPromptFactory m_previousPrompt;
    PasskeyService::Accounts m_previousAccounts;
};

} // namespace wyvra::testing
