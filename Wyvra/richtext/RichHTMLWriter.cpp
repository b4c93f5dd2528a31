/*
 * Turns attributed text into an HTML string, or into nothing when the text is blank or carries no
 * styling worth keeping. write() trims the outer whitespace, reduces each source run to a
 * character style, cuts the text at line breaks into paragraphs with a kind, level and spans, and
 * then renders these with a stack of open list tags. Two things pass from one paragraph to the
 * next: the last number used at each list level, and m_nextRun, which moves only forward through
 * m_runs. Paragraphs must therefore be built in text order, once per writer.
 */
#include "Wyvra/richtext/RichHTMLWriter.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {

namespace {

// A font this heavy counts as bold even without the bold flag.
constexpr double semiboldWeight = 600;

bool isSpaceUnit(QChar c)
{
    // Half of a surrogate pair is no character of its own, and the whitespace set holds nothing
    // that needs a pair, so surrogates end the trimming.
    return !c.isSurrogate() && isWhitespaceOrNewline(c.unicode());
}

// Maps 0 to 1 onto 0 to 255, so 0.5 gives 127.5 and rounds to 128. Values outside the range are
// clamped, and NaN or infinity gives 0.
int colorComponent(double component)
{
    if (!std::isfinite(component))
        return 0;
    if (component >= 1)
        return 255;
    return int(std::round(std::max(component, 0.0) * 255));
}

std::optional<RGBA> rgba(const QColor& color)
{
    if (!color.isValid())
        return std::nullopt;
    // Alpha is kept to two decimals, so 128 of 255 becomes 0.5; colours can then be compared by
    // plain equality.
    const double alpha = color.alphaF();
    return RGBA{colorComponent(color.redF()), colorComponent(color.greenF()), colorComponent(color.blueF()),
                std::isfinite(alpha) ? std::round(std::clamp(alpha, 0.0, 1.0) * 100) / 100 : 1.0};
}

// Colours that change with the appearance are never written.
std::optional<RGBA> stableRGBA(const RichColor& color)
{
    const auto light = rgba(color.light);
    const auto dark = rgba(color.dark);
    // The comparison is made on rounded values, so a pair differing by less than the rounding
    // still counts as one colour. An invalid colour on either side gives nothing.
    if (!light || !dark || !(*light == *dark))
        return std::nullopt;
    return light;
}

// Maps a point size to CSS px; nothing means that no font-size is written. The heading sizes 28,
// 24 and 20 give exactly 26, 22 and 19, where the general ratio would give 26.35, 22.59 and 18.82.
std::optional<double> cssPixels(bool code, double size)
{
    const double body = bodyFont().pointSize;
    // Code near the body size reads back at code's own size; a heading's code (two points up, as
    // an h4 reads) keeps its size.
    if (code && std::abs(size - body) < 2.0)
        return std::nullopt;
    if (std::abs(size - body) < 0.01 || std::abs(size - 17) < 0.01)
        return std::nullopt;
    if (std::abs(size - 28) < 0.01)
        return 26;
    if (std::abs(size - 24) < 0.01)
        return 22;
    if (std::abs(size - 20) < 0.01)
        return 19;
    // Other sizes scale by 16/17 to two decimals: 14 points give 13.18 px, 34 give 32.
    return std::round(size * 16 / 17 * 100) / 100;
}

// A marker with only spaces behind it makes no list item; makeParagraph then leaves the marker in
// the text.
bool hasTextAfterMarker(QStringView line, int k)
{
    for (const QChar c : line.mid(k))
        if (!c.isSpace())
            return true;
    return false;
}

QString cssColor(const RGBA& color)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.r).arg(color.g).arg(color.b).arg(Writer::cssNumber(color.a));
}

} // namespace

// m_source is declared before m_ns, so it is already filled when m_ns copies its text.
Writer::Writer(AttributedText source)
    : m_source(std::move(source))
    , m_ns(m_source.text())
{
}

