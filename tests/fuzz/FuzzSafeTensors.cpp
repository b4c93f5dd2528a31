// A downloaded .safetensors file: mapped and its header read, or refused with the reader's error.
#include "llm/model/SafeTensors.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("safetensors", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    try {
        wyvra::llm::SafeTensorsFile file("/proc/self/fd/" + std::to_string(fd));
        for (const auto& [name, tensor] : file.tensors()) {
            if (tensor.shape.size() == 1 && tensor.elements() <= 4096)
                wyvra::llm::toFloats(tensor);
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
