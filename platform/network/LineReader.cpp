#include "platform/network/LineReader.h"

#include "platform/network/UrlError.h"

using namespace Qt::StringLiterals;

namespace wyvra::platform {

LineReader::LineReader(qsizetype maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{
}

void LineReader::append(QByteArrayView bytes)
{
    if (m_failed || bytes.size() > m_maxLineBytes - m_partial.size()) {
        m_failed = true;
        m_partial.clear();
        throw UrlError(UrlError::CannotParseResponse, {},
                       u"a line of the answer is longer than %1 bytes"_s.arg(m_maxLineBytes));
    }
    m_partial.append(bytes);
}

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
        append(chunk.sliced(start, i - start));
        lines.append(std::exchange(m_partial, {}));
        if (c == '\r')
            m_afterCr = true;
        start = i + 1;
    }
    append(chunk.sliced(start));
    return lines;
}

std::optional<QByteArray> LineReader::finish()
{
    m_afterCr = false;
    m_failed = false;
    if (m_partial.isEmpty())
        return std::nullopt;
    return std::exchange(m_partial, {});
}

} // namespace wyvra::platform
