// How the per-pixel loops of the data scan and the conversion are built: on x86-64 each gets an
// AVX2 copy besides the portable one (the baseline instruction set has no vector byte swap), and
// the loader picks the one the machine runs. ZORCVT_PORTABLE_LOOPS builds the portable loops alone.
#pragma once

#if defined(__x86_64__) && !defined(ZORCVT_PORTABLE_LOOPS)
#define ZORCVT_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define ZORCVT_WIDE_LOOP
#endif
