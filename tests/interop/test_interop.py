#!/usr/bin/python3
"""ZORCVT's output read by independent FITS software.

    test_interop.py astropy    ZORCVT SAMPLE.fits
    test_interop.py cfitsio    ZORCVT SAMPLE.fits
    test_interop.py fitsverify ZORCVT SAMPLE.fits

Each fixture below is a small FITS image written by this script; ZORCVT converts it into a fresh
temporary directory and the named tool judges the output:

astropy     opens it (uint=False, so that a BZERO of 32768 is not taken as unsigned data), sees
            BITPIX 16, two axes and the shape (NAXIS2, NAXIS1), reads the header values back,
            turns every undefined input pixel into NaN and gives back every defined pixel within
            what the output allows. Floating-point input: the codes scaled in double precision
            by the BSCALE and BZERO cards lie within half a step (BSCALE) of the input value,
            plus half a unit of the 10th digit of BZERO, plus 32767 times half a unit of the
            10th digit of BSCALE, for every pixel that was not clamped; astropy's own reading
            (it scales in single precision) within that plus its two single-precision roundings.
            Integer input: one step for the truncation plus the roundings of the cards. 16-bit
            input keeps its codes and its own BSCALE, BZERO and BLANK. For the cases marked sky
            (celestial and solar axes, with a CD or PC matrix, CROTA2, CUNIT, poles, PV cards
            and frames as other software writes them, survey images with a frame and no
            EQUINOX or with neither) and the sample, the world coordinates of the output agree
            with the input's (astropy.wcs), and on the sky: each header in the frame astropy
            infers from it, placed by pixel_to_skycoord and taken to ICRS. The header carries
            texts longer than their slots whole and the reference point as FITS defaults it.
cfitsio     the same checks, with the pixels read by cfitsio's own image read (libcfitsio through
            ctypes), which scales in double precision and turns undefined pixels into NaN, and
            the header values read by cfitsio's keyword reads.
fitsverify  finds nothing at all, but for the warning that BSCALE is 0 in the output of a
            constant image (cases marked constant); its exit status counts findings, so the
            report itself is parsed.

The shipped sample goes through the same checks, and so do files made the way other software
makes them: astropy HDULists with image extensions of every BITPIX, integers without BSCALE,
plain and as .fits.gz written by gzip and by astropy, each converted through the "[N]" and
"[NAME,VER]" forms with --fits-defaults and -y, and a file as HST archives write it, whose
SCI, ERR and DQ extensions inherit the primary's cards (INHERIT = T), plain and gzip. Every run has SOURCE_DATE_EPOCH set to the time
the script started, so the DATE of an input without one is known. A missing tool is a failure,
never a skip.
"""

import ctypes
import ctypes.util
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

try:
    import numpy as np
except ImportError:
    sys.exit("FAIL: numpy is missing (Debian: apt-get install python3-numpy); run with /usr/bin/python3")

RECORD = 2880
CARD = 80
EPOCH = int(time.time())
RUN_DATE = time.strftime("%Y-%m-%d", time.gmtime(EPOCH))  # the DATE of an input without one


# ----------------------------------------------------------------------------------------------
# Fixture writer: fixed-format cards (values right-justified to column 30, texts quoted from
# column 11), records padded to 2880 bytes, pixels in FITS (big-endian) order.

def card(text):
    assert len(text) <= CARD, text
    return text.ljust(CARD)


def value_card(key, value):
    """A number or logical right-justified to column 30; a float in its shortest exact form."""
    if isinstance(value, bool):
        field = "T" if value else "F"
    elif isinstance(value, (int, np.integer)):
        field = str(int(value))
    else:
        field = repr(float(value)).upper()
    return card(f"{key:<8}= {field:>20} /")


def text_card(key, value, padded=True):
    """A quoted text from column 11, padded inside to 8 characters as FITS writers do."""
    body = value.ljust(8) if padded else value
    return card(f"{key:<8}= '{body}'".ljust(30) + " /")


def fits_file(bitpix, pixels, cards):
    """The whole file: the first five cards, the extra cards, END, then the data records."""
    ny, nx = pixels.shape
    head = [value_card("SIMPLE", True), value_card("BITPIX", bitpix), value_card("NAXIS", 2),
            value_card("NAXIS1", nx), value_card("NAXIS2", ny)]
    naxis3 = [c for c in cards if c.startswith("NAXIS3  =")]
    if naxis3:  # a third axis of length 1: NAXIS must say 3
        head[2] = value_card("NAXIS", 3)
    head += cards + [card("END")]
    header = "".join(head).encode("ascii")
    header += b" " * (-len(header) % RECORD)
    data = big_endian_bytes(pixels)
    return header + data + b"\0" * (-len(data) % RECORD)


def big_endian_bytes(pixels):
    """Floats go through their bit patterns, so that every NaN payload arrives as it was made."""
    if pixels.dtype == np.float32:
        return pixels.view(np.uint32).astype(">u4").tobytes()
    if pixels.dtype == np.float64:
        return pixels.view(np.uint64).astype(">u8").tobytes()
    return pixels.astype(pixels.dtype.newbyteorder(">")).tobytes()


def with_bits(pixels, patterns):
    """The float image with the given bit patterns put at the first pixels, one each."""
    bits = pixels.reshape(-1).view(np.uint32 if pixels.dtype == np.float32 else np.uint64)
    bits[: len(patterns)] = patterns
    return pixels


RNG = np.random.default_rng(20240315)


def uniform(ny, nx, lo, hi, dtype):
    """Random values from lo to hi, lo and hi included (the last two pixels), so the range is known."""
    v = RNG.uniform(lo, hi, ny * nx)
    v[-2:] = lo, hi
    return v.astype(dtype).reshape(ny, nx)


def integers(ny, nx, lo, hi, dtype):
    v = RNG.integers(lo, hi, ny * nx, endpoint=True)
    v[-2:] = lo, hi
    return v.astype(dtype).reshape(ny, nx)


def sprinkle(pixels, code, every):
    """The code at every n-th pixel from the first."""
    pixels.reshape(-1)[::every] = code
    return pixels


