/*
 * Turns a failed HTTP exchange into the single translated sentence shown to the user. The body is
 * first tried as the backend's own JSON error shape, and only when it does not fit do the rules
 * for outside providers run. Those rules mix status codes with keywords searched in the
 * lower-cased body, and the first match wins, so their order is part of the result. The last
 * sentence catches whatever no rule matched.
 */
#include "Wyvra/cloudai/CloudErrorTexts.h"

#include "platform/json/JsonValue.h"

#include <QCoreApplication>

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CloudAIService", text);
}

bool containsAny(const QString& lowered, std::initializer_list<QStringView> keywords)
{
    for (const QStringView keyword : keywords) {
        if (lowered.contains(keyword))
            return true;
    }
    return false;
}

} // namespace

std::optional<QString> backendErrorText(int statusCode, const QString& body)
{
    // Parsing with exceptions off yields a discarded value for malformed text, which is not an
    // object, so an HTML error page or an empty body simply counts as "not ours".
    const json::Value object = json::Value::parse(body.toStdString(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto code = object.find("statusCode");
    const auto path = object.find("path");
    if (code == object.end() || !code->is_number_integer() || path == object.end() || !path->is_string())
        return std::nullopt;

    std::optional<QString> message;
    if (const auto found = object.find("message"); found != object.end() && found->is_string())
        message = QString::fromStdString(found->get<std::string>()).trimmed();
    const bool presentable = message && presentableServerMessage(*message);

    // Tested before the server's message, so a 401 asks for a new sign-in even when the body
    // carries a presentable text.
    if (statusCode == 401)
        return tr("Please sign in to Wyvra again.");
    if (presentable)
        return *message;
    if (statusCode == 400) {
        // Reached only when the message is missing or not presentable. It is still searched for a
        // length complaint, but its own wording is not shown.
        const QString lowered = message ? message->toLower() : QString();
        if (message && (lowered.contains(u"shorter than"_s) || lowered.contains(u"too long"_s)))
            return tr("Your input is too long for this model. Try a shorter prompt.");
        return tr("Wyvra AI couldn't complete that request. Please try again.");
    }
    if (statusCode == 429)
        return tr("Too many requests right now. Wait a moment and try again.");
    return tr("Wyvra AI couldn't complete that request. Please try again.");
}

QString friendlyProviderError(int statusCode, const QString& body)
{
    if (auto backend = backendErrorText(statusCode, body))
        return *backend;

    const QString lowered = body.toLower();
    const auto invalidKey = [] { return tr("Your API key is invalid or expired. Update it in Settings → Cloud AI."); };
    const auto noModel = [] { return tr("This model isn't available for your API key. Try a different model in Settings."); };
    const auto rateLimit = [] { return tr("Token limit or rate limit reached. Wait a moment or check your provider account."); };

    if (statusCode == 401)
        return invalidKey();
    // Comes before the plain status rules because the body can say more than the code: a 400
    // containing "invalid api key" gets the key sentence, not the one about a wrong model name.
    if (containsAny(lowered, {u"invalid api key", u"incorrect api key", u"invalid_api_key", u"api key expired", u"authentication"}))
        return invalidKey();
    if (statusCode == 403)
        return noModel();
    if (containsAny(lowered, {u"permission", u"does not have access", u"not allowed", u"unsupported_model", u"model_not_found"}))
        return noModel();
    if (statusCode == 429)
        return rateLimit();
    // A 404 counts as a missing model only when the body mentions one. Otherwise it falls through
    // to the later rules.
    if (statusCode == 404 && lowered.contains(u"model"_s))
        return noModel();
    // Placed ahead of the 5xx rule, so a 503 whose body mentions "quota" is reported as a limit
    // and not as an outage.
    if (containsAny(lowered, {u"rate limit", u"too many requests", u"quota", u"insufficient_quota", u"exceeded"}))
        return rateLimit();
    if (statusCode >= 500)
        return tr("The AI provider is having issues. Try again shortly.");
    if (containsAny(lowered, {u"context_length", u"maximum context length", u"too long"}))
        return tr("Your input is too long for this model. Try a shorter prompt.");
    if (statusCode == 400)
        return tr("The AI provider rejected the request. The model name may be wrong.");
    return tr("Couldn't reach the AI provider right now.");
}

} // namespace wyvra::CloudAIService
