// Whether the engine's vector paths are compiled: on x86-64 with GCC or Clang, each beside its plain
// path and chosen at run time (`ShakerEngine::vectorStep`, `ShakerEngine::wideStep`).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define DAZIVE_X86_DISPATCH 1
#include <immintrin.h>
#else
#define DAZIVE_X86_DISPATCH 0
#endif
