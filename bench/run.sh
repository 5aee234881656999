#!/usr/bin/env bash
# The conversion benchmark. For each image size and BITPIX it times, with the page cache warm:
#   cp       cp FILE copy, the physical reference
#   bare     the bare input and output of the job (bench_bareio: the input read twice, the
#            output written, in 1 MiB transfers)
#   ZORCVT   the conversion, the output removed before each run and "y" on standard input
#   astropy  the same job with astropy and numpy (bench/astropy_job.py), on ASTROPY_SIZES only
# and prints the median times, the ratios and the peak memory (maximum resident set size).
#
#   bench/run.sh [BUILD_DIR]          (default build-bench, configured and built as Release)
#
# Environment: SIZES (MiB, default "256 1024"), BITPIXES (default "-32 -64 32 16 8"), RUNS
# (default 5), ASTROPY_SIZES (default 256), ASTROPY_RUNS (default 3). Images and outputs go to
# bench/out/ (about 8 GiB for the defaults); the images are kept for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${SIZES:-256 1024}
bitpixes=${BITPIXES:--32 -64 32 16 8}
runs=${RUNS:-5}
astropy_sizes=${ASTROPY_SIZES:-256}
astropy_runs=${ASTROPY_RUNS:-3}
out=$root/bench/out
python=/usr/bin/python3
mkdir -p "$out"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORCVT_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target bench_tools >/dev/null
zorcvt=$build/ZORCVT
mkimage=$build/bench/bench_mkimage
bareio=$build/bench/bench_bareio

# Seconds taken by the command, from bash's clock.
elapsed() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Peak resident memory of one run, in MiB.
peak_mib() {
  /usr/bin/time -f '%M' -o "$out/time.txt" "$@" >/dev/null
  tail -n 1 "$out/time.txt" | awk '{ printf "%.1f", $1 / 1024 }'
}

run_cp() { rm -f "$out/copy"; cp "$1" "$out/copy"; }
run_bare() { rm -f "$out/bare.fits"; "$bareio" "$1" "$out/bare.fits" "$2"; }
run_zorcvt() { rm -f "$out/z16.fits"; printf 'y\n' | "$zorcvt" "$1" "$out/z16.fits" >/dev/null 2>&1; }
run_astropy() { rm -f "$out/a16.fits"; "$python" "$root/bench/astropy_job.py" "$1" "$out/a16.fits"; }
repeat() {  # repeat N FUNCTION ARGS...: the median time of N runs
  local n=$1
  shift
  for ((i = 0; i < n; i++)); do elapsed "$@"; done | median
}

printf '%6s %6s | %7s %7s %7s | %8s %8s | %8s %9s | %8s %8s\n' \
  MiB BITPIX cp bare ZORCVT ZOR/cp ZOR/bare astropy astro/ZOR "ZOR MiB" "astroMiB"
for size in $sizes; do
  for bitpix in $bitpixes; do
    bytes=$(((${bitpix#-}) / 8))
    nx=8192
    ny=$((size * 1048576 / (nx * bytes)))
    image=$out/img_${size}_${bitpix}.fits
    [ -f "$image" ] || "$mkimage" "$bitpix" "$nx" "$ny" "$image"
    cat "$image" >/dev/null
    # A first conversion, checked, warms the cache and proves that the timed runs convert.
    rm -f "$out/z16.fits"
    if ! printf 'y\n' | "$zorcvt" "$image" "$out/z16.fits" >"$out/zorcvt.log" 2>&1 ||
      ! grep -q '^Done$' "$out/zorcvt.log"; then
      echo "ZORCVT did not convert $image:" >&2
      tail -n 5 "$out/zorcvt.log" >&2
      exit 1
    fi
    t_cp=$(repeat "$runs" run_cp "$image")
    t_bare=$(repeat "$runs" run_bare "$image" "$bitpix")
    t_zor=$(repeat "$runs" run_zorcvt "$image")
    rm -f "$out/z16.fits"
    m_zor=$(printf 'y\n' | peak_mib "$zorcvt" "$image" "$out/z16.fits")
    t_astro=- r_astro=- m_astro=-
    if [[ " $astropy_sizes " == *" $size "* ]]; then
      t_astro=$(repeat "$astropy_runs" run_astropy "$image")
      rm -f "$out/a16.fits"
      m_astro=$(peak_mib "$python" "$root/bench/astropy_job.py" "$image" "$out/a16.fits")
      r_astro=$(ratio "$t_astro" "$t_zor")
    fi
    printf '%6s %6s | %7s %7s %7s | %8s %8s | %8s %9s | %8s %8s\n' "$size" "$bitpix" "$t_cp" \
      "$t_bare" "$t_zor" "$(ratio "$t_zor" "$t_cp")" "$(ratio "$t_zor" "$t_bare")" "$t_astro" \
      "$r_astro" "$m_zor" "$m_astro"
    rm -f "$out/copy" "$out/bare.fits" "$out/z16.fits" "$out/a16.fits"
  done
done
