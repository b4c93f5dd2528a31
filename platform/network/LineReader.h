#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace wyvra::platform {

// Splits a byte stream into lines as it arrives. A line ends at LF, CR or CRLF, also when the
// chunks split a CRLF (CR last in one chunk, LF first in the next: one line break).
// Bytes, not text: LF and CR never occur inside a UTF-8 sequence, so decoding can wait per line.
class LineReader final {
public:
    // The lines this chunk completes, without their line breaks.
    QList<QByteArray> feed(QByteArrayView chunk);
    // At the end of the stream: the last line when it had no line break. Resets the reader.
    std::optional<QByteArray> finish();

private:
    QByteArray m_partial;
    bool m_afterCr = false;  // the last byte seen was a CR, so a leading LF belongs to it
};

} // namespace wyvra::platform