F32_SPECIALS = [0xFFFFFFFF, 0x7FC00000, 0x7F800000, 0xFF800000, 0x7FFFFFFF, 0xFFC00001,
                0x80000000, 0x00000000, 0x00000001, 0x007FFFFF]
F64_SPECIALS = [0xFFFFFFFFFFFFFFFF, 0x7FF8000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
                0x8000000000000000, 0x0000000000000001, 0x000FFFFFFFFFFFFF]
CELESTIAL = [text_card("CTYPE1", "RA---TAN"), value_card("CRVAL1", 187.25),
             value_card("CDELT1", -0.000275), value_card("CRPIX1", 64.5),
             text_card("CTYPE2", "DEC--TAN"), value_card("CRVAL2", -12.3125),
             value_card("CDELT2", 0.000275), value_card("CRPIX2", 50.0)]
SCALE_1 = [value_card("BSCALE", 1.0), value_card("BZERO", 0.0)]


@dataclasses.dataclass
class Case:
    name: str
    bitpix: int
    pixels: np.ndarray          # shape (NAXIS2, NAXIS1), in the file's type
    cards: list                 # the header cards after NAXIS2, END excluded
    constant: bool = False      # fitsverify may warn that BSCALE is 0
    sky: bool = False           # the output's world coordinates are those of the input


CASES = [
    Case("8-bit ramp, plain axes, one record over two", 8,
         (np.arange(37 * 53) % 256).astype(np.uint8).reshape(37, 53), SCALE_1),
    Case("8-bit scaled, celestial without EQUINOX, last record over 1440", 8,
         integers(80, 60, 0, 255, np.uint8),
         [value_card("BSCALE", 0.5), value_card("BZERO", -20.0)] + CELESTIAL, sky=True),
    Case("16-bit with BLANK -32768, BSCALE 0.1, an ISO date", 16,
         sprinkle(integers(30, 70, -32767, 32767, np.int16), -32768, 97),
         [value_card("BSCALE", 0.1), value_card("BZERO", 1000.0), value_card("BLANK", -32768),
          text_card("DATE", "2024-03-15")]),
    Case("16-bit without BLANK, celestial", 16,
         sprinkle(integers(20, 90, -500, 20000, np.int16), -32768, 31),
         [value_card("BSCALE", 2.5), value_card("BZERO", -7.0)] + CELESTIAL),
    Case("16-bit with BLANK 7", 16,
         sprinkle(integers(11, 13, -40, 40, np.int16), 7, 5),
         SCALE_1 + [value_card("BLANK", 7)]),
    Case("16-bit with a BLANK outside 16 bits", 16,
         sprinkle(integers(11, 13, -40, 40, np.int16), -32768, 5),
         SCALE_1 + [value_card("BLANK", 100000)]),
    Case("16-bit unsigned style, BZERO 32768", 16,
         integers(16, 16, -32768, 32767, np.int16),
         [value_card("BSCALE", 1.0), value_card("BZERO", 32768.0)]),
    Case("32-bit extremes and blank codes, BSCALE 0.25", 32,
         sprinkle(integers(30, 50, -2**31 + 1, 2**31 - 1, np.int32), -2**31, 13),
         [value_card("BSCALE", 0.25), value_card("BZERO", 100.0), value_card("BLANK", -2**31)]),
    Case("32-bit small range, GLON/GLAT axes", 32,
         integers(25, 41, 1000, 1400, np.int32),
         SCALE_1 + [text_card("CTYPE1", "GLON-CAR"), text_card("CTYPE2", "GLAT-CAR")]),
    Case("-32 with every special pattern, texts longer than their slots", -32,
         with_bits(uniform(47, 61, -250.0, 1750.0, np.float32), F32_SPECIALS),
         CELESTIAL + [value_card("EQUINOX", 2000.0),
                      text_card("OBJECT", "NGC 1234 extended"),
                      text_card("ORIGIN", "NOAO-IRAF FITS Image Kernel July 2003"),
                      text_card("DATE", "2024-03-15"), text_card("BUNIT", "1.0E-17 erg/cm/s/Ang"),
                      value_card("BSCALE", 2.0)], sky=True),
    Case("-64 with specials, a third axis of 1, exponents of three digits", -64,
         with_bits(uniform(9, 400, -3.0e20, 7.0e20, np.float64), F64_SPECIALS),
         [value_card("NAXIS3", 1), text_card("CTYPE1", "LINEAR"), value_card("CRVAL1", 1.0e100),
          value_card("CDELT1", -1.5e-300), value_card("CRPIX1", 0.5),
          text_card("DATE", "15/03/94")]),
    Case("-32 filling its last record exactly", -32,
         uniform(36, 40, -1.0, 1.0, np.float32), []),
    Case("-32 narrow range 32768 +- 0.5, an odd number of data records", -32,
         uniform(31, 70, 32767.52, 32768.49, np.float32),
         [text_card("DATE", "2024-03-15T22:10:05")]),
    Case("-64 sky background 1010 +- 3, control bytes in the texts", -64,
         uniform(50, 64, 1007.13, 1012.94, np.float64),
         [text_card("DATE", "2026-12-23"), text_card("OBJECT", "sky\tfield\x7f"),
          text_card("ORIGIN", "Z\x1bR")]),
    Case("-32 constant with a NaN", -32,
         with_bits(np.full((12, 10), 42.5, np.float32), [0x7FC00000]), [], constant=True),
    Case("32-bit constant", 32,
         np.full((5, 7), 123456, np.int32),
         [value_card("BSCALE", 0.5), value_card("BZERO", 10.0)], constant=True),
    Case("-64 all undefined", -64,
         with_bits(np.zeros((3, 4), np.float64), F64_SPECIALS[:4] * 3), []),
    Case("32-bit all blank codes", 32,
         np.full((4, 6), -2**31, np.int32), SCALE_1),
]


