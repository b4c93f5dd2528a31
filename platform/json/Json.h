#pragma once

// Coding of records (Field.h) to and from JSON bytes.
//
//   QByteArray bytes = json::encode(request);            // compact UTF-8, empty if not codable
//   json::DecodeResult<AIRequest> read = json::decode<AIRequest>(bytes);
//   if (!read) log::error(..., read.error());
//
// Decoding is strict: a required field that is missing, null or of another type fails the whole
// value; optionals may be missing or null; unknown keys are ignored. Integers accept 3.0 but not
// 3.5, doubles accept integers, booleans accept only true and false.
//
// This header does not include nlohmann/json: the coders reach JSON values through the
// out-of-line functions below. JsonValue.h adds toJson/fromJson for code that builds JSON by hand.

#include "platform/json/EnumNames.h"
#include "platform/json/Field.h"
#include "platform/json/Result.h"
#include "platform/json/Value.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace wyvra::json {

// What decodeEach keeps of an array: the elements that decoded, in order, and how many did not.
template <typename T>
struct DecodedList {
    QList<T> values;
    int skipped = 0;
    QString firstError; // why the first skipped element did not decode
};

namespace detail {

// Why coding failed and where, collected from the innermost value outwards.
class Problem final {
public:
    // Each returns false so that a coder can `return problem.xxx(...)`.
    bool fail(QString what);
    bool wrongType(std::string_view expected, const Value& found);
    bool missing();
    bool unknownName(const Value& found);
    bool unnamedValue(long long value);

    void inKey(std::string_view key);
    void atIndex(std::size_t index);

