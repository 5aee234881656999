# What the benchmark scripts share, sourced after they set root, build and out: the Release build
# of the tools, the CPUs the scripts may run on, the clock of one command, medians, ratios and peak
# memory.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORCVT_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target bench_tools >/dev/null
zorcvt=$build/ZORCVT
mkimage=$build/bench/bench_mkimage
bareio=$build/bench/bench_bareio

# The path of the benchmark image of SIZE MiB and BITPIX (8192 pixels a row), made in $out when it
# is not there yet; run.sh and gzip.sh share these images.
bench_image() {  # bench_image SIZE BITPIX
  local bytes=$(((${2#-}) / 8)) nx=8192
  local image=$out/img_${1}_${2}.fits
  [ -f "$image" ] || "$mkimage" "$2" "$nx" "$(($1 * 1048576 / (nx * bytes)))" "$image"
  echo "$image"
}

# The CPUs this process may run on, one a line, from its affinity list (such as "0-3,8,10-11").
allowed_cpus() {
  awk '$1 == "Cpus_allowed_list:" {
    n = split($2, ranges, ",")
    for (i = 1; i <= n; i++) {
      ends = split(ranges[i], cpu, "-")
      for (c = cpu[1]; c <= cpu[ends]; c++) print c
    }
  }' /proc/self/status
}

# Seconds taken by the command, from bash's clock.
elapsed() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Peak resident memory of one run, in MiB.
peak_mib() {
  /usr/bin/time -f '%M' -o "$out/time.txt" "$@" >/dev/null
  tail -n 1 "$out/time.txt" | awk '{ printf "%.1f", $1 / 1024 }'
}
