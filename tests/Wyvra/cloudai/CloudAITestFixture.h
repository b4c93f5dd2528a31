/*
 * Lets cloud AI code run in a test while its provider traffic, error reports and usage records are
 * captured. Provider hosts are redirected to a fake server through settings, and doubles for the
 * orchestration and the telemetry are installed globally for the fixture's lifetime. One-shot
 * provider calls land in providerCalls and return providerAnswer, or throw providerFailure when
 * that is set. Reports gather inside the doubles, and the accessors deliver posted work before
 * returning them.
 */
#pragma once

#include "Wyvra/cloudai/CloudAIOrchestration.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "Wyvra/cloudai/UsageRecords.h"
#include "Wyvra/telemetry/UsageTelemetry.h"
#include "platform/json/JsonValue.h"
#include "tests/Wyvra/core/BackendTestFixture.h"
#include "tests/support/FakeBackend.h"
#include "tests/support/ScopedSetting.h"

#include <QList>
#include <QString>

#include <optional>

namespace wyvra::testing {

// A fresh app group with the backend and every outside provider on fake servers of their own,
// and recording stand-ins for the client-error log and the usage records.
class CloudAITestFixture : public BackendTestFixture {
protected:
    // Holds the arguments of one logClientError call. Provider and model stay optional, so a test
    // can tell a missing value from an empty one.
    struct ClientError {
        int statusCode = 0;
        QString body;
        std::optional<QString> provider;
        std::optional<QString> model;
    };
    struct Usage {
        QString path;
        json::Value record;
    };
    // A one-shot provider call the transport made through the orchestration.
    struct ProviderCall {
        QString endpoint; // the URL for OpenAI-compatible calls, else "gemini" or "anthropic"
        QString apiKey;
        QString model;
        QString system;
        QString prompt;
        int maxTokens = 0;
        double temperature = 0;
        double timeoutSeconds = 0;
    };

    CloudAITestFixture()
    {
        // Installing returns the instance that was active before, which the destructor needs to
        // restore it.
        m_previousOrchestration = CloudAIOrchestration::install(&m_orchestration);
        m_previousTelemetry = UsageTelemetry::install(&m_telemetry);
    }
    ~CloudAITestFixture() override
    {
        // The doubles are members and are destroyed after this body, so the global pointers must
        // be turned away from them here.
        CloudAIOrchestration::install(m_previousOrchestration);
        UsageTelemetry::install(m_previousTelemetry);
    }

    // The reports this test started (they run from the main thread's queue).
    QList<ClientError> clientErrors()
    {
        // Without this, reports still waiting in the queue would be missing from the list.
        deliverPosted();
        return m_orchestration.errors;
    }
    QList<Usage> usageRecords()
    {
        // The list is returned by value, so records arriving later do not change one a test
        // already holds.
        deliverPosted();
        return m_telemetry.records;
    }

    // Every provider host points here, by another host name than the backend's.
    FakeBackend provider;
    // What the one-shot provider calls answer (or throw) and what they were asked.
    CloudAIService::ProviderAnswer providerAnswer{QStringLiteral("An answer"), CloudAIService::StreamEnd::normal};
    // Null by default, which lets calls succeed; once set, it fails every one-shot call until it
    // is cleared.
    std::exception_ptr providerFailure;
    QList<ProviderCall> providerCalls;
    // The path is appended as it stands and must begin with a slash, because the base address ends
    // with the port.
    QUrl providerUrl(const QString& path) const { return QUrl(QString::fromLatin1(m_providerUrl) + path); }

private:
    // Keeps a pointer to the fixture, since the scripted answer, the failure and the call list
    // live there, where tests can reach them.
    struct Orchestration final : CloudAIOrchestration {
        explicit Orchestration(CloudAITestFixture* fixture) : f(fixture) {}
        QCoro::Task<CloudAIService::ProviderAnswer> answer(ProviderCall call)
        {
            // Recorded before the failure check, so calls that throw are listed too. The exception
            // is stored in the task and reaches whoever awaits it.
            f->providerCalls.append(call);
            if (f->providerFailure)
                std::rethrow_exception(f->providerFailure);
            co_return f->providerAnswer;
        }
        static ProviderCall callOf(QString endpoint, const CloudAIService::ProviderPrompt& p, double timeout)
        {
            // Fills ProviderCall by position. Five neighbouring fields are strings, so a changed
            // field order would still compile but mix up the values.
            return {std::move(endpoint), p.apiKey, p.model, p.system, p.prompt, p.maxTokens, p.temperature, timeout};
        }
        QCoro::Task<CloudAIService::ProviderAnswer> completeOpenAICompatible(QString url, CloudAIService::ProviderPrompt prompt,
                                                                             double timeout, platform::UrlCancelToken) override
        {
            // The three overrides share answer() and differ only in the endpoint they record; none
            // of them observes its cancel token.
            return answer(callOf(url, prompt, timeout));
        }
        QCoro::Task<CloudAIService::ProviderAnswer> completeGemini(CloudAIService::ProviderPrompt prompt, double timeout,
                                                                   platform::UrlCancelToken) override
        {
            return answer(callOf(QStringLiteral("gemini"), prompt, timeout));
        }
        QCoro::Task<CloudAIService::ProviderAnswer> completeAnthropic(CloudAIService::ProviderPrompt prompt, double timeout,
                                                                      platform::UrlCancelToken) override
        {
            return answer(callOf(QStringLiteral("anthropic"), prompt, timeout));
        }
        QCoro::Task<void> logClientError(int statusCode, QString body, std::optional<QString> provider,
                                         std::optional<QString> model) override
        {
            errors.append({statusCode, body, provider, model});
            // Makes this a coroutine that finishes without waiting for anything.
            co_return;
        }
        QList<ClientError> errors;
        CloudAITestFixture* f;
    };
    struct Telemetry final : UsageTelemetry {
        void post(const QString& path, const json::Value& record) override { records.append({path, record}); }
        QList<Usage> records;
    };

    // Passing this is possible during construction because the double only stores the pointer and
    // uses it later, when a call arrives.
    Orchestration m_orchestration{this};
    Telemetry m_telemetry;
    CloudAIOrchestration* m_previousOrchestration = nullptr;
    UsageTelemetry* m_previousTelemetry = nullptr;
    // Members initialize in declaration order: the provider server must come earlier so that its
    // port is known, and the settings below must come later because they read this address.
    QByteArray m_providerUrl = "http://localhost:" + QByteArray::number(provider.port());
    ScopedSetting m_openAI{ProviderHosts::openAIVariable, m_providerUrl};
    ScopedSetting m_groq{ProviderHosts::groqVariable, m_providerUrl};
    ScopedSetting m_xAI{ProviderHosts::xAIVariable, m_providerUrl};
    ScopedSetting m_gemini{ProviderHosts::geminiVariable, m_providerUrl};
    ScopedSetting m_anthropic{ProviderHosts::anthropicVariable, m_providerUrl};
};

// The sentences a user sees for a cut-off or declined answer.
inline const QString cutOffText = QStringLiteral("The answer was cut off. Please try again.");
// Both sentences are inline, so every test file that includes this header shares one object for
// each.
inline const QString declinedText = QStringLiteral("Your AI provider declined to answer this. Try rephrasing your request.");

} // namespace wyvra::testing
