#!/usr/bin/env bash
# The gzip benchmark: a conversion of FILE.fits.gz against what it cannot beat, the decompression
# alone with each inflate there is: ISA-L's (igzip -dc FILE.fits.gz > /dev/null, the fastest) and
# zlib's (bench_inflate FILE.fits.gz: zlib's inflate into a buffer that is dropped, the CRC
# checked); against the conversion of the plain FILE.fits; and, with ALSO=BINARY, against another
# ZORCVT (say, one built from main before a change) converting the same .gz. They take turns run
# by run, with the page cache warm; the table gives their medians, the ratios
#   gzip conversion / igzip                    (target: at most 1.1)
#   gzip conversion / zlib's inflate
#   gzip conversion / ALSO's gzip conversion
# and the peak memory (maximum resident set size) of one gzip run.
#
#   bench/gzip.sh [BUILD_DIR]          (default build-bench, configured and built as Release)
#
# Environment: SIZES (MiB of the plain image, default "256 1024"), BITPIXES (default "-32 16"),
# RUNS (default 5), ALSO (a second ZORCVT, none by default), TMPDIR (where the program puts the
# decompressed data; default /tmp). Images go to bench/out/ (gzip -6, the default, made once and
# kept for the next run). igzip comes with Debian's isal package (apt-get install isal), which
# only the benchmark needs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
sizes=${SIZES:-256 1024}
bitpixes=${BITPIXES:--32 16}
runs=${RUNS:-5}
also=${ALSO:-}
out=$root/bench/out
command -v igzip >/dev/null || { echo "igzip is missing (Debian: apt-get install isal)" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
inflate=$build/bench/bench_inflate

convert() { rm -f "$out/gz16.fits"; "$zorcvt" -y "$1" "$out/gz16.fits" >/dev/null 2>&1; }
convert_also() { rm -f "$out/gz16.fits"; "$also" -y "$1" "$out/gz16.fits" >/dev/null 2>&1; }
unpack_zlib() { "$inflate" "$1"; }
unpack_isal() { igzip -dc "$1" >/dev/null; }

echo "| MiB | BITPIX | gz MiB | igzip s | zlib inflate s | plain s | gzip conversion s | ALSO s" \
  "| / igzip | / zlib inflate | / ALSO | peak MiB |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for bitpix in $bitpixes; do
  for size in $sizes; do
    image=$(bench_image "$size" "$bitpix")
    [ -f "$image.gz" ] || gzip -6 -c "$image" >"$image.gz"
    cat "$image" "$image.gz" >/dev/null
    # A first pair of conversions, compared, warms the cache and proves that the timed runs
    # convert; zlib's inflate alone must accept the stream too.
    convert "$image" && mv "$out/gz16.fits" "$out/plain16.fits"
    if ! convert "$image.gz" || ! cmp -s "$out/plain16.fits" "$out/gz16.fits"; then
      echo "the conversion of $image.gz differs from that of $image" >&2
      exit 1
    fi
    if [ -n "$also" ] &&
      { ! convert_also "$image.gz" || ! cmp -s "$out/plain16.fits" "$out/gz16.fits"; }; then
      echo "$also converts $image.gz otherwise" >&2
      exit 1
    fi
    unpack_zlib "$image.gz" || { echo "$inflate did not inflate $image.gz" >&2; exit 1; }
    rm -f "$out/plain16.fits"
    zlib_t="" plain_t="" gz_t="" isal_t="" also_t=""
    for ((i = 0; i < runs; i++)); do
      isal_t+=" $(elapsed unpack_isal "$image.gz")"
      zlib_t+=" $(elapsed unpack_zlib "$image.gz")"
      plain_t+=" $(elapsed convert "$image")"
      rm -f "$out/gz16.fits"; sync
      gz_t+=" $(elapsed convert "$image.gz")"
      rm -f "$out/gz16.fits"; sync
      if [ -n "$also" ]; then
        also_t+=" $(elapsed convert_also "$image.gz")"
        rm -f "$out/gz16.fits"; sync
      fi
    done
    f=$(median <<<"$isal_t") z=$(median <<<"$zlib_t") p=$(median <<<"$plain_t")
    g=$(median <<<"$gz_t")
    a="" a_ratio=""
    if [ -n "$also" ]; then a=$(median <<<"$also_t") a_ratio=$(ratio "$g" "$a"); fi
    rm -f "$out/gz16.fits"
    peak=$(peak_mib "$zorcvt" -y "$image.gz" "$out/gz16.fits")
    rm -f "$out/gz16.fits"
    gz_mib=$(du -m "$image.gz" | cut -f1)
    echo "| $size | $bitpix | $gz_mib | $f | $z | $p | $g | $a" \
      "| $(ratio "$g" "$f") | $(ratio "$g" "$z") | $a_ratio | $peak |"
  done
done
