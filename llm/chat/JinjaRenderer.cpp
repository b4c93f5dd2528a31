#include "llm/chat/JinjaRenderer.h"

#include "llm/chat/JinjaText.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace wyvra::llm::jinja {

namespace {

[[noreturn]] void fail(const std::string& message, int line)
{
    throw ChatTemplateError("template error on line " + std::to_string(line) + ": " + message);
}

int64_t requireInt(const Value& value, const char* what, int line)
{
    if (value.isInt()) return value.asInt();
    if (value.isBool()) return value.asBool() ? 1 : 0;
    fail(std::string(what) + " must be an integer, not " + value.typeName(), line);
}

// Python's index rules: negative counts from the end; nothing outside the sequence.
std::optional<std::size_t> resolveIndex(int64_t index, std::size_t size)
{
    if (index < 0) index += int64_t(size);
    if (index < 0 || index >= int64_t(size)) return std::nullopt;
    return std::size_t(index);
}

// Python's slice indices for a sequence of size items.
std::vector<std::size_t> sliceIndices(const Value& startValue, const Value& stopValue, const Value& stepValue, std::size_t size, int line)
{
    const int64_t length = int64_t(size);
    const int64_t step = stepValue.isUndefined() || stepValue.isNone() ? 1 : requireInt(stepValue, "slice step", line);
    if (step == 0) fail("slice step cannot be zero", line);
    auto bound = [&](const Value& value, int64_t fallback) {
        if (value.isUndefined() || value.isNone()) return fallback;
        int64_t index = requireInt(value, "slice index", line);
        if (index < 0) index += length;
        if (step > 0) return std::clamp<int64_t>(index, 0, length);
        return std::clamp<int64_t>(index, -1, length - 1);
    };
    const int64_t start = bound(startValue, step > 0 ? 0 : length - 1);
    const int64_t stop = bound(stopValue, step > 0 ? length : -1);
    std::vector<std::size_t> indices;
    for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) indices.push_back(std::size_t(i));
    return indices;
}

std::vector<Value> iterate(const Value& value, int line)
{
    if (value.isArray()) return value.asArray();
    if (value.isObject()) {
        std::vector<Value> keys;
        for (const auto& entry : value.asObject()) keys.emplace_back(entry.first);
        return keys;
    }
    if (value.isString()) {
        std::vector<Value> characters;
        for (const char32_t c : text::toCodePoints(value.asString())) characters.emplace_back(text::fromCodePoints(std::u32string(1, c)));
        return characters;
    }
    if (value.isUndefined() || value.isNone()) return {};
    fail("cannot iterate over " + value.typeName(), line);
}

std::size_t lengthOf(const Value& value, int line)
{
    if (value.isString()) return text::toCodePoints(value.asString()).size();
    if (value.isArray()) return value.asArray().size();
    if (value.isObject()) return value.asObject().size();
    if (value.isUndefined()) return 0;
    fail("object of type " + value.typeName() + " has no length", line);
}