std::optional<QString> Writer::write()
{
    const int length = int(m_ns.size());
    int s = 0;
    while (s < length && isSpaceUnit(m_ns[s]))
        ++s;
    if (s == length)
        return std::nullopt;
    int e = length;
    while (e > s && isSpaceUnit(m_ns[e - 1]))
        --e;

    // Runs are clipped to the trimmed range and those outside it fall away. Styles are worked out
    // once per run here, however many paragraphs the run crosses.
    for (const AttributedText::Run& run : m_source.runs()) {
        const int from = std::max(run.start, s);
        const int to = std::min(run.start + run.length, e);
        if (from < to)
            m_runs.append({from, to - from, makeInline(run.attributes)});
    }

    // Maps a list level to the last number accepted there; makeParagraph updates it from line to
    // line.
    QHash<int, int> numbering;
    QList<OutParagraph> paragraphs;
    int p = s;
    while (true) {
        // The view stops at the trimmed end but starts at 0, so the positions found are still
        // positions in m_ns.
        const qsizetype found = QStringView(m_ns).mid(0, e).indexOf(u'\n', p);
        const int lineEnd = found < 0 ? e : int(found);
        OutParagraph paragraph = makeParagraph(p, lineEnd - p, numbering);
        // Of several empty lines in a row only the first is kept: three blank lines between two
        // paragraphs give one empty paragraph.
        if (!(paragraph.spans.isEmpty() && !paragraphs.isEmpty() && paragraphs.last().spans.isEmpty()))
            paragraphs.append(std::move(paragraph));
        if (found < 0)
            break;
        p = lineEnd + 1;
        if (p > e)
            break;
    }

    // One list item, alignment, indent or styled span anywhere is enough to make the whole text
    // worth writing as HTML.
    const bool plain = std::all_of(paragraphs.cbegin(), paragraphs.cend(), [](const OutParagraph& paragraph) {
        return paragraph.kind == Kind::paragraph && !paragraph.alignment && paragraph.indent == 0
               && std::all_of(paragraph.spans.cbegin(), paragraph.spans.cend(),
                              [](const Span& span) { return span.style.isPlain(); });
    });
    if (plain)
        return std::nullopt;
    return renderParagraphs(paragraphs);
}

Inline Writer::makeInline(const TextAttributes& attributes) const
{
    Inline style;
    const RichFont& font = attributes.font ? *attributes.font : bodyFont();
    style.bold = font.bold || font.weight >= semiboldWeight - 0.01;
    style.italic = font.italic;
    style.code = font.monospace;
    style.px = cssPixels(style.code, font.pointSize);
    style.underline = attributes.underline != 0;
    style.strike = attributes.strike != 0;
    // The background is settled before the foreground, because a grey text colour is kept only
    // when a background is kept with it.
    if (attributes.background)
        if (const auto color = stableRGBA(*attributes.background); color && isShownBackground(*color))
            style.background = color;
    if (attributes.foreground)
        if (const auto color = stableRGBA(*attributes.foreground); color && color->a >= 0.05)
            if (style.background || !isDroppedGrey(*color))
                style.color = color;
    // An accepted link drops the run's own colour and underline. When the link is refused, both
    // stay as ordinary styling.
    if (attributes.link) {
        if (const auto link = acceptedLink(*attributes.link)) {
            style.link = link;
            style.color.reset();
            style.underline = false;
        }
    }
    return style;
}

// Takes ASCII digits, a dot and a space: "12. abc" gives the number 12 and the marker length 4.
std::optional<std::pair<int, int>> Writer::numberedMarker(QStringView line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line[digits] >= u'0' && line[digits] <= u'9')
        ++digits;
    if (digits == line.size() || digits == 0 || line[digits] != u'.')
        return std::nullopt;
    if (digits + 1 >= line.size() || line[digits + 1] != u' ')
        return std::nullopt;
    // Nine digits at most, so that toInt cannot overflow: 999999999 still fits an int.
    if (digits > 9)
        return std::nullopt;
    return std::pair{line.left(digits).toInt(), int(digits) + 2};
}

