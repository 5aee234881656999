#!/usr/bin/env bash
# How promptly a signal ends a run on a large image: the time from the signal to the end of the
# process, during the scan and during the conversion, for SIGINT, SIGTERM and SIGHUP; medians of
# RUNS (5) runs each, and whether the output was left.
#
#   bench/stop_time.sh [BUILD_DIR]       (default build-bench, configured and built as Release)
#
# Environment: SIDE (pixels of each axis, default 32768: a 4 GiB BITPIX -32 image, made once with
# bench_mkimage in bench/out/), RUNS. Nothing here is a test; no figure is asserted.
set -euo pipefail
set -m  # job control: a background job of a script would otherwise start with SIGINT ignored
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
side=${SIDE:-32768}
runs=${RUNS:-5}
out=$root/bench/out
mkdir -p "$out"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORCVT_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target ZORCVT bench_tools >/dev/null
zorcvt=$build/ZORCVT
image=$out/stop_$side.fits
[ -f "$image" ] || "$build/bench/bench_mkimage" -32 "$side" "$side" "$image"
cat "$image" >/dev/null  # the page cache warm, as in the timing runs

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run: starts the conversion, waits for the point, sends the signal and prints the
# milliseconds until the process has ended, and "left" when the output is still there.
one() {
  local sig=$1 point=$2 output=$out/stop_out.fits log=$out/stop_log
  rm -f "$output"
  "$zorcvt" "$image" "$output" >"$log" 2>&1 &
  local pid=$!
  if [ "$point" = scan ]; then
    until grep -q 'records in FITS file' "$log"; do sleep 0.001; done
    sleep 0.2
  else
    # The output takes its name only at the end: the written header, then a while into the data.
    until grep -q '^Header = ' "$log"; do sleep 0.001; done
    sleep 0.3
  fi
  local start=$EPOCHREALTIME
  kill -s "$sig" "$pid"
  wait "$pid" || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
  if [ -e "$output" ]; then echo " left"; else echo; fi
}

printf '%-10s %-8s %12s  %s\n' point signal "median ms" "outputs left"
for point in scan conversion; do
  for sig in INT TERM HUP; do
    # Not in a command substitution: its subshell has no job control.
    for _ in $(seq "$runs"); do one "$sig" "$point"; done >"$out/stop_results"
    printf '%-10s %-8s %12s  %s\n' "$point" "SIG$sig" "$(awk '{ print $1 }' "$out/stop_results" | median)" \
      "$(grep -c left "$out/stop_results" || true)"
  done
done
rm -f "$out/stop_out.fits" "$out/stop_log" "$out/stop_results"
