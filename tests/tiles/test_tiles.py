#!/usr/bin/python3
"""Tile-compressed images, on files that fpack compresses in the test.

    test_tiles.py ZORCVT

Each selected tile-compressed HDU must give, byte for byte, the output and the transcript of the
same HDU in funpack's output (one HDU lower where fpack compressed a primary image); a damaged
tile ends the run with "Cannot decompress", nothing created and nothing left in the temporary
directory.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

RNG = np.random.default_rng(20270104)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def run(zorcvt, args, tmp):
    env = dict(os.environ, TMPDIR=tmp)
    r = subprocess.run([zorcvt, "-y", "--fits-defaults"] + args, capture_output=True, env=env,
                       stdin=subprocess.DEVNULL, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def integers(dtype, low, high, blank=None):
    data = RNG.integers(low, high, (90, 130), endpoint=True).astype(dtype)
    data[5:8, 20:30] = high  # a flat patch, which each codec codes its own way
    if blank is not None:
        data[40, 3:9] = blank
    return data


def floats(dtype):
    data = RNG.normal(1000.0, 12.0, (90, 130)).astype(dtype)
    data[17, 4:11] = np.nan
    data[30:33, :] = 0.0
    return data


def primary_file(path, data, cards=()):
    hdu = fits.PrimaryHDU(data)
    for key, value in cards:
        hdu.header[key] = value
    hdu.writeto(path)


def extension_file(path, data, cards=()):
    hdu = fits.ImageHDU(data, name="SCI")
    for key, value in cards:
        hdu.header[key] = value
    table = fits.BinTableHDU.from_columns([fits.Column(name="A", format="J", array=[1, 2])])
    fits.HDUList([fits.PrimaryHDU(), table, hdu]).writeto(path)


# name, fpack options, maker of the plain file, selection in the compressed file and in funpack's.
INT16 = integers(np.int16, -2000, 9000, -32768)
PLIO = integers(np.int16, 0, 3000)
INT32 = integers(np.int32, -100000, 4000000, -2147483648)
UINT8 = integers(np.uint8, 0, 255)
CASES = [
    ("rice16", ["-r"], lambda p: primary_file(p, INT16, [("BLANK", -32768), ("BSCALE", 0.5)]),
     "[1]", ""),
    ("gzip1", ["-g1"], lambda p: primary_file(p, INT16, [("BSCALE", 1.0)]), "[1]", ""),
    ("gzip2", ["-g2"], lambda p: extension_file(p, INT32, [("BLANK", -2147483648)]), "[2]", "[2]"),
    ("hcompress", ["-h"], lambda p: extension_file(p, INT16), "[SCI]", "[SCI]"),
    ("plio", ["-p"], lambda p: primary_file(p, PLIO), "[1]", "[0]"),
    ("tiles2d", ["-r", "-t", "32,20"], lambda p: extension_file(p, INT32), "[2]", "[2]"),
    ("nocompress", ["-d"], lambda p: extension_file(p, INT16), "[sci,1]", "[2]"),
    ("bytes", ["-r"], lambda p: extension_file(p, UINT8), "[2]", "[2]"),
    ("dithered", ["-q", "4"], lambda p: extension_file(p, floats(np.float32)), "[2]", "[2]"),
    ("undithered", ["-q0", "4"], lambda p: primary_file(p, floats(np.float64)), "[1]", ""),
    ("zerokept", ["-qz", "4"], lambda p: extension_file(p, floats(np.float32)), "[2]", "[2]"),
    ("lossless", ["-g", "-q", "0"], lambda p: extension_file(p, floats(np.float32)), "[2]",
     "[2]"),
]


def compare(zorcvt, work, tmp, case):
    name, options, make, packed_selection, plain_selection = case
    plain = os.path.join(work, name + ".fits")
    make(plain)
    subprocess.run(["fpack", "-C", *options, plain], check=True)
    os.rename(plain, plain + ".orig")
    packed = plain + ".fz"
    subprocess.run(["funpack", "-C", packed], check=True)  # writes plain again
    ours = os.path.join(work, name + ".ours.fits")
    theirs = os.path.join(work, name + ".theirs.fits")
    got = run(zorcvt, [packed + packed_selection, ours], tmp)
    want = run(zorcvt, [plain + plain_selection, theirs], tmp)
    check(got[0] == 0 and want[0] == 0, f"{name}: statuses {got[0]} {want[0]}: {got[2]}")
    check(os.path.exists(ours) and read(ours) == read(theirs), f"{name}: outputs differ")
    names = [(packed + packed_selection, "IN"), (plain + plain_selection, "IN"), (ours, "OUT"),
             (theirs, "OUT")]
    texts = []
    for text in (got[1] + got[2], want[1] + want[2]):
        for path, token in names:
            text = text.replace(path, token)
        texts.append(text)
    check(texts[0] == texts[1], f"{name}: transcripts differ:\n{texts[0]}\n----\n{texts[1]}")
    check(os.listdir(tmp) == [], f"{name}: left in TMPDIR: {os.listdir(tmp)}")
    # Every card of the restored header, as --keep-header carries them.
    for path in (ours, theirs):
        os.remove(path)
    got = run(zorcvt, ["--keep-header", packed + packed_selection, ours], tmp)
    want = run(zorcvt, ["--keep-header", plain + plain_selection, theirs], tmp)
    check(got[0] == want[0] == 0 and read(ours) == read(theirs), f"{name}: kept headers differ")


def damaged(zorcvt, work, tmp):
    plain = os.path.join(work, "damaged.fits")
    extension_file(plain, INT32)
    subprocess.run(["fpack", "-C", "-g1", plain], check=True)
    packed = plain + ".fz"
    data = bytearray(read(packed))
    with fits.open(packed, disable_image_compression=True) as f:
        heap = f[2]._data_offset + f[2].header["NAXIS1"] * f[2].header["NAXIS2"]
    for at in range(heap + 40, heap + 60):  # inside the deflate stream of the first tile
        data[at] ^= 0x5A
    with open(packed, "wb") as f:
        f.write(data)
    out = os.path.join(work, "damaged.out.fits")
    status, stdout, stderr = run(zorcvt, [packed + "[2]", out], tmp)
    check(status == 3 and "MREAD: Cannot decompress FITS file" in stdout + stderr,
          f"damaged tile: status {status}: {stdout}{stderr}")
    check(not os.path.exists(out), "damaged tile: output created")
    check(os.listdir(tmp) == [], f"damaged tile: left in TMPDIR: {os.listdir(tmp)}")


def sanitized(zorcvt):
    """Whether the program carries a sanitizer's runtime, whose own memory passes any bound."""
    ldd = subprocess.run(["ldd", zorcvt], capture_output=True, text=True)
    return "libasan" in ldd.stdout or "libtsan" in ldd.stdout


