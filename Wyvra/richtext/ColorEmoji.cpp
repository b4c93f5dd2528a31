#include "Wyvra/richtext/ColorEmoji.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace wyvra {

namespace {

constexpr int objectType = QTextFormat::UserObject + 1;
constexpr int clusterProperty = QTextFormat::UserProperty + 1;
constexpr int sizeProperty = QTextFormat::UserProperty + 2;   // advance, ascent and descent
constexpr int ascentProperty = QTextFormat::UserProperty + 3;
constexpr qreal overhang = 2; // room around the advance for a glyph that reaches past it
constexpr char16_t standIn = u'X'; // in every font, so it adds no font's rows to a line
constexpr char16_t zeroWidthSpace = 0x200B;

// The cluster laid out alone in its font: the glyphs, advance and rows it has inside a text.
struct Alone {
    QTextLayout layout;
    QTextLine line;
    Alone(const QString& cluster, const QFont& font)
        : layout(cluster, font)
    {
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
    }
    QImage drawn(qreal ratio, const QColor& pen) const
    {
        const QSize size(int(std::ceil((line.naturalTextWidth() + 2 * overhang) * ratio)),
                         int(std::ceil((line.ascent() + line.descent()) * ratio)));
        QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(pen);
        layout.draw(&painter, QPointF(overhang, 0));
        return image;
    }
};

QTextCharFormat formatAt(const QTextDocument& document, int position)
{
    const QTextBlock block = document.findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(position))
            return fragment.charFormat();
    }
    return {};
}

} // namespace

ColorEmoji& ColorEmoji::shared()
{
    static auto* emoji = new ColorEmoji; // never destroyed: documents may outlive a static's order
    return *emoji;
}

bool ColorEmoji::mayHold(QStringView text)
{
    return nextHeld(text, 0) < text.size();
}

qsizetype ColorEmoji::nextHeld(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0xA9)
            continue;
        const qsizetype at = i;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        if (c == 0xFE0F || c == 0x20E3 || u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI))
            return at;
    }
    return text.size();
}

ColorEmoji::FontMeasures& ColorEmoji::measuresOf(const QFont& font)
{
    // A text's clusters mostly share one font: comparing is cheaper than hashing a font.
    if (m_lastFont && m_lastFont->font == font)
        return *m_lastFont;
    auto [it, made] = m_measures.try_emplace(font);
    FontMeasures& measures = it->second;
    if (made) {
        measures.font = font;
        // The letter laid out as in a bare layout: clear and not shaped (it stands alone, and a
        // run shaped for each emoji cost as much as the rest of the text).
        QTextCharFormat clear;
        clear.setForeground(Qt::transparent);
        clear.setFontStyleStrategy(QFont::PreferNoShaping);
        QTextLayout letter(QString(QChar(standIn)), font);
        letter.setFormats({{0, 1, clear}});
        letter.beginLayout();
        QTextLine line = letter.createLine();
        line.setLineWidth(1e6);
        letter.endLayout();
        measures.letter = line.cursorToX(1); // its advance (the natural width takes in what its glyph overhangs)
    }
    m_lastFont = &measures;
    return measures;
}

const ColorEmoji::Measure& ColorEmoji::measure(const QString& cluster, FontMeasures& font)
{
    if (const auto it = font.clusters.constFind(cluster); it != font.clusters.constEnd())
        return *it;
    const Alone alone(cluster, font.font);
    Measure measure;
    measure.advance = alone.line.naturalTextWidth();
    measure.ascent = alone.line.ascent();
    measure.descent = alone.line.descent();
    // A glyph of a plain font takes the pen's colour; a colour glyph is drawn the same in any.
    measure.colour = measure.advance > 0 && alone.drawn(1, Qt::black) == alone.drawn(1, Qt::white);
    measure.letter.setForeground(Qt::transparent);
    measure.letter.setFontStyleStrategy(QFont::PreferNoShaping);
    measure.letter.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    measure.letter.setFontLetterSpacing(measure.advance - font.letter);
    return *font.clusters.insert(cluster, measure);
}

QImage ColorEmoji::picture(const QString& cluster, const QFont& font, qreal ratio)
{
    const std::pair<QFont, QString> key(font, QString::number(ratio) + QChar(0x1F) + cluster);
    if (const auto it = m_pictures.constFind(key); it != m_pictures.constEnd())
        return *it;
    ++m_rasterised;
    return *m_pictures.insert(key, Alone(cluster, font).drawn(ratio, Qt::black));
}

