#pragma once

#include "Wyvra/cloudai/CloudAIError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace wyvra::platform {
class UrlByteStream;
struct UrlRequest;
struct UrlResponse;
} // namespace wyvra::platform

// The checks every cloud answer passes before it is read: a failure status becomes
// CloudAIError::httpError, after the session-revocation record has seen it and a report to the
// backend's client-error log was started (never awaited).
namespace wyvra::CloudAIService {

// The most of an error body a stream reads.
inline constexpr qsizetype maxStreamErrorBodyBytes = 8193;

// For a streamed answer, before any event is read. Status 400 or more: reads at most the first
// 8,193 bytes of the body and throws httpError with them as text ("unknown error" when not UTF-8;
// a multi-byte character cut at the limit is dropped, the rest kept). A cancellation while the
// body is read throws platform::UrlError::Cancelled and records and reports nothing.
QCoro::Task<void> checkStreamResponse(const platform::UrlResponse& response, platform::UrlByteStream& body,
                                      const platform::UrlRequest* request);

// For an answer read whole: the same for status 400 or more, with the whole body.
void checkProviderResponse(const platform::UrlResponse& response, const QByteArray& body,
                           const platform::UrlRequest* request);

// The error for a failure event inside the backend proxy's stream: httpError 502 with a body in
// the backend's error shape ("statusCode", "error", "message", "path", "code" when given).
CloudAIError proxyStreamFailure(const QString& message, const std::optional<QString>& code,
                                const platform::UrlRequest* request);

// Starts the client-error report for a failed answer, on the main thread, not awaited.
void startClientErrorLog(int statusCode, const QString& body, const std::optional<QString>& provider,
                         const std::optional<QString>& model);

// Standard Base64 with nothing outside its alphabet (no line breaks); nothing otherwise.
std::optional<QByteArray> decodeBase64Strictly(const QString& text);

// The error body as text: "unknown error" when the bytes are not UTF-8; with `cut`, an incomplete
// character at the end is dropped first.
QString errorBodyText(QByteArray body, bool cut);

} // namespace wyvra::CloudAIService
