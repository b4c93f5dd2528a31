// A speech model's downloaded config.json (first byte even) or a recording's WAV header and data
// (first byte odd): read, or refused with the reader's own error.
#include "llm/speech/WavFile.h"
#include "llm/speech/WhisperConfig.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] & 1)
            wyvra::llm::speech::readWav(rest);
        else
            wyvra::llm::speech::WhisperConfig::fromJson(std::string(rest));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
