#!/usr/bin/env bash
# test_pictures.sh ZORCVT SOURCE_DIR: doc/make_pictures.py makes the three pictures, and the README
# shows the committed ones.
set -euo pipefail
zorcvt=$1
src=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-pictures.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 "$src/doc/make_pictures.py" "$zorcvt" "$tmp"
for picture in starfield-before-after.png starfield-error.png cosmic-rays-clip.png; do
  [ "$(head -c 8 "$tmp/$picture" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "the script made no PNG $picture"
  [ -f "$src/doc/$picture" ] || fail "doc/$picture is not committed"
  grep -q "](doc/$picture)" "$src/README.md" || fail "the README does not show doc/$picture"
done
echo "ok: the three pictures made and shown"