def wcs_cases():
    """Images whose coordinates are described the way other software describes them: astropy's
    WCS.to_header(), and the cards that survey pipelines, solar instruments and older programs
    write. Made with astropy, so built only when the script runs."""
    from astropy.wcs import WCS

    def astropy_cards(ctype, crval, crpix, cd=None, cdelt=None, pc=None, pv=(), frame=None):
        w = WCS(naxis=2)
        w.wcs.ctype, w.wcs.crval, w.wcs.crpix = ctype, crval, crpix
        if cd is not None:
            w.wcs.cd = cd
        else:
            w.wcs.cdelt, w.wcs.pc = cdelt, pc
        w.wcs.set_pv(list(pv))
        if frame:
            w.wcs.radesys = frame[0]
            if frame[1]:
                w.wcs.equinox = frame[1]
        return [card(c.image) for c in w.to_header().cards]

    def rotation(degrees):
        t = np.radians(degrees)
        return [[np.cos(t), -np.sin(t)], [np.sin(t), np.cos(t)]]

    sky = uniform(40, 60, -5.0, 250.0, np.float32)
    return [
        Case("astropy WCS.to_header() of a CD matrix with skew, ICRS", -32, sky,
             astropy_cards(["RA---TAN", "DEC--TAN"], [150.1172, 2.2058], [30.5, 20.5],
                           cd=[[-2.1e-4, 3.5e-5], [4.1e-5, 1.9e-4]], frame=("ICRS", None)),
             sky=True),
        Case("CD cards as survey pipelines write them, FK5 J2000", -32, sky,
             [text_card("CTYPE1", "RA---TAN"), text_card("CTYPE2", "DEC--TAN"),
              value_card("CRVAL1", 210.80242917), value_card("CRVAL2", 54.34875),
              value_card("CRPIX1", 1024.5), value_card("CRPIX2", -300.25),
              value_card("CD1_1", -1.0996e-4), value_card("CD1_2", -1.2e-6),
              value_card("CD2_1", -1.1e-6), value_card("CD2_2", 1.0997e-4),
              text_card("RADESYS", "FK5"), value_card("EQUINOX", 2000.0)], sky=True),
        Case("astropy WCS.to_header(): PC rotated by 30 degrees, SIN with PV cards, FK5", -32, sky,
             astropy_cards(["RA---SIN", "DEC--SIN"], [83.63308, 22.0145], [31.0, 19.0],
                           cdelt=[-2.5e-3, 2.5e-3], pc=rotation(30.0),
                           pv=[(2, 1, 0.0123), (2, 2, -0.0087)], frame=("FK5", 2000.0)),
             sky=True),
        Case("helioprojective axes in arcsec with a rotated PC matrix, as solar instruments write",
             -32, sky,
             [text_card("CTYPE1", "HPLN-TAN"), text_card("CTYPE2", "HPLT-TAN"),
              text_card("CUNIT1", "arcsec"), text_card("CUNIT2", "arcsec"),
              value_card("CDELT1", 0.6), value_card("CDELT2", 0.6),
              value_card("CRPIX1", 30.5), value_card("CRPIX2", 20.5),
              value_card("CRVAL1", -120.5), value_card("CRVAL2", 340.25)]
             + [value_card(f"PC{i}_{j}", rotation(-12.0)[i - 1][j - 1])
                for i in (1, 2) for j in (1, 2)], sky=True),
        Case("a survey image with RADESYS = 'FK5' and no EQUINOX (the equinox 2000)", -32, sky,
             [text_card("CTYPE1", "RA---TAN"), text_card("CTYPE2", "DEC--TAN"),
              value_card("CRVAL1", 210.80242917), value_card("CRVAL2", 54.34875),
              value_card("CRPIX1", 20.5), value_card("CRPIX2", 30.25),
              value_card("CD1_1", -1.0996e-4), value_card("CD1_2", -1.2e-6),
              value_card("CD2_1", -1.1e-6), value_card("CD2_2", 1.0997e-4),
              text_card("RADESYS", "FK5"), text_card("BUNIT", "nanomaggy")], sky=True),
        Case("a survey image with RADESYS = 'ICRS' and no EQUINOX", -32, sky,
             [text_card("CTYPE1", "RA---SIN"), text_card("CTYPE2", "DEC--SIN"),
              value_card("CRVAL1", 53.1625), value_card("CRVAL2", -27.79139),
              value_card("CRPIX1", 30.5), value_card("CRPIX2", 20.5),
              value_card("CDELT1", -8.3333e-5), value_card("CDELT2", 8.3333e-5),
              text_card("RADESYS", "ICRS")], sky=True),
        Case("neither EQUINOX nor RADESYS (ICRS to FITS readers), DEC before RA", -32, sky,
             [text_card("CTYPE1", "DEC--TAN"), text_card("CTYPE2", "RA---TAN"),
              value_card("CRVAL1", -12.3125), value_card("CRVAL2", 187.25),
              value_card("CRPIX1", 64.5), value_card("CRPIX2", 50.0),
              value_card("CD1_1", 2.75e-4), value_card("CD2_2", -2.75e-4)], sky=True),
        Case("a spectra template: CRVAL1 and CD1_1 without CRPIX1", -32, sky,
             [text_card("CTYPE1", "LINEAR"), value_card("CRVAL1", 3.5682),
              value_card("CD1_1", 1.0e-4), text_card("OBJECT", "HD 140283 template")], sky=True),
        Case("CROTA2 with CDELT, as older programs write, FK4 B1950", -32, sky,
             [text_card("CTYPE1", "RA---TAN"), text_card("CTYPE2", "DEC--TAN"),
              value_card("CRVAL1", 10.68458), value_card("CRVAL2", 41.26917),
              value_card("CDELT1", -2.7777778e-4), value_card("CDELT2", 2.7777778e-4),
              value_card("CRPIX1", 30.0), value_card("CRPIX2", 20.0),
              value_card("CROTA2", 23.5), value_card("EQUINOX", 1950.0)], sky=True),
    ]


# ----------------------------------------------------------------------------------------------
# What the output should say: the undefined mask and the physical values of the input, and the
# header values carried over.

