#pragma once

#include "llm/kernels/QuantizedMatmul.h"

#include <string>

namespace wyvra::llm {

// WYVRA_KERNEL_PATH picks the kernels a process runs on: unset or empty, the best this processor
// has; otherwise a path by its isaName ("scalar", "avx2", "avx512", "avx512-vnni"), which the
// processor must have. CI sets it to run the kernel tests again on the lower paths, and a machine
// with AVX-512 measures the AVX2 paths with it.
constexpr const char* kKernelPathVariable = "WYVRA_KERNEL_PATH";

struct KernelPathChoice {
    Isa isa = Isa::Scalar;
    std::string refusal; // why the setting was refused; empty when it was taken
};

// The path `setting` (the variable's value, or null) asks for on a processor with the paths that
// `available` reports.
KernelPathChoice chooseKernelPath(const char* setting, bool (*available)(Isa));

// The path the process runs on unless a test or the image pipeline's portable path picks another:
// the variable's, else the best here. A setting that is refused stops the process as it starts,
// with the reason on standard error, rather than run other kernels than the ones asked for.
Isa defaultIsa();

} // namespace wyvra::llm
