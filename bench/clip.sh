#!/usr/bin/env bash
# The cost of --clip and --range. For each BITPIX it times, with the page cache warm and the
# contenders taking turns run by run, the default thread count on two cores (taskset -c CORES):
#   plain    the conversion without options
#   clip     the same with --clip P
#   range    the same with --range LOW,HIGH
# and prints a Markdown table of the median times, the ratios to the plain run of the same rounds,
# and the peak memory (maximum resident set size) of one --clip run at each of PEAK_THREADS.
#
#   bench/clip.sh [BUILD_DIR]         (default build-bench, configured and built as Release)
#
# Environment: SIZE (MiB, default 1024), BITPIXES (default "-32 32 -64 8"), RUNS (default 9),
# CORES (default 0,1), P (default 0.1), RANGE (default 0,60000), PEAK_THREADS (default
# "1 2 64"). Images and outputs go to bench/out/, shared with run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
size=${SIZE:-1024}
bitpixes=${BITPIXES:--32 32 -64 8}
runs=${RUNS:-9}
cores=${CORES:-0,1}
percent=${P:-0.1}
range=${RANGE:-0,60000}
peak_threads=${PEAK_THREADS:-1 2 64}
out=$root/bench/out
mkdir -p "$out"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

configs=(plain clip range)
options_of() {
  case $1 in
    plain) ;;
    clip) echo "--clip $percent" ;;
    range) echo "--range $range" ;;
  esac
}
run_one() {  # run_one CONFIG IMAGE
  rm -f "$out/z16.fits"
  # shellcheck disable=SC2046
  env -u ZORCVT_THREADS taskset -c "$cores" "$zorcvt" $(options_of "$1") "$2" "$out/z16.fits" \
    >/dev/null 2>&1
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
printf '| MiB | BITPIX | contender | s | / plain |'
for t in $peak_threads; do printf ' peak MiB, %s threads |' "$t"; done
printf '\n|---:|---:|---|---:|---:|'
for t in $peak_threads; do printf -- '---:|'; done
printf '\n'
for bitpix in $bitpixes; do
  image=$(bench_image "$size" "$bitpix")
  cat "$image" >/dev/null
  for config in "${configs[@]}"; do
    rm -f "$out/z16.fits"
    # shellcheck disable=SC2046
    if ! "$zorcvt" $(options_of "$config") "$image" "$out/z16.fits" >"$out/zorcvt.log" 2>&1 ||
      ! grep -q '^Done$' "$out/zorcvt.log"; then
      echo "ZORCVT $config did not convert $image:" >&2
      tail -n 5 "$out/zorcvt.log" >&2
      exit 1
    fi
  done
  declare -A times=()
  for ((i = 0; i < runs; i++)); do
    for config in "${configs[@]}"; do
      times[$config]+=" $(elapsed run_one "$config" "$image")"
      rm -f "$out/z16.fits"
      sync
    done
  done
  t_plain=$(median <<<"${times[plain]}")
  for config in "${configs[@]}"; do
    t=$(median <<<"${times[$config]}")
    printf '| %s | %s | %s | %s | %s |' "$size" "$bitpix" "$config" "$t" "$(ratio "$t" "$t_plain")"
    for threads in $peak_threads; do
      rm -f "$out/z16.fits"
      # shellcheck disable=SC2046
      printf ' %s |' "$(peak_mib env ZORCVT_THREADS="$threads" "$zorcvt" $(options_of "$config") \
        "$image" "$out/z16.fits")"
    done
    printf '\n'
  done
  unset times
  rm -f "$out/z16.fits"
done
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
