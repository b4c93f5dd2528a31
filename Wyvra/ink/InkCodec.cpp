/*
 * Reads and writes ink documents as JSON and converts them to and from the drawings a canvas
 * shows. Writer emits keys in a fixed order and numbers in their shortest form, so equal documents
 * give equal bytes, on which fingerprint() and compare() rest. Reader fills the records in one
 * pass and keeps syntax, header and body faults apart; decode() then judges syntax, header, kind,
 * version and body in that order. Coordinates and times are stored as differences from the value
 * before, coordinates in tenths, so code that picks out points has to sum them first and code them
 * again. Further functions compare documents, shrink them for upload and map ids to UUIDs.
 */
#include "Wyvra/ink/InkCodec.h"

#include "Wyvra/ink/Sha256.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <sodium.h>

namespace wyvra {

namespace InkCodec {

namespace {

constexpr double pointStep = 0.008; // seconds between points whose times were not kept

// Sums and differences of coded values wrap instead of overflowing: a text from elsewhere may hold
// any integers.
inline qint64 plus(qint64 a, qint64 b)
{
    // Unsigned arithmetic works modulo 2^64, so minus() undoes plus() even where a sum has
    // wrapped, and coded values read back exactly.
    return qint64(quint64(a) + quint64(b));
}
inline qint64 minus(qint64 a, qint64 b)
{
    return qint64(quint64(a) - quint64(b));
}

// ---- Writing -------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(qsizetype reserve)
    {
        // At least 64 bytes, so room() has a size it can double. The cursor and the end are raw
        // pointers into m_out and have to be set again whenever it is resized.
        m_out.resize(std::max<qsizetype>(reserve, 64));
        m_at = m_out.data();
        m_end = m_at + m_out.size();
    }

    void raw(std::string_view text)
    {
        room(text.size());
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
    }
    void put(char c)
    {
        room(1);
        *m_at++ = c;
    }

    void integer(qint64 value)
    {
        // The longest qint64 takes 20 characters with its sign, so to_chars cannot run out of
        // space.
        room(24);
        m_at = std::to_chars(m_at, m_end, value).ptr;
    }

    // The shortest text that reads back to the same double, without a trailing ".0"; large and
    // tiny magnitudes in exponent form (as "1e+16", "1e-05").
    void number(double value)
    {
        // JSON has no notation for infinity or NaN. The failure is remembered and take() then
        // returns an empty array, so no text with a gap in it gets out.
        if (!std::isfinite(value)) {
            m_failed = true;
            return;
        }
        const double magnitude = std::abs(value);
        // Up to 2^53 a whole double converts to qint64 exactly and is written as an integer: 2.0
        // becomes 2. Minus zero needs its own case, because the integer path would lose the sign.
        if (value == std::floor(value) && magnitude <= 9007199254740992.0) {
            if (value == 0 && std::signbit(value))
                raw("-0");
            else
                integer(qint64(value));
            return;
        }
        // What is left is a fraction or lies beyond 2^53: 0.5 stays 0.5 and 0.00005 becomes 5e-05.
        // Within these limits the fixed form has few leading zeros and fits the 64 characters
        // reserved.
        const bool exponent = magnitude > 9007199254740992.0 || magnitude < 1e-4;
        room(64);
        m_at = std::to_chars(m_at, m_end, value, exponent ? std::chars_format::scientific : std::chars_format::fixed).ptr;
    }

    void string(const QString& text)
    {
        put('"');
        const QByteArray utf8 = text.toUtf8();
        const char* at = utf8.constData();
        const char* const stop = at + utf8.size();
        // Bytes that need no escape are gathered into a run and copied in one go; `run` marks
        // where the uncopied part starts. Characters beyond ASCII pass through, since all their
        // UTF-8 bytes are 0x80 or above.
        const char* run = at;
        auto flush = [&](const char* upTo) { raw(std::string_view(run, size_t(upTo - run))); };
        for (; at < stop; ++at) {
            const auto c = static_cast<unsigned char>(*at);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            // The run ends before the special character and the next one starts behind it, so the
            // character itself goes out in its escaped form alone.
            flush(at);
            run = at + 1;
            switch (c) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '\b': raw("\\b"); break;
            case '\f': raw("\\f"); break;
            case '\n': raw("\\n"); break;
            case '\r': raw("\\r"); break;
            case '\t': raw("\\t"); break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
                raw(std::string_view(escaped, sizeof escaped));
            }
            }
        }
        flush(at);
        put('"');
    }

    void integers(const std::vector<qint64>& values)
    {
        put('[');
        for (size_t i = 0; i < values.size(); ++i) {
            // One reservation covers the comma and the digits, 21 characters at most.
            room(24);
            if (i)
                *m_at++ = ',';
            m_at = std::to_chars(m_at, m_end, values[i]).ptr;
        }
        put(']');
    }

    void stroke(const InkStroke& stroke)
    {
        // Keys go out in alphabetical order, and p and t are left out when they are not set.
        // Another order would change the bytes, and with them the fingerprint of a document whose
        // content is the same.
        raw("{\"color\":");
        string(stroke.color);
        if (stroke.p) {
            raw(",\"p\":");
            integers(*stroke.p);
        }
        if (stroke.t) {
            raw(",\"t\":");
            integers(*stroke.t);
        }
        raw(",\"tool\":");
        string(stroke.tool);
        raw(",\"width\":");
        number(stroke.width);
        raw(",\"x\":");
        integers(stroke.x);
        raw(",\"y\":");
        integers(stroke.y);
        put('}');
    }

    void strokes(const std::vector<InkStroke>& strokes)
    {
        put('[');
        for (size_t i = 0; i < strokes.size(); ++i) {
            if (i)
                put(',');
            stroke(strokes[i]);
        }
        put(']');
    }

    void block(const InkBlock& block)
    {
        put('{');
        // h is optional and sorts first, so it brings the comma behind it; the optional keys
        // further down bring theirs in front.
        if (block.h) {
            raw("\"h\":");
            number(*block.h);
            put(',');
        }
        raw("\"id\":");
        string(block.id);
        if (block.strokes) {
            raw(",\"strokes\":");
            strokes(*block.strokes);
        }
        if (block.text) {
            raw(",\"text\":");
            string(*block.text);
        }
        raw(",\"type\":");
        string(block.type);
        put('}');
    }

    void page(const InkPage& page)
    {
        raw("{\"blocks\":[");
        for (size_t i = 0; i < page.blocks.size(); ++i) {
            if (i)
                put(',');
            block(page.blocks[i]);
        }
        raw("],\"id\":");
        string(page.id);
        if (page.paper) {
            raw(",\"paper\":");
            string(*page.paper);
        }
        put('}');
    }

