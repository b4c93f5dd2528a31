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
    static const QSet<QString> set = nameSet({"a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big",
        "blockquote", "body", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "details",
        "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer", "form", "h1", "h2", "h3", "h4",
        "h5", "h6", "head", "header", "hr", "html", "i", "img", "input", "ins", "kbd", "label", "li", "link",
        "main", "mark", "meta", "nav", "noscript", "ol", "p", "pre", "q", "s", "samp", "script", "section", "small",
        "span", "strike", "strong", "style", "sub", "summary", "sup", "table", "tbody", "td", "template", "tfoot",
        "th", "thead", "title", "tr", "tt", "u", "ul", "var", "wbr"});
    return set;
}
const QSet<QString>& markupTags() { static const QSet<QString> set = nameSet({"br", "hr", "img", "wbr"}); return set; }
const QSet<QString>& voidTags()
{
    static const QSet<QString> set = nameSet({"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                              "meta", "source", "track", "wbr"});
    return set;
}
const QSet<QString>& blockTags()
{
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
    static const QSet<QString> set = nameSet({"p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6", "pre"});
    return set;
}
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
                if (colon <= 0)
                    continue;
                QString value;
                bool valid = true;
                for (const QByteArray& hex : item.mid(colon + 1).split(',')) {
                    bool ok = false;
                    const uint code = hex.toUInt(&ok, 16);
                    valid = valid && ok && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                    if (valid) {
                        const char32_t c = code;
                        value += QString::fromUcs4(&c, 1);
                    }
                }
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

// The names of known tags and common attributes, made once: a tag or attribute with one of them
// shares it instead of making a string of its own (a document has thousands of tags).
const QHash<QByteArray, QString>& commonNames()
{
    static const QHash<QByteArray, QString> names = [] {
        QHash<QByteArray, QString> made;
        for (const QString& tag : knownTags())
            made.insert(tag.toLatin1(), tag);
        for (const char* attribute : {"style", "href", "target", "class", "id", "color", "align", "dir", "lang", "title",
                                      "rel", "src", "alt", "width", "height", "face", "size", "type", "name", "value"})
            made.insert(QByteArray(attribute), QString::fromLatin1(attribute));
        return made;
    }();
    return names;
}

QString lowerAsciiName(const QByteArray& bytes, qsizetype start, qsizetype end)
{
    char lowered[16];
    if (end - start <= qsizetype(sizeof lowered)) {
        for (qsizetype i = start; i < end; ++i) {
            const char c = bytes[i];
            lowered[i - start] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        const auto& names = commonNames();
        if (const auto it = names.constFind(QByteArray::fromRawData(lowered, end - start)); it != names.constEnd())
            return *it;
    }
    QByteArray name = bytes.mid(start, end - start);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return QString::fromUtf8(name);
}

void appendUtf8(QByteArray& out, char32_t c)
{
    out += QString::fromUcs4(&c, 1).toUtf8();
}

} // namespace

Builder::Builder(QByteArray bytes, bool styled)
    : m_bytes(std::move(bytes))
    , m_styled(styled)
{
}

QString Builder::plainText(const QString& html)
{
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
    Absence& known = m_absence[static_cast<unsigned char>(byte)];
    if (from >= known.from && from <= known.at)
        return known.at < size ? known.at : -1;
    const qsizetype limit = from < known.from ? std::min(known.from, size) : size;
    const void* hit = std::memchr(m_bytes.constData() + from, byte, size_t(limit - from));
    if (hit) {
        const qsizetype at = static_cast<const char*>(hit) - m_bytes.constData();
        known = {from, at};
        return at;
    }
    if (limit == known.from) {
        known.from = from;
        return known.at < size ? known.at : -1;
    }
    known = {from, size};
    return -1;
}

QList<Builder::Token> Builder::tokenize()
{
    QList<Token> tokens;
    const qsizetype length = m_bytes.size();
    // A token a "<" and one for the text after it, at most: the list never grows by copying its
    // tokens (large ones) again and again.
    qsizetype opening = 0;
    for (const char* at = m_bytes.constData(), *end = at + length;
         (at = static_cast<const char*>(std::memchr(at, '<', size_t(end - at)))); ++at)
        ++opening;
    tokens.reserve(2 * opening + 1);
    qsizetype pending = 0;
    qsizetype failAt = std::numeric_limits<qsizetype>::max();
    qsizetype i = 0;
    while (true) {
        i = find('<', i);
        if (i < 0)
            break;
        if (i >= failAt || find('>', i + 1) < 0) {
            ++i;
            continue;
        }
        Token token;
        qsizetype end = 0;
        const TagOutcome outcome = readTag(i, token, end);
        if (outcome != TagOutcome::token) {
            if (outcome == TagOutcome::failure)
                failAt = i;
            ++i;
            continue;
        }
        if (pending < i)
            tokens.append(TextRange{pending, i});
        qsizetype next = end;
        if (const Tag* tag = std::get_if<Tag>(&token); tag && !tag->isEnd && isRawTextTag(tag->name)) {
            const QByteArray closing = "</" + tag->name.toLatin1();
            next = length;
            for (qsizetype at = find('<', end); at >= 0; at = find('<', at + 1)) {
                if (at + closing.size() <= length
                    && m_bytes.mid(at, closing.size()).toLower() == closing) {
                    next = at;
                    break;
                }
            }
        }
        tokens.append(std::move(token));
        pending = next;
        i = next;
    }
    if (pending < length)
        tokens.append(TextRange{pending, length});
    return tokens;
}

Builder::TagOutcome Builder::readTag(qsizetype i, Token& token, qsizetype& end)
{
    const qsizetype length = m_bytes.size();
    const char* b = m_bytes.constData();
    if (i + 1 >= length)
        return TagOutcome::nothing;
    auto commentTo = [&](qsizetype gt) {
        if (gt < 0)
            return TagOutcome::nothing;
        token = Comment{};
        end = gt + 1;
        return TagOutcome::token;
    };
    if (b[i + 1] == '?')
        return commentTo(find('>', i + 1));
    if (b[i + 1] == '!') {
        if (i + 3 < length && b[i + 2] == '-' && b[i + 3] == '-') {
            const qsizetype from = i + 4;
            if (m_commentEndNotFoundFrom >= 0 && from >= m_commentEndNotFoundFrom)
                return TagOutcome::nothing;
            for (qsizetype at = find('-', from); at >= 0; at = find('-', at + 1)) {
                if (at + 2 < length && b[at + 1] == '-' && b[at + 2] == '>') {
                    token = Comment{};
                    end = at + 3;
                    return TagOutcome::token;
                }
            }
            m_commentEndNotFoundFrom = m_commentEndNotFoundFrom < 0 ? from : std::min(m_commentEndNotFoundFrom, from);
            return TagOutcome::nothing;
        }
        return commentTo(find('>', i + 1));
    }
    Tag tag;
    tag.start = i;
    qsizetype p = i + 1;
    if (b[p] == '/') {
        tag.isEnd = true;
        ++p;
        if (p >= length)
            return TagOutcome::nothing;
    }
    if (!isAsciiLetter(b[p]))
        return TagOutcome::nothing;
    const qsizetype nameStart = p;
    while (p < length && !isTagSpace(b[p]) && b[p] != '/' && b[p] != '>')
        ++p;
    if (p >= length)
        return TagOutcome::failure;
    tag.name = lowerAsciiName(m_bytes, nameStart, p);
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
            token = std::move(tag);
            return TagOutcome::token;
        }
        const qsizetype attrStart = p;
        while (p < length && !isTagSpace(b[p]) && b[p] != '/' && b[p] != '=' && b[p] != '>')
            ++p;
        if (p >= length)
            return TagOutcome::failure;
        const QString attrName = lowerAsciiName(m_bytes, attrStart, p);
        while (p < length && isTagSpace(b[p]))
            ++p;
        QString value;
        if (p < length && b[p] == '=') {
            ++p;
            while (p < length && isTagSpace(b[p]))
                ++p;
            if (p >= length)
                return TagOutcome::failure;
            if (b[p] == '"' || b[p] == '\'') {
                const qsizetype close = find(b[p], p + 1);
                if (close >= 0) {
                    value = decodeText(p + 1, close);
                    p = close + 1;
                } else {
                    const qsizetype gt = find('>', p + 1);
                    if (gt < 0)
                        return TagOutcome::failure;
                    value = decodeText(p + 1, gt);
                    p = gt;
                }
            } else {
                const qsizetype valueStart = p;
                while (p < length && !isTagSpace(b[p]) && b[p] != '>')
                    ++p;
                if (p >= length)
                    return TagOutcome::failure;
                value = decodeText(valueStart, p);
            }
        }
        if (!tag.attributes.contains(attrName)) // the first occurrence wins
            tag.attributes.insert(attrName, value);
    }
}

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
            value = std::min<quint32>(value * quint32(base) + quint32(digit), 0x110000);
            ++p;
        }
        if (p == digitsStart || p >= end || b[p] != ';')
            return -1;
        char32_t code = value;
        if (value == 0 || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
            code = 0xFFFD;
        else if (value >= 0x80 && value <= 0x9F && numericReplacements[value - 0x80])
            code = numericReplacements[value - 0x80];
        appendUtf8(out, code);
        return p + 1;
    }
    if (p < end && isAsciiLetter(b[p])) {
        const qsizetype nameStart = p;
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

QString Builder::decodeText(qsizetype start, qsizetype end) const
{
    const char* b = m_bytes.constData();
    const void* amp = std::memchr(b + start, '&', size_t(end - start));
    if (!amp)
        return QString::fromUtf8(b + start, end - start);
    QByteArray out;
    out.reserve(end - start);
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
            out += '&';
            p = at + 1;
        } else {
            p = after;
        }
    }
    return QString::fromUtf8(out);
}

