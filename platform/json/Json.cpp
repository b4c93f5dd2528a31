/*
 * Turns JSON bytes into typed values and back, handling the JSON library's value type so that the
 * templates in Json.h need not. For decoding, decodeBytes parses the whole text and hands the root
 * value to a decode function, which walks it through the small accessors and ends in the leaf
 * coders; encodeBytes runs the other way and prints the finished value. A failing step records its
 * reason in the Problem passed along and returns false, and enclosing coders add path segments as
 * they return. Containers must be prepared with setArray or setObject before appendElement or
 * addMember is used.
 */
#include "platform/json/Json.h"
#include "platform/json/JsonValue.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cctype>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra::json::detail {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since 1970.
constexpr qint64 referenceDateMs = 978'307'200'000;
// About 31,000 years either way: beyond that a double no longer holds milliseconds exactly.
constexpr double dateLimitMs = 1e15;

QString typeName(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null:
        return u"null"_s;
    case Value::value_t::boolean:
        return u"a boolean"_s;
    // The library stores 1, -1 and 1.0 as three different kinds, but an error text calls them all
    // a number.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return u"a number"_s;
    case Value::value_t::string:
        return u"a string"_s;
    case Value::value_t::array:
        return u"an array"_s;
    case Value::value_t::object:
        return u"an object"_s;
    default:
        return u"nothing"_s;
    }
}

