/*
 * Turns attributed text into RTF and back, as raw bytes or as Base64. Writing walks lines and runs
 * together and fills the font and colour tables as it goes, so the body is finished before the
 * header that lists those tables. Reading is one pass over the bytes: a stack keeps the formatting
 * of the open groups, and characters gather under one set of attributes until the formatting
 * changes. What standard RTF words cannot hold goes out a second time in groups and words starting
 * with wyvra, which the reader applies over the rounded values. A change to one of these private
 * forms has to be made on both sides.
 */
#include "Wyvra/richtext/RtfCodec.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace wyvra::RtfCodec {

namespace {

constexpr double twipsPerPoint = 20;
constexpr auto monospaceFamily = "Monospace";

// Windows-1252 in 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
    0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178};

void appendEscaped(QByteArray& out, QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\t') {
            // The space ends the control word and is swallowed by the reader; without it, letters
            // that follow the tab would become part of the word.
            out += "\\tab ";
        } else if (u < 0x80 && u >= 0x20) {
            out += char(u);
        } else {
            out += "\\u";
            out += QByteArray::number(qint16(u));
            out += '?';
        }
    }
}

QByteArray escaped(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

// Fonts and colours in order of first use. The body already holds the indexes handed out, so
// entries may be added at the end but not removed or reordered while a text is written.
struct Tables {
    QStringList families{QString()}; // index 0: the system family
    QList<RichColor> colors;         // RTF index = position + 1
    // A font without a family finds entry 0. A monospace font is listed under the fixed name
    // whatever its own family is, and the reader knows it again by the \fmodern of that entry.
    int fontIndex(const RichFont& font)
    {
        const QString family = font.monospace ? QString::fromLatin1(monospaceFamily) : font.family;
        qsizetype i = families.indexOf(family);
        if (i < 0) {
            families << family;
            i = families.size() - 1;
        }
        return int(i);
    }
    int colorIndex(const RichColor& color)
    {
        qsizetype i = colors.indexOf(color);
        if (i < 0) {
            colors << color;
            i = colors.size() - 1;
        }
        // One higher than the position, because the written colour table opens with an empty entry
        // for the automatic colour: the first colour added is \cf1.
        return int(i + 1);
    }
};

// A value as whole twips read it back.
double twips(double points)
{
    // 0.125 points are 2.5 twips, rounded to 3, which read back as 0.15. Callers compare this
    // result with the value they have to see whether it survives the rounding.
    return qRound(points * twipsPerPoint) / twipsPerPoint;
}

// The shortest decimal form that reads back as the same double.
QByteArray exactNumber(double value)
{
    return QByteArray::number(value, 'g', 17);
}

QByteArray exactColor(const QColor& color)
{
    // The packed QRgba64 value in hexadecimal, four digits a channel; colorPair() parses it as one
    // 64-bit number. The padding keeps leading zeros, so each colour has 16 digits.
    return QByteArray::number(quint64(color.rgba64()), 16).rightJustified(16, '0');
}

// The controls for one line's paragraph style. No style gives \pard alone, which the reader turns
// back into no style; a style with default values still writes its alignment and indents, so the
// two cases stay apart.
QByteArray paragraphControls(const std::optional<ParagraphStyle>& style)
{
    QByteArray out = "\\pard";
    if (!style)
        return out;
    switch (style->alignment) {
    case TextAlignment::natural: out += "\\qnatural"; break;
    case TextAlignment::left: out += "\\ql"; break;
    case TextAlignment::right: out += "\\qr"; break;
    case TextAlignment::center: out += "\\qc"; break;
    case TextAlignment::justified: out += "\\qj"; break;
    }
    out += "\\li" + QByteArray::number(qRound(style->headIndent * twipsPerPoint));
    // RTF counts the first line from the left indent, while the style holds both from the margin.
    // An indent of 20 with a first line at 10 is written \li400\fi-200 and read back as 20 - 10.
    out += "\\fi" + QByteArray::number(qRound((style->firstLineHeadIndent - style->headIndent) * twipsPerPoint));
    // Space after the paragraph is RTF's own; the leading between lines and wrapping by character
    // are words other readers pass over.
    if (style->paragraphSpacing != 0)
        out += "\\sa" + QByteArray::number(qRound(style->paragraphSpacing * twipsPerPoint));
    if (style->lineSpacing != 0)
        out += "\\slleading" + QByteArray::number(qRound(style->lineSpacing * twipsPerPoint));
    if (style->wrapsByCharacter)
        out += "\\wyvracharwrap";
    // Values the whole twips above cannot hold go again, exactly, in a group other readers skip.
    const double head = twips(style->headIndent);
    // Gathers only the values that the reader would get wrong from the twips. Each comparison
    // repeats the reader's own arithmetic, so the two must change together.
    QByteArray exact;
    if (head != style->headIndent)
        exact += " head=" + exactNumber(style->headIndent);
    // Adds to the rounded indent, not the exact one, because that is the sum the reader forms.
    // With both indents at 0.125 the reader gets 0.15 for each, so both are written exactly:
    // correcting the head indent there does not move the first line.
    if (head + twips(style->firstLineHeadIndent - style->headIndent) != style->firstLineHeadIndent)
        exact += " first=" + exactNumber(style->firstLineHeadIndent);
    // The reader takes a negative \sa as 0, hence the same floor here. A spacing of -2 thus
    // differs from what is read and goes into the exact group, which has no floor.
    if (std::max(0.0, twips(style->paragraphSpacing)) != style->paragraphSpacing)
        exact += " after=" + exactNumber(style->paragraphSpacing);
    if (std::max(0.0, twips(style->lineSpacing)) != style->lineSpacing)
        exact += " leading=" + exactNumber(style->lineSpacing);
    if (!exact.isEmpty())
        out += "{\\*\\wyvraexact" + exact + '}';
    return out;
}

// The controls for one run's characters, adding its font and colours to the tables. The leading
// \plain clears what came before, so an attribute that is not set needs no word of its own.
QByteArray runControls(const TextAttributes& attributes, Tables& tables)
{
    QByteArray out = "\\plain";
    QByteArray exact; // a size half-points cannot hold
    if (const auto& font = attributes.font) {
        out += "\\f" + QByteArray::number(tables.fontIndex(*font));
        out += "\\fs" + QByteArray::number(qRound(font->pointSize * 2));
        // RTF sizes are whole half-points: 12.5 is \fs25 and comes back as it was, but 12.3 is
        // also \fs25 and so needs its exact size beside it.
        if (qRound(font->pointSize * 2) / 2.0 != font->pointSize)
            exact = "{\\*\\wyvraexact size=" + exactNumber(font->pointSize) + '}';
        // 400 is the weight the reader starts from, so it can be left out.
        if (font->weight != 400)
            out += "\\wyvraweight" + QByteArray::number(font->weight);
        if (font->bold)
            out += "\\b";
        if (font->italic)
            out += "\\i";
    }
    // The label colour is RTF's automatic colour, \cf0. A foreground that is not set writes
    // nothing, and the reader keeps that apart from index 0.
    if (const auto& color = attributes.foreground)
        out += *color == RichColor::label() ? QByteArray("\\cf0")
                                            : "\\cf" + QByteArray::number(tables.colorIndex(*color));
    if (const auto& color = attributes.background)
        out += "\\cb" + QByteArray::number(tables.colorIndex(*color));
    if (attributes.underline)
        out += "\\ul";
    if (attributes.strike)
        out += "\\strike";
    // A group ends the controls as a space would (a space after it would be text).
    return exact.isEmpty() ? out + ' ' : out + exact;
}

} // namespace

