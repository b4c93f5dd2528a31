// Markdown answers laid out as editor text: headings, list markers with hanging indents, quotes,
// code boxes, tables of box-drawing characters, and inline emphasis, code spans and links.
#include "Wyvra/richtext/MarkdownImport.h"

#include "Wyvra/richtext/MarkdownInline.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/ui/SystemColors.h"
#include "platform/text/Characters.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::MarkdownImport {

namespace {

using namespace MarkdownParsing;

// Indent added per list level: a bullet at level 2 starts at 28, and its wrapped lines begin one
// marker width further in.
constexpr double listIndent = 14;
constexpr double blockLineSpacing = 3;
constexpr double quoteIndent = 16;
constexpr double codeIndent = 8;
constexpr double codeSizeFactor = 0.9;
constexpr int dividerLength = 24;

RichColor pairOf(QColor ui::SystemColors::*field, double opacity = 1)
{
    QColor light = ui::SystemColors::of(ui::Scheme::light).*field;
    QColor dark = ui::SystemColors::of(ui::Scheme::dark).*field;
    light.setAlphaF(light.alphaF() * opacity);
    dark.setAlphaF(dark.alphaF() * opacity);
    return {light, dark};
}

// Fixed rather than a light and dark pair because codeBackground() is fixed too: the two must be
// changed together or code could lose its contrast in one scheme.
RichColor codeForeground()
{
    return RichColor::fixed(QColor::fromRgbF(0.93f, 0.93f, 0.93f));
}

RichColor codeBackground()
{
    return RichColor::fixed(QColor::fromRgbF(0.10f, 0.11f, 0.15f));
}

RichColor importLinkColor()
{
    return RichColor::fixed(QColor(0x0A, 0x84, 0xFF));
}

RichFont monospaced(double pointSize)
{
    RichFont font;
    font.monospace = true;
    font.pointSize = pointSize;
    return font;
}

bool isNumbered(const Kind& kind)
{
    return std::holds_alternative<Numbered>(kind);
}

// The first test that fits decides, so the order matters. A heading next gives 16 even after a
// code box, and a heading before a table gives 8 because that test comes ahead of the one for
// boxes. Without a next block the space is 0, so the text does not end in a gap.
double spacingAfter(const Kind& block, const Kind* next)
{
    if (!next)
        return 0;
    const bool blockIsBox = std::holds_alternative<CodeBlock>(block) || std::holds_alternative<MDTable>(block)
                            || std::holds_alternative<Divider>(block);
    const bool nextIsBox = std::holds_alternative<CodeBlock>(*next) || std::holds_alternative<MDTable>(*next)
                           || std::holds_alternative<Divider>(*next);
    if (std::holds_alternative<Heading>(*next))
        return 16;
    if (std::holds_alternative<Bullet>(block) && std::holds_alternative<Bullet>(*next))
        return 3;
    if (isNumbered(block) && isNumbered(*next))
        return 3;
    // A nested bullet next to a numbered item counts as part of the same list and stays close at
    // 3; a top-level bullet there counts as a separate list and gets 10. The test below mirrors
    // this for a number followed by a bullet.
    if (const auto* bullet = std::get_if<Bullet>(&block); bullet && isNumbered(*next))
        return bullet->level > 0 ? 3 : 10;
    if (const auto* nextBullet = std::get_if<Bullet>(next); nextBullet && isNumbered(block))
        return nextBullet->level > 0 ? 3 : 10;
    if (std::holds_alternative<Heading>(block))
        return 8;
    if (blockIsBox || nextIsBox)
        return 12;
    return 10;
}

// Leaves the foreground unset on purpose of the last pass in importMarkdown(), which gives the
// label colour to whatever still has none.
TextAttributes withFont(const RichFont& font)
{
    TextAttributes attributes;
    attributes.font = font;
    return attributes;
}

// Replaces the paragraph style of the whole text, line breaks included, so anything set on a
// paragraph earlier is lost. Tables, whose lines differ in style, must not go through here.
void setParagraph(AttributedText& text, const ParagraphStyle& style)
{
    text.modify(0, text.length(), [&style](TextAttributes& a) { a.paragraph = style; });
}

// Compiled once, at the first call. Each pattern has a single group holding the text to keep,
// which cleanedCell() puts in place of the whole match; for a link that is the label, and the
// target is dropped.
const QList<QRegularExpression>& cellCleaners()
{
    static const QList<QRegularExpression> cleaners = [] {
        QList<QRegularExpression> list;
        // Double stars must come before single ones: with the single pattern first, **x** would
        // shrink to *x* and the double pattern would no longer find it.
        for (const QString& pattern :
             {u"\\[([^\\]\\n]+)\\]\\(([^)\\s]+)\\)"_s, u"`([^`\\n]+)`"_s, u"\\*\\*\\*([^*\\n]+)\\*\\*\\*"_s,
              u"\\*\\*([^*\\n]+)\\*\\*"_s, u"\\*([^*\\n]+)\\*"_s, u"__([^_\\n]+)__"_s,
              u"(?<![\\w])_([^_\\n]+)_(?![\\w])"_s, u"~~([^~\\n]+)~~"_s}) {
            // Lets \w match letters beyond ASCII, so the guards around the single underscore work
            // in other scripts as well. They keep names such as snake_case_name whole.
            QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
            if (expression.isValid()) // a pattern that does not compile is passed over
                list.append(expression);
        }
        return list;
    }();
    return cleaners;
}

// Table cells are plain text padded by character count, so inline markers are removed instead of
// styled. The patterns run one after another on the same string, which resolves nesting: **`a`**
// first becomes **a** and then a.
QString cleanedCell(QString text)
{
    // Word joiners have no width but would count as characters and upset the padding; they go
    // before the early return so that plain cells lose them too.
    text.remove(QChar(0x2060));
    // Every pattern needs one of these characters: plain cells skip them all.
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c == u'[' || c == u'`' || c == u'*' || c == u'_' || c == u'~'; }))
        return text;
    for (const QRegularExpression& cleaner : cellCleaners())
        text.replace(cleaner, u"\\1"_s);
    return text;
}