QString fromUtf8(std::string_view utf8)
{
    // The length is passed explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// A value quoted in an error text, cut short so that a large value does not flood a log line.
QString shown(const Value& value)
{
    constexpr qsizetype limit = 64;
    // The replace handler matters even in an error text: with the default one, dump throws on a
    // string that is not valid UTF-8.
    QString text = fromUtf8(value.dump(-1, ' ', false, Value::error_handler_t::replace));
    if (text.size() > limit) {
        text.truncate(limit);
        text += u'…';
    }
    return text;
}

QDateTime fromMs(qint64 ms)
{
    // The result is in UTC so that decodeIso reads the UTC year from it, whatever the local time
    // zone.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// epochMs is the chosen epoch in milliseconds since 1970; it is subtracted here and added back by
// decodeSeconds. Ten seconds into 2001 is 978307210000, which leaves 10000 and is written as 10; a
// quarter second later leaves 10250 and is written as 10.25.
bool encodeSeconds(const QDateTime& value, qint64 epochMs, Value& out, Problem& problem)
{
    if (!value.isValid())
        return problem.fail(u"invalid date"_s);
    const qint64 ms = value.toMSecsSinceEpoch() - epochMs;
    // Whole seconds are written as integers: 10, not 10.0.
    if (ms % 1000 == 0)
        out = ms / 1000;
    else
        out = double(ms) / 1000.0;
    return true;
}

bool decodeSeconds(const Value& in, qint64 epochMs, QDateTime& out, Problem& problem)
{
    if (!in.is_number())
        return problem.wrongType("a number", in);
    const double ms = in.get<double>() * 1000.0;
    // Must come before llround, whose result is unspecified for NaN or a value too large for its
    // type. The limit applies to the distance from the chosen epoch, and adding epochMs afterwards
    // cannot overflow.
    if (!std::isfinite(ms) || std::abs(ms) > dateLimitMs)
        return problem.fail(u"date out of range: "_s + shown(in));
    out = fromMs(std::llround(ms) + epochMs);
    return true;
}

bool encodeIso(const QDateTime& value, Qt::DateFormat format, Value& out, Problem& problem)
{
    if (!value.isValid())
        return problem.fail(u"invalid date"_s);
    // Converted first, so that the year checked below is the year written and the text ends in Z.
    const QDateTime utc = value.toUTC();
    // QDate has no year 0, so years 1 to 9999 pass, the same range that decodeIso accepts.
    if (utc.date().year() < 0 || utc.date().year() > 9999)
        return problem.fail(u"date out of range for ISO 8601: "_s + utc.toString(Qt::ISODate));
    // Qt::ISODate drops the milliseconds, so 12:30:00.250 is written as 12:30:00Z;
    // Qt::ISODateWithMs keeps them.
    out = utc.toString(format).toStdString();
    return true;
}

// yyyy-MM-ddTHH:mm:ss, optional fraction, then Z or an offset: what servers send.
bool decodeIso(const Value& in, QDateTime& out, Problem& problem)
{
    if (!in.is_string())
        return problem.wrongType("a string", in);
    // Groups 1 to 6 are the date and time, 7 the fraction digits, 8 the Z, 9 the offset's sign, 10
    // and 11 its hours and minutes. The code below relies on this numbering. Being static, the
    // pattern is built once.
    static const QRegularExpression pattern(
        uR"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]{1,9}))?(?:([Zz])|([+-])([0-9]{2}):?([0-9]{2}))$)"_s);
    const QString textValue = QString::fromStdString(in.get_ref<const std::string&>());
    const QRegularExpressionMatch match = pattern.match(textValue);
    if (!match.hasMatch())
        return problem.fail(u"not an ISO 8601 date: "_s + shown(in));
    // A group that did not take part gives an empty view, which reads as 0, so a date ending in Z
    // passes the offset checks on groups 10 and 11.
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks only digits and separators; this refuses values such as 2024-02-30 or
    // 24:00:00.
    if (!date.isValid() || !time.isValid() || number(10) > 23 || number(11) > 59)
        return problem.fail(u"not an ISO 8601 date: "_s + shown(in));
    qint64 ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // The digits are read as a decimal fraction, so .25 adds 250 ms. Rounding may carry into the
    // next second: .9996 adds 1000 ms.
    if (match.hasCaptured(7))
        ms += std::llround((u"0."_s + match.captured(7)).toDouble() * 1000.0);
    if (match.hasCaptured(9)) {
        // An offset of +02:30 is 9000 s, or 9000000 ms. It is subtracted because that local time
        // is ahead of UTC: 12:30+02:30 becomes 10:00Z.
        const qint64 offsetMs = (number(10) * 3600 + number(11) * 60) * qint64(1000);
        ms += match.capturedView(9) == u"+" ? -offsetMs : offsetMs;
    }
    // The offset and the rounded fraction can carry a date past what the encoder writes back.
    const int year = fromMs(ms).date().year();
    // For example, 9999-12-31T23:59:59.9996Z rounds up into year 10000 and is refused.
    if (year < 1 || year > 9999)
        return problem.fail(u"date out of range for ISO 8601: "_s + shown(in));
    out = fromMs(ms);
    return true;
}

// Checks the 8-4-4-4-12 form before QUuid sees the text, because QUuid::fromString reports
// unreadable text only by returning a null UUID. Hex digits of either case pass.
bool isUuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast is needed because isxdigit is undefined for negative char values, which bytes
        // outside ASCII can be.
        if (hyphenPlace ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Turns the library's exceptions into an Error, so that callers see bad input as a result to
// check. Empty input is an error too.
Result<Value> parse(const QByteArray& bytes)
{
    try {
        return Value::parse(bytes.cbegin(), bytes.cend());
    } catch (const Value::exception& error) {
        // Not only parse errors: a number beyond a double's range is reported as out_of_range.
        return Error{u"invalid JSON: "_s + QString::fromUtf8(error.what())};
    }
}

QByteArray dump(const Value& value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Value::error_handler_t::replace));
}

} // namespace

// Replaces an earlier reason and leaves the path alone, since the path is added afterwards by the
// enclosing coders.
bool Problem::fail(QString what)
{
    m_what = std::move(what);
    return false;
}

bool Problem::wrongType(std::string_view expected, const Value& found)
{
    return fail(u"expected "_s + fromUtf8(expected) + u", found "_s + typeName(found));
}

bool Problem::missing()
{
    return fail(u"missing"_s);
}

bool Problem::unknownName(const Value& found)
{
    return fail(u"unknown name "_s + shown(found));
}

bool Problem::unnamedValue(long long value)
{
    return fail(u"enumeration value %1 has no name"_s.arg(value));
}

// Called after the failure, while returning outwards, so the innermost segment comes first. The
// key is copied, so the path does not depend on the record or JSON value it came from.
void Problem::inKey(std::string_view key)
{
    m_path.emplace_back(key);
}

void Problem::atIndex(std::size_t index)
{
    m_path.push_back('[' + std::to_string(index) + ']');
}

