/*
 * Parses a chat template once, in the constructor, and renders the stored body against a JSON
 * context as often as asked. The overload for messages only builds that context and passes it to
 * the other render, which converts it to template values and runs a Renderer over the body.
 */
#include "llm/chat/ChatTemplate.h"

#include "llm/chat/JinjaParser.h"
#include "llm/chat/JinjaRenderer.h"

namespace wyvra::llm {

namespace {

// The interface promises ChatTemplateError alone, whatever the template: anything else that a
// fault of ours let through (the budgets keep memory far from bad_alloc) becomes one too.
template<typename Work>
auto guarded(Work&& work)
{
    try {
        return work();
    } catch (const ChatTemplateError&) {
        // Passed on unchanged, without the prefix added below.
        throw;
    } catch (const std::exception& error) {
        throw ChatTemplateError(std::string("the chat template failed: ") + error.what());
    }
}

}  // namespace

ChatTemplate::ChatTemplate(std::string_view source, ChatTemplateLimits limits)
    : m_body(guarded([&] { return std::make_unique<jinja::Body>(jinja::parseTemplate(source, limits.maxDepth)); }))
    , m_limits(limits)
{
}

// Deleting m_body needs the complete jinja::Body, which the includes here provide.
ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const std::vector<ChatMessage>& messages, const ChatTemplateOptions& options) const
{
    // An extraContext that is no object is ignored, not reported.
    nlohmann::json context = options.extraContext.is_object() ? options.extraContext : nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    for (const ChatMessage& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
    // Set after the extra values are copied, so these four names win over entries of the same name
    // in extraContext.
    context["messages"] = std::move(list);
    context["add_generation_prompt"] = options.addGenerationPrompt;
    context["bos_token"] = options.bosToken;
    context["eos_token"] = options.eosToken;
    return render(context);
}

std::string ChatTemplate::render(const nlohmann::json& context) const
{
    // Null is let through and rendered as an empty object.
    if (!context.is_object() && !context.is_null()) throw ChatTemplateError("the template context must be an object");
    return guarded([&] {
        const jinja::Value values = jinja::Value::fromJson(context.is_null() ? nlohmann::json::object() : context, m_limits.maxDepth);
        // Each call has its own Renderer, so nothing it holds carries over to the next rendering.
        jinja::Renderer renderer(m_limits);
        return renderer.render(*m_body, values.asObject());
    });
}

}  // namespace wyvra::llm
