#pragma once

#include "Wyvra/richtext/MarkdownLayout.h"

#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace wyvra {

// The reply being produced, at the end of the transcript: the assistant's avatar beside the text
// so far (markdown, outlined in the accent) or, before the first text, three typing dots; for an
// image turn the "Generating image…" bubble with its spinner instead. Drawn without widgets; a
// growing text re-lays out only its last block. The transcript drives the dots and the spinner
// (`phase`) and only while the bubble is on screen.
class StreamingBubble final {
public:
    void setText(const QString& text);
    void setImage(bool image) { m_image = image; }
    bool isImage() const { return m_image; }
    bool showsDots() const { return !m_image && m_text.isEmpty(); }
    qreal height(qreal paneWidth, qreal rowWidth);
    // `phase`: the highlighted dot (0 to 2) or the spinner's spoke (0 to 11).
    void paint(QPainter& painter, QPointF origin, const QRectF& clip, int phase);
    MarkdownLayout& markdown() { return m_markdown; }
    // What the last height() changed, in the row's coordinates: the new text only, unless the
    // bubble's shape changed.
    QRectF dirtyRect() const { return m_dirty; }
    QRectF textRect() const { return m_textRect; }

private:
    qreal layoutRows(qreal paneWidth, qreal rowWidth);

    QString m_text;
    bool m_image = false;
    bool m_dark = false;
    bool m_styled = false;
    MarkdownLayout m_markdown;
    QRectF m_bubbleRect;
    QRectF m_textRect;
    QRectF m_dirty;
};

} // namespace wyvra