Builder::Result Builder::build()
{
    const QList<Token> tokens = tokenize();
    bool markup = false;
    for (const Token& token : tokens) {
        if (std::holds_alternative<Comment>(token)) {
            markup = true;
        } else if (const Tag* tag = std::get_if<Tag>(&token)) {
            markup = tag->isEnd ? knownTags().contains(tag->name) : markupTags().contains(tag->name);
        }
        if (markup)
            break;
    }
    static const Inline plain;
    auto handleText = [this](qsizetype start, qsizetype end) {
        if (m_hidden > 0)
            return;
        const QString s = decodeText(start, end);
        if (!m_stack.isEmpty() && isListTag(m_stack.last().name) && !hasVisibleCharacter(s))
            return;
        appendText(s, m_stack.isEmpty() ? plain : m_stack.last().style, false); // a reference, not a copy
    };
    if (m_styled)
        m_runs.reserve(tokens.size() + 1);
    for (const Token& token : tokens) {
        if (const TextRange* range = std::get_if<TextRange>(&token)) {
            handleText(range->start, range->end);
        } else if (const Tag* tag = std::get_if<Tag>(&token)) {
            if (!markup)
                handleText(tag->start, tag->end);
            else if (tag->isEnd)
                closeElement(tag->name);
            else
                openElement(*tag);
        }
    }
    return finish();
}

