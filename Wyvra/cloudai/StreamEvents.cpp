#include "Wyvra/cloudai/StreamEvents.h"

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::CloudAIService {

namespace {

// The payload as a JSON object; a null value for anything else.
json::Value objectOf(QByteArrayView payload)
{
    json::Value value = json::Value::parse(payload.begin(), payload.end(), nullptr, false);
    return value.is_object() ? std::move(value) : json::Value();
}

const json::Value* member(const json::Value& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> stringMember(const json::Value& object, const char* key)
{
    const json::Value* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// The first element of a non-empty array made only of objects.
const json::Value* firstOfObjects(const json::Value& object, const char* key)
{
    const json::Value* array = member(object, key);
    if (!array || !array->is_array() || array->empty())
        return nullptr;
    if (!std::all_of(array->begin(), array->end(), [](const json::Value& element) { return element.is_object(); }))
        return nullptr;
    return &array->front();
}

ProviderEvent errorEvent(json::Value error)
{
    ProviderEvent event;
    event.kind = ProviderEvent::Kind::error;
    event.error = std::move(error);
    return event;
}

} // namespace

ProxyEvent proxyEvent(QByteArrayView payload)
{
    ProxyEvent event;
    if (payload == "[DONE]") {
        event.kind = ProxyEvent::Kind::done;
        return event;
    }
    const json::Value object = objectOf(payload);
    if (!object.is_object())
        return event;
    if (auto error = stringMember(object, "error")) {
        event.kind = ProxyEvent::Kind::error;
        event.text = std::move(*error);
        event.code = stringMember(object, "code");
    } else if (auto reason = stringMember(object, "finishReason")) {
        event.kind = ProxyEvent::Kind::finish;
        event.text = std::move(*reason);
    } else if (const json::Value* reset = member(object, "reset"); reset && reset->is_boolean() && reset->get<bool>()) {
        event.kind = ProxyEvent::Kind::reset;
    } else if (auto text = stringMember(object, "text"); text && !text->isEmpty()) {
        event.kind = ProxyEvent::Kind::text;
        event.text = std::move(*text);
    }
    return event;
}

ProviderEvent openAIEvent(QByteArrayView payload)
{
    if (payload == "[DONE]")
        return ProviderEvent{.kind = ProviderEvent::Kind::done};
    const json::Value object = objectOf(payload);
    if (!object.is_object())
        return {};
    if (const json::Value* error = member(object, "error"); error && !error->is_null())
        return errorEvent(*error);
    const json::Value* choice = firstOfObjects(object, "choices");
    if (!choice)
        return {};
    ProviderEvent event{.kind = ProviderEvent::Kind::update};
    event.finish = finishReasonOutcome(stringMember(*choice, "finish_reason"));
    if (const json::Value* delta = member(*choice, "delta"); delta && delta->is_object())
        event.text = stringMember(*delta, "content").value_or(QString());
    return event;
}

ProviderEvent geminiEvent(QByteArrayView payload)
{
    const json::Value object = objectOf(payload);
    if (!object.is_object())
        return {};
    if (const json::Value* error = member(object, "error"); error && !error->is_null())
        return errorEvent(*error);
    ProviderEvent event{.kind = ProviderEvent::Kind::update};
    event.blocked = geminiBlockReason(object);
    if (const json::Value* candidate = firstOfObjects(object, "candidates")) {
        event.hasCandidate = true;
        event.finish = finishReasonOutcome(stringMember(*candidate, "finishReason"));
        event.text = geminiText(*candidate);
    }
    return event;
}

ProviderEvent anthropicEvent(QByteArrayView payload)
{
    const json::Value object = objectOf(payload);
    const std::optional<QString> type = object.is_object() ? stringMember(object, "type") : std::nullopt;
    if (!type)
        return {};
    if (*type == u"error"_s) {
        const json::Value* error = member(object, "error");
        return errorEvent(error ? *error : object);
    }
    if (*type == u"message_delta"_s) {
        ProviderEvent event{.kind = ProviderEvent::Kind::update};
        if (const json::Value* delta = member(object, "delta"); delta && delta->is_object())
            event.finish = finishReasonOutcome(stringMember(*delta, "stop_reason"));
        return event;
    }
    if (*type == u"content_block_delta"_s) {
        ProviderEvent event{.kind = ProviderEvent::Kind::update};
        if (const json::Value* delta = member(object, "delta");
            delta && delta->is_object() && stringMember(*delta, "type") == u"text_delta"_s)
            event.text = stringMember(*delta, "text").value_or(QString());
        return event;
    }
    return {};
}

StreamEnd runningAfter(StreamEnd running, const ProviderEvent& event)
{
    return raised(running, event.finish);
}

StreamEnd runningAfterGemini(StreamEnd running, const ProviderEvent& event)
{
    const StreamEnd base = event.blocked ? std::max(running, StreamEnd::declined) : running;
    if (!event.hasCandidate)
        return base;
    return event.finish ? std::max(*event.finish, base) : base;
}

} // namespace wyvra::CloudAIService
