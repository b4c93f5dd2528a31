#include "Wyvra/cloudai/ServerSentEvents.h"

#include "platform/network/UrlByteStream.h"

namespace wyvra::CloudAIService {

std::optional<QByteArrayView> dataPayload(QByteArrayView line)
{
    static constexpr QByteArrayView prefix = "data: ";
    if (!line.startsWith(prefix))
        return std::nullopt;
    return line.sliced(prefix.size());
}

QCoro::Task<std::optional<QByteArray>> ServerSentEvents::next()
{
    for (;;) {
        while (m_nextLine < m_lines.size()) {
            const QByteArray& line = m_lines[m_nextLine++];
            if (const auto payload = dataPayload(line))
                co_return payload->toByteArray();
        }
        if (m_ended)
            co_return std::nullopt;
        m_lines.clear();
        m_nextLine = 0;
        if (const std::optional<QByteArray> chunk = co_await m_stream.next()) {
            m_lines = m_reader.feed(*chunk);
        } else {
            m_ended = true;
            if (auto last = m_reader.finish())
                m_lines.append(std::move(*last));
        }
    }
}

} // namespace wyvra::CloudAIService