    void document(const InkDocument& document)
    {
        raw("{\"format\":");
        string(document.format);
        if (document.h) {
            raw(",\"h\":");
            number(*document.h);
        }
        raw(",\"kind\":");
        string(document.kind);
        if (document.pages) {
            raw(",\"pages\":[");
            for (size_t i = 0; i < document.pages->size(); ++i) {
                if (i)
                    put(',');
                page((*document.pages)[i]);
            }
            put(']');
        }
        if (document.strokes) {
            raw(",\"strokes\":");
            strokes(*document.strokes);
        }
        raw(",\"v\":");
        integer(document.v);
        raw(",\"w\":");
        number(document.w);
        put('}');
    }

    QByteArray take()
    {
        // On success the spare bytes behind the cursor are cut off and the buffer is moved out.
        // The cursor then no longer belongs to m_out, so a writer serves for one document.
        if (m_failed)
            return QByteArray();
        m_out.truncate(m_at - m_out.constData());
        return std::move(m_out);
    }

private:
    // Room for `bytes` more at the cursor.
    void room(size_t bytes)
    {
        if (size_t(m_end - m_at) >= bytes)
            return;
        // The cursor is carried over as an offset, since the buffer may move. The size at least
        // doubles, which keeps the number of reallocations small for a long text.
        const qsizetype used = m_at - m_out.data();
        m_out.resize(std::max<qsizetype>(m_out.size() * 2, used + qsizetype(bytes) + 64));
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }

    QByteArray m_out;
    char* m_at = nullptr;
    char* m_end = nullptr;
    bool m_failed = false;
};

// Enough for most documents at once: values of up to seven characters with their commas.
qsizetype estimatedSize(const InkDocument& document)
{
    // Each stroke counts 16 values extra for its keys, colour and tool. A stroke of 100 points
    // without p and t gives 216 values, so 1024 + 216 * 8 = 2752 bytes. Text blocks are not
    // counted; room() grows the buffer for them.
    size_t values = 0;
    for (const InkStroke* stroke : document.allStrokes())
        values += stroke->x.size() * 2 + (stroke->p ? stroke->p->size() : 0) + (stroke->t ? stroke->t->size() : 0) + 16;
    return qsizetype(1024 + values * 8);
}

// ---- Reading -------------------------------------------------------------------------------

// What reading one value gave.
enum class Got {
    // Unless a value is broken, its reader leaves the cursor behind it, so the caller can go on
    // after a wrong type just as after a good value.
    value,
    absent,    // null
    wrongType, // valid JSON of another shape (already read past)
    broken     // not JSON: reading stops
};

// A strict JSON reader that fills the records as it goes. Shape faults (a missing key, a wrong
// type) are noted and the text is still read to its end, since the header decides first whether
// the body matters at all; syntax faults end the reading at once.
class Reader {
public:
    Reader(const char* begin, const char* end)
        : m_at(begin)
        , m_end(end)
    {
        // A byte order mark is stepped over. m_start was set before this, so the offsets in error
        // messages still count its three bytes.
        if (m_end - m_at >= 3 && std::memcmp(m_at, "\xEF\xBB\xBF", 3) == 0)
            m_at += 3;
    }

    QString syntaxError;
    QString headerError; // the header (format, v, kind) is missing or of a wrong type
    QString bodyError;   // the first shape fault of the rest

    struct Header {
        QString format, kind;
        qint64 v = 0;
    };

    // False when the text is not JSON.
    bool read(Header& header, InkDocument& document)
    {
        space();
        if (!peekIs('{')) {
            // Valid JSON of another kind is a decoding fault, anything else a syntax one.
            if (skip() == Got::broken || !finished())
                return false;
            headerError = QStringLiteral("expected an object");
            return true;
        }
        bool format = false, v = false, kind = false, w = false;
        // The handler has to consume the value of each key it is given. Unknown keys are skipped
        // and are no fault; a key that comes twice is read twice, and a later good value replaces
        // the earlier one.
        const Got got = object([&](std::string_view key) -> Got {
            if (key == "format")
                return field(format, string(header.format), headerError, "format: expected a string");
            if (key == "v")
                return field(v, integer(header.v), headerError, "v: expected an integer");
            if (key == "kind")
                return field(kind, string(header.kind), headerError, "kind: expected a string");
            if (key == "w")
                return field(w, number(document.w), bodyError, "w: expected a number");
            if (key == "h")
                return optional(document.h, [&](double& out) { return number(out); }, "h: expected a number");
            if (key == "strokes")
                return optional(document.strokes, [&](std::vector<InkStroke>& out) { return strokes(out); },
                                 "strokes: expected an array of strokes");
            if (key == "pages")
                return optional(document.pages, [&](std::vector<InkPage>& out) { return pages(out); },
                                "pages: expected an array of pages");
            return skip();
        });
        if (got == Got::broken || !finished())
            return false;
        // note() keeps the first message, so this general one appears when no more precise header
        // fault was found.
        if (!format || !v || !kind)
            note(headerError, "format, v and kind are required");
        if (!w)
            note(bodyError, "w is required");
        return true;
    }

private:
    static void note(QString& error, const char* message)
    {
        if (error.isEmpty())
            error = QString::fromLatin1(message);
    }

    // A required field: present when it read, its fault noted otherwise (null counts as missing).
    Got field(bool& present, Got got, QString& error, const char* message)
    {
        if (got == Got::value)
            present = true;
        else if (got == Got::wrongType || got == Got::absent)
            note(error, message);
        return got;
    }

    // An optional field: set when it reads, cleared by null, left as it was on a fault.
    template <typename T, typename Read>
    static Got readOptional(std::optional<T>& out, Read&& read)
    {
        // Reading goes into a local value, so a fault halfway leaves `out` untouched instead of
        // half filled.
        T value{};
        const Got got = read(value);
        if (got == Got::value)
            out = std::move(value);
        else if (got == Got::absent)
            out.reset();
        return got;
    }

    template <typename T, typename Read>
    Got optional(std::optional<T>& out, Read&& read, const char* message)
    {
        const Got got = readOptional(out, std::forward<Read>(read));
        if (got == Got::wrongType)
            note(bodyError, message);
        return got;
    }

    bool finished()
    {
        space();
        return m_at == m_end;
    }

    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool peekIs(char c)
    {
        space();
        return m_at < m_end && *m_at == c;
    }

    bool take(char c)
    {
        if (peekIs(c)) {
            ++m_at;
            return true;
        }
        return false;
    }

    Got broken(const char* why)
    {
        // The first fault is kept, so a later call cannot cover up the place where reading
        // stopped.
        if (syntaxError.isEmpty())
            syntaxError = QStringLiteral("%1 at byte %2").arg(QString::fromLatin1(why)).arg(qint64(m_at - m_start));
        return Got::broken;
    }

    // A value of another type than wanted: read past it.
    Got mismatch()
    {
        const Got skipped = skip();
        return skipped == Got::broken ? Got::broken : Got::wrongType;
    }