    // "images[2].createdAt: expected a string, found a number"
    QString text() const;

private:
    std::vector<std::string> m_path; // innermost first
    QString m_what;
};

// Access to JSON values without their definition (Json.cpp).
bool isNull(const Value& value);
bool isString(const Value& value);
bool isArray(const Value& value);
bool isObject(const Value& value);
std::string_view stringOf(const Value& value); // only for a string
std::size_t sizeOf(const Value& value);        // elements of an array, members of an object
const Value& elementAt(const Value& array, std::size_t index);
std::string_view keyAt(const Value& object, std::size_t index);
const Value& memberAt(const Value& object, std::size_t index);
const Value* member(const Value& object, std::string_view key); // null when missing

void setNull(Value& out);
void setInteger(Value& out, std::int64_t value);
void setUnsigned(Value& out, std::uint64_t value);
void setString(Value& out, std::string_view utf8);
void setArray(Value& out, std::size_t capacity);
void setObject(Value& out);
Value& appendElement(Value& array);
Value& addMember(Value& object, std::string_view key);
void copy(const Value& from, Value& to);

// The whole-value steps, with the record's coder passed through a plain function pointer.
using EncodeFunction = bool (*)(const void* value, Value& out, Problem& problem);
using DecodeFunction = bool (*)(const Value& in, void* value, Problem& problem);
using ElementFunction = void (*)(const Value& element, std::size_t index, void* context);
QByteArray encodeBytes(const void* value, EncodeFunction encode);
bool decodeBytes(const QByteArray& bytes, void* value, DecodeFunction decode, Problem& problem);
bool forEachElement(const QByteArray& bytes, void* context, ElementFunction visit, Problem& problem);

template <typename T>
inline constexpr bool noCoding = false;

template <typename T, typename Coding = DefaultCoding>
struct Coder {
    static_assert(noCoding<T>, "no JSON coding for this type, or not with this coding");
};

template <>
struct Coder<bool> {
    static bool encode(bool value, Value& out, Problem& problem);
    static bool decode(const Value& in, bool& out, Problem& problem);
};

bool decodeSigned(const Value& in, int bits, std::int64_t& out, Problem& problem);
bool decodeUnsigned(const Value& in, int bits, std::uint64_t& out, Problem& problem);

template <std::integral T>
struct Coder<T> {
    static bool encode(T value, Value& out, Problem&)
    {
        if constexpr (std::is_signed_v<T>)
            setInteger(out, value);
        else
            setUnsigned(out, value);
        return true;
    }
    static bool decode(const Value& in, T& out, Problem& problem)
    {
        constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
        if constexpr (std::is_signed_v<T>) {
            std::int64_t value = 0;
            if (!decodeSigned(in, bits, value, problem))
                return false;
            out = static_cast<T>(value);
        } else {
            std::uint64_t value = 0;
            if (!decodeUnsigned(in, bits, value, problem))
                return false;
            out = static_cast<T>(value);
        }
        return true;
    }
};

bool encodeDouble(double value, Value& out, Problem& problem);
bool decodeDouble(const Value& in, double& out, Problem& problem);

template <std::floating_point T>
struct Coder<T> {
    static bool encode(T value, Value& out, Problem& problem) { return encodeDouble(double(value), out, problem); }
    static bool decode(const Value& in, T& out, Problem& problem)
    {
        double value = 0;
        if (!decodeDouble(in, value, problem))
            return false;
        out = static_cast<T>(value);
        return true;
    }
};

// Leaf types coded in Json.cpp.
#define WYVRA_JSON_LEAF_CODER(Type, CodingType)                              \
    template <>                                                              \
    struct Coder<Type, CodingType> {                                         \
        static bool encode(const Type& value, Value& out, Problem& problem); \
        static bool decode(const Value& in, Type& out, Problem& problem);    \
    };

WYVRA_JSON_LEAF_CODER(QString, DefaultCoding)
WYVRA_JSON_LEAF_CODER(QByteArray, DefaultCoding)
WYVRA_JSON_LEAF_CODER(QUuid, DefaultCoding)
WYVRA_JSON_LEAF_CODER(QDateTime, SecondsSince2001)
WYVRA_JSON_LEAF_CODER(QDateTime, SecondsSince1970)
WYVRA_JSON_LEAF_CODER(QDateTime, MillisecondsSince1970)
WYVRA_JSON_LEAF_CODER(QDateTime, Iso8601)
WYVRA_JSON_LEAF_CODER(QDateTime, Iso8601Fractional)

#undef WYVRA_JSON_LEAF_CODER

template <>
struct Coder<QDateTime> : Coder<QDateTime, SecondsSince2001> {};

// A field of type json::Value is taken as it is (a record holding one includes JsonValue.h).
template <>
struct Coder<Value> {
    static bool encode(const Value& value, Value& out, Problem&)
    {
        copy(value, out);
        return true;
    }
    static bool decode(const Value& in, Value& out, Problem&)
    {
        copy(in, out);
        return true;
    }
};

template <NamedEnum E>
struct Coder<E> {
    static bool encode(E value, Value& out, Problem& problem)
    {
        const auto name = nameOf(value);
        if (!name)
            return problem.unnamedValue(static_cast<long long>(value));
        setString(out, *name);
        return true;
    }
    static bool decode(const Value& in, E& out, Problem& problem)
    {
        if (!isString(in))
            return problem.wrongType("a string", in);
        const auto value = enumFromName<E>(stringOf(in));
        if (!value)
            return problem.unknownName(in);
        out = *value;
        return true;
    }
};

// Inside lists and maps an absent optional is null; as a field it is left out (see records below).
template <typename T, typename Coding>
struct Coder<std::optional<T>, Coding> {
    static bool encode(const std::optional<T>& value, Value& out, Problem& problem)
    {
        if (!value) {
            setNull(out);
            return true;
        }
        return Coder<T, Coding>::encode(*value, out, problem);
    }
    static bool decode(const Value& in, std::optional<T>& out, Problem& problem)
    {
        if (isNull(in)) {
            out.reset();
            return true;
        }
        if (!Coder<T, Coding>::decode(in, out.emplace(), problem)) {
            out.reset();
            return false;
        }
        return true;
    }
};

template <typename List, typename Element, typename Coding>
struct SequenceCoder {
    static bool encode(const List& list, Value& out, Problem& problem)
    {
        setArray(out, std::size_t(list.size()));
        std::size_t index = 0;
        for (const Element& element : list) {
            if (!Coder<Element, Coding>::encode(element, appendElement(out), problem)) {
                problem.atIndex(index);
                return false;
            }
            ++index;
        }
        return true;
    }
    static bool decode(const Value& in, List& out, Problem& problem)
    {
        if (!isArray(in))
            return problem.wrongType("an array", in);
        const std::size_t size = sizeOf(in);
        List list;
        list.reserve(static_cast<decltype(list.size())>(size));
        for (std::size_t index = 0; index < size; ++index) {
            Element element{};
            if (!Coder<Element, Coding>::decode(elementAt(in, index), element, problem)) {
                problem.atIndex(index);
                return false;
            }
            list.push_back(std::move(element));
        }
        out = std::move(list);
        return true;
    }
};

// QStringList is QList<QString>.
template <typename T, typename Coding>
struct Coder<QList<T>, Coding> : SequenceCoder<QList<T>, T, Coding> {};
template <typename T, typename Coding>
struct Coder<std::vector<T>, Coding> : SequenceCoder<std::vector<T>, T, Coding> {};

inline std::string keyText(const QString& key) { return key.toStdString(); }
inline std::string_view keyText(const std::string& key) { return key; }

template <typename Key>
Key keyFrom(std::string_view utf8)
{
    if constexpr (std::is_same_v<Key, QString>)
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    else
        return Key(utf8);
}

template <typename Map, typename Key, typename T, typename Coding>
struct MapCoder {
    static bool encodeEntry(const Key& key, const T& value, Value& out, Problem& problem)
    {
        const auto keyUtf8 = keyText(key);
        if (!Coder<T, Coding>::encode(value, addMember(out, keyUtf8), problem)) {
            problem.inKey(keyUtf8);
            return false;
        }
        return true;
    }
    static bool encode(const Map& map, Value& out, Problem& problem)
    {
        setObject(out);
        if constexpr (requires { map.asKeyValueRange(); }) {
            for (const auto& [key, value] : map.asKeyValueRange()) {
                if (!encodeEntry(key, value, out, problem))
                    return false;
            }
        } else {
            for (const auto& [key, value] : map) {
                if (!encodeEntry(key, value, out, problem))
                    return false;
            }
        }
        return true;
    }
    static bool decode(const Value& in, Map& out, Problem& problem)
    {
        if (!isObject(in))
            return problem.wrongType("an object", in);
        Map map;
        const std::size_t size = sizeOf(in);
        for (std::size_t index = 0; index < size; ++index) {
            T value{};
            if (!Coder<T, Coding>::decode(memberAt(in, index), value, problem)) {
                problem.inKey(keyAt(in, index));
                return false;
            }
            map[keyFrom<Key>(keyAt(in, index))] = std::move(value);
        }
        out = std::move(map);
        return true;
    }
};

template <typename T, typename Coding>
struct Coder<QMap<QString, T>, Coding> : MapCoder<QMap<QString, T>, QString, T, Coding> {};
template <typename T, typename Coding>
struct Coder<std::map<QString, T>, Coding> : MapCoder<std::map<QString, T>, QString, T, Coding> {};
template <typename T, typename Coding>
struct Coder<std::map<std::string, T>, Coding> : MapCoder<std::map<std::string, T>, std::string, T, Coding> {};

template <typename T>
inline constexpr bool isOptional = false;
template <typename T>
inline constexpr bool isOptional<std::optional<T>> = true;

// A field's coding as chosen in its declaration: whether it is lenient, and how its value is coded.
template <typename Coding>
struct FieldCoding {
    static constexpr bool lenient = false;
    using ValueCoding = Coding;
};
template <typename Coding>
struct FieldCoding<OrDefault<Coding>> {
    static constexpr bool lenient = true;
    using ValueCoding = Coding;
};

template <typename R, typename F>
bool encodeField(const R& record, const F& field, Value& out, Problem& problem)
{
    using Member = typename F::MemberType;
    using Coding = typename FieldCoding<typename F::CodingType>::ValueCoding;
    const Member& member = record.*field.member;
    if constexpr (isOptional<Member>) {
        if (!member)
            return true; // absent optionals are left out
    }
    if (!Coder<Member, Coding>::encode(member, addMember(out, field.key), problem)) {
        problem.inKey(field.key);
        return false;
    }
    return true;
}

template <typename R, typename F>
bool decodeField(const Value& object, R& record, const F& field, Problem& problem)
{
    using Member = typename F::MemberType;
    using Coding = typename FieldCoding<typename F::CodingType>::ValueCoding;
    Member& target = record.*field.member;
    const Value* found = member(object, field.key);
    if constexpr (FieldCoding<typename F::CodingType>::lenient) {
        // Decoded aside, so that a value that fails halfway leaves nothing of itself behind.
        Problem ignored;
        Member decoded{};
        if (found && !isNull(*found) && Coder<Member, Coding>::decode(*found, decoded, ignored))
            target = std::move(decoded);
        return true;
    }
    if (!found || isNull(*found)) {
        if constexpr (isOptional<Member>) {
            target.reset();
            return true;
        }
        if (!found) {
            problem.missing();
            problem.inKey(field.key);
            return false;
        }
    }
    if (!Coder<Member, Coding>::decode(*found, target, problem)) {
        problem.inKey(field.key);
        return false;
    }
    return true;
}

template <typename T>
consteval bool hasDistinctKeys()
{
    return std::apply(
        [](const auto&... fields) {
            const std::string_view keys[] = {std::string_view(), fields.key...};
            for (std::size_t i = 1; i < std::size(keys); ++i) {
                for (std::size_t j = i + 1; j < std::size(keys); ++j) {
                    if (keys[i] == keys[j])
                        return false;
                }
            }
            return true;
        },
        T::jsonFields);
}

template <Record T>
struct Coder<T> {
    static_assert(hasDistinctKeys<T>(), "two fields of this record share a JSON key");