int compare(const Value& left, const Value& right, int line)
{
    if ((left.isNumber() || left.isBool()) && (right.isNumber() || right.isBool())) {
        const double a = left.asNumber();
        const double b = right.asNumber();
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (left.isString() && right.isString()) return left.asString().compare(right.asString()) < 0 ? -1 : left.asString() == right.asString() ? 0 : 1;
    fail("cannot compare " + left.typeName() + " with " + right.typeName(), line);
}

bool contains(const Value& container, const Value& item, int line)
{
    if (container.isString()) {
        if (!item.isString()) fail("'in <string>' needs a string on its left", line);
        return container.asString().find(item.asString()) != std::string::npos;
    }
    if (container.isArray()) return std::find(container.asArray().begin(), container.asArray().end(), item) != container.asArray().end();
    if (container.isObject()) return item.isString() && !container.get(item.asString()).isUndefined() && [&] {
        for (const auto& entry : container.asObject())
            if (entry.first == item.asString()) return true;
        return false;
    }();
    if (container.isUndefined() || container.isNone()) return false;
    fail("argument of type " + container.typeName() + " is not iterable", line);
}

// The attribute, or entry, of a value that a filter like map or selectattr names ("a.b" walks).
Value attributeOf(const Value& value, const std::string& path)
{
    Value current = value;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (current.isArray() && !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
            const auto index = resolveIndex(std::stoll(part), current.asArray().size());
            current = index ? current.asArray()[*index] : Value();
        } else {
            current = current.get(part);
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

std::string formatTime(const std::string& format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[256];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, length);
}

}  // namespace

Renderer::Renderer(const ChatTemplateLimits& limits) : m_limits(limits)
{
    m_globals["raise_exception"] = Value(Function([](CallArguments& arguments) -> Value {
        throw ChatTemplateError(arguments.at(0, "message").toText());
    }));
    m_globals["range"] = Value(Function([this](CallArguments& arguments) -> Value {
        const std::size_t count = arguments.positional.size();
        int64_t start = 0, stop = 0, step = 1;
        if (count == 1) stop = requireInt(arguments.positional[0], "range stop", 0);
        else if (count >= 2) {
            start = requireInt(arguments.positional[0], "range start", 0);
            stop = requireInt(arguments.positional[1], "range stop", 0);
            if (count >= 3) step = requireInt(arguments.positional[2], "range step", 0);
        }
        if (step == 0) throw ChatTemplateError("range step cannot be zero");
        Array items;
        for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
            if (items.size() >= m_limits.maxLoopIterations) throw ChatTemplateError("range is too long");
            items.emplace_back(i);
        }
        return Value(std::move(items));
    }));
    auto makeDict = [](CallArguments& arguments) -> Value {
        Object entries;
        if (!arguments.positional.empty() && arguments.positional[0].isObject()) entries = arguments.positional[0].asObject();
        for (auto& [key, value] : arguments.keywords) entries.emplace_back(key, value);
        return Value(std::move(entries));
    };
    m_globals["namespace"] = Value(Function(makeDict));
    m_globals["dict"] = Value(Function(makeDict));
    m_globals["strftime_now"] = Value(Function([](CallArguments& arguments) -> Value {
        return Value(formatTime(arguments.at(0, "format", Value("%Y-%m-%d")).toText()));
    }));
}

std::string Renderer::render(const Body& body, const Object& context)
{
    m_scopes.assign(1, {});
    for (const auto& [name, value] : context) m_scopes[0][name] = value;
    std::string out;
    execute(body, out);
    return out;
}

void Renderer::checkSize(std::size_t bytes, int line) const
{
    if (bytes > m_limits.maxOutputBytes) fail("output is larger than the allowed " + std::to_string(m_limits.maxOutputBytes) + " bytes", line);
}

Value Renderer::checked(Value value, int line) const
{
    if (value.isString()) checkSize(value.asString().size(), line);
    else if (value.isArray()) checkSize(value.asArray().size(), line);
    return value;
}

void Renderer::countIteration(int line)
{
    if (++m_iterations > m_limits.maxLoopIterations) fail("too many loop iterations", line);
}

Value Renderer::lookup(const std::string& name) const
{
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
        const auto it = scope->find(name);
        if (it != scope->end()) return it->second;
    }
    const auto global = m_globals.find(name);
    return global != m_globals.end() ? global->second : Value();
}

void Renderer::assign(const std::string& name, Value value) { m_scopes.back()[name] = std::move(value); }

Renderer::Flow Renderer::execute(const Body& body, std::string& out)
{
    for (const Statement& statement : body) {
        switch (statement.kind) {
        case Statement::Kind::Text:
            out += statement.text;
            break;
        case Statement::Kind::Output:
            out += evaluate(*statement.expression).toText();
            break;
        case Statement::Kind::If: {
            bool taken = false;
            for (const auto& [condition, branch] : statement.branches) {
                if (evaluate(*condition).truthy()) {
                    taken = true;
                    if (const Flow flow = execute(branch, out); flow != Flow::Normal) return flow;
                    break;
                }
            }
            if (!taken)
                if (const Flow flow = execute(statement.elseBody, out); flow != Flow::Normal) return flow;
            break;
        }
        case Statement::Kind::For:
            executeFor(statement, out);
            break;
        case Statement::Kind::Set:
            executeSet(statement, evaluate(*statement.expression));
            break;
        case Statement::Kind::SetBlock: {
            std::string captured;
            execute(statement.body, captured);
            executeSet(statement, Value(std::move(captured)));
            break;
        }
        case Statement::Kind::Macro:
            defineMacro(statement);
            break;
        case Statement::Kind::Break:
            return Flow::Break;
        case Statement::Kind::Continue:
            return Flow::Continue;
        }
        checkSize(out.size(), statement.line);
    }
    return Flow::Normal;
}

