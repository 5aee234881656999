#!/usr/bin/env bash
# test_readme.sh SOURCE_DIR: the README's first command, run word for word in a fresh copy of the
# sources, builds the program and nothing else, prints exactly the console session that the README
# shows and writes the output header it shows; its install recipe builds no test and installs the
# program and its page (into a prefix of the test's own); every build the README shows has a
# bounded -j; the sources also configure on a machine without GoogleTest (simulated).
set -euo pipefail
src=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

tar -C "$src" --exclude='./build*' --exclude=./.git --exclude=./bench/out --exclude=./fuzz/out -cf - . | tar -C "$tmp" -xf -
cd "$tmp"
# The first ```sh block of the README, and the ```text block of its console session.
first=$(awk '/^```sh$/ { on = 1; next } on && /^```$/ { exit } on' README.md)
[ "$(wc -l <<<"$first")" -eq 1 ] || fail "the README's first command is not one line: $first"
awk '/^## A console session/ { s = 1 } s && /^```text$/ { on = 1; next } on && /^```$/ { exit } on' \
  README.md >session.txt
shown_command=$(head -n 1 session.txt)
tail -n +2 session.txt >expected.txt

# A machine that has only CMake and a compiler configures without the tests.
cmake -S . -B build-bare -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >bare.txt 2>&1 ||
  fail "the sources do not configure without GoogleTest: $(cat bare.txt)"

# A bare -j starts a compiler for every file at once, too many on a shared login node.
! grep -nE -- '(cmake --build|make) [^`]*-j([ `]|$)' README.md || fail "a build's -j without a number"
bash -c "$first" >stdout.txt 2>stderr.txt || fail "the first command failed: $(cat stderr.txt)"

[ -x build/ZORCVT ] || fail "no build/ZORCVT"
built=$(find build -type f -executable -name 'test_*' -o -type f -name '*fixture*.a')
[ -z "$built" ] || fail "the first command built more than the program: $built"
# Warnings stay warnings there: a newer compiler's new warning must not stop the first build.
! grep -rq --include=flags.make -e -Werror build || fail "the first command builds with -Werror"
# The session's command is the last step of the first command.
[[ "$first" == *"&& ${shown_command#\$ }" ]] || fail "the session shows '$shown_command', not the first command's last step"
# The program's standard output is the end of the command's; its first record starts with a line end.
out_bytes=$(wc -c <expected.txt)
tail -c "$out_bytes" stdout.txt | cmp -s - expected.txt ||
  { diff <(tail -c "$out_bytes" stdout.txt) expected.txt >&2; fail "the sample's console session differs from the README's"; }
# The output header the README shows is the header record the run wrote, cards without their
# trailing blanks.
awk '/^## What the output header holds/ { s = 1 } s && /^```text$/ { on = 1; next } on && /^```$/ { exit } on' \
  README.md >header.txt
{ head -c 2880 build/starfield16.fits | fold -w 80; echo; } | sed 's/ *$//' >written.txt
cmp -s written.txt header.txt ||
  { diff written.txt header.txt >&2; fail "the README's output header differs from the sample's"; }
# The install recipe, into a prefix of the test's own, on the build the first command made.
install=$(awk '/^## Installing/ { s = 1 } s && /^```sh$/ { on = 1; next } on && /^```$/ { exit } on' \
  README.md)
[[ "$install" == *"--prefix ~/.local"* ]] || fail "the install recipe is not the one checked: $install"
bash -c "${install//\~\/.local/$tmp/prefix}" >install.txt 2>&1 ||
  fail "the install recipe failed: $(cat install.txt)"
[ -x prefix/bin/ZORCVT ] && [ -f prefix/share/man/man1/ZORCVT.1 ] || fail "the recipe installed no program or page"
built=$(find build -type f -executable -name 'test_*')
[ -z "$built" ] || fail "the install recipe built tests: $built"
echo "ok: the first command builds only ZORCVT and prints the README's session and output header"
