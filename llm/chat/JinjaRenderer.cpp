/*
 * Runs a parsed chat template by walking its syntax tree and returns the text it produces. render
 * loads the context into the outermost scope, execute walks the statements, and evaluate computes
 * expressions, handing calls, slices, operators, filters and tests to the functions further down.
 * They share a stack of variable scopes, the iteration and call counters, and one Budget that is
 * charged for steps, bytes read and bytes built. The budget's line is a shared cursor that nested
 * expressions move, which is why it is set back in several places once operands have been
 * evaluated.
 */
#include "llm/chat/JinjaRenderer.h"

#include "llm/chat/JinjaArithmetic.h"
#include "llm/chat/JinjaText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace wyvra::llm::jinja {

namespace {

// Being noreturn lets functions that return a value end in a call to fail with no return after it.
[[noreturn]] void fail(const std::string& message, int line) { renderError(message, line); }

// Booleans count as 0 and 1, as in Python, while a float is refused even when it is whole. The
// word in what opens the error message, so callers pass a noun phrase such as "slice step".
int64_t requireInt(const Value& value, const char* what, int line)
{
    if (value.isInt()) return value.asInt();
    if (value.isBool()) return value.asBool() ? 1 : 0;
    fail(std::string(what) + " must be an integer, not " + value.typeName(), line);
}

double requireNumber(const Value& value, const char* what, int line)
{
    if (value.isNumber() || value.isBool()) return value.asNumber();
    fail(std::string(what) + " must be a number, not " + value.typeName(), line);
}

// Python's index rules: negative counts from the end; nothing outside the sequence.
std::optional<std::size_t> resolveIndex(int64_t index, std::size_t size)
{
    // With size 3, index -1 becomes 2 and is found, while -4 becomes -1 and yields nothing. The
    // addition cannot overflow, because it only happens for a negative index.
    if (index < 0) index += int64_t(size);
    if (index < 0 || index >= int64_t(size)) return std::nullopt;
    return std::size_t(index);
}

// The items a Python slice of a sequence of length items takes: start, start + step, ...
struct SliceRange {
    // When count is 0, start may be -1 or the length, so it must not be used as an index before
    // count has been checked.
    int64_t start = 0;
    int64_t step = 1;
    std::size_t count = 0;
};

// Turns the three optional bounds into a start, a step and a count, so callers need only one loop
// for both directions. A bound that is undefined or none counts as omitted, and its default
// depends on the sign of the step.
SliceRange sliceRange(const Value& startValue, const Value& stopValue, const Value& stepValue, std::size_t size, int line)
{
    const auto length = int64_t(size);
    SliceRange range;
    range.step = stepValue.isUndefined() || stepValue.isNone() ? 1 : requireInt(stepValue, "slice step", line);
    if (range.step == 0) fail("slice step cannot be zero", line);
    // Python clamps the step to the sizes it can have, so that -step exists.
    range.step = std::max(range.step, -std::numeric_limits<int64_t>::max());
    const bool backwards = range.step < 0;
    // Clamps a bound into the sequence rather than failing. With length 5, -2 becomes 3, -9
    // becomes 0 going forwards or -1 going backwards, and 12 becomes 5 going forwards or 4 going
    // backwards.
    auto bound = [&](const Value& value, int64_t fallback) {
        if (value.isUndefined() || value.isNone()) return fallback;
        int64_t index = requireInt(value, "slice index", line);
        if (index < 0) {
            index += length;
            if (index < 0) index = backwards ? -1 : 0;
        } else if (index >= length) {
            index = backwards ? length - 1 : length;
        }
        return index;
    };
    range.start = bound(startValue, backwards ? length - 1 : 0);
    // The omitted stop going backwards is -1, one before the first item, so that item 0 is
    // included. It is passed as the fallback because a -1 written in the template would mean the
    // last item.
    const int64_t stop = bound(stopValue, backwards ? -1 : length);
    // Both ends lie within -1 and length, so these differences cannot overflow.
    if (backwards && stop < range.start) range.count = std::size_t((range.start - stop - 1) / -range.step + 1);
    // Rounds up, since a last partial step still takes an item. For length 5, [::2] gives (5 - 0 -
    // 1) / 2 + 1 = 3 items (0, 2, 4), and [::-2] gives (4 + 1 - 1) / 2 + 1 = 3 items (4, 2, 0).
    if (!backwards && range.start < stop) range.count = std::size_t((stop - range.start - 1) / range.step + 1);
    return range;
}

// The attribute, or entry, of a value that a filter like map or selectattr names ("a.b" walks).
Value attributeOf(const Value& value, const std::string& path)
{
    Value current = value;
    std::size_t start = 0;
    // Uses <= so that a path ending in a dot still yields a last, empty part; substr accepts a
    // start equal to the size. The loop normally leaves through the break, once no further dot is
    // found.
    while (start <= path.size()) {
        const std::size_t dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int64_t number = 0;
        const auto parsed = std::from_chars(part.data(), part.data() + part.size(), number);
        // A part is an array index only if all of it parses as a number: "messages.0" takes the
        // first item, while "0x" goes to get as a name. from_chars accepts a minus sign, so
        // negative parts are excluded separately. An index past the end makes current undefined,
        // and the walk goes on from there.
        if (current.isArray() && !part.empty() && parsed.ec == std::errc() && parsed.ptr == part.data() + part.size() && part[0] != '-') {
            const auto index = resolveIndex(number, current.asArray().size());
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
    // strftime returns 0 when the result does not fit the buffer, which makes the returned string
    // empty. The string is built from the returned length because the buffer's content is
    // unspecified in that case.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, length);
}

// Python's order for <, >, <= and >= from compare's answer (2: unordered, as NaN is).
bool ordered(const std::string& op, int order)
{
    // Must come first: 2 is greater than 0 and would otherwise satisfy > and >=.
    if (order == 2) return false;
    if (op == "<") return order < 0;
    if (op == ">") return order > 0;
    if (op == "<=") return order <= 0;
    return order >= 0;
}

}  // namespace

// The functions stored in m_globals capture this, so they stay valid only while this Renderer
// stays at its address. A copied or moved Renderer would carry functions that still point at the
// first one.
Renderer::Renderer(const ChatTemplateLimits& limits) : m_limits(limits), m_budget(limits)
{
    m_globals["raise_exception"] = Value(Function([this](CallArguments& arguments) -> Value {
        // Thrown directly rather than through fail, so the message is the template's own text and
        // no line is passed along.
        throw ChatTemplateError(text(arguments.at(0, "message")));
    }));
    m_globals["range"] = Value(Function([this](CallArguments& arguments) -> Value {
        // Functions called from a template get no line argument, so the line comes from the
        // budget, which evaluateCall sets just before the call.
        const int line = m_budget.line;
        const std::size_t count = arguments.positional.size();
        int64_t start = 0, stop = 0, step = 1;
        if (count == 1) stop = requireInt(arguments.positional[0], "range stop", line);
        else if (count >= 2) {
            start = requireInt(arguments.positional[0], "range start", line);
            stop = requireInt(arguments.positional[1], "range stop", line);
            if (count >= 3) step = requireInt(arguments.positional[2], "range step", line);
        }
        if (step == 0) fail("range step cannot be zero", line);
        Array items;
        // The direction of the comparison follows the sign of the step: range(5, 0, -2) gives 5,
        // 3, 1, and range(0, 5, -1) gives an empty list. A zero step would never end, hence the
        // check above.
        for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
            // Checked before each item is added, so a huge stop value fails at the limit instead
            // of filling memory first. Exactly maxLoopIterations items are allowed.
            if (items.size() >= m_limits.maxLoopIterations) fail("range is too long", line);
            m_budget.step();
            items.emplace_back(i);
            if (__builtin_add_overflow(i, step, &i)) break;  // past 64 bits is past stop too
        }
        return Value(std::move(items));
    }));
    // Serves both namespace and dict: starts from the entries of an optional dict argument, then
    // lays the keywords over them. A keyword that names an existing entry replaces its value in
    // place, so the entry keeps its position and names stay unique.
    auto makeDict = [](CallArguments& arguments) -> Value {
        Object entries;
        if (!arguments.positional.empty() && arguments.positional[0].isObject()) entries = arguments.positional[0].asObject();
        for (const auto& keyword : arguments.keywords) {
            const auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == keyword.first; });
            if (existing != entries.end()) existing->second = keyword.second;
            else entries.emplace_back(keyword);
        }
        return Value(std::move(entries));
    };
    m_globals["namespace"] = Value(Function(makeDict));
    m_globals["dict"] = Value(Function(makeDict));
    m_globals["strftime_now"] = Value(Function([this](CallArguments& arguments) -> Value {
        return Value(formatTime(text(arguments.at(0, "format", Value("%Y-%m-%d")))));
    }));
}