Renderer::Flow Renderer::executeFor(const Statement& statement, std::string& out)
{
    std::vector<Value> items = iterate(evaluate(*statement.expression), statement.line);
    auto bind = [&](const Value& item) {
        if (statement.targets.size() == 1) {
            assign(statement.targets[0], item);
            return;
        }
        if (!item.isArray() || item.asArray().size() != statement.targets.size())
            fail("cannot unpack " + item.typeName() + " into " + std::to_string(statement.targets.size()) + " names", statement.line);
        for (std::size_t i = 0; i < statement.targets.size(); ++i) assign(statement.targets[i], item.asArray()[i]);
    };
    if (statement.condition) {
        std::vector<Value> kept;
        m_scopes.emplace_back();
        for (const Value& item : items) {
            countIteration(statement.line);
            bind(item);
            if (evaluate(*statement.condition).truthy()) kept.push_back(item);
        }
        m_scopes.pop_back();
        items = std::move(kept);
    }
    if (items.empty()) {
        execute(statement.elseBody, out);
        return Flow::Normal;
    }
    const int64_t length = int64_t(items.size());
    for (int64_t i = 0; i < length; ++i) {
        countIteration(statement.line);
        // Each pass gets its own scope: what the body sets stays in the loop, as in Jinja.
        m_scopes.emplace_back();
        bind(items[i]);
        Object loop = {
            {"index", Value(i + 1)}, {"index0", Value(i)}, {"revindex", Value(length - i)}, {"revindex0", Value(length - i - 1)},
            {"first", Value(i == 0)}, {"last", Value(i == length - 1)}, {"length", Value(length)},
            {"previtem", i > 0 ? items[i - 1] : Value()}, {"nextitem", i + 1 < length ? items[i + 1] : Value()},
        };
        assign("loop", Value(std::move(loop)));
        const Flow flow = execute(statement.body, out);
        m_scopes.pop_back();
        if (flow == Flow::Break) break;
    }
    return Flow::Normal;
}

void Renderer::executeSet(const Statement& statement, Value value)
{
    if (!statement.attribute.empty()) {
        Value target = lookup(statement.targets[0]);
        if (!target.isObject()) fail("cannot set an attribute of " + target.typeName(), statement.line);
        for (auto& entry : target.asObject()) {
            if (entry.first == statement.attribute) {
                entry.second = std::move(value);
                return;
            }
        }
        target.asObject().emplace_back(statement.attribute, std::move(value));
        return;
    }
    if (statement.targets.size() == 1) {
        assign(statement.targets[0], std::move(value));
        return;
    }
    if (!value.isArray() || value.asArray().size() != statement.targets.size())
        fail("cannot unpack into " + std::to_string(statement.targets.size()) + " names", statement.line);
    for (std::size_t i = 0; i < statement.targets.size(); ++i) assign(statement.targets[i], value.asArray()[i]);
}

void Renderer::defineMacro(const Statement& statement)
{
    const Statement* macro = &statement;
    assign(statement.targets[0], Value(Function([this, macro](CallArguments& arguments) -> Value {
        if (++m_callDepth > m_limits.maxDepth) {
            m_callDepth = 0;
            fail("macros call each other too deeply", macro->line);
        }
        m_scopes.emplace_back();
        for (std::size_t i = 0; i < macro->parameters.size(); ++i) {
            const auto& [name, fallback] = macro->parameters[i];
            Value value = arguments.at(i, name);
            if (value.isUndefined() && fallback) value = evaluate(*fallback);
            assign(name, value);
        }
        std::string out;
        execute(macro->body, out);
        m_scopes.pop_back();
        --m_callDepth;
        return Value(std::move(out));
    })));
}

CallArguments Renderer::evaluateArguments(const Expression& expression)
{
    CallArguments arguments;
    for (const auto& item : expression.items) arguments.positional.push_back(evaluate(*item));
    for (const auto& [name, item] : expression.keywords) arguments.keywords.emplace_back(name, evaluate(*item));
    return arguments;
}