// Characters as the user sees them; text without combining marks or surrogates counts its units.
qsizetype shownLength(const QString& text)
{
    const bool simple = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x300; });
    return simple ? text.size() : platform::characterCount(text);
}

// Takes off spaces and tabs but leaves line breaks. A text of blanks alone ends with start equal
// to end and gives an empty string.
QString trimmedHorizontal(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

// Every digit is measured as a zero, so "17. " and "42. " both become "00. ", share one cache
// entry and get the same width even in a font with uneven digits. The space after the marker is
// part of the width. The cache has no lock: calls must stay on one thread.
double measuredMarkerWidth(const QString& marker, const RichFont& font)
{
    QString zeros = marker;
    for (QChar& c : zeros) {
        if (c.isNumber())
            c = u'0';
    }
    // Measuring is slow next to laying out a block; widths are kept per font and marker.
    static QHash<QString, double> measured;
    // The key has to name every font property qtFont() reads. A property added there and left out
    // here would let two different fonts share one width.
    const QString key = zeros + u'|' + font.family + u'|' + QString::number(font.pointSize) + (font.bold ? u"b"_s : u""_s)
                        + (font.italic ? u"i"_s : u""_s) + (font.monospace ? u"m"_s : u""_s);
    if (const auto it = measured.constFind(key); it != measured.cend())
        return *it;
    const double width = QFontMetricsF(qtFont(font)).horizontalAdvance(zeros);
    measured.insert(key, width);
    return width;
}

} // namespace

// A monospaced font takes the system's fixed family and ignores the family asked for; an empty
// family keeps the application's font.
QFont qtFont(const RichFont& font)
{
    QFont qt = font.monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    if (!font.monospace && !font.family.isEmpty())
        qt.setFamilies({font.family});
    // Sizes in RichFont are larger than Qt's points by a third: 16 becomes 12 points. Measuring
    // and drawing must both use this conversion, or hanging indents would not match their markers.
    qt.setPointSizeF(font.pointSize * 0.75);
    qt.setBold(font.bold);
    qt.setItalic(font.italic);
    return qt;
}