    static bool encode(const T& record, Value& out, Problem& problem)
    {
        setObject(out);
        return std::apply([&](const auto&... fields) { return (encodeField(record, fields, out, problem) && ...); },
                          T::jsonFields);
    }
    static bool decode(const Value& in, T& out, Problem& problem)
    {
        if (!isObject(in))
            return problem.wrongType("an object", in);
        return std::apply([&](const auto&... fields) { return (decodeField(in, out, fields, problem) && ...); },
                          T::jsonFields);
    }
};

template <typename T, typename Coding>
bool encodeErased(const void* value, Value& out, Problem& problem)
{
    return Coder<T, Coding>::encode(*static_cast<const T*>(value), out, problem);
}

template <typename T, typename Coding>
bool decodeErased(const Value& in, void* value, Problem& problem)
{
    return Coder<T, Coding>::decode(in, *static_cast<T*>(value), problem);
}

template <typename T, typename Coding>
void decodeElement(const Value& element, std::size_t index, void* context)
{
    auto& list = *static_cast<DecodedList<T>*>(context);
    Problem problem;
    T value{};
    if (Coder<T, Coding>::decode(element, value, problem)) {
        list.values.push_back(std::move(value));
    } else if (list.skipped++ == 0) {
        problem.atIndex(index);
        list.firstError = problem.text();
    }
}

} // namespace detail

// Compact UTF-8; empty when the value cannot be coded (an invalid date, a number that is not
// finite, an enumeration value outside its table).
template <typename T, typename Coding = DefaultCoding>
QByteArray encode(const T& value, Coding = {})
{
    return detail::encodeBytes(&value, &detail::encodeErased<T, Coding>);
}

template <typename T, typename Coding = DefaultCoding>
DecodeResult<T> decode(const QByteArray& bytes, Coding = {})
{
    detail::Problem problem;
    T value{};
    if (!detail::decodeBytes(bytes, &value, &detail::decodeErased<T, Coding>, problem))
        return Error{problem.text()};
    return value;
}

// Decodes a JSON array element by element, so that one bad element costs only itself. Fails only
// when the bytes are not a JSON array.
template <typename T, typename Coding = DefaultCoding>
DecodeResult<DecodedList<T>> decodeEach(const QByteArray& bytes, Coding = {})
{
    detail::Problem problem;
    DecodedList<T> list;
    if (!detail::forEachElement(bytes, &list, &detail::decodeElement<T, Coding>, problem))
        return Error{problem.text()};
    return list;
}

} // namespace wyvra::json
