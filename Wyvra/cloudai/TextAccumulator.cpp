#include "Wyvra/cloudai/TextAccumulator.h"

namespace wyvra::CloudAIService {

namespace {

qsizetype utf8Length(const QString& text)
{
    return QStringView(text).toUtf8().size();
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