double markerWidth(const QString& marker, const RichFont& font)
{
    // An import asks for the same few markers in one font again and again: those answer at once.
    struct Recent {
        QString marker;
        RichFont font;
        double width = 0;
    };
    // A small ring in front of the hash, which spares building the key string. The ninth distinct
    // marker overwrites the first slot; a hit does not renew an entry's place. Like the hash, it
    // is unlocked.
    static std::array<Recent, 8> recent;
    static std::size_t nextRecent = 0;
    for (const Recent& hit : recent) {
        // Unused slots hold a null marker, which Qt compares equal to an empty one; without the
        // null test an empty marker could match such a slot and get its width of 0.
        if (!hit.marker.isNull() && hit.marker == marker && hit.font == font)
            return hit.width;
    }
    const double width = measuredMarkerWidth(marker, font);
    recent[nextRecent] = {marker, font, width};
    nextRecent = (nextRecent + 1) % recent.size();
    return width;
}

// One column for all the numbered items of a text: with items 1 to 12 the width is that of "12. ",
// so the wrapped lines of item 3 start level with those of item 12. It therefore needs the full
// block list before any block is laid out. Without numbered items it is 0.
double numberedMarkerWidth(const QList<Kind>& blocks, const RichFont& font)
{
    double widest = 0;
    for (const Kind& block : blocks) {
        if (const auto* numbered = std::get_if<Numbered>(&block))
            widest = std::max(widest, markerWidth(QString::number(numbered->number) + u". "_s, font));
    }
    return widest;
}

