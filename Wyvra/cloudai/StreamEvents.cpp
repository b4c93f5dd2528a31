#include "Wyvra/cloudai/StreamEvents.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <emmintrin.h>

using namespace Qt::StringLiterals;

// Every piece of a streamed answer passes through here, so events are read with simdjson's
// reusable parser (no tree of allocations per event). Only an error's value, which callers keep,
// becomes a json::Value.
namespace wyvra::CloudAIService {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The payload as an object, read by this thread's parser; nothing for anything else. The object
// stays valid until this thread reads the next payload.
std::optional<object> objectOf(QByteArrayView payload)
{
    thread_local simdjson::dom::parser parser;
    object result;
    if (parser.parse(payload.data(), static_cast<size_t>(payload.size())).get_object().get(result))
        return std::nullopt;
    return result;
}

std::optional<element> member(const object& parent, std::string_view key)
{
    element value;
    if (parent.at_key(key).get(value))
        return std::nullopt;
    return value;
}

std::optional<object> objectMember(const object& parent, std::string_view key)
{
    object value;
    if (parent.at_key(key).get_object().get(value))
        return std::nullopt;
    return value;
}

std::optional<QString> stringMember(const object& parent, std::string_view key)
{
    std::string_view text;
    if (parent.at_key(key).get_string().get(text))
        return std::nullopt;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool trueMember(const object& parent, std::string_view key)
{
    bool value = false;
    return !parent.at_key(key).get_bool().get(value) && value;
}

// The first element of a non-empty array made only of objects.
std::optional<object> firstOfObjects(const object& parent, std::string_view key)
{
    array elements;
    if (parent.at_key(key).get_array().get(elements))
        return std::nullopt;
    std::optional<object> first;
    for (element entry : elements) {
        object value;
        if (entry.get_object().get(value))
            return std::nullopt;
        if (!first)
            first = value;
    }
    return first;
}

bool isNull(const std::optional<element>& value)
{
    return !value || value->is_null();
}

ProviderEvent errorEvent(const element& error)
{
    ProviderEvent event;
    event.kind = ProviderEvent::Kind::error;
    event.error = json::Value::parse(simdjson::to_string(error), nullptr, false);
    return event;
}

// The prompt was blocked: "promptFeedback" names a block reason.
bool blockedPrompt(const object& response)
{
    const std::optional<object> feedback = objectMember(response, "promptFeedback");
    if (!feedback)
        return false;
    const std::optional<QString> reason = stringMember(*feedback, "blockReason");
    return reason && !reason->isEmpty() && *reason != u"BLOCK_REASON_UNSPECIFIED"_s;
}

// The candidate's visible text: its parts' texts joined, thoughts left out.
QString candidateText(const object& candidate)
{
    const std::optional<object> content = objectMember(candidate, "content");
    array parts;
    if (!content || content->at_key("parts").get_array().get(parts))
        return {};
    std::string joined;
    for (element entry : parts) {
        object part;
        if (entry.get_object().get(part))
            return {};
        if (trueMember(part, "thought"))
            continue;
        std::string_view text;
        if (!part.at_key("text").get_string().get(text))
            joined += text;
    }
    return QString::fromStdString(joined);
}

// What a text lying inside its payload holds besides printable ASCII: a byte the parser must
// decode (a control byte, a quote or a backslash), and bytes of multi-byte characters. Sixteen
// bytes at a time; a shorter text is looked at in the last sixteen bytes of the payload when it
// lies wholly inside them.
struct TextScan {
    bool decoded = false;
    bool multiByte = false;
};

TextScan scanText(QByteArrayView text, QByteArrayView payload)
{
    TextScan scan;
    const auto look = [&scan](const char* at, int mask) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i control = _mm_and_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpgt_epi8(v, _mm_set1_epi8(-1)));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        scan.decoded = scan.decoded || (_mm_movemask_epi8(_mm_or_si128(control, marks)) & mask);
        scan.multiByte = scan.multiByte || (_mm_movemask_epi8(v) & mask);
    };
    const char* const data = text.data();
    const qsizetype size = text.size();
    if (size >= 16) {
        for (qsizetype i = 0; i + 16 <= size; i += 16)
            look(data + i, 0xFFFF);
        look(data + size - 16, 0xFFFF);
        return scan;
    }
    const char* const window = payload.data() + payload.size() - 16;
    if (window >= payload.data() && window <= data) {
        look(window, ((1 << size) - 1) << (data - window));
        return scan;
    }
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        scan.decoded = scan.decoded || byte < 0x20 || byte == '"' || byte == '\\';
        scan.multiByte = scan.multiByte || byte >= 0x80;
    }
    return scan;
}

// What a JSON escape of one character stands for; 0 for any other (\u among them).
char unescaped(char escape)
{
    switch (escape) {
    case '"': case '\\': case '/': return escape;
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
    }
}