    bool nullLiteral()
    {
        if (m_end - m_at >= 4 && std::memcmp(m_at, "null", 4) == 0) {
            m_at += 4;
            return true;
        }
        return false;
    }

    template <typename Member>
    Got object(Member&& member)
    {
        // Objects and arrays count together, which bounds the recursion for a deeply nested text.
        // The count is taken back on success alone, since reading ends at a fault.
        if (++m_depth > maxDepth)
            return broken("nested too deeply");
        if (!take('{'))
            return broken("expected an object");
        Got result = Got::value;
        if (!take('}')) {
            do {
                std::string key;
                // A comma brings the loop back here, so a trailing one, as in {"a":1,}, is a
                // syntax fault.
                if (!peekIs('"'))
                    return broken("expected a key");
                if (!rawString(key))
                    return Got::broken;
                if (!take(':'))
                    return broken("expected ':'");
                const Got got = member(std::string_view(key));
                if (got == Got::broken)
                    return got;
            } while (take(','));
            if (!take('}'))
                return broken("expected '}'");
        }
        --m_depth;
        return result;
    }

    // An array whose elements must all read; one of another type makes the whole array wrong.
    template <typename Element>
    Got array(Element&& element)
    {
        if (++m_depth > maxDepth)
            return broken("nested too deeply");
        if (!take('['))
            return broken("expected an array");
        Got result = Got::value;
        if (!take(']')) {
            do {
                const Got got = element();
                if (got == Got::broken)
                    return got;
                // Elements behind a wrong one are still read, so the cursor ends up after the
                // closing bracket and later syntax faults are found.
                if (got != Got::value)
                    result = Got::wrongType;
            } while (take(','));
            if (!take(']'))
                return broken("expected ']'");
        }
        --m_depth;
        return result;
    }

