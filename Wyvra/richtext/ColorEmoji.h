#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTextLayout>
#include <QTextObjectInterface>

#include <unordered_map>
#include <vector>

class QTextDocument;

namespace wyvra {

// Colour emoji of a text document drawn as inline objects. Qt's FreeType engine keeps no glyph
// cache for colour bitmap fonts, so every shaping of an emoji decodes its PNG again, and a layout
// shapes its text anew at each width: a text of many emoji spent most of its layout there. Each
// cluster that its font draws in colour becomes one object character whose format carries the
// cluster and its size; a cluster is measured once per font and its picture rasterised once per
// font and device pixel ratio. Positions are the document's (an object is one character); its text
// reads back with the clusters through plainText(). Main thread.
class ColorEmoji final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static ColorEmoji& shared();

    // Whether a text may hold an emoji: a quick look before a closer one.
    static bool mayHold(QStringView text);
    // Where the first character from `from` on that may be an emoji's is (the size when none).
    static qsizetype nextHeld(QStringView text, qsizetype from);
    // Puts objects in place of the clusters the document's fonts draw in colour.
    void replaceIn(QTextDocument& document);
    // As QTextDocument::toPlainText() between two positions, with the clusters back in place.
    static QString plainText(const QTextDocument& document, int from, int to);

    // A bare text layout has no objects: each colour cluster becomes one letter drawn clear and
    // spaced to the cluster's advance, and draw() puts the pictures over them.
    struct Placed {
        int position = 0; // of the letter in the laid-out text
        QString cluster;
        QFont font;
        qreal ascent = 0;
        bool joined = false; // after another: a zero-width space stands before the letter
    };
    struct Swapped {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        std::vector<Placed> placed;
        qreal rows = 0; // the least height of a line: the rows the clusters had
    };
    Swapped swap(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font);
    // The laid-out text between two of its positions with the clusters back in place.
    static QString written(const Swapped& swapped, int from, int to);
    void draw(QPainter& painter, const QTextLayout& layout, QPointF origin, const std::vector<Placed>& placed);

    // Pictures rasterised since the start: one per cluster, font and pixel ratio.
    int rasterised() const { return m_rasterised; }

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

private:
    ColorEmoji() = default;
    struct Measure {
        bool colour = false; // drawn the same whatever the pen: a colour glyph
        qreal advance = 0;
        qreal ascent = 0;
        qreal descent = 0;
        QTextCharFormat letter; // the clear letter standing in for it in a bare layout, spaced to its advance
    };
    // What one font gives: its clusters' measures and the advance of the letter standing in.
    struct FontMeasures {
        QFont font;
        qreal letter = 0;
        QHash<QString, Measure> clusters;
    };
    struct FontHash {
        size_t operator()(const QFont& font) const noexcept { return qHash(font); }
    };
    FontMeasures& measuresOf(const QFont& font);
    const Measure& measure(const QString& cluster, FontMeasures& font);
    QImage picture(const QString& cluster, const QFont& font, qreal ratio);

    std::unordered_map<QFont, FontMeasures, FontHash> m_measures; // nodes stay put as it grows
    FontMeasures* m_lastFont = nullptr;
    QHash<std::pair<QFont, QString>, QImage> m_pictures;  // by font (its ratio in the key) and cluster
    int m_rasterised = 0;
};

} // namespace wyvra
