#!/usr/bin/env bash
# test_layout.sh SOURCE_DIR: no line of the C++ sources is longer than the column limit that
# .clang-format sets. Names every line that is, with its file, line number and length.
set -euo pipefail
cd "$1"
limit=$(awk -F': *' '$1 == "ColumnLimit" { print $2 }' .clang-format)
[ -n "$limit" ] || { echo ".clang-format sets no ColumnLimit" >&2; exit 1; }
# The files git tracks in a checkout; elsewhere every source below the folder but build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.cpp' '*.h' '*.c'; }
else
  list() { find . -name CMakeFiles -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) \
             -type f -print0; }
fi
long=$(list | xargs -0 awk -v limit="$limit" \
         'length > limit { print FILENAME ":" FNR ": " length " columns" }')
if [ -n "$long" ]; then
  echo "Lines longer than $limit columns:"
  echo "$long"
  exit 1
fi
echo "Every line is within $limit columns."