// Walks the path backwards to print the outermost segment first: the segments createdAt, [2],
// images become images[2].createdAt. An index takes no dot before it, and an empty path gives the
// reason alone.
QString Problem::text() const
{
    QString where;
    for (auto segment = m_path.rbegin(); segment != m_path.rend(); ++segment) {
        if (!where.isEmpty() && !segment->starts_with('['))
            where += u'.';
        where += QString::fromStdString(*segment);
    }
    return where.isEmpty() ? m_what : where + u": "_s + m_what;
}

bool isNull(const Value& value)
{
    return value.is_null();
}

bool isString(const Value& value)
{
    return value.is_string();
}

bool isArray(const Value& value)
{
    return value.is_array();
}

bool isObject(const Value& value)
{
    return value.is_object();
}

// The view points into the value's own string, so it holds only while that value exists unchanged.
std::string_view stringOf(const Value& value)
{
    return value.get_ref<const std::string&>();
}

std::size_t sizeOf(const Value& value)
{
    // The library gives 0 for null and 1 for a plain number or string, so callers check for an
    // array or object first.
    return value.size();
}

const Value& elementAt(const Value& array, std::size_t index)
{
    // There is no range check here; index must be below sizeOf(array).
    return array[index];
}

std::string_view keyAt(const Value& object, std::size_t index)
{
    // Members are stored in a contiguous sequence, so a position is reached directly by adding to
    // begin(). The index must be below sizeOf(object).
    return (object.get_ref<const Value::object_t&>().begin() + std::ptrdiff_t(index))->first;
}

const Value& memberAt(const Value& object, std::size_t index)
{
    return (object.get_ref<const Value::object_t&>().begin() + std::ptrdiff_t(index))->second;
}

