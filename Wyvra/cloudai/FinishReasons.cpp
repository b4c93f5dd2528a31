/*
 * Maps the differing end-of-answer reasons of the providers onto one ordered scale and decides
 * what an early end means for the caller. A reader converts each event's reason with
 * finishReasonOutcome, folds it into a running value with raised, and passes the final value to
 * endOfAnswerVerdict. The rest reads Gemini's response structure, tolerating unexpected shapes by
 * returning false or an empty text, and picks the token-limit field for OpenAI-compatible
 * requests. Nothing here keeps state between calls.
 */
#include "Wyvra/cloudai/FinishReasons.h"

#include "Wyvra/cloudai/CloudAIError.h"
#include "Wyvra/cloudai/ProviderHosts.h"
#include "platform/json/JsonValue.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

std::optional<StreamEnd> finishReasonOutcome(const std::optional<QString>& reason)
{
    if (!reason)
        return std::nullopt;
    // Lower-casing lets one list serve all spellings: "MAX_TOKENS" and "max_tokens" both give
    // cutOff.
    const QString lowered = reason->toLower();
    if (lowered.isEmpty() || lowered == u"null"_s)
        return std::nullopt;
    static const QStringList cutOff = {u"length"_s, u"max_tokens"_s, u"model_context_window_exceeded"_s};
    static const QStringList declined = {u"safety"_s, u"recitation"_s, u"blocklist"_s, u"prohibited_content"_s,
                                         u"spii"_s, u"image_safety"_s, u"content_filter"_s, u"refusal"_s};
    if (cutOff.contains(lowered))
        return StreamEnd::cutOff;
    if (declined.contains(lowered))
        return StreamEnd::declined;
    // An unknown reason counts as a normal end, as "stop" does, so a new reason for an early end
    // has to be added to one of the lists above.
    return StreamEnd::normal;
}

StreamEnd raised(StreamEnd running, std::optional<StreamEnd> event)
{
    // Relies on the declaration order of StreamEnd. A running cutOff followed by a normal event
    // stays cutOff, and a later declined raises it.
    return event ? std::max(running, *event) : running;
}

QString cutOffMessage()
{
    return QCoreApplication::translate("CloudAIService", "The answer was cut off. Please try again.");
}

QString declinedMessage()
{
    return QCoreApplication::translate("CloudAIService", "Your AI provider declined to answer this. Try rephrasing your request.");
}

bool endOfAnswerVerdict(StreamEnd end, bool producedText)
{
    if (end == StreamEnd::normal)
        return true;
    // Text already produced is not thrown away here: the caller gets false and decides what to do
    // with the partial answer.
    if (producedText)
        return false;
    throw CloudAIError::serverMessage(end == StreamEnd::cutOff ? cutOffMessage() : declinedMessage());
}

bool geminiBlockReason(const json::Value& response)
{
    if (!response.is_object())
        return false;
    const auto feedback = response.find("promptFeedback");
    if (feedback == response.end())
        return false;
    const std::optional<QString> reason = json::textMember(*feedback, "blockReason");
    return reason && !reason->isEmpty() && *reason != u"BLOCK_REASON_UNSPECIFIED"_s;
}

QString geminiText(const json::Value& candidate)
{
    if (!candidate.is_object())
        return {};
    const auto content = candidate.find("content");
    if (content == candidate.end() || !content->is_object())
        return {};
    const auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array())
        return {};
    // One part that is not an object empties the whole text, so a malformed candidate is not shown
    // in fragments.
    if (!std::all_of(parts->begin(), parts->end(), [](const json::Value& part) { return part.is_object(); }))
        return {};
    std::string joined;
    for (const json::Value& part : *parts) {
        // Only a boolean true marks a thought part. A "thought" of any other type leaves the part
        // visible.
        if (const auto thought = part.find("thought"); thought != part.end() && thought->is_boolean() && thought->get<bool>())
            continue;
        if (const auto text = part.find("text"); text != part.end() && text->is_string())
            joined += text->get_ref<const std::string&>();
    }
    return QString::fromStdString(joined);
}

bool usesMaxCompletionTokens(const QString& model, const QString& endpoint)
{
    // The same host (and port, which only local setups give) as the OpenAI setting.
    const QUrl url(endpoint);
    const QUrl openAI = ProviderHosts::openAI();
    // port() gives -1 when an address names none, so two addresses without a port compare equal.
    if (url.host().compare(openAI.host(), Qt::CaseInsensitive) != 0 || url.port() != openAI.port())
        return false;
    const QString lowered = model.toLower();
    for (const auto prefix : {u"gpt-5", u"gpt-6", u"o1", u"o3", u"o4"}) {
        // A prefix match, so "gpt-5-mini" counts, while a name with something in front, such as
        // "openai/o3", does not.
        if (lowered.startsWith(prefix))
            return true;
    }
    return false;
}

void setOpenAITokenLimit(json::Value& body, const QString& model, const QString& endpoint, int maxTokens,
                         double temperature)
{
    // Only adds or overwrites fields. A body that already holds the other limit field or a
    // temperature keeps it, so pass one without them.
    if (usesMaxCompletionTokens(model, endpoint)) {
        body["max_completion_tokens"] = maxTokens;
    } else {
        body["max_tokens"] = maxTokens;
        body["temperature"] = temperature;
    }
}

} // namespace wyvra::CloudAIService
