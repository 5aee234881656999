#!/usr/bin/env bash
# The conversion benchmark. For each image size and BITPIX it times, with the page cache warm and
# the contenders taking turns run by run:
#   cp       cp FILE copy, the physical reference (never pinned by the script)
#   bare     the bare input and output of the job (bench_bareio: the input read twice, the
#            output written, in 1 MiB transfers, one thread)
#   ZORCVT   the conversion with each ZORCVT_THREADS of THREADS ("default" leaves it unset), and
#            with the default on two cores (taskset -c CORES); "y" on standard input
#   cfitsio  the same job written with cfitsio (bench_cfitsio, one thread), unpinned and on CORES,
#            where the build found cfitsio; its output is checked once against ZORCVT's
#            (bench/codes_close.py: the same shape and values within one code)
# Each output is removed right after its run, then sync. Then, on ASTROPY_SIZES only and in a loop
# of its own after the rounds (ASTROPY_RUNS runs, not taking turns with the rest):
#   astropy  the same job with astropy and numpy (bench/astropy_job.py)
# Prints a Markdown table: the median times, the ratios of each contender to cp and to bare, and
# the peak memory (maximum resident set size) of one run of each. Contenders the script does not
# pin run on the CPUs the script may run on.
#
#   bench/run.sh [BUILD_DIR]          (default build-bench, configured and built as Release)
#
# Environment: SIZES (MiB, default "256 1024"), BITPIXES (default "-32 -64 32 16 8"), RUNS
# (default 7), THREADS (default "1 2 3 default"), CORES (default the first two CPUs the script may
# run on, or the one if it has only one), ASTROPY_SIZES (default none), ASTROPY_RUNS (default 3),
# ALSO (another ZORCVT binary, say one built from an older commit: timed as further contenders
# "also ...", taking turns with the rest, after a check that its output is the same file byte for
# byte). Images and outputs go to bench/out/ (about 8 GiB for the defaults); the images are kept
# for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${SIZES:-256 1024}
bitpixes=${BITPIXES:--32 -64 32 16 8}
runs=${RUNS:-7}
threads=${THREADS:-1 2 3 default}
astropy_sizes=${ASTROPY_SIZES:-}
astropy_runs=${ASTROPY_RUNS:-3}
also=${ALSO:-}
out=$root/bench/out
python=/usr/bin/python3
mkdir -p "$out"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
cores=${CORES:-$(allowed_cpus | awk 'NR <= 2' | paste -sd,)}
cfitsio=$build/bench/bench_cfitsio
[ -x "$cfitsio" ] || { echo "no cfitsio contender: $cfitsio was not built" >&2; cfitsio=""; }

# The contenders: cp, bare, then one ZORCVT per thread setting and the one on two cores.
configs=(cp bare)
for t in $threads; do configs+=("threads=$t"); done
configs+=("cores=$cores")
if [ -n "$also" ]; then
  for t in $threads; do configs+=("also threads=$t"); done
  configs+=("also cores=$cores")
fi
if [ -n "$cfitsio" ]; then configs+=("cfitsio threads=default" "cfitsio cores=$cores"); fi

# The command line of a ZORCVT or cfitsio contender, without its input and output.
zorcvt_command() {
  local binary=$zorcvt config=$1
  if [[ $config == "also "* ]]; then binary=$also config=${config#also }; fi
  if [[ $config == "cfitsio "* ]]; then binary=$cfitsio config=${config#cfitsio }; fi
  case $config in
    threads=default) echo "env -u ZORCVT_THREADS $binary" ;;
    threads=*) echo "env ZORCVT_THREADS=${config#threads=} $binary" ;;
    cores=*) echo "env -u ZORCVT_THREADS taskset -c ${config#cores=} $binary" ;;
  esac
}
run_one() {  # run_one CONFIG IMAGE BITPIX
  case $1 in
    cp) rm -f "$out/copy"; cp "$2" "$out/copy" ;;
    bare) rm -f "$out/bare.fits"; "$bareio" "$2" "$out/bare.fits" "$3" ;;
    *) rm -f "$out/z16.fits"; printf 'y\n' | $(zorcvt_command "$1") "$2" "$out/z16.fits" >/dev/null 2>&1 ;;
  esac
}
run_astropy() { "$python" "$root/bench/astropy_job.py" "$1" "$out/a16.fits"; }