namespace {

// The RTF in the pieces it is made of: the tables' header, the body, and the closing brace.
struct Pieces {
    QByteArray header;
    QByteArray body;
    static constexpr QByteArrayView closing = "}";
};

// Opens the field and the group of its result; closeLink() must follow with the same attributes to
// close both. Quotes inside the link need no escape, as the reader takes all between the first
// quote and the last.
void openLink(QByteArray& body, const TextAttributes& attributes)
{
    if (attributes.link)
        body += "{\\field{\\*\\fldinst{HYPERLINK \"" + escaped(*attributes.link) + "\"}}{\\fldrslt ";
}

void closeLink(QByteArray& body, const TextAttributes& attributes)
{
    if (attributes.link)
        body += "}}";
}

// Writes the body line by line, then the header from the tables the body has filled. In a text
// "ab\ncd" that is one run, the run is cut at the break: a group for "ab", one for the break and
// one for "cd".
Pieces writePieces(const AttributedText& text)
{
    Tables tables;
    QByteArray body;
    const QString& s = text.text();
    const QList<AttributedText::Run>& runs = text.runs();
    // Lines and runs are walked together: each run is visited by the lines it spans only.
    qsizetype run = 0;
    body.reserve(s.size() + s.size() / 4 + runs.size() * 24);
    // A text has few looks however many runs it has: the controls of each are made once. The
    // tables fill in first-use order either way, so the output is the same.
    QList<std::pair<const TextAttributes*, QByteArray>> looks;
    auto controlsOf = [&looks, &tables](const TextAttributes& attributes) -> const QByteArray& {
        for (const auto& [known, controls] : std::as_const(looks))
            if (*known == attributes)
                return controls;
        // Keeps the linear search short by dropping the look added first. If that look comes again
        // its controls are made anew, with the same indexes, since the tables keep their entries.
        if (looks.size() == 16)
            looks.removeFirst();
        // Holds a pointer to the attributes, so only those that live in the text's own runs may be
        // passed in. The reference returned lasts until the next call.
        looks.append({&attributes, runControls(attributes, tables)});
        return looks.last().second;
    };
    int lineStart = 0;
    std::optional<ParagraphStyle> lastParagraph;
    QByteArray lastParagraphControls;
    // Runs once more when lineStart equals the length: an empty text still gets its \pard, and a
    // text that ends in a break gets the empty last line after it.
    while (lineStart <= text.length()) {
        int lineEnd = int(s.indexOf(u'\n', lineStart));
        const bool last = lineEnd < 0;
        if (last)
            lineEnd = text.length();
        while (run < runs.size() && runs[run].start + runs[run].length <= lineStart)
            ++run;
        // The style of the run at the line's start stands for the whole line; on an empty line
        // that is the run of its break.
        const std::optional<ParagraphStyle> paragraph = run < runs.size() ? runs[run].attributes.paragraph : std::nullopt;
        // The first line has to be tested apart: lastParagraph starts out empty, which would equal
        // a first paragraph without a style and leave the controls unwritten.
        if (lineStart == 0 || paragraph != lastParagraph) {
            lastParagraph = paragraph;
            lastParagraphControls = paragraphControls(paragraph);
        }
        body += lastParagraphControls;
        // Ends the last control word, so that the text after it cannot run into it. Line ends
        // among the bytes are not text to the reader.
        body += '\n';
        for (qsizetype i = run; i < runs.size() && runs[i].start < lineEnd; ++i) {
            const int from = std::max(runs[i].start, lineStart);
            const int to = std::min(runs[i].start + runs[i].length, lineEnd);
            // On an empty line that lies inside a run both ends meet, and no empty group is
            // written.
            if (from >= to)
                continue;
            const TextAttributes& attributes = runs[i].attributes;
            openLink(body, attributes);
            body += '{';
            body += controlsOf(attributes);
            appendEscaped(body, QStringView(s).mid(from, to - from));
            body += '}';
            closeLink(body, attributes);
        }
        if (last)
            break;
        // The break carries the attributes of its own character, a link's too.
        while (run < runs.size() && runs[run].start + runs[run].length <= lineEnd)
            ++run;
        const TextAttributes noAttributes;
        const TextAttributes& breakAttributes = run < runs.size() ? runs[run].attributes : noAttributes;
        openLink(body, breakAttributes);
        body += '{';
        // Attributes that are not from a run must bypass the cache, which would keep a pointer to
        // this pass's local variable after it is gone.
        body += run < runs.size() ? controlsOf(breakAttributes) : runControls(breakAttributes, tables);
        body += "\\par}";
        closeLink(body, breakAttributes);
        body += '\n';
        lineStart = lineEnd + 1;
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (qsizetype i = 0; i < tables.families.size(); ++i) {
        const QString& family = tables.families[i];
        out += "{\\f" + QByteArray::number(i) + (family == QLatin1StringView(monospaceFamily) ? "\\fmodern " : "\\fnil ")
               + escaped(family) + ";}";
    }
    // The first semicolon closes an empty entry, the automatic colour, which puts the first real
    // colour at index 1.
    out += "}\n{\\colortbl;";
    QByteArray alphas;
    QByteArray pairs;
    bool anyPair = false;
    for (const RichColor& pair : tables.colors) {
        const QColor& color = pair.light; // what other readers show
        out += "\\red" + QByteArray::number(color.red()) + "\\green" + QByteArray::number(color.green()) + "\\blue"
               + QByteArray::number(color.blue()) + ';';
        alphas += QByteArray::number(color.alpha()) + ';';
        // Asks whether the red, green, blue and alpha bytes alone would bring the colour back: a
        // pair that differs by appearance, or a channel finer than 8 bits, fails and is written in
        // full.
        if (pair != RichColor::fixed(QColor::fromRgba(color.rgba()))) {
            pairs += exactColor(pair.light) + ' ' + exactColor(pair.dark);
            anyPair = true;
        }
        // A colour that needs no pair still gets its empty entry, so that the positions keep
        // matching the colour table.
        pairs += ';';
    }
    out += "}\n";
    if (!tables.colors.isEmpty()) // RTF has no alpha; readers that do not know this group skip it
        out += "{\\*\\wyvraalphatbl;" + alphas + "}\n";
    // Both colours of a pair that changes with the appearance, and colours finer than RTF's
    // bytes, at their full 16 bits a channel.
    if (anyPair)
        out += "{\\*\\wyvracolorpairs;" + pairs + "}\n";
    return {std::move(out), std::move(body)};
}

// Base64 of pieces read as one run of bytes, written straight into the text (a long body is then
// never joined, nor held as Base64 bytes beside its text).
QString base64Of(std::initializer_list<QByteArrayView> pieces)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    qsizetype total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    // Three bytes, or a last group of fewer, make four characters: 7 bytes give 12. The string
    // starts uninitialized, so the groups put below must fill exactly this length.
    QString out(4 * ((total + 2) / 3), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    // Writes one group of 24 bits, of which the given number of bytes is real; the places without
    // data become padding. The single byte 0x4D arrives as 0x4D0000 and gives "TQ==".
    const auto put = [&to](quint32 group, int bytes) {
        to[0] = char16_t(alphabet[(group >> 18) & 63]);
        to[1] = char16_t(alphabet[(group >> 12) & 63]);
        to[2] = bytes > 1 ? char16_t(alphabet[(group >> 6) & 63]) : u'=';
        to[3] = bytes > 2 ? char16_t(alphabet[group & 63]) : u'=';
        to += 4;
    };
    quint32 carry = 0; // bytes of a group begun in an earlier piece
    int carried = 0;
    for (const QByteArrayView piece : pieces) {
        const auto* from = reinterpret_cast<const uchar*>(piece.data());
        const uchar* const end = from + piece.size();
        // Completes the group an earlier piece left open before whole groups are read from this
        // one. With pieces of 4 and 5 bytes, the first leaves 1 byte over, the second gives 2 to
        // it and has one whole group left.
        while (carried > 0 && carried < 3 && from < end) {
            carry = carry << 8 | *from++;
            if (++carried == 3) {
                put(carry, 3);
                carry = 0;
                carried = 0;
            }
        }
        for (; end - from >= 3; from += 3)
            put(quint32(from[0]) << 16 | quint32(from[1]) << 8 | from[2], 3);
        while (from < end) {
            carry = carry << 8 | *from++;
            ++carried;
        }
    }
    // Only the end of the last piece may be padded. The bytes left over move to the top of the
    // group: one byte by 16 bits, two by 8.
    if (carried > 0)
        put(carry << (8 * (3 - carried)), carried);
    return out;
}

} // namespace

QByteArray write(const AttributedText& text)
{
    const Pieces pieces = writePieces(text);
    QByteArray out;
    out.reserve(pieces.header.size() + pieces.body.size() + Pieces::closing.size());
    return out.append(pieces.header).append(pieces.body).append(Pieces::closing);
}

namespace {

// What an opening brace saves and its closing brace brings back. The comparison of all fields also
// decides whether text goes on in the same run, so a new field that affects the attributes is
// covered without further code. An index of -1 means not set, unlike 0, which is an entry of its
// own.
struct State {
    int font = -1; // none set
    int halfPoints = -1;
    double exactPointSize = 0; // our own size, when half-points cannot hold it
    int weight = 400;
    bool bold = false;
    bool italic = false;
    // Set by any of the font words. Without it the text gets no font at all, rather than a font
    // made of default values.
    bool fontSet = false;
    int foreground = -1;
    int background = -1;
    bool underline = false;
    bool strike = false;
    std::optional<QString> link;
    std::optional<ParagraphStyle> paragraph;
    enum class Destination {
        text,
        skip,
        fontTable,
        colorTable,
        alphaTable,
        colorPairs,
        exactValues,
        fieldInstruction
    } destination = Destination::text;
    int skipAfterUnicode = 1;