Writer::OutParagraph Writer::makeParagraph(int start, int length, QHash<int, int>& numbering)
{
    const QStringView text = QStringView(m_ns).mid(start, length);
    std::optional<ParagraphStyle> style;
    if (length >= 1)
        style = m_source.attributesAt(start).paragraph;
    const double r = style ? style->firstLineHeadIndent : 0;
    // NaN, infinite and negative indents count as 0, and the upper bound keeps the conversion to
    // int below in range.
    const double clamped = !std::isfinite(r) || r < 0 ? 0 : std::min(r, 2000.0);
    // Each started step of 20 is one level deeper: indent 0 gives level 1, 20 gives 2 and 25 gives
    // 3.
    const int level = int(std::ceil(clamped / 20)) + 1;

    OutParagraph paragraph;
    int markerLength = 0;
    const bool bulletMarker = text.startsWith(u"\u2022 ") || text.startsWith(u"\u25E6 ");
    const auto numbered = bulletMarker ? std::nullopt : numberedMarker(text);
    if (bulletMarker && hasTextAfterMarker(text, 2)) {
        paragraph.kind = Kind::bullet;
        // A bullet ends the numbering at its own level and deeper, while a shallower numbered list
        // goes on counting after it.
        markerLength = 2;
        for (auto it = numbering.begin(); it != numbering.end();)
            it = it.key() >= level ? numbering.erase(it) : std::next(it);
    } else if (numbered && hasTextAfterMarker(text, numbered->second) && numbered->first == numbering.value(level, 0) + 1) {
        // The number had to be the next one at its level. Deeper counts are dropped, so a list
        // nested under the new item starts at 1 again.
        for (auto it = numbering.begin(); it != numbering.end();)
            it = it.key() > level ? numbering.erase(it) : std::next(it);
        numbering[level] = numbering.value(level, 0) + 1;
        paragraph.kind = Kind::numbered;
        markerLength = numbered->second;
    } else {
        // A plain line, or a number out of turn, ends the numbering at every level. After "1. a"
        // the line "3. b" becomes a paragraph that keeps its "3. " as text.
        numbering.clear();
    }

    // The marker is left out of the direction test. Right alignment is then written only for text
    // that does not already run right to left.
    const bool rtl = isRightToLeft(text.mid(markerLength));
    if (style) {
        switch (style->alignment) {
        case TextAlignment::right:
            if (!rtl)
                paragraph.alignment = u"right"_s;
            break;
        case TextAlignment::center: paragraph.alignment = u"center"_s; break;
        case TextAlignment::justified: paragraph.alignment = u"justify"_s; break;
        default: break;
        }
    }
    if (paragraph.kind == Kind::paragraph) {
        // Only plain paragraphs carry an indent; for list items the level stands for it.
        paragraph.indent = std::round(clamped * 100) / 100;
        paragraph.level = 0;
    } else {
        paragraph.level = level;
    }
    paragraph.spans = makeSpans(start + markerLength, length - markerLength);
    return paragraph;
}

QList<Writer::Span> Writer::makeSpans(int start, int length)
{
    QList<Span> spans;
    if (length <= 0)
        return spans;
    // Runs that end before this paragraph are skipped for good. The loop below uses its own index,
    // since a run reaching into the next paragraph is needed again.
    while (m_nextRun < m_runs.size() && m_runs[m_nextRun].start + m_runs[m_nextRun].length <= start)
        ++m_nextRun;
    for (qsizetype i = m_nextRun; i < m_runs.size() && m_runs[i].start < start + length; ++i) {
        const SourceRun& run = m_runs[i];
        const int from = std::max(run.start, start);
        const int to = std::min(run.start + run.length, start + length);
        if (from >= to)
            continue;
        QString piece = m_ns.mid(from, to - from);
        // U+FFFC stands for an embedded object, which has no text to write; a piece made only of
        // these adds no span.
        piece.remove(QChar(0xFFFC));
        if (piece.isEmpty())
            continue;
        // Runs that differ only in attributes the style does not hold come out equal, and are
        // joined into one span.
        if (!spans.isEmpty() && spans.last().style == run.style)
            spans.last().text += piece;
        else
            spans.append({piece, run.style});
    }
    return spans;
}

