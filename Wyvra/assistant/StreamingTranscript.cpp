/*
 * Throttles streamed text with a single-shot timer: while it runs, pieces gather in m_pending, and
 * its timeout moves them into m_text with one signal.
 */
#include "Wyvra/assistant/StreamingTranscript.h"

namespace wyvra {

StreamingTranscript::StreamingTranscript(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(flushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_pending.isEmpty())
            return;
        moveIntoText();
        // Restarted only after a move; a timeout with nothing pending leaves the timer stopped, so
        // the next piece shows at once.
        m_timer.start();
    });
}

void StreamingTranscript::enqueue(const QString& piece)
{
    if (piece.isEmpty())
        return;
    m_pending += piece;
    // The first piece after a quiet interval shows at once; later ones wait for the interval.
    if (!m_timer.isActive()) {
        moveIntoText();
        m_timer.start();
    }
}

void StreamingTranscript::moveIntoText()
{
    m_text += m_pending;
    m_pending.clear();
    Q_EMIT textChanged();
}

void StreamingTranscript::flush()
{
    m_timer.stop();
    if (!m_pending.isEmpty())
        moveIntoText();
}

void StreamingTranscript::setText(const QString& text)
{
    // Stopped and cleared before the comparison, so old pieces are dropped even when the text is
    // unchanged.
    m_timer.stop();
    m_pending.clear();
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void StreamingTranscript::reset()
{
    setText(QString());
}

} // namespace wyvra
