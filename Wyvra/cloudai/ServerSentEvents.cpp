#include "Wyvra/cloudai/ServerSentEvents.h"

#include "platform/network/UrlByteStream.h"

#include <cstring>

namespace wyvra::CloudAIService {

std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    // Compared at a fixed length, inline: every line of a stream passes here.
    static constexpr char prefix[] = "data: ";
    constexpr qsizetype prefixSize = sizeof(prefix) - 1;
    if (line.size() < prefixSize || std::memcmp(line.data(), prefix, prefixSize) != 0)
        return std::nullopt;
    return line.sliced(prefixSize);
}

QCoro::Task<std::optional<QByteArrayView>> ServerSentEvents::next()
{
    for (;;) {
        while (m_nextLine < m_lines.size()) {
            const QByteArrayView line = m_lines[m_nextLine++];
            if (const auto payload = dataPayload(line))
                co_return payload;
        }
        if (m_ended)
            co_return std::nullopt;
        m_lines.clear();
        m_nextLine = 0;
        if (std::optional<QByteArray> chunk = co_await m_stream.next()) {
            // Lines are read as views into the chunk, which stays here until they are used up.
            m_chunk = std::move(*chunk);
            m_lines = m_reader.lines(m_chunk);
        } else {
            m_ended = true;
            m_last = m_reader.finish();
            if (m_last)
                m_lines.append(QByteArrayView(*m_last));
        }
    }
}

} // namespace wyvra::CloudAIService