// A member whose value is null still gives a pointer, which lets decodeField tell a null from a
// missing key. The pointer refers into the object itself.
const Value* member(const Value& object, std::string_view key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

void setNull(Value& out)
{
    out = nullptr;
}

void setInteger(Value& out, std::int64_t value)
{
    out = value;
}

// Separate from setInteger so that values above 2^63 - 1 keep their value instead of turning
// negative.
void setUnsigned(Value& out, std::uint64_t value)
{
    out = value;
}

void setString(Value& out, std::string_view utf8)
{
    out = std::string(utf8);
}

void setArray(Value& out, std::size_t capacity)
{
    // The array starts empty; capacity only reserves room, so that appending that many elements
    // does not move the earlier ones.
    out = Value::array();
    out.get_ref<Value::array_t&>().reserve(capacity);
}

void setObject(Value& out)
{
    out = Value::object();
}

// Returns a new null element for the caller to fill. Fill it before appending again, because
// growth may move the elements and invalidate the reference.
Value& appendElement(Value& array)
{
    return array.get_ref<Value::array_t&>().emplace_back();
}

Value& addMember(Value& object, std::string_view key)
{
    // Keys are distinct by construction (record keys are checked at compile time, map keys are
    // unique), so append without the ordered map's linear search.
    auto& members = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
    // The member starts as null and its coder fills it through the returned reference, which a
    // later addMember may invalidate.
    return members.emplace_back(std::string(key), nullptr).second;
}

void copy(const Value& from, Value& to)
{
    to = from;
}

QByteArray encodeBytes(const void* value, EncodeFunction encode)
{
    Value json;
    Problem problem;
    // On failure the partly built value and the reason are both dropped. Success never gives empty
    // bytes, since even a record without fields prints as {}.
    return encode(value, json, problem) ? dump(json) : QByteArray();
}

// value must point to the type that the decode function casts it to. After a failure it may
// already hold some decoded fields, so callers should discard it.
bool decodeBytes(const QByteArray& bytes, void* value, DecodeFunction decode, Problem& problem)
{
    const Result<Value> json = parse(bytes);
    if (!json)
        return problem.fail(json.error());
    return decode(*json, value, problem);
}

// The text is parsed completely before the first visit, so a syntax error near the end means no
// element is visited. The visitor returns nothing and cannot stop the loop; it must deal with bad
// elements itself.
bool forEachElement(const QByteArray& bytes, void* context, ElementFunction visit, Problem& problem)
{
    const Result<Value> json = parse(bytes);
    if (!json)
        return problem.fail(json.error());
    if (!json->is_array())
        return problem.wrongType("an array", *json);
    std::size_t index = 0;
    // The index counts positions in the array, including elements the visitor rejects. The
    // elements are destroyed on return, so the visitor must not keep references to them.
    for (const Value& element : *json)
        visit(element, index++, context);
    return true;
}

bool Coder<bool>::encode(bool value, Value& out, Problem&)
{
    out = value;
    return true;
}

bool Coder<bool>::decode(const Value& in, bool& out, Problem& problem)
{
    if (!in.is_boolean())
        return problem.wrongType("a boolean", in);
    out = in.get<bool>();
    return true;
}

bool decodeSigned(const Value& in, int bits, std::int64_t& out, Problem& problem)
{
    // For 8 bits this gives 127, and min becomes -128. The 64-bit limit is taken directly, because
    // subtracting 1 from the shifted value would overflow.
    const std::int64_t max = bits >= 64 ? std::numeric_limits<std::int64_t>::max() : (std::int64_t(1) << (bits - 1)) - 1;
    const std::int64_t min = -max - 1;
    const auto outOfRange = [&] { return problem.fail(u"number out of range: "_s + shown(in)); };
    switch (in.type()) {
    case Value::value_t::number_integer: {
        const auto value = in.get<std::int64_t>();
        if (value < min || value > max)
            return outOfRange();
        out = value;
        return true;
    }
    // The parser stores integers without a minus sign as unsigned, so a plain 5 arrives here.
    // Comparing as unsigned refuses 2^63 instead of wrapping it to a negative number.
    case Value::value_t::number_unsigned: {
        const auto value = in.get<std::uint64_t>();
        if (value > std::uint64_t(max))
            return outOfRange();
        out = std::int64_t(value);
        return true;
    }
    case Value::value_t::number_float: {
        const double value = in.get<double>();
        // 3.0 passes and 3.5 does not. NaN fails here as well, since it never equals itself, while
        // an infinity passes on to the range check.
        if (std::trunc(value) != value)
            return problem.fail(u"expected a whole number, found "_s + shown(in));
        // [-2^(bits-1), 2^(bits-1)) is exact in a double for every width.
        if (value < std::ldexp(-1.0, bits - 1) || value >= std::ldexp(1.0, bits - 1))
            return outOfRange();
        out = std::int64_t(value);
        return true;
    }
    default:
        return problem.wrongType("a whole number", in);
    }
}

bool decodeUnsigned(const Value& in, int bits, std::uint64_t& out, Problem& problem)
{
    // For 8 bits this gives 255. Shifting a 64-bit value by 64 is undefined, so the full width
    // takes its limit directly.
    const std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t(1) << bits) - 1;
    const auto outOfRange = [&] { return problem.fail(u"number out of range: "_s + shown(in)); };
    switch (in.type()) {
    case Value::value_t::number_integer: {
        const auto value = in.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1 and let it pass at
        // 64 bits.
        if (value < 0 || std::uint64_t(value) > max)
            return outOfRange();
        out = std::uint64_t(value);
        return true;
    }
    case Value::value_t::number_unsigned: {
        const auto value = in.get<std::uint64_t>();
        if (value > max)
            return outOfRange();
        out = value;
        return true;
    }
    case Value::value_t::number_float: {
        const double value = in.get<double>();
        if (std::trunc(value) != value)
            return problem.fail(u"expected a whole number, found "_s + shown(in));
        // The upper end is excluded: for 8 bits 255.0 passes and 256.0 does not.
        if (value < 0 || value >= std::ldexp(1.0, bits))
            return outOfRange();
        out = std::uint64_t(value);
        return true;
    }
    default:
        return problem.wrongType("a whole number", in);
    }
}

bool encodeDouble(double value, Value& out, Problem& problem)
{
    // JSON has no form for NaN or infinity, and the library would print null for them, losing the
    // number silently.
    if (!std::isfinite(value))
        return problem.fail(u"number is not finite"_s);
    out = value;
    return true;
}

bool decodeDouble(const Value& in, double& out, Problem& problem)
{
    if (!in.is_number())
        return problem.wrongType("a number", in);
    // Integers are accepted too, but beyond 2^53 they may be rounded to the nearest double.
    out = in.get<double>();
    return true;
}

bool Coder<QString>::encode(const QString& value, Value& out, Problem&)
{
    out = value.toStdString();
    return true;
}

