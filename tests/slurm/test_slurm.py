#!/usr/bin/python3
"""examples/zorcvt-array.sbatch submitted to a real Slurm cluster of one node, this host.

    test_slurm.py ZORCVT SOURCE_DIR

The script starts munged, slurmctld and slurmd (Debian's munge and slurm-wlm) as its own children,
with a munge key, a configuration, state, spool and logs in a temporary directory of its own and
ports that are free, so that neither the machine's own Slurm or munge nor another run of this test
is used or touched; no system unit is involved. On that cluster:

- an array over copies of the sample (a plain one, a 16-bit one, one whose output exists already,
  one that is not FITS): the good outputs are there, equal to a run by hand and read back by
  astropy; the bad tasks end FAILED with the program's status in `scontrol show job`; each task's
  log begins with the line that names its input;
- a task converting a large sparse image is sent SIGTERM as the time limit sends it
  (`scancel --signal=TERM --full`): it ends FAILED and nothing is left in its output folder.

The daemons are stopped by their pids at the end, on a failure too. Where they cannot run (not
root, no cgroup file system mounted, no munge key can be made) the script prints "SKIP: " and the
reason, and ends with 77.
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from astropy.io import fits

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "recipes"))
from many_files import EARLIER, by_hand, make_inputs  # noqa: E402  (the recipes' inputs)

zorcvt, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
script = os.path.join(source, "examples", "zorcvt-array.sbatch")
sample = os.path.join(source, "examples", "starfield.fits")
DEADLINE = time.monotonic() + 240  # below the ctest timeout, so that the daemons are always stopped
FINAL = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY", "PREEMPTED",
         "BOOT_FAIL", "DEADLINE"}
failures = []


class Fatal(Exception):
    """A failure after which the rest of the test cannot run."""


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)
    return ok


def skip(reason):
    print("SKIP:", reason)
    sys.exit(77)


def wait_for(what, ready, limit):
    """Polls ready() until it returns a true value, for at most limit seconds."""
    end = min(time.monotonic() + limit, DEADLINE)
    while time.monotonic() < end:
        value = ready()
        if value:
            return value
        time.sleep(0.2)
    raise Fatal(f"{what}: not within {limit} s")


def stop_with_parent():
    """Run in each daemon before exec: SIGTERM it when this script dies, of a SIGKILL too."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_ports(count):
    holders = [socket.socket() for _ in range(count)]
    for holder in holders:
        holder.bind(("127.0.0.1", 0))
    ports = [holder.getsockname()[1] for holder in holders]
    for holder in holders:
        holder.close()
    return ports


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError as e:
        return str(e)