def input_values(bitpix, pixels, cards):
    """(undefined, values): which pixels the input leaves undefined, and the physical values.
    Floating-point data are taken as they stand; integer data with their BSCALE and BZERO, which
    the fixtures keep exact in 32 bits, the precision in which the converter holds them."""
    if bitpix < 0:
        return ~np.isfinite(pixels), pixels.astype(np.float64)
    bscale, bzero = header_value(cards, "BSCALE"), header_value(cards, "BZERO") or 0.0
    assert np.float32(bscale) == bscale and np.float32(bzero) == bzero, "scales not exact in 32 bits"
    undefined = pixels == -2**31 if bitpix == 32 else np.zeros(pixels.shape, bool)
    return undefined, pixels.astype(np.float64) * bscale + bzero


def header_value(cards, key):
    """The value of KEY among the fixture's cards, as a FITS reader takes it, or None."""
    for c in cards:
        if c.startswith(f"{key:<8}= "):
            field = c[10:30].strip() if c[10] != "'" else c[11:c.index("'", 11)].rstrip()
            return field if c[10] == "'" else float(field)
    return None


def has_key(cards, key):
    return any(c.startswith(f"{key:<8}= ") for c in cards)


def carried_header(cards):
    """The header values the output should carry, by keyword, from the input's cards: CRVALn and
    CRPIXn of an axis with coordinate cards 0 when absent (1 on an axis without any), CTYPE cut to
    8 and DATE to 10 characters, the other texts whole, each byte outside printable ASCII shown as
    "?"; for celestial axes EQUINOX, 2000 for a FK5 frame without it, otherwise 1950, and for
    equatorial axes without EQUINOX and a frame RADESYS = 'ICRS'."""
    want = {}
    for n in (1, 2):
        axis = any(has_key(cards, f"{k}{n}") for k in ("CTYPE", "CRVAL", "CRPIX", "CDELT", "CUNIT"))
        axis = axis or any(has_key(cards, f"{m}{n}_{j}") for m in ("CD", "PC") for j in (1, 2))
        for key in (f"CRVAL{n}", f"CDELT{n}", f"CRPIX{n}"):
            v = header_value(cards, key)
            want[key] = v if v is not None else 0.0 if axis and key[:5] != "CDELT" else 1.0
    for key, width in [("CTYPE1", 8), ("CTYPE2", 8), ("OBJECT", 68), ("ORIGIN", 68),
                       ("DATE", 10), ("BUNIT", 68)]:
        want[key] = re.sub(r"[^\x20-\x7e]", "?", (header_value(cards, key) or "")[:width].rstrip())
    want["DATE"] = want["DATE"] or RUN_DATE
    types = (want["CTYPE1"][:4], want["CTYPE2"][:4])
    frame = header_value(cards, "RADESYS") or header_value(cards, "RADECSYS")
    if any(t in ("RA--", "HA--", "DEC-") for t in types):
        fk5 = frame is not None and frame.startswith("FK5") and not has_key(cards, "EQUINOX")
        want["EQUINOX"] = header_value(cards, "EQUINOX") or (2000.0 if fk5 else 1950.0)
    if sorted(types) == ["DEC-", "RA--"] and frame is None and not has_key(cards, "EQUINOX"):
        want["RADESYS"] = "ICRS"
    return want


def blank_of_16bit_copy(cards):
    """BLANK of a 16-bit copy: the input's when it is a whole 16-bit number, else -32768."""
    b = header_value(cards, "BLANK")
    return int(b) if b is not None and b == int(b) and -32768 <= b <= 32767 else -32768


# ----------------------------------------------------------------------------------------------
# Running the converter

class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def convert(zorcvt, input_bytes, bitpix, workdir):
    """Runs ZORCVT on the bytes (answering the 16-bit question) and returns the output's path."""
    src, out = os.path.join(workdir, "in.fits"), os.path.join(workdir, "out.fits")
    with open(src, "wb") as f:
        f.write(input_bytes)
    return run_on(zorcvt, src, out, answer=b"y\n" if bitpix == 16 else b"")


def run_on(zorcvt, src, out, answer=b"", options=()):
    """Runs ZORCVT with these options and the answer on its standard input, checks that it
    converted and returns the output's path."""
    run = subprocess.run([zorcvt, *options, src, out], input=answer, capture_output=True,
                         timeout=120, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
    tail = run.stdout.decode(errors="replace").rstrip().splitlines()[-1:]
    check(run.returncode == 0 and run.stdout.endswith(b"\nDone\n") and not run.stderr,
          f"ZORCVT ended with status {run.returncode}, last line |{''.join(tail)}|,"
          f" stderr |{run.stderr.decode(errors='replace').strip()}|")
    return out


# ----------------------------------------------------------------------------------------------
# astropy

def f32_ulp(x):
    return float(np.spacing(np.float32(abs(x)))) if np.isfinite(np.float32(x)) else 0.0


def cfitsio_pixels(path):
    """The image as cfitsio's fits_read_img gives it: scaled in double precision, NaN where the
    pixel is undefined."""
    lib = ctypes.CDLL(ctypes.util.find_library("cfitsio") or "libcfitsio.so.10")
    ptr, status = ctypes.c_void_p(), ctypes.c_int(0)
    lib.ffopen.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_int,
                           ctypes.POINTER(ctypes.c_int)]
    lib.ffgisz.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_long),
                           ctypes.POINTER(ctypes.c_int)]
    lib.ffgpv.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong,
                          ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                          ctypes.POINTER(ctypes.c_int)]
    lib.ffclos.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.ffopen(ctypes.byref(ptr), path.encode(), 0, ctypes.byref(status))
    check(status.value == 0, f"cfitsio cannot open the output: status {status.value}")
    axes = (ctypes.c_long * 2)()
    lib.ffgisz(ptr, 2, axes, ctypes.byref(status))
    n = axes[0] * axes[1]
    values = np.zeros(n, dtype=np.float64)
    null, anynul = ctypes.c_double(float("nan")), ctypes.c_int(0)
    TDOUBLE = 82
    lib.ffgpv(ptr, TDOUBLE, 1, n, ctypes.byref(null), values.ctypes.data_as(ctypes.c_void_p),
              ctypes.byref(anynul), ctypes.byref(status))
    closed = ctypes.c_int(0)
    lib.ffclos(ptr, ctypes.byref(closed))
    check(status.value == 0, f"cfitsio cannot read the image: status {status.value}")
    return values.reshape(axes[1], axes[0])


