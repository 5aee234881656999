#!/usr/bin/env bash
# The program in a real terminal: a tmux session runs it from a shell, as a user would.
#
#   tests/terminal/test_terminal.sh ZORCVT_BINARY
#
# 1. A 16-bit image whose cards hold escape sequences (window title, clear screen, hidden cursor,
#    a request that makes the terminal type its answer) and a forged "Done" line, with a card
#    that is refused after the question: the terminal keeps its title, its screen and its cursor,
#    nothing is typed into the question or the shell, and the run ends in the refusal (status 3).
# 2. The same kind of texts in the header summary (the existing output name stops the run there).
# 3. Ctrl-C at the question: status 1, no output, the terminal's settings as before.
# 4. With standard output redirected the question also reaches the terminal, unless -y answers it;
#    with -q it reaches the terminal once, on standard error, and nothing else of the run shows.
# 5. The terminal closed at the question (its window killed), five times over: status 1 and no
#    output, as SIGHUP gives, though the hangup reads as the end of the input before the shell
#    passes SIGHUP on.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 ZORCVT_BINARY" >&2
  exit 2
fi
bin=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/zorcvt-terminal.XXXXXX")
t() { tmux -S "$work/tmux.socket" -f /dev/null "$@"; }  # a server of its own, removed with $work
trap 't kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
def card(text):
    return text.ljust(80)[:80].encode("latin-1")
def value(key, v):
    return card(f"{key:<8}= {v:>20}")
def text(key, v):
    return card(f"{key:<8}= '{v:<8}'")
def image(cards, data_records):
    h = b"".join(cards) + card("END")
    h += b" " * (-len(h) % 2880)
    return h + bytes(2880 * data_records)
esc = "\x1b"
forged = f"{esc}]0;pwned\x07\r\nDone\n"
controls = f"COMMENT {esc}[2J{esc}[?25l{esc}[c{esc}]2;pwned2\x07 end"
with open("refused.fits", "wb") as f:
    f.write(image([value("SIMPLE", "T"), value("BITPIX", "16"), card(forged),
                   value("NAXIS1", "10"), value("NAXIS2", "10"), card(controls)], 1))
with open("summary.fits", "wb") as f:
    f.write(image([value("SIMPLE", "T"), value("BITPIX", "-32"), value("NAXIS", "2"),
                   value("NAXIS1", "10"), value("NAXIS2", "10"),
                   text("OBJECT", f"M31{esc}[2J"), text("ORIGIN", f"{esc}[?25l"),
                   text("CTYPE1", f"RA{esc}[c"), text("DATE", "\r\nDone\n")], 1))
with open("plain16.fits", "wb") as f:
    f.write(image([value("SIMPLE", "T"), value("BITPIX", "16"), value("NAXIS", "2"),
                   value("NAXIS1", "10"), value("NAXIS2", "10")], 1))
PY
echo "keep me" >exists.fits

failures=0
fail() {
  failures=$((failures + 1))
  echo "FAIL: $1"
  t capture-pane -p -t zt | sed 's/^/    /'
}
screen() { t capture-pane -p -t zt; }
# Waits until the screen holds a line matching the pattern (10 s at most).
wait_for() {
  for _ in $(seq 200); do
    if screen | grep -q -- "$1"; then return 0; fi
    sleep 0.05
  done
  fail "no line matching '$1' on the screen"
  return 1
}
# Runs a command line in the shell of the session; its status line follows it.
run() {
  t send-keys -t zt "$1; echo status=\$?" Enter
}
# Clears the screen and waits until it is clear, so that nothing of an earlier step is taken for
# the next one's question or status line.
clear_screen() {
  t send-keys -t zt clear Enter
  for _ in $(seq 200); do
    if ! screen | grep -q -e '^status=' -e 'Default: N)?'; then return 0; fi
    sleep 0.05
  done
  fail "the screen was not cleared"
}

t new-session -d -s zt -x 120 -y 100 "env PS1='$ ' TERM=tmux-256color sh"
t select-pane -t zt -T before
wait_for '^\$'
run "clear; echo MARKER; stty -g >stty.before"
wait_for '^status=0'

# 1. The echo of the first record, the question, the refused card.
run "$bin refused.fits out.fits"
wait_for 'Default: N)?' || true
sleep 0.3  # time for an answer the terminal might type itself
t send-keys -t zt y Enter
wait_for '^status=' || true
screen | grep -q '^status=3$' || fail "the refusal did not end with status 3"
screen | grep -q -F 'MREAD: ----> ?]0;pwned???Done?' || fail "the refused card is not shown with ?"
screen | grep -q -F 'COMMENT ?[2J?[?25l?[c?]2;pwned2? end' || fail "the echo is not shown with ?"
screen | grep -q '^MARKER$' || fail "the screen was cleared"
screen | grep -q '^Done$' && fail "a Done line was forged"
[ "$(t display -p -t zt '#{pane_title}')" = before ] || fail "the title changed"
[ "$(t display -p -t zt '#{cursor_flag}')" = 1 ] || fail "the cursor was hidden"
[ "$(screen | grep -v '^$' | tail -1)" = '$' ] || fail "something was typed into the shell"
[ -e out.fits ] && fail "the refusal left an output"

