#pragma once

#include "llm/chat/ChatTemplate.h"

#include <cstddef>
#include <string>

namespace wyvra::llm::jinja {

// Ends the render: "template error on line N: message".
[[noreturn]] void renderError(const std::string& message, int line);

// What one render may still spend: steps for its time, bytes for its memory, levels for its
// stack. Whatever runs out ends the render with a ChatTemplateError.
class Budget final {
public:
    explicit Budget(const ChatTemplateLimits& limits) : m_limits(limits) {}

    // One step for each statement, expression, call, filter and loop pass.
    void step(std::size_t count = 1);
    // The time of reading a text or list of this many bytes or items.
    void scan(std::size_t size) { step(1 + size / ChatTemplateLimits::kScanBytesPerStep); }
    // A text or list of this many bytes has been built.
    void build(std::size_t bytes);
    // Fails unless a text or list of this many bytes may still be built: asked before building it.
    void ensureRoom(std::size_t bytes) const;

    // One level of recursion on the rendering thread's stack, for as long as it lives.
    class Level final {
    public:
        explicit Level(Budget& budget);
        ~Level() { --m_budget.m_depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Budget& m_budget;
    };

    [[noreturn]] void fail(const std::string& message) const;

    // The template line the render is at, for messages.
    int line = 1;

private:
    ChatTemplateLimits m_limits;
    std::size_t m_steps = 0;
    std::size_t m_bytes = 0;
    int m_depth = 0;
};

}  // namespace wyvra::llm::jinja