bool Coder<QString>::decode(const Value& in, QString& out, Problem& problem)
{
    if (!in.is_string())
        return problem.wrongType("a string", in);
    out = QString::fromStdString(in.get_ref<const std::string&>());
    return true;
}

bool Coder<QByteArray>::encode(const QByteArray& value, Value& out, Problem&)
{
    out = value.toBase64().toStdString();
    return true;
}

bool Coder<QByteArray>::decode(const Value& in, QByteArray& out, Problem& problem)
{
    if (!in.is_string())
        return problem.wrongType("a string", in);
    // Without the abort option Qt skips characters outside the Base64 alphabet and returns
    // whatever remains, so damaged text would decode to wrong bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(in.get_ref<const std::string&>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return problem.fail(u"not Base64: "_s + shown(in));
    out = std::move(decoded.decoded);
    return true;
}

bool Coder<QUuid>::encode(const QUuid& value, Value& out, Problem&)
{
    out = value.toString(QUuid::WithoutBraces).toUpper().toStdString();
    return true;
}

bool Coder<QUuid>::decode(const Value& in, QUuid& out, Problem& problem)
{
    if (!in.is_string())
        return problem.wrongType("a string", in);
    const std::string& textValue = in.get_ref<const std::string&>();
    if (!isUuidText(textValue))
        return problem.fail(u"not a UUID: "_s + shown(in));
    // The check above leaves only hex digits and hyphens, so the bytes can be viewed as Latin-1
    // without a copy.
    out = QUuid::fromString(QLatin1StringView(textValue.data(), qsizetype(textValue.size())));
    return true;
}

bool Coder<QDateTime, SecondsSince2001>::encode(const QDateTime& value, Value& out, Problem& problem)
{
    return encodeSeconds(value, referenceDateMs, out, problem);
}

bool Coder<QDateTime, SecondsSince2001>::decode(const Value& in, QDateTime& out, Problem& problem)
{
    return decodeSeconds(in, referenceDateMs, out, problem);
}

bool Coder<QDateTime, SecondsSince1970>::encode(const QDateTime& value, Value& out, Problem& problem)
{
    return encodeSeconds(value, 0, out, problem);
}

bool Coder<QDateTime, SecondsSince1970>::decode(const Value& in, QDateTime& out, Problem& problem)
{
    // With epoch 0, the number 10 means ten seconds into 1970; the 2001 coding reads the same
    // number as ten seconds into 2001.
    return decodeSeconds(in, 0, out, problem);
}

bool Coder<QDateTime, MillisecondsSince1970>::encode(const QDateTime& value, Value& out, Problem& problem)
{
    if (!value.isValid())
        return problem.fail(u"invalid date"_s);
    out = value.toMSecsSinceEpoch();
    return true;
}

bool Coder<QDateTime, MillisecondsSince1970>::decode(const Value& in, QDateTime& out, Problem& problem)
{
    std::int64_t ms = 0;
    // Accepts 1500.0 but refuses 1500.5, unlike the codings in seconds, which round to the nearest
    // millisecond.
    if (!decodeSigned(in, 64, ms, problem))
        return false;
    // Converted to double before abs, because the smallest 64-bit integer has no positive
    // counterpart.
    if (std::abs(double(ms)) > dateLimitMs)
        return problem.fail(u"date out of range: "_s + shown(in));
    out = fromMs(ms);
    return true;
}

bool Coder<QDateTime, Iso8601>::encode(const QDateTime& value, Value& out, Problem& problem)
{
    return encodeIso(value, Qt::ISODate, out, problem);
}

bool Coder<QDateTime, Iso8601>::decode(const Value& in, QDateTime& out, Problem& problem)
{
    // Shares its parser with Iso8601Fractional, so fractions and offsets are read here although
    // encode writes neither.
    return decodeIso(in, out, problem);
}

bool Coder<QDateTime, Iso8601Fractional>::encode(const QDateTime& value, Value& out, Problem& problem)
{
    return encodeIso(value, Qt::ISODateWithMs, out, problem);
}

bool Coder<QDateTime, Iso8601Fractional>::decode(const Value& in, QDateTime& out, Problem& problem)
{
    return decodeIso(in, out, problem);
}

} // namespace wyvra::json::detail
