/*
 * Converts a notebook's pages between their stored JSON array and NotePage values, and answers
 * questions about a page's content. Reading a long text splits the array into elements, decodes
 * these on several threads and then checks names and fills defaults in pagesFromWires; a text that
 * does not suit this goes through the JSON reader in one piece, which also supplies the error.
 * Writing builds the JSON by hand and can pass a page's stored bytes through. The views that
 * splitting and encodePagesUtf8 hand out point into existing bytes, which must stay alive and
 * unchanged while the views are used.
 */
#include "Wyvra/notebooks/NotePage.h"

#include "platform/json/Json.h"
#include "platform/tasks/ParallelFor.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Indexed by the numeric value of PaperStyle, so the order must follow the enum. These names are
// also what stored pages hold: renaming one would make texts saved with the old name unreadable.
constexpr const char* paperStyleNames[] = {"clean", "lined", "dotted", "grid"};
// The macro only marks the titles for translation; displayName looks the translation up at each
// call. The context string must be the same in both places for the lookup to match.
constexpr const char* paperStyleTitles[] = {QT_TRANSLATE_NOOP("PaperStyle", "Clean"), QT_TRANSLATE_NOOP("PaperStyle", "Lined"),
                                            QT_TRANSLATE_NOOP("PaperStyle", "Dotted"), QT_TRANSLATE_NOOP("PaperStyle", "Grid")};

// The stored form: every key may be missing or null; a value of the wrong type fails the text.
struct BlockWire {
    std::optional<QUuid> id;
    std::optional<QString> kind;
    std::optional<QString> textRTF;
    std::optional<QString> text;
    std::optional<QString> inkData;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &BlockWire::id),
        json::field("kind", &BlockWire::kind),
        json::field("textRTF", &BlockWire::textRTF),
        json::field("text", &BlockWire::text),
        json::field("inkData", &BlockWire::inkData)};
};

// Optional members keep an absent key apart from an empty value, so that pagesFromWires can choose
// the defaults. The key names must agree with those appendPage writes.
struct PageWire {
    std::optional<QUuid> id;
    std::optional<qint64> order;
    std::optional<QString> paperStyle;
    std::optional<QString> textRTF;
    std::optional<QString> text;
    std::optional<QString> inkData;
    std::optional<bool> hasTriggeredNextPage;
    std::optional<QList<BlockWire>> blocks;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &PageWire::id),
        json::field("order", &PageWire::order),
        json::field("paperStyle", &PageWire::paperStyle),
        json::field("textRTF", &PageWire::textRTF),
        json::field("text", &PageWire::text),
        json::field("inkData", &PageWire::inkData),
        json::field("hasTriggeredNextPage", &PageWire::hasTriggeredNextPage),
        json::field("blocks", &PageWire::blocks)};
};

// Exact, case-sensitive match. An unlisted name gives nothing, which pagesFromWires turns into an
// error instead of falling back to a text block.
std::optional<NoteBlockKind> kindFromRawValue(const QString& raw)
{
    if (raw == u"text"_s)
        return NoteBlockKind::text;
    if (raw == u"ink"_s)
        return NoteBlockKind::ink;
    return std::nullopt;
}