    bool operator==(const State&) const = default;
};

// A control word against a literal: the lengths first, as most words differ in length.
template <qsizetype N>
bool is(QByteArrayView word, const char (&literal)[N])
{
    // The literal's closing zero is not counted, and the whole word has to match: "f" does not
    // match "fs".
    return word.size() == N - 1 && std::memcmp(word.data(), literal, N - 1) == 0;
}

// The characters RTF writes as words of their own (converters mark list items with \bullet).
char16_t symbolOf(QByteArrayView word)
{
    static constexpr std::pair<const char*, char16_t> symbols[] = {
        {"bullet", u'\u2022'}, {"endash", u'\u2013'},    {"emdash", u'\u2014'},    {"lquote", u'\u2018'},
        {"rquote", u'\u2019'}, {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'},
        {"enspace", u'\u2002'}};
    for (const auto& [name, symbol] : symbols)
        if (word == QByteArrayView(name))
            return symbol;
    // Zero counts as no symbol, so control() passes over a word that is neither here nor among its
    // own.
    return 0;
}

// Bytes that end a stretch of plain text.
bool endsText(char c)
{
    return c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n';
}

// Reads one RTF text in one pass. read() may be called once for each object, as it moves the
// result out and leaves the tables filled.
class Reader {
public:
    // `stopAfter`: the reading ends at the first paragraph break once the text holds that many
    // characters (the notes are then left out).
    explicit Reader(const QByteArray& bytes, qsizetype stopAfter = -1)
        : m_bytes(bytes)
        , m_stopAfter(stopAfter)
    {
    }

    AttributedText read()
    {
        // Each run stands in a group of its own: room for them all at once, so a long text's runs
        // are not copied again and again as they grow.
        m_out.reserve(0, m_bytes.count('{'));
        QList<State>& stack = m_stack;
        State state;
        bool ignorableNext = false;
        qsizetype i = 0;
        const qsizetype n = m_bytes.size();
        int pendingSkip = 0;
        while (i < n && !m_stopped) {
            const char c = m_bytes[i];
            if (c == '{') {
                stack.append(state);
                ++i;
                continue;
            }
            if (c == '}') {
                // The writer nests a group inside \fldinst, so the link is taken only where the
                // destination changes: the inner brace returns to the same destination, the outer
                // one to the field. The link then sits in the field's state, which the result
                // group inherits and the field's own closing brace drops.
                const State::Destination ended = state.destination;
                // A closing brace without a partner leaves the formatting as it is.
                if (!stack.isEmpty())
                    state = stack.takeLast();
                // Back in the field's own group: its result carries the link.
                if (ended == State::Destination::fieldInstruction && state.destination != ended)
                    state.link = fieldLink();
                // Our exact values belong to the group around them.
                if (ended == State::Destination::exactValues && state.destination != ended)
                    applyExactValues(state);
                if (m_noteDepth >= 0 && stack.size() < m_noteDepth)
                    endNote();
                ++i;
                continue;
            }
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                if (pendingSkip > 0) {
                    --pendingSkip;
                    ++i;
                } else if (state.destination == State::Destination::text) {
                    // Text goes in by the run of bytes up to the next control, brace or line end.
                    qsizetype end = i + 1;
                    while (end < n && !endsText(m_bytes[end]))
                        ++end;
                    textRun(state, QLatin1StringView(m_bytes.constData() + i, end - i));
                    i = end;
                } else {
                    text(state, QChar(char16_t(static_cast<unsigned char>(c))));
                    ++i;
                }
                continue;
            }
            // A control word or symbol.
            ++i;
            if (i >= n)
                break;
            const char s = m_bytes[i];
            if (!std::isalpha(static_cast<unsigned char>(s))) {
                ++i;
                if (s == '*') {
                    // The next control word names an optional group; the branch for ignorableNext
                    // below decides whether the group is known.
                    ignorableNext = true;
                } else if (s == '\'' && i + 1 < n) {
                    bool ok = false;
                    // Two hexadecimal digits name a byte of the code page: \'93 is looked up as
                    // U+201C, while \'E9 is its own value, U+00E9. If the digits do not parse,
                    // nothing is added.
                    const int byte = m_bytes.mid(i, 2).toInt(&ok, 16);
                    i += 2;
                    if (pendingSkip > 0)
                        --pendingSkip;
                    else if (ok)
                        text(state, QChar(byte >= 0x80 && byte <= 0x9F ? cp1252High[byte - 0x80] : char16_t(byte)));
                } else if (s == '~') {
                    text(state, QChar(0x00A0));
                } else if (s == '\\' || s == '{' || s == '}') {
                    text(state, QChar(char16_t(s)));
                } else if (s == '\n' || s == '\r') {
                    paragraphBreak(state);
                }
                continue;
            }
            const qsizetype wordStart = i;
            while (i < n && std::isalpha(static_cast<unsigned char>(m_bytes[i])))
                ++i;
            const QByteArrayView word = QByteArrayView(m_bytes).sliced(wordStart, i - wordStart);
            std::optional<int> parameter;
            const qsizetype numberStart = i;
            if (i < n && m_bytes[i] == '-')
                ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(m_bytes[i])))
                ++i;
            // Letters, an optional minus and digits make up a word: \li400 gives "li" and 400. A
            // number beyond int becomes 0, which is what toInt() returns on failure.
            if (i > numberStart)
                parameter = QByteArrayView(m_bytes).sliced(numberStart, i - numberStart).toInt();
            // Just one space belongs to the word; a second one is text.
            if (i < n && m_bytes[i] == ' ')
                ++i;
            // An optional group that is not known is skipped whole, so its content does not turn
            // up in the text. A footnote inside another footnote, or inside a group that is not
            // text, is skipped as well.
            if (ignorableNext) {
                ignorableNext = false;
                if (is(word, "fldinst"))
                    state.destination = State::Destination::fieldInstruction;
                else if (is(word, "wyvraalphatbl"))
                    state.destination = State::Destination::alphaTable;
                else if (is(word, "wyvracolorpairs"))
                    state.destination = State::Destination::colorPairs;
                else if (is(word, "wyvraexact"))
                    state.destination = State::Destination::exactValues;
                else if (is(word, "footnote") && state.destination == State::Destination::text && m_noteDepth < 0)
                    beginNote();
                else
                    state.destination = State::Destination::skip;
                continue;
            }
            if (is(word, "u") && parameter) {
                if (pendingSkip == 0)
                    text(state, QChar(char16_t(*parameter < 0 ? *parameter + 65536 : *parameter)));
                pendingSkip = state.skipAfterUnicode;
                continue;
            }
            // Another control word ends the wait for a fallback, so one shorter than announced
            // does not swallow later text.
            pendingSkip = 0;
            control(state, word, parameter);
        }
        if (m_stopAfter >= 0) {
            // A note the bytes ended in is not the text.
            if (m_noteDepth >= 0)
                endNote();
            // An early end gives only the main text. endNote() has brought it back if the bytes
            // stopped inside a note, and the notes are not appended.
            flush();
            return std::move(m_out);
        }
        flush();
        appendNotes();
        return std::move(m_out);
    }

private:
    // Carries out one control word. The table destinations are tested before the formatting words,
    // since \f inside the font table names the entry being defined and outside it chooses a font.
    void control(State& state, QByteArrayView word, std::optional<int> parameter)
    {
        // A word without a number counts as 1: \b turns bold on and \b0 turns it off.
        const int value = parameter.value_or(1);
        // Attributes are made from the tables, so a word in another destination makes the next
        // text build them again. Characters already gathered keep the attributes they began with.
        if (state.destination != State::Destination::text)
            m_pendingState.reset();
        if (is(word, "fonttbl")) {
            state.destination = State::Destination::fontTable;
        } else if (is(word, "colortbl")) {
            state.destination = State::Destination::colorTable;
            m_pendingState.reset();
            m_colors.clear();
            m_pendingColor = QColor(0, 0, 0);
            // Marks whether the entry has named a component yet; one that ends without any is
            // stored as having no colour.
            m_colorStarted = false;
        } else if (is(word, "stylesheet") || is(word, "info") || is(word, "pict") || is(word, "header") || is(word, "footer")
                   || is(word, "object") || is(word, "listtable") || is(word, "listoverridetable")) {
            state.destination = State::Destination::skip;
        } else if (state.destination == State::Destination::fontTable) {
            if (is(word, "f"))
                m_currentFont = value;
            else if (is(word, "fmodern"))
                m_monospaceFonts.insert(m_currentFont);
        } else if (state.destination == State::Destination::colorTable) {
            m_colorStarted = true;
            if (is(word, "red"))
                m_pendingColor.setRed(value);
            else if (is(word, "green"))
                m_pendingColor.setGreen(value);
            else if (is(word, "blue"))
                m_pendingColor.setBlue(value);
        } else if (is(word, "footnote")) {
            // A footnote written without the mark of an optional group.
            if (m_noteDepth < 0 && state.destination == State::Destination::text)
                beginNote();
            else
                state.destination = State::Destination::skip;
        } else if (is(word, "chftn")) {
            // The footnote's number: at its reference in the text; the note itself is numbered
            // where it is put.
            if (m_noteDepth < 0 && state.destination == State::Destination::text)
                for (const QChar c : u"[%1]"_s.arg(++m_references))
                    text(state, c);
        } else if (is(word, "par") || is(word, "line")) {
            paragraphBreak(state);
        } else if (is(word, "tab")) {
            text(state, QChar(u'\t'));
        } else if (is(word, "uc")) {
            state.skipAfterUnicode = value;
        } else if (is(word, "plain")) {
            // \plain resets only the character formatting. The writer begins each run with it
            // inside the field's result, so a link that was not kept here would be lost at once.
            const auto keep = std::tuple{state.link, state.paragraph, state.destination, state.skipAfterUnicode};
            state = State{};
            std::tie(state.link, state.paragraph, state.destination, state.skipAfterUnicode) = keep;
        } else if (is(word, "pard")) {
            // Back to no style at all; the paragraph words that follow create one when they need
            // it.
            state.paragraph.reset();
        } else if (is(word, "ql") || is(word, "qr") || is(word, "qc") || is(word, "qj") || is(word, "qnatural")) {
            paragraph(state).alignment = is(word, "ql")   ? TextAlignment::left
                                         : is(word, "qr") ? TextAlignment::right
                                         : is(word, "qc") ? TextAlignment::center
                                         : is(word, "qj") ? TextAlignment::justified
                                                        : TextAlignment::natural;
        } else if (is(word, "li")) {
            // The first line keeps its distance from the indent, which makes the order of the two
            // words irrelevant: \fi-200\li400 and \li400\fi-200 both end at 20 and 10.
            ParagraphStyle& p = paragraph(state);
            const double first = p.firstLineHeadIndent - p.headIndent;
            p.headIndent = value / twipsPerPoint;
            p.firstLineHeadIndent = p.headIndent + first;
        } else if (is(word, "fi")) {
            ParagraphStyle& p = paragraph(state);
            p.firstLineHeadIndent = p.headIndent + value / twipsPerPoint;
        } else if (is(word, "sa")) {
            paragraph(state).paragraphSpacing = std::max(0, value) / twipsPerPoint;
        } else if (is(word, "slleading")) {
            paragraph(state).lineSpacing = std::max(0, value) / twipsPerPoint;
        } else if (is(word, "wyvracharwrap")) {
            paragraph(state).wrapsByCharacter = true;
        } else if (is(word, "f")) {
            state.font = value;
            state.fontSet = true;
        } else if (is(word, "fs")) {
            state.halfPoints = value;
            // A new size overrules an exact one set earlier. The writer puts its exact group after
            // \fs for this reason.
            state.exactPointSize = 0;
            state.fontSet = true;
        } else if (is(word, "wyvraweight")) {
            state.weight = value;
            state.fontSet = true;
        } else if (is(word, "b")) {
            state.bold = value != 0;
            state.fontSet = true;
        } else if (is(word, "i")) {
            state.italic = value != 0;
            state.fontSet = true;
        } else if (is(word, "cf")) {
            state.foreground = value;
        } else if (is(word, "cb") || is(word, "highlight")) {
            state.background = value;
        } else if (is(word, "ul")) {
            state.underline = value != 0;
        } else if (is(word, "ulnone")) {
            state.underline = false;
        } else if (is(word, "strike")) {
            state.strike = value != 0;
        } else if (const char16_t symbol = symbolOf(word)) {
            text(state, QChar(symbol));
        }
    }

