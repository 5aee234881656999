#!/usr/bin/env bash
# A short, repeatable fuzz run for CI: deterministic mutants of the seed corpus, each run through
# the program with the checks of replay.sh.
#
#   fuzz/mutants.sh ZORCVT_BINARY [COUNT] [SEED]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-mutants.XXXXXX")
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/mutate.py" "$here/corpus" "$work" "${2:-640}" "${3:-1}"
bash "$here/replay.sh" "$1" "$work"
