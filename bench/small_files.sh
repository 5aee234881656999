#!/usr/bin/env bash
# The small-file case: FILES (1000) images of SIDE x SIDE (256 x 256) BITPIX -32, converted one
# process per file, one after the other, as a shell loop over a directory does, and PARALLEL at a
# time, as xargs -P does. Contenders, taking turns round by round, page cache warm, outputs removed
# and a sync after each:
#   exec     a bare exec per file of bench_readfile (a static C program that only reads its input)
#   bare     the bare job per file, bench_smallio (static C as well): the input read, the output
#            created and half as many bytes written, no value looked at; the floor of any
#            process per file that converts
#   ZORCVT   a conversion per file
#   astropy  bench/astropy_job.py over all the files in one Python process (the imports once)
#   also     with ALSO=BINARY, a second ZORCVT (say, one built from an older commit)
# and the many-core way, each a contender of its own:
#   bare, ZORCVT, also, xargs -P N   the same per file, N processes at a time (xargs -0 -P N -n 2
#            over the pairs of names, no shell between)
#   astropy, N processes             the files split into N Python processes that run together
# (all with standard output and error appended to one log file). Prints the median of ROUNDS (7)
# rounds for each, the time per file, the cost of a conversion above the bare exec, and how many
# times the time of the astropy loop of the same way (one process, or N) each is; the times and
# the ratios ZORCVT / astropy and ZORCVT / bare of each round, both ways; then the system calls of
# one conversion (strace -f -c, when strace is there).
#
#   bench/small_files.sh [BUILD_DIR]     (default build-bench, configured and built as Release)
#
# Environment: FILES, SIDE, ROUNDS, ALSO as above; PARALLEL (N, default the number of CPUs the
# script may run on). Images and outputs go to bench/out/small_SIDE/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
files=${FILES:-1000}
side=${SIDE:-256}
rounds=${ROUNDS:-7}
also=${ALSO:-}
parallel=${PARALLEL:-}
out=$root/bench/out/small_$side
python=/usr/bin/python3
mkdir -p "$out/in"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
readfile=$build/bench/bench_readfile
smallio=$build/bench/bench_smallio
parallel=${parallel:-$(allowed_cpus | wc -l)}

[ -f "$out/in/1.fits" ] || "$mkimage" -32 "$side" "$side" "$out/in/1.fits"
inputs=()
for ((i = 1; i <= files; i++)); do
  [ -f "$out/in/$i.fits" ] || cp "$out/in/1.fits" "$out/in/$i.fits"
  inputs+=("$out/in/$i.fits")
done
cat "${inputs[@]}" >/dev/null
# The pairs of names that xargs hands out, two to a process.
for f in "${inputs[@]}"; do printf '%s\0%s\0' "$f" "$out/out/${f##*/}"; done >"$out/pairs"

each_zorcvt() {  # each_zorcvt BINARY
  local f
  for f in "${inputs[@]}"; do "$1" "$f" "$out/out/${f##*/}" >>"$out/log" 2>&1; done
}
run_one() {
  rm -rf "$out/out" "$out/log"
  mkdir "$out/out"
  case $1 in
    exec) local f; for f in "${inputs[@]}"; do "$readfile" "$f" >>"$out/log" 2>&1; done ;;
    bare)
      local f
      for f in "${inputs[@]}"; do "$smallio" "$f" "$out/out/${f##*/}" >>"$out/log" 2>&1; done ;;
    ZORCVT) each_zorcvt "$zorcvt" ;;
    also) each_zorcvt "$also" ;;
    astropy)
      local pairs=() f
      for f in "${inputs[@]}"; do pairs+=("$f" "$out/out/${f##*/}"); done
      "$python" "$root/bench/astropy_job.py" "${pairs[@]}" ;;
    "bare, xargs"*) each_parallel 2 "$smallio" ;;
    "ZORCVT, xargs"*) each_parallel 2 "$zorcvt" ;;
    "also, xargs"*) each_parallel 2 "$also" ;;
    "astropy, "*) each_parallel $(((files + parallel - 1) / parallel * 2)) \
      "$python" "$root/bench/astropy_job.py" ;;
  esac
}
# COMMAND on NAMES of the names at a time, N processes at once; a command line too long for the
# NAMES fails (-x) rather than being split into more processes.
each_parallel() {  # each_parallel NAMES COMMAND...
  local names=$1
  shift
  xargs -0 -x -s 1048576 -P "$parallel" -n "$names" "$@" <"$out/pairs" >>"$out/log" 2>&1
}

