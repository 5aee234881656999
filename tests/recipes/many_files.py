"""The inputs of the recipes for many files, shared by tests/recipes and tests/slurm: copies of the
sample in the folders night1 and night2, and the output of a run by hand to compare with."""

import os
import shutil
import subprocess

EARLIER = b"an output of an earlier run\n"  # what out/kept.fits holds before the recipe runs


def make_inputs(zorcvt, sample, work, names):
    """Makes each named input under work, and list.txt of the names, one a line: broken.fits is
    not FITS, c16.fits is the sample converted (so the 16-bit question is asked), kept.fits a copy
    whose output out/kept.fits exists already (EARLIER), any other name a copy of the sample."""
    for folder in ("night1", "night2", "out"):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
    for name in names:
        path, base = os.path.join(work, name), os.path.basename(name)
        if base == "broken.fits":
            with open(path, "wb") as f:
                f.write(b"not a FITS file\n" * 200)
        elif base == "c16.fits":
            subprocess.run([zorcvt, sample, path], stdout=subprocess.DEVNULL, check=True)
        else:
            shutil.copy(sample, path)
        if base == "kept.fits":
            with open(os.path.join(work, "out", base), "wb") as f:
                f.write(EARLIER)
    with open(os.path.join(work, "list.txt"), "w", encoding="utf-8") as f:
        f.write("".join(name + "\n" for name in names))


def by_hand(zorcvt, path, out):
    """The output of a run by hand on path to a fresh name out, answering y."""
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([zorcvt, path, out], input=b"y\n", stdout=subprocess.DEVNULL, check=True)
    with open(out, "rb") as f:
        return f.read()
