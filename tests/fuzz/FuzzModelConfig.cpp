// A downloaded config.json: read into a configuration or refused with the reader's own error.
#include "llm/model/ModelConfig.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        wyvra::llm::ModelConfig::fromJson(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
