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
second, which the program's clock counts while it is stopped, continued, stopped again once the
line is on screen, and the screen captured. The runs use one thread, so that each phase lasts long
enough to be caught; on a loaded machine a run may still end before it is caught, and the case is
then run again.

The runs write a 1 GiB output, and unpack 2 GiB into a scratch file, in the temporary directory
($TMPDIR): where it has not the room, the test prints "SKIP: " and the reason, and ends with 77.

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
QUIET_SECONDS = 1.0  # the program shows nothing in the first second of a phase
COLUMNS, ROWS, GZIP_MEMBERS = 16384, 32768, 32  # of big.fits (BITPIX -64) and big.fits.gz
PROGRESS = re.compile(r"(Unpacking|Scanning|Converting) +\d+%  +\d+ MiB/s  +\d+:\d\d left")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def sparse_image(path, naxis2, present_rows):
    """A BITPIX -64 image of COLUMNS columns whose file holds only present_rows rows (all zeros)."""
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -64",
             "NAXIS   =                    2", f"NAXIS1  = {COLUMNS:20d}",
             f"NAXIS2  = {naxis2:20d}", "END"]
    header = "".join(c.ljust(80) for c in cards).ljust(RECORD).encode()
    records = -(-COLUMNS * present_rows * 8 // RECORD)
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
    rows = members * len(zeros) // (COLUMNS * 8)
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -64",
             "NAXIS   =                    2", f"NAXIS1  = {COLUMNS:20d}",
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


def waiting_write(pid):
    """The descriptor on which the process's main thread waits in a write, or -1 when it waits in
    none; None where /proc does not tell (an unknown machine, no right to read it)."""
    write = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return None
    if write is None:
        return None
    if state(pid) != "S" or len(fields) < 2 or fields[0] != str(write):
        return -1
    return int(fields[1], 16)


def signal(pid, number):
    """Sends the signal; a SIGSTOP returns once the process is stopped. EndedEarly when it ended."""
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        raise EndedEarly() from None
    if number == 19:
        wait_for(lambda: state(pid) in ("T", "t") or ended(pid))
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
            time.sleep(QUIET_SECONDS + 0.3)  # the program's clock runs on while it is stopped
            signal(pid, 18)  # SIGCONT
            # In the foreground the line is due at once: wait until it shows (or the run ends).
            # Elsewhere nothing can show, and the run goes on a moment before the next stop.
            if foreground:
                wait_for(lambda: PROGRESS.search(screen()[0]) or ended(pid))
            else:
                time.sleep(0.05)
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
    # The output of big.fits, and the scratch file of big.fits.gz unpacked (in $TMPDIR, or /tmp),
    # never both at once; a margin for the inputs and the file system's own blocks.
    output_bytes = RECORD + COLUMNS * ROWS * 2
    scratch_bytes = RECORD + GZIP_MEMBERS * (64 << 20)
    margin = 64 << 20
    scratch = os.environ.get("TMPDIR") or "/tmp"
    for place, needed in ((work, output_bytes + margin), (scratch, scratch_bytes + margin)):
        free = shutil.disk_usage(place).free
        if free < needed:
            print(f"SKIP: {place} has {free >> 20} MiB free; the runs need {needed >> 20} MiB")
            sys.exit(77)
    sparse_image(os.path.join(work, "big.fits"), ROWS, ROWS)
    sparse_image(os.path.join(work, "short.fits"), 2 * ROWS, ROWS)  # half its rows are missing
    gzip_image(os.path.join(work, "big.fits.gz"), GZIP_MEMBERS)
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
    # write to it waits: the run must not hang until the output is resumed (Ctrl-Q). The run is
    # stopped in its scan, the terminal's output is stopped meanwhile, and the run is continued
    # past its quiet second: its next write to the terminal, the progress line's or another, waits.
    for name in ("pid", "status", "out.fits"):
        if os.path.exists(os.path.join(work, name)):
            os.remove(os.path.join(work, name))
    inner = shlex.quote(f"echo $$ >pid; ZORCVT_THREADS=1; export ZORCVT_THREADS; exec {zorcvt} big.fits out.fits")
    tmux("kill-server") if server_up() else None
    tmux("new-session", "-d", "-s", "t", "-x", "100", "-y", "30", "-c", work,
         f"sh -c {inner}; echo $? >status; exec sleep 600")
    pid_file, status_file = os.path.join(work, "pid"), os.path.join(work, "status")
    status_written = lambda: os.path.exists(status_file) and open(status_file).read().strip()
    check(wait_for(lambda: os.path.exists(pid_file) and open(pid_file).read().strip()), "no pid")
    pid = int(open(pid_file).read())
    try:
        wait_for(lambda: io_count(pid, scan[0]) > scan[1] or ended(pid))
        signal(pid, 19)  # SIGSTOP
        tmux("send-keys", "-t", "t", "C-s")
        time.sleep(QUIET_SECONDS + 0.3)
        signal(pid, 18)  # SIGCONT
        if waiting_write(pid) is None:
            print("NOT CHECKED: stopped output: that a write waited for the terminal when the signal "
                  f"came: /proc/{pid}/syscall cannot be read here")
            time.sleep(0.8)
        else:
            waits = wait_for(lambda: waiting_write(pid) in (1, 2) or ended(pid)) and not ended(pid)
            check(waits, "stopped output: no write waited for the stopped terminal")
        os.kill(pid, 15)  # SIGTERM
        # The run ends at once; far longer than that means it waits for the output to resume.
        ended_stopped = wait_for(status_written, 30)
        tmux("send-keys", "-t", "t", "C-q")
        check(wait_for(status_written, 60), "stopped output: the run did not end")
        check(ended_stopped, "stopped output: SIGTERM waited for the terminal's output to resume")
        check(open(status_file).read().strip() == "1", "stopped output: status is not 1")
        check(not os.path.exists(os.path.join(work, "out.fits")), "stopped output: output left")
    except (EndedEarly, ProcessLookupError):
        check(False, "stopped output: the run ended before it was caught in its scan")
    tmux("kill-server")

print("FAIL" if failures else "ok: the progress line appears in the foreground and leaves no trace")
sys.exit(1 if failures else 0)