// The elements of a top-level JSON array as they stand in the text; nothing when the text is not
// laid out as one array (the whole text's decoding then says why). Strings are skipped with memchr:
// a page's drawing is one long string, and this runs before a long notebook's first frame.
std::optional<QList<QByteArrayView>> arrayElements(QByteArrayView bytes)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const qsizetype n = bytes.size();
    const char* data = bytes.data();
    qsizetype i = 0;
    while (i < n && isSpace(data[i]))
        ++i;
    if (i >= n || data[i] != '[')
        return std::nullopt;
    QList<QByteArrayView> out;
    // From here depth counts the brackets opened inside the array, and a comma at depth 0 ends a
    // page. For [{"a":[1,2]},{}] the comma between 1 and 2 is met at depth 2 and skipped, so two
    // views come out: {"a":[1,2]} and {}.
    qsizetype start = ++i;
    int depth = 0;
    for (; i < n; ++i) {
        const char c = data[i];
        if (c == '"') {
            // To the closing quote: the next quote that no backslash escapes.
            qsizetype at = i + 1;
            for (;;) {
                const auto* quote = static_cast<const char*>(std::memchr(data + at, '"', size_t(n - at)));
                if (!quote)
                    return std::nullopt;
                // A backslash before the quote may be the one escaping it, so the search resumes
                // two characters after the backslash. In a\"b" the first quote is at 2 and the
                // backslash at 1; the search goes on from 3 and ends at the quote at 4.
                const auto* slash = static_cast<const char*>(std::memchr(data + at, '\\', size_t(quote - (data + at))));
                if (!slash) {
                    i = quote - data;
                    break;
                }
                at = slash - data + 2; // past the escaped character
                // A backslash as the last byte puts at one past n; the length n - at would then be
                // negative and turn into a huge size_t in memchr.
                if (at > n)
                    return std::nullopt;
            }
        } else if (c == '[' || c == '{') {
            // Both kinds of bracket share one counter; whether they pair up correctly is left to
            // the JSON reader that later decodes the element.
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            const QByteArrayView element = bytes.sliced(start, i - start).trimmed();
            if (element.isEmpty())
                return std::nullopt;
            out.append(element);
            start = i + 1;
        } else if (c == ']') {
            // The last element has no comma after it and is taken here. An array with nothing in
            // it gives an empty list, which differs from the nullopt for a text that is not one
            // array.
            const QByteArrayView element = bytes.sliced(start, i - start).trimmed();
            if (!element.isEmpty())
                out.append(element);
            else if (!out.isEmpty())
                return std::nullopt; // a trailing comma
            // Only whitespace may follow the closing bracket; otherwise the text is more than one
            // array.
            for (++i; i < n; ++i)
                if (!isSpace(data[i]))
                    return std::nullopt;
            return out;
        } else if (c == '}') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Wraps the element in brackets so that it is decoded as the same list type as a whole text. The
// size check turns away an empty element, which would decode as an empty list.
std::optional<PageWire> decodeWhole(QByteArrayView element)
{
    QByteArray one;
    one.reserve(element.size() + 2);
    one.append('[').append(element).append(']');
    auto page = json::decode<QList<PageWire>>(one);
    if (!page || page->size() != 1)
        return std::nullopt;
    return std::move(page->front());
}

// Long strings of printable ASCII without escapes (a drawing's base64, most RTF) are taken out of
// a page before the JSON reader sees it, which builds strings a character at a time, and are put
// back as they stand. In their place stands a mark no stored string can hold: a NUL, which the
// text may only carry as an escape, and the element carries none.
constexpr qsizetype cutFrom = 512;

// Only a count, with no other data published through it, so relaxed ordering is enough on both the
// adding and the loading side.
std::atomic<qint64> wholeTexts{0};
constexpr QByteArrayView nulEscape = "\\u0000";

bool plainAscii(const char* data, qsizetype size)
{
    // The flags are gathered without leaving the loop early, a shape compilers can turn into
    // vector code. Quotes, backslashes and 0x7f pass, so a caller that cares about escapes must
    // look for them itself. An empty range counts as plain.
    unsigned char bad = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        bad |= static_cast<unsigned char>((c < 0x20) | (c >= 0x80));
    }
    return bad == 0;
}

