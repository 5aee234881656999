#!/usr/bin/python3
"""Planes of cubes: "cube.fits[*,*,k]", after an HDU selection or alone.

    test_planes.py ZORCVT [SANITIZE]

Each plane must give, byte for byte, the output, the transcript and the status of the run on the
one-plane cube that cfitsio's fitscopy writes for the section "[*,*,k:k,...]", with the same HDU
selected: 3-D and 4-D cubes, primary and extension, plain and gzip, a header with the cards the
copy leaves out or rewrites, planes that start in the middle of a record. Sections that name
nothing end the run with "No HDU" and the whole bracketed tail; the plane of a large cube is cut
in constant memory (SANITIZE, the build's ZORCVT_SANITIZE: ON for a build under the sanitizers).
"""

import gzip
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

RECORD = 2880
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def card(text):
    return text.ljust(80)[:80].encode()


def raw_cube(path, bitpix, axes, extra, data):
    """A primary cube written card by card: the mandatory cards, then extra."""
    cards = [card("SIMPLE  =                    T"), card(f"BITPIX  = {bitpix:>20}"),
             card(f"NAXIS   = {len(axes):>20}")]
    cards += [card(f"{'NAXIS' + str(n):<8}= {a:>20}") for n, a in enumerate(axes, 1)]
    header = b"".join(cards + [card(c) for c in extra] + [card("END")])
    header += b" " * (-len(header) % RECORD)
    body = data.tobytes()
    with open(path, "wb") as f:
        f.write(header + body + b"\0" * (-len(body) % RECORD))


def fixtures(tmp):
    """(file, [(our section tail, fitscopy section, selection of fitscopy's output)])."""
    rng = np.random.default_rng(44)
    cube3 = rng.integers(-300, 300, (3, 5, 7)).astype(">i2")
    cube3[1, 2, 3] = -99
    h = fits.PrimaryHDU(cube3).header
    for key, value in [("CRPIX1", 1.0), ("CRPIX3", (2.5, "reference plane")), ("CRPIX3A", 4.0),
                       ("CDELT3", 0.5), ("CTYPE3", "WAVE"), ("BSCALE", 2.0), ("BZERO", 10.0),
                       ("BLANK", -99), ("OBJECT", "cube")]:
        h[key] = value
    fits.PrimaryHDU(cube3, header=h).writeto(f"{tmp}/c3.fits")
    cube4 = rng.normal(100, 15, (2, 3, 4, 6)).astype(">f4")
    primary = fits.PrimaryHDU()
    primary.header["OBJECT"] = "primary"
    ext = fits.ImageHDU(cube4, name="SCI")
    ext.header["CRPIX4"] = 2.0
    ext.header["INHERIT"] = True
    fits.HDUList([primary, fits.ImageHDU(np.zeros((2, 2), ">i2")), ext]).writeto(f"{tmp}/c4.fits")
    # 111-byte planes: every plane but the first starts inside a record; the header holds what
    # the copy leaves out (structural and compression cards, the standard comments) and CRPIX3
    # cards it rewrites or keeps (D exponent, a second card, long and blank-led comments, texts,
    # a logical, a keyword in small letters, a first card without "= ", a real beyond doubles).
    raw_cube(f"{tmp}/c8.fits", 8, [37, 3, 5], [
        "CRPIX3  =                2.5D0 /  two blanks", "CRPIX3  =                  9.0 / second",
        "", "COMMENT   FITS (Flexible Image Transport System) format is defined in 'Astronomy",
        "COMMENT   and Astrophysics', volume 376, page 359; bibcode: 2001A&A...376..359H",
        "COMMENT   FITS (Flexible Image Transport System) kept, three blanks short ",
        "CRPIX3B =                  7.0 / a long comment that runs on and on and on and on",
        "CRPIX3C = 'text'", "CRPIX3D =                    4", "ZNAXIS  =                    2",
        "ZTILE1  =                    2", "TFORM1  = 'J'", "GROUPS  =                    T",
        "EXTEND  =                    T", "DATASUM = '0'", "BSCALE  =                  1.0",
        "BZERO   =                  0.0", "crpix3e =                    T", "objectx = 'low'",
        "CRPIX3F   5.0", "CRPIX3F =                  5.0", "CRPIX3G =                1E400"],
        (np.arange(37 * 3 * 5) % 251).astype("u1"))
    for name in ["c3.fits", "c4.fits"]:
        with open(f"{tmp}/{name}", "rb") as f, gzip.open(f"{tmp}/{name}.gz", "wb") as g:
            shutil.copyfileobj(f, g)
    planes3 = [(f"[*,*,{k}]", f"[*,*,{k}:{k}]", "") for k in (1, 2, 3)]
    planes3 += [("[0][*,*,02]", "[*,*,2:2]", "")]
    planes4 = [(f"[{sel}][*,*,{k},{l}]", f"[2][*,*,{k}:{k},{l}:{l}]", "[2]")
               for sel in ("2", "SCI") for k, l in ((1, 1), (3, 1), (2, 2))]
    return [("c3.fits", planes3), ("c3.fits.gz", planes3), ("c4.fits", planes4),
            ("c4.fits.gz", planes4[:3]),
            ("c8.fits", [(f"[*,*,{k}]", f"[*,*,{k}:{k}]", "") for k in (1, 2, 5)])]