// Breaks a cell greedily at spaces into lines of at most `width` shown characters. With a width of
// 8, "alpha be gamma" gives "alpha be" (5 + 1 + 2) and "gamma". The width must be at least 1, or
// cutting a long word would never finish. The result holds at least one line, so an empty cell
// still takes up its place in the row.
QStringList wrapCell(const QString& text, int width)
{
    QStringList lines;
    const QString cleaned = trimmedHorizontal(QString(text).replace(u'\n', u' '));
    if (cleaned.isEmpty())
        return {QString()};
    // Most cells are short plain text with single spaces: they are their own only line.
    if (cleaned.size() <= width && !cleaned.contains(u"  "_s)
        && std::all_of(cleaned.cbegin(), cleaned.cend(), [](QChar c) { return c.unicode() < 0x300; }))
        return {cleaned};
    QString current;
    for (QString word : cleaned.split(u' ', Qt::SkipEmptyParts)) {
        // A word wider than the cell is cut into full pieces, after the line in progress is
        // closed. At width 6 a word of 16 letters leaves two lines of 6, and its last 4 letters go
        // on as an ordinary word that others may join.
        while (shownLength(word) > width) {
            if (!current.isEmpty()) {
                lines.append(current);
                current.clear();
            }
            // Cutting by units is right only when each character is one unit; otherwise it could
            // split a surrogate pair or part a letter from its combining mark.
            const QString head = shownLength(word) == word.size() ? word.left(width) : platform::leadingCharacters(word, width);
            lines.append(head);
            // Advances by the units of the piece, which can be more than `width` when characters
            // take several units.
            word = word.mid(head.size());
        }
        if (word.isEmpty())
            continue;
        if (current.isEmpty())
            current = word;
        else if (shownLength(current) + 1 + shownLength(word) <= width)
            current += u' ' + word;
        else {
            lines.append(current);
            current = word;
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// Wraps each cell by itself and lets the tallest set the number of lines; shorter cells are filled
// up with blanks. Cells missing from a short row are empty, those beyond `columns` are dropped,
// and a column without an alignment is leading.
QStringList tableRowLines(const QStringList& row, int columns, int width, const QList<MDAlignment>& alignments)
{
    QList<QStringList> cells;
    qsizetype height = 1;
    for (int column = 0; column < columns; ++column) {
        const QString cell = column < row.size() ? row[column] : QString();
        cells.append(wrapCell(cleanedCell(cell), width));
        height = std::max(height, cells.last().size());
    }
    QStringList lines;
    for (qsizetype index = 0; index < height; ++index) {
        // "│ cell │ cell │", each cell padded to the width by its alignment, built in one string.
        QString line;
        // One opening bar, then for each column a space, the cell, a space and a bar: three
        // columns of 13 take 1 + 3 * 16 = 49, the same length as the ruled lines.
        line.reserve(1 + columns * (width + 3));
        line += u'│';
        for (int column = 0; column < columns; ++column) {
            const QString text = index < cells[column].size() ? cells[column][index] : QString();
            const MDAlignment alignment = column < alignments.size() ? alignments[column] : MDAlignment::leading;
            const int spare = std::max(0, width - int(shownLength(text)));
            // When centring leaves an odd number of spaces the extra one goes after the text: 5
            // spare become 2 before and 3 after.
            const int before = alignment == MDAlignment::trailing ? spare : alignment == MDAlignment::center ? spare / 2 : 0;
            line += u' ';
            line.resize(line.size() + before, u' ');
            line += text;
            line.resize(line.size() + spare - before, u' ');
            line += u" │"_s;
        }
        lines.append(std::move(line));
    }
    return lines;
}

// Draws the table as lines of monospaced text, so the grid holds only while every line has the
// same number of columns. No columns gives an empty text, which importMarkdown() skips.
AttributedText attributedTable(const MDTable& table, const RichFont& base, double spacingAfter)
{
    const int columns = columnCount(table.header, table.rows);
    if (columns < 1)
        return {};
    // A base of 16 gives 10.4, rounded to 10; a base of 13 rounds to 8 and is raised to 9, and one
    // of 20 rounds to 13 and is held at 11.
    const double size = std::clamp(std::round(base.pointSize * 0.65), 9.0, 11.0);
    const RichFont font = monospaced(size);
    const RichFont headerFont = boldFont(font);
    // Keeps tables of two to five columns near one total width: cells of 21, 13, 9 and 6 make
    // lines of 49, 49, 49 and 46 characters. From six columns on, cells stay at 6 and the table
    // grows by 9 a column.
    const int width = columns <= 2 ? 21 : columns <= 5 ? 48 / columns - 3 : 6;

    struct Line {
        QString text;
        bool header = false;
        std::optional<RichColor> background;
    };
    QList<Line> lines;
    // Two more than the cell for the spaces on its sides, so the joins of a rule stand exactly
    // over the bars.
    const QString segment = QString(width + 2, u'─');
    auto rule = [&](char16_t left, char16_t join, char16_t right) {
        QString line;
        line.reserve(1 + columns * (segment.size() + 1));
        line += QChar(left);
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                line += QChar(join);
            line += segment;
        }
        line += QChar(right);
        return line;
    };
    lines.append({rule(u'┌', u'┬', u'┐')});
    if (!table.header.isEmpty()) {
        const RichColor headerBackground = pairOf(&ui::SystemColors::secondaryLabel, 0.16);
        for (const QString& line : tableRowLines(table.header, columns, width, table.alignments))
            lines.append({line, true, headerBackground});
        lines.append({rule(u'├', u'┼', u'┤')});
    }
    const RichColor stripeBackground = pairOf(&ui::SystemColors::secondaryLabel, 0.05);
    for (qsizetype index = 0; index < table.rows.size(); ++index) {
        std::optional<RichColor> stripe;
        // Stripes go by table row and not by line: all lines of a wrapped row share one
        // background.
        if (index % 2 == 1)
            stripe = stripeBackground;
        for (const QString& line : tableRowLines(table.rows[index], columns, width, table.alignments))
            lines.append({line, false, stripe});
    }
    lines.append({rule(u'└', u'┴', u'┘')});

    AttributedText out;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        ParagraphStyle style;
        style.wrapsByCharacter = true;
        if (index == lines.size() - 1)
            style.paragraphSpacing = spacingAfter;
        TextAttributes attributes;
        attributes.font = line.header ? headerFont : font;
        attributes.foreground = RichColor::label();
        attributes.paragraph = style;
        attributes.background = line.background;
        out.append(line.text, attributes);
        if (index < lines.size() - 1) {
            // The break keeps the font and paragraph style of its line but not the background, so
            // the shading ends at the last bar.
            attributes.background.reset();
            out.append(u"\n"_s, attributes);
        }
    }
    return out;
}

// Builds one block without its closing line break, which importMarkdown() adds. `numberedColumn`
// is the shared width from numberedMarkerWidth(). The spacing is put on all paragraphs of the
// block here, and the caller then clears it from all but the last.
AttributedText attributedBlock(const Kind& block, const RichFont& base, double numberedColumn, double spacingAfter)
{
    ParagraphStyle style;
    style.paragraphSpacing = spacingAfter;
    AttributedText out;
    if (const auto* heading = std::get_if<Heading>(&block)) {
        const double factor = heading->level == 1 ? 1.36 : heading->level == 2 ? 1.18 : 1.06;
        // A heading starts from a fresh font and takes just the size from the base: 16 gives 22,
        // 19 and 17 for levels 1, 2 and 3 or deeper.
        RichFont font;
        font.pointSize = std::round(base.pointSize * factor);
        out = inlineStyled(heading->text, boldFont(font));
    } else if (const auto* bullet = std::get_if<Bullet>(&block)) {
        const QString marker = bullet->level == 0 ? u"• "_s : u"◦ "_s;
        out.append(marker, withFont(base));
        out.append(inlineStyled(bullet->text, base));
        style.firstLineHeadIndent = listIndent * bullet->level;
        // The first line starts at the marker and wrapped lines start after it, under the text.
        // This holds because the marker measured is the very string appended above, space
        // included.
        style.headIndent = listIndent * bullet->level + markerWidth(marker, base);
        style.lineSpacing = blockLineSpacing;
    } else if (const auto* numbered = std::get_if<Numbered>(&block)) {
        out.append(QString::number(numbered->number) + u". "_s, withFont(base));
        out.append(inlineStyled(numbered->text, base));
        style.firstLineHeadIndent = listIndent * numbered->level;
        style.headIndent = listIndent * numbered->level + numberedColumn;
        style.lineSpacing = blockLineSpacing;
    } else if (const auto* quote = std::get_if<Quote>(&block)) {
        out = inlineStyled(quote->text, italicFont(base));
        style.firstLineHeadIndent = quoteIndent;
        style.headIndent = quoteIndent;
        // Runs after the inline styling and covers the whole quote. Links inside it get their own
        // colour back in the last pass of importMarkdown().
        out.modify(0, out.length(),
                   [](TextAttributes& a) { a.foreground = pairOf(&ui::SystemColors::secondaryLabel); });
    } else if (const auto* table = std::get_if<MDTable>(&block)) {
        // Returns at once because the shared style set at the end would wipe out the table's own
        // wrapping and spacing.
        return attributedTable(*table, base, spacingAfter);
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block)) {
        out = inlineStyled(paragraph->text, base);
        style.lineSpacing = blockLineSpacing;
    } else if (std::holds_alternative<Divider>(block)) {
        TextAttributes attributes = withFont(base);
        attributes.foreground = pairOf(&ui::SystemColors::tertiaryLabel);
        out.append(QString(dividerLength, u'─'), attributes);
    } else if (const auto* code = std::get_if<CodeBlock>(&block)) {
        // The background is painted behind characters only, so shorter lines are padded to the
        // longest: lines of 4 and 10 get 6 and 0 spaces. Empty lines are filled as well and leave
        // no hole in the box.
        QStringList lines = code->code.split(u'\n');
        qsizetype longest = 0;
        for (const QString& line : lines)
            longest = std::max(longest, line.size());
        for (QString& line : lines)
            line += QString(longest - line.size(), u' '); // a rectangle of dark background
        TextAttributes attributes = withFont(monospaced(base.pointSize * codeSizeFactor));
        attributes.foreground = codeForeground();
        attributes.background = codeBackground();
        out.append(lines.join(u'\n'), attributes);
        style.firstLineHeadIndent = codeIndent;
        style.headIndent = codeIndent;
        style.wrapsByCharacter = true;
        style.lineSpacing = blockLineSpacing;
    }
    setParagraph(out, style);
    return out;
}

} // namespace wyvra::MarkdownImport

