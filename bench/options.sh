#!/usr/bin/env bash
# The cost of the header options: for each image size and BITPIX, the conversion with
# --checksum and with --keep-header against the same conversion without them, taking turns run by
# run with the page cache warm (target: each at most 1.05 times the plain run); then the same on
# the 256 MiB image of the first BITPIX with a header of 10,000 cards, and the peak memory
# (maximum resident set size) of a run that keeps them all (target: under 16 MiB).
#
#   bench/options.sh [BUILD_DIR]          (default build-bench, configured and built as Release)
#
# Environment: SIZES (MiB, default "256 1024"), BITPIXES (default "-32 16"), RUNS (default 7),
# CARDS (the long header's cards, default 10000). Images go to bench/out/ (shared with run.sh and
# kept for the next run); the long-header image is made from the 256 MiB one by
# bench/long_header.py.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${SIZES:-256 1024}
bitpixes=${BITPIXES:--32 16}
runs=${RUNS:-7}
cards=${CARDS:-10000}
out=$root/bench/out
python=/usr/bin/python3
mkdir -p "$out"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

convert() {  # convert IMAGE [OPTION]
  rm -f "$out/opt16.fits"
  "$zorcvt" -y ${2:+"$2"} "$1" "$out/opt16.fits" >/dev/null 2>&1
}

# The medians of the three contenders on IMAGE, as "plain checksum keep".
measure() {
  local plain_t="" sum_t="" keep_t=""
  convert "$1" --keep-header || { echo "ZORCVT did not convert $1" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do
    plain_t+=" $(elapsed convert "$1")"; rm -f "$out/opt16.fits"; sync
    sum_t+=" $(elapsed convert "$1" --checksum)"; rm -f "$out/opt16.fits"; sync
    keep_t+=" $(elapsed convert "$1" --keep-header)"; rm -f "$out/opt16.fits"; sync
  done
  echo "$(median <<<"$plain_t") $(median <<<"$sum_t") $(median <<<"$keep_t")"
}

header_cards() {
  "$python" -c 'import sys; from astropy.io import fits; print(len(fits.getheader(sys.argv[1])))' "$1"
}

row() {  # row MIB BITPIX HEADER IMAGE
  read -r p s k < <(measure "$4")
  echo "| $1 | $2 | $3 | $p | $s | $(ratio "$s" "$p") | $k | $(ratio "$k" "$p") |"
}

echo "| MiB | BITPIX | header | plain s | --checksum s | ratio | --keep-header s | ratio |"
echo "|---:|---:|---|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for bitpix in $bitpixes; do
    image=$(bench_image "$size" "$bitpix")
    cat "$image" >/dev/null
    row "$size" "$bitpix" "$(header_cards "$image") cards" "$image"
  done
done

first=${bitpixes%% *}
long=$out/img_256_${first}_${cards}cards.fits
[ -f "$long" ] ||
  "$python" "$root/bench/long_header.py" "$(bench_image 256 "$first")" "$long" "$cards"
cat "$long" >/dev/null
row 256 "$first" "$cards cards" "$long"

rm -f "$out/opt16.fits"
echo
echo "Peak memory, $cards cards kept: $(peak_mib "$zorcvt" -y --keep-header --checksum "$long" \
  "$out/opt16.fits") MiB"
rm -f "$out/opt16.fits"
echo "Peak memory, the same without options: $(peak_mib "$zorcvt" -y "$long" "$out/opt16.fits") MiB"
rm -f "$out/opt16.fits"