def cfitsio_check_header(path, want):
    """The header values of want as cfitsio reads them (fits_read_key_str and _dbl), against
    want: texts whole, the frame, the reference point."""
    lib = ctypes.CDLL(ctypes.util.find_library("cfitsio") or "libcfitsio.so.10")
    ptr, status = ctypes.c_void_p(), ctypes.c_int(0)
    lib.ffopen.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, ctypes.c_int,
                           ctypes.POINTER(ctypes.c_int)]
    lib.ffgkys.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                           ctypes.POINTER(ctypes.c_int)]
    lib.ffgkyd.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double),
                           ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.ffclos.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    lib.ffopen(ctypes.byref(ptr), path.encode(), 0, ctypes.byref(status))
    check(status.value == 0, f"cfitsio cannot open the output: status {status.value}")
    try:
        for key, v in want.items():
            comment = ctypes.create_string_buffer(81)
            if isinstance(v, str):
                text = ctypes.create_string_buffer(81)
                lib.ffgkys(ptr, key.encode(), text, comment, ctypes.byref(status))
                got = text.value.decode("ascii")
            else:
                number = ctypes.c_double(0.0)
                lib.ffgkyd(ptr, key.encode(), ctypes.byref(number), comment, ctypes.byref(status))
                got = number.value
            check(status.value == 0, f"cfitsio cannot read {key}: status {status.value}")
            ok = got == v if isinstance(v, str) else abs(got - v) <= 6e-9 * abs(v)
            check(ok, f"cfitsio reads {key} {got!r}, want {v!r}")
    finally:
        closed = ctypes.c_int(0)
        lib.ffclos(ptr, ctypes.byref(closed))


