/*
 * Builds the bytes of server-sent event streams in four chat wire formats. Each public builder
 * returns text that ends in a blank line, so a test can join pieces with + in whatever order it
 * wants; the order is not checked. recordedStream() joins them into a whole stream, from opening
 * to end. QString arguments are escaped as JSON, but QByteArray arguments go in as they are, so
 * the caller must pass text that fits its place.
 */
#include "tests/support/FakeProvider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace wyvra::testing::FakeProvider {

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The text is wrapped in a one-element array because QJsonDocument takes only an array or object
// at the top level, and the brackets are then cut off. For hi, the 6 bytes ["hi"] become the 4
// bytes "hi", quotes included.
QByteArray jsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

// The payload must be a single line, since a line break inside it would start a line without the
// data: prefix. Compact JSON meets this, as breaks within strings are escaped.
QByteArray event(const QByteArray& payload)
{
    return "data: " + payload + "\n\n";
}

// Adds no data: prefix, so a test can send other kinds of lines, such as the comment : ping.
QByteArray line(const QByteArray& text)
{
    return text + "\n\n";
}

namespace openAI {

QByteArray delta(const QString& text)
{
    return event(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":)"
                 + jsonString(text) + R"(},"finish_reason":null}]})");
}

QByteArray finish(const QByteArray& reason)
{
    return event(R"({"id":"chatcmpl-1","choices":[{"index":0,"delta":{},"finish_reason":")" + reason + R"("}]})");
}

QByteArray error(const QByteArray& errorJson)
{
    return event(R"({"error":)" + errorJson + "}");
}

QByteArray done()
{
    // The marker is not JSON, so a client has to recognise it before parsing.
    return event("[DONE]");
}

} // namespace openAI

namespace gemini {

QByteArray text(const QString& text, const std::optional<QByteArray>& finishReason)
{
    // Closes the part, the parts array and the content but leaves the candidate open, so that
    // finishReason can follow as a sibling of content. The return line closes the candidate.
    QByteArray candidate = R"({"content":{"role":"model","parts":[{"text":)" + jsonString(text) + "}]}";
    if (finishReason)
        candidate += R"(,"finishReason":")" + *finishReason + '"';
    return event(R"({"candidates":[)" + candidate + R"(}],"usageMetadata":{"promptTokenCount":4}})");
}

QByteArray thought(const QString& text)
{
    return event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":)" + jsonString(text)
                 + R"(,"thought":true}]}}]})");
}

QByteArray blocked(const QByteArray& blockReason)
{
    // There is no candidates array here, so the reason can be found only under promptFeedback.
    return event(R"({"promptFeedback":{"blockReason":")" + blockReason + R"("}})");
}

QByteArray error(const QByteArray& errorJson)
{
    return event(R"({"error":)" + errorJson + "}");
}

} // namespace gemini

namespace anthropic {

QByteArray start()
{
    // The event: line ends in a single newline, so it forms one event with the data: line after
    // it; a blank line between them would separate the two.
    return "event: message_start\n"
        + event(R"({"type":"message_start","message":{"id":"msg_1","role":"user","content":[]}})")
        + "event: content_block_start\n"
        + event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
}

QByteArray delta(const QString& text)
{
    // Index 0 refers to the content block that start() opens.
    return "event: content_block_delta\n"
        + event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + jsonString(text) + "}}");
}

QByteArray stop(const QByteArray& stopReason)
{
    return "event: message_delta\n"
        + event(R"({"type":"message_delta","delta":{"stop_reason":")" + stopReason + R"("},"usage":{"output_tokens":9}})")
        + "event: message_stop\n" + event(R"({"type":"message_stop"})");
}

QByteArray error(const QByteArray& type)
{
    return "event: error\n" + event(R"({"type":"error","error":{"type":")" + type + R"(","message":"Overloaded"}})");
}

} // namespace anthropic

namespace proxy {

QByteArray text(const QString& text)
{
    return event(compact({{u"text"_s, text}}));
}

QByteArray finish(const QByteArray& reason)
{
    return event(R"({"finishReason":")" + reason + R"("})");
}

QByteArray reset()
{
    return event(R"({"reset":true})");
}

QByteArray error(const QString& message, const std::optional<QString>& code)
{
    QJsonObject object{{u"error"_s, message}};
    // Without a code the key is left out altogether instead of being sent as null.
    if (code)
        object.insert(u"code"_s, *code);
    return event(compact(object));
}

QByteArray done()
{
    return event("[DONE]");
}

} // namespace proxy

// The same arguments give the same bytes. With pieces at 0 or below, only the format's opening, if
// it has one, and its ending remain.
QByteArray recordedStream(WireFormat format, int pieces)
{
    // The accented and Devanagari words take several bytes per character in UTF-8, so a stream cut
    // at arbitrary bytes can split a character. The last entry adds a line break that must be
    // escaped.
    static const QStringList words = {u"The "_s, u"quick "_s, u"brown "_s, u"fox "_s, u"jumps "_s,
                                      u"over the "_s, u"lazy dog, "_s, u"naïve café "_s, u"नमस्ते "_s, u"and so on.\n"_s};
    QByteArray stream;
    if (format == WireFormat::anthropic)
        stream += anthropic::start();
    for (int i = 0; i < pieces; ++i) {
        // Piece 0 joins words 0 and 3 into "The fox ", and piece 1 joins words 1 and 0 into "quick
        // The ". The pairs repeat after ten pieces.
        const QString piece = words[i % words.size()] + words[(i * 7 + 3) % words.size()];
        switch (format) {
        case WireFormat::openAI:
            stream += openAI::delta(piece);
            break;
        case WireFormat::gemini:
            stream += gemini::text(piece);
            break;
        case WireFormat::anthropic:
            stream += anthropic::delta(piece);
            break;
        case WireFormat::proxy:
            stream += proxy::text(piece);
            break;
        }
    }
    switch (format) {
    case WireFormat::openAI:
        stream += openAI::finish("stop") + openAI::done();
        break;
    case WireFormat::gemini:
        // This format has no separate end marker here; an empty text carrying the finish reason
        // closes the stream.
        stream += gemini::text({}, QByteArray("STOP"));
        break;
    case WireFormat::anthropic:
        stream += anthropic::stop("end_turn");
        break;
    case WireFormat::proxy:
        stream += proxy::finish("stop") + proxy::done();
        break;
    }
    return stream;
}

} // namespace wyvra::testing::FakeProvider
