#include "llm/chat/JinjaValue.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace wyvra::llm::jinja {

namespace {

// Python's repr() of a float: the shortest digits that read back the same, in positional
// form for exponents from -4 to 15 and in scientific form outside.
std::string pythonFloat(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    const std::size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    const bool negative = mantissa.starts_with('-');
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0." + std::string(-exponent - 1, '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            out += digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exponentText;
}

std::string pythonRepr(const std::string& text)
{
    const bool useDouble = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char quote = useDouble ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c == quote) out += std::string("\\") + c;
            else out += c;
        }
    }
    return out + quote;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string reprOf(const Value& value)
{
    return value.isString() ? pythonRepr(value.asString()) : value.toText();
}

}  // namespace

Value Value::fromJson(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::null: return Value(None{});
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return Value(json.get<int64_t>());
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array items;
        for (const auto& item : json) items.push_back(fromJson(item));
        return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        Object entries;
        for (const auto& [key, item] : json.items()) entries.emplace_back(key, fromJson(item));
        return Value(std::move(entries));
    }
    default: return {};
    }
}

bool Value::truthy() const
{
    if (isUndefined() || isNone()) return false;
    if (isBool()) return asBool();
    if (isInt()) return asInt() != 0;
    if (isFloat()) return asNumber() != 0.0;
    if (isString()) return !asString().empty();
    if (isArray()) return !asArray().empty();
    if (isObject()) return !asObject().empty();
    return true;
}

Value Value::get(std::string_view key) const
{
    if (!isObject()) return {};
    for (const auto& [name, value] : asObject())
        if (name == key) return value;
    return {};
}

std::string Value::toText() const
{
    if (isUndefined()) return {};
    if (isNone()) return "None";
    if (isBool()) return asBool() ? "True" : "False";
    if (isInt()) return std::to_string(asInt());
    if (isFloat()) return pythonFloat(asNumber());
    if (isString()) return asString();
    if (isArray()) {
        std::string out = "[";
        for (std::size_t i = 0; i < asArray().size(); ++i) out += (i ? ", " : "") + reprOf(asArray()[i]);
        return out + "]";
    }
    if (isObject()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : asObject()) {
            out += (first ? "" : ", ") + pythonRepr(key) + ": " + reprOf(value);
            first = false;
        }
        return out + "}";
    }
    return "<function>";
}

std::string Value::toJson(int indent, int depth) const
{
    const std::string newline = indent >= 0 ? "\n" + std::string(std::size_t(indent) * (depth + 1), ' ') : "";
    const std::string closing = indent >= 0 ? "\n" + std::string(std::size_t(indent) * depth, ' ') : "";
    const std::string separator = indent >= 0 ? "," : ", ";
    if (isUndefined() || isNone()) return "null";
    if (isBool()) return asBool() ? "true" : "false";
    if (isInt()) return std::to_string(asInt());
    if (isFloat()) return pythonFloat(asNumber());
    if (isString()) return jsonString(asString());
    if (isArray()) {
        if (asArray().empty()) return "[]";
        std::string out = "[";
        for (std::size_t i = 0; i < asArray().size(); ++i)
            out += (i ? separator : "") + newline + asArray()[i].toJson(indent, depth + 1);
        return out + closing + "]";
    }
    if (isObject()) {
        if (asObject().empty()) return "{}";
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : asObject()) {
            out += (first ? "" : separator) + newline + jsonString(key) + ": " + value.toJson(indent, depth + 1);
            first = false;
        }
        return out + closing + "}";
    }
    return "null";
}

bool Value::operator==(const Value& other) const
{
    if ((isNumber() || isBool()) && (other.isNumber() || other.isBool())) {
        if (isInt() && other.isInt()) return asInt() == other.asInt();
        return asNumber() == other.asNumber();
    }
    if (m_data.index() != other.m_data.index()) return false;
    if (isUndefined() || isNone()) return true;
    if (isString()) return asString() == other.asString();
    if (isArray()) return asArray() == other.asArray();
    if (isObject()) {
        if (asObject().size() != other.asObject().size()) return false;
        for (const auto& [key, value] : asObject())
            if (!(other.get(key) == value) || other.get(key).isUndefined()) return false;
        return true;
    }
    return std::get<std::shared_ptr<Function>>(m_data) == std::get<std::shared_ptr<Function>>(other.m_data);
}

std::string Value::typeName() const
{
    if (isUndefined()) return "undefined";
    if (isNone()) return "none";
    if (isBool()) return "boolean";
    if (isInt()) return "integer";
    if (isFloat()) return "float";
    if (isString()) return "string";
    if (isArray()) return "list";
    if (isObject()) return "dict";
    return "function";
}

Value CallArguments::at(std::size_t index, std::string_view name, Value fallback) const
{
    if (index < positional.size()) return positional[index];
    for (const auto& [key, value] : keywords)
        if (key == name) return value;
    return fallback;
}

}  // namespace wyvra::llm::jinja
