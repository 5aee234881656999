// How the per-pixel loops of the data scan and the conversion are built: on x86-64 each gets an
// AVX2 copy besides the portable one (the baseline instruction set has no vector byte swap), and
// each call takes the copy the machine runs. ZORCVT_PORTABLE_LOOPS builds the portable loops alone.
//
// A loop is written once, as a ZORCVT_LOOP_BODY function, which a ZORCVT_WIDE_COPY function calls
// to have it built for AVX2; the loop itself calls the copy where loops::wide() holds, the body
// otherwise. loops::wide() asks what the C library found out about the processor at its start:
// the choice takes no look at the processor of its own, which in a virtual machine is an exit to
// the host, some microseconds each, paid at every start of the program.
#pragma once

#define ZORCVT_LOOP_BODY inline __attribute__((always_inline))

#if defined(__x86_64__) && !defined(ZORCVT_PORTABLE_LOOPS)
#define ZORCVT_WIDE_COPY __attribute__((target("avx2")))
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
namespace loops {
inline bool wide() { return CPU_FEATURE_ACTIVE(AVX2); }
}  // namespace loops
#else
// A C library older than glibc 2.33 does not tell: the compiler's own test asks the processor.
namespace loops {
inline bool wide() { return __builtin_cpu_supports("avx2"); }
}  // namespace loops
#endif
#else
#define ZORCVT_WIDE_COPY
namespace loops {
constexpr bool wide() { return false; }
}  // namespace loops
#endif
