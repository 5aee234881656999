#!/usr/bin/env bash
# The output's room is reserved only where the file system has it free. A reservation that fails
# can keep what it took (ext4's does), which would leave the device full for every other process
# while the run lasts. On an ext4 file system of 32 MiB on a loop device, in a mount namespace of
# its own, the test converts a -32 image whose output fits and one whose output (128 MiB) does
# not, each under strace, and checks the fallocate calls: one where the output fits, none where
# it does not, whose run ends with the write's failure as before; and all the room is free again.
#
#   test_reserve_room.sh PROGRAM
#
# Skipped (77), with the reason, without root, a loop device, mkfs.ext4 or strace.
set -u
program=$(realpath "$1")
skip() { echo "SKIP: $*"; exit 77; }
if [ -z "${ZORCVT_RESERVE_NAMESPACE:-}" ]; then
  command -v strace >/dev/null || skip "strace is missing"
  unshare -m true 2>/dev/null || skip "no mount namespace here (not root)"
  exec env ZORCVT_RESERVE_NAMESPACE=1 unshare -m bash "$0" "$@"
fi
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null; rm -rf "$work"' EXIT
truncate -s 32M "$work/fs.img"
mkfs.ext4 -q -F -m 0 "$work/fs.img" 2>/dev/null || skip "mkfs.ext4 failed"
mkdir "$work/mnt" && mount -o loop "$work/fs.img" "$work/mnt" 2>/dev/null ||
  skip "no ext4 file system on a loop device here"

# A -32 image of SIDE x SIDE zeros, its data a hole.
image() {  # image PATH SIDE
  local cards="" card
  for card in "SIMPLE  =                    T" "BITPIX  =                  -32" \
      "NAXIS   =                    2" "$(printf 'NAXIS1  = %20d' "$2")" \
      "$(printf 'NAXIS2  = %20d' "$2")" "END"; do
    cards+=$(printf '%-80s' "$card")
  done
  printf '%-2880s' "$cards" >"$1"
  truncate -s $((2880 + ($2 * $2 * 4 + 2879) / 2880 * 2880)) "$1"
}
image "$work/fits.fits" 1024
image "$work/large.fits" 8192

failures=0
check() {  # check CONDITION-STATUS MESSAGE
  if [ "$1" -ne 0 ]; then
    echo "FAIL: $2"
    failures=$((failures + 1))
  fi
}
free_blocks() { stat -f -c %a "$work/mnt"; }
before=$(free_blocks)
for name in fits large; do
  strace -f -qq -e trace=fallocate -o "$work/$name.trace" \
    "$program" -y "$work/$name.fits" "$work/mnt/$name.out.fits" >"$work/$name.out" 2>"$work/$name.err"
  status=$?
  calls=$(grep -c 'fallocate(' "$work/$name.trace")
  if [ $name = fits ]; then
    [ $status -eq 0 ] && [ "$calls" -eq 1 ]
    check $? "the output that fits: status $status, $calls fallocate calls (1 wanted)"
    rm -f "$work/mnt/$name.out.fits"
  else
    [ $status -eq 3 ] && [ "$calls" -eq 0 ] && grep -qx 'MDATA: Cannot write to FITS file' "$work/$name.err"
    check $? "the output that does not fit: status $status, $calls fallocate calls (none wanted): $(cat "$work/$name.err")"
    [ ! -e "$work/mnt/$name.out.fits" ]
    check $? "the output that does not fit was left"
  fi
done
after=$(free_blocks)
[ "$after" -eq "$before" ]
check $? "free blocks: $before before the runs, $after after"
echo "$failures failures"
[ $failures -eq 0 ]