qsizetype Builder::topmost(const QString& name) const
{
    const auto open = m_openByName.constFind(name);
    return open == m_openByName.cend() || open->isEmpty() ? -1 : open->last();
}

void Builder::openElement(const Tag& tag)
{
    const QString& name = tag.name;
    if (name == u"br"_s) {
        breakLine();
        return;
    }
    if (voidTags().contains(name))
        return;
    if (isBlockStartTag(name)) {
        if (const qsizetype p = topmost(u"p"_s); p >= 0)
            popElements(p);
        if (name == u"li"_s) {
            const qsizetype item = topmost(u"li"_s);
            if (item >= 0) {
                const qsizetype list = m_stack.last().list;
                if (list < 0 || list < item)
                    popElements(item);
            }
        }
        if (m_lineHasText && !m_lineHasOnlyMarker)
            breakLine();
    }
    Element element;
    element.name = name;
    element.style = m_stack.isEmpty() ? Inline{} : m_stack.last().style;
    const auto style = tag.attributes.constFind(u"style"_s);
    const Declarations declarations = style == tag.attributes.constEnd() ? Declarations{} : parseStyle(*style);
    applyDeclarations(declarations, element.style);
    applyTagStyle(name, tag.attributes, element.style);
    if (blockTags().contains(name)) {
        if (const auto it = declarations.constFind(u"text-align"_s); it != declarations.constEnd())
            element.alignment = parseAlignment(*it);
        if (name != u"li"_s)
            if (const auto it = declarations.constFind(u"text-indent"_s); it != declarations.constEnd())
                element.indent = parseLength(*it);
    }
    const qsizetype at = m_stack.size();
    const Element* below = m_stack.isEmpty() ? nullptr : &m_stack.last();
    const bool block = blockTags().contains(name);
    const bool list = isListTag(name);
    element.block = block ? at : below ? below->block : -1;
    element.alignedBlock = block && element.alignment ? at : below ? below->alignedBlock : -1;
    element.list = list ? at : below ? below->list : -1;
    element.lists = (below ? below->lists : 0) + (list ? 1 : 0);
    if (hiddenTags().contains(name))
        ++m_hidden;
    m_openByName[name].append(at);
    m_stack.append(std::move(element));
    if (name == u"li"_s)
        startListItem();
}

void Builder::closeElement(const QString& name)
{
    if (name == u"li"_s) {
        if (m_lineHasContent)
            breakLine();
    } else if (lineEndTags().contains(name)) {
        breakLine();
    }
    if (const qsizetype open = topmost(name); open >= 0)
        popElements(open);
}

void Builder::popElements(qsizetype index)
{
    for (qsizetype i = index; i < m_stack.size(); ++i) {
        const QString& name = m_stack[i].name;
        if (hiddenTags().contains(name))
            --m_hidden;
        m_openByName[name].removeLast();
    }
    m_stack.resize(index);
}