    ParagraphStyle& paragraph(State& state)
    {
        if (!state.paragraph)
            state.paragraph = ParagraphStyle{};
        return *state.paragraph;
    }

    // Characters in the text: a run's characters gather under one set of attributes, made when the
    // state changes.
    template <typename Characters>
    void textRun(const State& state, Characters characters)
    {
        // The characters gathered so far must be flushed before their attributes are replaced, or
        // they would take on the new ones.
        if (!m_pendingState || !(*m_pendingState == state)) {
            flush();
            m_pendingAttributes = attributes(state);
            m_pendingState = state;
            if (!m_paragraph.seen)
                m_paragraph.seen = state.paragraph;
            else if (*m_paragraph.seen != state.paragraph)
                m_paragraph.mixed = true;
        }
        m_pending += characters;
    }

    // Sends a character to where the current group's content belongs. In the tables a semicolon
    // ends an entry.
    void text(State& state, QChar c)
    {
        switch (state.destination) {
        case State::Destination::text:
            textRun(state, c);
            break;
        case State::Destination::fontTable:
            m_pendingState.reset(); // the tables the attributes are made from change
            if (c == u';') {
                m_fonts.insert(m_currentFont, m_fontName.trimmed());
                m_fontName.clear();
            } else {
                m_fontName += c;
            }
            break;
        case State::Destination::colorTable:
            m_pendingState.reset();
            if (c == u';') {
                // An entry without a colour keeps its place in the list, so that later indexes
                // stay right.
                m_colors << (m_colorStarted ? std::optional(m_pendingColor) : std::nullopt);
                m_pendingColor = QColor(0, 0, 0);
                m_colorStarted = false;
            }
            break;
        case State::Destination::alphaTable:
            m_pendingState.reset();
            if (c == u';') {
                // Empty entries take no place here, so the semicolon that opens the group is
                // passed over and the alpha of \cf1 is at position 0.
                if (!m_alphaText.isEmpty())
                    m_alphas << m_alphaText.toInt();
                m_alphaText.clear();
            } else {
                m_alphaText += c;
            }
            break;
        case State::Destination::colorPairs:
            m_pendingState.reset();
            if (c == u';') {
                // Empty entries do count here: the opening semicolon makes entry 0, and a colour's
                // pair has the same index as the colour itself.
                m_pairs << colorPair(m_pairText);
                m_pairText.clear();
            } else {
                m_pairText += c;
            }
            break;
        case State::Destination::exactValues: m_exactText += c; break;
        case State::Destination::fieldInstruction: m_instruction += c; break;
        case State::Destination::skip: break;
        }
    }

