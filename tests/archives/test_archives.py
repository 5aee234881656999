#!/usr/bin/python3
"""One HDU of a multi-extension file, and gzip input, on files that astropy and gzip make.

    test_archives.py ZORCVT

Each selection of an image extension must give, byte for byte, the output of the same HDU written
by astropy as a standalone primary file; a selection that names no HDU, a table, a file cut on
the way and a damaged stream each end the run before the transcript with their message, nothing
created and nothing left in the temporary directory.
"""

import gzip
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits

RECORD = 2880
RNG = np.random.default_rng(20261225)
# Every BITPIX FITS has, 64 among them, which the converter does not take but must walk past.
TYPES = [(8, np.uint8), (16, np.int16), (32, np.int32), (64, np.int64), (-32, np.float32),
         (-64, np.float64)]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def image(bitpix, dtype, shape):
    if bitpix < 0:
        return RNG.normal(100.0, 15.0, shape).astype(dtype)
    info = np.iinfo(dtype)
    return RNG.integers(max(info.min, -30000), min(info.max, 30000), shape, endpoint=True).astype(dtype)


def run(zorcvt, args, tmp):
    """The run with -y and --fits-defaults, so that every BITPIX converts without a question."""
    env = dict(os.environ, TMPDIR=tmp)
    r = subprocess.run([zorcvt, "-y", "--fits-defaults"] + args, capture_output=True, env=env,
                       stdin=subprocess.DEVNULL, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    zorcvt = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="zorcvt-archives-") as work:
        tmp = os.path.join(work, "tmp")
        os.mkdir(tmp)
        os.chdir(work)
        hdus = [fits.PrimaryHDU()]
        for k, (bitpix, dtype) in enumerate(TYPES):
            hdus.append(fits.ImageHDU(image(bitpix, dtype, (17 + k, 61 - k)), name="SCI", ver=k + 1))
        hdus.append(fits.BinTableHDU.from_columns([fits.Column("x", "E", array=np.arange(5.0))],
                                                  name="TAB"))
        hdus.append(fits.ImageHDU(image(-32, np.float32, (40, 30)), name="ERR"))
        hdul = fits.HDUList(hdus)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            hdul.writeto("mef.fits")
            hdul.writeto("astropy.fits.gz")  # astropy's own gzip
        with open("mef.fits", "rb") as f, open("gzip.fits.gz", "wb") as g:
            subprocess.run(["gzip", "-c"], stdin=f, stdout=g, check=True)

        # Each image extension against itself as a primary file.
        with fits.open("mef.fits") as opened:
            for index, h in enumerate(opened):
                if index == 0 or not isinstance(h, fits.ImageHDU) or h.header["BITPIX"] == 64:
                    continue
                standalone = f"primary{index}.fits"
                fits.PrimaryHDU(h.data, header=h.header).writeto(standalone)
                code, out, err = run(zorcvt, [standalone, f"want{index}.fits"], tmp)
                check(code == 0, f"the standalone HDU {index}: status {code}, {err.strip()}")
                want = read(f"want{index}.fits")
                name, ver = h.header["EXTNAME"], h.header.get("EXTVER", 1)
                forms = [f"[{index}]", f"[{name},{ver}]", f"[{name.lower()},{ver:03d}]"]
                if name == "ERR":
                    forms.append("[err]")
                for source in ("mef.fits", "gzip.fits.gz", "astropy.fits.gz"):
                    for form in forms:
                        got = f"got{index}{source}{form}.fits"
                        code, out, err = run(zorcvt, [source + form, got], tmp)
                        check(code == 0 and os.path.exists(got) and read(got) == want,
                              f"{source}{form}: status {code}, {err.strip()}, output "
                              + ("equal" if os.path.exists(got) and read(got) == want else "differs"))
                        check(out.startswith("\nReading the     1 header record from FITS file\n"
                                             "XTENSION= 'IMAGE   '"),
                              f"{source}{form}: the echo does not start at the extension")
        check(not os.listdir(tmp), f"left in the temporary directory: {os.listdir(tmp)}")

        # What names no HDU, what is refused, what is a file.
        with open("mef.fits", "rb") as f:
            whole = f.read()
        with fits.open("mef.fits") as opened:
            third = sum(len(h.header.tostring()) + h._data_size + (-h._data_size % RECORD)
                        for h in opened[:3])
        with open("cut.fits", "wb") as f:  # cut inside the data of HDU 3, before the ones after it
            f.write(whole[: third + RECORD])
        with open("cut.fits.gz", "wb") as f:
            f.write(gzip.compress(whole[: third + RECORD]))
        with open("image.fits[1]", "wb") as f:  # a real file whose name ends in "]"
            f.write(read("primary2.fits"))
        refused = [
            ("mef.fits", "MREAD: ----> NAXIS   =                    0",
             "the primary HDU holds no image (NAXIS = 0); its images: mef.fits[1] (SCI), "
             "mef.fits[2] (SCI), mef.fits[3] (SCI), mef.fits[5] (SCI), mef.fits[6] (SCI) and 1 more"),
            ("mef.fits[NOPE]", "MREAD: No HDU [NOPE] in FITS file"),
            ("mef.fits[SCI,9]", "MREAD: No HDU [SCI,9] in FITS file"),
            ("mef.fits[9]", "MREAD: No HDU [9] in FITS file"),
            ("mef.fits[TAB]", "MREAD: ----> XTENSION= 'BINTABLE'          ",
             "mef.fits[TAB] is a binary table, not an image: select an image HDU by number or EXTNAME"),
            ("mef.fits[7]", "MREAD: ----> XTENSION= 'BINTABLE'          ",
             "mef.fits[7] is a binary table, not an image: select an image HDU by number or EXTNAME"),
            ("mef.fits[4]", "MREAD: ----> BITPIX  =                   64"),
            ("cut.fits[5]", "MREAD: No HDU [5] in FITS file"),
            ("cut.fits[ERR]", "MREAD: No HDU [ERR] in FITS file"),
            ("cut.fits.gz[ERR]", "MREAD: No HDU [ERR] in FITS file"),
            ("gzip.fits.gz[NOPE]", "MREAD: No HDU [NOPE] in FITS file"),
            ("missing.fits[1]", "MREAD: FITS file cannot be opened",
             "cannot open missing.fits: No such file or directory"),
        ]
        for name, message, *hint in refused:
            code, out, err = run(zorcvt, [name, "refused.fits"], tmp)
            hint_line = "".join(f"ZORCVT: {h}\n" for h in hint)
            check(code == 3 and err == f"\n{message}\n{hint_line}",
                  f"{name}: status {code}, stderr {err!r}, want {message!r}")
            check(not os.path.exists("refused.fits"), f"{name}: an output was created")
            if "No HDU" in message:
                check(out == "", f"{name}: a transcript before the message")
        code, out, err = run(zorcvt, ["image.fits[1]", "literal.fits"], tmp)
        check(code == 0 and read("literal.fits") == read("want2.fits"),
              f"the file image.fits[1] was not read as a file: status {code}, {err.strip()}")

        # A damaged stream is refused whole, however far the selection lies from the damage.
        damaged = bytearray(read("gzip.fits.gz"))
        damaged[-7] ^= 0x40
        with open("damaged.fits.gz", "wb") as f:
            f.write(damaged)
        for form in ("", "[1]", "[ERR]"):
            code, out, err = run(zorcvt, ["damaged.fits.gz" + form, "damaged.fits"], tmp)
            check(code == 3 and err == "\nMREAD: Cannot decompress FITS file\n" and out == "",
                  f"damaged.fits.gz{form}: status {code}, stderr {err!r}")
            check(not os.path.exists("damaged.fits"), f"damaged.fits.gz{form}: an output was created")
        check(not os.listdir(tmp), f"left in the temporary directory: {os.listdir(tmp)}")
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("archive checks passed")


if __name__ == "__main__":
    main()
