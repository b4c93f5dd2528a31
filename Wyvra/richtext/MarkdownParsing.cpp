/*
 * Turns raw markdown into a flat list of blocks and, from that, into plain text. parseBlocks()
 * walks the lines once and emits headings, items, quotes, code, tables and paragraphs;
 * blockItems() then adds dividers before larger headings and gives each block a key and a gap
 * above it. cachedItems() joins the two steps behind a memo shared by the process, and plainText()
 * reads its blocks from there. Inline markers stay in the blocks' text until stripInlineMarkers()
 * removes them. The line tests expect a line already trimmed, except indentLevel(), which needs
 * the raw one.
 */
#include "Wyvra/richtext/MarkdownParsing.h"

#include "Wyvra/richtext/MarkdownMemo.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::MarkdownParsing {

namespace {

// Separator_Space also covers no-break and ideographic spaces, so a line padded with those trims
// like one padded with plain spaces.
bool isMdWhitespace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isMdWhitespaceOrNewline(QChar c)
{
    const auto category = c.category();
    return c == u'\t' || category == QChar::Separator_Space || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph || (c.unicode() >= 0x0A && c.unicode() <= 0x0D)
           || c.unicode() == 0x85;
}

// Text made up wholly of matching characters ends with start == end and gives an empty string; the
// second loop's bound keeps end from passing start.
template <typename Test>
QString trimmedBy(const QString& text, Test test)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && test(text[start]))
        ++start;
    while (end > start && test(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Counts characters as a reader sees them, so a letter with a combining accent is one. The finder
// starts at 0 and returns -1 past the end, which ends the loop and gives 0 for empty text.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Holds up to 120 parsed texts; inserting when it is full drops them all first. Callers get a
// reference to the one instance and rely on the memo's own lock.
MarkdownMemo<QList<MDBlockItem>>& blockMemo()
{
    static MarkdownMemo<QList<MDBlockItem>> memo(120);
    return memo;
}

// Accepts an optional sign and ASCII digits only: "12" and "-3" pass, while "", "+" and "1a" give
// nothing. The digits are checked by hand because toLongLong() would also accept surrounding
// whitespace. A number too large for 64 bits gives nothing, so its line is not taken as a numbered
// item.
std::optional<qint64> decimalInteger(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = (text[0] == u'+' ? text.mid(1) : text).toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Ends the paragraph being collected. It has to run before another kind of block is appended, or
// the text would land after a block that follows it in the source. An empty buffer does nothing,
// so calling it repeatedly adds no blocks.
void flushParagraph(QStringList& buffer, QList<Kind>& result)
{
    if (buffer.isEmpty())
        return;
    const QString text = trimmedWhitespaceAndNewlines(buffer.join(u'\n'));
    buffer.clear();
    if (text.isEmpty())
        return;
    // A paragraph that is a single emphasized line becomes a level 3 heading, and so also gets the
    // divider that blockItems() puts before such headings.
    if (const auto heading = boldLineHeading(text))
        result.append(Heading{3, *heading});
    else
        result.append(Paragraph{text});
}

const QRegularExpression& pattern(int index)
{
    // stripInlineMarkers() applies these in index order, and each keeps its text in group 1. Three
    // stars come before two and two before one, so a longer marker is not half consumed by a
    // shorter one. The single underscore pattern refuses word characters on its outer sides, which
    // leaves snake_case_name intact.
    static const QRegularExpression patterns[] = {
        QRegularExpression(u"\\[([^\\]\\n]+)\\]\\(([^)\\s]+)\\)"_s, QRegularExpression::UseUnicodePropertiesOption),
        QRegularExpression(u"`([^`\\n]+)`"_s),
        QRegularExpression(u"\\*\\*\\*([^*\\n]+)\\*\\*\\*"_s),
        QRegularExpression(u"\\*\\*([^*\\n]+)\\*\\*"_s),
        QRegularExpression(u"\\*([^*\\n]+)\\*"_s),
        QRegularExpression(u"__([^_\\n]+)__"_s),
        QRegularExpression(u"(?<![\\w])_([^_\\n]+)_(?![\\w])"_s, QRegularExpression::UseUnicodePropertiesOption),
        QRegularExpression(u"~~([^~\\n]+)~~"_s),
    };
    return patterns[index];
}

} // namespace

QString trimmedWhitespace(const QString& text) { return trimmedBy(text, isMdWhitespace); }
QString trimmedWhitespaceAndNewlines(const QString& text) { return trimmedBy(text, isMdWhitespaceOrNewline); }

QString kindCode(const Kind& kind)
{
    // Indexed by the variant's alternative, so the order here must follow the order of
    // alternatives in Kind; a new or moved alternative needs the same change in this array.
    static const char* const codes[] = {"code", "h", "ul", "ol", "quote", "table", "p", "hr"};
    return QString::fromLatin1(codes[kind.index()]);
}

// Splits a table line into trimmed cells, without the outer pipes: "| a | b |" gives "a" and "b".
// An empty line still gives one empty cell, so the result is never an empty list.
QStringList tableCells(const QString& line)
{
    QString t = trimmedWhitespace(line);
    // Escaped pipes are hidden behind a null character until the split is done, then come back as
    // plain pipes: "a \| b | c" gives "a | b" and "c".
    t.replace(u"\\|"_s, QString(QChar(0)));
    if (t.startsWith(u'|'))
        t.remove(0, 1);
    if (t.endsWith(u'|'))
        t.chop(1);
    QStringList cells;
    for (QString part : t.split(u'|')) {
        part.replace(QChar(0), u'|');
        cells << trimmedWhitespace(part);
    }
    return cells;
}

// Reads the line under a table's header, or gives nothing when it is not one. ":--|:-:|--:" gives
// leading, center, trailing. There is one alignment per cell of this line, which need not equal
// the number of header cells. A bare "---" also passes, as one leading column.
std::optional<QList<MDAlignment>> separatorAlignments(const QString& line)
{
    const QString t = trimmedWhitespace(line);
    if (!t.contains(u'-'))
        return std::nullopt;
    for (const QChar c : t)
        if (c != u'-' && c != u':' && c != u'|' && c != u' ')
            return std::nullopt;
    QList<MDAlignment> alignments;
    for (const QString& cell : tableCells(t)) {
        if (!cell.contains(u'-'))
            return std::nullopt;
        for (const QChar c : cell)
            if (c != u'-' && c != u':')
                return std::nullopt;
        if (cell.startsWith(u':') && cell.endsWith(u':'))
            alignments << MDAlignment::center;
        else if (cell.endsWith(u':'))
            alignments << MDAlignment::trailing;
        else
            alignments << MDAlignment::leading;
    }
    return alignments;
}

bool isDivider(const QString& trimmedLine)
{
    // Spaces between the marks do not count, so "- - -" is a divider; parseBlocks() therefore asks
    // this before bulletText(), which would take the same line as an item.
    QString compact = trimmedLine;
    compact.remove(u' ');
    if (compact.size() < 3)
        return false;
    for (const QChar marker : {u'-', u'*', u'_'})
        if (std::all_of(compact.cbegin(), compact.cend(), [marker](QChar c) { return c == marker; }))
            return true;
    return false;
}

std::optional<std::pair<int, QString>> headingLine(const QString& trimmedLine)
{
    if (!trimmedLine.startsWith(u'#'))
        return std::nullopt;
    int hashes = 0;
    while (hashes < trimmedLine.size() && trimmedLine[hashes] == u'#')
        ++hashes;
    // The size test must precede the index, since a line of hashes alone has no character after
    // them. "#tag" without a space and seven or more hashes are not headings.
    if (hashes > 6 || hashes == trimmedLine.size() || trimmedLine[hashes] != u' ')
        return std::nullopt;
    QString text = trimmedWhitespace(trimmedLine.mid(hashes + 1));
    // Closing hashes are dropped, and the second trim removes the space that stood before them:
    // "## Title ##" gives level 2 and "Title".
    while (text.endsWith(u'#'))
        text.chop(1);
    return std::pair{hashes, trimmedWhitespace(text)};
}

std::optional<QString> bulletText(const QString& trimmedLine)
{
    // The space after the mark is part of the prefix, so "**bold**" is not an item. A lone "-" is
    // not one either, because trimming has already taken its space.
    for (const QString& prefix : {u"- "_s, u"* "_s, u"+ "_s, u"\u2022 "_s, u"\u25E6 "_s})
        if (trimmedLine.startsWith(prefix))
            return trimmedWhitespace(trimmedLine.mid(prefix.size()));
    return std::nullopt;
}

// Every two columns of indent make a level, a tab counting as two columns, up to level 3: three
// spaces give 1, two tabs give 2, ten spaces give 3. A trimmed line would give 0.
int indentLevel(const QString& rawLine)
{
    int count = 0;
    for (const QChar c : rawLine) {
        if (c == u' ')
            count += 1;
        else if (c == u'\t')
            count += 2;
        else
            break;
    }
    return std::min(count / 2, 3);
}

// Finds a one-line paragraph that is wholly emphasized, with a colon allowed inside or outside the
// marker: "**Result:**" and "**Result**:" both give "Result". Longer lines, over 140 visible
// characters, stay paragraphs.
std::optional<QString> boldLineHeading(const QString& paragraph)
{
    if (paragraph.contains(u'\n') || graphemeCount(paragraph) > 140)
        return std::nullopt;
    for (const QString& marker : {u"**"_s, u"*"_s}) {
        if (!paragraph.startsWith(marker))
            continue;
        QString rest = paragraph.mid(marker.size());
        if (rest.endsWith(marker + u':'))
            rest.chop(marker.size() + 1);
        else if (rest.endsWith(marker))
            rest.chop(marker.size());
        else
            continue;
        QString inner = trimmedWhitespaceAndNewlines(rest);
        if (inner.endsWith(u':'))
            inner.chop(1);
        // A star left inside means the markers did not wrap the line as one: "**a** and **b**"
        // leaves "a** and **b" and stays a paragraph.
        if (!inner.isEmpty() && !inner.contains(u'*'))
            return inner;
    }
    return std::nullopt;
}

// Each branch consumes at least one line, so the loop ends. Fences come first, as their contents
// must not be read as markdown, then tables, which need the next line too, and then the
// single-line kinds. What matches none is collected in the buffer until a blank line or another
// block flushes it.
QList<Kind> parseBlocks(const QString& raw)
{
    QList<Kind> result;
    QStringList buffer;
    const QStringList lines = raw.split(u'\n');
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString& line = lines[i];
        const QString trimmed = trimmedWhitespace(line);

        if (trimmed.startsWith(u"```"_s)) {
            flushParagraph(buffer, result);
            const QString language = trimmedWhitespace(trimmed.mid(3));
            QStringList code;
            ++i;
            // Code lines are kept untrimmed to preserve their indentation. Without a closing fence
            // the code runs to the end of the text, which suits an answer still being streamed.
            while (i < lines.size() && !trimmedWhitespace(lines[i]).startsWith(u"```"_s))
                code << lines[i++];
            ++i; // the closing fence, when there is one
            result.append(CodeBlock{language.isEmpty() ? std::nullopt : std::optional(language), code.join(u'\n')});
            continue;
        }
        if (trimmed.contains(u'|') && i + 1 < lines.size()) {
            QStringList header;
            std::optional<QList<MDAlignment>> alignments;
            // The pipe alone does not make a table: the following line must be a separator.
            // Otherwise control falls through and the line is tested as the other kinds.
            if ((alignments = separatorAlignments(lines[i + 1])))
                header = tableCells(trimmed);
            // A header wider than a table may be stays text.
            if (alignments && header.size() <= tableColumnLimit) {
                // The header has at least one cell, so the division below never meets zero. The
                // subtracted one is the header's own row: a limit of 100 cells and 4 columns would
                // allow 24 rows per table.
                flushParagraph(buffer, result);
                // The header sets the columns: longer rows lose their extra cells. A table that
                // reaches the cell limit goes on as another with the same header.
                const qsizetype rowsPerTable = std::max<qsizetype>(1, tableCellLimit / header.size() - 1);
                MDTable table{header, {}, *alignments};
                i += 2;
                while (i < lines.size()) {
                    const QString row = trimmedWhitespace(lines[i]);
                    if (row.isEmpty() || !row.contains(u'|'))
                        break;
                    // Further separator lines within the body are skipped rather than shown as
                    // rows.
                    if (!separatorAlignments(lines[i])) {
                        // The full table is appended only once another row is waiting, so a body
                        // that exactly fills it leaves no empty table behind. Clearing just the
                        // rows keeps the header and alignments for the next part.
                        if (table.rows.size() == rowsPerTable) {
                            result.append(table);
                            table.rows.clear();
                        }
                        QStringList cells = tableCells(row);
                        if (cells.size() > header.size())
                            cells.resize(header.size());
                        table.rows << std::move(cells);
                    }
                    ++i;
                }
                result.append(std::move(table));
                continue;
            }
        }
        // `line` still refers to the line just read, as `lines` does not change; the indent levels
        // below depend on that.
        ++i;
        if (isDivider(trimmed)) {
            flushParagraph(buffer, result);
            result.append(Divider{});
        } else if (const auto heading = headingLine(trimmed)) {
            flushParagraph(buffer, result);
            result.append(Heading{heading->first, heading->second});
        } else if (const auto bullet = bulletText(trimmed)) {
            flushParagraph(buffer, result);
            result.append(Bullet{indentLevel(line), *bullet});
        } else if (const qsizetype dot = trimmed.indexOf(u". "_s); dot > 0 && decimalInteger(trimmed.left(dot))) {
            // Only what stands before the first ". " is tested, so "12. Text" gives number 12
            // while "e.g. this" stays text. The number written is kept, not recounted.
            flushParagraph(buffer, result);
            result.append(Numbered{indentLevel(line), *decimalInteger(trimmed.left(dot)),
                                   trimmedWhitespace(trimmed.mid(dot + 2))});
        } else if (trimmed.startsWith(u"> "_s) || trimmed == u">"_s) {
            flushParagraph(buffer, result);
            // Each quoted line makes a Quote of its own, and a lone ">" makes an empty one.
            result.append(Quote{trimmedWhitespace(trimmed.mid(1))});
        } else if (!trimmed.isEmpty()) {
            // The raw line is stored; flushParagraph() trims only the ends of the joined text.
            buffer << line;
        } else {
            flushParagraph(buffer, result);
        }
    }
    flushParagraph(buffer, result);
    return result;
}

// A heading of level 1 to 3 gets a divider before it, unless it is first or follows a heading or
// another divider. A paragraph followed by a level 2 heading thus gives three items, with gaps 0,
// 16 and 16.
QList<MDBlockItem> blockItems(const QList<Kind>& kinds)
{
    QList<Kind> withDividers;
    for (const Kind& kind : kinds) {
        if (const auto* heading = std::get_if<Heading>(&kind); heading && heading->level <= 3 && !withDividers.isEmpty()
            && !std::holds_alternative<Heading>(withDividers.last()) && !std::holds_alternative<Divider>(withDividers.last()))
            withDividers.append(Divider{});
        withDividers.append(kind);
    }
    QList<MDBlockItem> items;
    for (qsizetype i = 0; i < withDividers.size(); ++i) {
        const Kind& kind = withDividers[i];
        double gap = 12;
        if (i == 0) {
            gap = 0;
        } else {
            const Kind& before = withDividers[i - 1];
            auto is = [](const Kind& k, auto tag) { return std::holds_alternative<decltype(tag)>(k); };
            // The first match wins, so dividers outrank headings and headings outrank the rest.
            // The gap of 18 is reached only by headings of level 4 and deeper, since the larger
            // ones follow a divider or a heading, or come first.
            if (is(before, Divider{}) || is(kind, Divider{}))
                gap = 16;
            else if (is(before, Heading{}))
                gap = 8;
            else if (is(kind, Heading{}))
                gap = 18;
            else if ((is(before, Bullet{}) && is(kind, Bullet{})) || (is(before, Numbered{}) && is(kind, Numbered{})))
                gap = 7;
            else if (is(before, CodeBlock{}) || is(kind, CodeBlock{}) || is(before, MDTable{}) || is(kind, MDTable{}))
                gap = 14;
        }
        // The key is the position, inserted dividers included, with the kind's code, such as
        // "3|p". Blocks added at the end leave the keys of the earlier ones as they were.
        items.append({QString::number(i) + u'|' + kindCode(kind), kind, gap});
    }
    return items;
}

QList<MDBlockItem> cachedItems(const QString& raw)
{
    // The lookup and the insertion lock separately, so two threads may both parse the same text;
    // they store equal results, and the later one replaces the earlier.
    if (auto cached = blockMemo().lookup(raw))
        return *cached;
    QList<MDBlockItem> items = blockItems(parseBlocks(raw));
    blockMemo().insert(items, raw);
    return items;
}

int columnCount(const QStringList& header, const QList<QStringList>& rows)
{
    // Rows are not padded to the header's length, so the widest line decides.
    qsizetype count = header.size();
    for (const QStringList& row : rows)
        count = std::max(count, row.size());
    return int(count);
}

// Replaces each marked span with its inner text. Links go first, so "[**a**](u)" becomes "**a**"
// and then "a". The loop's bound must match the number of patterns.
QString stripInlineMarkers(const QString& text)
{
    QString out = text;
    out.remove(QChar(0x2060));
    for (int i = 0; i < 8; ++i)
        if (pattern(i).isValid())
            out.replace(pattern(i), u"\\1"_s);
    return out;
}

// Lays the table out in columns for a fixed-width font. Header "a", "bbb" with row "cc", "d" has
// widths 2 and 3, and gives "a   bbb", "--  ---" and "cc  d".
QString tablePlainText(const QStringList& header, const QList<QStringList>& rows)
{
    const int n = columnCount(header, rows);
    if (n == 0)
        return {};
    QList<QStringList> all;
    all << header;
    all << rows;
    QList<int> widths(n, 0);
    // Every row is stripped and filled with empty cells up to n, which lets lineOf() index each
    // column without a check. Widths are measured after stripping, since markers are not part of
    // the output.
    for (QStringList& row : all) {
        QStringList cells;
        for (int j = 0; j < n; ++j)
            cells << (j < row.size() ? stripInlineMarkers(row[j]) : QString());
        row = cells;
        for (int j = 0; j < n; ++j)
            widths[j] = std::max(widths[j], graphemeCount(cells[j]));
    }
    auto lineOf = [&widths, n](const QStringList& cells) {
        QString line;
        for (int j = 0; j < n; ++j) {
            QString cell = cells[j];
            // The last column is not padded, as nothing has to line up after it.
            if (j + 1 < n)
                cell += QString(std::max(0, widths[j] - graphemeCount(cell)), u' ');
            line += (j ? u"  "_s : QString()) + cell;
        }
        return trimmedWhitespace(line);
    };
    QStringList lines;
    if (!header.isEmpty()) {
        lines << lineOf(all[0]);
        QStringList dashes;
        for (int j = 0; j < n; ++j)
            dashes << QString(widths[j], u'-');
        lines << lineOf(dashes);
    }
    // Starts at 1 because all[0] is the header, present in the list even when empty.
    for (qsizetype i = 1; i < all.size(); ++i)
        lines << lineOf(all[i]);
    return lines.join(u'\n');
}

QString plainText(const QString& raw)
{
    QString out;
    for (const MDBlockItem& item : cachedItems(raw)) {
        QString text;
        std::visit(
            [&text](const auto& block) {
                using T = std::decay_t<decltype(block)>;
                if constexpr (std::is_same_v<T, CodeBlock>)
                    text = block.code;
                else if constexpr (std::is_same_v<T, Heading> || std::is_same_v<T, Quote> || std::is_same_v<T, Paragraph>)
                    text = stripInlineMarkers(block.text);
                else if constexpr (std::is_same_v<T, Bullet>)
                    text = QString(4 * block.level, u' ') + u"\u2022 "_s + stripInlineMarkers(block.text);
                else if constexpr (std::is_same_v<T, Numbered>)
                    text = QString(4 * block.level, u' ') + QString::number(block.number) + u". "_s
                           + stripInlineMarkers(block.text);
                else if constexpr (std::is_same_v<T, MDTable>)
                    text = tablePlainText(block.header, block.rows);
            },
            item.kind);
        // Dividers match no branch above and leave the text empty, so they add neither text nor
        // line breaks.
        if (text.isEmpty())
            continue;
        // The gap meant for drawing also picks the separator: items of the same list (7) and text
        // under a heading (8) follow on the next line, while wider gaps leave a blank line.
        if (!out.isEmpty())
            out += item.topGap >= 12 ? u"\n\n"_s : u"\n"_s;
        out += text;
    }
    return trimmedWhitespaceAndNewlines(out);
}

} // namespace wyvra::MarkdownParsing
