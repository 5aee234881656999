#!/usr/bin/python3
"""The recipes for many files, run as the README and examples/ give them.

    test_recipes.py ZORCVT SOURCE_DIR

The inputs are copies of the sample in two folders, two of them of one name (night1/a.fits and
night2/a.fits: one converts, the other finds its output taken), a 16-bit image (the sample
converted, so the 16-bit question is asked and must be answered), an input whose output exists
already, a name with a blank and a file that is not FITS. Each recipe must convert the good inputs
exactly as a run by hand does, overwrite nothing, list exactly the runs that failed, with their
statuses, and keep a log of every run.

The one-machine recipes (xargs, GNU parallel) are the README's own blocks, and the xargs one of
the manual page as man shows it; the Slurm script runs each task with SLURM_ARRAY_TASK_ID set, and
once outside an array (and goes through `sbatch --test-only` where a Slurm controller answers;
tests/slurm runs it on a real one); the HTCondor file's arguments are expanded for each $(Process)
and run (and the file goes through `condor_submit -dry-run` where HTCondor is installed). A check
left out for want of a tool prints a line "NOT CHECKED: ..." with the reason.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from many_files import EARLIER, by_hand, make_inputs as make_copies

zorcvt, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sample = os.path.join(source, "examples", "starfield.fits")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def readme_blocks(section):
    """The ```sh blocks of one README section, in order."""
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    body = text.split("\n## " + section + "\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```sh\n(.*?)^```$", body, re.S | re.M)


def manual_block():
    """The many-files example of the manual page, as man shows it."""
    page = subprocess.run(["man", "-l", os.path.join(source, "doc", "ZORCVT.1")],
                          env=dict(os.environ, MANWIDTH="200"), capture_output=True, text=True,
                          check=True).stdout
    lines = page.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "mkdir -p out logs")
    end = next(i for i in range(start, len(lines)) if lines[i].strip() == "awk '$1 != 0' statuses.txt")
    return "\n".join(line.strip() for line in lines[start:end + 1]) + "\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def environment():
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(zorcvt) + os.pathsep + env["PATH"]
    return env


TWINS = ("night1/a.fits", "night2/a.fits")  # one output name: whichever runs second fails


def make_inputs(work):
    """The inputs and list.txt; returns (names of the list, the expected failures by name, the twins
    aside)."""
    names = ["night1/a.fits", "night2/b.fits", "night2/c16.fits", "night1/kept.fits",
             "night1/with blank.fits", "night2/broken.fits", "night2/a.fits"]
    make_copies(zorcvt, sample, work, names)
    return names, {"night1/kept.fits": 3, "night1/with blank.fits": 2, "night2/broken.fits": 3}


def expected_output(work, name):
    """The output of a run by hand on a fresh name, answering y."""
    return by_hand(zorcvt, os.path.join(work, name), os.path.join(work, "by-hand.fits"))


def check_outputs(work, names, failed, label):
    for name in names:
        out = os.path.join(work, "out", os.path.basename(name))
        if name == "night1/kept.fits":
            check(read(out) == EARLIER, f"{label}: the existing {out} was changed")
        elif name not in failed:
            check(os.path.exists(out) and read(out) == expected_output(work, name),
                  f"{label}: {out} is not the conversion of {name}")


def run_one_machine(label, block):
    """A recipe run in parallel, whose log of line N of the list is logs/N.log."""
    with tempfile.TemporaryDirectory(prefix="zorcvt-recipes.") as work:
        names, failed = make_inputs(work)
        run = subprocess.run(["bash", "-e", "-c", block], cwd=work, env=environment(),
                             capture_output=True, text=True)
        check(run.returncode == 0, f"{label}: the recipe ended with {run.returncode}: {run.stderr}")
        statuses = open(os.path.join(work, "statuses.txt"), encoding="utf-8").read().splitlines()
        status = {name: int(code) for code, name in (line.split(" ", 1) for line in statuses)}
        check(sorted(status) == sorted(names) and len(statuses) == len(names),
              f"{label}: statuses.txt lists {statuses}")
        twins = sorted(TWINS, key=lambda name: status.get(name, 0))
        check([status.get(name) for name in twins] == [0, 3],
              f"{label}: the two a.fits ended with {[status.get(name) for name in TWINS]}, want 0 and 3")
        failed[twins[1]] = 3
        listed = sorted(run.stdout.splitlines())
        want = sorted(f"{status} {name}" for name, status in failed.items())
        check(listed == want, f"{label}: the failures listed are {listed}, want {want}")
        logs = {name: os.path.join(work, "logs", f"{line}.log") for line, name in enumerate(names, start=1)}
        for name, log in logs.items():
            check(os.path.exists(log), f"{label}: no log of {name}")
        if all(os.path.exists(log) for log in logs.values()):
            # The later of two runs at once converts too and cannot take the name at its end.
            later = read(logs[twins[1]])
            check(read(logs[twins[0]]).rstrip().endswith(b"Done") and
                  (b"exists" in later or b"MWRITE: FITS file cannot be created" in later),
                  f"{label}: the logs of the two a.fits are not one conversion and one existing output")
        check_outputs(work, names, failed, label)


def slurm_controller():
    """Why `sbatch --test-only` cannot run here, or None when a Slurm controller answers."""
    if not shutil.which("sbatch"):
        return "sbatch is not installed"
    try:
        ping = subprocess.run(["scontrol", "ping"], capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        return "scontrol ping gives no answer within 20 s"
    if ping.returncode != 0 or "is UP" not in ping.stdout:
        return "no Slurm controller answers (scontrol ping: " + (ping.stdout + ping.stderr).strip().splitlines()[-1] + ")"
    return None


def run_slurm():
    script = os.path.join(source, "examples", "zorcvt-array.sbatch")
    syntax = subprocess.run(["bash", "-n", script], capture_output=True, text=True)
    check(syntax.returncode == 0, f"slurm: bash -n: {syntax.stderr}")
    with tempfile.TemporaryDirectory(prefix="zorcvt-recipes.") as work:
        names, failed = make_inputs(work)
        failed[TWINS[1]] = 3
        for task, name in enumerate(names, start=1):
            env = environment()
            env["SLURM_ARRAY_TASK_ID"] = str(task)
            run = subprocess.run(["bash", script, "list.txt", "out"], cwd=work, env=env,
                                 capture_output=True, text=True)
            want = failed.get(name, 0)
            check(run.returncode == want, f"slurm: task {task} ({name}) ended with {run.returncode}, want {want}")
            check(run.stderr.startswith(f"zorcvt-array: task {task} converts {name}\n"),
                  f"slurm: the log of task {task} does not begin with its input: {run.stderr!r}")
        env = environment()
        env["SLURM_ARRAY_TASK_ID"] = str(len(names) + 1)
        past = subprocess.run(["bash", script, "list.txt", "out"], cwd=work, env=env, capture_output=True)
        check(past.returncode == 2, f"slurm: a task beyond the list ended with {past.returncode}")
        env.pop("SLURM_ARRAY_TASK_ID")
        alone = subprocess.run(["bash", script, "list.txt", "out"], cwd=work, env=env,
                               capture_output=True, text=True)
        check(alone.returncode == 2 and len(alone.stderr.splitlines()) == 1
              and "not a task of a job array" in alone.stderr,
              f"slurm: run outside an array: status {alone.returncode}, {alone.stderr!r}")
        check_outputs(work, names, failed, "slurm")
        why_not = slurm_controller()
        if why_not is None:
            test_only = subprocess.run(["sbatch", "--test-only", f"--array=1-{len(names)}", script,
                                        "list.txt", "out"], cwd=work, capture_output=True, text=True)
            check(test_only.returncode == 0, f"slurm: sbatch --test-only: {test_only.stderr}")
        else:
            print(f"NOT CHECKED: sbatch --test-only: {why_not}")


def submit_commands(path):
    commands = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line and not line.startswith("#") and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            commands[key.lower()] = value
    return commands


def expand(value, process, item):
    """The submit file's macros for one job: its $(Process), its line of the list."""
    for macro, text in (("$(Process)", str(process)), ("$(Cluster)", "0"), ("$(input)", item),
                        ("$Fnx(input)", os.path.basename(item))):
        value = value.replace(macro, text)
    check("$" not in value, f"condor: a macro the test does not expand: {value}")
    return value


def run_condor():
    sub = os.path.join(source, "examples", "zorcvt.sub")
    commands = submit_commands(sub)
    check(re.search(r"^queue input from list.txt$", open(sub, encoding="utf-8").read(), re.M),
          "condor: the file does not queue one job per line of list.txt")
    with tempfile.TemporaryDirectory(prefix="zorcvt-recipes.") as work:
        names, failed = make_inputs(work)
        failed[TWINS[1]] = 3
        os.makedirs(os.path.join(work, "logs"))
        logs = {expand(commands[stream], process, name)
                for process, name in enumerate(names) for stream in ("output", "error")}
        check(len(logs) == 2 * len(names), f"condor: two jobs share a log: {sorted(logs)}")
        for process, name in enumerate(names):
            arguments = expand(commands["arguments"], process, name)
            check(arguments.startswith('"') and arguments.endswith('"'), "condor: arguments not in the quoted form")
            argv = [commands["executable"]] + shlex.split(arguments[1:-1])
            with open(os.path.join(work, expand(commands["output"], process, name)), "wb") as out, \
                 open(os.path.join(work, expand(commands["error"], process, name)), "wb") as err:
                run = subprocess.run(argv, cwd=work, env=environment(), stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=err)
            want = failed.get(name, 0)
            check(run.returncode == want, f"condor: job {process} ({name}) ended with {run.returncode}, want {want}")
        check_outputs(work, names, failed, "condor")
        if shutil.which("condor_submit"):
            dry = subprocess.run(["condor_submit", "-dry-run", os.path.join(work, "dry.txt"), sub],
                                 cwd=work, capture_output=True, text=True)
            check(dry.returncode == 0, f"condor: condor_submit -dry-run: {dry.stderr}")
        else:
            print("NOT CHECKED: condor_submit -dry-run: condor_submit is not installed")


xargs_block, parallel_block = readme_blocks("Many files, many machines")
run_one_machine("xargs", xargs_block)
run_one_machine("manual page", manual_block())
if shutil.which("parallel"):
    run_one_machine("parallel", parallel_block)
else:
    check(False, "GNU parallel is missing (Debian: apt-get install parallel)")
run_slurm()
run_condor()
print("FAIL" if failures else "ok: every recipe converts, overwrites nothing and lists its failures")
sys.exit(1 if failures else 0)
