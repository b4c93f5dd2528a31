#pragma once

#include <string_view>

// What a record header needs to declare its JSON form; the coding itself lives in Json.h.
//
//   struct AIRequest {
//       QString text;
//       AIRequestType type = AIRequestType::assistant;
//       QDateTime timestamp;
//       std::optional<QString> context;
//       static constexpr auto jsonFields = std::tuple{
//           json::field("text", &AIRequest::text),
//           json::field("type", &AIRequest::type),
//           json::field("timestamp", &AIRequest::timestamp),
//           json::field("context", &AIRequest::context)};
//   };
//
// Supported field types: bool, integers, floating point, QString, QByteArray (Base64), QUuid
// (upper-case, no braces), QDateTime, enumerations with a jsonNames table (EnumNames.h), records,
// std::optional<T> (left out when absent), QList<T> / std::vector<T> / QStringList, and
// QMap<QString, T> / std::map<QString or std::string, T>. A field whose value may be missing or of
// another type without failing the record takes json::orDefault (see below).
namespace wyvra::json {

// Codings a field can choose instead of its type's default. A coding passes through optionals,
// lists and maps to the values inside them.
struct DefaultCoding {};
struct SecondsSince2001 {};      // QDateTime as a number of seconds since 2001-01-01T00:00:00Z (the default)
struct SecondsSince1970 {};      // QDateTime as a number of seconds since 1970-01-01T00:00:00Z
struct MillisecondsSince1970 {}; // QDateTime as a whole number of milliseconds since 1970
struct Iso8601 {};               // QDateTime as text "2024-05-01T12:30:00Z"
struct Iso8601Fractional {};     // QDateTime as text "2024-05-01T12:30:00.250Z"

inline constexpr SecondsSince2001 secondsSince2001{};
inline constexpr SecondsSince1970 secondsSince1970{};
inline constexpr MillisecondsSince1970 millisecondsSince1970{};
inline constexpr Iso8601 iso8601{};
inline constexpr Iso8601Fractional iso8601Fractional{};

// A lenient field: a missing key, null, or a value that does not decode with Coding leaves the
// member as the record initialises it (nothing for an optional) instead of failing the record.
// Encoding is Coding's. Only for fields: json::field("title", &Gif::title, json::orDefault), or
// json::OrDefault<json::Iso8601>{} for a lenient field with another coding.
template <typename Coding = DefaultCoding>
struct OrDefault {};

inline constexpr OrDefault<> orDefault{};

// One field of a record: its JSON key, the member it is read from and written to, its coding.
template <typename Record, typename Member, typename Coding>
struct Field {
    using RecordType = Record;
    using MemberType = Member;
    using CodingType = Coding;
    std::string_view key;
    Member Record::*member;
};

template <typename Record, typename Member, typename Coding = DefaultCoding>
constexpr Field<Record, Member, Coding> field(std::string_view key, Member Record::*member, Coding = {})
{
    return {key, member};
}

// A type is a record when it lists its fields in a static jsonFields tuple.
template <typename T>
concept Record = requires { T::jsonFields; };

} // namespace wyvra::json