Value Renderer::evaluate(const Expression& expression)
{
    const int line = expression.line;
    switch (expression.kind) {
    case Expression::Kind::Literal:
        return expression.literal;
    case Expression::Kind::Name:
        return lookup(expression.name);
    case Expression::Kind::List:
    case Expression::Kind::Tuple: {
        Array items;
        for (const auto& item : expression.items) items.push_back(evaluate(*item));
        return Value(std::move(items));
    }
    case Expression::Kind::Dict: {
        Object entries;
        for (std::size_t i = 0; i + 1 < expression.items.size(); i += 2) {
            const Value key = evaluate(*expression.items[i]);
            Value value = evaluate(*expression.items[i + 1]);
            const std::string name = key.toText();
            const auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
            if (existing != entries.end()) existing->second = std::move(value);
            else entries.emplace_back(name, std::move(value));
        }
        return Value(std::move(entries));
    }
    case Expression::Kind::Attribute: {
        const Value object = evaluate(*expression.first);
        return object.get(expression.name);
    }
    case Expression::Kind::Subscript: {
        const Value object = evaluate(*expression.first);
        const Value key = evaluate(*expression.second);
        if (object.isObject()) return key.isString() ? object.get(key.asString()) : object.get(key.toText());
        if (object.isArray() && (key.isInt() || key.isBool())) {
            const auto index = resolveIndex(requireInt(key, "index", line), object.asArray().size());
            return index ? object.asArray()[*index] : Value();
        }
        if (object.isString() && (key.isInt() || key.isBool())) {
            const std::u32string chars = text::toCodePoints(object.asString());
            const auto index = resolveIndex(requireInt(key, "index", line), chars.size());
            return index ? Value(text::fromCodePoints(chars.substr(*index, 1))) : Value();
        }
        return {};
    }
    case Expression::Kind::Slice: {
        const Value object = evaluate(*expression.first);
        Value bounds[3];
        for (std::size_t i = 0; i < 3; ++i)
            if (expression.items[i]) bounds[i] = evaluate(*expression.items[i]);
        if (object.isArray()) {
            Array items;
            for (const std::size_t i : sliceIndices(bounds[0], bounds[1], bounds[2], object.asArray().size(), line)) items.push_back(object.asArray()[i]);
            return Value(std::move(items));
        }
        if (object.isString()) {
            const std::u32string chars = text::toCodePoints(object.asString());
            std::u32string sliced;
            for (const std::size_t i : sliceIndices(bounds[0], bounds[1], bounds[2], chars.size(), line)) sliced.push_back(chars[i]);
            return Value(text::fromCodePoints(sliced));
        }
        fail("cannot slice " + object.typeName(), line);
    }
    case Expression::Kind::Call:
        return evaluateCall(expression);
    case Expression::Kind::Filter: {
        const Value value = evaluate(*expression.first);
        CallArguments arguments = evaluateArguments(expression);
        return checked(applyFilter(expression.name, value, arguments, line), line);
    }
    case Expression::Kind::Test: {
        const Value value = evaluate(*expression.first);
        CallArguments arguments = evaluateArguments(expression);
        return Value(applyTest(expression.name, value, arguments, line) != expression.negated);
    }
    case Expression::Kind::Unary: {
        const Value value = evaluate(*expression.first);
        if (expression.name == "not") return Value(!value.truthy());
        if (value.isInt()) return Value(expression.name == "-" ? -value.asInt() : value.asInt());
        if (value.isNumber() || value.isBool()) return Value(expression.name == "-" ? -value.asNumber() : value.asNumber());
        fail("bad operand for unary " + expression.name + ": " + value.typeName(), line);
    }
    case Expression::Kind::Binary:
        return evaluateBinary(expression);
    case Expression::Kind::Conditional:
        if (evaluate(*expression.second).truthy()) return evaluate(*expression.first);
        return expression.third ? evaluate(*expression.third) : Value();
    }
    return {};
}

