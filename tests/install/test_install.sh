#!/usr/bin/env bash
# test_install.sh BUILD_DIR: installs the build into a fresh prefix, as a user would with
# `cmake --install build --prefix ~/.local`, and checks what lands there: the program, which runs
# and answers a bad command line with its usage message and status 2, and the manual page, which
# man finds by name and renders without a warning.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
chmod 755 "$prefix"  # man may read the page as its own user
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cmake man groff; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: apt-get install man-db groff-base)"
done

cmake --install "$build" --prefix "$prefix" >/dev/null
bin=$prefix/bin/ZORCVT
page=$prefix/share/man/man1/ZORCVT.1
[ -x "$bin" ] || fail "no program at $bin"
[ -f "$page" ] || fail "no manual page at $page"

warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(MANWIDTH=80 man -l --warnings "$page" 2>"$prefix/man.err") || fail "man -l failed: $(cat "$prefix/man.err")"
[ ! -s "$prefix/man.err" ] || fail "man -l warns: $(cat "$prefix/man.err")"
for section in NAME SYNOPSIS DESCRIPTION "CONSOLE SESSION" "THE 16-BIT QUESTION" "EXIT STATUS" \
               DIAGNOSTICS "FITS CONVENTIONS" NOTES; do
  grep -qx "$section" <<<"$rendered" || fail "the page has no section $section"
done
# man derives its search path from PATH: the installed bin directory leads it to the page.
by_name=$(env -u MANPATH PATH="$prefix/bin:$PATH" MANWIDTH=80 man ZORCVT 2>&1) || fail "man does not find ZORCVT: $by_name"
[ "$by_name" = "$rendered" ] || fail "man ZORCVT shows another page than man -l"

status=0
"$bin" </dev/null >"$prefix/out" 2>"$prefix/err" || status=$?
[ "$status" -eq 2 ] || fail "the installed program without arguments ended with status $status, want 2"
[ ! -s "$prefix/out" ] || fail "the usage error wrote on standard output: $(cat "$prefix/out")"
grep -qx 'Must specify: input_file output_file' "$prefix/err" || fail "no usage message: $(cat "$prefix/err")"
echo "ok: $bin and $page"
