#include "platform/network/LineReader.h"

namespace wyvra::platform {

QList<QByteArray> LineReader::feed(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c == '\n' && m_afterCr) {
            // The LF half of a CRLF whose CR already ended the line.
            m_afterCr = false;
            start = i + 1;
            continue;
        }
        m_afterCr = false;
        if (c != '\n' && c != '\r')
            continue;
        m_partial.append(chunk.sliced(start, i - start));
        lines.append(std::exchange(m_partial, {}));
        if (c == '\r')
            m_afterCr = true;
        start = i + 1;
    }
    m_partial.append(chunk.sliced(start));
    return lines;
}

std::optional<QByteArray> LineReader::finish()
{
    m_afterCr = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    return std::exchange(m_partial, {});
}

} // namespace wyvra::platform