echo "| MiB | BITPIX | ZORCVT | s | cp s | bare s | ZORCVT/cp | ZORCVT/bare | peak MiB |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for bitpix in $bitpixes; do
    image=$(bench_image "$size" "$bitpix")
    cat "$image" >/dev/null
    # A first conversion, checked, warms the cache and proves that the timed runs convert.
    rm -f "$out/z16.fits"
    if ! printf 'y\n' | "$zorcvt" "$image" "$out/z16.fits" >"$out/zorcvt.log" 2>&1 ||
      ! grep -q '^Done$' "$out/zorcvt.log"; then
      echo "ZORCVT did not convert $image:" >&2
      tail -n 5 "$out/zorcvt.log" >&2
      exit 1
    fi
    if [ -n "$also" ]; then
      rm -f "$out/also.fits"
      printf 'y\n' | "$also" "$image" "$out/also.fits" >/dev/null 2>&1 || true
      if ! cmp -s "$out/z16.fits" "$out/also.fits"; then
        echo "$also and $zorcvt wrote different outputs for $image" >&2
        exit 1
      fi
      rm -f "$out/also.fits"
    fi
    # The cfitsio job's output, read by astropy, holds the same image to within one code.
    if [ -n "$cfitsio" ]; then
      rm -f "$out/c16.fits"
      if ! "$cfitsio" "$image" "$out/c16.fits" ||
        ! close=$("$python" "$root/bench/codes_close.py" "$out/z16.fits" "$out/c16.fits" 2>&1)
      then
        echo "the cfitsio job's output for $image is not ZORCVT's: ${close:-}" >&2
        exit 1
      fi
      echo "cfitsio against ZORCVT, ${image##*/}: $close" >&2
      rm -f "$out/c16.fits"
    fi
    declare -A times=()
    for ((i = 0; i < runs; i++)); do
      for config in "${configs[@]}"; do
        times[$config]+=" $(elapsed run_one "$config" "$image" "$bitpix")"
        # Removed at once, so that the dirty pages of the outputs never add up to the point where
        # the system holds writers back until the disk catches up; and the disk is left to finish
        # what it was writing (sync), so that no run pays for the writes of the one before.
        rm -f "$out/copy" "$out/bare.fits" "$out/z16.fits"
        sync
      done
    done
    t_cp=$(median <<<"${times[cp]}")
    t_bare=$(median <<<"${times[bare]}")
    for config in "${configs[@]:2}"; do
      t=$(median <<<"${times[$config]}")
      rm -f "$out/z16.fits"
      m=$(printf 'y\n' | peak_mib $(zorcvt_command "$config") "$image" "$out/z16.fits")
      echo "| $size | $bitpix | ${config/=/ } | $t | $t_cp | $t_bare | $(ratio "$t" "$t_cp") | $(ratio "$t" "$t_bare") | $m |"
    done
    if [[ " $astropy_sizes " == *" $size "* ]]; then
      t_astro=$(for ((i = 0; i < astropy_runs; i++)); do
        elapsed run_astropy "$image"
        rm -f "$out/a16.fits"
        sync
      done | median)
      rm -f "$out/a16.fits"
      m_astro=$(peak_mib "$python" "$root/bench/astropy_job.py" "$image" "$out/a16.fits")
      echo "| $size | $bitpix | astropy | $t_astro | $t_cp | $t_bare | $(ratio "$t_astro" "$t_cp") | $(ratio "$t_astro" "$t_bare") | $m_astro |"
    fi
    unset times
    rm -f "$out/copy" "$out/bare.fits" "$out/z16.fits" "$out/a16.fits"
  done
done
