#!/usr/bin/env bash
# test_run_path.sh SOURCE_DIR: tests/run finds what is installed as a normal user does, whose PATH
# holds neither /usr/sbin nor /sbin (where mkfs.ext2, slurmd and munged are): with that PATH, and
# as the unprivileged account nobody where this runs as root, `tests/run --missing` names nothing
# that the machine has.
set -uo pipefail
src=$(realpath "$1")
cd "$src"
full=$(bash tests/run --missing) || { echo "SKIP: this machine lacks packages anyway: $full"; exit 77; }
bare=$(env PATH=/usr/bin:/bin bash tests/run --missing) || {
  echo "FAIL: with PATH=/usr/bin:/bin tests/run finds packages missing: $bare"; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v runuser >/dev/null; then
    echo "NOT CHECKED: tests/run as nobody: no runuser here"
  elif ! runuser -u nobody -- test -r tests/run; then
    echo "NOT CHECKED: tests/run as nobody: the sources cannot be read by nobody"
  else
    nobody=$(runuser -u nobody -- env -i PATH=/usr/bin:/bin HOME=/tmp bash tests/run --missing) ||
      { echo "FAIL: as nobody tests/run finds packages missing: $nobody"; exit 1; }
  fi
fi
echo "ok: tests/run finds every installed tool without /usr/sbin and /sbin on PATH"
