/*
 * Counts what a render spends and throws a ChatTemplateError that names the current template line
 * once a limit is passed.
 */
#include "llm/chat/JinjaBudget.h"

namespace wyvra::llm::jinja {

void renderError(const std::string& message, int line)
{
    throw ChatTemplateError("template error on line " + std::to_string(line) + ": " + message);
}

void Budget::fail(const std::string& message) const { renderError(message, line); }

void Budget::step(std::size_t count)
{
    m_steps += count;
    if (m_steps > m_limits.maxSteps) fail("the template takes more than the allowed " + std::to_string(m_limits.maxSteps) + " steps");
}

void Budget::build(std::size_t bytes)
{
    ensureRoom(bytes);
    m_bytes += bytes;
}

void Budget::ensureRoom(std::size_t bytes) const
{
    // build() checks before it adds, so m_bytes stays within the limit and this subtraction cannot
    // wrap.
    if (bytes > m_limits.maxBuiltBytes - m_bytes)
        fail("the template builds more than the allowed " + std::to_string(m_limits.maxBuiltBytes) + " bytes of text and lists");
}

Budget::Level::Level(Budget& budget) : m_budget(budget)
{
    if (++m_budget.m_depth > m_budget.m_limits.maxRenderDepth) {
        // A constructor that throws gets no destructor call, so the level is given back here.
        --m_budget.m_depth;
        m_budget.fail("the template recurses more deeply than the allowed " + std::to_string(m_budget.m_limits.maxRenderDepth) + " levels");
    }
}

}  // namespace wyvra::llm::jinja
