#!/usr/bin/env bash
# Converts images past 2^31 and 2^32 bytes and checks marker codes in the output (see
# bench/check_4gib.py). Not part of the tests: it needs about 6 GiB of free disk in the work
# directory (default bench/out; the inputs are sparse files).
#
#   bench/check_4gib.sh [ZORCVT] [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zorcvt=${1:-$root/build-bench/ZORCVT}
work=${2:-$root/bench/out}
mkdir -p "$work"
status=0
for bitpix in -32 8; do
  input=$work/big_${bitpix}.fits
  output=$work/big_${bitpix}_16.fits
  rm -f "$input" "$output"
  /usr/bin/python3 "$root/bench/check_4gib.py" make "$bitpix" "$input"
  start=$EPOCHREALTIME
  if ! printf 'y\n' | "$zorcvt" "$input" "$output" >"$work/big.log" 2>&1; then
    echo "BITPIX $bitpix: ZORCVT failed:"; tail -n 5 "$work/big.log"; status=1
  fi
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v s="$(stat -c %s "$input")" \
    'BEGIN { printf "converted %.0f bytes in %.1f s\n", s, b - a }'
  grep -E 'Data max and min|records in FITS file' "$work/big.log" || true
  /usr/bin/python3 "$root/bench/check_4gib.py" check "$bitpix" "$output" || status=1
  rm -f "$input" "$output"
done
exit $status
