// A datagram read from the kernel's routing socket. The dump it answers is taken from its own first
// header, so that mutated inputs reach the parts of our dump as well as notices and strangers.
#include "platform/network/detail/RouteMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using wyvra::platform::detail::RouteMessages;
    RouteMessages::Dump dump;
    if (size >= 16) {
        std::memcpy(&dump.sequence, data + 8, sizeof dump.sequence);
        std::memcpy(&dump.port, data + 12, sizeof dump.port);
    }
    RouteMessages::parse(std::span(reinterpret_cast<const std::byte*>(data), size), dump);
    return 0;
}
