#!/usr/bin/env bash
# Replays every file of the given directories through the program, one run each, in name order:
#
#   fuzz/replay.sh ZORCVT_BINARY DIR...
#
# Each run gets a copy of the file, a fresh output name in its own directory, "y" on standard
# input and a time limit. A run fails when it ends by a signal or the time limit, when its exit
# status is not one of the program's own (0 normal end or refusal, 2 usage, 3 fatal stop, 4 the
# run-time error report), when standard error holds a sanitizer report, when the input was changed,
# when anything but the output was left in its directory, when a run that failed left its output,
# or when the console got a byte outside printable ASCII other than the line controls of the
# console itself (LF, and FF and CR of the carriage control). Prints one line per failure and a
# summary; exits 1 when any run failed.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 ZORCVT_BINARY DIR..." >&2
  exit 2
fi
bin=$1
shift
limit=${REPLAY_TIMEOUT:-10}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}

work=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-replay.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The answer comes from a file: a pipe's writer could die of SIGPIPE when a run never reads it.
printf 'y\n' >"$work/yes"

runs=0
failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL $1: $2"
  sed -n '1,20p' "$work/err" | sed 's/^/    /'
}

for dir in "$@"; do
  while IFS= read -r -d '' file; do
    runs=$((runs + 1))
    run="$work/run"
    rm -rf "$run"
    mkdir "$run"
    cp "$file" "$run/in.fits"
    timeout -k 2 "$limit" "$bin" "$run/in.fits" "$run/out.fits" \
      <"$work/yes" >"$work/out" 2>"$work/err"
    status=$?
    name=${file#"$dir"/}
    if [ $status -eq 124 ] || [ $status -eq 137 ]; then
      fail "$name" "no end within ${limit} s"
    elif [ $status -gt 128 ]; then
      fail "$name" "ended by signal $((status - 128))"
    elif grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:' "$work/err"; then
      fail "$name" "sanitizer report"
    elif [ $status -ne 0 ] && [ $status -ne 2 ] && [ $status -ne 3 ] && [ $status -ne 4 ]; then
      fail "$name" "exit status $status"
    elif ! cmp -s "$file" "$run/in.fits"; then
      fail "$name" "the input was changed"
    elif [ -n "$(ls -A "$run" | grep -v -x -e in.fits -e out.fits)" ]; then
      fail "$name" "left other files: $(ls -A "$run" | tr '\n' ' ')"
    elif [ $status -ne 0 ] && [ -e "$run/out.fits" ]; then
      fail "$name" "a failed run left its output"
    elif LC_ALL=C grep -q $'[^\f\r -~]' "$work/out" "$work/err"; then
      fail "$name" "a byte outside printable ASCII reached the console"
    fi
  done < <(find "$dir" -type f ! -name '.*' ! -name '*.md' ! -name 'README.txt' -print0 | sort -z)
done

echo "replayed $runs files, $failures failures"
[ $failures -eq 0 ]