Value Renderer::evaluateBinary(const Expression& expression)
{
    const int line = expression.line;
    const std::string& op = expression.name;
    const Value left = evaluate(*expression.first);
    if (op == "and") return left.truthy() ? evaluate(*expression.second) : left;
    if (op == "or") return left.truthy() ? left : evaluate(*expression.second);
    const Value right = evaluate(*expression.second);

    if (op == "==") return Value(left == right);
    if (op == "!=") return Value(!(left == right));
    if (op == "<") return Value(compare(left, right, line) < 0);
    if (op == ">") return Value(compare(left, right, line) > 0);
    if (op == "<=") return Value(compare(left, right, line) <= 0);
    if (op == ">=") return Value(compare(left, right, line) >= 0);
    if (op == "in") return Value(contains(right, left, line));
    if (op == "not in") return Value(!contains(right, left, line));
    if (op == "~") return checked(Value(left.toText() + right.toText()), line);

    const bool numbers = (left.isNumber() || left.isBool()) && (right.isNumber() || right.isBool());
    const bool integers = numbers && !left.isFloat() && !right.isFloat();
    if (op == "+") {
        if (left.isString() && right.isString()) return checked(Value(left.asString() + right.asString()), line);
        if (left.isArray() && right.isArray()) {
            Array items = left.asArray();
            items.insert(items.end(), right.asArray().begin(), right.asArray().end());
            return checked(Value(std::move(items)), line);
        }
        if (integers) return Value(int64_t(left.asNumber()) + int64_t(right.asNumber()));
        if (numbers) return Value(left.asNumber() + right.asNumber());
    } else if (op == "-") {
        if (integers) return Value(int64_t(left.asNumber()) - int64_t(right.asNumber()));
        if (numbers) return Value(left.asNumber() - right.asNumber());
    } else if (op == "*") {
        if (integers) return Value(int64_t(left.asNumber()) * int64_t(right.asNumber()));
        if (numbers) return Value(left.asNumber() * right.asNumber());
        const Value& sequence = left.isString() || left.isArray() ? left : right;
        const Value& count = left.isString() || left.isArray() ? right : left;
        if ((sequence.isString() || sequence.isArray()) && (count.isInt() || count.isBool())) {
            const int64_t times = std::max<int64_t>(0, requireInt(count, "repeat count", line));
            const std::size_t unit = sequence.isString() ? sequence.asString().size() : sequence.asArray().size();
            if (unit > 0 && std::size_t(times) > m_limits.maxOutputBytes / unit) checkSize(m_limits.maxOutputBytes + 1, line);
            if (sequence.isString()) {
                std::string repeated;
                for (int64_t i = 0; i < times; ++i) repeated += sequence.asString();
                return Value(std::move(repeated));
            }
            Array items;
            for (int64_t i = 0; i < times; ++i) items.insert(items.end(), sequence.asArray().begin(), sequence.asArray().end());
            return Value(std::move(items));
        }
    } else if (op == "/") {
        if (numbers) {
            if (right.asNumber() == 0) fail("division by zero", line);
            return Value(left.asNumber() / right.asNumber());
        }
    } else if (op == "//" || op == "%") {
        if (numbers && right.asNumber() == 0) fail("division by zero", line);
        if (integers) {
            const int64_t a = int64_t(left.asNumber());
            const int64_t b = int64_t(right.asNumber());
            int64_t quotient = a / b;
            if ((a % b != 0) && ((a < 0) != (b < 0))) --quotient;  // Python floors
            return op == "//" ? Value(quotient) : Value(a - quotient * b);
        }
        if (numbers) {
            const double quotient = std::floor(left.asNumber() / right.asNumber());
            return op == "//" ? Value(quotient) : Value(left.asNumber() - quotient * right.asNumber());
        }
    } else if (op == "**") {
        if (integers && right.asNumber() >= 0) {
            int64_t result = 1;
            const int64_t base = int64_t(left.asNumber());
            for (int64_t i = 0; i < int64_t(right.asNumber()) && i < 64; ++i) result *= base;
            return Value(result);
        }
        if (numbers) return Value(std::pow(left.asNumber(), right.asNumber()));
    }
    fail("unsupported operand types for " + op + ": " + left.typeName() + " and " + right.typeName(), line);
}

Value Renderer::evaluateCall(const Expression& expression)
{
    const int line = expression.line;
    CallArguments arguments = evaluateArguments(expression);
    if (expression.first->kind == Expression::Kind::Attribute) {
        const Value object = evaluate(*expression.first->first);
        const Value member = object.get(expression.first->name);
        if (member.isFunction()) return checked(member.asFunction()(arguments), line);
        return checked(callMethod(object, expression.first->name, arguments, line), line);
    }
    const Value callee = evaluate(*expression.first);
    if (!callee.isFunction()) fail("'" + (expression.first->kind == Expression::Kind::Name ? expression.first->name : callee.typeName()) + "' is not callable", line);
    return checked(callee.asFunction()(arguments), line);
}