// Gives the same page as decodeWhole, only sooner for long strings: whenever the shortcut does not
// apply or does not work out, the untouched element is decoded instead.
std::optional<PageWire> decodeElement(QByteArrayView element)
{
    const char* data = element.data();
    const qsizetype n = element.size();
    // An element shorter than cutFrom cannot hold a string long enough to cut. One that already
    // has the NUL escape could hold a string that looks like a mark, so nothing is cut from it.
    if (n < cutFrom || element.indexOf(nulEscape) >= 0)
        return decodeWhole(element);
    QByteArray shortened;
    QList<QByteArrayView> cut;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < n;) {
        const auto* open = static_cast<const char*>(std::memchr(data + at, '"', size_t(n - at)));
        if (!open)
            break;
        const qsizetype begin = open - data + 1;
        qsizetype from = begin;
        qsizetype end = -1;
        bool escaped = false;
        // Leaves end at -1 when no closing quote is found, including when a final backslash moves
        // from past n.
        while (from <= n) {
            const auto* quote = static_cast<const char*>(std::memchr(data + from, '"', size_t(n - from)));
            if (!quote)
                break;
            const auto* slash = static_cast<const char*>(std::memchr(data + from, '\\', size_t(quote - (data + from))));
            if (!slash) {
                end = quote - data;
                break;
            }
            escaped = true;
            from = slash - data + 2;
        }
        if (end < 0)
            return decodeWhole(element); // the reader says what is wrong
        // The bytes are put back without being unescaped, so a string with even one backslash must
        // stay for the JSON reader.
        if (!escaped && end - begin >= cutFrom && plainAscii(data + begin, end - begin)) {
            if (shortened.isEmpty())
                shortened.reserve(n / 8 + 64);
            shortened.append(element.sliced(copied, begin - copied));
            shortened.append(nulEscape).append('#').append(QByteArray::number(cut.size()));
            cut.append(element.sliced(begin, end - begin));
            copied = end;
        }
        at = end + 1;
    }
    if (cut.isEmpty())
        return decodeWhole(element);
    shortened.append(element.sliced(copied));
    std::optional<PageWire> page = decodeWhole(shortened);
    // Decoded again from the original, so that the outcome rests on the real text and not on the
    // shortened one.
    if (!page)
        return decodeWhole(element);
    bool whole = true;
    const auto putBack = [&](std::optional<QString>& field) {
        // A mark decodes to at least three characters: the NUL, the '#' and one digit. Other
        // strings are left as they were read.
        if (!field || field->size() < 3 || field->at(0) != QChar(0) || field->at(1) != u'#')
            return;
        bool ok = false;
        const int index = QStringView(*field).sliced(2).toInt(&ok);
        if (!ok || index < 0 || index >= cut.size()) {
            whole = false;
            return;
        }
        *field = QString::fromLatin1(cut[index]);
    };
    // These lists must name the string members of PageWire and BlockWire. A string member added
    // there but not here would keep the mark in place of its long value.
    for (auto* field : {&page->paperStyle, &page->textRTF, &page->text, &page->inkData})
        putBack(*field);
    if (page->blocks)
        for (BlockWire& block : *page->blocks)
            for (auto* field : {&block.kind, &block.textRTF, &block.text, &block.inkData})
                putBack(*field);
    if (!whole)
        return decodeWhole(element);
    return page;
}

// Pages from their stored form; an unknown style or kind makes the whole text unreadable.
std::variant<QList<NotePage>, NotePage::Unreadable> pagesFromWires(const QList<PageWire>& wires)
{
    QList<NotePage> pages;
    pages.reserve(wires.size());
    for (const PageWire& wire : wires) {
        NotePage page;
        // A page stored without an id gets a new one at each decoding, so two readings of such a
        // text do not compare equal. The same holds for blocks below.
        page.id = wire.id.value_or(QUuid::createUuid());
        page.order = wire.order.value_or(0);
        // Without a stored style the page keeps the default of NotePage, which is clean.
        if (wire.paperStyle) {
            const auto style = paperStyleFromRawValue(*wire.paperStyle);
            if (!style)
                return NotePage::Unreadable{u"unknown paper style: "_s + *wire.paperStyle};
            page.paperStyle = *style;
        }
        page.textRTF = wire.textRTF;
        page.text = wire.text.value_or(QString());
        page.inkData = wire.inkData;
        page.hasTriggeredNextPage = wire.hasTriggeredNextPage.value_or(false);
        // A stored empty list stays an empty list and an absent one stays absent, so writing the
        // page again keeps the difference.
        if (wire.blocks) {
            QList<NoteBlock> blocks;
            for (const BlockWire& blockWire : *wire.blocks) {
                NoteBlock block;
                block.id = blockWire.id.value_or(QUuid::createUuid());
                if (blockWire.kind) {
                    const auto kind = kindFromRawValue(*blockWire.kind);
                    if (!kind)
                        return NotePage::Unreadable{u"unknown block kind: "_s + *blockWire.kind};
                    block.kind = *kind;
                }
                block.textRTF = blockWire.textRTF;
                block.text = blockWire.text.value_or(QString());
                block.inkData = blockWire.inkData;
                blocks.append(block);
            }
            page.blocks = blocks;
        }
        pages.append(page);
    }
    return pages;
}

