#pragma once

// Compiles the functions between WYVRA_TARGET_PUSH and WYVRA_TARGET_POP for the named instruction
// set extensions ("avx2,fma,f16c"), with GCC's target pragmas or clang's attribute pragmas, which
// differ in spelling. Code before the push, headers included, keeps its plain definitions.
#define WYVRA_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define WYVRA_TARGET_PUSH(features) WYVRA_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define WYVRA_TARGET_POP() WYVRA_PRAGMA(clang attribute pop)
#else
#define WYVRA_TARGET_PUSH(features) WYVRA_PRAGMA(GCC push_options) WYVRA_PRAGMA(GCC target(features))
#define WYVRA_TARGET_POP() WYVRA_PRAGMA(GCC pop_options)
#endif