    std::optional<QString> fieldLink()
    {
        // Empties the buffer for the next field. The link HYPERLINK "a"b" comes out as a"b, the
        // text between the outermost quotes; a field of another kind gives no link.
        const QString instruction = std::exchange(m_instruction, QString());
        const qsizetype open = instruction.indexOf(u'"');
        const qsizetype close = instruction.lastIndexOf(u'"');
        if (!instruction.trimmed().startsWith(u"HYPERLINK"_s) || open < 0 || close <= open)
            return std::nullopt;
        return instruction.mid(open + 1, close - open - 1);
    }

    void paragraphBreak(State& state)
    {
        if (state.destination != State::Destination::text)
            return;
        text(state, QChar(u'\n'));
        // A paragraph's style is the one in force at its break, which some writers set only
        // just before it: the whole paragraph takes it.
        if (m_paragraph.mixed) {
            // modify() reaches only what is already in m_out, so the gathered characters, the
            // break among them, have to be put there first.
            flush();
            m_out.modify(m_paragraph.start, m_out.length() - m_paragraph.start,
                         [&state](TextAttributes& attributes) { attributes.paragraph = state.paragraph; });
        }
        // Characters still waiting in m_pending count too: with 10 in m_out and 3 waiting, the
        // next paragraph starts at 13.
        m_paragraph = {int(m_out.length() + m_pending.size())};
        if (m_stopAfter >= 0 && m_noteDepth < 0 && m_paragraph.start >= m_stopAfter)
            m_stopped = true;
    }