std::string Renderer::render(const Body& body, const Object& context)
{
    // Leaves exactly one empty scope. This also drops scopes left behind by an earlier run that
    // ended in an exception, since the code that pushes scopes pops them only on normal exit.
    m_scopes.assign(1, {});
    // Context names go into a scope, and lookup searches scopes before globals, so a context entry
    // named "range" hides the built-in function.
    for (const auto& [name, value] : context) m_scopes[0][name] = value;
    std::string out;
    execute(body, out);
    return out;
}

void Renderer::append(std::string& out, const std::string& piece, int line)
{
    // Compares the piece with the room left instead of adding the two sizes, so nothing can wrap.
    // The min keeps the subtraction from going below zero. With a limit of 100 and 90 bytes
    // written, a piece of 10 fits and one of 11 fails.
    if (piece.size() > m_limits.maxOutputBytes - std::min(out.size(), m_limits.maxOutputBytes))
        fail("output is larger than the allowed " + std::to_string(m_limits.maxOutputBytes) + " bytes", line);
    m_budget.build(piece.size());
    out += piece;
}

// Charges a value after it has been made, and passes it through so that it can wrap a return
// expression. Where one operation can make something very large, ensureRoom has to be called
// before building it.
Value Renderer::built(Value value)
{
    m_budget.build(value.builtBytes());
    return value;
}

// Charges for reading a value in proportion to its size: bytes for a string, items for an array,
// entries for a dict. Other kinds are not charged here.
void Renderer::scan(const Value& value)
{
    if (value.isString()) m_budget.scan(value.asString().size());
    else if (value.isArray()) m_budget.scan(value.asArray().size());
    else if (value.isObject()) m_budget.scan(value.asObject().size());
}

// The counter is shared by all loops, so nesting adds up: 100 passes that each run an inner loop
// of 100 count 10,100. The filtering pass of a for with a condition counts as well.
void Renderer::countIteration(int line)
{
    m_budget.step();
    if (++m_iterations > m_limits.maxLoopIterations) fail("too many loop iterations", line);
}

// Searches from the innermost scope outwards and then the globals. An unknown name is not an error
// here: it gives an undefined value, which tests such as "defined" and the default filter rely on.
Value Renderer::lookup(const std::string& name) const
{
    for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
        const auto it = scope->find(name);
        if (it != scope->end()) return it->second;
    }
    const auto global = m_globals.find(name);
    return global != m_globals.end() ? global->second : Value();
}

// Writes to the innermost scope only, even when an outer scope already has the name, so the outer
// variable is hidden rather than changed. Templates carry a value out of a loop by setting an
// attribute of a namespace, which executeSet handles.
void Renderer::assign(const std::string& name, Value value) { m_scopes.back()[name] = std::move(value); }