// Pages read side by side on the caller and the idle threads of the pool. This runs on pool
// threads too (a long notebook's later pages): it never waits for work queued behind its own.
QList<std::optional<PageWire>> decodeSideBySide(const QList<QByteArrayView>& elements)
{
    QList<std::optional<PageWire>> read(elements.size());
    // The non-const data() detaches the list once, before the threads start. Each call then writes
    // only its own slot through the plain pointer, so no lock is needed and the results keep the
    // order of the elements.
    std::optional<PageWire>* out = read.data();
    platform::parallelFor(elements.size(), [&](qsizetype i) { out[i] = decodeElement(elements[i]); });
    return read;
}

// A long pages text is read page by page on several threads (a notebook of many drawings opens
// sooner); nothing when some page does not read, and the whole text is then read as one.
std::optional<QList<PageWire>> decodeInParallel(const QByteArray& bytes)
{
    constexpr qsizetype parallelFrom = 256 * 1024;
    // Below 262144 bytes, or with fewer than two pages, the text is left to the single decoding in
    // decodePagesUtf8.
    if (bytes.size() < parallelFrom)
        return std::nullopt;
    const std::optional<QList<QByteArrayView>> elements = arrayElements(bytes);
    if (!elements || elements->size() < 2)
        return std::nullopt;
    const QList<std::optional<PageWire>> read = decodeSideBySide(*elements);
    QList<PageWire> pages;
    pages.reserve(read.size());
    // One page that does not read discards the others' results too: the caller decodes the whole
    // text again and reports the reader's own error for it.
    for (const std::optional<PageWire>& page : read) {
        if (!page)
            return std::nullopt;
        pages.append(*page);
    }
    return pages;
}

} // namespace

QString rawValue(PaperStyle style)
{
    return QString::fromLatin1(paperStyleNames[int(style)]);
}

std::optional<PaperStyle> paperStyleFromRawValue(const QString& raw)
{
    for (int i = 0; i < 4; ++i)
        if (raw == QLatin1StringView(paperStyleNames[i]))
            return PaperStyle(i);
    return std::nullopt;
}

QString displayName(PaperStyle style)
{
    return QCoreApplication::translate("PaperStyle", paperStyleTitles[int(style)]);
}

// The block list is set from the start, so resolvedBlocks returns such a page as it is and its
// block keeps its id.
NotePage NotePage::make(qint64 order, PaperStyle style)
{
    NotePage page;
    page.order = order;
    page.paperStyle = style;
    page.blocks = QList<NoteBlock>{NoteBlock::make(NoteBlockKind::text)};
    return page;
}

NotePage::Decoded NotePage::decodePages(const std::optional<QString>& text)
{
    if (!text || text->trimmed().isEmpty())
        return std::monostate{};
    return decodePagesUtf8(text->toUtf8());
}

NotePage::Decoded NotePage::decodePagesUtf8(const QByteArray& bytes)
{
    if (bytes.trimmed().isEmpty())
        return std::monostate{};
    // No result here is not yet an error; it may just mean a short text. Only the decoding below
    // decides whether the text is unreadable.
    std::optional<QList<PageWire>> wires = decodeInParallel(bytes);
    if (!wires) {
        auto read = json::decode<QList<PageWire>>(bytes);
        if (!read)
            return Unreadable{read.error()};
        wires = std::move(*read);
    }
    auto read = pagesFromWires(*wires);
    if (auto* unreadable = std::get_if<Unreadable>(&read))
        return *unreadable;
    QList<NotePage> pages = std::move(std::get<QList<NotePage>>(read));
    // An empty array is reported like an absent text, which matches encodePages giving nothing for
    // an empty list.
    if (pages.isEmpty())
        return std::monostate{};
    return pages;
}