    // Reads a JSON string into UTF-8, its escapes resolved and its bytes checked.
    bool rawString(std::string& out)
    {
        // The caller has already seen the opening mark. `run` marks the start of a stretch that is
        // appended in one go when an escape or the closing mark ends it.
        ++m_at; // the opening quotation mark
        const char* run = m_at;
        while (true) {
            while (m_at < m_end && *m_at != '"' && *m_at != '\\' && static_cast<unsigned char>(*m_at) >= 0x20
                   && static_cast<unsigned char>(*m_at) < 0x80)
                ++m_at;
            // broken() returns Got::broken, so the comparison is false: this and the returns like
            // it record a message and report failure in one statement.
            if (m_at >= m_end)
                return broken("unterminated string") != Got::broken;
            const auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                out.append(run, size_t(m_at - run));
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return broken("control character in a string") != Got::broken;
            if (c >= 0x80) {
                // The sequence is checked but stays in the run, so it is copied together with the
                // text around it.
                const int length = utf8Length(m_at, m_end);
                if (length == 0)
                    return broken("invalid UTF-8") != Got::broken;
                m_at += length;
                continue;
            }
            // A backslash.
            out.append(run, size_t(m_at - run));
            ++m_at;
            if (m_at >= m_end)
                return broken("unterminated escape") != Got::broken;
            const char e = *m_at++;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(code))
                    return broken("invalid \\u escape") != Got::broken;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return broken("unpaired surrogate") != Got::broken;
                    m_at += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return broken("unpaired surrogate") != Got::broken;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return broken("unpaired surrogate") != Got::broken;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return broken("invalid escape") != Got::broken;
            }
            // The next stretch starts behind the escape, whose result is in `out` already.
            run = m_at;
        }
    }

    bool hex4(uint32_t& out)
    {
        if (m_end - m_at < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_at++;
            // Each digit pushes the earlier ones up by four bits, so 00e9 gives 0xE9. A bad digit
            // leaves the cursor inside the escape, where the caller ends the reading.
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= uint32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t code)
    {
        // The lead byte tells the length and each following byte carries six bits: 0xE9 becomes
        // 0xC3 0xA9.
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence at `at`, or 0.
    static int utf8Length(const char* at, const char* end)
    {
        const auto b0 = static_cast<unsigned char>(at[0]);
        auto continuation = [&](int i) { return at + i < end && (static_cast<unsigned char>(at[i]) & 0xC0) == 0x80; };
        // 0xC0 and 0xC1 could start nothing but overlong forms of ASCII, so the range begins at
        // 0xC2. A stray continuation byte or a lead above 0xF4 falls through to 0.
        if (b0 >= 0xC2 && b0 <= 0xDF)
            return continuation(1) ? 2 : 0;
        if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (!continuation(1) || !continuation(2))
                return 0;
            const auto b1 = static_cast<unsigned char>(at[1]);
            if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0))
                return 0; // overlong, or a surrogate
            return 3;
        }
        if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (!continuation(1) || !continuation(2) || !continuation(3))
                return 0;
            const auto b1 = static_cast<unsigned char>(at[1]);
            // After 0xF0 a byte below 0x90 would be overlong; after 0xF4 one from 0x90 on would go
            // beyond U+10FFFF, the last code point.
            if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90))
                return 0;
            return 4;
        }
        return 0;
    }

    Got string(QString& out)
    {
        space();
        if (m_at >= m_end)
            return broken("expected a value");
        if (*m_at != '"') {
            if (nullLiteral())
                return Got::absent;
            return mismatch();
        }
        std::string utf8;
        if (!rawString(utf8))
            return Got::broken;
        out = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        return Got::value;
    }

    // The extent of a JSON number at m_at, checked against the grammar; whether it is written as
    // a whole number (no fraction, no exponent).
    bool numberLexeme(const char*& end, bool& whole)
    {
        // A local cursor leaves m_at at the number's start, which the callers need for the
        // conversion.
        const char* p = m_at;
        if (p < m_end && *p == '-')
            ++p;
        if (p >= m_end || !(*p >= '0' && *p <= '9'))
            return false;
        // A leading zero stands alone: of 012 just the 0 is taken, and the digit behind it then
        // fails where a comma or a closing bracket is due.
        if (*p == '0')
            ++p;
        else
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
        whole = true;
        if (p < m_end && *p == '.') {
            whole = false;
            ++p;
            if (p >= m_end || !(*p >= '0' && *p <= '9'))
                return false;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            whole = false;
            ++p;
            if (p < m_end && (*p == '+' || *p == '-'))
                ++p;
            if (p >= m_end || !(*p >= '0' && *p <= '9'))
                return false;
            while (p < m_end && *p >= '0' && *p <= '9')
                ++p;
        }
        end = p;
        return true;
    }

    // A number that is not a JSON value of another type: broken, absent (null) or mismatched.
    Got notANumber()
    {
        if (m_at >= m_end)
            return broken("expected a value");
        if (nullLiteral())
            return Got::absent;
        // The first character of another JSON value means a wrong type, which is read past; any
        // other character starts no value and is a syntax fault.
        const char c = *m_at;
        if (c == '"' || c == '{' || c == '[' || c == 't' || c == 'f')
            return mismatch();
        return broken("expected a value");
    }

    Got number(double& out)
    {
        space();
        const char* end = nullptr;
        bool whole = false;
        if (m_at >= m_end || !(*m_at == '-' || (*m_at >= '0' && *m_at <= '9')))
            return notANumber();
        if (!numberLexeme(end, whole))
            return broken("invalid number");
        // from_chars does not depend on the locale, so the decimal point is a point everywhere.
        // The cursor moves on before the result is judged, so the reading continues behind a
        // number that did not fit.
        const auto [stop, error] = std::from_chars(m_at, end, out);
        m_at = end;
        if (error != std::errc() || stop != end || !std::isfinite(out))
            return Got::wrongType; // too large for a double
        return Got::value;
    }

    Got integer(qint64& out)
    {
        space();
        // The common case first: a short run of digits.
        const char* p = m_at;
        // Up to 18 digits cannot overflow a qint64, so they are summed without checks. A longer
        // run, a fraction, an exponent or a leading zero as in 07 fails the test below and takes
        // the full path, with m_at still at the start.
        const bool negative = p < m_end && *p == '-';
        if (negative)
            ++p;
        const char* digits = p;
        qint64 value = 0;
        while (p < m_end && *p >= '0' && *p <= '9' && p - digits < 18)
            value = value * 10 + (*p++ - '0');
        if (p > digits && (p == m_end || (*p != '.' && *p != 'e' && *p != 'E' && !(*p >= '0' && *p <= '9')))
            && !(*digits == '0' && p - digits > 1)) {
            out = negative ? -value : value;
            m_at = p;
            return Got::value;
        }
        if (m_at >= m_end || !(*m_at == '-' || (*m_at >= '0' && *m_at <= '9')))
            return notANumber();
        const char* end = nullptr;
        bool isWhole = false;
        if (!numberLexeme(end, isWhole))
            return broken("invalid number");
        // A number of 19 digits may or may not fit; from_chars decides. One that does not fit is a
        // wrong type, not a syntax fault, so the rest is still read.
        if (isWhole) {
            const auto [stop, error] = std::from_chars(m_at, end, out);
            m_at = end;
            return error == std::errc() && stop == end ? Got::value : Got::wrongType;
        }
        // A whole value written with a fraction or an exponent (1.0, 1e2) is still an integer.
        double d = 0;
        const auto [stop, error] = std::from_chars(m_at, end, d);
        m_at = end;
        // 1e2 gives 100 while 1.5 is refused. The limit lies just below 2^63, about 9.22e18, so
        // the cast stays within range.
        if (error != std::errc() || d != std::floor(d) || std::abs(d) >= 9.2e18)
            return Got::wrongType;
        out = qint64(d);
        return Got::value;
    }

    Got integers(std::vector<qint64>& out)
    {
        if (const Got got = opening('['); got != Got::value)
            return got;
        out.clear();
        return array([&] {
            qint64 value = 0;
            const Got got = integer(value);
            if (got == Got::value)
                out.push_back(value);
            // For a field null means missing, but inside a list it would leave a gap between the
            // points, so it makes the whole list wrong.
            return got == Got::absent ? Got::wrongType : got;
        });
    }

    // An array's or object's opening, or what stands in its place.
    Got opening(char c)
    {
        // This looks without consuming, as array() and object() take the bracket themselves. A
        // null or a value of another type is read past here, so the caller can return at once.
        space();
        if (m_at < m_end && *m_at == c)
            return Got::value;
        if (m_at < m_end && nullLiteral())
            return Got::absent;
        return mismatch();
    }

    Got stroke(InkStroke& out)
    {
        if (const Got got = opening('{'); got != Got::value)
            return got == Got::absent ? Got::wrongType : got;
        bool color = false, tool = false, width = false, x = false, y = false;
        // Remembers a fault while the remaining keys are read; the verdict falls after the closing
        // brace. Faults in here get no message of their own: the top-level key that holds the
        // stroke reports them.
        bool wrong = false;
        auto required = [&](bool& present, Got got) {
            if (got == Got::value)
                present = true;
            else if (got != Got::broken)
                wrong = true;
            return got;
        };
        auto optionalList = [&](std::optional<std::vector<qint64>>& list) {
            const Got got = readOptional(list, [&](std::vector<qint64>& values) { return integers(values); });
            if (got == Got::wrongType)
                wrong = true;
            return got;
        };
        const Got got = object([&](std::string_view key) -> Got {
            if (key == "x")
                return required(x, integers(out.x));
            if (key == "y")
                return required(y, integers(out.y));
            if (key == "p")
                return optionalList(out.p);
            if (key == "t")
                return optionalList(out.t);
            if (key == "color")
                return required(color, string(out.color));
            if (key == "tool")
                return required(tool, string(out.tool));
            if (key == "width")
                return required(width, number(out.width));
            return skip();
        });
        if (got != Got::value)
            return got;
        // The five required keys must all have been read. p and t may be missing or null, but of
        // the right type if they are there.
        return wrong || !color || !tool || !width || !x || !y ? Got::wrongType : Got::value;
    }

    Got strokes(std::vector<InkStroke>& out)
    {
        if (const Got got = opening('['); got != Got::value)
            return got;
        out.clear();
        return array([&] {
            // The record is appended first and filled in place. If it proves faulty the list comes
            // back as a wrong type, and readOptional() drops it whole.
            out.emplace_back();
            return stroke(out.back());
        });
    }

    Got block(InkBlock& out)
    {
        if (const Got got = opening('{'); got != Got::value)
            return got == Got::absent ? Got::wrongType : got;
        bool id = false, type = false, wrong = false;
        const Got got = object([&](std::string_view key) -> Got {
            Got field = Got::value;
            if (key == "id") {
                // The flag follows the latest id, so a null or a number given later takes an
                // earlier good one back. A null id is no fault by itself but leaves the flag
                // false, which makes the block wrong in the end.
                field = string(out.id);
                id = field == Got::value;
            } else if (key == "type") {
                field = string(out.type);
                type = field == Got::value;
            } else if (key == "text") {
                field = readOptional(out.text, [&](QString& text) { return string(text); });
            } else if (key == "h") {
                field = readOptional(out.h, [&](double& h) { return number(h); });
            } else if (key == "strokes") {
                field = readOptional(out.strokes, [&](std::vector<InkStroke>& list) { return strokes(list); });
            } else {
                return skip();
            }
            if (field == Got::wrongType)
                wrong = true;
            return field;
        });
        if (got != Got::value)
            return got;
        return wrong || !id || !type ? Got::wrongType : Got::value;
    }

    Got page(InkPage& out)
    {
        if (const Got got = opening('{'); got != Got::value)
            return got == Got::absent ? Got::wrongType : got;
        bool id = false, blocks = false, wrong = false;
        const Got got = object([&](std::string_view key) -> Got {
            Got field = Got::value;
            if (key == "id") {
                field = string(out.id);
                id = field == Got::value;
            } else if (key == "paper") {
                field = readOptional(out.paper, [&](QString& paper) { return string(paper); });
            } else if (key == "blocks") {
                // Unlike a block's strokes, a page's blocks are required: null comes back as
                // absent, leaves the flag false and so makes the page wrong. An empty array is
                // accepted.
                if (field = opening('['); field == Got::value) {
                    out.blocks.clear();
                    field = array([&] {
                        out.blocks.emplace_back();
                        return block(out.blocks.back());
                    });
                }
                blocks = field == Got::value;
            } else {
                return skip();
            }
            if (field == Got::wrongType)
                wrong = true;
            return field;
        });
        if (got != Got::value)
            return got;
        return wrong || !id || !blocks ? Got::wrongType : Got::value;
    }

    Got pages(std::vector<InkPage>& out)
    {
        if (const Got got = opening('['); got != Got::value)
            return got;
        out.clear();
        return array([&] {
            out.emplace_back();
            return page(out.back());
        });
    }

    // Reads past any value.
    Got skip()
    {
        space();
        if (m_at >= m_end)
            return broken("expected a value");
        // Skipped values pass the same checks as those that are kept, nesting depth and UTF-8
        // included, so a syntax fault under an unknown key still ends the reading.
        switch (*m_at) {
        case '{':
            return object([&](std::string_view) { return skip(); }) == Got::broken ? Got::broken : Got::value;
        case '[':
            return array([&] { return skip(); }) == Got::broken ? Got::broken : Got::value;
        case '"': {
            std::string ignored;
            return rawString(ignored) ? Got::value : Got::broken;
        }
        case 't':
        case 'f':
        case 'n':
            // The end of the word is not checked here: nullx matches null, and the x then fails
            // where a comma or a closing bracket is due.
            for (const char* word : {"true", "false", "null"}) {
                const auto length = std::strlen(word);
                if (size_t(m_end - m_at) >= length && std::memcmp(m_at, word, length) == 0) {
                    m_at += length;
                    return Got::value;
                }
            }
            return broken("invalid literal");
        default: {
            const char* end = nullptr;
            bool whole = false;
            if (!numberLexeme(end, whole))
                return broken("expected a value");
            m_at = end;
            return Got::value;
        }
        }
    }

    static constexpr int maxDepth = 512;
    const char* m_at;
    const char* m_end;
    // Takes its value from m_at, so it has to stay declared after it: members are initialised in
    // the order of their declaration.
    const char* m_start = m_at;
    int m_depth = 0;
};

} // namespace

