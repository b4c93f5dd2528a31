#pragma once

#include "tests/support/FakeBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The wire formats of streamed AI answers, as the outside providers and our backend's AI proxy
// send them, for FakeBackend routes (Route::sse, LiveStream::writeEvent) and recorded streams.
//
//   provider.on("POST", "/v1/chat/completions").sse({openAI::delta("Hel"), openAI::delta("lo"),
//                                                    openAI::finish("stop"), openAI::done()});
//
// Each function gives one event ("data: ..." and the blank line that ends it). Stalls and cut-off
// streams come from FakeBackend itself (LiveStream, dropAfterBody, delay).
namespace wyvra::testing::FakeProvider {

// "data: <payload>\n\n"
QByteArray event(const QByteArray& payload);
// Any other field line, which readers skip ("event: ping\n\n", ": keep-alive\n\n").
QByteArray line(const QByteArray& text);

namespace openAI {
QByteArray delta(const QString& text);                 // {"choices":[{"delta":{"content":...},"finish_reason":null}]}
QByteArray finish(const QByteArray& reason);           // an empty delta with that finish_reason
QByteArray error(const QByteArray& errorJson);         // {"error": <errorJson>}
QByteArray done();                                     // [DONE]
} // namespace openAI

namespace gemini {
QByteArray text(const QString& text, const std::optional<QByteArray>& finishReason = std::nullopt);
QByteArray thought(const QString& text);
QByteArray blocked(const QByteArray& blockReason);     // promptFeedback with that blockReason, no candidates
QByteArray error(const QByteArray& errorJson);
} // namespace gemini

namespace anthropic {
QByteArray start();                                    // message_start, content_block_start
QByteArray delta(const QString& text);                 // content_block_delta of type text_delta
QByteArray stop(const QByteArray& stopReason);         // message_delta with that stop_reason, message_stop
QByteArray error(const QByteArray& type);              // {"type":"error","error":{"type":...,"message":...}}
} // namespace anthropic

namespace proxy {
QByteArray text(const QString& text);
QByteArray finish(const QByteArray& reason);
QByteArray reset();
QByteArray error(const QString& message, const std::optional<QString>& code = std::nullopt);
QByteArray done();
} // namespace proxy

// A long answer in one format, as a recorded stream: `pieces` deltas of a few words each.
enum class WireFormat { openAI, gemini, anthropic, proxy };
QByteArray recordedStream(WireFormat format, int pieces);

} // namespace wyvra::testing::FakeProvider
