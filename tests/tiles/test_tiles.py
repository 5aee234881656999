#!/usr/bin/python3
"""Tile-compressed images, on files that fpack compresses in the test.

    test_tiles.py ZORCVT

Each selected tile-compressed HDU must give, byte for byte, the output and the transcript of the
same HDU in funpack's output (one HDU lower where fpack compressed a primary image), and the same
file compressed again with gzip exactly what the .fz gives; a plane of a tile-compressed cube is
the same plane of funpack's output; a damaged tile or gzip stream ends the run with "Cannot
decompress", nothing created and nothing left in the temporary directory.
"""

import gzip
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


def extension_file(path, data, cards=(), primary_cards=()):
    hdu = fits.ImageHDU(data, name="SCI")
    for key, value in cards:
        hdu.header[key] = value
    primary = fits.PrimaryHDU()
    for key, value in primary_cards:
        primary.header[key] = value
    table = fits.BinTableHDU.from_columns([fits.Column(name="A", format="J", array=[1, 2])])
    fits.HDUList([primary, table, hdu]).writeto(path)


def gzipped(path):
    with open(path, "rb") as f, gzip.GzipFile(path + ".gz", "wb", mtime=0) as g:
        shutil.copyfileobj(f, g)
    return path + ".gz"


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
    ("inherit", ["-r"], lambda p: extension_file(p, INT16, [("INHERIT", True)],
                                                 [("OBJECT", "M31"), ("BUNIT", "adu")]),
     "[sci]", "[2]"),
    ("bytes", ["-r"], lambda p: extension_file(p, UINT8), "[2]", "[2]"),
    # Rows longer than a read: each comes in pieces.
    ("widerows", ["-r"], lambda p: primary_file(p, np.resize(INT16, (2, 2_200_000))), "[1]", ""),
    ("dithered", ["-q", "4"], lambda p: extension_file(p, floats(np.float32)), "[2]", "[2]"),
    ("undithered", ["-q0", "4"], lambda p: primary_file(p, floats(np.float64)), "[1]", ""),
    ("zerokept", ["-qz", "4"], lambda p: extension_file(p, floats(np.float32)), "[2]", "[2]"),
    ("lossless", ["-g", "-q", "0"], lambda p: extension_file(p, floats(np.float32)), "[2]",
     "[2]"),
]


def masked(result, names):
    """The run's status, standard output and standard error, each name replaced by its token."""
    texts = []
    for text in result[1:]:
        for path, token in names:
            text = text.replace(path, token)
        texts.append(text)
    return (result[0], *texts)


def same_as_fz(zorcvt, work, tmp, packed, selection, options=()):
    """The run on packed compressed again with gzip is the run on packed, byte for byte."""
    label = " ".join([*options, os.path.basename(packed) + ".gz" + selection])
    runs = []
    for name in (packed + selection, gzipped(packed) + selection):
        out = os.path.join(work, "same.fits")
        result = run(zorcvt, [*options, name, out], tmp)
        runs.append((masked(result, [(name, "IN"), (out, "OUT")]),
                     read(out) if os.path.exists(out) else None))
        if os.path.exists(out):
            os.remove(out)
    check(runs[0][0][0] == 0 and runs[0][1] is not None, f"{label}: the .fz run failed")
    check(runs[0][0] == runs[1][0], f"{label}: status or transcript differ:\n{runs[1][0]}\n----\n"
          f"{runs[0][0]}")
    check(runs[0][1] == runs[1][1], f"{label}: outputs differ")
    check(os.listdir(tmp) == [], f"{label}: left in TMPDIR: {os.listdir(tmp)}")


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
    for options in ((), ("--keep-header",)):
        same_as_fz(zorcvt, work, tmp, packed, packed_selection, options)


# Cubes: name, fpack options, maker of the plain file, and the planes as (tail in the compressed
# file, tail in funpack's output).
CUBE16 = RNG.integers(-500, 4000, (4, 30, 50), endpoint=True).astype(np.int16)
CUBES = [
    ("cube16", ["-r"], lambda p: extension_file(p, CUBE16, [("CRPIX3", 2.5), ("INHERIT", True)],
                                                [("OBJECT", "M31")]),
     [("[2][*,*,1]", "[2][*,*,1]"), ("[SCI][*,*,3]", "[SCI][*,*,3]")]),
    ("cubeprimary", ["-r", "-t", "50,30,2"], lambda p: primary_file(p, CUBE16.astype(np.int32)),
     [("[1][*,*,2]", "[*,*,2]"), ("[1][*,*,4]", "[0][*,*,4]")]),
    ("cubefloat", ["-q", "4"],
     lambda p: extension_file(p, RNG.normal(100, 9, (3, 20, 40)).astype(np.float32)),
     [("[2][*,*,2]", "[2][*,*,2]")]),
    ("cube4d", ["-q", "4", "-t", "40,7"],
     lambda p: extension_file(p, RNG.normal(100, 9, (3, 2, 20, 40)).astype(np.float32)),
     [("[2][*,*,2,3]", "[2][*,*,2,3]"), ("[SCI][*,*,1,1]", "[2][*,*,1,1]")]),
]


