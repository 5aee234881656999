#!/usr/bin/env bash
# Starts the fuzzers in the background and returns:
#   fuzz/run.sh [FUZZERS [SECONDS]]      (defaults: 10 fuzzers, 3600 s)
# One main instance (f0) and FUZZERS-1 secondaries with varied power schedules, one of them with
# comparison logging, all on the seed corpus and the regression cases, the dictionary fits.dict,
# findings under fuzz/out/; a fuzzer that ran before resumes its queue (after a rebuild, say). Each
# fuzzer keeps its current input, and so the program's output file named after it, in its own
# directory under /dev/shm. Watch with: afl-whatsup -s fuzz/out
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fuzzers=${1:-10}
seconds=${2:-3600}
out=$root/fuzz/out
seeds=$out/seeds
mkdir -p "$out"
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$root"/fuzz/corpus/* "$seeds"/
cp "$root"/fuzz/regressions/* "$seeds"/ 2>/dev/null || true

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0
schedules=(fast explore coe lin quad exploit rare mmopt seek fast)
for ((i = 0; i < fuzzers; i++)); do
  name=f$i
  role=(-S "$name")
  [ $i -eq 0 ] && role=(-M "$name")
  extra=(-p "${schedules[$((i % ${#schedules[@]}))]}")
  [ $i -eq 1 ] && extra+=(-c "$root/build-fuzz-cmplog/zorcvt_fuzz")
  tmp=/dev/shm/zorcvt-fuzz/$name
  mkdir -p "$tmp"
  input=$seeds
  [ -f "$out/$name/fuzzer_stats" ] && input=-  # resume this fuzzer's own queue
  AFL_TMPDIR=$tmp nohup afl-fuzz "${role[@]}" "${extra[@]}" -i "$input" -o "$out" \
    -x "$root/fuzz/fits.dict" -m none -t 2000 -V "$seconds" \
    -- "$root/build-fuzz/zorcvt_fuzz" @@ >"$out/$name.log" 2>&1 &
  echo $! >>"$out/pids"
done
echo "started $fuzzers fuzzers for $seconds s; pids in $out/pids"
