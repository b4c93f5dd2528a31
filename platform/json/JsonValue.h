#pragma once

// Records as nlohmann JSON values, for code that builds or takes apart JSON by hand (a request
// body around a record, a reply whose shape depends on a field). This header includes
// nlohmann/json: code that only turns records into bytes and back needs Json.h alone.
//
//   json::Value body = {{"deviceId", deviceId}};
//   body["request"] = json::toJson(request).value();

#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cmath>
#include <optional>

// Texts go into hand-built JSON as they are: body["name"] = name.
template <>
struct nlohmann::adl_serializer<QString> {
    template <typename BasicJson>
    static void to_json(BasicJson& json, const QString& text)
    {
        json = text.toStdString();
    }
    template <typename BasicJson>
    static void from_json(const BasicJson& json, QString& text)
    {
        text = QString::fromStdString(json.template get<std::string>());
    }
};

namespace wyvra::json {

template <typename T, typename Coding = DefaultCoding>
Result<Value> toJson(const T& value, Coding = {})
{
    detail::Problem problem;
    Value out;
    if (!detail::Coder<T, Coding>::encode(value, out, problem))
        return Error{problem.text()};
    return out;
}

template <typename T, typename Coding = DefaultCoding>
DecodeResult<T> fromJson(const Value& in, Coding = {})
{
    detail::Problem problem;
    T value{};
    if (!detail::Coder<T, Coding>::decode(in, value, problem))
        return Error{problem.text()};
    return value;
}

namespace detail {
inline bool onlyFiniteNumbers(const Value& value)
{
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!onlyFiniteNumbers(element))
                return false;
        }
    }
    return true;
}
} // namespace detail

// Compact JSON of an object, as a request body; nothing when it is not an object, holds a number
// JSON cannot write (NaN, infinity) or a string that is not UTF-8.
inline std::optional<QByteArray> compactObject(const Value& body)
{
    if (!body.is_object() || !detail::onlyFiniteNumbers(body))
        return std::nullopt;
    try {
        return QByteArray::fromStdString(body.dump(-1, ' ', false, Value::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The text member `key` of a JSON object; nothing when `object` is not an object, has no such
// member or the member is not a text.
inline std::optional<QString> textMember(const Value& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// The same for a body that should hold a JSON object (an answer's "code", "message", ...).
inline std::optional<QString> textMember(const QByteArray& body, const char* key)
{
    return textMember(Value::parse(body.cbegin(), body.cend(), nullptr, false), key);
}

} // namespace wyvra::json