def cube_planes(zorcvt, work, tmp):
    """Each plane, of the .fz and of the .fz compressed again, is the plane of funpack's output."""
    for name, options, make, planes in CUBES:
        plain = os.path.join(work, name + ".fits")
        make(plain)
        subprocess.run(["fpack", "-C", *options, plain], check=True)
        os.remove(plain)
        packed = plain + ".fz"
        subprocess.run(["funpack", "-C", packed], check=True)
        for ours, theirs in planes:
            want_out = os.path.join(work, "want.fits")
            want = run(zorcvt, [plain + theirs, want_out], tmp)
            want = (masked(want, [(plain + theirs, "IN"), (want_out, "OUT")]), read(want_out))
            os.remove(want_out)
            check(want[0][0] == 0, f"{name}{theirs} of funpack's output: {want[0]}")
            for source in (packed, gzipped(packed)):
                out = os.path.join(work, "got.fits")
                got = run(zorcvt, [source + ours, out], tmp)
                got = (masked(got, [(source + ours, "IN"), (out, "OUT")]),
                       read(out) if os.path.exists(out) else None)
                if os.path.exists(out):
                    os.remove(out)
                label = os.path.basename(source) + ours
                check(got[0] == want[0], f"{label}: status or transcript differ:\n{got[0]}\n"
                      f"----\n{want[0]}")
                check(got[1] == want[1], f"{label}: outputs differ")
                check(os.listdir(tmp) == [], f"{label}: left in TMPDIR: {os.listdir(tmp)}")


def cube_refusals(zorcvt, work, tmp):
    """Sections that fit no plane name no HDU; a whole cube is refused with a hint whose form
    converts."""
    cube = os.path.join(work, "cube16.fits.fz")
    flat = os.path.join(work, "gzip2.fits.fz")
    out = os.path.join(work, "refused.fits")
    for name in (cube + "[2][*,*,5]", cube + ".gz[SCI][*,*,0]", cube + "[2][*,*,1,1]",
                 flat + "[2][*,*,1]", cube + "[1][*,*,1]"):
        tail = name[name.index("["):]
        status, stdout, stderr = run(zorcvt, [name, out], tmp)
        check(status == 3 and stdout.strip() == "" and
              stderr.lstrip("\n").startswith(f"MREAD: No HDU {tail} in FITS file\n"),
              f"{name}: status {status}: {stdout[:80]!r} {stderr!r}")
        check(not os.path.exists(out), f"{name}: output created")
        check(os.listdir(tmp) == [], f"{name}: left in TMPDIR: {os.listdir(tmp)}")
    for source in (cube, cube + ".gz"):
        status, _, stderr = run(zorcvt, [source + "[2]", out], tmp)
        form = f"'{source}[2][*,*,1]'"
        check(status == 3 and f"a cube of 4 planes: convert one at a time, the first as {form}"
              in stderr, f"{source}[2]: status {status}: {stderr!r}")
        status = run(zorcvt, [form.strip("'"), out], tmp)[0]
        check(status == 0 and os.path.exists(out), f"the hint's {form}: status {status}")
        if os.path.exists(out):
            os.remove(out)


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
    # The damaged tile, also inside a sound gzip stream; a sound tile inside a gzip stream
    # damaged in the middle of the compressed HDU, or at its end (the check value).
    sound = os.path.join(work, "sound.fits")
    extension_file(sound, INT32)
    subprocess.run(["fpack", "-C", "-g1", sound], check=True)
    stream = bytearray(read(gzipped(sound + ".fz")))
    middle, end = bytearray(stream), bytearray(stream)
    middle[len(stream) * 2 // 3] ^= 0x5A
    end[-6] ^= 0x01
    cases = [("damaged tile", packed), ("damaged tile in gzip", gzipped(packed))]
    for label, data in (("damaged gzip stream", middle), ("damaged gzip check value", end)):
        path = os.path.join(work, label.replace(" ", "_") + ".fits.fz.gz")
        with open(path, "wb") as f:
            f.write(data)
        cases.append((label, path))
    out = os.path.join(work, "damaged.out.fits")
    for label, path in cases:
        status, stdout, stderr = run(zorcvt, [path + "[2]", out], tmp)
        check(status == 3 and "MREAD: Cannot decompress FITS file" in stdout + stderr,
              f"{label}: status {status}: {stdout}{stderr}")
        check(not os.path.exists(out), f"{label}: output created")
        check(os.listdir(tmp) == [], f"{label}: left in TMPDIR: {os.listdir(tmp)}")


def sanitized(zorcvt):
    """Whether the program carries a sanitizer's runtime, whose own memory passes any bound."""
    ldd = subprocess.run(["ldd", zorcvt], capture_output=True, text=True)
    return "libasan" in ldd.stdout or "libtsan" in ldd.stdout


def peak_kib(zorcvt, name, out, tmp):
    """The run's status and peak resident memory in KiB."""
    r = subprocess.run(
        ["/usr/bin/time", "-v", zorcvt, "-y", "--fits-defaults", name, out],
        capture_output=True, text=True, env=dict(os.environ, TMPDIR=tmp),
        stdin=subprocess.DEVNULL, timeout=120)
    peak = [int(line.split(":")[1]) for line in r.stderr.splitlines()
            if "Maximum resident set size" in line]
    return r.returncode, peak[0] if peak else None


def peak_memory(zorcvt, work, tmp):
    """A 48 MiB image, and a plane of a 64 MiB cube (inside gzip too), keep the run below 16 MiB:
    nothing holds the image, or its header's data, or the decompressed gzip stream."""
    plain = os.path.join(work, "big.fits")
    rows = np.arange(4096, dtype=np.int16)[:, None]
    fits.PrimaryHDU(((rows * 7 + np.arange(6144, dtype=np.int16)) % 3000).astype(np.int16)).writeto(
        plain)
    subprocess.run(["fpack", "-C", "-r", plain], check=True)
    os.remove(plain)
    cube = os.path.join(work, "bigcube.fits")
    planes = np.arange(8, dtype=np.int16)[:, None, None]
    rows = np.arange(2048, dtype=np.int16)[None, :, None]
    data = (planes * 11 + rows * 7 + np.arange(2048, dtype=np.int16)) % 3000
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(data.astype(np.int16))]).writeto(cube)
    del data
    subprocess.run(["fpack", "-C", "-r", cube], check=True)
    os.remove(cube)
    out = os.path.join(work, "big.out.fits")
    for name in (plain + ".fz[1]", cube + ".fz[1][*,*,6]", gzipped(cube + ".fz") + "[1][*,*,6]"):
        status, peak = peak_kib(zorcvt, name, out, tmp)
        check(status == 0 and peak is not None and peak < 16 * 1024,
              f"{os.path.basename(name)}: status {status}, peak {peak} KiB")
        check(os.listdir(tmp) == [], f"{os.path.basename(name)}: left in TMPDIR: {os.listdir(tmp)}")
        if os.path.exists(out):
            os.remove(out)