class Cluster:
    """munged, slurmctld and slurmd in the folder root; the clients reach them through env."""

    def __init__(self, root):
        self.root, self.daemons = root, []
        self.conf = os.path.join(root, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf,
                        PATH=os.path.dirname(zorcvt) + os.pathsep + os.environ["PATH"])
        for folder in ("key", "run", "state", "spool", "log"):
            os.makedirs(os.path.join(root, folder))
        os.chmod(os.path.join(root, "key"), 0o700)
        self.key = os.path.join(root, "key", "munge.key")
        self.socket = os.path.join(root, "run", "munge.socket")

    def make_key(self):
        made = subprocess.run(["mungekey", "--create", "--keyfile=" + self.key],
                              capture_output=True, text=True)
        return None if made.returncode == 0 else (made.stderr.strip() or f"status {made.returncode}")

    def write_conf(self):
        host = socket.gethostname().split(".")[0]
        ctld_port, node_port = free_ports(2)
        cpus = min(4, len(os.sched_getaffinity(0)))
        memory = min(1024, os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") // 2**20)
        path = lambda *names: os.path.join(self.root, *names)
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=zorcvt-test
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={node_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
MailProg=/bin/true
StateSaveLocation={path("state")}
SlurmdSpoolDir={path("spool")}
SlurmctldPidFile={path("run", "slurmctld.pid")}
SlurmdPidFile={path("run", "slurmd.pid")}
SlurmctldLogFile={path("log", "slurmctld.log")}
SlurmdLogFile={path("log", "slurmd.log")}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
# Finished jobs stay in `scontrol show job` for the whole test.
MinJobAge=3600
NodeName={host} NodeAddr=127.0.0.1 CPUs={cpus} RealMemory={memory} State=UNKNOWN
PartitionName=test Nodes={host} Default=YES MaxTime=INFINITE State=UP
""")
        self.host = host

    def start(self, name, argv):
        log = open(os.path.join(self.root, "log", name + ".out"), "w")
        self.daemons.append((name, subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                                    stdout=log, stderr=subprocess.STDOUT,
                                                    preexec_fn=stop_with_parent)))
        log.close()

    def alive(self):
        for name, daemon in self.daemons:
            if daemon.poll() is not None:
                raise Fatal(f"{name} ended with {daemon.returncode}:\n"
                            + tail(os.path.join(self.root, "log", name + ".out"))
                            + tail(os.path.join(self.root, "log", name + ".log")))
        return True

    def up(self):
        self.start("munged", ["munged", "-F", "--key-file=" + self.key, "--socket=" + self.socket,
                              "--pid-file=" + os.path.join(self.root, "run", "munged.pid"),
                              "--log-file=" + os.path.join(self.root, "log", "munged.log"),
                              "--seed-file=" + os.path.join(self.root, "run", "munged.seed")])
        wait_for("munged's socket", lambda: self.alive() and os.path.exists(self.socket), 20)
        self.start("slurmctld", ["slurmctld", "-D"])
        self.start("slurmd", ["slurmd", "-D"])
        wait_for("the node idle", lambda: self.alive() and self.run(
            ["sinfo", "-h", "-n", self.host, "-o", "%t"], check=False).stdout.strip() == "idle", 60)

    def run(self, argv, check=True, **options):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=60, **options)
        if check and done.returncode != 0:
            raise Fatal(f"{' '.join(argv)}: status {done.returncode}: {done.stderr.strip()}")
        return done

    def submit(self, folder, tasks, listing):
        job = self.run(["sbatch", "--parsable", f"--array=1-{tasks}", script, listing, "out"],
                       cwd=folder).stdout.strip()
        return job.split(";")[0]

    def tasks(self, job):
        """The tasks of an array job: task number -> the fields of `scontrol show job`."""
        shown = self.run(["scontrol", "show", "job", "-o", job], check=False).stdout
        found = {}
        for line in shown.splitlines():
            fields = dict(re.findall(r"(\w+)=(\S*)", line))
            if fields.get("ArrayJobId") == job:
                found[fields.get("ArrayTaskId")] = fields
        return found

    def wait_array(self, job, tasks, limit):
        def finished():
            self.alive()
            found = self.tasks(job)
            done = {task: fields for task, fields in found.items() if fields["JobState"] in FINAL}
            return done if len(done) == tasks else None
        return wait_for(f"the tasks of job {job}", finished, limit)

    def down(self):
        """Cancels what still runs, then stops the daemons, the last started first."""
        if self.daemons and self.daemons[-1][1].poll() is None:
            self.run(["scancel", "--full", "--user=root"], check=False)
            try:
                wait_for("the jobs' end", lambda: not self.run(
                    ["squeue", "-h", "-t", "PD,R,CG"], check=False).stdout.strip(), 30)
            except (Fatal, subprocess.TimeoutExpired) as e:
                print("stopping with jobs left:", e, file=sys.stderr)
        for name, daemon in reversed(self.daemons):
            if daemon.poll() is None:
                daemon.terminate()
                try:
                    daemon.wait(15)
                except subprocess.TimeoutExpired:
                    print(f"{name} did not end on SIGTERM: killed", file=sys.stderr)
                    daemon.kill()
                    daemon.wait()


def sparse_image(path, naxis1, naxis2):
    """A -32 image of zeros whose data are a hole: large to convert, nothing on disk."""
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32",
             "NAXIS   =                    2", f"NAXIS1  = {naxis1:20d}", f"NAXIS2  = {naxis2:20d}", "END"]
    with open(path, "wb") as f:
        f.write("".join(card.ljust(80) for card in cards).ljust(2880).encode())
    os.truncate(path, 2880 + -(-naxis1 * naxis2 * 4 // 2880) * 2880)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def array_of_copies(cluster, work):
    folder = os.path.join(work, "copies")
    names = ["night1/a.fits", "night2/c16.fits", "night1/kept.fits", "night2/broken.fits"]
    status = {"night1/kept.fits": 3, "night2/broken.fits": 3}
    make_inputs(zorcvt, sample, folder, names)

    job = cluster.submit(folder, len(names), "list.txt")
    tasks = cluster.wait_array(job, len(names), 120)
    for number, name in enumerate(names, start=1):
        fields = tasks[str(number)]
        want = status.get(name, 0)
        check((fields["JobState"], fields["ExitCode"]) == ("FAILED" if want else "COMPLETED", f"{want}:0"),
              f"task {number} ({name}): {fields['JobState']} {fields['ExitCode']}, want status {want}")
        log = os.path.join(folder, f"zorcvt-{job}_{number}.log")
        first = read(log).decode(errors="replace").split("\n", 1)[0] if os.path.exists(log) else None
        check(first == f"zorcvt-array: task {number} converts {name}",
              f"task {number}: its log {log} begins with {first!r}")
        out = os.path.join(folder, "out", os.path.basename(name))
        if name == "night1/kept.fits":
            check(read(out) == EARLIER, "the existing output was changed")
        elif want:
            check(not os.path.exists(out), f"task {number} ({name}) left {out}")
        elif check(os.path.exists(out), f"task {number} ({name}) left no output"):
            hand = by_hand(zorcvt, os.path.join(folder, name), os.path.join(work, "by-hand.fits"))
            check(read(out) == hand, f"{out} is not the conversion of {name} by hand")
            with fits.open(out) as hdus:
                data = hdus[0].data
                check(data is not None and data.shape == (200, 256),
                      f"astropy reads {out} as {None if data is None else data.shape}")


def terminated_task(cluster, work):
    folder = os.path.join(work, "terminated")
    os.makedirs(os.path.join(folder, "out"))
    sparse_image(os.path.join(folder, "large.fits"), 65536, 32768)
    with open(os.path.join(folder, "list.txt"), "w") as f:
        f.write("large.fits\n")
    job = cluster.submit(folder, 1, "list.txt")
    log = os.path.join(folder, f"zorcvt-{job}_1.log")
    # "Header =" comes once the output is made, before the conversion of 8 GiB begins.
    wait_for("the conversion of the large image", lambda: cluster.alive() and os.path.exists(log)
             and b"Header =" in read(log), 120)
    cluster.run(["scancel", "--signal=TERM", "--full", f"{job}_1"])
    fields = cluster.wait_array(job, 1, 60)["1"]
    print(f"the task sent SIGTERM: {fields['JobState']}, exit code {fields['ExitCode']}")
    check(fields["JobState"] == "FAILED",
          f"the task sent SIGTERM: {fields['JobState']} {fields['ExitCode']}, want FAILED")
    check(b"Done" not in read(log), "the task sent SIGTERM ended its conversion")
    left = os.listdir(os.path.join(folder, "out"))
    check(not left, f"the task sent SIGTERM left {left} in its output folder")


def cgroup_mounted():
    """Whether a cgroup file system (v1 or v2) is mounted at or under /sys/fs/cgroup."""
    with open("/proc/self/mounts") as mounts:
        for line in mounts:
            fields = line.split()
            point, kind = fields[1], fields[2]
            if kind in ("cgroup", "cgroup2") and (point + "/").startswith("/sys/fs/cgroup/"):
                return True
    return False


def main():
    if os.geteuid() != 0:
        skip("the Slurm and munge daemons run as root only, and this is not root")
    if not cgroup_mounted():
        skip("no cgroup file system is mounted at /sys/fs/cgroup (a container?), and slurmd "
             "does not start without one")
    missing = [tool for tool in ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "scontrol",
                                 "scancel", "sinfo", "squeue") if not shutil.which(tool)]
    if missing:
        print(f"FAIL: {' '.join(missing)} missing (Debian: apt-get install slurm-wlm munge)")
        return 1
    for stop in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(f"FAIL: ended by signal {number}"))
    work = tempfile.mkdtemp(prefix="zorcvt-slurm.")
    os.chmod(work, 0o755)  # munged wants every folder above its socket open to all for search
    cluster = Cluster(os.path.join(work, "cluster"))
    try:
        why = cluster.make_key()
        if why:
            skip(f"no munge key can be made: {why}")
        cluster.write_conf()
        cluster.up()
        array_of_copies(cluster, work)
        terminated_task(cluster, work)
    except (Fatal, subprocess.TimeoutExpired) as e:
        check(False, str(e))
    finally:
        cluster.down()
        if failures:
            print("the cluster's logs are kept in", cluster.root, file=sys.stderr)
            for name in ("slurmctld", "slurmd"):
                print(f"--- {name}.log\n" + tail(os.path.join(cluster.root, "log", name + ".log")),
                      file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("FAIL" if failures else "ok: the array converts, its failed tasks are FAILED with their "
          "statuses, every log names its input, and SIGTERM leaves no output")
    return 1 if failures else 0


sys.exit(main())
