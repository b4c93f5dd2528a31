#pragma once

#include "platform/network/LineReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace wyvra::platform {
class UrlByteStream;
}

namespace wyvra::CloudAIService {

// The payload of a server-sent-event data line: what follows "data: " (lower case, one space).
// Nothing for any other line (comments, event names, "data:" without the space, empty lines).
std::optional<QByteArrayView> dataPayload(QByteArrayView line);

// The data payloads of an answer body, as the bytes arrive. Lines end at LF, CR or CRLF, also
// across chunks; the next chunk is read only when the lines already here are used up.
class ServerSentEvents final {
public:
    explicit ServerSentEvents(platform::UrlByteStream& stream) : m_stream(stream) {}

    // The next payload; nothing at the end of the body. Throws what the stream throws.
    QCoro::Task<std::optional<QByteArray>> next();

private:
    platform::UrlByteStream& m_stream;
    platform::LineReader m_reader;
    QList<QByteArray> m_lines;
    qsizetype m_nextLine = 0;
    bool m_ended = false;
};

} // namespace wyvra::CloudAIService