void ColorEmoji::replaceIn(QTextDocument& document)
{
    struct Found {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Found> found;
    // Qt gives every line of a run of text the rows of the deepest font the run draws with; a
    // paragraph's objects split its runs, so its lines keep at least the rows its clusters had.
    std::vector<std::pair<int, qreal>> rows; // block number, least line height
    const QFont base = document.defaultFont();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (!mayHold(text))
            continue;
        const size_t foundBefore = found.size();
        qreal ascent = 0;
        qreal descent = 0;
        std::vector<QTextFragment> fragments;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            fragments.push_back(it.fragment());
        size_t fragment = 0;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype start = 0, end = graphemes.toNextBoundary(); end > 0; start = end, end = graphemes.toNextBoundary()) {
            const QStringView cluster = QStringView(text).mid(start, end - start);
            if (!mayHold(cluster))
                continue;
            const int position = block.position() + int(start);
            while (fragment < fragments.size() && !fragments[fragment].contains(position))
                ++fragment;
            if (fragment == fragments.size() || !fragments[fragment].contains(block.position() + int(end) - 1))
                continue; // a cluster split between formats keeps its glyphs
            const QTextCharFormat format = fragments[fragment].charFormat();
            if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
                continue;
            const QString written = cluster.toString();
            const Measure& measured = measure(written, measuresOf(format.font().resolve(base)));
            ascent = std::max(ascent, measured.ascent);
            descent = std::max(descent, measured.descent);
            if (!measured.colour)
                continue;
            QTextCharFormat object = format;
            object.setObjectType(objectType);
            object.setProperty(clusterProperty, written);
            // Aligned to the top, an object adds no ascent or descent of its own to a line of text,
            // and a line of objects alone is as tall as the clusters' rows.
            object.setVerticalAlignment(QTextCharFormat::AlignTop);
            object.setProperty(sizeProperty, QSizeF(measured.advance, measured.ascent + measured.descent));
            object.setProperty(ascentProperty, measured.ascent);
            found.push_back({position, int(cluster.size()), object});
        }
        if (found.size() > foundBefore && block.blockFormat().lineHeightType() == QTextBlockFormat::SingleHeight)
            rows.emplace_back(block.blockNumber(), std::ceil(ascent + descent));
    }
    if (found.empty())
        return;
    // From the end, so the positions found before stay where they were.
    QTextCursor cursor(&document);
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), it->format);
    }
    for (const auto& [number, height] : rows) {
        QTextCursor inBlock(document.findBlockByNumber(number));
        QTextBlockFormat format = inBlock.blockFormat();
        format.setLineHeight(height, QTextBlockFormat::MinimumHeight);
        inBlock.setBlockFormat(format);
    }
    document.documentLayout()->registerHandler(objectType, this);
}

QString ColorEmoji::plainText(const QTextDocument& document, int from, int to)
{
    const QString text = document.toPlainText().mid(from, to - from);
    if (!text.contains(QChar::ObjectReplacementCharacter))
        return text;
    QString written;
    written.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QChar::ObjectReplacementCharacter) {
            written += text[i];
            continue;
        }
        const QTextCharFormat format = formatAt(document, from + int(i));
        written += format.objectType() == objectType ? format.stringProperty(clusterProperty) : QString(text[i]);
    }
    return written;
}