Value Renderer::callMethod(const Value& object, const std::string& name, CallArguments& arguments, int line)
{
    if (object.isString()) {
        const std::string& self = object.asString();
        if (name == "strip" || name == "lstrip" || name == "rstrip") {
            const Value chars = arguments.at(0, "chars");
            const std::u32string set = chars.isString() ? text::toCodePoints(chars.asString()) : std::u32string();
            return Value(text::strip(self, name != "rstrip", name != "lstrip", chars.isString() ? &set : nullptr));
        }
        if (name == "startswith" || name == "endswith") {
            const Value affix = arguments.at(0, "prefix");
            std::vector<Value> candidates = affix.isArray() ? affix.asArray() : std::vector<Value>{affix};
            for (const Value& candidate : candidates) {
                if (!candidate.isString()) fail(name + " needs a string", line);
                if (name == "startswith" ? self.starts_with(candidate.asString()) : self.ends_with(candidate.asString())) return Value(true);
            }
            return Value(false);
        }
        if (name == "split") {
            const Value separator = arguments.at(0, "sep");
            const Value maxSplit = arguments.at(1, "maxsplit", Value(int64_t(-1)));
            std::string sep = separator.isString() ? separator.asString() : std::string();
            if (separator.isString() && sep.empty()) fail("empty separator", line);
            Array parts;
            for (std::string& part : text::split(self, separator.isString() ? &sep : nullptr, requireInt(maxSplit, "maxsplit", line)))
                parts.emplace_back(std::move(part));
            return Value(std::move(parts));
        }
        if (name == "upper") return Value(text::upper(self));
        if (name == "lower") return Value(text::lower(self));
        if (name == "title") return Value(text::title(self));
        if (name == "capitalize") return Value(text::capitalize(self));
        if (name == "replace") {
            return Value(text::replace(self, arguments.at(0, "old").toText(), arguments.at(1, "new").toText(),
                                       requireInt(arguments.at(2, "count", Value(int64_t(-1))), "count", line)));
        }
        if (name == "find") {
            const std::size_t found = self.find(arguments.at(0, "sub").toText());
            return Value(found == std::string::npos ? int64_t(-1) : int64_t(text::toCodePoints(self.substr(0, found)).size()));
        }
        if (name == "count") {
            const std::string needle = arguments.at(0, "sub").toText();
            if (needle.empty()) return Value(int64_t(text::toCodePoints(self).size() + 1));
            int64_t count = 0;
            for (std::size_t pos = self.find(needle); pos != std::string::npos; pos = self.find(needle, pos + needle.size())) ++count;
            return Value(count);
        }
        if (name == "join") {
            std::string joined;
            bool first = true;
            for (const Value& item : iterate(arguments.at(0, "iterable"), line)) {
                joined += (first ? "" : self) + item.toText();
                first = false;
            }
            return Value(std::move(joined));
        }
        if (name == "isdigit" || name == "isalpha" || name == "isspace" || name == "isupper" || name == "islower") {
            const std::u32string chars = text::toCodePoints(self);
            if (chars.empty()) return Value(false);
            if (name == "isspace") return Value(std::all_of(chars.begin(), chars.end(), text::isSpace));
            if (name == "isupper") return Value(text::upper(self) == self && text::lower(self) != self);
            if (name == "islower") return Value(text::lower(self) == self && text::upper(self) != self);
            return Value(std::all_of(chars.begin(), chars.end(), [&](char32_t c) {
                return name == "isdigit" ? (c >= U'0' && c <= U'9') : (text::upper(text::fromCodePoints(std::u32string(1, c))) != text::lower(text::fromCodePoints(std::u32string(1, c))));
            }));
        }
    } else if (object.isObject()) {
        if (name == "get") {
            const Value key = arguments.at(0, "key");
            const Value found = key.isString() ? object.get(key.asString()) : Value();
            return found.isUndefined() ? arguments.at(1, "default", Value(None{})) : found;
        }
        if (name == "items" || name == "keys" || name == "values") {
            Array items;
            for (const auto& [key, value] : object.asObject()) {
                if (name == "items") items.emplace_back(Array{Value(key), value});
                else if (name == "keys") items.emplace_back(key);
                else items.push_back(value);
            }
            return Value(std::move(items));
        }
    }
    fail("'" + object.typeName() + "' has no method '" + name + "'", line);
}

