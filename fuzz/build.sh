#!/usr/bin/env bash
# Builds the fuzzing harness with AFL++'s clang instrumentation (Debian's afl++):
#   build-fuzz/zorcvt_fuzz          with AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz-cmplog/zorcvt_fuzz   comparison logging, no sanitizers (afl-fuzz -c)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CXX=${CXX:-afl-clang-fast++} AFL_QUIET=1
cmake -S "$root/fuzz" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" -j"${JOBS:-8}" --target zorcvt_fuzz
AFL_LLVM_CMPLOG=1 cmake -S "$root/fuzz" -B "$root/build-fuzz-cmplog" -DCMAKE_BUILD_TYPE=Release \
  -DZORCVT_FUZZ_SANITIZE=OFF >/dev/null
AFL_LLVM_CMPLOG=1 cmake --build "$root/build-fuzz-cmplog" -j"${JOBS:-8}" --target zorcvt_fuzz