    // Footnotes: their text is gathered apart and put after the document's text, each numbered
    // as its reference in the text is.
    void beginNote()
    {
        // Puts the characters before the reference into the main text before m_out is exchanged
        // for an empty one. The paragraph's position refers to m_out, so it is set aside along
        // with it.
        flush();
        m_pendingState.reset();
        // Counts the note's own group. Groups nested in the note close without going below this
        // depth; the note's closing brace does, and read() then calls endNote().
        m_noteDepth = m_stack.size();
        m_mainText = std::exchange(m_out, AttributedText());
        m_mainParagraph = std::exchange(m_paragraph, ParagraphTrack{});
    }

    void endNote()
    {
        flush();
        m_pendingState.reset();
        m_noteDepth = -1;
        AttributedText note = std::exchange(m_out, std::move(m_mainText));
        m_paragraph = m_mainParagraph;
        const QString& s = note.text();
        qsizetype from = 0;
        qsizetype to = s.size();
        while (from < to && s[from].isSpace())
            ++from;
        while (to > from && s[to - 1].isSpace())
            --to;
        // The note goes in without the white space around it, its last break included. A blank
        // note is kept as an empty one, so that later notes still match their references.
        if (from < to)
            m_notes.append(note.mid(int(from), int(to - from)));
        else
            m_notes.append(AttributedText());
    }

