#!/usr/bin/env bash
# The tile-compressed benchmark: the conversion of FILE.fits.fz[1] against what users did before,
# funpack -C into a plain file followed by the plain conversion, taking turns run by run in the
# same run of the script, with the page cache warm; the table gives their medians, the ratio and
# the peak memory (maximum resident set size, /usr/bin/time) of one tile-compressed run.
#
#   bench/tiles.sh [BUILD_DIR]          (default build-bench, configured and built as Release)
#
# Environment: SIZES (MiB of the plain image, default "256 1024"), BITPIX (default "16 -32": 16 is
# compressed RICE_1, -32 quantized with -q 4), RUNS (default 5), TMPDIR (where the program and the
# funpack step put the decompressed image; default /tmp). The images and their .fz go to
# bench/out/ (made once and kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${SIZES:-256 1024}
bitpixes=${BITPIX:-16 -32}
runs=${RUNS:-5}
out=$root/bench/out
tmp=${TMPDIR:-/tmp}
command -v fpack >/dev/null || { echo "fpack is missing (Debian: libcfitsio-bin)" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

convert() { rm -f "$out/tile16.fits"; "$zorcvt" -y "$1" "$out/tile16.fits" >/dev/null 2>&1; }
unpack_then_convert() {
  rm -f "$tmp/zorcvt-bench-unpacked.fits"
  funpack -C -O "$tmp/zorcvt-bench-unpacked.fits" "$1"
  convert "$tmp/zorcvt-bench-unpacked.fits"
  rm -f "$tmp/zorcvt-bench-unpacked.fits"
}

echo "| MiB | BITPIX | fz MiB | funpack + plain s | tile conversion s | ratio | peak MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for bitpix in $bitpixes; do
    image=$(bench_image "$size" "$bitpix")
    packed=${image%.fits}.fits.fz
    [ -f "$packed" ] || fpack -C -q 4 -O "$packed" "$image"
    separate=() tiled=()
    for _ in $(seq "$runs"); do
      separate+=("$(elapsed unpack_then_convert "$packed")")
      tiled+=("$(elapsed convert "$packed[1]")")
    done
    a=$(echo "${separate[*]}" | median)
    b=$(echo "${tiled[*]}" | median)
    rm -f "$out/tile16.fits"
    peak=$(peak_mib "$zorcvt" -y "$packed[1]" "$out/tile16.fits")
    fz=$(du -m "$packed" | cut -f1)
    echo "| $size | $bitpix | $fz | $a | $b | $(ratio "$b" "$a") | $peak |"
  done
done
rm -f "$out/tile16.fits"
