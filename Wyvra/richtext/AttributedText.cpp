#include "Wyvra/richtext/AttributedText.h"

#include <QFontDatabase>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace wyvra {

namespace {

// Text-model points are logical pixels; Qt's points are 1/72 inch at 96 logical pixels per inch.
constexpr double qtPointsPerPoint = 0.75;
const QColor linkColor(0x0A, 0x84, 0xFF);

const TextAttributes& noAttributes()
{
    static const TextAttributes none;
    return none;
}

// A colour pair rides along in the format, so that a document read back keeps both colours.
constexpr int foregroundPairProperty = QTextFormat::UserProperty + 1;
constexpr int backgroundPairProperty = QTextFormat::UserProperty + 2;
// Character wrapping is the document's option in Qt; a paragraph keeps the wish for the model.
constexpr int characterWrapProperty = QTextFormat::UserProperty + 3;

QVariant pairValue(const RichColor& color)
{
    return QVariantList{color.light, color.dark};
}

RichColor colorRead(const QTextFormat& format, int brushProperty, int pairProperty)
{
    const QColor shown = format.brushProperty(brushProperty).color();
    const QVariantList pair = format.property(pairProperty).toList();
    if (pair.size() == 2) {
        const RichColor kept{pair[0].value<QColor>(), pair[1].value<QColor>()};
        if (shown == kept.light || shown == kept.dark)
            return kept;
    }
    return RichColor::fixed(shown);
}

} // namespace

QTextCharFormat AttributedText::charFormat(const TextAttributes& attributes, bool dark)
{
    QTextCharFormat format;
    if (const auto& font = attributes.font) {
        if (font->monospace)
            format.setFontFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
        else if (!font->family.isEmpty())
            format.setFontFamilies({font->family});
        format.setFontPointSize(font->pointSize * qtPointsPerPoint);
        format.setFontWeight(font->bold ? std::max(font->weight, 700) : font->weight);
        format.setFontItalic(font->italic);
        format.setFontFixedPitch(font->monospace);
    }
    if (const auto& color = attributes.foreground) {
        format.setForeground(dark ? color->dark : color->light);
        if (color->light != color->dark)
            format.setProperty(foregroundPairProperty, pairValue(*color));
    }
    if (const auto& color = attributes.background) {
        format.setBackground(dark ? color->dark : color->light);
        if (color->light != color->dark)
            format.setProperty(backgroundPairProperty, pairValue(*color));
    }
    if (attributes.underline)
        format.setFontUnderline(true);
    if (attributes.strike)
        format.setFontStrikeOut(true);
    if (const auto& link = attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(*link);
        if (!attributes.foreground) // links show in the accent colour unless coloured themselves
            format.setForeground(linkColor);
    }
    return format;
}

QTextBlockFormat AttributedText::blockFormat(const std::optional<ParagraphStyle>& style)
{
    QTextBlockFormat format;
    if (!style)
        return format;
    switch (style->alignment) {
    case TextAlignment::natural: format.setAlignment(Qt::AlignLeading); break;
    case TextAlignment::left: format.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); break;
    case TextAlignment::right: format.setAlignment(Qt::AlignRight | Qt::AlignAbsolute); break;
    case TextAlignment::center: format.setAlignment(Qt::AlignHCenter); break;
    case TextAlignment::justified: format.setAlignment(Qt::AlignJustify); break;
    }
    format.setLeftMargin(style->headIndent);
    format.setTextIndent(style->firstLineHeadIndent - style->headIndent);
    if (style->paragraphSpacing != 0)
        format.setBottomMargin(style->paragraphSpacing);
    if (style->lineSpacing != 0)
        format.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
    if (style->wrapsByCharacter)
        format.setProperty(characterWrapProperty, true);
    format.setProperty(QTextFormat::UserProperty, true); // the paragraph carries a style of its own
    return format;
}

