/*
 * Settles which instruction set's kernels a process runs: the best the processor has, or the one
 * an environment variable names. The choice is a function of the setting and a probe alone; the
 * process-wide default wraps it, keeping the answer or exiting on a refusal.
 */
#include "llm/kernels/KernelPath.h"

#include <cstdio>
#include <cstdlib>

namespace wyvra::llm {

namespace {

constexpr Isa kPaths[] = {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Avx512Vnni};

} // namespace

KernelPathChoice chooseKernelPath(const char* setting, bool (*available)(Isa))
{
    const std::string name = setting ? setting : "";
    std::string here, known;
    for (Isa isa : kPaths) {
        known += std::string(known.empty() ? "" : ", ") + isaName(isa);
        if (available(isa))
            here += std::string(here.empty() ? "" : ", ") + isaName(isa);
    }
    if (name.empty()) {
        // Best first, so the first hit wins; Scalar needs no probe, so an unset variable is never
        // refused.
        for (Isa isa : {Isa::Avx512Vnni, Isa::Avx512, Isa::Avx2})
            if (available(isa))
                return {isa, {}};
        return {Isa::Scalar, {}};
    }
    for (Isa isa : kPaths) {
        if (name != isaName(isa))
            continue;
        if (!available(isa))
            return {Isa::Scalar, std::string(kKernelPathVariable) + "=" + name + ": this processor has no " + name
                                     + " kernels (it has " + here + ")"};
        return {isa, {}};
    }
    return {Isa::Scalar, std::string(kKernelPathVariable) + "=" + name + ": no such kernel path (one of " + known + ")"};
}

Isa defaultIsa()
{
    static const Isa chosen = [] {
        const KernelPathChoice choice = chooseKernelPath(std::getenv(kKernelPathVariable), isaAvailable);
        if (!choice.refusal.empty()) {
            std::fprintf(stderr, "%s\n", choice.refusal.c_str());
            // _Exit runs no atexit handlers or static destructors, as this may happen while
            // statics are still being built.
            std::_Exit(2);
        }
        return choice.isa;
    }();
    return chosen;
}

} // namespace wyvra::llm