def astropy_check(path, bitpix, pixels, cards, reader="astropy"):
    """The output read by astropy (or its pixels by cfitsio) against the input's pixels and
    header cards."""
    from astropy.io import fits

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the BLANK keyword notice when integer data become float
        with fits.open(path, uint=False, do_not_scale_image_data=False) as hdul:
            check(len(hdul) == 1, f"{len(hdul)} HDUs")
            header = hdul[0].header.copy()  # before .data: scaling takes BLANK out of the header
            back = np.array(hdul[0].data, dtype=np.float64)
    if reader == "cfitsio":
        back = cfitsio_pixels(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with fits.open(path, uint=False, do_not_scale_image_data=True) as hdul:
            codes = np.array(hdul[0].data)

    ny, nx = pixels.shape
    check(header["BITPIX"] == 16 and header["NAXIS"] == 2, f"BITPIX {header['BITPIX']}, NAXIS {header['NAXIS']}")
    check((header["NAXIS1"], header["NAXIS2"]) == (nx, ny) and back.shape == (ny, nx),
          f"axes {header['NAXIS1']} x {header['NAXIS2']}, shape {back.shape}, want ({ny}, {nx})")
    check(codes.dtype.kind == "i" and codes.dtype.itemsize == 2, f"raw data of type {codes.dtype}")
    check_carried_header(header, carried_header(cards))
    if reader == "cfitsio":
        cfitsio_check_header(path, carried_header(cards))
    S, Z = float(header["BSCALE"]), float(header["BZERO"])

    if bitpix == 16:
        blank = blank_of_16bit_copy(cards)
        check(header["BLANK"] == blank, f"BLANK {header['BLANK']}, want {blank}")
        check(np.array_equal(codes, pixels), "16-bit codes differ from the input's")
        bscale, bzero = header_value(cards, "BSCALE"), header_value(cards, "BZERO") or 0.0
        check((S, Z) == (bscale, bzero), f"BSCALE {S}, BZERO {Z}, want the input's {bscale}, {bzero}")
        values = codes.astype(np.float64) * bscale + bzero
        scanned_range(header, values[codes != -32768])  # the scan leaves out -32768 only
        undefined = codes == blank
        bound = np.zeros(values.shape)
    elif bitpix < 0:
        check(header["BLANK"] == -32768 and isinstance(header["BLANK"], int),
              f"BLANK {header['BLANK']!r}, want the integer -32768")
        undefined, values = input_values(bitpix, pixels, cards)
        scanned_range(header, values[~undefined])
        check_float_scaling(codes, header, values, undefined)
        bound = np.full(values.shape, ten_digit_bound(header))
    else:
        check(header["BLANK"] == -32768 and isinstance(header["BLANK"], int),
              f"BLANK {header['BLANK']!r}, want the integer -32768")
        undefined, values = input_values(bitpix, pixels, cards)
        bound = np.full(values.shape, value_bound(header, scanned_range(header, values[~undefined])))
    values = np.where(undefined, 0.0, values)
    if bitpix < 0:
        # astropy scales 16-bit data in single precision: the product and the sum each rounded.
        product = np.abs(codes.astype(np.float64) * S)
        bound += 0.5 * (f32_spacing(values) + f32_spacing(product))
        not_clamped = ~clamped(values, header)
        undefined_or_clamped = undefined | ~not_clamped
    else:
        # astropy scales 16-bit data in single precision: a few 32-bit roundings of the largest term.
        bound += 2.0**-21 * (32767 * abs(S) + abs(Z) + np.abs(values))
        undefined_or_clamped = undefined

    check(np.array_equal(np.isnan(back), undefined),
          f"{int(np.sum(np.isnan(back) & ~undefined))} defined pixels read back as NaN, "
          f"{int(np.sum(~np.isnan(back) & undefined))} undefined pixels do not")
    err = np.where(undefined_or_clamped, 0.0, np.abs(np.nan_to_num(back) - values))
    worst = np.unravel_index(np.argmax(err - bound), err.shape)
    check(np.all(err <= bound), f"pixel {worst}: {back[worst]!r} read back for {values[worst]!r}, "
                                f"error {err[worst]:.6g} > allowed {bound[worst]:.6g}")


def f32_spacing(x):
    """The step of single precision at |x|, elementwise."""
    return np.spacing(np.abs(x).astype(np.float32)).astype(np.float64)


def tenth_digit(x):
    """Half a unit of the 10th significant digit of a card value, and a little for the double
    arithmetic."""
    return 0.5 * 10.0 ** (np.floor(np.log10(abs(x))) - 9) if x != 0 else 0.0


def ten_digit_bound(header):
    """The allowed error of a floating-point pixel: half a step, the 10th digit of BZERO and 32767
    times the 10th digit of BSCALE."""
    S, Z = float(header["BSCALE"]), float(header["BZERO"])
    return 0.5 * abs(S) + tenth_digit(Z) + 32767 * tenth_digit(S)


def clamped(values, header):
    """Pixels whose exact quotient rounds beyond -32767..32767: their code is the nearest end."""
    S, Z = float(header["BSCALE"]), float(header["BZERO"])
    if S == 0:
        return np.zeros(values.shape, bool)
    return np.abs(np.round((values - Z) / S)) > 32767


def check_float_scaling(codes, header, values, undefined):
    """The codes scaled in double precision by the written cards against the input values; the
    cards name the 32-bit values exactly (a 32-bit real read back from ten digits is itself)."""
    S, Z = float(header["BSCALE"]), float(header["BZERO"])
    for key, v in (("BSCALE", S), ("BZERO", Z)):
        check(float(np.float32(v)) == v or abs(float(np.float32(v)) - v) <= tenth_digit(v),
              f"{key} {v!r} is no 32-bit value within its 10th digit")
    back = codes.astype(np.float64) * S + Z
    skip = undefined | clamped(values, header)
    err = np.where(skip, 0.0, np.abs(back - np.where(undefined, 0.0, values)))
    bound = ten_digit_bound(header)
    worst = np.unravel_index(np.argmax(err), err.shape)
    check(np.all(err <= bound), f"pixel {worst}: {back[worst]!r} in double precision for "
                                f"{values[worst]!r}, error {err[worst]:.6g} > allowed {bound:.6g}")


def near_7_digits(got, want):
    """A 32-bit value printed with 7 significant digits, against the value it rounds."""
    return abs(got - want) <= 5e-7 * abs(want) + f32_ulp(want)


def scanned_range(header, defined):
    """The DATAMIN and DATAMAX cards against the range of the defined values, rounded to 32 bits;
    None when nothing is defined (the cards then keep the scan's start values 1E34 and -1E34)."""
    if defined.size == 0:
        check((header["DATAMIN"], header["DATAMAX"]) == (1.0e34, -1.0e34),
              f"DATAMIN {header['DATAMIN']}, DATAMAX {header['DATAMAX']} of an all-undefined image")
        return None
    dmin, dmax = float(np.float32(defined.min())), float(np.float32(defined.max()))
    for key, v in (("DATAMIN", dmin), ("DATAMAX", dmax)):
        check(near_7_digits(header[key], v), f"{key} {header[key]!r}, want {v!r}")
    return dmin, dmax


def value_bound(header, extremes):
    """Allowed error of a converted pixel: one step, plus 32767 times the rounding of the BSCALE
    card, plus the rounding of the BZERO card, both against the exact scaling of the range."""
    if extremes is None:
        return 0.0
    dmin, dmax = extremes
    S, Z = float(header["BSCALE"]), float(header["BZERO"])
    q = (dmax - dmin) / 65534
    z = dmin + 32767 * q
    cancelled = 2.0**-40 * (abs(dmin) + abs(dmax))  # what is left of z when the range is symmetric
    check(near_7_digits(S, q) and abs(Z - z) <= 5e-7 * abs(z) + f32_ulp(z) + cancelled,
          f"BSCALE {S!r}, BZERO {Z!r}, want {q!r}, {z!r}")
    round_scale = abs(S - q) + f32_ulp(q)
    round_zero = abs(Z - z) + f32_ulp(z) + f32_ulp(dmin)
    return abs(S) + 32767 * round_scale + round_zero


def check_carried_header(header, want):
    for key, v in want.items():
        check(key in header, f"no {key} card")
        got = header[key]
        if isinstance(v, str):
            check(got == v, f"{key} |{got}|, want |{v}|")
        else:
            check(abs(got - v) <= 6e-9 * abs(v), f"{key} {got!r}, want {v!r}")
    if "EQUINOX" not in want:
        check("EQUINOX" not in header, "an EQUINOX card on plain axes")


def sky_check(src, out, cards, src_header=None):
    """The world coordinates of the output (astropy.wcs) against the input's at the four corners
    and the centre, within 1e-6 degree; for celestial axes also each in the frame astropy infers
    from its own header (wcs_to_celestial_frame: RADESYS, EQUINOX, ICRS without either), placed
    by pixel_to_skycoord and both taken to ICRS, within 1e-6 degree, and the two frames the same.
    src_header, when given, is the input's header as readers take it (an extension with the cards
    it inherits), in place of the header of the file src."""
    from astropy import units
    from astropy.io import fits
    from astropy.wcs import WCS
    from astropy.wcs.utils import pixel_to_skycoord, wcs_to_celestial_frame

    def world(header):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # wcslib's notes on what it completes (MJDREF, ...)
            w = WCS(header)
            w.wcs.set()
            ny, nx = header["NAXIS2"], header["NAXIS1"]
            x = np.array([0, nx - 1, 0, nx - 1, (nx - 1) / 2])
            y = np.array([0, 0, ny - 1, ny - 1, (ny - 1) / 2])
            lon, lat = w.all_pix2world(x, y, 0)
            try:
                sky = pixel_to_skycoord(x, y, w, origin=0).icrs
            except ValueError:  # no celestial axes, or a frame astropy does not know (solar)
                sky = None
        to_deg = [units.Unit(str(u) or "deg").to(units.deg) for u in w.wcs.cunit]
        return w, lon * to_deg[0], lat * to_deg[1], sky

    w_in, lon_in, lat_in, sky_in = world(src_header if src_header is not None
                                         else fits.getheader(src))
    w_out, lon_out, lat_out, sky_out = world(fits.getheader(out))
    off = max(np.max(np.abs((lon_out - lon_in + 180.0) % 360.0 - 180.0)),
              np.max(np.abs(lat_out - lat_in)))
    check(off <= 1e-6, f"world coordinates {off:.3g} degree off: {list(zip(lon_out, lat_out))}"
                       f" for {list(zip(lon_in, lat_in))}")
    check((sky_in is None) == (sky_out is None), "a celestial frame in one header only")
    if sky_in is not None:
        f_in, f_out = wcs_to_celestial_frame(w_in), wcs_to_celestial_frame(w_out)
        check(f_in.is_equivalent_frame(f_out), f"frame {f_out}, want {f_in}")
        icrs_off = float(np.max(sky_in.separation(sky_out).deg))
        check(icrs_off <= 1e-6, f"{icrs_off:.3g} degree apart in ICRS, frame {f_out} for {f_in}")


# ----------------------------------------------------------------------------------------------
# fitsverify

# The one finding the output of a constant image may have: its BSCALE is 0. Anything else fails.
BSCALE_0 = re.compile(r"\*\*\* Warning: Keyword #18, BSCALE: The scaling factor is 0\.\s*$")
SUMMARY = re.compile(r"\*\*\*\* Verification found (\d+) warning\(s\) and (\d+) error\(s\)\. \*\*\*\*")


def fitsverify_findings(report):
    """Each finding: its '*** Error:' or '*** Warning:' line with its indented continuation."""
    findings, open_ = [], False
    for line in report.splitlines():
        if line.startswith(("*** Error:", "*** Warning:")):
            findings.append(line.strip())
            open_ = True
        elif open_ and line.startswith(" ") and line.strip():
            findings[-1] += " " + line.strip()
        else:
            open_ = False  # a blank line or any other text ends a finding
    return findings


def fitsverify_check(path, constant=False):
    run = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=120)
    # Errors come on standard error, warnings and the summary on standard output.
    report = run.stderr + "\n" + run.stdout
    summary = SUMMARY.search(run.stdout)
    check(summary is not None, f"no summary line in the fitsverify report:\n{report}")
    findings = fitsverify_findings(report)
    warnings_, errors = int(summary.group(1)), int(summary.group(2))
    check(sum(f.startswith("*** Warning") for f in findings) == warnings_
          and sum(f.startswith("*** Error") for f in findings) == errors,
          f"{warnings_} warnings and {errors} errors counted, {len(findings)} parsed:\n{report}")
    unexpected = [f for f in findings if not (constant and BSCALE_0.match(f))]
    check(not unexpected, "fitsverify found:\n  " + "\n  ".join(unexpected))
    return ["BSCALE 0"] if findings else []


