#pragma once

#include "llm/chat/ChatTemplate.h"
#include "llm/chat/JinjaBudget.h"
#include "llm/chat/JinjaSyntax.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace wyvra::llm::jinja {

// Runs a parsed template against a context. Nothing it offers touches files, the network or
// the process; its time, memory and stack are bounded by the limits (see ChatTemplateLimits).
class Renderer final {
public:
    explicit Renderer(const ChatTemplateLimits& limits);

    // Throws ChatTemplateError.
    std::string render(const Body& body, const Object& context);

private:
    enum class Flow { Normal, Break, Continue };

    Flow execute(const Body& body, std::string& out);
    Flow executeFor(const Statement& statement, std::string& out);
    void executeSet(const Statement& statement, Value value);
    void defineMacro(const Statement& statement);

    Value evaluate(const Expression& expression);
    Value evaluateBinary(const Expression& expression);
    Value evaluateCall(const Expression& expression);
    Value evaluateSlice(const Expression& expression);
    Value callMethod(const Value& object, const std::string& name, CallArguments& arguments, int line);
    Value applyFilter(const std::string& name, const Value& value, CallArguments& arguments, int line);
    bool applyTest(const std::string& name, const Value& value, CallArguments& arguments, int line);
    CallArguments evaluateArguments(const Expression& expression);

    // The items of a list, the keys of a dict or the characters of a text, as a list.
    Value iterate(const Value& value, int line);
    std::string join(const Value& items, const std::string& separator, const Value& attribute, int line);
    std::string replace(const std::string& text, const std::string& from, const std::string& to, int64_t count);
    Value repeat(const Value& sequence, int64_t times);
    int compare(const Value& left, const Value& right, int line);
    bool contains(const Value& container, const Value& item, int line);
    std::string text(const Value& value) { return value.toText(m_budget); }

    Value lookup(const std::string& name) const;
    void assign(const std::string& name, Value value);
    void countIteration(int line);
    void append(std::string& out, const std::string& piece, int line);
    // Charges what a value just built took to the budget.
    Value built(Value value);
    // The time of reading a text, list or dict.
    void scan(const Value& value);

    ChatTemplateLimits m_limits;
    Budget m_budget;
    std::vector<std::unordered_map<std::string, Value>> m_scopes;
    std::unordered_map<std::string, Value> m_globals;
    std::size_t m_iterations = 0;
    int m_callDepth = 0;
};

}  // namespace wyvra::llm::jinja