QString Writer::renderParagraphs(const QList<OutParagraph>& paragraphs)
{
    QString html;
    QStringList open; // open list tags, outermost first
    QString previous;  // previous container: "", "p", "ul" or "ol"
    int previousLevel = 0;
    auto openList = [&](const QString& tag) {
        html += u'<' + tag + u'>';
        open.append(tag);
    };
    auto closeList = [&] {
        if (open.isEmpty())
            return;
        html += u"</"_s + open.takeLast() + u'>';
    };
    for (const OutParagraph& paragraph : paragraphs) {
        const QString container = paragraph.kind == Kind::paragraph ? u"p"_s
                                  : paragraph.kind == Kind::bullet  ? u"ul"_s
                                                                    : u"ol"_s;
        const int level = paragraph.level;
        const bool isList = container != u"p"_s;
        const bool wasList = previous == u"ul"_s || previous == u"ol"_s;
        if (!wasList) {
            if (isList)
                openList(container);
        } else if (!isList) {
            // A paragraph cannot stand inside a list, so the whole nest is closed first.
            while (!open.isEmpty())
                closeList();
        } else if (level < previousLevel) {
            // Back out by exactly the levels left; a list opens again only for another kind.
            for (int i = 0; i < previousLevel - level && open.size() > 1; ++i)
                closeList();
            // Here the outermost list is still open. If it or the list reached is of the other
            // kind, it is closed and one of the right kind takes its place.
            if (open.isEmpty() || open.last() != container) {
                closeList();
                openList(container);
            }
        } else if (level == previousLevel) {
            if (container != previous) {
                closeList();
                openList(container);
            }
        } else {
            // A deeper item opens one list inside the open one, even when the level jumps from 1
            // to 3. That is why backing out above stops at the outermost list instead of trusting
            // the count.
            openList(container);
        }

        // An empty line becomes a lone br; an item without spans that starts a new list is still
        // written as an empty li.
        if (paragraph.spans.isEmpty() && (container == u"p"_s || container == previous)) {
            html += u"<br>"_s;
        } else {
            const QString element = isList ? u"li"_s : u"p"_s;
            QStringList parts;
            if (paragraph.alignment)
                parts << u"text-align: "_s + *paragraph.alignment + u';';
            if (paragraph.indent > 0)
                parts << u"text-indent: "_s + cssNumber(paragraph.indent) + u"px;"_s;
            html += parts.isEmpty() ? u'<' + element + u'>'
                                    : u'<' + element + u" style=\""_s + parts.join(u' ') + u"\">"_s;
            for (const Span& span : paragraph.spans)
                html += renderSpan(span);
            html += u"</"_s + element + u'>';
        }
        previous = container;
        previousLevel = level;
    }
    while (!open.isEmpty())
        closeList();
    return html;
}

QString Writer::renderSpan(const Span& span)
{
    const Inline& style = span.style;
    QString element;
    QString attributes;
    // A span has one outer element at most, and a link wins over code.
    if (style.link) {
        element = u"a"_s;
        attributes = u" href=\""_s + escape(*style.link, true) + u"\" target=\"_blank\""_s;
    } else if (style.code) {
        element = u"code"_s;
    } else {
        element = u"span"_s;
    }
    QStringList parts;
    if (style.color)
        parts << u"color: "_s + cssColor(*style.color) + u';';
    if (style.px)
        parts << u"font-size: "_s + cssNumber(*style.px) + u"px;"_s;
    // The default highlight is written as a mark element below, any other background as CSS.
    if (style.background && !(*style.background == defaultHighlight))
        parts << u"background: "_s + cssColor(*style.background) + u';';
    QStringList inner;
    if (style.bold)
        inner << u"b"_s;
    if (style.italic)
        inner << u"i"_s;
    if (style.background && *style.background == defaultHighlight)
        inner << u"mark"_s;
    if (style.underline)
        inner << u"u"_s;
    if (style.strike)
        inner << u"s"_s;

    QString out;
    // A span element with no CSS would say nothing, so it is left out.
    const bool outer = element != u"span"_s || !parts.isEmpty();
    if (outer) {
        out += u'<' + element + attributes;
        if (!parts.isEmpty())
            out += u" style=\""_s + parts.join(u' ') + u'"';
        out += u'>';
    }
    for (const QString& tag : inner)
        out += u'<' + tag + u'>';
    out += escape(span.text, false);
    // Closed in reverse order, to keep the tags properly nested.
    for (auto it = inner.crbegin(); it != inner.crend(); ++it)
        out += u"</"_s + *it + u'>';
    if (outer)
        out += u"</"_s + element + u'>';
    return out;
}

// Writes at most two decimals and at least one: 26 gives "26.0", 0.5 gives "0.5" and 13.18 stays
// "13.18".
QString Writer::cssNumber(double x)
{
    const double v = std::round(x * 100) / 100;
    if (v == std::trunc(v))
        return QString::asprintf("%.1f", v);
    QString text = QString::asprintf("%.2f", v);
    // Whole numbers have returned above, so this never strips down to the decimal point.
    while (text.endsWith(u'0'))
        text.chop(1);
    return text;
}

QString Writer::escape(QStringView text, bool inAttribute)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"_s; break;
        case u'"': out += u"&quot;"_s; break;
        case u'<': out += u"&lt;"_s; break;
        case u'>': out += u"&gt;"_s; break;
        case u'\u00A0': out += u"&nbsp;"_s; break;
        // Attribute values are written between double quotes, so an apostrophe can stand there as
        // it is.
        case u'\'':
            if (inAttribute)
                out += c;
            else
                out += u"&apos;"_s;
            break;
        default: out += c;
        }
    }
    return out;
}

} // namespace wyvra::RichHTML