// ---- Records -------------------------------------------------------------------------------

} // namespace InkCodec

std::vector<const InkStroke*> InkDocument::allStrokes() const
{
    std::vector<const InkStroke*> out;
    // Top-level strokes take precedence: when they are set, the pages are not looked at. The
    // pointers lead into this document, so they hold until its lists change or it is destroyed.
    if (strokes) {
        out.reserve(strokes->size());
        for (const InkStroke& stroke : *strokes)
            out.push_back(&stroke);
        return out;
    }
    if (!pages)
        return out;
    for (const InkPage& page : *pages)
        for (const InkBlock& block : page.blocks)
            if (block.type == QLatin1String("ink") && block.strokes)
                for (const InkStroke& stroke : *block.strokes)
                    out.push_back(&stroke);
    return out;
}

QString InkDocument::notebookText() const
{
    QStringList texts;
    // Texts come in the order of pages and blocks with an empty line between them. Empty blocks
    // are left out, so they do not widen the gaps.
    if (pages)
        for (const InkPage& page : *pages)
            for (const InkBlock& block : page.blocks)
                if (block.type == QLatin1String("text") && block.text && !block.text->isEmpty())
                    texts.append(*block.text);
    return texts.join(QStringLiteral("\n\n"));
}

namespace InkCodec {

QByteArray encode(const InkDocument& document)
{
    Writer writer(estimatedSize(document));
    writer.document(document);
    return writer.take();
}

InkDecodeResult decode(QByteArrayView utf8, bool notebookExpected)
{
    InkDecodeResult result;
    Reader reader(utf8.data(), utf8.data() + utf8.size());
    Reader::Header header;
    InkDocument document;
    if (!reader.read(header, document)) {
        // Text behind a complete object ends the reading without a message of its own, hence the
        // general one.
        result.jsonError = reader.syntaxError.isEmpty() ? QStringLiteral("not JSON") : reader.syntaxError;
        return result;
    }
    if (!reader.headerError.isEmpty()) {
        result.jsonError = reader.headerError;
        return result;
    }
    // The header is judged before the body, so JSON from some other application is reported as not
    // being ink and not as a damaged document.
    if (header.format != QLatin1String(InkDocument::magic) || header.v < 1) {
        result.formatError = InkFormatError::notInkFormat;
        return result;
    }
    if (header.kind != QLatin1String(notebookExpected ? InkDocument::notebookKind : InkDocument::sketchKind)) {
        result.formatError = InkFormatError::wrongKind;
        return result;
    }
    // A newer version is reported with its number before bodyError is looked at, since its body
    // may have another shape and the faults found in it would mislead.
    if (header.v != 1) {
        result.newerVersion = header.v;
        return result;
    }
    if (!reader.bodyError.isEmpty()) {
        result.jsonError = reader.bodyError;
        return result;
    }
    // Written as a negation so that NaN would fail as well. sameStrokes() divides by this width.
    if (!(document.w > 0)) {
        result.formatError = InkFormatError::notInkFormat;
        return result;
    }
    for (const InkStroke* stroke : document.allStrokes()) {
        // The first point must exist and each x needs its y. The lengths of p and t are not
        // checked here; drawnStroke() ignores either list when it does not match the points.
        if (stroke->x.empty() || stroke->x.size() != stroke->y.size()) {
            result.formatError = InkFormatError::malformedStroke;
            return result;
        }
    }
    // The header was read apart from the document and moves into it once all the checks have
    // passed.
    document.format = header.format;
    document.v = header.v;
    document.kind = header.kind;
    result.document = std::move(document);
    return result;
}

InkDecodeResult decode(const QByteArray& utf8, bool notebookExpected)
{
    return decode(QByteArrayView(utf8), notebookExpected);
}

InkDecodeResult decode(const QString& text, bool notebookExpected)
{
    // The temporary UTF-8 array lives until the call has returned, so the view stays valid while
    // the reader works on it.
    return decode(QByteArrayView(text.toUtf8()), notebookExpected);
}

// ---- Fingerprints and the size limit ---------------------------------------------------------

QString sha256Hex(QByteArrayView bytes)
{
    const Sha256::Digest digest = Sha256::of(bytes);
    static constexpr char hex[] = "0123456789abcdef";
    // Two digits for each of the 32 bytes, so 64 characters. They start uninitialised, and the
    // loop has to fill every one.
    QString out(2 * crypto_hash_sha256_BYTES, Qt::Uninitialized);
    QChar* at = out.data();
    for (unsigned char byte : digest) {
        *at++ = QLatin1Char(hex[byte >> 4]);
        *at++ = QLatin1Char(hex[byte & 0xf]);
    }
    return out;
}

QString sha256Hex(const QString& text)
{
    return sha256Hex(QByteArrayView(text.toUtf8()));
}

QString fingerprint(const InkDocument& document)
{
    // The hash covers the encoded text and not the text a document was read from, so spacing and
    // key order in the source make no difference.
    return sha256Hex(QByteArrayView(encode(document)));
}

namespace {

template <typename Change>
void forEachStroke(InkDocument& document, Change&& change)
{
    // Unlike allStrokes(), this visits top-level strokes and pages alike and blocks of every type,
    // so a change reaches all the strokes that encode() writes.
    if (document.strokes)
        for (InkStroke& stroke : *document.strokes)
            change(stroke);
    if (document.pages)
        for (InkPage& page : *document.pages)
            for (InkBlock& block : page.blocks)
                if (block.strokes)
                    for (InkStroke& stroke : *block.strokes)
                        change(stroke);
}

std::vector<qint64> deltaCoded(const std::vector<qint64>& absolute)
{
    std::vector<qint64> out;
    out.reserve(absolute.size());
    // The first value is coded against 0 and so stays as it is: 10, 13, 11 becomes 10, 3, -2.
    qint64 previous = 0;
    for (qint64 value : absolute) {
        out.push_back(minus(value, previous));
        previous = value;
    }
    return out;
}

} // namespace

InkStroke thinned(const InkStroke& stroke)
{
    const size_t n = stroke.x.size();
    // The first and the last point stay in any case, so fewer than three leave nothing to drop.
    // Lists of unequal length cannot be paired and come back unchanged.
    if (n < 3 || stroke.y.size() != n)
        return stroke;
    std::vector<qint64> xs(n), ys(n);
    qint64 sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
        xs[i] = sx = plus(sx, stroke.x[i]);
        ys[i] = sy = plus(sy, stroke.y[i]);
    }
    // Distances are taken from the last kept point, not from the neighbour, so a slow line of tiny
    // steps still keeps points. With x at 0, 3, 6, 10 and y at 0, the 3 is dropped, the 6 is at
    // least 5 away and stays, and 10 stays as the last; the new differences are 0, 6, 4.
    std::vector<size_t> kept{0};
    for (size_t i = 1; i + 1 < n; ++i) {
        const double dx = double(xs[i]) - double(xs[kept.back()]);
        const double dy = double(ys[i]) - double(ys[kept.back()]);
        if (std::sqrt(dx * dx + dy * dy) >= 5)
            kept.push_back(i);
    }
    kept.push_back(n - 1);
    InkStroke out = stroke;
    std::vector<qint64> keptX, keptY;
    keptX.reserve(kept.size());
    keptY.reserve(kept.size());
    for (size_t i : kept) {
        keptX.push_back(xs[i]);
        keptY.push_back(ys[i]);
    }
    out.x = deltaCoded(keptX);
    out.y = deltaCoded(keptY);
    // Pressures are plain values and can be picked as they are. The times below are differences,
    // so they are summed first; otherwise the time of each dropped point would be lost from the
    // stroke.
    if (stroke.p && stroke.p->size() == n) {
        std::vector<qint64> p;
        p.reserve(kept.size());
        for (size_t i : kept)
            p.push_back((*stroke.p)[i]);
        out.p = std::move(p);
    }
    if (stroke.t && stroke.t->size() == n) {
        std::vector<qint64> absolute(n);
        qint64 sum = 0;
        for (size_t i = 0; i < n; ++i)
            absolute[i] = sum = plus(sum, (*stroke.t)[i]);
        std::vector<qint64> keptT;
        keptT.reserve(kept.size());
        for (size_t i : kept)
            keptT.push_back(absolute[i]);
        out.t = deltaCoded(keptT);
    }
    return out;
}

