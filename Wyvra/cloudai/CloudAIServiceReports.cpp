#include "Wyvra/cloudai/CloudAIServiceReports.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/cloudai/CloudAIServicePrompts.h"
#include "Wyvra/conversation/AIMemoryStore.h"
#include "Wyvra/conversation/ConversationSession.h"
#include "Wyvra/core/BackendRequests.h"
#include "platform/json/JsonValue.h"
#include "platform/network/UrlSession.h"
#include "platform/time/Clock.h"
#include "platform/text/Characters.h"

#include <QRegularExpression>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace wyvra::CloudAIService {

namespace {

constexpr qsizetype clientErrorBodyLimit = 2000;

} // namespace

QString withoutProviderKeys(const QString& body)
{
    // OpenAI and Anthropic ("sk-", "sk-proj-", "sk-ant-"), Groq, xAI and Google keys.
    static const QRegularExpression keys(
        uR"((?<![A-Za-z0-9])(?:sk-[A-Za-z0-9_\-]{8,}|gsk_[A-Za-z0-9]{8,}|xai-[A-Za-z0-9_\-]{8,}|AIza[A-Za-z0-9_\-]{8,}))"_s);
    QString text = body;
    text.replace(keys, u"[redacted]"_s);
    return text;
}

QCoro::Task<void> sendReport(platform::UrlRequest request, json::Value body)
{
    const std::optional<QByteArray> bytes = json::compactObject(body);
    if (!bytes)
        co_return;
    request.setHeader("Content-Type", "application/json");
    request.body = *bytes;
    try {
        co_await platform::UrlSession::shared().data(std::move(request));
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> logClientError(int statusCode, QString body, std::optional<QString> provider,
                                 std::optional<QString> model)
{
    std::optional<platform::UrlRequest> request =
        BackendClient::requestForPath(QString::fromLatin1(clientErrorPath), "POST", 5s, std::nullopt);
    if (!request)
        co_return;
    json::Value record = json::Value::object();
    record["statusCode"] = statusCode;
    record["body"] = platform::leadingCharacters(withoutProviderKeys(body), clientErrorBodyLimit);
    record["provider"] = provider.value_or(u"unknown"_s);
    record["model"] = model.value_or(u"unknown"_s);
    record["platform"] = "ios"; // the backend sorts its client errors by this name
    record["timestamp"] = platform::Clock::now().toUTC().toString(Qt::ISODate);
    co_await sendReport(std::move(*request), record);
}

void logKeyboardContext(const QString& prompt, const QString& response, WyvraDataService::AIRequestType requestType)
{
    const std::optional<QString> userId = WyvraDataService::currentUserId();
    if (!userId || userId->isEmpty())
        return;
    std::optional<platform::UrlRequest> request = BackendClient::requestForPath(
        QString::fromLatin1(keyboardContextPath), "POST", 10s, WyvraDataService::authToken());
    if (!request)
        return;
    const json::Value record = {
        {"prompt", prompt},
        {"response", response},
        {"requestType", requestTypeName(requestType)},
        {"conversationKey", ConversationSession::shared().currentKey()},
    };
    sendReport(std::move(*request), record);
}

void recordKeyboardTurn(const std::optional<QString>& memoryScope, WyvraDataService::AIRequestType requestType,
                        const QString& prompt, const QString& response)
{
    if (!WyvraDataService::sharedDefaults() || !WyvraDataService::aiMemoryEnabled())
        return;
    if (!memoryScope || memoryScope->isEmpty())
        return;
    const QString trimmed = response.trimmed();
    if (trimmed.isEmpty())
        return;
    AIMemoryStore::shared().recordTurn(*memoryScope, requestTypeName(requestType), prompt, trimmed);
}

} // namespace wyvra::CloudAIService
