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

    // The next payload; nothing at the end of the body. Throws what the stream throws. The view
    // stays valid until the next call: payloads are not copied.
    QCoro::Task<std::optional<QByteArrayView>> next();

private:
    platform::UrlByteStream& m_stream;
    platform::LineReader m_reader;
    QByteArray m_chunk;                // the bytes m_lines points into
    QList<QByteArrayView> m_lines;
    std::optional<QByteArray> m_last;  // the line without a line break at the end of the body
    qsizetype m_nextLine = 0;
    bool m_ended = false;
};

} // namespace wyvra::CloudAIService
