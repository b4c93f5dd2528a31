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

class Budget;
class Value;
struct CallArguments;
using Array = std::vector<Value>;
// Keys keep the order they were added in, as Python's dicts do (tojson and items() show it).
using Object = std::vector<std::pair<std::string, Value>>;
using Function = std::function<Value(CallArguments&)>;

struct Undefined {};
struct None {};

// A value of a template: Python's types as Jinja sees them. Lists and dicts are shared, as in
// Python, so a namespace changed inside a loop is changed outside it too; texts are shared too,
// so copying a value never copies its text.
class Value {
public:
    // What a text of its own takes besides its characters: the shared block and the string.
    static constexpr std::size_t kTextOverhead = 48;

    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();
    Value(None) : m_data(None{}) {}
    Value(bool value) : m_data(value) {}
    Value(int64_t value) : m_data(value) {}
    Value(int value) : m_data(int64_t(value)) {}
    Value(double value) : m_data(value) {}
    Value(std::string value) : m_data(std::make_shared<const std::string>(std::move(value))) {}
    Value(const char* value) : Value(std::string(value)) {}
    Value(Array value);
    Value(Object value) : m_data(std::make_shared<Object>(std::move(value))) {}
    Value(Function value) : m_data(std::make_shared<Function>(std::move(value))) {}

    // Throws ChatTemplateError for JSON nested deeper than maxDepth.
    static Value fromJson(const nlohmann::json& json, int maxDepth);

    bool isUndefined() const { return std::holds_alternative<Undefined>(m_data); }
    bool isNone() const { return std::holds_alternative<None>(m_data); }
    bool isBool() const { return std::holds_alternative<bool>(m_data); }
    bool isInt() const { return std::holds_alternative<int64_t>(m_data); }
    bool isFloat() const { return std::holds_alternative<double>(m_data); }
    bool isNumber() const { return isInt() || isFloat(); }
    bool isString() const { return std::holds_alternative<std::shared_ptr<const std::string>>(m_data); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<List>>(m_data); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(m_data); }
    bool isFunction() const { return std::holds_alternative<std::shared_ptr<Function>>(m_data); }

    bool asBool() const { return std::get<bool>(m_data); }
    int64_t asInt() const { return std::get<int64_t>(m_data); }
    // Of a number or boolean.
    double asNumber() const { return isInt() ? double(asInt()) : isBool() ? double(asBool()) : std::get<double>(m_data); }
    const std::string& asString() const { return *std::get<std::shared_ptr<const std::string>>(m_data); }
    // Lists do not change once built; dicts do (a namespace's attributes).
    const Array& asArray() const { return std::get<std::shared_ptr<List>>(m_data)->items; }
    Object& asObject() const { return *std::get<std::shared_ptr<Object>>(m_data); }
    const Function& asFunction() const { return *std::get<std::shared_ptr<Function>>(m_data); }

    // Python's truth: empty texts, lists and dicts, zero, none and undefined are false.
    bool truthy() const;
    // The entry of a dict, or undefined.
    Value get(std::string_view key) const;
    // What {{ value }} prints: Python's str() (True, None, 1.0), undefined as nothing. Printing
    // draws on the budget: nested lists cost stack, long texts memory.
    std::string toText(Budget& budget) const;
    // JSON as Python's json.dumps writes it: ", " and ": " between items, or indented.
    std::string toJson(Budget& budget, int indent = -1) const;
    // Python's ==.
    bool equals(const Value& other, Budget& budget) const;
    // Whether container is this value or is held in it at any depth (a dict may not hold itself).
    bool holds(const Value& container, Budget& budget) const;
    // Type name for error messages.
    std::string typeName() const;
    // The bytes a value built just now took: its text, or its entries and the texts, lists
    // and dicts among them, as far as nothing else shares them.
    std::size_t builtBytes() const;

private:
    struct List {
        Array items;
        // Whether a dict is among the items, at any depth: only through one can a value come
        // to hold itself, since dicts alone change.
        bool reachesDicts = false;
    };

    const void* container() const;
    void appendText(std::string& out, Budget& budget, bool repr) const;
    void appendJson(std::string& out, Budget& budget, int indent, int depth) const;
    bool isLastOwner() const;
    void moveOutContainers(std::vector<Value>& into);

    std::variant<Undefined, None, bool, int64_t, double, std::shared_ptr<const std::string>, std::shared_ptr<List>,
                 std::shared_ptr<Object>, std::shared_ptr<Function>>
        m_data;
};

// Python's order of two numbers (booleans count as 0 and 1), exact also for integers that no
// double holds: -1, 0 or 1, or 2 when either is NaN.
int compareNumbers(const Value& left, const Value& right);

// Positional and keyword arguments of a call of a filter, test, method or function.
struct CallArguments {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> keywords;

    // The argument at position index, else the keyword name, else the fallback.
    Value at(std::size_t index, std::string_view name, Value fallback = {}) const;
};

}  // namespace wyvra::llm::jinja