serial=(exec bare ZORCVT astropy)
[ -n "$also" ] && serial+=(also)
many=("bare, xargs -P $parallel" "ZORCVT, xargs -P $parallel" "astropy, $parallel processes")
[ -n "$also" ] && many+=("also, xargs -P $parallel")
contenders=("${serial[@]}" "${many[@]}")
# A first pass of each, checked: every file converted.
for c in "${contenders[@]:1}"; do
  run_one "$c"
  n=$(find "$out/out" -name '*.fits' | wc -l)
  if [ "$n" -ne "$files" ]; then
    echo "$c converted $n of $files files" >&2
    exit 1
  fi
done
load() { cut -d' ' -f1 /proc/loadavg; }
load_start=$(load)
declare -A times=()
for ((r = 0; r < rounds; r++)); do
  for c in "${contenders[@]}"; do
    times[$c]+=" $(elapsed run_one "$c")"
    rm -rf "$out/out" "$out/log"
    sync
  done
done

t_exec=$(median <<<"${times[exec]}")
t_astropy=$(median <<<"${times[astropy]}")
t_astropy_many=$(median <<<"${times[${many[2]}]}")
echo "$files files of $side x $side BITPIX -32, medians of $rounds rounds, $parallel processes" \
  "at a time in the xargs ways (load average $load_start at the start, $(load) at the end)"
echo
echo "| contender | s | ms per file | ms above the exec | astropy s / contender s |"
echo "|---|---:|---:|---:|---:|"
for c in "${serial[@]}"; do
  t=$(median <<<"${times[$c]}")
  awk -v c="$c" -v t="$t" -v e="$t_exec" -v a="$t_astropy" -v n="$files" 'BEGIN {
    printf "| %s | %.3f | %.3f | %.3f | %.2f |\n", c, t, t / n * 1000, (t - e) / n * 1000, a / t }'
done
for c in "${many[@]}"; do
  t=$(median <<<"${times[$c]}")
  awk -v c="$c" -v t="$t" -v a="$t_astropy_many" -v n="$files" 'BEGIN {
    printf "| %s | %.3f | %.3f | | %.2f |\n", c, t, t / n * 1000, a / t }'
done

# Round by round, ZORCVT against the contenders it met in the same round, one after the other
# and N at a time.
echo
echo "| round | ZORCVT s | / astropy | / bare | ZORCVT, xargs s | / astropy, $parallel processes" \
  "| / bare, xargs |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
awk -v z="${times[ZORCVT]}" -v a="${times[astropy]}" -v b="${times[bare]}" \
  -v zn="${times[${many[1]}]}" -v an="${times[${many[2]}]}" \
  -v bn="${times[${many[0]}]}" 'BEGIN {
  split(z, Z, " "); split(a, A, " "); split(b, B, " ")
  split(zn, ZN, " "); split(an, AN, " "); split(bn, BN, " ")
  for (r = 1; r in Z; r++)
    printf "| %d | %.3f | %.2f | %.2f | %.3f | %.2f | %.2f |\n", r, Z[r], Z[r] / A[r], Z[r] / B[r],
      ZN[r], ZN[r] / AN[r], ZN[r] / BN[r] }'

if command -v strace >/dev/null; then
  echo
  echo "| binary | system calls | of them write |"
  echo "|---|---:|---:|"
  for binary in "$zorcvt" ${also:+"$also"}; do
    rm -f "$out/strace.fits"
    strace -f -c -o "$out/strace.txt" "$binary" "$out/in/1.fits" "$out/strace.fits" >"$out/log" 2>&1
    awk -v b="$binary" '$NF == "write" { w = $4 } $NF == "total" { t = $4 } END { printf "| %s | %d | %d |\n", b, t, w }' "$out/strace.txt"
  done
  rm -f "$out/strace.fits" "$out/strace.txt" "$out/log"
fi
rm -rf "$out/out" "$out/pairs"
