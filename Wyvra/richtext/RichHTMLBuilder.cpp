/*
 * Turns the bytes of an HTML snippet into plain text, or into text with fonts, colours, links and
 * paragraph styles. One pass cuts the input into tags, comments and text, and a stack of open
 * elements says which style, block and list the next text belongs to. Text and line breaks are
 * gathered in one growing string beside two tables, the runs of equal style and the lines with
 * their paragraphs, and a last step trims the end and joins these tables into the attributed
 * result. Input without a sign of real markup is kept as it was typed, angle brackets included. A
 * builder's state belongs to one input, so one is made per conversion and built once.
 */
#include "Wyvra/richtext/RichHTMLBuilder.h"

#include "Wyvra/richtext/NamedEntities.h"

#include <QSet>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace wyvra::RichHTML {

namespace {

QSet<QString> nameSet(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// clang-format off
const QSet<QString>& knownTags()
{
    // An end tag with one of these names proves that the input is markup. A name that is in none
    // of the sets gets no kind, and its element then takes its style from its style attribute
    // alone.
    static const QSet<QString> set = nameSet({"a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big",
        "blockquote", "body", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details",
        "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer", "form", "h1", "h2", "h3", "h4",
        "h5", "h6", "head", "header", "hr", "html", "i", "img", "input", "ins", "kbd", "label", "li", "link",
        "main", "mark", "meta", "nav", "noscript", "ol", "p", "pre", "q", "s", "samp", "script", "section", "small",
        "span", "strike", "strong", "style", "sub", "summary", "sup", "table", "tbody", "td", "template", "tfoot",
        "th", "thead", "title", "tr", "tt", "u", "ul", "var", "wbr"});
    return set;
}
// Names whose start tag alone proves markup, as no end tag is to be expected for them. They are
// not joined into the kinds separately, so each must also stand in another of the sets, as these
// do in the void tags.
const QSet<QString>& markupTags() { static const QSet<QString> set = nameSet({"br", "hr", "img", "wbr"}); return set; }
const QSet<QString>& voidTags()
{
    // These never go on the stack of open elements: with no end tag to come, they would stay open
    // around the text that follows.
    static const QSet<QString> set = nameSet({"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                              "meta", "source", "track", "wbr"});
    return set;
}
const QSet<QString>& blockTags()
{
    // Elements that can give a line its alignment and indent. Lists, tables and table rows start a
    // new line too but are not in here, so they carry no paragraph style of their own.
    static const QSet<QString> set = nameSet({"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote",
        "pre", "center", "address", "article", "aside", "section", "header", "footer", "nav", "main", "figure",
        "figcaption", "dd", "dt", "details", "summary"});
    return set;
}
bool isListTag(const QString& name) { return name == u"ul"_s || name == u"ol"_s; }
bool isBlockStartTag(const QString& name)
{
    return blockTags().contains(name) || isListTag(name) || name == u"table"_s || name == u"tr"_s;
}
const QSet<QString>& lineEndTags()
{
    // Narrower than the block tags: the end of a section or blockquote adds no line break of its
    // own, though a block that starts afterwards still begins a new line.
    static const QSet<QString> set = nameSet({"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "pre"});
    return set;
}
// Text inside these is dropped while their tags are still tracked, unlike script and style, whose
// contents are skipped before any element is opened.
const QSet<QString>& hiddenTags() { static const QSet<QString> set = nameSet({"head", "title", "template", "noscript"}); return set; }
bool isRawTextTag(const QString& name) { return name == u"script"_s || name == u"style"_s; }

// The HTML standard's replacements for numeric references to 0x80..0x9F; 0 where none.
constexpr char32_t numericReplacements[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
// clang-format on

const QHash<QByteArray, QByteArray>& namedEntities()
{
    static const QHash<QByteArray, QByteArray> table = [] {
        QHash<QByteArray, QByteArray> map;
        map.reserve(2200);
        const QByteArray packed(packedNamedEntities);
        for (const QByteArray& entry : packed.split(' ')) {
            for (const QByteArray& item : entry.split('\n')) {
                const qsizetype colon = item.indexOf(':');
                // Skips the empty items that neighbouring separators leave, as well as an item
                // without a name.
                if (colon <= 0)
                    continue;
                QString value;
                bool valid = true;
                for (const QByteArray& hex : item.mid(colon + 1).split(',')) {
                    bool ok = false;
                    const uint code = hex.toUInt(&ok, 16);
                    // One bad code spoils the whole entry, so a reference that stands for two
                    // characters is never stored as half of them. Surrogates and values past the
                    // last code point count as bad.
                    valid = valid && ok && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                    if (valid) {
                        const char32_t c = code;
                        value += QString::fromUcs4(&c, 1);
                    }
                }
                // Stored as UTF-8 because references are replaced in the byte input, before any of
                // it is widened to UTF-16.
                if (valid)
                    map.insert(item.left(colon), value.toUtf8());
            }
        }
        return map;
    }();
    return table;
}

bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Every tag name the reader treats in a way of its own, with what it is, looked up once per tag
// by its lowercased bytes: a tag costs no string of its own and no lookups by name after that.
enum TagFlag : unsigned {
    // Its end tag shows that the input is markup.
    knownFlag = 1 << 0,
    // Its start tag is enough to show the same.
    markupFlag = 1 << 1,
    // Opens no element; except for br the tag is ignored.
    voidFlag = 1 << 2,
    blockFlag = 1 << 3,
    listFlag = 1 << 4,
    // Closes an open p and begins a new line if the current one already has text.
    blockStartFlag = 1 << 5,
    // Its end tag breaks the line, even when no such element is open.
    lineEndFlag = 1 << 6,
    hiddenFlag = 1 << 7,
    // Everything up to the matching end tag is skipped unread.
    rawTextFlag = 1 << 8,
};

// A kind is an index into `names` and `flags`, which run in parallel; -1 stands for a name without
// a kind.
struct TagKinds {
    QList<QString> names;
    QList<unsigned> flags;
    QHash<QByteArray, int> byName;
    // Kinds compared by number for every tag, kept here to spare a lookup by name.
    int br = -1, li = -1, p = -1, ul = -1;

    // A name without a kind has no flags, so callers can test flags without checking the kind
    // first.
    unsigned of(int kind) const { return kind < 0 ? 0 : flags[kind]; }
};

const TagKinds& tagKinds()
{
    static const TagKinds kinds = [] {
        TagKinds made;
        QSet<QString> all = knownTags();
        // A name gets flags only if it is in one of the sets joined here. The names tested by
        // functions instead (ul, ol, table, tr, script, style) get in through the known tags and
        // would lose their handling if taken out there.
        all.unite(voidTags()).unite(blockTags()).unite(lineEndTags()).unite(hiddenTags());
        QStringList sorted(all.cbegin(), all.cend());
        // The order of a QSet can differ from run to run; sorting gives each name the same kind
        // every time.
        sorted.sort();
        for (const QString& name : std::as_const(sorted)) {
            unsigned flags = 0;
            flags |= knownTags().contains(name) ? unsigned(knownFlag) : 0u;
            flags |= markupTags().contains(name) ? unsigned(markupFlag) : 0u;
            flags |= voidTags().contains(name) ? unsigned(voidFlag) : 0u;
            flags |= blockTags().contains(name) ? unsigned(blockFlag) : 0u;
            flags |= isListTag(name) ? unsigned(listFlag) : 0u;
            flags |= isBlockStartTag(name) ? unsigned(blockStartFlag) : 0u;
            flags |= lineEndTags().contains(name) ? unsigned(lineEndFlag) : 0u;
            flags |= hiddenTags().contains(name) ? unsigned(hiddenFlag) : 0u;
            flags |= isRawTextTag(name) ? unsigned(rawTextFlag) : 0u;
            made.byName.insert(name.toLatin1(), int(made.names.size()));
            made.names.append(name);
            made.flags.append(flags);
        }
        made.br = made.byName.value("br");
        made.li = made.byName.value("li");
        made.p = made.byName.value("p");
        made.ul = made.byName.value("ul");
        return made;
    }();
    return kinds;
}

// Whether bytes [start, end) spell `name` (lowercase ASCII) in any case.
bool isNamed(const char* bytes, qsizetype start, qsizetype end, QLatin1StringView name)
{
    // The caller must make sure the range lies within the bytes. `name` has to be lowercase
    // already, since only the input's letters are folded.
    if (end - start != name.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char c = bytes[start + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != name[i].toLatin1())
            return false;
    }
    return true;
}

void appendUtf8(QByteArray& out, char32_t c)
{
    out += QString::fromUcs4(&c, 1).toUtf8();
}

// UTF-8 bytes as text in a buffer kept from call to call: ASCII, the usual case, is widened in
// place without making a string.
QStringView widened(const char* bytes, qsizetype size, QString& buffer)
{
    // The view returned points into `buffer` and holds until that buffer is written again. A byte
    // of 0x80 or more means a longer UTF-8 sequence, which leaves the shortcut for a full
    // decoding.
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
            buffer = QString::fromUtf8(bytes, size);
            return buffer;
        }
    }
    buffer.resize(size);
    char16_t* out = reinterpret_cast<char16_t*>(buffer.data());
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
    return buffer;
}

// Style attributes read and kept, at most: a page of ever new ones is read each time instead.
constexpr qsizetype keptStyleReads = 4096;

} // namespace

// One list of open positions is set up per kind, so a kind can index m_openByKind without a check.
Builder::Builder(QByteArray bytes, bool styled)
    : m_bytes(std::move(bytes))
    , m_styled(styled)
    , m_openByKind(tagKinds().names.size())
{
}

QString Builder::plainText(const QString& html)
{
    // Unstyled, the builder records no runs and makes no attributes, but lines, list markers and
    // trimming work the same way.
    return Builder(html.toUtf8(), false).build().text;
}

AttributedText Builder::styledText(const QString& html)
{
    return Builder(html.toUtf8(), true).build().attributed.value_or(AttributedText());
}

qsizetype Builder::find(char byte, qsizetype from)
{
    // Searches start again and again behind earlier ones (each "<" looks for its ">"): what an
    // earlier search learnt is kept, so no stretch of the input is read twice for one byte.
    const qsizetype size = m_bytes.size();
    if (from >= size)
        return -1;
    // What is known of a byte is that it does not occur from `known.from` up to `known.at`, where
    // it was found; `at` equal to the size means it does not occur again. After a search from 5
    // that hit 40, a search from 12 answers 40 at once, one from 2 reads only 2 to 4, and one from
    // 41 starts afresh.
    Absence& known = m_absence[static_cast<unsigned char>(byte)];
    if (from >= known.from && from <= known.at)
        return known.at < size ? known.at : -1;
    // A search that begins before the known stretch may stop where that stretch starts.
    const qsizetype limit = from < known.from ? std::min(known.from, size) : size;
    const void* hit = std::memchr(m_bytes.constData() + from, byte, size_t(limit - from));
    if (hit) {
        const qsizetype at = static_cast<const char*>(hit) - m_bytes.constData();
        known = {from, at};
        return at;
    }
    // Nothing in the gap before the known stretch: it is widened downwards and its old answer
    // still holds.
    if (limit == known.from) {
        known.from = from;
        return known.at < size ? known.at : -1;
    }
    known = {from, size};
    return -1;
}

// Calls `each` with the tokens in input order. For a tag, m_tag describes it during the call. Text
// in front of a tag is handed out after that tag was read, so m_tag says nothing about a text
// token.
template <typename Each>
void Builder::readTokens(Each&& each)
{
    const qsizetype length = m_bytes.size();
    qsizetype pending = 0;
    qsizetype failAt = std::numeric_limits<qsizetype>::max();
    qsizetype i = 0;
    while (true) {
        i = find('<', i);
        if (i < 0)
            break;
        // Without a ">" ahead nothing can close here, so the "<" stays part of the pending text.
        // The same goes for every "<" after a failed tag, which keeps input full of unfinished
        // tags from being scanned to its end for each one.
        if (i >= failAt || find('>', i + 1) < 0) {
            ++i;
            continue;
        }
        TokenKind kind = TokenKind::text;
        qsizetype end = 0;
        const TagOutcome outcome = readTag(i, kind, end);
        if (outcome != TagOutcome::token) {
            if (outcome == TagOutcome::failure)
                failAt = i;
            ++i;
            continue;
        }
        qsizetype next = end;
        // The contents of script and style are not markup, and a "<" in them must not open a tag.
        // Reading resumes at the end tag, found in any letter case, or at the end of the input if
        // there is none.
        if (kind == TokenKind::tag && !m_tag.isEnd && (tagKinds().of(m_tag.kind) & rawTextFlag)) {
            const QByteArray closing = "</" + m_tag.name.toLatin1();
            next = length;
            for (qsizetype at = find('<', end); at >= 0; at = find('<', at + 1)) {
                // The length is compared first because isNamed reads the bytes without a bound of
                // its own.
                if (at + closing.size() <= length && isNamed(m_bytes.constData(), at, at + closing.size(),
                                                             QLatin1StringView(closing))) {
                    next = at;
                    break;
                }
            }
        }
        if (pending < i)
            each(TokenKind::text, pending, i);
        each(kind, i, end);
        // Bytes between `end` and `next` are never handed out, which is how script and style
        // contents disappear from the text.
        pending = next;
        i = next;
    }
    if (pending < length)
        each(TokenKind::text, pending, length);
}

// Reads the markup at the "<" at `i`. `token` fills in `kind` and `end`, `nothing` means that this
// "<" is plain text, and `failure` that the input ran out inside a tag. Apart from remembered
// searches the outcome depends on `i` alone, so build() can read a held tag a second time and get
// the same one.
Builder::TagOutcome Builder::readTag(qsizetype i, TokenKind& kind, qsizetype& end)
{
    const qsizetype length = m_bytes.size();
    const char* b = m_bytes.constData();
    if (i + 1 >= length)
        return TagOutcome::nothing;
    auto commentTo = [&](qsizetype gt) {
        if (gt < 0)
            return TagOutcome::nothing;
        kind = TokenKind::comment;
        end = gt + 1;
        return TagOutcome::token;
    };
    if (b[i + 1] == '?')
        return commentTo(find('>', i + 1));
    if (b[i + 1] == '!') {
        if (i + 3 < length && b[i + 2] == '-' && b[i + 3] == '-') {
            // The search for the end starts behind both opening dashes, so they cannot serve as
            // the closing ones too.
            const qsizetype from = i + 4;
            // Once no "-->" was found from some point on, a comment that starts later cannot have
            // one either; the lowest such point is kept.
            if (m_commentEndNotFoundFrom >= 0 && from >= m_commentEndNotFoundFrom)
                return TagOutcome::nothing;
            for (qsizetype at = find('-', from); at >= 0; at = find('-', at + 1)) {
                if (at + 2 < length && b[at + 1] == '-' && b[at + 2] == '>') {
                    kind = TokenKind::comment;
                    end = at + 3;
                    return TagOutcome::token;
                }
            }
            m_commentEndNotFoundFrom = m_commentEndNotFoundFrom < 0 ? from : std::min(m_commentEndNotFoundFrom, from);
            return TagOutcome::nothing;
        }
        return commentTo(find('>', i + 1));
    }
    Tag& tag = m_tag;
    tag.isEnd = false;
    tag.start = i;
    // m_tag is reused for every tag, so the ranges of the previous one must go or its attributes
    // would show up here.
    tag.style = tag.color = tag.href = Range{};
    qsizetype p = i + 1;
    if (b[p] == '/') {
        tag.isEnd = true;
        ++p;
        if (p >= length)
            return TagOutcome::nothing;
    }
    // A name has to begin with a letter directly after "<" or "</": "a < b" and "<3" remain text.
    if (!isAsciiLetter(b[p]))
        return TagOutcome::nothing;
    const qsizetype nameStart = p;
    while (p < length && !isTagSpace(b[p]) && b[p] != '/' && b[p] != '>')
        ++p;
    if (p >= length)
        return TagOutcome::failure;
    // Known names are looked up by their lowercased bytes; any other keeps a name of its own.
    char lowered[16];
    tag.kind = -1;
    // A name longer than this buffer is never looked up, so a longer one added to the sets would
    // need a bigger buffer. The longest now, such as "blockquote", take 10 bytes.
    if (p - nameStart <= qsizetype(sizeof lowered)) {
        for (qsizetype k = nameStart; k < p; ++k) {
            const char c = b[k];
            lowered[k - nameStart] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        const TagKinds& kinds = tagKinds();
        // The key borrows the buffer on the stack, which is enough for a lookup but must not be
        // stored.
        if (const auto it = kinds.byName.constFind(QByteArray::fromRawData(lowered, p - nameStart));
            it != kinds.byName.constEnd())
            tag.kind = *it;
    }
    if (tag.kind >= 0) {
        tag.name = tagKinds().names[tag.kind];
    } else {
        QByteArray name = m_bytes.mid(nameStart, p - nameStart);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        tag.name = QString::fromUtf8(name);
    }
    while (true) {
        if (p >= length)
            return TagOutcome::failure;
        const char c = b[p];
        if (isTagSpace(c) || c == '/') {
            ++p;
            continue;
        }
        if (c == '>') {
            tag.end = p + 1;
            end = p + 1;
            kind = TokenKind::tag;
            return TagOutcome::token;
        }
        // An attribute that starts with "=" gets an empty name, but the "=" is consumed below, so
        // each round moves forward and the loop ends.
        const qsizetype attrStart = p;
        while (p < length && !isTagSpace(b[p]) && b[p] != '/' && b[p] != '=' && b[p] != '>')
            ++p;
        if (p >= length)
            return TagOutcome::failure;
        const qsizetype attrEnd = p;
        while (p < length && isTagSpace(b[p]))
            ++p;
        Range value{p, p};
        if (p < length && b[p] == '=') {
            ++p;
            while (p < length && isTagSpace(b[p]))
                ++p;
            if (p >= length)
                return TagOutcome::failure;
            if (b[p] == '"' || b[p] == '\'') {
                // A ">" inside quotes belongs to the value. If the quote never closes in the rest
                // of the input, the value ends at the next ">", and so does the tag.
                const qsizetype close = find(b[p], p + 1);
                if (close >= 0) {
                    value = {p + 1, close};
                    p = close + 1;
                } else {
                    const qsizetype gt = find('>', p + 1);
                    if (gt < 0)
                        return TagOutcome::failure;
                    value = {p + 1, gt};
                    p = gt;
                }
            } else {
                // A slash is part of an unquoted value, so `href=a/b` is read whole.
                const qsizetype valueStart = p;
                while (p < length && !isTagSpace(b[p]) && b[p] != '>')
                    ++p;
                if (p >= length)
                    return TagOutcome::failure;
                value = {valueStart, p};
            }
        }
        // Only these attributes are read; the first occurrence of each wins.
        if (!tag.style.isSet() && isNamed(b, attrStart, attrEnd, "style"_L1))
            tag.style = value;
        else if (!tag.color.isSet() && isNamed(b, attrStart, attrEnd, "color"_L1))
            tag.color = value;
        else if (!tag.href.isSet() && isNamed(b, attrStart, attrEnd, "href"_L1))
            tag.href = value;
    }
}

// Decodes the reference whose "&" is at `at`, appends it to `out` and returns the position behind
// its ";". The result is -1, with `out` untouched, for anything else, including a reference
// without the ";".
qsizetype Builder::characterReference(qsizetype at, qsizetype end, QByteArray& out) const
{
    const char* b = m_bytes.constData();
    qsizetype p = at + 1;
    if (p < end && b[p] == '#') {
        ++p;
        int base = 10;
        if (p < end && (b[p] == 'x' || b[p] == 'X')) {
            base = 16;
            ++p;
        }
        const qsizetype digitsStart = p;
        quint32 value = 0;
        while (p < end) {
            const char c = b[p];
            int digit = -1;
            if (isAsciiDigit(c))
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            // The value is held at 0x110000, one past the last code point. The next step then
            // computes at most 0x110000 * 16 + 15, which fits 32 bits, so a long row of digits
            // cannot wrap round into a valid character.
            value = std::min<quint32>(value * quint32(base) + quint32(digit), 0x110000);
            ++p;
        }
        if (p == digitsStart || p >= end || b[p] != ';')
            return -1;
        char32_t code = value;
        // Zero, surrogates and values out of range become U+FFFD. A value from 0x80 to 0x9F takes
        // its replacement if the table has one: "&#128;" gives index 0 and so 0x20AC, the euro
        // sign.
        if (value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            code = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F && numericReplacements[value - 0x80])
            code = numericReplacements[value - 0x80];
        appendUtf8(out, code);
        return p + 1;
    }
    if (p < end && isAsciiLetter(b[p])) {
        const qsizetype nameStart = p;
        // Names of up to 40 characters are accepted; the limit stops the scan early when an "&" is
        // followed by a long word.
        while (p < end && (isAsciiLetter(b[p]) || isAsciiDigit(b[p])) && p - nameStart <= 40)
            ++p;
        if (p - nameStart > 40 || p >= end || b[p] != ';')
            return -1;
        const auto& table = namedEntities();
        const auto it = table.constFind(QByteArray::fromRawData(b + nameStart, p - nameStart));
        if (it == table.constEnd())
            return -1;
        out += *it;
        return p + 1;
    }
    return -1;
}

void Builder::appendDecoded(qsizetype start, qsizetype end, QByteArray& out) const
{
    const char* b = m_bytes.constData();
    qsizetype p = start;
    while (p < end) {
        const char* next = static_cast<const char*>(std::memchr(b + p, '&', size_t(end - p)));
        if (!next) {
            out.append(b + p, end - p);
            break;
        }
        const qsizetype at = next - b;
        out.append(b + p, at - p);
        const qsizetype after = characterReference(at, end, out);
        if (after < 0) {
            // An "&" that begins no reference is copied as it is and reading goes on right behind
            // it. Decoded output is not looked at again, so "&amp;lt;" becomes "&lt;" and not "<".
            out += '&';
            p = at + 1;
        } else {
            p = after;
        }
    }
}

QString Builder::decodeText(qsizetype start, qsizetype end) const
{
    const char* b = m_bytes.constData();
    if (!std::memchr(b + start, '&', size_t(end - start)))
        return QString::fromUtf8(b + start, end - start);
    QByteArray out;
    out.reserve(end - start);
    appendDecoded(start, end, out);
    return QString::fromUtf8(out);
}

// Like decodeText, but without a new string per piece of text: the result is a view into `buffer`
// and is overwritten by the next call with the same one.
QStringView Builder::decodeTextInto(qsizetype start, qsizetype end, QString& buffer)
{
    const char* b = m_bytes.constData();
    if (!std::memchr(b + start, '&', size_t(end - start)))
        return widened(b + start, end - start, buffer);
    QByteArray& out = m_referenced;
    out.resize(0);
    appendDecoded(start, end, out);
    return widened(out.constData(), out.size(), buffer);
}

// The result is a reference into the cache or into the single spare slot, so it should be used up
// before the next call, which may move or overwrite it.
const Builder::StyleRead& Builder::styleRead(Range range)
{
    // Pages repeat the same few style attributes over and over: each is read once.
    const QByteArray key = QByteArray::fromRawData(m_bytes.constData() + range.start, range.end - range.start);
    if (const auto it = m_styleReads.constFind(key); it != m_styleReads.constEnd())
        return *it;
    StyleRead read;
    read.declarations = parseStyle(decodeText(range));
    if (const auto it = read.declarations.constFind(u"text-align"_s); it != read.declarations.constEnd())
        read.alignment = parseAlignment(*it);
    if (const auto it = read.declarations.constFind(u"text-indent"_s); it != read.declarations.constEnd())
        read.indent = parseLength(*it);
    if (m_styleReads.size() >= keptStyleReads) {
        // The cache is full: this reading lives in the spare slot until the next style that is not
        // in the cache.
        m_unkeptStyleRead = std::move(read);
        return m_unkeptStyleRead;
    }
    // The lookup key merely borrows the input's bytes; the kept one gets a copy of its own.
    return *m_styleReads.insert(QByteArray(key.constData(), key.size()), std::move(read));
}

Builder::Result Builder::build()
{
    m_text.reserve(m_bytes.size());
    // Tags are markup only when the input shows it holds some (an end tag the reader knows, a
    // comment, a line break): until then the tokens are held as ranges, and after it they are
    // handled as they are read. Held tags are read again when they turn out to be markup.
    bool markup = false;
    // Holds offsets instead of the tag itself, since m_tag is overwritten by the tag that follows.
    struct Held {
        qsizetype start;
        qsizetype end;
        bool tag;
    };
    QList<Held> held;
    const TagKinds& kinds = tagKinds();
    auto handle = [this](TokenKind kind, qsizetype start, qsizetype end) {
        if (kind == TokenKind::text)
            handleText(start, end);
        else if (kind == TokenKind::tag && m_tag.isEnd)
            closeElement(m_tag);
        else if (kind == TokenKind::tag)
            openElement(m_tag);
    };
    auto readAgain = [this](qsizetype start) {
        TokenKind kind = TokenKind::text;
        qsizetype end = 0;
        readTag(start, kind, end);
    };
    readTokens([&](TokenKind kind, qsizetype start, qsizetype end) {
        if (markup) {
            handle(kind, start, end);
            return;
        }
        // In "if x<y and y>z" the tag read is named "y", which proves nothing, so it stays text.
        // In "<b>x</b>" the start tag is held, then the known end tag settles it and both are
        // treated as markup.
        const bool shows = kind == TokenKind::comment
                           || (kind == TokenKind::tag
                               && (kinds.of(m_tag.kind) & (m_tag.isEnd ? knownFlag : markupFlag)) != 0);
        if (!shows) {
            held.append({start, end, kind == TokenKind::tag});
            return;
        }
        markup = true;
        for (const Held& token : std::as_const(held)) {
            if (token.tag) {
                readAgain(token.start);
                handle(TokenKind::tag, token.start, token.end);
            } else {
                handle(TokenKind::text, token.start, token.end);
            }
        }
        held = {};
        // Going through the held tags has overwritten m_tag, so the current tag must be read again
        // before it is handled.
        if (kind == TokenKind::tag)
            readAgain(start);
        handle(kind, start, end);
    });
    if (!markup) {
        // Character references are still decoded on this path; it is just the tags that are taken
        // literally.
        for (const Held& token : std::as_const(held))
            handleText(token.start, token.end); // tags too: they are text
    }
    return finish();
}

void Builder::handleText(qsizetype start, qsizetype end)
{
    if (m_hidden > 0)
        return;
    const QStringView s = decodeTextInto(start, end, m_decoded);
    // White space directly inside a list, between its items, is layout of the source and would
    // otherwise add blank lines to the text.
    if (!m_stack.isEmpty() && (tagKinds().of(m_stack.last().kind) & listFlag) && !hasVisibleCharacter(s))
        return;
    appendText(s, currentStyle(), false);
}

// Gives the index in m_styles of the innermost element's style, adding the style when text first
// needs it, so elements without text add none. Index 0 serves text outside elements, markers and
// line breaks, and finish() looks it up like the others, so entry 0 has to be the plain style.
int Builder::currentStyle()
{
    if (!m_styled || m_stack.isEmpty())
        return 0;
    Element& element = m_stack.last();
    if (element.styleIndex < 0) {
        const auto it = m_styleIndex.constFind(element.style);
        if (it != m_styleIndex.constEnd()) {
            element.styleIndex = *it;
        } else {
            element.styleIndex = int(m_styles.size());
            m_styles.append(element.style);
            m_styleIndex.insert(element.style, element.styleIndex);
        }
    }
    return element.styleIndex;
}

// The positions of the open elements of this name, lowest first, so that the last one is the
// innermost.
QList<qsizetype>& Builder::openOfName(const Tag& tag)
{
    return tag.kind >= 0 ? m_openByKind[tag.kind] : m_openByName[tag.name];
}

void Builder::openElement(const Tag& tag)
{
    const TagKinds& kinds = tagKinds();
    const unsigned flags = kinds.of(tag.kind);
    if (tag.kind >= 0 && tag.kind == kinds.br) {
        breakLine();
        return;
    }
    if (flags & voidFlag)
        return;
    if (flags & blockStartFlag) {
        // A paragraph cannot contain a block, so an open p ends here together with everything
        // opened inside it.
        if (const QList<qsizetype>& p = m_openByKind[kinds.p]; !p.isEmpty())
            popElements(p.last());
        if (tag.kind == kinds.li) {
            if (const QList<qsizetype>& items = m_openByKind[kinds.li]; !items.isEmpty()) {
                const qsizetype item = items.last();
                // A new item ends the previous one unless a list was opened inside that. In ul, li
                // the nearest list (0) lies below the item (1), which is closed; in ul, li, ul it
                // lies above (2), so the outer item stays open around the nested list.
                const qsizetype list = m_stack.last().list;
                if (list < 0 || list < item)
                    popElements(item);
            }
        }
        // A line that holds just a marker is not broken, so the text of a p inside an item stays
        // next to its bullet or number.
        if (m_lineHasText && !m_lineHasOnlyMarker)
            breakLine();
    }
    // Taken after the closings above, which shorten the stack. `below` points into the stack as
    // well and must not be used after the append further down.
    const qsizetype at = m_stack.size();
    const Element* below = m_stack.isEmpty() ? nullptr : &m_stack.last();
    Element element;
    element.kind = tag.kind;
    if (tag.kind < 0)
        element.name = tag.name;
    // An element starts with a copy of the style around it and changes that, so closing it needs
    // no undoing.
    element.style = below ? below->style : Inline{};
    const StyleRead* read = tag.style.isSet() ? &styleRead(tag.style) : nullptr;
    if (read)
        applyDeclarations(read->declarations, element.style);
    if (tag.kind >= 0 && (tag.color.isSet() || tag.href.isSet())) {
        QHash<QString, QString> attributes;
        if (tag.color.isSet())
            attributes.insert(u"color"_s, decodeText(tag.color));
        if (tag.href.isSet())
            attributes.insert(u"href"_s, decodeText(tag.href));
        applyTagStyle(tag.name, attributes, element.style);
    } else if (tag.kind >= 0) {
        static const QHash<QString, QString> none;
        applyTagStyle(tag.name, none, element.style);
    }
    // Text in an element that changes nothing is in the style of the one around it.
    if (element.style == (below ? below->style : Inline{}))
        element.styleIndex = below ? below->styleIndex : 0;
    const bool block = flags & blockFlag;
    if (block && read) {
        element.alignment = read->alignment;
        // An item's indent comes from the depth of its list, in currentPara(), and its own
        // text-indent is passed over.
        if (tag.kind != kinds.li)
            element.indent = read->indent;
    }
    const bool list = flags & listFlag;
    // The nearest block, aligned block and list, and the number of open lists, are handed up from
    // element to element, so that finding them never means walking the stack.
    element.block = block ? at : below ? below->block : -1;
    element.alignedBlock = block && element.alignment ? at : below ? below->alignedBlock : -1;
    element.list = list ? at : below ? below->list : -1;
    element.lists = (below ? below->lists : 0) + (list ? 1 : 0);
    if (flags & hiddenFlag)
        ++m_hidden;
    openOfName(tag).append(at);
    // The element must be on the stack before startListItem(), which reads the item from its top.
    m_stack.append(std::move(element));
    if (tag.kind >= 0 && tag.kind == kinds.li)
        startListItem();
}

void Builder::closeElement(const Tag& tag)
{
    const TagKinds& kinds = tagKinds();
    if (tag.kind >= 0 && tag.kind == kinds.li) {
        // An item that has already ended its line, for example through a p inside it, adds no
        // second break.
        if (m_lineHasContent)
            breakLine();
    } else if (kinds.of(tag.kind) & lineEndFlag) {
        breakLine();
    }
    if (tag.kind >= 0) {
        // Closing an element also closes those opened inside it: in "<b><i>x</b>y" the y is
        // neither bold nor italic. An end tag whose name is not open closes nothing.
        if (const QList<qsizetype>& open = m_openByKind[tag.kind]; !open.isEmpty())
            popElements(open.last());
    } else if (const auto open = m_openByName.constFind(tag.name); open != m_openByName.cend() && !open->isEmpty()) {
        popElements(open->last());
    }
}

// Closes the element at `index` and all above it, keeping m_hidden and the lists of open positions
// in step with the stack. The lists drop their last entry while the stack is walked upwards; as
// everything from `index` on goes, the entries left are still the right ones.
void Builder::popElements(qsizetype index)
{
    const TagKinds& kinds = tagKinds();
    for (qsizetype i = index; i < m_stack.size(); ++i) {
        const Element& element = m_stack[i];
        if (kinds.of(element.kind) & hiddenFlag)
            --m_hidden;
        (element.kind >= 0 ? m_openByKind[element.kind] : m_openByName[element.name]).removeLast();
    }
    m_stack.resize(index);
}

void Builder::appendText(QStringView s, int style, bool marker)
{
    // White space before the first text is dropped, and breakLine() does nothing until then
    // either, so the result never starts with a blank line.
    if (!m_started) {
        qsizetype skip = 0;
        while (skip < s.size() && !s[skip].isSurrogate() && isWhitespaceOrNewline(s[skip].unicode()))
            ++skip;
        s = s.mid(skip);
        if (s.isEmpty())
            return;
        m_started = true;
    }
    qsizetype from = 0;
    // Line feeds go through breakLine() and its limit: "a\n\n\nb" comes out with two of them, that
    // is, with one blank line.
    for (qsizetype lf = s.indexOf(u'\n'); lf >= 0; lf = s.indexOf(u'\n', from)) {
        appendSegment(s.mid(from, lf - from), style, marker);
        breakLine();
        from = lf + 1;
    }
    appendSegment(s.mid(from), style, marker);
}

void Builder::appendSegment(QStringView s, int style, bool marker)
{
    if (s.isEmpty())
        return;
    const bool visible = hasVisibleCharacter(s);
    // A line takes its paragraph from the block its first text is in. White space can settle that
    // for the time being, but the first visible text decides again.
    if (!m_lineHasContent || (visible && !m_lineHasText)) {
        const auto [para, isListItem] = currentPara();
        if (!para) {
            m_lines.last().para = -1;
        } else if (!m_paras.isEmpty() && m_paras.last() == *para) {
            // Neighbouring lines with equal paragraphs share one entry; -1 means the line has no
            // paragraph style.
            m_lines.last().para = int(m_paras.size() - 1);
        } else {
            m_lines.last().para = int(m_paras.size());
            m_paras.append(*para);
        }
        m_lineIsListItem = isListItem;
        m_lineHasContent = true;
        if (visible)
            m_lineHasText = true;
    }
    // Anything that follows the marker clears this again.
    m_lineHasOnlyMarker = marker;
    m_newlinesInARow = 0;
    appendRun(s, style);
}

void Builder::appendRun(QStringView s, int style)
{
    const int n = int(s.size());
    m_text.append(s);
    if (m_styled) {
        // Text that continues the last run in the same style extends it, which keeps the pieces
        // made in finish() few.
        if (!m_runs.isEmpty() && m_runs.last().style == style && m_runs.last().start + m_runs.last().length == m_length)
            m_runs.last().length += n;
        else
            m_runs.append({m_length, n, style});
    }
    m_length += n;
}

void Builder::breakLine()
{
    // Two line breaks in a row are the most, however many blocks end at the same place.
    if (!m_started || m_newlinesInARow > 1)
        return;
    // Numbering goes on only as long as lines of list items follow each other; an empty line or
    // one outside a list makes the next numbered item start at 1.
    if (!m_lineHasContent || !m_lineIsListItem)
        m_numbering.clear();
    appendRun(u"\n", 0);
    ++m_newlinesInARow;
    // The line feed belongs to the line it ends, so the new line starts behind it. Its paragraph
    // is left open until it gets text.
    m_lines.append(Line{m_length, -1});
    m_lineHasContent = m_lineHasText = m_lineHasOnlyMarker = m_lineIsListItem = false;
}

// The paragraph for text added now, if it differs from the default, and whether that text stands
// directly in an item of a list.
std::pair<std::optional<Builder::Para>, bool> Builder::currentPara() const
{
    const qsizetype block = m_stack.isEmpty() ? -1 : m_stack.last().block;
    if (block < 0)
        return {std::nullopt, false};
    const Element& b = m_stack[block];
    std::optional<Alignment> alignment = b.alignment;
    // Alignment is inherited from the nearest block around that sets one. An indent is not: it
    // counts for its own block alone.
    if (!alignment && block > 0) {
        if (const qsizetype outer = m_stack[block - 1].alignedBlock; outer >= 0)
            alignment = m_stack[outer].alignment;
    }
    double indent = 0;
    bool isListItem = false;
    if (b.kind >= 0 && b.kind == tagKinds().li) {
        const int lists = b.lists; // all below it: an item is no list
        if (lists >= 1) {
            // Items of an outermost list are not indented, those one level down by 20 and those
            // two levels down by 40.
            indent = (lists - 1) * 20;
            isListItem = true;
        }
    } else if (b.indent && *b.indent >= 0) {
        indent = *b.indent;
    }
    if (!alignment && indent == 0)
        return {std::nullopt, isListItem};
    return {Para{alignment, indent}, isListItem};
}

void Builder::startListItem()
{
    const Element& item = m_stack.last();
    const qsizetype list = item.list;
    const int depth = item.lists;
    if (list < 0)
        return;
    // Counts of deeper lists are finished once an item further out begins, so the entries left
    // have rising depths. After items 1 and, nested in it, 1 and 2, the nested count is removed
    // here and the next outer item becomes 2.
    while (!m_numbering.isEmpty() && m_numbering.last().depth > depth)
        m_numbering.removeLast();
    const bool counted = !m_numbering.isEmpty() && m_numbering.last().depth == depth;
    QString marker;
    if (m_stack[list].kind == tagKinds().ul) {
        // A bulleted item ends a numbered count at its depth.
        if (counted)
            m_numbering.removeLast();
        marker = u"\u2022 "_s;
    } else {
        const int n = (counted ? m_numbering.last().count : 0) + 1;
        if (counted)
            m_numbering.last().count = n;
        else
            m_numbering.append({depth, n});
        marker = QString::number(n) + u". "_s;
    }
    // As the first text of its line, the marker also ties the line to the item's paragraph, so a
    // block inside the item no longer changes it.
    appendText(marker, 0, true);
}

std::optional<ParagraphStyle> Builder::lineStyle(qsizetype i, int end) const
{
    const Line& line = m_lines[i];
    // `end` is the length after trimming; a line that lies wholly in the trimmed part has no
    // style.
    if (line.para < 0 || line.start >= end)
        return std::nullopt;
    const int lineEnd = std::min(i + 1 < m_lines.size() ? m_lines[i + 1].start : end, end);
    if (lineEnd <= line.start)
        return std::nullopt;
    const Para& para = m_paras[line.para];
    // The direction is judged from the line's own text, so lines that share a paragraph entry can
    // still differ in it.
    const bool rtl = isRightToLeft(QStringView(m_text).mid(line.start, lineEnd - line.start));
    return paragraphStyle(para.alignment, rtl, para.indent);
}

Builder::Result Builder::finish()
{
    int end = m_length;
    // Half of a surrogate pair is not a character by itself, so it stops the trimming and is never
    // tested as white space.
    while (end > 0 && !m_text[end - 1].isSurrogate() && isWhitespaceOrNewline(m_text[end - 1].unicode()))
        --end;
    if (end < m_length)
        m_text.truncate(end);
    if (!m_styled)
        return {m_text, std::nullopt};

    TextAttributes base;
    base.font = bodyFont();
    base.foreground = RichColor::label();
    FontCache fonts;

    // The attributes of each distinct style, made once.
    QList<TextAttributes> attributesOf;
    // Parallel to m_styles: a run's style number is the index here.
    attributesOf.reserve(m_styles.size());
    for (const Inline& style : std::as_const(m_styles)) {
        TextAttributes attributes = base;
        if (!style.isPlain()) {
            const TextAttributes styled = textAttributes(style, fonts);
            attributes.font = styled.font;
            // A style without a colour keeps the label colour set in `base`.
            if (styled.foreground)
                attributes.foreground = styled.foreground;
            attributes.background = styled.background;
            attributes.underline = styled.underline;
            attributes.strike = styled.strike;
            attributes.link = styled.link;
        }
        attributesOf.append(std::move(attributes));
    }

    AttributedText out;
    // Runs are cut at line starts and nowhere else, so there cannot be more pieces than runs and
    // lines together.
    out.reserve(end, m_runs.size() + m_lines.size());
    qsizetype line = 0;
    TextAttributes attributes;
    int made = -1; // the style and line `attributes` was made for
    qsizetype madeLine = -1;
    std::optional<ParagraphStyle> paragraph;
    // Runs and lines are walked side by side, both in text order, so `line` never goes back. A run
    // over "ab\ncd" with lines starting at 0 and 3 gives the pieces 0 to 3 and 3 to 5, each with
    // the paragraph of its own line.
    for (const Run& run : std::as_const(m_runs)) {
        if (run.start >= end)
            break;
        int at = run.start;
        const int runEnd = std::min(run.start + run.length, end);
        while (at < runEnd) {
            while (line + 1 < m_lines.size() && m_lines[line + 1].start <= at)
                ++line;
            const int pieceEnd = std::min(runEnd, line + 1 < m_lines.size() ? m_lines[line + 1].start : runEnd);
            // Worked out once per line, since finding the direction reads the line's text. This
            // has to come before madeLine is updated below.
            if (line != madeLine)
                paragraph = lineStyle(line, end);
            if (run.style != made || line != madeLine) {
                if (run.style != made)
                    attributes = attributesOf[run.style];
                attributes.paragraph = paragraph;
                made = run.style;
                madeLine = line;
            }
            // The characters are copied once, into the text made (not into a piece of their own).
            out.append(QString::fromRawData(m_text.constData() + at, pieceEnd - at), attributes);
            at = pieceEnd;
        }
    }
    return {m_text, out};
}

} // namespace wyvra::RichHTML
