/*
 * Implements the values a template computes with: building them from JSON, printing them as Python
 * or JSON text, comparing them and freeing them. A value is a variant whose lists and dicts sit
 * behind shared pointers, so copies of a value share one container, and container() supplies the
 * address by which identity is judged. Printing and comparison recurse and draw on the caller's
 * Budget as they go, while destruction and the search in holds use their own stack of pending
 * values. Dicts can change after they are built and lists do not, which is what lets a list record
 * once whether it reaches a dict.
 */
#include "llm/chat/JinjaValue.h"

#include "llm/chat/ChatTemplate.h"
#include "llm/chat/JinjaBudget.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace wyvra::llm::jinja {

namespace {

// Python's repr() of a float: the shortest digits that read back the same, in positional
// form for exponents from -4 to 15 and in scientific form outside.
std::string pythonFloat(double value)
{
    // NaN and the infinities are written without an exponent, so the stoi below would throw on
    // them.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    const std::size_t e = scientific.find('e');
    std::string mantissa = scientific.substr(0, e);
    const int exponent = std::stoi(scientific.substr(e + 1));
    // The sign is read from the text and not by comparing with zero, so negative zero prints as
    // "-0.0".
    const bool negative = mantissa.starts_with('-');
    if (negative) mantissa.erase(0, 1);
    // The digits without their point; the exponent tells where the point belongs. For 123.45 the
    // text is 1.2345e+02, which gives the digits 12345 and the exponent 2.
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // 0.00015 has the digits 15 and the exponent -4, so three zeros go between "0." and
            // the digits.
            out += "0." + std::string(-exponent - 1, '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            // No digits are left for after the point, so zeros fill up to it and ".0" marks the
            // number as a float: 1500 has the digits 15 and the exponent 3 and becomes "1500.0".
            out += digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
        } else {
            // The integer part has one digit more than the exponent: 12345 with the exponent 2
            // becomes "123.45".
            out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exponentText[16];
    // The exponent has a sign and at least two digits, as in "1e+16" and "1e-05".
    std::snprintf(exponentText, sizeof exponentText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exponentText;
}

std::string pythonRepr(const std::string& text)
{
    // Single quotes are the rule; double quotes are used only when that saves escaping, as for
    // "it's". A text with both kinds stays in single quotes and has its single quotes escaped.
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
            // Where char is signed, the bytes of a non-ASCII character are negative. Without the
            // cast they would pass for control characters; with it they are copied unchanged as
            // UTF-8.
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

std::size_t textBytes(const std::string& text) { return Value::kTextOverhead + text.size(); }

// Python's comparison of an integer with a double, exact where the integer has no double of its own.
int compareIntDouble(int64_t integer, double number)
{
    if (std::isnan(number)) return 2;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The cast below is defined only for numbers within int64_t's range. The upper bound, 2^63, is
    // itself one past the largest integer and so is excluded, while -2^63 is a valid integer and
    // passes. Infinities end here too.
    if (number >= kTwoTo63) return -1;
    if (number < -kTwoTo63) return 1;
    // Rounding down, and not toward zero, keeps negative numbers right: -3.5 becomes -4, so -3 is
    // found greater. When the whole parts agree, any fraction makes the number the greater one, as
    // with 3 and 3.5.
    const double whole = std::floor(number);
    const auto wholeInt = static_cast<int64_t>(whole);
    if (integer != wholeInt) return integer < wholeInt ? -1 : 1;
    return number > whole ? -1 : 0;
}

}  // namespace

// Both values must be numbers or booleans; asInt throws std::bad_variant_access on another type.
int compareNumbers(const Value& left, const Value& right)
{
    const bool leftInt = !left.isFloat();
    const bool rightInt = !right.isFloat();
    auto integer = [](const Value& value) { return value.isBool() ? int64_t(value.asBool()) : value.asInt(); };
    if (leftInt && rightInt) {
        const int64_t a = integer(left);
        const int64_t b = integer(right);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (leftInt) return compareIntDouble(integer(left), right.asNumber());
    if (rightInt) {
        const int order = compareIntDouble(integer(right), left.asNumber());
        // The operands were swapped for the call, so the order is turned round, but 2 means that
        // there is no order and must stay as it is.
        return order == 2 ? 2 : -order;
    }
    const double a = left.asNumber();
    const double b = right.asNumber();
    if (std::isnan(a) || std::isnan(b)) return 2;
    return a < b ? -1 : a > b ? 1 : 0;
}

Value::Value(Array value)
{
    auto list = std::make_shared<List>();
    // Looking one level down is enough, because each inner list settled its own flag when it was
    // built. This has to happen before the items are moved away.
    list->reachesDicts = std::any_of(value.begin(), value.end(), [](const Value& item) {
        const auto* inner = std::get_if<std::shared_ptr<List>>(&item.m_data);
        return item.isObject() || (inner && (*inner)->reachesDicts);
    });
    list->items = std::move(value);
    m_data = std::move(list);
}

Value::~Value()
{
    // Freeing a list frees its items, which would recurse once per level of a deeply nested
    // list: the lists and dicts inside are taken out first and freed one at a time here.
    if (!isLastOwner()) return;
    std::vector<Value> pending;
    moveOutContainers(pending);
    while (!pending.empty()) {
        // Next dies at the end of each round with its inner containers already taken out, so its
        // own destructor finds nothing further to unpack. A container that is still shared
        // elsewhere merely loses one reference.
        Value next = std::move(pending.back());
        pending.pop_back();
        if (next.isLastOwner()) next.moveOutContainers(pending);
    }
}

bool Value::isLastOwner() const
{
    // A moved-from value still has the list or dict type but a null pointer, so the pointer is
    // tested before its count.
    if (const auto* array = std::get_if<std::shared_ptr<List>>(&m_data)) return *array && array->use_count() == 1;
    if (const auto* object = std::get_if<std::shared_ptr<Object>>(&m_data)) return *object && object->use_count() == 1;
    return false;
}

// Empties a container in place, so it may be called only on a list or dict for which isLastOwner()
// is true; otherwise other holders would see their entries turn undefined.
void Value::moveOutContainers(std::vector<Value>& into)
{
    auto take = [&](Value& item) {
        // Texts, numbers and functions stay where they are, since they are freed without going
        // through nested values.
        if (item.container()) into.push_back(std::exchange(item, Value()));
    };
    if (isArray()) {
        for (Value& item : std::get<std::shared_ptr<List>>(m_data)->items) take(item);
    } else {
        for (auto& entry : asObject()) take(entry.second);
    }
}

// The address serves as the identity of a list or dict: two values with the same address share
// their contents. Other types give null.
const void* Value::container() const
{
    if (const auto* array = std::get_if<std::shared_ptr<List>>(&m_data)) return array->get();
    if (const auto* object = std::get_if<std::shared_ptr<Object>>(&m_data)) return object->get();
    return nullptr;
}

Value Value::fromJson(const nlohmann::json& json, int maxDepth)
{
    // The limit drops by one per level and scalars count as a level too: with a maxDepth of 1, [1]
    // and [[]] are accepted and [[1]] is refused.
    if (maxDepth < 0) throw ChatTemplateError("the template context is nested too deeply");
    switch (json.type()) {
    case nlohmann::json::value_t::null: return Value(None{});
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(json.get<int64_t>());
    // The JSON parser stores integers without a minus sign as unsigned, so ordinary positive
    // numbers arrive here. Those above INT64_MAX are refused, as the cast would turn them
    // negative.
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = json.get<uint64_t>();
        if (number > uint64_t(INT64_MAX)) throw ChatTemplateError("the template context holds an integer past 64 bits");
        return Value(int64_t(number));
    }
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array items;
        for (const auto& item : json) items.push_back(fromJson(item, maxDepth - 1));
        return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        Object entries;
        for (const auto& [key, item] : json.items()) entries.emplace_back(key, fromJson(item, maxDepth - 1));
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
    // NaN differs from zero and is therefore true, as in Python.
    if (isFloat()) return asNumber() != 0.0;
    if (isString()) return !asString().empty();
    if (isArray()) return !asArray().empty();
    if (isObject()) return !asObject().empty();
    return true;
}

// A linear search that returns a copy, which for a list or dict still shares the contents. A
// missing key, an entry that holds undefined and a value that is no dict all look the same to the
// caller.
Value Value::get(std::string_view key) const
{
    if (!isObject()) return {};
    for (const auto& [name, value] : asObject())
        if (name == key) return value;
    return {};
}

std::string Value::toText(Budget& budget) const
{
    std::string out;
    // The outermost text is printed bare, but items of lists and dicts are printed as repr: "a"
    // gives a, while ["a"] gives ['a'].
    appendText(out, budget, false);
    return out;
}

void Value::appendText(std::string& out, Budget& budget, bool repr) const
{
    if (isUndefined()) return;
    if (isNone()) out += "None";
    else if (isBool()) out += asBool() ? "True" : "False";
    else if (isInt()) out += std::to_string(asInt());
    else if (isFloat()) out += pythonFloat(asNumber());
    else if (isString()) {
        budget.scan(asString().size());
        // Room is asked for before the text is copied. Quotes and escapes can make the output
        // longer than this estimate, so the real size is checked again at the end of the method.
        budget.ensureRoom(out.size() + asString().size());
        out += repr ? pythonRepr(asString()) : asString();
    } else if (isArray()) {
        // A named object, so that the level lasts through the recursive calls for the items and
        // ends with this branch.
        const Budget::Level level(budget);
        out += "[";
        for (std::size_t i = 0; i < asArray().size(); ++i) {
            budget.step();
            if (i) out += ", ";
            asArray()[i].appendText(out, budget, true);
        }
        out += "]";
    } else if (isObject()) {
        const Budget::Level level(budget);
        out += "{";
        bool first = true;
        for (const auto& [key, value] : asObject()) {
            budget.step();
            budget.ensureRoom(out.size() + key.size());
            out += (first ? "" : ", ") + pythonRepr(key) + ": ";
            value.appendText(out, budget, true);
            first = false;
        }
        out += "}";
    } else {
        out += "<function>";
    }
    budget.ensureRoom(out.size());
}

std::string Value::toJson(Budget& budget, int indent) const
{
    std::string out;
    appendJson(out, budget, indent, 0);
    return out;
}

void Value::appendJson(std::string& out, Budget& budget, int indent, int depth) const
{
    auto newline = [&](int level) {
        if (indent < 0) return;
        out += '\n';
        out.append(std::size_t(indent) * std::size_t(level), ' ');
    };
    // When indenting, a line break follows the comma, so a space there would be left trailing.
    const std::string separator = indent >= 0 ? "," : ", ";
    if (isUndefined() || isNone()) out += "null";
    else if (isBool()) out += asBool() ? "true" : "false";
    else if (isInt()) out += std::to_string(asInt());
    else if (isFloat()) out += pythonFloat(asNumber());
    else if (isString()) {
        budget.scan(asString().size());
        budget.ensureRoom(out.size() + asString().size());
        out += jsonString(asString());
    } else if (isArray()) {
        const Budget::Level level(budget);
        if (asArray().empty()) {
            out += "[]";
        } else {
            out += "[";
            for (std::size_t i = 0; i < asArray().size(); ++i) {
                budget.step();
                if (i) out += separator;
                // Items are indented one level deeper than the brackets around them: with an
                // indent of 2, the items of the outermost list get two spaces and its closing
                // bracket none. Empty containers are handled apart so that they stay on one line.
                newline(depth + 1);
                asArray()[i].appendJson(out, budget, indent, depth + 1);
                budget.ensureRoom(out.size());
            }
            newline(depth);
            out += "]";
        }
    } else if (isObject()) {
        const Budget::Level level(budget);
        if (asObject().empty()) {
            out += "{}";
        } else {
            out += "{";
            bool first = true;
            for (const auto& [key, value] : asObject()) {
                budget.step();
                if (!first) out += separator;
                newline(depth + 1);
                budget.ensureRoom(out.size() + key.size());
                out += jsonString(key) + ": ";
                value.appendJson(out, budget, indent, depth + 1);
                budget.ensureRoom(out.size());
                first = false;
            }
            newline(depth);
            out += "}";
        }
    } else {
        out += "null";
    }
    budget.ensureRoom(out.size());
}

bool Value::equals(const Value& other, Budget& budget) const
{
    budget.step();
    // This has to come before the type check below, because 1, 1.0 and true are equal despite
    // their different types. NaN compares as 2 and so equals nothing, itself included.
    if ((isNumber() || isBool()) && (other.isNumber() || other.isBool())) return compareNumbers(*this, other) == 0;
    if (m_data.index() != other.m_data.index()) return false;
    if (isUndefined() || isNone()) return true;
    if (isString()) {
        budget.scan(asString().size());
        return asString() == other.asString();
    }
    // Functions are equal only when they share the same object.
    if (isFunction()) return std::get<std::shared_ptr<Function>>(m_data) == std::get<std::shared_ptr<Function>>(other.m_data);
    // The same list or dict: Python compares its items with themselves by identity.
    if (container() == other.container()) return true;
    const Budget::Level level(budget);
    if (isArray()) {
        const Array& a = asArray();
        const Array& b = other.asArray();
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a[i].equals(b[i], budget)) return false;
        return true;
    }
    // With equal sizes and distinct keys, finding each key of one dict in the other is enough, so
    // the order of entries does not matter.
    if (asObject().size() != other.asObject().size()) return false;
    for (const auto& [key, value] : asObject()) {
        // Each lookup walks the other dict from its start, so comparing two dicts takes time that
        // grows with the product of their sizes; the budget is charged for every walk.
        budget.scan(other.asObject().size());
        const Value found = other.get(key);
        if (found.isUndefined() || !found.equals(value, budget)) return false;
    }
    return true;
}

bool Value::holds(const Value& target, Budget& budget) const
{
    const void* wanted = target.container();
    if (!wanted) return false;
    // These point into the containers themselves, so nothing may change the values during the
    // walk.
    std::vector<const Value*> pending;
    std::unordered_set<const void*> seen;
    // Lists without dicts inside cannot lead back to one.
    auto follow = [&](const Value& item) {
        const auto* list = std::get_if<std::shared_ptr<List>>(&item.m_data);
        if (item.isObject() || (list && (*list)->reachesDicts)) pending.push_back(&item);
    };
    follow(*this);
    while (!pending.empty()) {
        const Value* value = pending.back();
        pending.pop_back();
        if (value->container() == wanted) return true;
        // A container reached by several paths is opened once. Without this, ten nested lists that
        // each hold the next one twice would mean 1024 visits to the innermost.
        if (!seen.insert(value->container()).second) continue;
        budget.step();
        if (value->isArray()) {
            budget.scan(value->asArray().size());
            for (const Value& item : value->asArray()) follow(item);
        } else {
            budget.scan(value->asObject().size());
            for (const auto& entry : value->asObject()) follow(entry.second);
        }
    }
    return false;
}

std::size_t Value::builtBytes() const
{
    // What nothing else shares was built just now; a value shared with another (an input handed
    // back, a dict's entry) costs nothing new. Two levels: split's parts, items' pairs.
    auto fresh = [](const Value& value, int levels, const auto& self) -> std::size_t {
        if (const auto* text = std::get_if<std::shared_ptr<const std::string>>(&value.m_data))
            return text->use_count() == 1 ? textBytes(**text) : 0;
        if (const auto* list = std::get_if<std::shared_ptr<List>>(&value.m_data); list && list->use_count() == 1) {
            std::size_t bytes = (*list)->items.size() * sizeof(Value);
            // At level 0 a list still counts its slots but not what they hold. For a fresh [["a",
            // 1]] the sum is one slot, then two slots, then the 49 bytes of the text.
            if (levels > 0)
                for (const Value& item : (*list)->items) bytes += self(item, levels - 1, self);
            return bytes;
        }
        if (const auto* object = std::get_if<std::shared_ptr<Object>>(&value.m_data); object && object->use_count() == 1) {
            std::size_t bytes = 0;
            for (const auto& entry : **object) {
                bytes += sizeof(entry) + entry.first.size();
                if (levels > 0) bytes += self(entry.second, levels - 1, self);
            }
            return bytes;
        }
        return 0;
    };
    return fresh(*this, 2, fresh);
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
    // Functions are the only type left at this point; a type newly added to m_data needs its own
    // test above, or it will be reported as a function.
    return "function";
}

Value CallArguments::at(std::size_t index, std::string_view name, Value fallback) const
{
    // A positional argument wins over a keyword of the same name. An argument passed as none is
    // returned as given and does not bring in the fallback.
    if (index < positional.size()) return positional[index];
    for (const auto& [key, value] : keywords)
        if (key == name) return value;
    return fallback;
}

}  // namespace wyvra::llm::jinja