bool Renderer::applyTest(const std::string& name, const Value& value, CallArguments& arguments, int line)
{
    if (name == "defined") return !value.isUndefined();
    if (name == "undefined") return value.isUndefined();
    if (name == "none") return value.isNone();
    if (name == "boolean") return value.isBool();
    if (name == "true") return value.isBool() && value.asBool();
    if (name == "false") return value.isBool() && !value.asBool();
    if (name == "string") return value.isString();
    if (name == "number") return value.isNumber();
    if (name == "integer") return value.isInt();
    if (name == "float") return value.isFloat();
    if (name == "mapping") return value.isObject();
    if (name == "iterable") return value.isArray() || value.isObject() || value.isString();
    if (name == "sequence") return value.isArray() || value.isObject() || value.isString();
    if (name == "callable") return value.isFunction();
    if (name == "odd" || name == "even") {
        const int64_t number = requireInt(value, "the value tested", line);
        return (number % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        const int64_t divisor = requireInt(arguments.at(0, "num"), "divisor", line);
        return divisor != 0 && requireInt(value, "the value tested", line) % divisor == 0;
    }
    if (name == "eq" || name == "equalto" || name == "sameas") return value == arguments.at(0, "other");
    if (name == "ne") return !(value == arguments.at(0, "other"));
    if (name == "lt" || name == "lessthan") return compare(value, arguments.at(0, "other"), line) < 0;
    if (name == "gt" || name == "greaterthan") return compare(value, arguments.at(0, "other"), line) > 0;
    if (name == "le") return compare(value, arguments.at(0, "other"), line) <= 0;
    if (name == "ge") return compare(value, arguments.at(0, "other"), line) >= 0;
    if (name == "in") return contains(arguments.at(0, "seq"), value, line);
    if (name == "lower") return value.isString() && text::lower(value.asString()) == value.asString();
    if (name == "upper") return value.isString() && text::upper(value.asString()) == value.asString();
    fail("unknown test '" + name + "'", line);
}

Value Renderer::applyFilter(const std::string& name, const Value& value, CallArguments& arguments, int line)
{
    if (name == "trim") {
        const Value chars = arguments.at(0, "chars");
        const std::u32string set = chars.isString() ? text::toCodePoints(chars.asString()) : std::u32string();
        return Value(text::strip(value.toText(), true, true, chars.isString() ? &set : nullptr));
    }
    if (name == "length" || name == "count") return Value(int64_t(lengthOf(value, line)));
    if (name == "tojson") {
        const Value indent = arguments.at(0, "indent");
        return Value(value.toJson(indent.isInt() ? int(std::clamp<int64_t>(indent.asInt(), 0, 16)) : -1));
    }
    if (name == "upper") return Value(text::upper(value.toText()));
    if (name == "lower") return Value(text::lower(value.toText()));
    if (name == "title") return Value(text::title(value.toText()));
    if (name == "capitalize") return Value(text::capitalize(value.toText()));
    if (name == "string") return Value(value.toText());
    if (name == "safe" || name == "e" || name == "escape" || name == "forceescape") return value;
    if (name == "replace") {
        return Value(text::replace(value.toText(), arguments.at(0, "old").toText(), arguments.at(1, "new").toText(),
                                   requireInt(arguments.at(2, "count", Value(int64_t(-1))), "count", line)));
    }
    if (name == "default" || name == "d") {
        const bool boolean = arguments.at(1, "boolean", Value(false)).truthy();
        return (value.isUndefined() || (boolean && !value.truthy())) ? arguments.at(0, "default_value", Value(std::string())) : value;
    }
    if (name == "first" || name == "last") {
        const std::vector<Value> items = iterate(value, line);
        if (items.empty()) return {};
        return name == "first" ? items.front() : items.back();
    }
    if (name == "list") return Value(Array(iterate(value, line)));
    if (name == "reverse") {
        if (value.isString()) {
            std::u32string chars = text::toCodePoints(value.asString());
            std::reverse(chars.begin(), chars.end());
            return Value(text::fromCodePoints(chars));
        }
        std::vector<Value> items = iterate(value, line);
        std::reverse(items.begin(), items.end());
        return Value(Array(std::move(items)));
    }
    if (name == "join") {
        const std::string separator = arguments.at(0, "d", Value(std::string())).toText();
        const Value attribute = arguments.at(1, "attribute");
        std::string joined;
        bool first = true;
        for (const Value& item : iterate(value, line)) {
            joined += (first ? "" : separator) + (attribute.isString() ? attributeOf(item, attribute.asString()) : item).toText();
            first = false;
        }
        return Value(std::move(joined));
    }
    if (name == "items") {
        if (!value.isObject()) fail("items needs a dict", line);
        Array items;
        for (const auto& [key, item] : value.asObject()) items.emplace_back(Array{Value(key), item});
        return Value(std::move(items));
    }
    if (name == "int") {
        if (value.isInt()) return value;
        if (value.isFloat() || value.isBool()) return Value(int64_t(value.asNumber()));
        if (value.isString()) {
            try {
                return Value(int64_t(std::stoll(text::strip(value.asString(), true, true))));
            } catch (const std::exception&) {
            }
        }
        return arguments.at(0, "default", Value(int64_t(0)));
    }
    if (name == "float") {
        if (value.isNumber() || value.isBool()) return Value(value.asNumber());
        if (value.isString()) {
            try {
                return Value(std::stod(value.asString()));
            } catch (const std::exception&) {
            }
        }
        return arguments.at(0, "default", Value(0.0));
    }
    if (name == "abs") {
        if (value.isInt()) return Value(value.asInt() < 0 ? -value.asInt() : value.asInt());
        return Value(std::fabs(value.asNumber()));
    }
    if (name == "round") {
        const int64_t precision = requireInt(arguments.at(0, "precision", Value(int64_t(0))), "precision", line);
        const std::string method = arguments.at(1, "method", Value("common")).toText();
        const double scale = std::pow(10.0, double(precision));
        const double scaled = value.asNumber() * scale;
        const double rounded = method == "floor" ? std::floor(scaled) : method == "ceil" ? std::ceil(scaled) : std::round(scaled);
        return Value(rounded / scale);
    }
    if (name == "indent") {
        const Value width = arguments.at(0, "width", Value(int64_t(4)));
        const std::string pad = width.isString() ? width.asString() : std::string(std::size_t(std::clamp<int64_t>(requireInt(width, "width", line), 0, 256)), ' ');
        const bool first = arguments.at(1, "first", Value(false)).truthy();
        const bool blank = arguments.at(2, "blank", Value(false)).truthy();
        std::vector<std::string> lines;
        std::string source = value.toText();
        std::size_t start = 0;
        while (true) {
            const std::size_t newline = source.find('\n', start);
            lines.push_back(source.substr(start, newline == std::string::npos ? std::string::npos : newline - start));
            if (newline == std::string::npos) break;
            start = newline + 1;
        }
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out += "\n";
            const bool indentThis = (i > 0 || first) && (blank || !text::strip(lines[i], true, true).empty());
            out += (indentThis ? pad : "") + lines[i];
        }
        return Value(std::move(out));
    }
    if (name == "map" || name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
        Array result;
        const std::vector<Value> items = iterate(value, line);
        const Value attribute = name == "map" ? arguments.at(std::size_t(-1), "attribute") : Value();
        for (const Value& item : items) {
            if (name == "map") {
                if (attribute.isString()) {
                    const Value found = attributeOf(item, attribute.asString());
                    result.push_back(found.isUndefined() ? arguments.at(std::size_t(-1), "default") : found);
                } else {
                    CallArguments rest;
                    rest.positional.assign(arguments.positional.begin() + std::min<std::size_t>(1, arguments.positional.size()), arguments.positional.end());
                    rest.keywords = arguments.keywords;
                    result.push_back(applyFilter(arguments.at(0, "filter").toText(), item, rest, line));
                }
                continue;
            }
            const bool byAttribute = name == "selectattr" || name == "rejectattr";
            const Value subject = byAttribute ? attributeOf(item, arguments.at(0, "attribute").toText()) : item;
            const std::size_t testIndex = byAttribute ? 1 : 0;
            bool passed;
            if (arguments.positional.size() > testIndex) {
                CallArguments rest;
                rest.positional.assign(arguments.positional.begin() + testIndex + 1, arguments.positional.end());
                passed = applyTest(arguments.positional[testIndex].toText(), subject, rest, line);
            } else {
                passed = subject.truthy();
            }
            if (passed == (name == "select" || name == "selectattr")) result.push_back(item);
        }
        return Value(std::move(result));
    }
    if (name == "unique") {
        Array result;
        for (const Value& item : iterate(value, line))
            if (std::find(result.begin(), result.end(), item) == result.end()) result.push_back(item);
        return Value(std::move(result));
    }
    if (name == "sort" || name == "dictsort") {
        std::vector<Value> items = name == "dictsort" ? applyFilter("items", value, arguments, line).asArray() : iterate(value, line);
        const bool reverse = arguments.at(name == "sort" ? 0 : 2, "reverse", Value(false)).truthy();
        const Value attribute = arguments.at(name == "sort" ? 2 : std::size_t(-1), "attribute");
        auto key = [&](const Value& item) {
            if (name == "dictsort") return item.asArray()[0];
            return attribute.isString() ? attributeOf(item, attribute.asString()) : item;
        };
        std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
            const int order = compare(key(a), key(b), line);
            return reverse ? order > 0 : order < 0;
        });
        return Value(Array(std::move(items)));
    }
    if (name == "min" || name == "max" || name == "sum") {
        const std::vector<Value> items = iterate(value, line);
        if (name == "sum") {
            Value total = arguments.at(1, "start", Value(int64_t(0)));
            for (const Value& item : items) total = total.isInt() && item.isInt() ? Value(total.asInt() + item.asInt()) : Value(total.asNumber() + item.asNumber());
            return total;
        }
        if (items.empty()) return {};
        Value best = items.front();
        for (const Value& item : items)
            if ((name == "min") == (compare(item, best, line) < 0) && !(item == best)) best = item;
        return best;
    }
    if (name == "wordcount") return Value(int64_t(text::split(value.toText(), nullptr, -1).size()));
    fail("unknown filter '" + name + "'", line);
}

}  // namespace wyvra::llm::jinja
