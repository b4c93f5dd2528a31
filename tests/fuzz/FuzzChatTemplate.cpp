// A downloaded chat template, parsed and rendered for a short conversation: the only error it
// may raise is ChatTemplateError.
#include "llm/chat/ChatTemplate.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra::llm;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    try {
        const ChatTemplate chatTemplate(source);
        ChatTemplateOptions options;
        options.bosToken = "<s>";
        options.eosToken = "</s>";
        chatTemplate.render({{"system", "Be brief."}, {"user", "Hello"}, {"assistant", "Hi!"}, {"user", "Bye"}},
                            options);
    } catch (const ChatTemplateError&) {
    }
    return 0;
}