std::optional<QList<QByteArrayView>> NotePage::pageElements(QByteArrayView bytes)
{
    return arrayElements(bytes);
}

// Fails as a whole at the first element, in list order, that does not read. The views must still
// point at live bytes here, since both the decoding and the error message read them.
std::variant<QList<NotePage>, NotePage::Unreadable> NotePage::decodeElements(const QList<QByteArrayView>& elements)
{
    const QList<std::optional<PageWire>> read = decodeSideBySide(elements);
    QList<PageWire> wires;
    wires.reserve(read.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (!read[i]) {
            // Why, from the element as a text of its own.
            QByteArray one = "[" + elements[i].toByteArray() + "]";
            // decodeElement says only that it failed, so the element is decoded once more for the
            // reader's message. The fixed text covers an element that decodes but not to exactly
            // one page, such as an empty view, which becomes [].
            auto whole = json::decode<QList<PageWire>>(one);
            return Unreadable{whole ? u"not one page"_s : whole.error()};
        }
        wires.append(std::move(*read[i]));
    }
    return pagesFromWires(wires);
}

namespace {

// The pages JSON written straight into the text, the way our JSON coder writes it (keys in
// declaration order, absent optionals left out, nlohmann's escapes, a lone surrogate as "?"):
// going through the coder converted megabytes of ink to UTF-8 and back.
void appendString(QString& out, const QString& value)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += u'"';
    const QChar* data = value.constData();
    const qsizetype size = value.size();
    // Characters that need no escape are copied in runs. For a"b the quote at index 1 first copies
    // a, then run becomes 2, and b is copied after the loop.
    qsizetype run = 0; // start of the characters not yet copied
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        // A proper surrogate pair stays in the run; stepping over its low half keeps that half
        // from being taken for a lone one.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            ++i;
            continue;
        }
        out.append(data + run, i - run);
        run = i + 1;
        switch (c) {
        case u'"': out += u"\\\""_s; break;
        case u'\\': out += u"\\\\"_s; break;
        case u'\b': out += u"\\b"_s; break;
        case u'\f': out += u"\\f"_s; break;
        case u'\n': out += u"\\n"_s; break;
        case u'\r': out += u"\\r"_s; break;
        case u'\t': out += u"\\t"_s; break;
        default:
            if (QChar::isSurrogate(c)) {
                out += u'?'; // as QString::toUtf8 writes it
            } else {
                out += u"\\u00"_s;
                out += QLatin1Char(hex[c >> 4]);
                out += QLatin1Char(hex[c & 0xf]);
            }
        }
    }
    out.append(data + run, size - run);
    out += u'"';
}

// first belongs to the object being written and decides about the comma, so each object needs its
// own flag. The key is written unescaped and must contain nothing that needs escaping.
void appendKey(QString& out, QStringView key, bool& first)
{
    if (!first)
        out += u',';
    first = false;
    out += u'"';
    out += key;
    out += u"\":"_s;
}

void appendUuid(QString& out, const QUuid& id)
{
    out += u'"';
    out += id.toString(QUuid::WithoutBraces).toUpper();
    out += u'"';
}

// Returns before appendKey when the value is absent, so a skipped key leaves no stray comma. A
// present but empty string is still written.
void appendOptional(QString& out, QStringView key, const std::optional<QString>& value, bool& first)
{
    if (!value)
        return;
    appendKey(out, key, first);
    appendString(out, *value);
}

// An estimate in characters for reserve. Escapes can make the text longer, in which case the
// string simply grows.
qsizetype sizeHint(const QList<NotePage>& pages)
{
    qsizetype size = 2;
    const auto field = [](const std::optional<QString>& text) { return text ? text->size() + 16 : 0; };
    for (const NotePage& page : pages) {
        size += 200 + page.text.size() + field(page.textRTF) + field(page.inkData);
        if (page.blocks)
            for (const NoteBlock& block : *page.blocks)
                size += 120 + block.text.size() + field(block.textRTF) + field(block.inkData);
    }
    return size;
}