def run(zorcvt, name, out, cwd, env=None):
    result = subprocess.run([zorcvt, "-y", "--fits-defaults", name, out], cwd=cwd,
                            capture_output=True, env=env)
    return result.returncode, result.stdout, result.stderr


def compare_planes(zorcvt, tmp):
    for source, cases in fixtures(tmp):
        for ours, section, selection in cases:
            base = source.removesuffix(".gz")
            plane = f"{tmp}/plane.fits"
            for path in (plane, f"{tmp}/a.fits", f"{tmp}/b.fits"):
                if os.path.exists(path):
                    os.remove(path)
            made = subprocess.run(["fitscopy", f"{base}{section}", plane], cwd=tmp,
                                  capture_output=True)
            check(made.returncode == 0, f"fitscopy {base}{section}: {made.stderr!r}")
            got = run(zorcvt, source + ours, "a.fits", tmp)
            want = run(zorcvt, "plane.fits" + selection, "b.fits", tmp)
            label = source + ours
            check(got[0] == want[0] == 0, f"{label}: status {got[0]}, fitscopy's plane {want[0]}")
            check(got[1] == want[1], f"{label}: the transcript differs from fitscopy's plane's")
            check(got[2] == want[2], f"{label}: standard error differs: {got[2]!r} {want[2]!r}")
            with open(f"{tmp}/a.fits", "rb") as a, open(f"{tmp}/b.fits", "rb") as b:
                check(a.read() == b.read(), f"{label}: the output differs from fitscopy's plane's")


def names_nothing(zorcvt, tmp):
    fits.PrimaryHDU(np.zeros((3, 4), ">i2")).writeto(f"{tmp}/flat.fits")
    cases = ["c3.fits[*,*]", "c3.fits[*,*,0]", "c3.fits[*,*,4]", "c3.fits[1:2,*,1]",
             "c3.fits[*,*,1,1]", "c3.fits[*,*,1,]", "c3.fits[*,*,+1]", "c3.fits[*,1,1]",
             "c3.fits[*,*,1:1]", "c3.fits.gz[*,*,9]", "flat.fits[*,*,1]", "c4.fits[2][*,*,1]",
             "c4.fits[2][*,*,1,3]", "c4.fits[1][*,*,1]", "c4.fits[0][*,*,1]", "c4.fits[7][*,*,1,1]"]
    for name in cases:
        tail = name[name.index("["):]
        status, out, err = run(zorcvt, name, "n.fits", tmp)
        check(status == 3 and out.strip() == b"" and
              err.lstrip(b"\n").startswith(f"MREAD: No HDU {tail} in FITS file\n".encode()),
              f"{name}: status {status}, {out[:60]!r} {err!r}")
        check(not os.path.exists(f"{tmp}/n.fits"), f"{name}: an output was created")
    status, _, err = run(zorcvt, "none.fits[*,*,1]", "n.fits", tmp)
    check(status == 3 and err.lstrip(b"\n").startswith(b"MREAD: FITS file cannot be opened\n"),
          f"a missing file with a section: {status} {err!r}")