std::optional<QByteArray> encodeForUpload(const InkDocument& document)
{
    // The caller's document is not touched. Times are dropped in every case, points are thinned
    // just when the text is still over the limit, and a text that stays too long gives no result
    // instead of a shortened one.
    InkDocument copy = document;
    forEachStroke(copy, [](InkStroke& stroke) { stroke.t.reset(); });
    QByteArray text = encode(copy);
    if (text.isEmpty())
        return std::nullopt; // not writable at all (a number that is not finite)
    if (text.size() <= sizeLimit)
        return text;
    forEachStroke(copy, [](InkStroke& stroke) { stroke = thinned(stroke); });
    text = encode(copy);
    if (text.isEmpty() || text.size() > sizeLimit)
        return std::nullopt;
    return text;
}

QString words(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool inWord = false;
    for (const QChar c : text) {
        // A run of white space becomes one space, and none is left at either end, because the
        // space is added when the next word begins: "  a   b " gives "a b".
        if (c.isSpace()) {
            inWord = false;
            continue;
        }
        if (!inWord && !out.isEmpty())
            out += u' ';
        inWord = true;
        out += c;
    }
    return out;
}

bool sameStrokes(const InkDocument& a, const InkDocument& b)
{
    const auto left = a.allStrokes();
    const auto right = b.allStrokes();
    if (left.size() != right.size())
        return false;
    if (!(a.w > 0) || !(b.w > 0))
        return false;
    // Brings b's coordinates to a's width: with widths 400 and 800 the ratio is 0.5, and a point
    // at 100 in b is compared with 50 in a.
    const double ratio = a.w / b.w;
    for (size_t i = 0; i < left.size(); ++i) {
        const InkStroke& s = *left[i];
        const InkStroke& r = *right[i];
        if (s.x.empty() || s.y.empty() || r.x.empty() || r.y.empty())
            return false;
        // A pen or colour changed elsewhere is a change: both survive every conversion exactly, and
        // adopting such a drawing as equal would leave the devices showing different ink.
        if (s.tool != r.tool || s.color != r.color)
            return false;
        // The first entry is a position already, since it is coded against 0, and the sum of all
        // entries is the last position; dividing by ten turns tenths into units.
        auto ends = [](const std::vector<qint64>& list, double factor) {
            qint64 sum = 0;
            for (qint64 delta : list)
                sum = plus(sum, delta);
            return std::pair{double(list.front()) / 10 * factor, double(sum) / 10 * factor};
        };
        const auto [ax0, ax1] = ends(s.x, 1);
        const auto [ay0, ay1] = ends(s.y, 1);
        const auto [bx0, bx1] = ends(r.x, ratio);
        const auto [by0, by1] = ends(r.y, ratio);
        // The ends may differ by one unit in each direction, which leaves room for rounding when a
        // drawing is rescaled. The points between are not compared, so a thinned stroke still
        // matches its source.
        if (std::abs(ax0 - bx0) > 1 || std::abs(ay0 - by0) > 1 || std::abs(ax1 - bx1) > 1 || std::abs(ay1 - by1) > 1)
            return false;
    }
    return true;
}