std::optional<ParagraphStyle> AttributedText::paragraphOf(const QTextBlockFormat& format)
{
    if (!format.hasProperty(QTextFormat::UserProperty) && format.leftMargin() == 0 && format.textIndent() == 0
        && !format.hasProperty(QTextFormat::BlockAlignment))
        return std::nullopt;
    ParagraphStyle style;
    const Qt::Alignment alignment = format.alignment();
    if (alignment & Qt::AlignJustify)
        style.alignment = TextAlignment::justified;
    else if (alignment & Qt::AlignHCenter)
        style.alignment = TextAlignment::center;
    else if ((alignment & Qt::AlignRight) && (alignment & Qt::AlignAbsolute))
        style.alignment = TextAlignment::right;
    else if ((alignment & Qt::AlignLeft) && (alignment & Qt::AlignAbsolute))
        style.alignment = TextAlignment::left;
    else if (alignment & Qt::AlignRight)
        style.alignment = TextAlignment::right;
    style.headIndent = format.leftMargin();
    style.firstLineHeadIndent = format.leftMargin() + format.textIndent();
    style.paragraphSpacing = format.bottomMargin();
    if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight)
        style.lineSpacing = format.lineHeight();
    style.wrapsByCharacter = format.boolProperty(characterWrapProperty);
    return style;
}

TextAttributes AttributedText::attributesOf(const QTextCharFormat& format)
{
    TextAttributes attributes;
    if (format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontWeight)
        || format.hasProperty(QTextFormat::FontItalic) || format.hasProperty(QTextFormat::FontFixedPitch)) {
        RichFont font;
        font.monospace = format.fontFixedPitch();
        const QStringList families = format.fontFamilies().toStringList();
        if (!font.monospace && !families.isEmpty())
            font.family = families.first();
        if (format.hasProperty(QTextFormat::FontPointSize))
            font.pointSize = format.fontPointSize() / qtPointsPerPoint;
        font.weight = format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : 400;
        font.bold = font.weight >= 700;
        if (font.bold && font.weight == 700)
            font.weight = 400; // bold is the trait, not a weight of its own
        font.italic = format.fontItalic();
        attributes.font = font;
    }
    const bool accentLink = format.isAnchor() && format.foreground().color() == linkColor;
    if (format.hasProperty(QTextFormat::ForegroundBrush) && !accentLink)
        attributes.foreground = colorRead(format, QTextFormat::ForegroundBrush, foregroundPairProperty);
    if (format.hasProperty(QTextFormat::BackgroundBrush))
        attributes.background = colorRead(format, QTextFormat::BackgroundBrush, backgroundPairProperty);
    attributes.underline = format.fontUnderline() ? 1 : 0;
    attributes.strike = format.fontStrikeOut() ? 1 : 0;
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        attributes.link = format.anchorHref();
    return attributes;
}

RichColor RichColor::label()
{
    return {QColor(0, 0, 0), QColor(255, 255, 255)};
}

AttributedText::AttributedText(const QString& text, const TextAttributes& attributes)
{
    append(text, attributes);
}

const TextAttributes& AttributedText::attributesAt(int index) const
{
    if (index < 0 || index >= length())
        return noAttributes();
    const auto it = std::upper_bound(m_runs.cbegin(), m_runs.cend(), index,
                                     [](int at, const Run& run) { return at < run.start; });
    return std::prev(it)->attributes;
}

void AttributedText::append(const QString& text, const TextAttributes& attributes)
{
    if (text.isEmpty())
        return;
    const int start = length();
    m_text += text;
    if (!m_runs.isEmpty() && m_runs.last().attributes == attributes)
        m_runs.last().length += int(text.size());
    else
        m_runs.append({start, int(text.size()), attributes});
}

void AttributedText::append(const AttributedText& other)
{
    AttributedText copy = other;
    append(std::move(copy));
}

void AttributedText::append(AttributedText&& other)
{
    if (other.m_runs.isEmpty())
        return;
    const int offset = length();
    m_text += other.m_text;
    // Runs are never empty and never equal their neighbours, so only the first may join ours.
    qsizetype from = 0;
    if (!m_runs.isEmpty() && m_runs.last().attributes == other.m_runs.first().attributes) {
        m_runs.last().length += other.m_runs.first().length;
        from = 1;
    }
    for (qsizetype i = from; i < other.m_runs.size(); ++i) {
        Run& run = other.m_runs[i];
        run.start += offset;
        m_runs.append(std::move(run));
    }
}

void AttributedText::reserve(qsizetype characters, qsizetype runs)
{
    m_text.reserve(characters);
    m_runs.reserve(runs);
}

void AttributedText::setAttributes(int start, int length, const TextAttributes& attributes)
{
    modify(start, length, [&attributes](TextAttributes& current) { current = attributes; });
}

