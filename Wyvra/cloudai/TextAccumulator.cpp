#include "Wyvra/cloudai/TextAccumulator.h"

namespace wyvra::CloudAIService {

namespace {

// Counted without converting: every piece of a streamed answer passes through here.
qsizetype utf8Length(const QString& text)
{
    const char16_t* const units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (!QChar::isSurrogate(c)) {
            bytes += 3;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            return QStringView(text).toUtf8().size(); // a lone surrogate: as the encoder replaces it
        }
    }
    return bytes;
}

} // namespace

void TextAccumulator::append(const QString& piece, qsizetype maxUtf8Bytes, bool force)
{
    std::scoped_lock lock(m_lock);
    if (!force && m_utf8Bytes >= maxUtf8Bytes)
        return;
    m_text += piece;
    m_utf8Bytes += utf8Length(piece);
    if (!piece.isEmpty())
        m_emitted = true;
}

void TextAccumulator::appendEmitted(const QString& piece)
{
    std::scoped_lock lock(m_lock);
    m_text += piece;
    m_utf8Bytes += utf8Length(piece);
    if (!piece.isEmpty())
        m_emitted = true;
}

void TextAccumulator::clear()
{
    std::scoped_lock lock(m_lock);
    m_text.clear();
    m_utf8Bytes = 0;
}

QString TextAccumulator::text() const
{
    std::scoped_lock lock(m_lock);
    return m_text;
}

bool TextAccumulator::emitted() const
{
    std::scoped_lock lock(m_lock);
    return m_emitted;
}

void emitDelta(const QString& piece, TextAccumulator& accumulator, const DeltaHandler& onDelta)
{
    accumulator.appendEmitted(piece);
    if (onDelta)
        onDelta(piece);
}

void emitDeltaMarkingFirst(const QString& piece, BoolFlag& firstTokenFlag, TextAccumulator& accumulator,
                           const DeltaHandler& onDelta)
{
    if (!piece.isEmpty())
        firstTokenFlag.set();
    emitDelta(piece, accumulator, onDelta);
}

} // namespace wyvra::CloudAIService