void Builder::appendText(QStringView s, const Inline& style, bool marker)
{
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
    for (qsizetype lf = s.indexOf(u'\n'); lf >= 0; lf = s.indexOf(u'\n', from)) {
        appendSegment(s.mid(from, lf - from), style, marker);
        breakLine();
        from = lf + 1;
    }
    appendSegment(s.mid(from), style, marker);
}

void Builder::appendSegment(QStringView s, const Inline& style, bool marker)
{
    if (s.isEmpty())
        return;
    const bool visible = hasVisibleCharacter(s);
    if (!m_lineHasContent || (visible && !m_lineHasText)) {
        const auto [para, isListItem] = currentPara();
        m_lines.last().para = para;
        m_lineIsListItem = isListItem;
        m_lineHasContent = true;
        if (visible)
            m_lineHasText = true;
    }
    m_lineHasOnlyMarker = marker;
    m_newlinesInARow = 0;
    appendRun(s, style);
}

void Builder::appendRun(QStringView s, const Inline& style)
{
    const int n = int(s.size());
    m_text.append(s);
    if (m_styled) {
        if (!m_runs.isEmpty() && m_runs.last().style == style && m_runs.last().start + m_runs.last().length == m_length)
            m_runs.last().length += n;
        else
            m_runs.append({m_length, n, style});
    }
    m_length += n;
}

void Builder::breakLine()
{
    if (!m_started || m_newlinesInARow > 1)
        return;
    if (!m_lineHasContent || !m_lineIsListItem)
        m_numbering.clear();
    appendRun(u"\n", Inline{});
    ++m_newlinesInARow;
    m_lines.append(Line{m_length, std::nullopt});
    m_lineHasContent = m_lineHasText = m_lineHasOnlyMarker = m_lineIsListItem = false;
}

std::pair<std::optional<Builder::Para>, bool> Builder::currentPara() const
{
    const qsizetype block = m_stack.isEmpty() ? -1 : m_stack.last().block;
    if (block < 0)
        return {std::nullopt, false};
    const Element& b = m_stack[block];
    std::optional<Alignment> alignment = b.alignment;
    if (!alignment && block > 0) {
        if (const qsizetype outer = m_stack[block - 1].alignedBlock; outer >= 0)
            alignment = m_stack[outer].alignment;
    }
    double indent = 0;
    bool isListItem = false;
    if (b.name == u"li"_s) {
        const int lists = b.lists; // all below it: an item is no list
        if (lists >= 1) {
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
    while (!m_numbering.isEmpty() && m_numbering.last().depth > depth)
        m_numbering.removeLast();
    const bool counted = !m_numbering.isEmpty() && m_numbering.last().depth == depth;
    QString marker;
    if (m_stack[list].name == u"ul"_s) {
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
    appendText(marker, Inline{}, true);
}

Builder::Result Builder::finish()
{
    int end = m_length;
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

    // Paragraph styles of the lines that have one.
    QList<std::optional<ParagraphStyle>> styles(m_lines.size());
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const Line& line = m_lines[i];
        if (!line.para || line.start >= end)
            continue;
        const int lineEnd = std::min(i + 1 < m_lines.size() ? m_lines[i + 1].start : end, end);
        if (lineEnd > line.start) {
            const bool rtl = isRightToLeft(QStringView(m_text).mid(line.start, lineEnd - line.start));
            styles[i] = paragraphStyle(line.para->alignment, rtl, line.para->indent);
        }
    }

    AttributedText out;
    out.reserve(end, m_runs.size() + m_lines.size());
    qsizetype line = 0;
    for (const Run& run : m_runs) {
        if (run.start >= end)
            break;
        TextAttributes attributes = base;
        if (!run.style.isPlain()) {
            const TextAttributes styled = textAttributes(run.style, fonts);
            attributes.font = styled.font;
            if (styled.foreground)
                attributes.foreground = styled.foreground;
            attributes.background = styled.background;
            attributes.underline = styled.underline;
            attributes.strike = styled.strike;
            attributes.link = styled.link;
        }
        int at = run.start;
        const int runEnd = std::min(run.start + run.length, end);
        while (at < runEnd) {
            while (line + 1 < m_lines.size() && m_lines[line + 1].start <= at)
                ++line;
            const int pieceEnd = std::min(runEnd, line + 1 < m_lines.size() ? m_lines[line + 1].start : runEnd);
            attributes.paragraph = styles[line];
            out.append(m_text.mid(at, pieceEnd - at), attributes);
            at = pieceEnd;
        }
    }
    return {m_text, out};
}

} // namespace wyvra::RichHTML