ColorEmoji::Swapped ColorEmoji::swap(const QString& text, const QList<QTextLayout::FormatRange>& formats, const QFont& font)
{
    Swapped swapped;
    qsizetype at = nextHeld(text, 0);
    if (at == text.size()) {
        swapped.text = text;
        swapped.formats = formats;
        return swapped;
    }
    // Where each position of the text lands in the swapped one.
    std::vector<int> moved(size_t(text.size()) + 1);
    QList<QTextLayout::FormatRange> letters;
    swapped.text.reserve(text.size());
    size_t format = 0;
    std::optional<size_t> fontOf; // the format whose font `measures` are of
    FontMeasures* measures = nullptr;
    qreal ascent = 0;
    qreal descent = 0;
    qsizetype copied = 0; // the text before it is in the swapped one
    const auto copyTo = [&](qsizetype end) {
        for (qsizetype i = copied; i < end; ++i)
            moved[size_t(i)] = int(swapped.text.size() + (i - copied));
        swapped.text += QStringView(text).mid(copied, end - copied);
        copied = end;
    };
    int lastLetter = -2;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (; at < text.size(); at = nextHeld(text, copied)) {
        // The whole cluster the character is in (a keycap's digit comes before what makes it one).
        graphemes.setPosition(int(at));
        const qsizetype start = graphemes.isAtBoundary() ? at : graphemes.toPreviousBoundary();
        const qsizetype end = graphemes.toNextBoundary();
        while (format < size_t(formats.size()) && formats[qsizetype(format)].start + formats[qsizetype(format)].length <= start)
            ++format;
        const size_t in = format < size_t(formats.size()) && formats[qsizetype(format)].start <= start ? format : formats.size();
        if (fontOf != in || !measures) {
            fontOf = in;
            measures = &measuresOf(in < size_t(formats.size()) ? formats[qsizetype(in)].format.font().resolve(font) : font);
        }
        const QString cluster = text.mid(start, end - start);
        const Measure& measured = measure(cluster, *measures);
        ascent = std::max(ascent, measured.ascent);
        descent = std::max(descent, measured.descent);
        copyTo(start);
        if (!measured.colour) {
            copyTo(end);
            continue;
        }
        // A line may break between two emoji, as it may not between two letters.
        const bool joined = lastLetter == int(swapped.text.size()) - 1;
        if (joined)
            swapped.text += QChar(zeroWidthSpace);
        for (qsizetype i = start; i < end; ++i)
            moved[size_t(i)] = int(swapped.text.size());
        copied = end;
        // Emoji side by side in one look are one run of letters: the space between two is spaced
        // too, but takes no room and is not drawn.
        if (joined && letters.last().start + letters.last().length == lastLetter + 1 && letters.last().format == measured.letter)
            letters.last().length += 2;
        else
            letters.append({int(swapped.text.size()), 1, measured.letter});
        lastLetter = int(swapped.text.size());
        swapped.placed.push_back({lastLetter, cluster, measures->font, measured.ascent, joined});
        swapped.text += QChar(standIn);
    }
    copyTo(text.size());
    moved.back() = int(swapped.text.size());
    if (!swapped.placed.empty())
        swapped.rows = std::ceil(ascent + descent);
    swapped.formats.reserve(formats.size() + letters.size());
    for (const auto& range : formats) {
        const int from = moved[size_t(std::clamp<qsizetype>(range.start, 0, text.size()))];
        const int to = moved[size_t(std::clamp<qsizetype>(range.start + range.length, 0, text.size()))];
        if (to > from)
            swapped.formats.append({from, to - from, range.format});
    }
    swapped.formats += letters; // later ranges add to the runs they overlap
    return swapped;
}

QString ColorEmoji::written(const Swapped& swapped, int from, int to)
{
    // The spaces put between two letters were not written.
    const auto upTo = [](const Placed& placed) { return placed.position - (placed.joined ? 1 : 0); };
    QString text;
    int at = from;
    for (const Placed& placed : swapped.placed) {
        if (placed.position < from)
            continue;
        if (placed.position >= to) {
            if (placed.position == to)
                to = std::max(at, upTo(placed));
            break;
        }
        if (upTo(placed) > at)
            text += QStringView(swapped.text).mid(at, upTo(placed) - at);
        text += placed.cluster;
        at = placed.position + 1;
    }
    if (to > at)
        text += QStringView(swapped.text).mid(at, to - at);
    return text;
}

void ColorEmoji::draw(QPainter& painter, const QTextLayout& layout, QPointF origin, const std::vector<Placed>& placed)
{
    if (placed.empty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (const Placed& emoji : placed) {
        const QTextLine line = layout.lineForTextPosition(emoji.position);
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(emoji.position);
        const qreal top = line.y() + line.ascent() - emoji.ascent;
        painter.drawImage(origin + QPointF(x - overhang, top), picture(emoji.cluster, emoji.font, ratio));
    }
}

QSizeF ColorEmoji::intrinsicSize(QTextDocument*, int, const QTextFormat& format)
{
    return format.property(sizeProperty).toSizeF();
}

void ColorEmoji::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                            const QTextFormat& format)
{
    // The rect begins at the line's top: the cluster stands on the line's baseline, as its glyphs
    // did (a line of objects alone has no text to give one).
    qreal top = rect.top();
    const QTextBlock block = document->findBlock(position);
    if (const QTextLayout* layout = block.layout()) {
        const QTextLine line = layout->lineForTextPosition(position - block.position());
        if (line.isValid())
            top += std::max<qreal>(0, line.ascent() - format.doubleProperty(ascentProperty));
    }
    const QFont font = format.toCharFormat().font().resolve(document->defaultFont());
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawImage(QPointF(rect.left() - overhang, top), picture(format.stringProperty(clusterProperty), font, ratio));
}

} // namespace wyvra