std::optional<bool> compare(const InkDocument& a, const InkDocument& b)
{
    // False means that nothing of note differs, true that the strokes match but a notebook's words
    // do not, and no value that the strokes themselves differ. Equal bytes settle it without
    // looking at the strokes.
    if (encode(a) == encode(b))
        return false;
    if (!sameStrokes(a, b))
        return std::nullopt;
    if (a.kind == QLatin1String(InkDocument::notebookKind))
        return words(a.notebookText()) != words(b.notebookText());
    return false;
}

// ---- Drawings --------------------------------------------------------------------------------

std::vector<qint64> deltaTenths(const std::vector<double>& values)
{
    std::vector<qint64> out;
    out.reserve(values.size());
    qint64 previous = 0;
    for (double value : values) {
        // Positions are rounded before the difference is taken, so rounding errors do not add up:
        // 0.14, 0.28, 0.42 round to 1, 3, 4 tenths and give 1, 2, 1. A value that is not finite or
        // is too large repeats the previous position.
        const double tenfold = value * 10;
        const qint64 current = std::isfinite(tenfold) && std::abs(tenfold) < 1e15 ? qint64(std::round(tenfold)) : previous;
        out.push_back(minus(current, previous));
        previous = current;
    }
    return out;
}

std::vector<double> values(const std::vector<qint64>& deltaTenths)
{
    std::vector<double> out;
    out.reserve(deltaTenths.size());
    // The reverse of deltaTenths(), to a tenth: 1, 2, 1 gives 0.1, 0.3, 0.4.
    qint64 sum = 0;
    for (qint64 delta : deltaTenths)
        out.push_back(double(sum = plus(sum, delta)) / 10);
    return out;
}

QString hexColor(const QColor& color)
{
    if (!color.isValid())
        return QStringLiteral("#000000FF");
    const QColor rgb = color.toRgb();
    // The test for above zero also turns NaN into 0, and larger values are cut to 1: 0.5 gives
    // 127.5, rounded to 128 and written as 80.
    auto component = [](float value) { return value > 0 ? int(std::lround(std::min(value, 1.0f) * 255)) : 0; };
    return QString::asprintf("#%02X%02X%02X%02X", component(rgb.redF()), component(rgb.greenF()), component(rgb.blueF()),
                             component(rgb.alphaF()));
}

QColor color(QStringView text)
{
    // The leading # may be missing, but all eight digits must be there; six digits without alpha,
    // or a character that is no hex digit, give opaque black.
    if (text.startsWith(u'#'))
        text = text.mid(1);
    if (text.size() != 8)
        return QColor(0, 0, 0, 255);
    quint32 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        value <<= 4;
        if (u >= '0' && u <= '9')
            value |= quint32(u - '0');
        else if (u >= 'a' && u <= 'f')
            value |= quint32(u - 'a' + 10);
        else if (u >= 'A' && u <= 'F')
            value |= quint32(u - 'A' + 10);
        else
            return QColor(0, 0, 0, 255);
    }
    // Red stands in the highest byte and alpha in the lowest: FF000080 is red at alpha 128.
    return QColor(int(value >> 24), int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

InkStroke makeStroke(const QString& tool, const QString& color, const std::vector<double>& x, const std::vector<double>& y,
                     const std::vector<double>& sizes, const std::vector<double>& times)
{
    InkStroke stroke;
    stroke.tool = tool;
    stroke.color = color;
    double width = 1;
    if (!sizes.empty()) {
        // The width is the median size, which a few thin or thick ends hardly move, rounded to
        // hundredths. If it rounds to zero the largest size stands in, with 0.01 as the least, so
        // the division below is defined. Sorting needs comparable values, so no size may be NaN;
        // strokes() leaves such points out.
        std::vector<double> sorted = sizes;
        std::sort(sorted.begin(), sorted.end());
        width = std::round(sorted[sorted.size() / 2] * 100) / 100;
        if (!(width > 0))
            width = std::max(std::round(sorted.back() * 100) / 100, 0.01);
    }
    stroke.width = std::min(width, 500.0);
    if (!sizes.empty()) {
        std::vector<qint64> pressures;
        pressures.reserve(sizes.size());
        bool neutral = true;
        for (double size : sizes) {
            // Pressure 50 stands for the stroke's own width: sizes 4, 5, 6 give width 5 and
            // pressures 40, 50, 60. The cap at 100 cuts a size of more than twice the width.
            const double quotient = size * 50 / stroke.width;
            const qint64 p = std::isfinite(quotient) ? qint64(std::round(std::clamp(quotient, 0.0, 100.0))) : 50;
            neutral = neutral && p == 50;
            pressures.push_back(p);
        }
        // When every pressure is 50 the list is left out; drawnStroke() assumes 50 without it.
        if (!neutral)
            stroke.p = std::move(pressures);
    }
    if (times.size() == x.size()) {
        std::vector<qint64> absolute;
        absolute.reserve(times.size());
        qint64 kept = 0;
        for (double time : times) {
            // Times are rounded and never run backwards: 0, 16.4, 12 becomes 0, 16, 16 and is
            // coded as 0, 16, 0. A time that is not finite repeats the one before, and negative
            // ones rise to 0.
            const qint64 rounded = std::isfinite(time) && std::abs(time) < 9e18 ? qint64(std::round(time)) : kept;
            kept = std::max(kept, rounded);
            absolute.push_back(kept);
        }
        stroke.t = deltaCoded(absolute);
    }
    stroke.x = deltaTenths(x);
    stroke.y = deltaTenths(y);
    return stroke;
}

namespace {

QString toolName(InkType ink)
{
    switch (ink) {
    case InkType::marker:
        return QStringLiteral("marker");
    case InkType::pencil:
        return QStringLiteral("pencil");
    case InkType::pen:
        break;
    }
    return QStringLiteral("pen");
}

std::optional<Stroke> drawnStroke(const InkStroke& ink, double scale)
{
    const size_t n = ink.x.size();
    if (n == 0 || ink.y.size() != n)
        return std::nullopt;
    const std::vector<double> xs = values(ink.x);
    const std::vector<double> ys = values(ink.y);
    // Pressures and times are used when there is one for each point. Without them each point gets
    // the nominal width, and the points follow one another at pointStep.
    const bool usePressure = ink.p && ink.p->size() == n;
    std::vector<qint64> times;
    if (ink.t && ink.t->size() == n) {
        times.reserve(n);
        qint64 sum = 0;
        for (qint64 delta : *ink.t)
            times.push_back(sum = plus(sum, delta));
    }
    QList<InkPoint> points(qsizetype(n), InkPoint{});
    for (size_t i = 0; i < n; ++i) {
        const double g = usePressure ? double((*ink.p)[i]) : 50;
        InkPoint& point = points[qsizetype(i)];
        point.location = QPointF(xs[i] * scale, ys[i] * scale);
        point.timeOffset = times.empty() ? double(i) * pointStep : double(times[i]) / 1000;
        // Pressure 50 gives the stroke's width and the scale applies on top: width 4 at pressure
        // 75 and scale 2 gives 4 * 75 / 50 * 2 = 12. The force goes along with it as 1.5.
        const double size = ink.width * g / 50 * scale;
        point.size = QSizeF(size, size);
        point.opacity = 1;
        point.force = g / 50;
        point.azimuth = 0;
        point.altitude = std::numbers::pi / 2;
    }
    // The stored points lie on the line, while a Stroke holds spline control points, so they are
    // converted before anything else looks at them.
    points = Stroke::controlPointsThrough(std::move(points));
    bool dot = true;
    for (const InkPoint& point : points)
        dot = dot && point.location == points.front().location;
    // A stroke whose points all coincide has no length. Its last point is moved by 0.01, or a
    // second one is added if there is just one, so the path gets a direction and an extent too
    // small to notice.
    if (dot) {
        InkPoint extra = points.back();
        extra.location = points.front().location + QPointF(0.01, 0);
        extra.timeOffset = std::max(points.back().timeOffset, points.front().timeOffset + pointStep);
        if (points.size() == 1)
            points.append(extra);
        else
            points.back() = extra;
    }
    Stroke stroke;
    // A tool name that is not known is drawn as a pen.
    stroke.ink = ink.tool == QLatin1String("marker") ? InkType::marker
        : ink.tool == QLatin1String("pencil")        ? InkType::pencil
                                                     : InkType::pen;
    stroke.color = color(ink.color);
    stroke.points = std::move(points);
    return stroke;
}

} // namespace

std::vector<InkStroke> strokes(const Drawing& drawing, double scale)
{
    std::vector<InkStroke> out;
    out.reserve(size_t(drawing.strokes.size()));
    for (const Stroke& stroke : drawing.strokes) {
        const QString tool = toolName(stroke.ink);
        const QString colorText = hexColor(stroke.color);
        QList<ParametricRange> parts;
        // A masked stroke is split into its visible ranges, and each becomes a stroke of its own,
        // because the stored form has no mask. Ranges shorter than one unit of the parameter are
        // left out.
        if (stroke.mask) {
            for (const ParametricRange& range : *stroke.mask)
                if (range.length() >= 1)
                    parts.append(range);
        } else {
            parts.append({0, stroke.parameterEnd()});
        }
        for (const ParametricRange& part : parts) {
            std::vector<double> xs, ys, sizes, times;
            double previousTime = 0;
            for (const InkPoint& point : stroke.interpolatedPoints(1, part.lower, part.upper)) {
                const double x = point.location.x() / scale;
                const double y = point.location.y() / scale;
                const double size = point.size.width() / scale; // the transform's factor is in already
                // A point that is not finite is left out of all four lists, so they keep the same
                // length, which makeStroke() needs to accept the times.
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(size))
                    continue;
                xs.push_back(x);
                ys.push_back(y);
                sizes.push_back(size);
                const double time = point.timeOffset * 1000;
                previousTime = std::isfinite(time) ? time : previousTime;
                times.push_back(previousTime);
            }
            if (!xs.empty())
                out.push_back(makeStroke(tool, colorText, xs, ys, sizes, times));
        }
    }
    return out;
}