# ----------------------------------------------------------------------------------------------

def run_case(tool, zorcvt, case):
    with tempfile.TemporaryDirectory(prefix="zorcvt-interop-") as workdir:
        out = convert(zorcvt, fits_file(case.bitpix, case.pixels, case.cards), case.bitpix, workdir)
        if tool == "fitsverify":
            return fitsverify_check(out, case.constant)
        astropy_check(out, case.bitpix, case.pixels, case.cards, tool)
        if case.sky:
            sky_check(os.path.join(workdir, "in.fits"), out, case.cards)


def run_sample(tool, zorcvt, sample):
    with tempfile.TemporaryDirectory(prefix="zorcvt-interop-") as workdir:
        out = run_on(zorcvt, sample, os.path.join(workdir, "out.fits"))  # -32: no question
        if tool == "fitsverify":
            return fitsverify_check(out)
        from astropy.io import fits
        with fits.open(sample, do_not_scale_image_data=True) as hdul:
            h = hdul[0].header
            check(h["BITPIX"] < 0, "the sample is expected to hold floating-point data")
            pixels = np.array(hdul[0].data, dtype=np.float64)
            cards = [card(str(c.image)) for c in h.cards]
        astropy_check(out, h["BITPIX"], pixels, cards, tool)
        sky_check(sample, out, cards)



# ----------------------------------------------------------------------------------------------
# Files as archives hold them

ARCHIVE_TYPES = [(8, np.uint8, 0, 255), (16, np.int16, -32767, 32767),
                 (32, np.int32, -2**31 + 1, 2**31 - 1), (-32, np.float32, -1e4, 1e6),
                 (-64, np.float64, -3.0e20, 7.0e20)]


def archive_hdulist():
    """A primary HDU without data, then an image extension of each BITPIX named SCI, version 1..5,
    as astropy writes them: integers without BSCALE, no DATE."""
    from astropy.io import fits
    hdus = [fits.PrimaryHDU()]
    for k, (bitpix, dtype, lo, hi) in enumerate(ARCHIVE_TYPES):
        shape = (23 + k, 41 - 2 * k)
        v = (uniform(*shape, lo, hi, dtype) if bitpix < 0 else integers(*shape, lo, hi, dtype))
        hdus.append(fits.ImageHDU(v, name="SCI", ver=k + 1))
    return fits.HDUList(hdus)


ARCHIVE_SOURCES = ["plain", "gzip", "astropy gzip"]
ARCHIVE_CASES = [(source, k, form) for source in ARCHIVE_SOURCES
                 for k in range(1, len(ARCHIVE_TYPES) + 1) for form in ("number", "name")]


def run_archive(tool, zorcvt, what):
    source, k, form = what
    from astropy.io import fits
    with tempfile.TemporaryDirectory(prefix="zorcvt-interop-") as workdir:
        hdul = archive_hdulist()
        path = os.path.join(workdir, "mef.fits" if source == "plain" else "mef.fits.gz")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if source == "gzip":
                plain = os.path.join(workdir, "mef.fits")
                hdul.writeto(plain)
                with open(plain, "rb") as f, open(path, "wb") as g:
                    subprocess.run(["gzip", "-c"], stdin=f, stdout=g, check=True)
            else:
                hdul.writeto(path)  # astropy compresses a name ending in .gz itself
        with open(path, "rb") as f:
            check((f.read(2) == b"\x1f\x8b") == (source != "plain"), f"{path} is not as made")
        h = hdul[k]
        selection = f"[{k}]" if form == "number" else f"[{h.header['EXTNAME']},{h.header['EXTVER']}]"
        out = run_on(zorcvt, path + selection, os.path.join(workdir, "out.fits"),
                     options=("-y", "--fits-defaults"))
        if tool == "fitsverify":
            return fitsverify_check(out)
        cards = [card(str(c.image)) for c in h.header.cards]
        if h.header["BITPIX"] > 0:
            cards.append(value_card("BSCALE", 1.0))  # what --fits-defaults reads for the absent card
        astropy_check(out, h.header["BITPIX"], np.array(h.data), cards, tool)