def peak_memory(zorcvt, name, out, tmp, env):
    """The run's peak resident memory in bytes, and its standard error."""
    if os.path.exists(out):
        os.remove(out)
    # GNU time's child starts small: a child of this process would count its memory too.
    result = subprocess.run(["/usr/bin/time", "-f", "%M", zorcvt, "-y", "-q", name, out],
                            cwd=tmp, env=env, capture_output=True, text=True)
    check(result.returncode == 0, f"{name}: the run failed: {result.stderr}")
    return int(result.stderr.split()[-1]) * 1024


def bounded_memory(zorcvt, sanitized, tmp):
    """A 2048 x 2048 x 6 float cube (96 MiB, planes of 16 MiB), plain and gzip: a plane off a
    record boundary comes through in less than 16 MiB. Under the sanitizers, whose own memory
    takes most of that, it takes less than 8 MiB more than a run on a small image."""
    big = f"{tmp}/big.fits"
    header = fits.Header()
    for key, value in [("SIMPLE", True), ("BITPIX", -32), ("NAXIS", 3), ("NAXIS1", 2048),
                       ("NAXIS2", 2048), ("NAXIS3", 6)]:
        header[key] = value
    header.tofile(big)
    plane = np.full(2048 * 2048, 1.5, ">f4").tobytes()
    with open(big, "ab") as f:
        for _ in range(6):
            f.write(plane)
        f.write(b"\0" * (-len(plane) * 6 % RECORD))
    with open(big, "rb") as f, gzip.open(big + ".gz", "wb", compresslevel=1) as g:
        shutil.copyfileobj(f, g)
    env = dict(os.environ, TMPDIR=f"{tmp}/scratch")
    os.mkdir(env["TMPDIR"])
    fits.PrimaryHDU(np.zeros((3, 4), ">f4")).writeto(f"{tmp}/small.fits")
    base = peak_memory(zorcvt, "small.fits", f"{tmp}/small_out.fits", tmp, env)
    for name in ("big.fits[*,*,5]", "big.fits.gz[*,*,5]"):
        peak = peak_memory(zorcvt, name, f"{tmp}/big_out.fits", tmp, env)
        if sanitized:
            check(peak - base < 8 << 20, f"{name}: peak memory {peak >> 20} MiB, {base >> 20} MiB "
                  "on a small image")
        else:
            check(peak < 16 << 20, f"{name}: peak memory {peak >> 20} MiB")
        check(os.listdir(env["TMPDIR"]) == [], f"{name}: the scratch space is not empty")


def main():
    zorcvt = os.path.abspath(sys.argv[1])
    sanitized = len(sys.argv) > 2 and sys.argv[2].upper() in ("ON", "1", "TRUE", "YES", "Y")
    if shutil.which("fitscopy") is None:
        sys.exit("FAIL: fitscopy is missing (Debian: apt-get install libcfitsio-bin)")
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("FAIL: /usr/bin/time is missing (Debian: apt-get install time)")
    with tempfile.TemporaryDirectory() as tmp:
        compare_planes(zorcvt, tmp)
        names_nothing(zorcvt, tmp)
        bounded_memory(zorcvt, sanitized, tmp)
    if failures:
        sys.exit(f"{len(failures)} failure(s)")
    print("planes: every plane as fitscopy's, every wrong section named nothing")


if __name__ == "__main__":
    main()