def peak_memory(zorcvt, work, tmp):
    """A 48 MiB image keeps the run below 16 MiB: nothing holds the image, or its header's data."""
    plain = os.path.join(work, "big.fits")
    rows = np.arange(4096, dtype=np.int16)[:, None]
    fits.PrimaryHDU(((rows * 7 + np.arange(6144, dtype=np.int16)) % 3000).astype(np.int16)).writeto(
        plain)
    subprocess.run(["fpack", "-C", "-r", plain], check=True)
    os.remove(plain)
    out = os.path.join(work, "big.out.fits")
    r = subprocess.run(
        ["/usr/bin/time", "-v", zorcvt, "-y", "--fits-defaults", plain + ".fz[1]", out],
        capture_output=True, text=True, env=dict(os.environ, TMPDIR=tmp),
        stdin=subprocess.DEVNULL, timeout=120)
    peak = [int(line.split(":")[1]) for line in r.stderr.splitlines()
            if "Maximum resident set size" in line]
    check(r.returncode == 0 and peak and peak[0] < 16 * 1024,
          f"48 MiB image: status {r.returncode}, peak {peak} KiB")


def main():
    zorcvt = os.path.abspath(sys.argv[1])
    if shutil.which("fpack") is None or shutil.which("funpack") is None:
        print("fpack and funpack (libcfitsio-bin) are needed")
        return 1
    with tempfile.TemporaryDirectory(prefix="zorcvt-tiles-") as work:
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        for case in CASES:
            compare(zorcvt, work, tmp, case)
        damaged(zorcvt, work, tmp)
        if not sanitized(zorcvt):
            peak_memory(zorcvt, work, tmp)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
