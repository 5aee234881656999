#!/usr/bin/env bash
# The small-file case: FILES (1000) images of SIDE x SIDE (256 x 256) BITPIX -32, converted one
# process per file, one after the other, as a shell loop over a directory does. Contenders, taking
# turns round by round, page cache warm, outputs removed and a sync after each:
#   exec     a bare exec per file of bench_readfile (a static C program that only reads its input)
#   bare     the bare job per file, bench_smallio (static C as well): the input read, the output
#            created and half as many bytes written, no value looked at; the floor of any
#            process per file that converts
#   ZORCVT   a conversion per file
# (both with standard output and error appended to one log file)
#   astropy  bench/astropy_job.py over all the files in one Python process (the imports once)
#   also     with ALSO=BINARY, a second ZORCVT (say, one built from an older commit)
# Prints the median of ROUNDS (7) rounds for each, the time per file, the cost of a conversion
# above the bare exec, and how many times the astropy loop's time each is; then the system calls
# of one conversion (strace -f -c, when strace is there).
#
#   bench/small_files.sh [BUILD_DIR]     (default build-bench, configured and built as Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
files=${FILES:-1000}
side=${SIDE:-256}
rounds=${ROUNDS:-7}
also=${ALSO:-}
out=$root/bench/out/small_$side
python=/usr/bin/python3
mkdir -p "$out/in"
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
readfile=$build/bench/bench_readfile
smallio=$build/bench/bench_smallio

[ -f "$out/in/1.fits" ] || "$mkimage" -32 "$side" "$side" "$out/in/1.fits"
inputs=()
for ((i = 1; i <= files; i++)); do
  [ -f "$out/in/$i.fits" ] || cp "$out/in/1.fits" "$out/in/$i.fits"
  inputs+=("$out/in/$i.fits")
done
cat "${inputs[@]}" >/dev/null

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
  esac
}

contenders=(exec bare ZORCVT astropy)
[ -n "$also" ] && contenders+=(also)
# A first pass of each, checked: every file converted.
for c in "${contenders[@]:1}"; do
  run_one "$c"
  n=$(find "$out/out" -name '*.fits' | wc -l)
  if [ "$n" -ne "$files" ]; then
    echo "$c converted $n of $files files" >&2
    exit 1
  fi
done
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
echo "$files files of $side x $side BITPIX -32, medians of $rounds rounds (load average $(cut -d' ' -f1 /proc/loadavg) at the end)"
echo
echo "| contender | s | ms per file | ms above the exec | astropy s / contender s |"
echo "|---|---:|---:|---:|---:|"
for c in "${contenders[@]}"; do
  t=$(median <<<"${times[$c]}")
  awk -v c="$c" -v t="$t" -v e="$t_exec" -v a="$t_astropy" -v n="$files" 'BEGIN {
    printf "| %s | %.3f | %.3f | %.3f | %.2f |\n", c, t, t / n * 1000, (t - e) / n * 1000, a / t }'
done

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
rm -rf "$out/out"