qsizetype AttributedText::splitAt(int index)
{
    const auto it = std::lower_bound(m_runs.begin(), m_runs.end(), index,
                                     [](const Run& run, int at) { return run.start + run.length <= at; });
    const qsizetype i = it - m_runs.begin();
    if (i == m_runs.size() || m_runs[i].start == index)
        return i;
    Run tail = m_runs[i];
    tail.length = m_runs[i].start + m_runs[i].length - index;
    tail.start = index;
    m_runs[i].length = index - m_runs[i].start;
    m_runs.insert(i + 1, tail);
    return i + 1;
}

void AttributedText::mergeAround(qsizetype from, qsizetype to)
{
    const qsizetype first = std::max<qsizetype>(from - 1, 0);
    const qsizetype last = std::min<qsizetype>(to, m_runs.size() - 1);
    if (last <= first)
        return;
    // One pass that joins equal neighbours in [first, last] and closes the gap once.
    qsizetype kept = first;
    for (qsizetype i = first + 1; i <= last; ++i) {
        if (m_runs[i].attributes == m_runs[kept].attributes) {
            m_runs[kept].length += m_runs[i].length;
        } else if (++kept != i) {
            m_runs[kept] = std::move(m_runs[i]);
        }
    }
    if (kept != last)
        m_runs.remove(kept + 1, last - kept);
}

AttributedText AttributedText::mid(int start, int length) const
{
    AttributedText out;
    start = std::clamp(start, 0, this->length());
    const int end = std::clamp(start + std::max(length, 0), start, this->length());
    for (const Run& run : m_runs) {
        const int from = std::max(run.start, start);
        const int to = std::min(run.start + run.length, end);
        if (from < to)
            out.append(m_text.mid(from, to - from), run.attributes);
    }
    return out;
}

void AttributedText::replace(int start, int length, const AttributedText& with)
{
    start = std::clamp(start, 0, this->length());
    length = std::clamp(length, 0, this->length() - start);
    // Room for the two splits and the new runs first: runs shared with a copy (the baseline a save
    // keeps) are copied here once, where the detach and the growth of each insert copied them all
    // two or three times.
    m_runs.reserve(m_runs.size() + with.m_runs.size() + 2);
    // In place: the runs of the range give way to the new ones, and only the two joints can merge.
    const qsizetype first = splitAt(start);
    const qsizetype end = splitAt(start + length);
    m_runs.remove(first, end - first);
    m_text.replace(start, length, with.m_text);
    const int shift = with.length() - length;
    for (qsizetype i = first; i < m_runs.size(); ++i)
        m_runs[i].start += shift;
    // Room made once: a piece of many runs moves the runs after it once, not once per run.
    m_runs.insert(first, with.m_runs.size(), Run{});
    for (qsizetype i = 0; i < with.m_runs.size(); ++i) {
        Run& run = m_runs[first + i];
        run = with.m_runs[i];
        run.start += start;
    }
    mergeAround(first, first + with.m_runs.size());
}

void AttributedText::writeTo(QTextDocument& document, bool dark) const
{
    QTextCursor cursor(&document);
    // One edit block: the document lays itself out once, not after every insertion. Cleared
    // inside it, the document counts the text as new and lays out only what is in sight at once,
    // the rest in steps from the event loop.
    cursor.beginEditBlock();
    document.clear();
    // Lines and runs are walked together: each run is visited by the lines it spans only.
    qsizetype run = 0;
    int lineStart = 0;
    bool firstBlock = true;
    // A text has few looks however many runs it has: their formats are made once each.
    QList<std::pair<const TextAttributes*, QTextCharFormat>> formats;
    auto formatOf = [&formats, dark](const TextAttributes& attributes) -> const QTextCharFormat& {
        for (const auto& [known, format] : std::as_const(formats))
            if (*known == attributes)
                return format;
        if (formats.size() == 16)
            formats.removeFirst();
        formats.append({&attributes, charFormat(attributes, dark)});
        return formats.last().second;
    };
    while (lineStart <= length()) {
        int lineEnd = int(m_text.indexOf(u'\n', lineStart));
        if (lineEnd < 0)
            lineEnd = length();
        while (run < m_runs.size() && m_runs[run].start + m_runs[run].length <= lineStart)
            ++run;
        const QTextBlockFormat format = blockFormat(run < m_runs.size() ? m_runs[run].attributes.paragraph : std::nullopt);
        if (firstBlock)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        firstBlock = false;
        for (qsizetype i = run; i < m_runs.size() && m_runs[i].start < lineEnd; ++i) {
            const int from = std::max(m_runs[i].start, lineStart);
            const int to = std::min(m_runs[i].start + m_runs[i].length, lineEnd);
            if (from < to)
                cursor.insertText(m_text.mid(from, to - from), formatOf(m_runs[i].attributes));
        }
        lineStart = lineEnd + 1;
    }
    cursor.endEditBlock();
}

