#!/usr/bin/python3
"""The progress line, seen on a real terminal: a tmux pane.

    test_progress.py ZORCVT

Each case runs the program twice in a fresh pane on a sparse 4 GiB image (or a gzip stream of 2 GiB
of zeros): once in the terminal's
foreground process group, where the progress line must appear during the named phases, and once in
a session of its own (setsid), where standard error is the same terminal but not a controlling
one, so no progress line may appear. The screen after both runs, text and cursor, must be the same:
the progress line leaves no trace, whether the run ends with "Done", a fatal message or an
interrupt. A phase of a sparse image is short, so the test makes it last: when the run is well
into the phase (by its read or write counts in /proc) it is stopped for longer than the quiet
second, continued, stopped again once the line is on screen, and the screen captured. The runs
use one thread, so that each phase lasts long enough to be caught; on a loaded machine a run may
still end before it is caught, and the case is then run again.

The same runs with standard error not a terminal are byte for byte the runs of every other test.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

zorcvt = os.path.abspath(sys.argv[1])
RECORD = 2880
PROGRESS = re.compile(r"(Unpacking|Scanning|Converting) +\d+%  +\d+ MiB/s  +\d+:\d\d left")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def sparse_image(path, naxis2, present_rows):
    """A BITPIX -64 image of 32768 columns whose file holds only present_rows rows (all zeros)."""
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -64",
             "NAXIS   =                    2", "NAXIS1  =                16384",
             f"NAXIS2  = {naxis2:20d}", "END"]
    header = "".join(c.ljust(80) for c in cards).ljust(RECORD).encode()
    records = -(-16384 * present_rows * 8 // RECORD)
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(RECORD * (1 + records))


def gzip_image(path, members):
    """A gzip stream of a BITPIX -64 image of members x 64 MiB of zeros, one member each (and a
    last one for the fill of the last record): a few megabytes that take a while to unpack."""
    import zlib

    def member(data):
        z = zlib.compressobj(6, zlib.DEFLATED, 31)
        return z.compress(data) + z.flush()
    zeros = bytes(64 << 20)
    rows = members * len(zeros) // (16384 * 8)
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -64",
             "NAXIS   =                    2", "NAXIS1  =                16384",
             f"NAXIS2  = {rows:20d}", "END"]
    header = "".join(c.ljust(80) for c in cards).ljust(RECORD).encode()
    block = member(zeros)
    with open(path, "wb") as f:
        f.write(member(header))
        for _ in range(members):
            f.write(block)
        f.write(member(bytes(-members * len(zeros) % RECORD)))


def tmux(*args):
    return subprocess.run(["tmux", "-S", socket, *args], capture_output=True, text=True, check=True).stdout


def screen():
    return tmux("capture-pane", "-p", "-t", "t"), tmux("display", "-p", "-t", "t", "#{cursor_x},#{cursor_y}")


def io_count(pid, field):
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def wait_for(test, seconds=60):
    end = time.monotonic() + seconds
    while not test():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


class EndedEarly(Exception):
    """The run ended before the test could pause it in a phase."""


def state(pid):
    """The process's state letter ("R", "S", "T" stopped, "Z" ended...), or "" when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def ended(pid):
    return state(pid) in ("", "Z", "X")


def signal(pid, number):
    """Sends the signal; a SIGSTOP returns once the process is stopped. EndedEarly when it ended."""
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        raise EndedEarly() from None
    if number == 19:
        wait_for(lambda: state(pid) in ("T", "t") or ended(pid), 5)
        if ended(pid):
            raise EndedEarly()


def run(work, command, foreground, phases, interrupt, narrow):
    """Runs the command in a fresh pane; returns (status, final screen, screens in the phases).
    With narrow, the pane is made that many columns wide once the line shows in the first phase.
    Raises EndedEarly when the run ends before it is caught in each of its phases."""
    for name in ("pid", "status", "out.fits"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    inner = shlex.quote(f"echo $$ >pid; ZORCVT_THREADS=1; export ZORCVT_THREADS; exec {command}")
    start = "sh -c " + inner if foreground else "setsid -w sh -c " + inner
    tmux("kill-server") if server_up() else None
    tmux("new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "-c", work,
         f"{start}; echo $? >status; exec sleep 600")
    pid_file = os.path.join(work, "pid")
    check(wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip()), "no pid")
    pid = int(open(pid_file).read())
    seen = []
    try:
        for field, threshold in phases:
            if not wait_for(lambda: io_count(pid, field) > threshold or ended(pid)):
                check(False, f"{command}: the run never got {threshold} bytes into {field}")
                continue
            signal(pid, 19)  # SIGSTOP
            time.sleep(1.3)
            signal(pid, 18)  # SIGCONT
            # In the foreground the line is due at once: wait until it shows (or a second passes).
            # Elsewhere nothing can show, and the run goes on as long before the next stop.
            wait_for(lambda: PROGRESS.search(screen()[0]), 1.0) if foreground else time.sleep(0.05)
            signal(pid, 19)
            seen.append(screen()[0])
            if narrow and len(seen) == 1:
                tmux("resize-window", "-t", "t", "-x", str(narrow))
            if interrupt:
                signal(pid, 2)  # SIGINT
            signal(pid, 18)
    except EndedEarly:
        tmux("kill-server")
        raise
    status_file = os.path.join(work, "status")
    check(wait_for(lambda: os.path.exists(status_file) and open(status_file).read().strip(), 120),
          f"{command}: the run did not end")
    status = int(open(status_file).read())
    final = screen()
    history = tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "t")
    check(not re.search(r"Scanning|Converting|MiB/s| left", history),
          f"{command}: a piece of the progress line is left:\n{history}")
    tmux("kill-server")
    return status, final, seen


