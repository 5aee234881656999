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
out=$(cd "$out" && pwd -P)  # as the descriptors' links show it

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
image=$out/stop_$side.fits
[ -f "$image" ] || "$mkimage" -32 "$side" "$side" "$image"
cat "$image" >/dev/null  # the page cache warm, as in the timing runs

# The points are amounts of work, not times, so that each falls inside its phase on a fast machine
# and on a small image alike: the scan is signalled once the process has read half of the image
# (its read bytes, /proc/PID/io), the conversion once the output holds 256 MiB, or half of its
# data where that is less (the stop time grows with the written data, whose pages the kernel
# frees as the process ends). The output has no name until its end, so its size is read through
# the process's descriptor for it.
scan_point=$(($(stat -c %s "$image") / 2))
conversion_point=$((side * side < (256 << 20) ? side * side : 256 << 20))  # of 2 * side^2 bytes

# The bytes process $1 has read so far (0 once it has ended).
read_so_far() {
  local key value
  while read -r key value; do
    if [ "$key" = rchar: ]; then echo "$value"; return; fi
  done <"/proc/$1/io" 2>/dev/null
  echo 0
}

# The descriptor by which process $1 writes the output: the one into $out that is neither the
# image nor the log (the output's name, a hidden name, or an unnamed file's "#N (deleted)").
output_fd() {
  local fd target
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd") || continue
    case $target in
      "$out"/*) if [ "$target" != "$image" ] && [ "$target" != "$2" ]; then echo "$fd"; return; fi ;;
    esac
  done
}

# One run: starts the conversion, waits for the point, sends the signal and prints the
# milliseconds until the process has ended, and "left" when the output, under its name or a
# hidden one, is still there.
one() {
  local sig=$1 point=$2 output=$out/stop_out.fits log=$out/stop_log
  rm -f "$output"
  "$zorcvt" "$image" "$output" >"$log" 2>&1 &
  local pid=$!
  if [ "$point" = scan ]; then
    while kill -0 "$pid" 2>/dev/null && [ "$(read_so_far "$pid")" -lt "$scan_point" ]; do
      sleep 0.001
    done
  else
    until grep -q '^Header = ' "$log"; do sleep 0.001; done
    local fd
    fd=$(output_fd "$pid" "$log")
    while kill -0 "$pid" 2>/dev/null &&
      [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -lt "$conversion_point" ]; do
      sleep 0.001
    done
  fi
  local start=$EPOCHREALTIME
  kill -s "$sig" "$pid"
  wait "$pid" || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }'
  if [ -e "$output" ] || compgen -G "$out/.stop_out.fits.*" >/dev/null; then echo " left"; else echo; fi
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