# The keywords an extension with INHERIT = T takes from the primary header when it lacks them.
INHERITED = re.compile(r"(CTYPE[12]|CRVAL[12]|CDELT[12]|CRPIX[12]|BUNIT|OBJECT|ORIGIN|DATE|EQUINOX"
                       r"|RADESYS|RADECSYS|C[DP][12]_[12]|CUNIT[12]|LONPOLE|LATPOLE|CROTA2"
                       r"|PV[12]_([0-9]|[1-9][0-9]))$")


def hst_like_hdulist():
    """As HST archives write a calibrated exposure: the primary without data holds TELESCOP,
    INSTRUME, DATE-OBS, EXPTIME, the target and EQUINOX; SCI, ERR (floats) and DQ (16-bit flags,
    without BSCALE) have INHERIT = T, their own WCS (a CD matrix, no frame card) and units."""
    from astropy.io import fits
    primary = fits.PrimaryHDU()
    for key, value in [("TELESCOP", "HST"), ("INSTRUME", "ACS"), ("DATE-OBS", "2004-03-09"),
                       ("EXPTIME", 1200.0), ("OBJECT", "NGC-6397-CENTRAL-FIELD"),
                       ("DATE", "2024-05-01"), ("EQUINOX", 2000.0)]:
        primary.header[key] = value
    hdus = [primary]
    shape = (32, 44)
    for name, data, unit in [("SCI", uniform(*shape, -5.0, 900.0, np.float32), "ELECTRONS/S"),
                             ("ERR", uniform(*shape, 0.0, 30.0, np.float32), "ELECTRONS/S"),
                             ("DQ", integers(*shape, 0, 16384, np.int16), "UNITLESS")]:
        hdu = fits.ImageHDU(data, name=name, ver=1)
        for key, value in [("INHERIT", True), ("CTYPE1", "RA---TAN"), ("CTYPE2", "DEC--TAN"),
                           ("CRVAL1", 265.17542), ("CRVAL2", -53.67389), ("CRPIX1", 22.5),
                           ("CRPIX2", 16.0), ("CD1_1", -1.3e-5), ("CD1_2", 4.1e-6),
                           ("CD2_1", 4.0e-6), ("CD2_2", 1.3e-5), ("BUNIT", unit)]:
            hdu.header[key] = value
        hdus.append(hdu)
    return fits.HDUList(hdus)


HST_CASES = [(source, k, form) for source in ("plain", "gzip") for k in (1, 2, 3)
             for form in ("number", "name")]


def run_hst(tool, zorcvt, what):
    """Each extension of the HST-like file, as readers that honour INHERIT take it: its own cards
    and those of the primary it lacks, its coordinates in the primary's equinox 2000."""
    source, k, form = what
    from astropy.io import fits
    with tempfile.TemporaryDirectory(prefix="zorcvt-interop-") as workdir:
        hdul = hst_like_hdulist()
        path = os.path.join(workdir, "hst.fits" if source == "plain" else "hst.fits.gz")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            hdul.writeto(path)
        h = hdul[k]
        selection = f"[{k}]" if form == "number" else f"[{h.header['EXTNAME']}]"
        out = run_on(zorcvt, path + selection, os.path.join(workdir, "out.fits"),
                     options=("-y", "--fits-defaults"))
        if tool == "fitsverify":
            return fitsverify_check(out)
        merged = h.header.copy()
        for c in hdul[0].header.cards:
            if INHERITED.match(c.keyword) and c.keyword not in merged:
                merged.append(c)
        cards = [card(str(c.image)) for c in merged.cards]
        if h.header["BITPIX"] > 0:
            cards.append(value_card("BSCALE", 1.0))  # what --fits-defaults reads for the absent card
        astropy_check(out, h.header["BITPIX"], np.array(h.data), cards, tool)
        sky_check(None, out, cards, src_header=merged)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            check(fits.getheader(out)["EQUINOX"] == 2000.0, "no EQUINOX 2000 from the primary")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("astropy", "cfitsio", "fitsverify"):
        sys.exit(__doc__)
    tool, zorcvt, sample = sys.argv[1:]
    if tool == "cfitsio" and ctypes.util.find_library("cfitsio") is None:
        sys.exit("FAIL: cfitsio is missing (Debian: apt-get install libcfitsio10)")
    if tool in ("astropy", "cfitsio"):
        try:
            import astropy.io.fits  # noqa: F401
        except ImportError:
            sys.exit("FAIL: astropy is missing (Debian: apt-get install python3-astropy); "
                     "run with /usr/bin/python3")
    elif shutil.which("fitsverify") is None:
        sys.exit("FAIL: fitsverify is missing (Debian: apt-get install fitsverify)")

    try:
        cases = CASES + wcs_cases()
    except ImportError:
        sys.exit("FAIL: astropy, which makes the coordinate fixtures, is missing "
                 "(Debian: apt-get install python3-astropy); run with /usr/bin/python3")
    jobs = [(c.name, run_case, c) for c in cases] + [(f"sample {sample}", run_sample, sample)]
    jobs += [(f"{source} HDUList, extension {k} by {form}", run_archive, (source, k, form))
             for source, k, form in ARCHIVE_CASES]
    jobs += [(f"{source} HST-like file, extension {k} with INHERIT = T, by {form}", run_hst,
              (source, k, form)) for source, k, form in HST_CASES]
    failed = 0
    for name, job, what in jobs:
        try:
            allowed = job(tool, zorcvt, what)
            print(f"ok    {name}" + (f" (allowed: {', '.join(allowed)})" if allowed else ""))
        except Exception as e:  # a reader that chokes on the output is a failure too
            failed += 1
            print(f"FAIL  {name}: {type(e).__name__ + ': ' if not isinstance(e, Failure) else ''}{e}")
    print(f"{tool}: {len(jobs) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
