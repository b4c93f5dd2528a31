#pragma once

#include <cstddef>
#include <future>

namespace wyvra::platform {

// While one is held, the C library's allocator serves blocks of any size from its heap and keeps
// what is freed there, instead of mapping every block over its ceiling (32 MiB) afresh and
// faulting it in page by page. Work that allocates and frees the same large blocks again and again
// (saving a long document: its runs, its RTF, its Base64) then costs what its bytes cost at every
// size. When the last hold goes, the allocator returns to that ceiling and gives the freed memory
// back to the system. Main thread.
class LargeBlocksHold final {
public:
    LargeBlocksHold();
    ~LargeBlocksHold();
    LargeBlocksHold(const LargeBlocksHold&) = delete;
    LargeBlocksHold& operator=(const LargeBlocksHold&) = delete;

    // How many holds are alive.
    static int held();

    // While a hold is alive: makes `bytes` of the calling thread's heap resident from a thread of
    // its own, so that the large blocks that thread takes next are not faulted in page by page
    // while the user waits (a long document's first save copies tens of megabytes, and a new page
    // can cost many times its copy where the system must find memory for it). Ready when the
    // future is.
    static std::shared_future<void> prefault(std::size_t bytes);
};

} // namespace wyvra::platform