namespace wyvra {

// Parses the markdown into blocks, lays out each with the spacing its successor calls for, joins
// them with line breaks and settles the colours last. applySentenceSuggestion() puts the result in
// place of the original paragraph.
AttributedText RichTextController::importMarkdown(const QString& markdown, const RichFont& baseFont)
{
    using namespace MarkdownImport;
    AttributedText result;
    const QList<MarkdownParsing::Kind> blocks = MarkdownParsing::parseBlocks(markdown);
    const double numberedColumn = numberedMarkerWidth(blocks, baseFont);
    // About as many characters as the markdown, and a few runs a block.
    result.reserve(markdown.size(), blocks.size() * 4);
    for (qsizetype index = 0; index < blocks.size(); ++index) {
        const bool last = index == blocks.size() - 1;
        const double spacing = spacingAfter(blocks[index], last ? nullptr : &blocks[index + 1]);
        AttributedText block = attributedBlock(blocks[index], baseFont, numberedColumn, spacing);
        if (block.isEmpty())
            continue;
        // Only the block's last paragraph keeps the spacing after it.
        if (const qsizetype lastBreak = block.text().lastIndexOf(u'\n'); lastBreak >= 0) {
            // The range includes the break itself, since it belongs to the paragraph it ends. In a
            // code box "a\nb\nc" positions 0 to 3 lose the spacing and "c" keeps it; otherwise
            // gaps would open between the lines of the box.
            block.modify(0, int(lastBreak) + 1, [](TextAttributes& a) {
                if (a.paragraph && a.paragraph->paragraphSpacing != 0)
                    a.paragraph->paragraphSpacing = 0;
            });
        }
        if (!last) {
            // The joining break copies the last character's font and paragraph style so that the
            // paragraph stays uniform, but drops what would show or reach past the text. The block
            // is not empty here, so there is a last character to read.
            TextAttributes end = block.attributesAt(block.length() - 1);
            end.background.reset();
            end.link.reset();
            end.underline = 0;
            end.strike = 0;
            block.append(u"\n"_s, end);
        }
        result.append(std::move(block));
    }
    // Needs to run after all blocks are in: quotes, code and dividers keep the colours they set,
    // while a link overrides whatever colour it had.
    result.modify(0, result.length(), [](TextAttributes& a) {
        if (!a.foreground)
            a.foreground = RichColor::label();
        if (a.link) {
            a.foreground = importLinkColor();
            a.underline = 1;
        }
    });
    return result;
}

// Length of a marker such as "12. ", here 4, or 0 when the line does not open with one. "1.5"
// fails for want of a space after the dot, and "1." is too short. Leading blanks also give 0, so
// callers trim first.
int RichTextController::numberedMarkerLength(QStringView line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isNumber())
        ++digits;
    if (digits == 0 || digits + 1 >= line.size() || line[digits] != u'.' || line[digits + 1] != u' ')
        return 0;
    return int(digits + 2);
}

// A guess from common signs, made before importing: applySentenceSuggestion() inserts text that
// fails it as it is, in the format of the first replaced character. Emphasis with single stars,
// links and quotes do not count by themselves.
bool RichTextController::looksLikeMarkdown(const QString& text)
{
    using namespace MarkdownImport;
    if (text.contains(u"```"_s) || text.contains(u"|---"_s))
        return true;
    for (const QString& pair : {u"**"_s, u"__"_s, u"~~"_s}) {
        // More than two parts means the marker occurs at least twice: "a **b** c" splits into
        // three, while "2 ** 3" splits into two and passes as plain text.
        if (text.split(pair).size() > 2)
            return true;
    }
    for (const QString& raw : text.split(u'\n')) {
        // Trimmed so that indented list items are recognised as well.
        const QString line = trimmedHorizontal(raw);
        for (const QString& opening : {u"# "_s, u"## "_s, u"### "_s, u"- "_s, u"* "_s, u"+ "_s}) {
            if (line.startsWith(opening))
                return true;
        }
        if (numberedMarkerLength(line) > 0)
            return true;
    }
    return false;
}

} // namespace wyvra
