#!/usr/bin/env bash
# test_without_cgroup.sh ZORCVT SOURCE_DIR: where no cgroup file system is mounted (a container),
# the Slurm test skips, saying why, instead of failing. A mount namespace of its own, with
# /sys/fs/cgroup unmounted, stands for such a machine.
set -uo pipefail
zorcvt=$1
src=$2
out=$(unshare -m bash -c 'umount -R /sys/fs/cgroup 2>/dev/null || exit 99
                          exec /usr/bin/python3 "$0/tests/slurm/test_slurm.py" "$1" "$0"' \
      "$src" "$zorcvt" 2>&1)
status=$?
case $status in
  77) ;;
  99) echo "SKIP: no mount namespace with /sys/fs/cgroup unmounted here (root only)"; exit 77 ;;
  *) echo "FAIL: status $status, not the skip (77): $out"; exit 1 ;;
esac
grep -q '^SKIP: no cgroup file system is mounted' <<<"$out" || { echo "FAIL: the reason: $out"; exit 1; }
echo "ok: without cgroups the Slurm test skips and says why"