    void appendNotes()
    {
        for (qsizetype i = 0; i < m_notes.size(); ++i) {
            // Each note begins on a new line, and the added break takes the attributes of the
            // character before it: "A[1]" with the note "x" becomes "A[1]\n[1] x".
            if (!m_out.isEmpty() && !m_out.text().endsWith(u'\n'))
                m_out.append(u"\n"_s, m_out.attributesAt(m_out.length() - 1));
            // The number stands in the note's own paragraph.
            m_out.append(u"[%1] "_s.arg(i + 1), TextAttributes{.paragraph = m_notes[i].attributesAt(0).paragraph});
            m_out.append(std::move(m_notes[i]));
        }
    }

    // Lays the exact values over the rounded ones, in the state of the group around them: the run
    // for a size, the paragraph controls for the rest. An item that is malformed, not finite or of
    // an unknown name is passed over, and the others still apply.
    void applyExactValues(State& state)
    {
        const QString values = std::exchange(m_exactText, QString());
        for (const QStringView item : QStringView(values).split(u' ', Qt::SkipEmptyParts)) {
            const qsizetype equals = item.indexOf(u'=');
            if (equals < 0)
                continue;
            bool ok = false;
            const double value = item.mid(equals + 1).toDouble(&ok);
            if (!ok || !std::isfinite(value))
                continue;
            const QStringView key = item.left(equals);
            if (key == u"size" && value > 0)
                state.exactPointSize = value;
            else if (key == u"head")
                paragraph(state).headIndent = value;
            else if (key == u"first")
                paragraph(state).firstLineHeadIndent = value;
            else if (key == u"after")
                paragraph(state).paragraphSpacing = value;
            else if (key == u"leading")
                paragraph(state).lineSpacing = value;
        }
    }