# 2. The summary.
clear_screen
run "$bin summary.fits exists.fits"
wait_for '^status=' || true
screen | grep -q '^status=3$' || fail "the summary run did not end with status 3"
screen | grep -q -F 'Object: M31?[2J ' || fail "the summary's object is not shown with ?"
screen | grep -q -F 'Date: ??Done? ' || fail "the summary's date is not shown with ?"
screen | grep -q -F 'RA?[c' || fail "the summary's axis type is not shown with ?"
screen | grep -q '^Done$' && fail "a Done line was forged in the summary"
[ "$(t display -p -t zt '#{cursor_flag}')" = 1 ] || fail "the summary hid the cursor"
[ "$(screen | grep -v '^$' | tail -1)" = '$' ] || fail "something was typed into the shell"

# 3. Ctrl-C at the question.
clear_screen
run "$bin plain16.fits out16.fits"
wait_for 'Default: N)?' || true
t send-keys -t zt C-c
wait_for '^status=' || true
screen | grep -q '^status=1$' || fail "Ctrl-C did not end the run with status 1"
[ -e out16.fits ] && fail "Ctrl-C left an output"
run "stty -g >stty.after"
wait_for '^status=0' || true
cmp -s stty.before stty.after || fail "the terminal's settings changed"
[ "$(screen | grep -v '^$' | tail -1)" = '$' ] || fail "the prompt is not on a line of its own"

# 4. Standard output to a file: the question reaches the terminal on standard error, and the file
#    keeps it as well. With -y nothing asks.
clear_screen
run "$bin --fits-defaults plain16.fits out4.fits >log4"
wait_for 'Default: N)?' || true
t send-keys -t zt y Enter
wait_for '^status=' || true
screen | grep -q '^status=0$' || fail "the redirected run did not end with status 0"
grep -q 'Default: N)? $' log4 || fail "the log lacks the question"
[ "$(tail -n 1 log4)" = Done ] || fail "the log does not end in Done"
clear_screen
run "$bin -y --fits-defaults plain16.fits out5.fits >log5"
wait_for '^status=' || true
screen | grep -q '^status=0$' || fail "the -y run did not end with status 0"
screen | grep -q 'Default: N)?' && fail "the -y run asked on the terminal"
grep -q 'Default: N)? $' log5 || fail "the -y log lacks the question line"
clear_screen
run "$bin -q --fits-defaults plain16.fits out6.fits"
wait_for 'Default: N)?' || true
t send-keys -t zt y Enter
wait_for '^status=' || true
screen | grep -q '^status=0$' || fail "the quiet run did not end with status 0"
[ "$(screen | grep -c 'Default: N)?')" = 1 ] || fail "the quiet run did not ask exactly once"
screen | grep -q -e '^Done$' -e 'header record' && fail "the quiet run showed its transcript"
[ -e out6.fits ] || fail "the quiet run made no output"
# 5. The terminal closed at the question. The shell in the window runs the program under a recorder
#    that outlives the hangup to keep its status.
cat >record_status.py <<'PY'
import signal, subprocess, sys
signal.signal(signal.SIGHUP, lambda *_: None)
status = subprocess.call(sys.argv[2:])
open(sys.argv[1], "w").write(str(status))
PY
h() { tmux -S "$work/hangup.socket" -f /dev/null "$@"; }
for try in 1 2 3 4 5; do
  rm -f hangup.status out16.fits
  h new-session -d -s hangup -x 100 -y 30 "bash --norc --noprofile -i"
  h send-keys -t hangup "/usr/bin/python3 record_status.py hangup.status $bin plain16.fits out16.fits" Enter
  for _ in $(seq 100); do h capture-pane -p -t hangup | grep -q 'Default: N)?' && break; sleep 0.1; done
  h kill-server
  for _ in $(seq 100); do [ -s hangup.status ] && break; sleep 0.1; done
  status=$(cat hangup.status 2>/dev/null || echo none)
  [ "$status" = 1 ] || fail "closing the terminal at the question (try $try) gave status $status"
  [ -e out16.fits ] && fail "closing the terminal at the question (try $try) left an output"
done

if [ $failures -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "terminal checks passed"
