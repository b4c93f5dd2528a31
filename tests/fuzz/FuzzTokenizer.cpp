// A downloaded tokenizer.json: loading fails only with TokenizerError, and a tokenizer that loads
// encodes and decodes text without failing.
#include "llm/tokenizer/Tokenizer.h"
#include "llm/tokenizer/TokenizerError.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wyvra::llm;
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<Tokenizer> tokenizer;
    try {
        tokenizer = Tokenizer::fromJson(json);
    } catch (const TokenizerError&) {
        return 0;
    }
    const auto ids = tokenizer->encode("Hello wörld, 12345 \xF0\x9F\x98\x80 <s> x\n\ny", true);
    tokenizer->decode(ids);
    auto stream = tokenizer->streamDecoder(false);
    for (int32_t id : ids)
        stream.push(id);
    stream.finish();
    return 0;
}
