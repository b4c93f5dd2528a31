/*
 * Collects the pieces of a streamed answer under a lock, with a running UTF-8 byte count so that
 * the limit check needn't measure the whole text each time. Emitting stores a piece first and then
 * calls the handler.
 */
#include "Wyvra/cloudai/TextAccumulator.h"

#include <algorithm>

#include <emmintrin.h>

namespace wyvra::CloudAIService {

namespace {

// Counted without converting: every piece of a streamed answer passes through here.
qsizetype utf8Length(const QString& text)
{
    const char16_t* const units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < size;) {
        // Eight units at once while they are ASCII, the usual case; one by one through the rest.
        if (i + 8 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            // A unit is ASCII when no bit from 0x80 upwards is set, so eight zero results mean
            // eight bytes.
            const __m128i high = _mm_and_si128(v, _mm_set1_epi16(short(0xFF80)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
                bytes += 8;
                i += 8;
                continue;
            }
        }
        // Handles at most eight units, then the fast path is tried again.
        for (const qsizetype end = std::min(size, i + 8); i < end; ++i) {
            const char16_t c = units[i];
            if (c < 0x80) {
                bytes += 1;
            } else if (c < 0x800) {
                bytes += 2;
            } else if (!QChar::isSurrogate(c)) {
                // The low half is looked up against size, not end, so a pair lying across the
                // block's edge still counts 4; i then steps one past end.
                bytes += 3;
            } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
                bytes += 4;
                ++i;
            } else {
                return QStringView(text).toUtf8().size(); // a lone surrogate: as the encoder replaces it
            }
        }
    }
    return bytes;
}

} // namespace

void TextAccumulator::append(const QString& piece, qsizetype maxUtf8Bytes, bool force)
{
    std::scoped_lock lock(m_lock);
    // Tested before adding: with a limit of 10 and 9 bytes held, a 5-byte piece is kept, making
    // 14, and the next is dropped.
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
    // Reset with the text, or the limit would still count removed bytes.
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
    // The lock is released on return, so the handler may read the accumulator without deadlock.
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