def server_up():
    return subprocess.run(["tmux", "-S", socket, "has-session"], capture_output=True).returncode == 0


if not shutil.which("tmux"):
    sys.exit("FAIL: tmux is missing (Debian: apt-get install tmux)")
with tempfile.TemporaryDirectory(prefix="zorcvt-progress.") as work:
    socket = os.path.join(work, "tmux.socket")
    os.environ["TERM"] = "xterm"
    sparse_image(os.path.join(work, "big.fits"), 32768, 32768)
    sparse_image(os.path.join(work, "short.fits"), 65536, 32768)  # half its rows are missing
    gzip_image(os.path.join(work, "big.fits.gz"), 32)
    scan, conversion, unpacking = ("rchar", 64 << 20), ("wchar", 8 << 20), ("wchar", 64 << 20)
    cases = [
        # command, phases to catch, interrupt there, status, phase names seen, columns made narrow
        (f"{zorcvt} big.fits out.fits", [scan, conversion], False, 0, ["Scanning", "Converting"], None),
        (f"{zorcvt} short.fits out.fits >log.txt", [scan], False, 3, ["Scanning"], None),
        (f"{zorcvt} big.fits out.fits", [conversion], True, 1, ["Converting"], None),
        (f"{zorcvt} big.fits.gz out.fits", [unpacking], True, 1, ["Unpacking"], None),
        # The terminal rewraps a line that no longer fits into two rows (or three): all go. The
        # later lines are cut to the new width.
        (f"{zorcvt} big.fits out.fits", [scan], False, 0, ["Scanning"], 30),
        (f"{zorcvt} big.fits out.fits", [scan], True, 1, ["Scanning"], 17),
    ]
    for command, phases, interrupt, want_status, names, narrow in cases:
        for attempt in range(1, 4):
            try:
                status, final, seen = run(work, command, True, phases, interrupt, narrow)
                quiet_status, quiet_final, quiet_seen = run(work, command, False, phases, interrupt, narrow)
                break
            except EndedEarly:
                print(f"{command}: the run ended before it was caught (attempt {attempt})", file=sys.stderr)
        else:
            check(False, f"{command}: every run ended before it was caught in its phases")
            continue
        check(status == want_status and quiet_status == want_status,
              f"{command}: statuses {status} and {quiet_status}, want {want_status}")
        shown = [m.group(1) for s in seen for m in [PROGRESS.search(s)] if m]
        check(shown == names, f"{command}: progress seen for {shown}, want {names}: {seen}")
        check(not any(PROGRESS.search(s) for s in quiet_seen),
              f"{command}: progress shown outside the foreground: {quiet_seen}")
        if narrow:
            # The rows that the rewrapped line took stay below the last line, as blank rows.
            final, quiet_final = [(text.strip("\n"), cursor.split(",")[0])
                                  for text, cursor in (final, quiet_final)]
        check(final == quiet_final,
              f"{command}: the screen after the run differs from the run without progress:\n"
              f"{final[0]}\ncursor {final[1]}\n---\n{quiet_final[0]}\ncursor {quiet_final[1]}")
        check(not PROGRESS.search(final[0]), f"{command}: progress left on the screen")

    # A signal ends the run at once even while the terminal's output is stopped (Ctrl-S) and a
    # redraw of the line waits for it: the run must not hang until the output is resumed (Ctrl-Q).
    for name in ("pid", "status", "out.fits"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    inner = shlex.quote(f"echo $$ >pid; ZORCVT_THREADS=1; export ZORCVT_THREADS; exec {zorcvt} big.fits out.fits")
    tmux("kill-server") if server_up() else None
    tmux("new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "-c", work,
         f"sh -c {inner}; echo $? >status; exec sleep 600")
    status_file = os.path.join(work, "status")
    status_written = lambda: os.path.exists(status_file) and open(status_file).read().strip()
    wait_for(lambda: PROGRESS.search(screen()[0]) or status_written(), 60)
    tmux("send-keys", "-t", "t", "C-s")
    time.sleep(0.8)  # a few redraws are due: one now waits for the stopped terminal
    try:
        os.kill(int(open(os.path.join(work, "pid")).read()), 15)  # SIGTERM
        ended_stopped = wait_for(status_written, 5)
        tmux("send-keys", "-t", "t", "C-q")
        check(wait_for(status_written, 60), "stopped output: the run did not end")
        check(ended_stopped, "stopped output: SIGTERM waited for the terminal's output to resume")
        check(open(status_file).read().strip() == "1", "stopped output: status is not 1")
        check(not os.path.exists(os.path.join(work, "out.fits")), "stopped output: output left")
    except ProcessLookupError:
        print("stopped output: the run ended before the signal", file=sys.stderr)
    tmux("kill-server")

print("FAIL" if failures else "ok: the progress line appears in the foreground and leaves no trace")
sys.exit(1 if failures else 0)
