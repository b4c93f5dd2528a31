#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvra::llm::jinja {

class Value;
struct CallArguments;
using Array = std::vector<Value>;
// Keys keep the order they were added in, as Python's dicts do (tojson and items() show it).
using Object = std::vector<std::pair<std::string, Value>>;
using Function = std::function<Value(CallArguments&)>;

struct Undefined {};
struct None {};

// A value of a template: Python's types as Jinja sees them. Lists and dicts are shared, as in
// Python, so a namespace changed inside a loop is changed outside it too.
class Value {
public:
    Value() = default;
    Value(None) : m_data(None{}) {}
    Value(bool value) : m_data(value) {}
    Value(int64_t value) : m_data(value) {}
    Value(int value) : m_data(int64_t(value)) {}
    Value(double value) : m_data(value) {}
    Value(std::string value) : m_data(std::move(value)) {}
    Value(const char* value) : m_data(std::string(value)) {}
    Value(Array value) : m_data(std::make_shared<Array>(std::move(value))) {}
    Value(Object value) : m_data(std::make_shared<Object>(std::move(value))) {}
    Value(Function value) : m_data(std::make_shared<Function>(std::move(value))) {}

    static Value fromJson(const nlohmann::json& json);

    bool isUndefined() const { return std::holds_alternative<Undefined>(m_data); }
    bool isNone() const { return std::holds_alternative<None>(m_data); }
    bool isBool() const { return std::holds_alternative<bool>(m_data); }
    bool isInt() const { return std::holds_alternative<int64_t>(m_data); }
    bool isFloat() const { return std::holds_alternative<double>(m_data); }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return std::holds_alternative<std::string>(m_data); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(m_data); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(m_data); }
    bool isFunction() const { return std::holds_alternative<std::shared_ptr<Function>>(m_data); }

    bool asBool() const { return std::get<bool>(m_data); }
    int64_t asInt() const { return std::get<int64_t>(m_data); }
    double asNumber() const { return isInt() ? double(asInt()) : isBool() ? double(asBool()) : std::get<double>(m_data); }
    const std::string& asString() const { return std::get<std::string>(m_data); }
    Array& asArray() const { return *std::get<std::shared_ptr<Array>>(m_data); }
    Object& asObject() const { return *std::get<std::shared_ptr<Object>>(m_data); }
    const Function& asFunction() const { return *std::get<std::shared_ptr<Function>>(m_data); }

    // Python's truth: empty texts, lists and dicts, zero, none and undefined are false.
    bool truthy() const;
    // The entry of a dict, or undefined.
    Value get(std::string_view key) const;
    // What {{ value }} prints: Python's str() (True, None, 1.0), undefined as nothing.
    std::string toText() const;
    // JSON as Python's json.dumps writes it: ", " and ": " between items, or indented.
    std::string toJson(int indent = -1, int depth = 0) const;
    // Python's ==.
    bool operator==(const Value& other) const;
    // Type name for error messages.
    std::string typeName() const;

private:
    std::variant<Undefined, None, bool, int64_t, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>,
                 std::shared_ptr<Function>>
        m_data;
};

// Positional and keyword arguments of a call of a filter, test, method or function.
struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> keywords;

    // The argument at position index, else the keyword name, else the fallback.
    Value at(std::size_t index, std::string_view name, Value fallback = {}) const;
};

}  // namespace wyvra::llm::jinja