// Writes one page object without a comma around it; the callers join the pages. Keys and value
// forms must remain readable through PageWire and BlockWire.
void appendPage(QString& out, const NotePage& page)
{
    out += u'{';
    bool first = true;
    appendKey(out, u"id", first);
    appendUuid(out, page.id);
    appendKey(out, u"order", first);
    out += QString::number(page.order);
    appendKey(out, u"paperStyle", first);
    appendString(out, rawValue(page.paperStyle));
    appendOptional(out, u"textRTF", page.textRTF, first);
    appendKey(out, u"text", first);
    appendString(out, page.text);
    appendOptional(out, u"inkData", page.inkData, first);
    appendKey(out, u"hasTriggeredNextPage", first);
    out += page.hasTriggeredNextPage ? u"true"_s : u"false"_s;
    // An empty block list is written as [], an absent one not at all, which pagesFromWires reads
    // back as the same two states.
    if (page.blocks) {
        appendKey(out, u"blocks", first);
        out += u'[';
        for (qsizetype b = 0; b < page.blocks->size(); ++b) {
            const NoteBlock& block = (*page.blocks)[b];
            if (b)
                out += u',';
            out += u'{';
            bool firstField = true;
            appendKey(out, u"id", firstField);
            appendUuid(out, block.id);
            appendKey(out, u"kind", firstField);
            out += block.kind == NoteBlockKind::ink ? u"\"ink\""_s : u"\"text\""_s;
            appendOptional(out, u"textRTF", block.textRTF, firstField);
            appendKey(out, u"text", firstField);
            appendString(out, block.text);
            appendOptional(out, u"inkData", block.inkData, firstField);
            out += u'}';
        }
        out += u']';
    }
    out += u'}';
}

} // namespace

std::optional<QString> NotePage::encodePages(const QList<NotePage>& pages, const StoredForm& stored)
{
    if (pages.isEmpty())
        return std::nullopt;
    wholeTexts.fetch_add(1, std::memory_order_relaxed);
    QString out;
    out.reserve(sizeHint(pages));
    out += u'[';
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (p)
            out += u',';
        // What counts is whether the view is null, not whether it is empty: any non-null view is
        // written as the page. The caller must give valid JSON for one page, as it is not checked
        // here.
        const QByteArrayView kept = stored ? stored(p) : QByteArrayView();
        if (!kept.isNull() && plainAscii(kept.data(), kept.size()))
            out += QLatin1StringView(kept); // widened in place: a page's bytes are mostly a drawing's base64
        else if (!kept.isNull())
            out += QString::fromUtf8(kept);
        else
            appendPage(out, pages[p]);
    }
    out += u']';
    return out;
}

std::optional<NotePage::Encoded> NotePage::encodePagesUtf8(const QList<NotePage>& pages, const StoredForm& stored)
{
    if (pages.isEmpty())
        return std::nullopt;
    Encoded out;
    out.pagesUtf8.reserve(pages.size());
    out.written.reserve(pages.size());
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const QByteArrayView kept = stored ? stored(p) : QByteArrayView();
        if (!kept.isNull()) {
            // Only the view is kept, so the stored bytes must outlive the returned Encoded.
            out.pagesUtf8.append(kept);
            continue;
        }
        QString text;
        appendPage(text, pages[p]);
        out.written.append(text.toUtf8());
        // The view points at the byte array's own heap data, which stays put even if the list of
        // arrays moves. Changing an array in written afterwards would leave its view stale.
        out.pagesUtf8.append(out.written.last());
    }
    return out;
}