namespace {

// Reads a document's paragraphs as styled text. The document keeps each distinct format once, by
// index: each is read once.
class DocumentReader {
public:
    const std::optional<ParagraphStyle>& paragraphOf(const QTextBlock& block)
    {
        const int index = block.blockFormatIndex();
        auto known = m_paragraphs.constFind(index);
        if (known == m_paragraphs.constEnd())
            known = m_paragraphs.insert(index, AttributedText::paragraphOf(block.blockFormat()));
        return *known;
    }
    // The line break before a paragraph: it ends the previous one, carries its style and the look
    // of the character before it.
    static void appendBreak(AttributedText& out, const TextAttributes& before, const std::optional<ParagraphStyle>& previous)
    {
        // The last character is in the last run.
        TextAttributes newline = out.isEmpty() ? before : out.runs().last().attributes;
        newline.paragraph = previous;
        out.append(QStringLiteral("\n"), newline);
    }
    void appendFragments(AttributedText& out, const QTextBlock& block, const std::optional<ParagraphStyle>& paragraph)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int lookIndex = fragment.charFormatIndex();
            auto known = m_looks.constFind(lookIndex);
            if (known == m_looks.constEnd())
                known = m_looks.insert(lookIndex, AttributedText::attributesOf(fragment.charFormat()));
            TextAttributes attributes = *known;
            attributes.paragraph = paragraph;
            out.append(fragment.text(), attributes);
        }
    }

private:
    QHash<int, std::optional<ParagraphStyle>> m_paragraphs;
    QHash<int, TextAttributes> m_looks;
};

} // namespace

AttributedText AttributedText::fromDocument(const QTextDocument& document)
{
    AttributedText out;
    // Room for the text and a few runs a paragraph at once; more runs grow the list in place (they
    // are moved as bytes). Counting the fragments first would walk the document twice.
    out.reserve(document.characterCount(), qsizetype(document.blockCount()) * 4);
    DocumentReader reader;
    std::optional<ParagraphStyle> previous;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const std::optional<ParagraphStyle>& paragraph = reader.paragraphOf(block);
        if (block != document.begin())
            DocumentReader::appendBreak(out, {}, previous);
        previous = paragraph;
        reader.appendFragments(out, block, paragraph);
    }
    return out;
}

bool AttributedText::readChangeFrom(const QTextDocument& document, int start, int end, int oldLength)
{
    const int length = document.characterCount() - 1;
    if (start < 0 || end < start || end > length || oldLength < 0 || length - (end - start) + oldLength != this->length())
        return false;
    const QTextBlock first = document.findBlock(start);
    QTextBlock last = document.findBlock(end);
    if (!first.isValid() || !last.isValid())
        return false;
    // A line break takes the look of the character before it: the breaks after empty paragraphs
    // that follow the change may have changed too.
    while (last.next().isValid() && last.next().length() == 1)
        last = last.next();
    const int from = first.position();
    const int to = last.next().isValid() ? last.next().position() : length;
    // Before `from` nothing changed: the break before the first paragraph read stays as it was.
    const TextAttributes before = from > 0 ? attributesAt(from - 1) : TextAttributes{};
    DocumentReader reader;
    AttributedText piece;
    std::optional<ParagraphStyle> previous;
    for (QTextBlock block = first;; block = block.next()) {
        const std::optional<ParagraphStyle>& paragraph = reader.paragraphOf(block);
        if (block != first)
            DocumentReader::appendBreak(piece, before, previous);
        previous = paragraph;
        reader.appendFragments(piece, block, paragraph);
        if (block == last)
            break;
    }
    if (last.next().isValid())
        DocumentReader::appendBreak(piece, before, previous);
    replace(from, to - from - (end - start) + oldLength, piece);
    return true;
}

} // namespace wyvra
