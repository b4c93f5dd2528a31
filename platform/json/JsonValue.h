#pragma once

// Records as nlohmann JSON values, for code that builds or takes apart JSON by hand (a request
// body around a record, a reply whose shape depends on a field). This header includes
// nlohmann/json: code that only turns records into bytes and back needs Json.h alone.
//
//   json::Value body = {{"deviceId", deviceId}};
//   body["request"] = json::toJson(request).value();

#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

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

} // namespace wyvra::json