    // Two hexadecimal numbers, the light colour and then the dark one. Anything else, an empty
    // entry included, gives no pair, and color() then uses the plain table.
    static std::optional<RichColor> colorPair(const QString& entry)
    {
        const QStringList parts = entry.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() != 2)
            return std::nullopt;
        bool lightOk = false;
        bool darkOk = false;
        const quint64 light = parts[0].toULongLong(&lightOk, 16);
        const quint64 dark = parts[1].toULongLong(&darkOk, 16);
        if (!lightOk || !darkOk)
            return std::nullopt;
        return RichColor{QColor::fromRgba64(QRgba64::fromRgba64(light)), QColor::fromRgba64(QRgba64::fromRgba64(dark))};
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_out.append(m_pending, m_pendingAttributes);
        m_pending.resize(0); // keeps its room for the next run
    }

    // Looks a colour up by its RTF index, the full pair first, then the bytes with their alpha. A
    // colour with no alpha listed stays as the table gave it. Index 0 gives nothing, so a
    // background of 0 means none, while attributes() handles a foreground of 0 itself.
    std::optional<RichColor> color(int index) const
    {
        // Entry 0 of the table is the automatic colour; \cf1 is the first one defined.
        if (index <= 0 || index >= m_colors.size() || !m_colors[index])
            return std::nullopt;
        if (index < m_pairs.size() && m_pairs[index]) // entry 0 stands for the automatic colour too
            return m_pairs[index];
        QColor c = *m_colors[index];
        if (index - 1 < m_alphas.size())
            c.setAlpha(m_alphas[index - 1]);
        return RichColor::fixed(c);
    }

    // Builds the attributes from a state and the tables as they are at that moment, which is why
    // the tables have to come before the text that uses them.
    TextAttributes attributes(const State& state)
    {
        TextAttributes attributes;
        if (state.fontSet) {
            RichFont font;
            // Text that sets a size or a trait but no font uses font 0, the one the writer's
            // header names as default.
            const int index = state.font < 0 ? 0 : state.font;
            font.monospace = m_monospaceFonts.contains(index);
            if (!font.monospace)
                font.family = m_fonts.value(index);
            // The exact size wins over the half-points; with neither, the size RichFont starts
            // with remains.
            if (state.exactPointSize > 0)
                font.pointSize = state.exactPointSize;
            else if (state.halfPoints > 0)
                font.pointSize = state.halfPoints / 2.0;
            font.weight = state.weight;
            font.bold = state.bold;
            font.italic = state.italic;
            attributes.font = font;
        }
        if (state.foreground == 0)
            attributes.foreground = RichColor::label();
        else if (const auto c = color(state.foreground))
            attributes.foreground = *c;
        if (const auto c = color(state.background))
            attributes.background = *c;
        attributes.underline = state.underline ? 1 : 0;
        attributes.strike = state.strike ? 1 : 0;
        attributes.link = state.link;
        attributes.paragraph = state.paragraph;
        return attributes;
    }

    // Only a reference: the bytes must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_stopAfter = -1;
    bool m_stopped = false;
    AttributedText m_out;
    QHash<int, QString> m_fonts;
    QSet<int> m_monospaceFonts;
    int m_currentFont = 0;
    QString m_fontName;
    QList<std::optional<QColor>> m_colors;
    QColor m_pendingColor;
    bool m_colorStarted = false;
    QList<int> m_alphas;
    QString m_alphaText;
    QList<std::optional<RichColor>> m_pairs;
    QString m_pairText;
    QString m_exactText;
    QList<State> m_stack;
    // The paragraph being read: where it starts, the style its text came with, whether it changed.
    struct ParagraphTrack {
        int start = 0;
        // Two levels of empty: the outer one says no style has been noted for this paragraph yet,
        // the inner one that its text came without a style.
        std::optional<std::optional<ParagraphStyle>> seen;
        bool mixed = false;
    };
    ParagraphTrack m_paragraph;
    // Footnotes read so far, and the document's text while one is read.
    QList<AttributedText> m_notes;
    AttributedText m_mainText;
    ParagraphTrack m_mainParagraph;
    qsizetype m_noteDepth = -1; // the depth of the note's group, while one is read
    int m_references = 0;
    QString m_instruction;
    QString m_pending;
    TextAttributes m_pendingAttributes;
    // When empty, the next text flushes what is gathered and builds its attributes anew, even if
    // the state itself has not changed.
    std::optional<State> m_pendingState;
};

} // namespace

std::optional<AttributedText> read(const QByteArray& rtf)
{
    // The opening is the only thing that can make the reading fail. After it, unknown words are
    // passed over and bytes that end early give what was read up to there.
    if (!rtf.trimmed().startsWith("{\\rtf"))
        return std::nullopt;
    return Reader(rtf).read();
}

QString toBase64(const AttributedText& text)
{
    const Pieces pieces = writePieces(text);
    // The same bytes as write() returns, encoded without joining them first. The pieces are passed
    // as views, so they have to live until the call returns.
    return base64Of({pieces.header, pieces.body, Pieces::closing});
}

std::optional<AttributedText> fromBase64(const QString& base64)
{
    // With this option a character outside the Base64 alphabet makes the decoding fail instead of
    // being dropped.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return read(*decoded);
}

std::optional<AttributedText> leadingParagraphsFromBase64(const QString& base64, int characters)
{
    // The tables of fonts and colours come first; then RTF takes a few bytes a character, styled
    // text rarely more than this.
    constexpr qsizetype tablesBytes = 16 * 1024;
    constexpr qsizetype bytesPerCharacter = 24;
    // The cast comes before the product, so a large count does not overflow int. For 100
    // characters this is 18784 bytes, or a window of 25048 Base64 characters; a multiple of four,
    // so the cut falls between two groups and does not count as a decoding error.
    const qsizetype bytes = tablesBytes + qsizetype(characters) * bytesPerCharacter;
    const qsizetype window = std::min<qsizetype>(base64.size(), (bytes / 3 + 1) * 4);
    const auto decoded = QByteArray::fromBase64Encoding(QStringView(base64).first(window).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !decoded.decoded.trimmed().startsWith("{\\rtf"))
        return std::nullopt;
    // Ends at the first break at or after the wanted number of characters, or where the window
    // runs out.
    AttributedText read = Reader(decoded.decoded, characters).read();
    // Only whole paragraphs: the one the bytes or the reading ended in may go on.
    const qsizetype lastBreak = read.text().lastIndexOf(u'\n');
    // Without a break after some text there is no paragraph known to be whole. Otherwise
    // "one\ntwo\nth" gives "one\ntwo", without the last break; the final paragraph of a short
    // document is left out too, as no break follows it.
    if (lastBreak <= 0)
        return std::nullopt;
    return read.mid(0, int(lastBreak));
}

AttributedText documentBody(const std::optional<QString>& contentRTF, const QString& content)
{
    // The rich form, held as Base64, counts only while its text equals the plain content exactly.
    // If it is missing, cannot be read or differs, the plain content is returned without
    // formatting.
    if (contentRTF && !contentRTF->isEmpty())
        if (auto rich = fromBase64(*contentRTF); rich && rich->text() == content)
            return *rich;
    return AttributedText(content);
}

} // namespace wyvra::RtfCodec