QString NotePage::textOfPagesUtf8(const QList<QByteArrayView>& pagesUtf8)
{
    wholeTexts.fetch_add(1, std::memory_order_relaxed);
    // The pages not plain ASCII are read first, then the text is made at its final size with the
    // pages widened side by side: a fresh block of megabytes costs more in first touches than in
    // the copying.
    QList<QString> texts(pagesUtf8.size());
    // A null string in texts marks a page that is plain ASCII. A page that is not has at least one
    // byte, so its converted text is never null.
    platform::parallelFor(pagesUtf8.size(), [&](qsizetype p) {
        const QByteArrayView bytes = pagesUtf8[p];
        if (!plainAscii(bytes.data(), bytes.size()))
            texts[p] = QString::fromUtf8(bytes);
    });
    // Start of each page in the final text, with one more character per page for the comma or
    // closing bracket after it. Pages of 2 and 3 characters start at 1 and 4, and the size is 8,
    // as in [ab,cde].
    QList<qsizetype> at(pagesUtf8.size());
    qsizetype size = 1;
    for (qsizetype p = 0; p < pagesUtf8.size(); ++p) {
        at[p] = size;
        size += (texts[p].isNull() ? pagesUtf8[p].size() : texts[p].size()) + 1;
    }
    // With no pages the sum is 1, but the two brackets need 2.
    size = std::max<qsizetype>(size, 2);
    // Sized in steps of a sixteenth to a thirty-second of its size: the next text, a little
    // longer, then fits in the block an earlier one freed, which is in memory already.
    qsizetype step = 4096;
    // For 1,000,000 characters the step doubles from 4096 to 65536, and the reserve below rounds
    // up to 1,048,576.
    while (step * 16 <= size)
        step *= 2;
    QString out;
    out.reserve((size + step - 1) / step * step);
    // Stays within the reserved block. The new characters are uninitialised, so the brackets and
    // the page loop together must fill each position.
    out.resize(size);
    char16_t* text = reinterpret_cast<char16_t*>(out.data());
    text[0] = u'[';
    text[size - 1] = u']';
    // Each page writes only its own range and the separator after it, so the ranges never overlap
    // and the threads need no lock.
    platform::parallelFor(pagesUtf8.size(), [&](qsizetype p) {
        char16_t* to = text + at[p];
        if (!texts[p].isNull()) {
            std::memcpy(to, texts[p].utf16(), size_t(texts[p].size()) * sizeof(char16_t));
            to += texts[p].size();
        } else {
            const QByteArrayView bytes = pagesUtf8[p];
            const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
            for (qsizetype i = 0; i < bytes.size(); ++i)
                to[i] = from[i];
            to += bytes.size();
        }
        *to = p + 1 < at.size() ? u',' : u']';
    });
    return out;
}

qint64 NotePage::wholeTextsWritten()
{
    return wholeTexts.load(std::memory_order_relaxed);
}

// Older fields become at most two blocks, text before ink. They are copied, not cleared, so the
// returned page carries its content in both forms.
NotePage NotePage::resolvedBlocks(NotePage page)
{
    if (page.blocks && !page.blocks->isEmpty())
        return page;
    QList<NoteBlock> blocks;
    if (page.textRTF || !page.text.isEmpty()) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::text);
        block.textRTF = page.textRTF;
        block.text = page.text;
        blocks.append(block);
    }
    if (page.inkData) {
        NoteBlock block = NoteBlock::make(NoteBlockKind::ink);
        block.inkData = page.inkData;
        blocks.append(block);
    }
    if (blocks.isEmpty())
        blocks.append(NoteBlock::make(NoteBlockKind::text));
    page.blocks = blocks;
    return page;
}

// Without a block list the text is left alone, as it is then the page's own content. With a list
// that has no non-empty text block, the text becomes empty.
void NotePage::plainText(NotePage& page)
{
    if (!page.blocks)
        return;
    QStringList texts;
    for (const NoteBlock& block : *page.blocks)
        if (block.kind == NoteBlockKind::text && !block.text.isEmpty())
            texts.append(block.text);
    page.text = texts.join(u"\n\n"_s);
}

bool NotePage::hasInk(const NotePage& page)
{
    // A page without a block list is resolved first, so a drawing in the older inkData field
    // counts too. An ink block without data does not count as ink.
    const QList<NoteBlock> blocks = page.blocks ? *page.blocks : *resolvedBlocks(page).blocks;
    for (const NoteBlock& block : blocks)
        if (block.kind == NoteBlockKind::ink && block.inkData)
            return true;
    return false;
}

} // namespace wyvra
