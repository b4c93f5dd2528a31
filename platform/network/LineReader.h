#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace wyvra::platform {

// Splits a byte stream into lines as it arrives. A line ends at LF, CR or CRLF, also when the
// chunks split a CRLF (CR last in one chunk, LF first in the next: one line break).
// Bytes, not text: LF and CR never occur inside a UTF-8 sequence, so decoding can wait per line.
// A line longer than the reader's cap fails the stream, so that a peer that never sends a line
// break cannot make us hold its whole answer.
class LineReader final {
public:
    // Generous for server-sent events, whose longest lines carry a generated image.
    static constexpr qsizetype defaultMaxLineBytes = 32 * 1024 * 1024;

    explicit LineReader(qsizetype maxLineBytes = defaultMaxLineBytes);

    // The lines this chunk completes, without their line breaks. Throws UrlError
    // (CannotParseResponse) once a line is longer than the cap; the reader then stays failed.
    QList<QByteArray> feed(QByteArrayView chunk);
    // The same lines as views, without a copy of each: into the chunk, or into the reader for a
    // line begun in an earlier chunk. Valid until the next call while the chunk's bytes live.
    const QList<QByteArrayView>& lines(QByteArrayView chunk);
    // At the end of the stream: the last line when it had no line break. Resets the reader.
    std::optional<QByteArray> finish();

private:
    void append(QByteArrayView bytes);
    void completeLine(QByteArrayView rest);

    QList<QByteArrayView> m_lines;
    QByteArray m_joined; // the last line that began in an earlier chunk
    QByteArray m_partial;
    qsizetype m_maxLineBytes;
    bool m_afterCr = false;  // the last byte seen was a CR, so a leading LF belongs to it
    bool m_failed = false;
};

} // namespace wyvra::platform