def loads_cfitsio(zorcvt, name, out, tmp):
    """The run's status, and whether the dynamic loader loaded cfitsio's library during it."""
    env = dict(os.environ, TMPDIR=tmp, LD_DEBUG="libs")
    r = subprocess.run([zorcvt, "-y", "--fits-defaults", name, out], capture_output=True,
                       env=env, stdin=subprocess.DEVNULL, timeout=120)
    if os.path.exists(out):
        os.remove(out)
    return r.returncode, b"libcfitsio.so" in r.stderr


def library_on_demand(zorcvt, work, tmp):
    """cfitsio and the thirty libraries it needs are loaded by a run that reads a tile-compressed
    image, and by no other: loaded at every start, they more than double the time of a small
    conversion. Where the library cannot be loaded, such an image is refused as a table is."""
    image = os.path.join(work, "ondemand-primary.fits")
    fits.PrimaryHDU(floats(np.float32)).writeto(image)
    plain = os.path.join(work, "ondemand.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(floats(np.float32))]).writeto(plain)
    subprocess.run(["fpack", "-C", "-r", "-O", plain + ".fz", plain], check=True)
    out = os.path.join(work, "ondemand.out.fits")
    for name, wanted in ((image, False), (plain + "[1]", False), (plain + ".fz[1]", True)):
        status, loaded = loads_cfitsio(zorcvt, name, out, tmp)
        check(status == 0 and loaded == wanted,
              f"{os.path.basename(name)}: status {status}, cfitsio loaded: {loaded}")
    found = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout.splitlines()
    paths = [line.split("=> ")[1] for line in found if "libcfitsio.so." in line and "=> " in line]
    mount = shutil.which("unshare") and paths and os.geteuid() == 0
    if not mount:
        print("skipped: a run without cfitsio's library needs unshare and root")
        return
    library = os.path.realpath(paths[0])
    script = f'mount --bind /dev/null "{library}" && exec "$@"'
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                        zorcvt, "-y", "--fits-defaults", plain + ".fz[1]", out],
                       capture_output=True, env=dict(os.environ, TMPDIR=tmp),
                       stdin=subprocess.DEVNULL, timeout=120)
    text = (r.stdout + r.stderr).decode(errors="replace")
    check(r.returncode == 3 and "tile-compressed image" in text,
          f"without cfitsio's library: status {r.returncode}:\n{text}")
    check(not os.path.exists(out), "without cfitsio's library: output created")
    check(os.listdir(tmp) == [], f"without cfitsio's library: left in TMPDIR: {os.listdir(tmp)}")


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
        cube_planes(zorcvt, work, tmp)
        cube_refusals(zorcvt, work, tmp)
        damaged(zorcvt, work, tmp)
        library_on_demand(zorcvt, work, tmp)
        if not sanitized(zorcvt):
            peak_memory(zorcvt, work, tmp)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
