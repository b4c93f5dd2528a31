#include "platform/network/LineReader.h"

#include "platform/network/UrlError.h"

#include <algorithm>
#include <cstring>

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

void LineReader::completeLine(QByteArrayView rest)
{
    if (m_partial.isEmpty() && !m_failed) {
        if (rest.size() > m_maxLineBytes)
            append(rest); // fails the stream
        m_lines.append(rest);
        return;
    }
    append(rest);
    // Swapped, not moved: both buffers keep their memory for the lines of later chunks.
    m_joined.resize(0);
    std::swap(m_joined, m_partial);
    m_lines.append(QByteArrayView(m_joined));
}

const QList<QByteArrayView>& LineReader::lines(QByteArrayView chunk)
{
    m_lines.resize(0);
    const char* const data = chunk.data();
    const qsizetype size = chunk.size();
    // Line ends are found with memchr; the next position of each kind of end is kept until the
    // scan passes it, so a stream of only CRs (or only LFs) is still read in one pass.
    const auto find = [&](char c, qsizetype from) {
        const void* found = from < size ? std::memchr(data + from, c, static_cast<size_t>(size - from)) : nullptr;
        return found ? static_cast<const char*>(found) - data : size;
    };
    qsizetype start = 0;
    if (size > 0) {
        if (m_afterCr && data[0] == '\n')
            start = 1; // the LF half of a CRLF whose CR already ended the line
        m_afterCr = false;
    }
    qsizetype nextCr = find('\r', start);
    qsizetype nextLf = find('\n', start);
    while (start < size) {
        if (nextCr < start)
            nextCr = find('\r', start);
        if (nextLf < start)
            nextLf = find('\n', start);
        const qsizetype end = std::min(nextLf, nextCr);
        if (end == size)
            break;
        completeLine(chunk.sliced(start, end - start));
        start = end + 1;
        if (data[end] == '\r') {
            if (start == size)
                m_afterCr = true;
            else if (data[start] == '\n')
                ++start;
        }
    }
    append(chunk.sliced(std::min(start, size)));
    return m_lines;
}

QList<QByteArray> LineReader::feed(QByteArrayView chunk)
{
    QList<QByteArray> copies;
    for (const QByteArrayView line : lines(chunk))
        copies.append(line.toByteArray());
    return copies;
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
