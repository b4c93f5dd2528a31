#pragma once

#include "llm/chat/ChatTemplate.h"
#include "llm/chat/JinjaSyntax.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace wyvra::llm::jinja {

// Runs a parsed template against a context. Nothing it offers touches files, the network or
// the process; loops, macro recursion and output are bounded by the limits.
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
    Value callMethod(const Value& object, const std::string& name, CallArguments& arguments, int line);
    Value applyFilter(const std::string& name, const Value& value, CallArguments& arguments, int line);
    bool applyTest(const std::string& name, const Value& value, CallArguments& arguments, int line);
    CallArguments evaluateArguments(const Expression& expression);

    Value lookup(const std::string& name) const;
    void assign(const std::string& name, Value value);
    void countIteration(int line);
    void checkSize(std::size_t bytes, int line) const;
    Value checked(Value value, int line) const;

    ChatTemplateLimits m_limits;
    std::vector<std::unordered_map<std::string, Value>> m_scopes;
    std::unordered_map<std::string, Value> m_globals;
    std::size_t m_iterations = 0;
    int m_callDepth = 0;
};

}  // namespace wyvra::llm::jinja