// The proxy's usual piece, {"text":"..."}, read without the parser: its text when it holds no
// control byte, no escape but those of one character (\n, \", ...) and is valid UTF-8, which is
// exactly what the parser would give; nothing for any other payload, which the parser then reads.
std::optional<QString> plainProxyText(QByteArrayView payload)
{
    // Compared at a fixed length, which the compiler does inline: a library call for each compare
    // cost more than the compare, and these run for every piece.
    static constexpr char head[] = R"({"text":")";
    static constexpr char tail[] = R"("})";
    constexpr qsizetype headSize = sizeof(head) - 1, tailSize = sizeof(tail) - 1;
    if (payload.size() < headSize + tailSize || std::memcmp(payload.data(), head, headSize) != 0
        || std::memcmp(payload.data() + payload.size() - tailSize, tail, tailSize) != 0)
        return std::nullopt;
    const QByteArrayView text = payload.sliced(headSize, payload.size() - headSize - tailSize);
    const char* const data = text.data();
    const qsizetype size = text.size();
    const TextScan scan = scanText(text, payload);
    // Multi-byte text is checked as it is decoded: anything that is not valid UTF-8 is left to the
    // parser, which refuses it.
    const auto string = [&scan](QByteArrayView bytes) -> std::optional<QString> {
        if (!scan.multiByte)
            return QString::fromLatin1(bytes);
        // Stateless, so that a leading byte-order mark is dropped as QString::fromUtf8 drops it.
        thread_local QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        decoder.resetState();
        QString decoded = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        return decoded;
    };
    if (!scan.decoded)
        return string(text);
    thread_local QByteArray decoded;
    decoded.resize(0);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte < 0x20 || byte == '"')
            return std::nullopt;
        if (byte != '\\')
            continue;
        const char plain = i + 1 < size ? unescaped(data[i + 1]) : 0;
        if (!plain)
            return std::nullopt; // \u, anything invalid, or the closing quote escaped
        decoded.append(data + copied, i - copied);
        decoded.append(plain);
        copied = ++i + 1;
    }
    decoded.append(data + copied, size - copied);
    return string(decoded);
}

} // namespace

ProxyEvent proxyEvent(QByteArrayView payload)
{
    ProxyEvent event;
    if (payload == "[DONE]") {
        event.kind = ProxyEvent::Kind::done;
        return event;
    }
    if (std::optional<QString> text = plainProxyText(payload)) {
        if (!text->isEmpty()) {
            event.kind = ProxyEvent::Kind::text;
            event.text = std::move(*text);
        }
        return event;
    }
    const std::optional<object> parsed = objectOf(payload);
    if (!parsed)
        return event;
    if (auto error = stringMember(*parsed, "error")) {
        event.kind = ProxyEvent::Kind::error;
        event.text = std::move(*error);
        event.code = stringMember(*parsed, "code");
    } else if (auto reason = stringMember(*parsed, "finishReason")) {
        event.kind = ProxyEvent::Kind::finish;
        event.text = std::move(*reason);
    } else if (trueMember(*parsed, "reset")) {
        event.kind = ProxyEvent::Kind::reset;
    } else if (auto text = stringMember(*parsed, "text"); text && !text->isEmpty()) {
        event.kind = ProxyEvent::Kind::text;
        event.text = std::move(*text);
    }
    return event;
}

ProviderEvent openAIEvent(QByteArrayView payload)
{
    if (payload == "[DONE]")
        return ProviderEvent{.kind = ProviderEvent::Kind::done};
    const std::optional<object> parsed = objectOf(payload);
    if (!parsed)
        return {};
    if (const std::optional<element> error = member(*parsed, "error"); !isNull(error))
        return errorEvent(*error);
    const std::optional<object> choice = firstOfObjects(*parsed, "choices");
    if (!choice)
        return {};
    ProviderEvent event{.kind = ProviderEvent::Kind::update};
    event.finish = finishReasonOutcome(stringMember(*choice, "finish_reason"));
    if (const std::optional<object> delta = objectMember(*choice, "delta"))
        event.text = stringMember(*delta, "content").value_or(QString());
    return event;
}

ProviderEvent geminiEvent(QByteArrayView payload)
{
    const std::optional<object> parsed = objectOf(payload);
    if (!parsed)
        return {};
    if (const std::optional<element> error = member(*parsed, "error"); !isNull(error))
        return errorEvent(*error);
    ProviderEvent event{.kind = ProviderEvent::Kind::update};
    event.blocked = blockedPrompt(*parsed);
    if (const std::optional<object> candidate = firstOfObjects(*parsed, "candidates")) {
        event.hasCandidate = true;
        event.finish = finishReasonOutcome(stringMember(*candidate, "finishReason"));
        event.text = candidateText(*candidate);
    }
    return event;
}

ProviderEvent anthropicEvent(QByteArrayView payload)
{
    const std::optional<object> parsed = objectOf(payload);
    const std::optional<QString> type = parsed ? stringMember(*parsed, "type") : std::nullopt;
    if (!type)
        return {};
    if (*type == u"error"_s) {
        if (const std::optional<element> error = member(*parsed, "error"))
            return errorEvent(*error);
        ProviderEvent event{.kind = ProviderEvent::Kind::error};
        event.error = json::Value::parse(payload.begin(), payload.end(), nullptr, false);
        return event;
    }
    if (*type == u"message_delta"_s) {
        ProviderEvent event{.kind = ProviderEvent::Kind::update};
        if (const std::optional<object> delta = objectMember(*parsed, "delta"))
            event.finish = finishReasonOutcome(stringMember(*delta, "stop_reason"));
        return event;
    }
    if (*type == u"content_block_delta"_s) {
        ProviderEvent event{.kind = ProviderEvent::Kind::update};
        if (const std::optional<object> delta = objectMember(*parsed, "delta");
            delta && stringMember(*delta, "type") == u"text_delta"_s)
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