// Runs the statements in order and reports how the body ended. Break and Continue stop the body at
// once and travel up through enclosing ifs until executeFor takes them.
Renderer::Flow Renderer::execute(const Body& body, std::string& out)
{
    const Budget::Level level(m_budget);
    for (const Statement& statement : body) {
        // Set before the step is charged, so that whatever reads the budget's line sees this
        // statement and not the previous one.
        m_budget.line = statement.line;
        m_budget.step();
        switch (statement.kind) {
        case Statement::Kind::Text:
            append(out, statement.text, statement.line);
            break;
        case Statement::Kind::Output:
            append(out, text(evaluate(*statement.expression)), statement.line);
            break;
        case Statement::Kind::If: {
            bool taken = false;
            for (const auto& [condition, branch] : statement.branches) {
                if (evaluate(*condition).truthy()) {
                    taken = true;
                    // Only the first branch whose condition holds is run, and later conditions are
                    // not even evaluated. A break or continue inside the branch has to be passed
                    // up, or the surrounding loop would carry on with the rest of its body.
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
            // The block writes into its own string, so nothing it produces reaches the output. The
            // captured text is then assigned like the value of an ordinary set.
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
    }
    return Flow::Normal;
}

Renderer::Flow Renderer::executeFor(const Statement& statement, std::string& out)
{
    // The list stays alive while the loop reads it: nothing changes a list in place.
    Value list = iterate(evaluate(*statement.expression), statement.line);
    // Binds one item to the loop's names in the current scope, so a scope for the loop has to be
    // pushed first. With several names the item must be an array of exactly that length: "for k, v
    // in d.items()" unpacks each pair.
    auto bind = [&](const Value& item) {
        if (statement.targets.size() == 1) {
            assign(statement.targets[0], item);
            return;
        }
        if (!item.isArray() || item.asArray().size() != statement.targets.size())
            fail("cannot unpack " + item.typeName() + " into " + std::to_string(statement.targets.size()) + " names", statement.line);
        for (std::size_t i = 0; i < statement.targets.size(); ++i) assign(statement.targets[i], item.asArray()[i]);
    };
    // The condition is applied to the whole list before the body runs, so loop.length, loop.last
    // and the neighbouring items describe only the items kept. The loop variable itself is not set
    // yet while the condition is evaluated.
    if (statement.condition) {
        Array kept;
        // A single scope serves the whole filtering pass, as each bind overwrites the names of the
        // one before. It is popped before the body runs, so the names do not leak.
        m_scopes.emplace_back();
        for (const Value& item : list.asArray()) {
            countIteration(statement.line);
            bind(item);
            if (evaluate(*statement.condition).truthy()) kept.push_back(item);
        }
        m_scopes.pop_back();
        list = built(Value(std::move(kept)));
    }
    const Array& items = list.asArray();
    // The else body runs when there was nothing to loop over, including when the condition removed
    // every item. Unlike Python's for-else, it does not depend on whether a break happened.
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
        // For 3 items the first pass has index 1, index0 0, revindex 3 and revindex0 2. At the
        // ends of the list previtem and nextitem are undefined.
        Object loop = {
            {"index", Value(i + 1)}, {"index0", Value(i)}, {"revindex", Value(length - i)}, {"revindex0", Value(length - i - 1)},
            {"first", Value(i == 0)}, {"last", Value(i == length - 1)}, {"length", Value(length)},
            {"previtem", i > 0 ? items[i - 1] : Value()}, {"nextitem", i + 1 < length ? items[i + 1] : Value()},
        };
        // Assigned after the item is bound, so "loop" refers to this record even if a target has
        // the same name. An inner loop sets its own "loop" in a deeper scope, and the outer one is
        // visible again once that scope is popped.
        assign("loop", Value(std::move(loop)));
        const Flow flow = execute(statement.body, out);
        // Popped before the flow is looked at, so the scope stack is balanced on break as well.
        // Continue needs no case of its own, since the body has already stopped and the next pass
        // follows.
        m_scopes.pop_back();
        if (flow == Flow::Break) break;
    }
    return Flow::Normal;
}

// Handles the three forms of set: an attribute of a dict, a single name, and several names
// unpacked from an array. Only the first form changes something that already exists; the other two
// write to the innermost scope.
void Renderer::executeSet(const Statement& statement, Value value)
{
    if (!statement.attribute.empty()) {
        // The write below goes through a local Value, so it depends on copies of a Value sharing
        // one Object. An undefined name fails the next check, so a namespace has to be created
        // before its attributes are set.
        Value target = lookup(statement.targets[0]);
        if (!target.isObject()) fail("cannot set an attribute of " + target.typeName(), statement.line);
        // A dict inside itself could be neither printed nor freed.
        if (value.holds(target, m_budget)) fail("a namespace cannot hold itself", statement.line);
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
    // The macro keeps a pointer into the syntax tree, not a copy, so the Body given to render must
    // outlive every function value made from it.
    const Statement* macro = &statement;
    // A macro is an ordinary value in the current scope: it can be called only after this
    // statement has run, and one defined in a loop body disappears at the end of the pass.
    assign(statement.targets[0], Value(Function([this, macro](CallArguments& arguments) -> Value {
        // The destructor lowers the depth on every way out, including the failure just below and
        // errors thrown by the body. The counter is raised before the check, so the outermost call
        // has depth 1 and maxDepth nested calls are allowed.
        struct CallDepth {
            int& depth;
            ~CallDepth() { --depth; }
        } callDepth{++m_callDepth};
        if (m_callDepth > m_limits.maxDepth) fail("macros call each other too deeply", macro->line);
        m_scopes.emplace_back();
        for (std::size_t i = 0; i < macro->parameters.size(); ++i) {
            const auto& [name, fallback] = macro->parameters[i];
            Value value = arguments.at(i, name);
            // Defaults are evaluated at each call, after the earlier parameters have been
            // assigned, so with (a, b=a) the default of b sees the a of this call. A parameter
            // with neither argument nor default is assigned as undefined, which hides any outer
            // variable of the same name.
            if (value.isUndefined() && fallback) value = evaluate(*fallback);
            assign(name, value);
        }
        std::string out;
        execute(macro->body, out);
        m_scopes.pop_back();
        // The text is returned as the value of the call instead of being written to the output, so
        // a macro's result can be stored, filtered or joined.
        return Value(std::move(out));
    })));
}

// Evaluates positional arguments first and then keywords, each group in the order the template
// gives them. The budget's line can point at an argument afterwards, so callers set it back.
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
    m_budget.line = line;
    m_budget.step();
    // A guard object that lives until this function returns, so each nested expression holds one
    // level for as long as its operands are being evaluated.
    const Budget::Level level(m_budget);
    switch (expression.kind) {
    case Expression::Kind::Literal:
        return expression.literal;
    case Expression::Kind::Name:
        return lookup(expression.name);
    case Expression::Kind::List:
    case Expression::Kind::Tuple: {
        Array items;
        for (const auto& item : expression.items) items.push_back(evaluate(*item));
        return built(Value(std::move(items)));
    }
    case Expression::Kind::Dict: {
        Object entries;
        // Keys and values alternate in items: key at i, value at i + 1. Keys that are not strings
        // are stored as their text, so {1: "a"} has an entry named "1".
        for (std::size_t i = 0; i + 1 < expression.items.size(); i += 2) {
            const Value key = evaluate(*expression.items[i]);
            Value value = evaluate(*expression.items[i + 1]);
            const std::string name = key.isString() ? key.asString() : text(key);
            // Each key is searched for among the entries so far, so the work grows with the square
            // of the dict's size, and the charge grows with it. A repeated key keeps its first
            // position and takes the last value.
            m_budget.scan(entries.size());
            const auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
            if (existing != entries.end()) existing->second = std::move(value);
            else entries.emplace_back(name, std::move(value));
        }
        return built(Value(std::move(entries)));
    }
    case Expression::Kind::Attribute: {
        const Value object = evaluate(*expression.first);
        scan(object);
        return object.get(expression.name);
    }
    case Expression::Kind::Subscript: {
        const Value object = evaluate(*expression.first);
        const Value key = evaluate(*expression.second);
        scan(object);
        // Converts the key the same way the dict literal does, so d[1] finds an entry written as
        // {1: ...}.
        if (object.isObject()) return key.isString() ? object.get(key.asString()) : object.get(text(key));
        if (object.isArray() && (key.isInt() || key.isBool())) {
            const auto index = resolveIndex(requireInt(key, "index", line), object.asArray().size());
            return index ? object.asArray()[*index] : Value();
        }
        if (object.isString() && (key.isInt() || key.isBool())) {
            // Strings are indexed by character and not by byte, so a character of several bytes
            // comes back whole. An index out of range gives an undefined value, as it does for
            // arrays.
            const std::u32string chars = text::toCodePoints(object.asString());
            const auto index = resolveIndex(requireInt(key, "index", line), chars.size());
            return index ? Value(text::fromCodePoints(chars.substr(*index, 1))) : Value();
        }
        return {};
    }
    case Expression::Kind::Slice:
        return evaluateSlice(expression);
    case Expression::Kind::Call:
        return evaluateCall(expression);
    case Expression::Kind::Filter: {
        const Value value = evaluate(*expression.first);
        CallArguments arguments = evaluateArguments(expression);
        m_budget.line = line;
        return built(applyFilter(expression.name, value, arguments, line));
    }
    case Expression::Kind::Test: {
        const Value value = evaluate(*expression.first);
        CallArguments arguments = evaluateArguments(expression);
        m_budget.line = line;
        // Comparing with negated flips the result for "is not": a test that holds gives true !=
        // true, which is false.
        return Value(applyTest(expression.name, value, arguments, line) != expression.negated);
    }
    case Expression::Kind::Unary: {
        const Value value = evaluate(*expression.first);
        m_budget.line = line;
        // Handled before the arithmetic operators because "not" works on every kind of value,
        // through truthy.
        if (expression.name == "not") return Value(!value.truthy());
        if (auto result = arithmetic::unary(expression.name, value, line)) return std::move(*result);
        fail("bad operand for unary " + expression.name + ": " + value.typeName(), line);
    }
    case Expression::Kind::Binary:
        return evaluateBinary(expression);
    case Expression::Kind::Conditional:
        // For "a if c else b", first is a, second is c and third is b. Only the chosen side is
        // evaluated, so the other may refer to things that do not exist. Without an else the
        // result is undefined.
        if (evaluate(*expression.second).truthy()) return evaluate(*expression.first);
        return expression.third ? evaluate(*expression.third) : Value();
    }
    return {};
}

Value Renderer::evaluateSlice(const Expression& expression)
{
    const int line = expression.line;
    const Value object = evaluate(*expression.first);
    Value bounds[3];
    // A null item stands for a bound left out of the template. Its value stays undefined, which
    // sliceRange reads as omitted.
    for (std::size_t i = 0; i < 3; ++i)
        if (expression.items[i]) bounds[i] = evaluate(*expression.items[i]);
    m_budget.line = line;
    scan(object);
    if (object.isArray()) {
        const Array& source = object.asArray();
        const SliceRange range = sliceRange(bounds[0], bounds[1], bounds[2], source.size(), line);
        Array items;
        items.reserve(range.count);
        // The product cannot overflow: every k below count leads to an index inside the sequence.
        // If the step is larger than the sequence, count is at most 1 and k stays 0.
        for (std::size_t k = 0; k < range.count; ++k) items.push_back(source[std::size_t(range.start + int64_t(k) * range.step)]);
        return built(Value(std::move(items)));
    }
    if (object.isString()) {
        // Works on code points so that a slice cannot cut through the bytes of one character, and
        // so that bounds count characters as length does.
        const std::u32string chars = text::toCodePoints(object.asString());
        const SliceRange range = sliceRange(bounds[0], bounds[1], bounds[2], chars.size(), line);
        std::u32string sliced;
        sliced.reserve(range.count);
        for (std::size_t k = 0; k < range.count; ++k) sliced.push_back(chars[std::size_t(range.start + int64_t(k) * range.step)]);
        return built(Value(text::fromCodePoints(sliced)));
    }
    fail("cannot slice " + object.typeName(), line);
}

Value Renderer::evaluateBinary(const Expression& expression)
{
    const int line = expression.line;
    const std::string& op = expression.name;
    const Value left = evaluate(*expression.first);
    // These return one of the operands and not a boolean, as in Python: "name or 'user'" gives
    // name itself when it is truthy. The right side is evaluated only if needed, so "x is defined
    // and x.y" never reads x.y on an undefined x.
    if (op == "and") return left.truthy() ? evaluate(*expression.second) : left;
    if (op == "or") return left.truthy() ? left : evaluate(*expression.second);
    const Value right = evaluate(*expression.second);
    m_budget.line = line;

    if (op == "==") return Value(left.equals(right, m_budget));
    if (op == "!=") return Value(!left.equals(right, m_budget));
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return Value(ordered(op, compare(left, right, line)));
    // The operands swap places: in "a in b" the container is the right one.
    if (op == "in") return Value(contains(right, left, line));
    if (op == "not in") return Value(!contains(right, left, line));
    if (op == "~") {
        const std::string a = text(left);
        const std::string b = text(right);
        // Room is checked from the two sizes first, because a + b would allocate the whole result
        // before built could charge for it.
        m_budget.ensureRoom(a.size() + b.size());
        return built(Value(a + b));
    }
    // Joins two strings or two arrays. Any other pair, such as a string and a number, falls
    // through to the arithmetic below, and to the error if that has no answer.
    if (op == "+") {
        if (left.isString() && right.isString()) {
            m_budget.ensureRoom(left.asString().size() + right.asString().size());
            return built(Value(left.asString() + right.asString()));
        }
        if (left.isArray() && right.isArray()) {
            m_budget.ensureRoom((left.asArray().size() + right.asArray().size()) * sizeof(Value));
            Array items;
            items.reserve(left.asArray().size() + right.asArray().size());
            items.insert(items.end(), left.asArray().begin(), left.asArray().end());
            items.insert(items.end(), right.asArray().begin(), right.asArray().end());
            return built(Value(std::move(items)));
        }
    }
    if (op == "*") {
        // The sequence may stand on either side, so "ab" * 3 and 3 * "ab" both work. If neither
        // side is one, sequence is simply the right operand, the check below fails, and the pair
        // goes on to ordinary multiplication.
        const Value& sequence = left.isString() || left.isArray() ? left : right;
        const Value& count = left.isString() || left.isArray() ? right : left;
        if ((sequence.isString() || sequence.isArray()) && (count.isInt() || count.isBool()))
            return built(repeat(sequence, requireInt(count, "repeat count", line)));
    }
    // An empty result means that the operator does not apply to these types, which becomes the
    // error below with both type names.
    if (auto result = arithmetic::binary(op, left, right, line)) return std::move(*result);
    fail("unsupported operand types for " + op + ": " + left.typeName() + " and " + right.typeName(), line);
}

// Measures the result in bytes before building it. For arrays the unit is the item count times
// sizeof(Value), which is divided out again when space is reserved.
Value Renderer::repeat(const Value& sequence, int64_t times)
{
    const std::size_t unit = sequence.isString() ? sequence.asString().size() : sequence.asArray().size() * sizeof(Value);
    // Leaves early for empty sequences and for counts of zero or less, so the product below is
    // only taken of two positive numbers.
    if (unit == 0 || times <= 0) return sequence.isString() ? Value(std::string()) : Value(Array());
    const auto total = arithmetic::product(int64_t(unit), times);
    // If the product does not fit, the largest possible size is requested. The code after it
    // relies on that request throwing, since it reads *total without checking it again.
    m_budget.ensureRoom(total ? std::size_t(*total) : std::numeric_limits<std::size_t>::max());
    m_budget.scan(total ? std::size_t(*total) : 0);
    if (sequence.isString()) {
        std::string repeated;
        repeated.reserve(std::size_t(*total));
        for (int64_t i = 0; i < times; ++i) repeated += sequence.asString();
        return Value(std::move(repeated));
    }
    Array items;
    items.reserve(std::size_t(*total) / sizeof(Value));
    for (int64_t i = 0; i < times; ++i) items.insert(items.end(), sequence.asArray().begin(), sequence.asArray().end());
    return Value(std::move(items));
}

// Gives the array that loops and filters walk over: arrays as they are, dicts as their keys,
// strings as single characters. Undefined and none become an empty array, so looping over a
// missing variable does nothing instead of failing. Numbers, booleans and functions are refused.
Value Renderer::iterate(const Value& value, int line)
{
    if (value.isArray()) return value;
    scan(value);
    if (value.isObject()) {
        Array keys;
        keys.reserve(value.asObject().size());
        for (const auto& entry : value.asObject()) keys.emplace_back(entry.first);
        return built(Value(std::move(keys)));
    }
    if (value.isString()) {
        // Each character becomes a text of its own: charged before they are made.
        m_budget.ensureRoom(text::length(value.asString()) * (sizeof(Value) + Value::kTextOverhead + 4));
        Array characters;
        for (const char32_t c : text::toCodePoints(value.asString())) characters.emplace_back(text::fromCodePoints(std::u32string(1, c)));
        return built(Value(std::move(characters)));
    }
    if (value.isUndefined() || value.isNone()) return Value(Array());
    fail("cannot iterate over " + value.typeName(), line);
}

// Shared by the join filter and the string method. The method passes an undefined attribute, in
// which case each item is used whole.
std::string Renderer::join(const Value& items, const std::string& separator, const Value& attribute, int line)
{
    const Value list = iterate(items, line);
    std::string joined;
    bool first = true;
    for (const Value& item : list.asArray()) {
        m_budget.step();
        const std::string piece = text(attribute.isString() ? attributeOf(item, attribute.asString()) : item);
        // Checked on every pass with the size the text is about to reach, so a long list stops at
        // the limit and not after the whole text has been built.
        m_budget.ensureRoom(joined.size() + separator.size() + piece.size());
        if (!first) joined += separator;
        joined += piece;
        first = false;
    }
    return joined;
}

std::string Renderer::replace(const std::string& source, const std::string& from, const std::string& to, int64_t count)
{
    // The size of the result is known before it is built.
    m_budget.scan(source.size());
    std::size_t replacements = 0;
    // A negative count means no limit, which is how the default of -1 replaces every occurrence.
    const auto limit = count < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(count);
    if (from.empty()) {
        // An empty search text matches before each character and once at the end, so "abc" has 3 +
        // 1 = 4 places.
        replacements = std::min(limit, text::length(source) + 1);
    } else {
        for (std::size_t pos = source.find(from); pos != std::string::npos && replacements < limit; pos = source.find(from, pos + from.size()))
            ++replacements;
    }
    // The bytes that get replaced are not subtracted, so this is an upper bound. Replacing 2
    // matches in a 10-byte text with 5 bytes each asks for 10 + 2 * 5 = 20.
    const auto added = arithmetic::product(int64_t(replacements), int64_t(to.size()));
    m_budget.ensureRoom(added ? source.size() + std::size_t(*added) : std::numeric_limits<std::size_t>::max());
    return text::replace(source, from, to, count);
}

// Returns -1, 0 or 1, or 2 when numbers have no order, so callers must not treat every positive
// answer as "greater"; ordered takes care of this. Kinds that do not match, such as a string and a
// number, are an error.
int Renderer::compare(const Value& left, const Value& right, int line)
{
    m_budget.step();
    if ((left.isNumber() || left.isBool()) && (right.isNumber() || right.isBool())) return compareNumbers(left, right);
    if (left.isString() && right.isString()) {
        m_budget.scan(std::min(left.asString().size(), right.asString().size()));
        // Compares bytes, which for UTF-8 gives the same order as comparing code points. The
        // result is reduced to -1, 0 or 1 because string::compare may return any number, and 2 has
        // a meaning of its own here.
        const int order = left.asString().compare(right.asString());
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    fail("cannot compare " + left.typeName() + " with " + right.typeName(), line);
}

bool Renderer::contains(const Value& container, const Value& item, int line)
{
    scan(container);
    if (container.isString()) {
        if (!item.isString()) fail("'in <string>' needs a string on its left", line);
        return container.asString().find(item.asString()) != std::string::npos;
    }
    if (container.isArray()) {
        for (const Value& candidate : container.asArray())
            if (candidate.equals(item, m_budget)) return true;
        return false;
    }
    if (container.isObject()) {
        // Dict keys are stored as strings, so an item of another kind is simply not found. Only
        // keys are searched, never values.
        if (!item.isString()) return false;
        for (const auto& entry : container.asObject())
            if (entry.first == item.asString()) return true;
        return false;
    }
    if (container.isUndefined() || container.isNone()) return false;
    fail("argument of type " + container.typeName() + " is not iterable", line);
}

Value Renderer::evaluateCall(const Expression& expression)
{
    const int line = expression.line;
    // Arguments are evaluated before the object or function they are passed to.
    CallArguments arguments = evaluateArguments(expression);
    if (expression.first->kind == Expression::Kind::Attribute) {
        const Value object = evaluate(*expression.first->first);
        m_budget.line = line;
        scan(object);
        const Value member = object.get(expression.first->name);
        // A function stored in the dict comes before a built-in method of the same name. An entry
        // that is not a function does not get in the way: a dict with an entry named "items" can
        // still be asked for d.items().
        if (member.isFunction()) return built(member.asFunction()(arguments));
        return built(callMethod(object, expression.first->name, arguments, line));
    }
    const Value callee = evaluate(*expression.first);
    // Looking up the arguments and the callee has moved the line. Built-ins such as range read it
    // from the budget, so it has to point at the call again.
    m_budget.line = line;
    if (!callee.isFunction()) fail("'" + (expression.first->kind == Expression::Kind::Name ? expression.first->name : callee.typeName()) + "' is not callable", line);
    return built(callee.asFunction()(arguments));
}

Value Renderer::callMethod(const Value& object, const std::string& name, CallArguments& arguments, int line)
{
    const Budget::Level level(m_budget);
    if (object.isString()) {
        const std::string& self = object.asString();
        if (name == "strip" || name == "lstrip" || name == "rstrip") {
            const Value chars = arguments.at(0, "chars");
            // chars is a set of characters and not a prefix: strip("ab") removes any mix of a and
            // b at the ends. Passing null below instead of the set marks the argument as not
            // given, which is different from an empty set.
            const std::u32string set = chars.isString() ? text::toCodePoints(chars.asString()) : std::u32string();
            // Each character may be compared with every member of the set, so the charge is the
            // product of both sizes. The max keeps the charge from falling to zero when the set is
            // empty.
            m_budget.scan(self.size() * std::max<std::size_t>(1, set.size()));
            return Value(text::strip(self, name != "rstrip", name != "lstrip", chars.isString() ? &set : nullptr));
        }
        if (name == "startswith" || name == "endswith") {
            const Value affix = arguments.at(0, "prefix");
            // A single affix is wrapped in an array so that it shares the loop with a tuple of
            // affixes, of which one match is enough. An empty tuple therefore gives false.
            const Array candidates = affix.isArray() ? affix.asArray() : Array{affix};
            for (const Value& candidate : candidates) {
                m_budget.step();
                if (!candidate.isString()) fail(name + " needs a string", line);
                if (name == "startswith" ? self.starts_with(candidate.asString()) : self.ends_with(candidate.asString())) return Value(true);
            }
            return Value(false);
        }
        if (name == "split") {
            const Value separator = arguments.at(0, "sep");
            const Value maxSplit = arguments.at(1, "maxsplit", Value(int64_t(-1)));
            std::string sep = separator.isString() ? separator.asString() : std::string();
            // Only a separator that was actually given as empty is refused. One that is missing or
            // none reaches text::split as a null pointer instead.
            if (separator.isString() && sep.empty()) fail("empty separator", line);
            std::vector<std::string> pieces = text::split(self, separator.isString() ? &sep : nullptr, requireInt(maxSplit, "maxsplit", line));
            // Counts the text once plus a fixed cost per piece, since many tiny pieces take far
            // more memory than the text they came from.
            m_budget.ensureRoom(self.size() + pieces.size() * (sizeof(Value) + Value::kTextOverhead));
            Array parts;
            parts.reserve(pieces.size());
            for (std::string& part : pieces) parts.emplace_back(std::move(part));
            return Value(std::move(parts));
        }
        // Case mapping costs far more a byte than reading.
        if (name == "upper" || name == "lower" || name == "capitalize") m_budget.step(self.size() / 2);
        if (name == "upper") return Value(text::upper(self));
        if (name == "lower") return Value(text::lower(self));
        if (name == "title") {
            m_budget.step(self.size());
            return Value(text::title(self));
        }
        if (name == "capitalize") return Value(text::capitalize(self));
        if (name == "replace") {
            return Value(replace(self, text(arguments.at(0, "old")), text(arguments.at(1, "new")),
                                 requireInt(arguments.at(2, "count", Value(int64_t(-1))), "count", line)));
        }
        if (name == "find") {
            const std::size_t found = self.find(text(arguments.at(0, "sub")));
            // find gives a byte offset, while templates count characters. In "éa" the letter a is
            // at byte 2, and the two bytes before it form one character, so the result is 1.
            return Value(found == std::string::npos ? int64_t(-1) : int64_t(text::length(std::string_view(self).substr(0, found))));
        }
        if (name == "count") {
            const std::string needle = text(arguments.at(0, "sub"));
            // Has to be handled apart: the search loop below would move forward by zero bytes and
            // never end. The answer matches Python, where "abc".count("") is 4.
            if (needle.empty()) return Value(int64_t(text::length(self) + 1));
            int64_t count = 0;
            // Continues after the whole match, so matches do not overlap: "aaa" contains "aa"
            // once.
            for (std::size_t pos = self.find(needle); pos != std::string::npos; pos = self.find(needle, pos + needle.size())) ++count;
            m_budget.step(std::size_t(count));
            return Value(count);
        }
        if (name == "join") return Value(join(arguments.at(0, "iterable"), self, Value(), line));
        if (name == "isdigit" || name == "isalpha" || name == "isspace" || name == "isupper" || name == "islower") {
            const std::u32string chars = text::toCodePoints(self);
            // Needed because all_of is true for an empty range, while Python answers false for an
            // empty string.
            if (chars.empty()) return Value(false);
            m_budget.step(chars.size() + (name == "isupper" || name == "islower" ? self.size() : 0));
            if (name == "isspace") return Value(std::all_of(chars.begin(), chars.end(), text::isSpace));
            // The second half demands at least one character that has case. "A1" passes, but "123"
            // equals both its upper and lower forms and fails.
            if (name == "isupper") return Value(text::upper(self) == self && text::lower(self) != self);
            if (name == "islower") return Value(text::lower(self) == self && text::upper(self) != self);
            return Value(std::all_of(chars.begin(), chars.end(), [&](char32_t c) {
                // Digits are ASCII 0 to 9 only. For isalpha, a character passes if its upper and
                // lower forms differ.
                return name == "isdigit" ? (c >= U'0' && c <= U'9') : (text::upper(text::fromCodePoints(std::u32string(1, c))) != text::lower(text::fromCodePoints(std::u32string(1, c))));
            }));
        }
    } else if (object.isObject()) {
        if (name == "get") {
            const Value key = arguments.at(0, "key");
            // A key that is not a string counts as absent, and so does an entry whose value is
            // undefined. Both give the default, which is none unless the call names another.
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
    const Budget::Level level(m_budget);
    m_budget.step();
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
        // Compares the remainder with 0 and not with 1, because C++ gives a negative remainder for
        // negative numbers: -3 % 2 is -1, and -3 is still odd.
        return (number % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        const int64_t divisor = requireInt(arguments.at(0, "num"), "divisor", line);
        const int64_t number = requireInt(value, "the value tested", line);
        // Answers false for a zero divisor, and has to stand before the remainder is taken, since
        // dividing an integer by zero is undefined.
        if (divisor == 0) return false;
        return divisor == -1 || number % divisor == 0;  // INT64_MIN % -1 would trap
    }
    if (name == "eq" || name == "equalto" || name == "sameas") return value.equals(arguments.at(0, "other"), m_budget);
    if (name == "ne") return !value.equals(arguments.at(0, "other"), m_budget);
    if (name == "lt" || name == "lessthan") return ordered("<", compare(value, arguments.at(0, "other"), line));
    if (name == "gt" || name == "greaterthan") return ordered(">", compare(value, arguments.at(0, "other"), line));
    if (name == "le") return ordered("<=", compare(value, arguments.at(0, "other"), line));
    if (name == "ge") return ordered(">=", compare(value, arguments.at(0, "other"), line));
    if (name == "in") return contains(arguments.at(0, "seq"), value, line);
    if (name == "lower") return value.isString() && text::lower(value.asString()) == value.asString();
    if (name == "upper") return value.isString() && text::upper(value.asString()) == value.asString();
    fail("unknown test '" + name + "'", line);
}

Value Renderer::applyFilter(const std::string& name, const Value& value, CallArguments& arguments, int line)
{
    // map() names a filter for each item, which may be map() again.
    const Budget::Level level(m_budget);
    m_budget.step();
    scan(value);
    if (name == "trim") {
        const Value chars = arguments.at(0, "chars");
        const std::u32string set = chars.isString() ? text::toCodePoints(chars.asString()) : std::u32string();
        const std::string source = text(value);
        m_budget.scan(source.size() * std::max<std::size_t>(1, set.size()));
        return Value(text::strip(source, true, true, chars.isString() ? &set : nullptr));
    }
    if (name == "length" || name == "count") {
        if (value.isString()) return Value(int64_t(text::length(value.asString())));
        if (value.isArray()) return Value(int64_t(value.asArray().size()));
        if (value.isObject()) return Value(int64_t(value.asObject().size()));
        if (value.isUndefined()) return Value(int64_t(0));
        fail("object of type " + value.typeName() + " has no length", line);
    }
    if (name == "tojson") {
        const Value indent = arguments.at(0, "indent");
        // Any indent that is not an integer, including a missing one, is passed as -1. Integers
        // are held between 0 and 16.
        return Value(value.toJson(m_budget, indent.isInt() ? int(std::clamp<int64_t>(indent.asInt(), 0, 16)) : -1));
    }
    if (name == "upper" || name == "lower" || name == "capitalize") {
        const std::string source = text(value);
        m_budget.step(source.size() / 2);  // case mapping costs far more a byte than reading
        return Value(name == "upper" ? text::upper(source) : name == "lower" ? text::lower(source) : text::capitalize(source));
    }
    if (name == "title") {
        const std::string source = text(value);
        m_budget.step(source.size());
        return Value(text::title(source));
    }
    if (name == "string") return value.isString() ? value : Value(text(value));
    if (name == "safe" || name == "e" || name == "escape" || name == "forceescape") return value;
    if (name == "replace") {
        return Value(replace(text(value), text(arguments.at(0, "old")), text(arguments.at(1, "new")),
                             requireInt(arguments.at(2, "count", Value(int64_t(-1))), "count", line)));
    }
    if (name == "default" || name == "d") {
        // The default normally replaces only undefined values, so "", 0 and none are kept. With a
        // true second argument every value that is not truthy is replaced too.
        const bool boolean = arguments.at(1, "boolean", Value(false)).truthy();
        return (value.isUndefined() || (boolean && !value.truthy())) ? arguments.at(0, "default_value", Value(std::string())) : value;
    }
    if (name == "first" || name == "last") {
        const Value list = iterate(value, line);
        // An empty list gives an undefined value, which also keeps front and back from being
        // called on an empty array.
        if (list.asArray().empty()) return {};
        return name == "first" ? list.asArray().front() : list.asArray().back();
    }
    if (name == "list") return Value(Array(iterate(value, line).asArray()));
    if (name == "reverse") {
        if (value.isString()) {
            std::u32string chars = text::toCodePoints(value.asString());
            std::reverse(chars.begin(), chars.end());
            return Value(text::fromCodePoints(chars));
        }
        // Makes a copy of the array to reverse, so the list the template holds keeps its order.
        Array items = iterate(value, line).asArray();
        std::reverse(items.begin(), items.end());
        return Value(std::move(items));
    }
    if (name == "join") return Value(join(value, text(arguments.at(0, "d", Value(std::string()))), arguments.at(1, "attribute"), line));
    if (name == "items") {
        if (!value.isObject()) fail("items needs a dict", line);
        Array items;
        for (const auto& [key, item] : value.asObject()) items.emplace_back(Array{Value(key), item});
        return Value(std::move(items));
    }
    if (name == "int") {
        // Jinja's int filter: int(value), else int(float(value)), else the default.
        if (value.isInt()) return value;
        if (value.isBool()) return Value(int64_t(value.asBool()));
        std::optional<double> number;
        if (value.isFloat()) number = value.asNumber();
        if (value.isString()) {
            bool overflow = false;
            if (const auto integer = text::toInteger(value.asString(), overflow)) return Value(*integer);
            if (overflow) fail("integer overflow: '" + value.asString() + "' does not fit in 64 bits", line);
            number = text::toDouble(value.asString());
        }
        // Text such as "3.9" is no integer, so it arrives here as 3.9 and is cut to 3. If there is
        // no number, or truncate has no answer for it, the default is used.
        if (number)
            if (const auto integer = arithmetic::truncate(*number, line)) return Value(*integer);
        return arguments.at(0, "default", Value(int64_t(0)));
    }
    if (name == "float") {
        if (value.isNumber() || value.isBool()) return Value(value.asNumber());
        if (value.isString())
            if (const auto number = text::toDouble(value.asString())) return Value(*number);
        return arguments.at(0, "default", Value(0.0));
    }
    if (name == "abs") {
        if (value.isInt() || value.isBool()) {
            const int64_t number = requireInt(value, "abs", line);
            // INT64_MIN has no positive counterpart in 64 bits, so the negation is left to
            // arithmetic::unary, which also receives the line, and is not written as -number here.
            return number < 0 ? *arithmetic::unary("-", Value(number), line) : Value(number);
        }
        return Value(std::fabs(requireNumber(value, "abs's value", line)));
    }
    if (name == "round") {
        const double number = requireNumber(value, "round's value", line);
        const int64_t precision = requireInt(arguments.at(0, "precision", Value(int64_t(0))), "precision", line);
        const std::string method = text(arguments.at(1, "method", Value("common")));
        const double scale = std::pow(10.0, double(precision));
        const double scaled = number * scale;
        // Scales, rounds and scales back: 2.25 with precision 1 becomes 22.5, then 23, then 2.3.
        // std::round moves halves away from zero. A method name other than floor or ceil is
        // treated as the common one.
        const double rounded = method == "floor" ? std::floor(scaled) : method == "ceil" ? std::ceil(scaled) : std::round(scaled);
        return Value(rounded / scale);
    }
    if (name == "indent") {
        const Value width = arguments.at(0, "width", Value(int64_t(4)));
        const std::string pad = width.isString() ? width.asString() : std::string(std::size_t(std::clamp<int64_t>(requireInt(width, "width", line), 0, 256)), ' ');
        const bool first = arguments.at(1, "first", Value(false)).truthy();
        const bool blank = arguments.at(2, "blank", Value(false)).truthy();
        const std::string source = text(value);
        // There is one more line than there are newlines, so a trailing newline counts as an empty
        // last line. This count drives the loop and the estimate of how much padding is needed.
        const std::size_t lineCount = std::size_t(std::count(source.begin(), source.end(), '\n')) + 1;
        const auto padding = arithmetic::product(int64_t(lineCount), int64_t(pad.size()));
        m_budget.ensureRoom(padding ? source.size() + std::size_t(*padding) : std::numeric_limits<std::size_t>::max());
        std::string out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < lineCount; ++i) {
            const std::size_t newline = source.find('\n', start);
            const std::string_view lineText = std::string_view(source).substr(start, newline == std::string::npos ? std::string::npos : newline - start);
            if (i > 0) out += "\n";
            // By default the first line and blank lines get no padding: "a\n\nb" with width 2
            // becomes "a\n\n  b". A line holding only whitespace counts as blank.
            const bool indentThis = (i > 0 || first) && (blank || !text::strip(lineText, true, true).empty());
            if (indentThis) out += pad;
            out += lineText;
            // On the last line newline is npos and start wraps to 0, but the loop ends there and
            // never reads it.
            start = newline + 1;
        }
        return Value(std::move(out));
    }
    if (name == "map" || name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
        Array result;
        const Value list = iterate(value, line);
        // The index size_t(-1) lies beyond any positional list, so attribute can only be given by
        // keyword. A first positional argument of map is the name of a filter.
        const Value attribute = name == "map" ? arguments.at(std::size_t(-1), "attribute") : Value();
        for (const Value& item : list.asArray()) {
            m_budget.step();
            if (name == "map") {
                if (attribute.isString()) {
                    const Value found = attributeOf(item, attribute.asString());
                    result.push_back(found.isUndefined() ? arguments.at(std::size_t(-1), "default") : found);
                } else {
                    CallArguments rest;
                    // Drops the filter's name and hands the rest on, so map("replace", "a", "b")
                    // calls replace with "a" and "b" for each item. The min keeps the start inside
                    // the list when there are no positional arguments.
                    rest.positional.assign(arguments.positional.begin() + std::min<std::size_t>(1, arguments.positional.size()), arguments.positional.end());
                    rest.keywords = arguments.keywords;
                    result.push_back(applyFilter(text(arguments.at(0, "filter")), item, rest, line));
                }
                continue;
            }
            const bool byAttribute = name == "selectattr" || name == "rejectattr";
            const Value subject = byAttribute ? attributeOf(item, text(arguments.at(0, "attribute"))) : item;
            // The attribute's name comes first in the "attr" forms and moves the test one place
            // along. In selectattr("role", "equalto", "user") the test is at index 1 and "user" is
            // its argument; in select("divisibleby", 3) the test is at index 0.
            const std::size_t testIndex = byAttribute ? 1 : 0;
            bool passed;
            if (arguments.positional.size() > testIndex) {
                CallArguments rest;
                rest.positional.assign(arguments.positional.begin() + testIndex + 1, arguments.positional.end());
                passed = applyTest(text(arguments.positional[testIndex]), subject, rest, line);
            } else {
                // With no test named, the item or its attribute is judged by whether it is truthy.
                passed = subject.truthy();
            }
            // One comparison serves both directions: select keeps what passed, and reject keeps
            // what did not. The item itself is kept, not the attribute that was tested.
            if (passed == (name == "select" || name == "selectattr")) result.push_back(item);
        }
        return Value(std::move(result));
    }
    if (name == "unique") {
        Array result;
        const Value list = iterate(value, line);
        for (const Value& item : list.asArray()) {
            // Each item is compared with those already kept, so the first of several equal items
            // stays and the order is preserved. The work can grow with the square of the length,
            // and equals is given the budget for that reason.
            const bool seen = std::any_of(result.begin(), result.end(), [&](const Value& kept) { return kept.equals(item, m_budget); });
            if (!seen) result.push_back(item);
        }
        return Value(std::move(result));
    }
    if (name == "sort" || name == "dictsort") {
        // dictsort first turns the dict into [key, value] pairs through the items filter, and then
        // sorts those pairs by key.
        Array items = name == "dictsort" ? applyFilter("items", value, arguments, line).asArray() : iterate(value, line).asArray();
        // The positions follow Jinja's signatures: reverse is the first argument of sort but the
        // third of dictsort, and attribute is the third of sort. For dictsort the attribute index
        // is out of reach.
        const bool reverse = arguments.at(name == "sort" ? 0 : 2, "reverse", Value(false)).truthy();
        const Value attribute = arguments.at(name == "sort" ? 2 : std::size_t(-1), "attribute");
        auto key = [&](const Value& item) {
            if (name == "dictsort") return item.asArray()[0];
            return attribute.isString() ? attributeOf(item, attribute.asString()) : item;
        };
        std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
            const int order = compare(key(a), key(b), line);
            // Reversing swaps the comparison rather than the finished list, so items with equal
            // keys keep their original order either way, as in Python.
            return reverse ? order == 1 : order == -1;
        });
        return Value(std::move(items));
    }
    if (name == "min" || name == "max" || name == "sum") {
        const Value list = iterate(value, line);
        const Array& items = list.asArray();
        if (name == "sum") {
            // start is the second positional argument, as in Jinja. Adding goes through
            // arithmetic::binary, so items it cannot add to the total are an error and not
            // skipped.
            Value total = arguments.at(1, "start", Value(int64_t(0)));
            for (const Value& item : items) {
                m_budget.step();
                auto next = arithmetic::binary("+", total, item, line);
                if (!next) fail("unsupported operand types for +: " + total.typeName() + " and " + item.typeName(), line);
                total = std::move(*next);
            }
            return total;
        }
        if (items.empty()) return {};
        Value best = items.front();
        // For max, "not smaller" is the condition, and the equals check removes ties, so the first
        // of equal items wins. In [3, 7, 5] the 7 replaces 3, and 5 is smaller than 7 and is
        // passed over.
        for (const Value& item : items)
            if ((name == "min") == (compare(item, best, line) < 0) && !item.equals(best, m_budget)) best = item;
        return best;
    }
    if (name == "wordcount") return Value(int64_t(text::split(text(value), nullptr, -1).size()));
    fail("unknown filter '" + name + "'", line);
}

}  // namespace wyvra::llm::jinja