std::optional<Drawing> drawing(const std::vector<const InkStroke*>& strokes, double scale)
{
    Drawing out;
    out.strokes.reserve(qsizetype(strokes.size()));
    for (const InkStroke* ink : strokes) {
        auto stroke = drawnStroke(*ink, scale);
        // One stroke that cannot be converted voids the whole result, so no partial drawing is
        // returned.
        if (!stroke)
            return std::nullopt;
        out.strokes.append(std::move(*stroke));
    }
    return out;
}

std::optional<Drawing> drawing(const std::vector<InkStroke>& strokes, double scale)
{
    // The pointers lead into the caller's list, which outlives the call below.
    std::vector<const InkStroke*> pointers;
    pointers.reserve(strokes.size());
    for (const InkStroke& stroke : strokes)
        pointers.push_back(&stroke);
    return drawing(pointers, scale);
}

double fittedWidth(const std::vector<const InkStroke*>& strokes, double wanted)
{
    double candidate = 0;
    if (!strokes.empty()) {
        // Finds the rightmost x over all the points, in tenths, and adds one unit: 1234 gives
        // 123.4 + 1, rounded up to 125. A wanted width beyond that is kept. The pen's width is not
        // counted.
        qint64 largest = 0;
        for (const InkStroke* stroke : strokes) {
            qint64 sum = 0;
            for (qint64 delta : stroke->x)
                largest = std::max(largest, sum = plus(sum, delta));
        }
        candidate = std::max(wanted, std::ceil(double(largest) / 10 + 1));
    } else {
        candidate = wanted > 0 ? wanted : 1;
    }
    // The result stays between 1 and 20000, so it can serve as a document's width, which must be
    // above zero.
    return candidate > 1 ? std::min(candidate, 20000.0) : 1;
}

double fittedWidth(const std::vector<InkStroke>& strokes, double wanted)
{
    std::vector<const InkStroke*> pointers;
    pointers.reserve(strokes.size());
    for (const InkStroke& stroke : strokes)
        pointers.push_back(&stroke);
    return fittedWidth(pointers, wanted);
}

// ---- Ids -------------------------------------------------------------------------------------

QUuid stableUUID(const QString& id)
{
    // An id in the usual form of 8-4-4-4-12 hex digits, in either letter case, is taken as the
    // UUID it spells. Any other text is hashed below, so the same id gives the same UUID on every
    // device.
    bool canonical = id.size() == 36;
    for (qsizetype i = 0; canonical && i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23)
            canonical = c == '-';
        else
            canonical = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    if (canonical)
        return QUuid::fromString(id);
    // libsodium wants to be initialised before use; a static local does it once, even when several
    // threads arrive together.
    static const int ready = sodium_init();
    (void)ready;
    const QByteArray utf8 = id.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(utf8.constData()), size_t(utf8.size()));
    // Marks the first 16 bytes of the hash as a UUID: the high half of byte 6 becomes version 5
    // and the top two bits of byte 8 the standard variant, so 0xAB turns into 0x5B and 0xFF into
    // 0xBF.
    digest[6] = (digest[6] & 0x0F) | 0x50;
    digest[8] = (digest[8] & 0x3F) | 0x80;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(digest), 16));
}

} // namespace InkCodec

} // namespace wyvra
