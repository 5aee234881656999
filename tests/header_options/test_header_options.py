#!/usr/bin/python3
"""--keep-header and --checksum on the real program, read back by astropy and fitsverify.

    test_header_options.py ZORCVT

The fixtures are written card by card, as archives write them: an HST-like image with a SIP
distortion (RA---TAN-SIP, A_ORDER, A_i_j...), instrument keywords, repeated keywords, record-valued
distortion cards, a long string with CONTINUE, HIERARCH, HISTORY, COMMENT and blank cards, the
input's own CHECKSUM and DATASUM; the same as 16-bit data (copied, with and without the copy ahead),
as a gzip file and as a selected extension, one that inherits the primary's cards (INHERIT = T)
among them; a projection whose PV cards find no room among the output's own cards; headers of
10,000 and 20,000 cards. For each run:

- fitsverify finds nothing in any output, and astropy's checksum check (fits.open(checksum=True),
  which warns on a wrong CHECKSUM or DATASUM) passes; a byte changed in the data fails both;
- the kept cards are exactly those the fixture expects, in their order, after the output's own
  35 cards, which are the plain run's but for CTYPE written whole; the data are the plain run's;
- the transcript is the plain run's, but for the CTYPE lines of the echo under --keep-header;
- astropy reads the SIP distortion back and places every pixel where the input's WCS does;
- --checksum alone puts CHECKSUM and DATASUM in cards 36 and 37, END in 38, two records.
"""

import gzip
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.io import fits
from astropy.wcs import WCS

RECORD = 2880
CARD = 80
OWN = 35  # the output's own cards before the kept ones
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def card(text):
    assert len(text) <= CARD, text
    return text.ljust(CARD)


def value(key, v, comment=None):
    text = f"{key:<8}= {v:>20}"
    return card(text + (f" / {comment}" if comment else ""))


def text(key, v):
    return card(f"{key:<8}= '{v:<8}'")


def structure(bitpix, nx, ny, extension=False):
    first = text("XTENSION", "IMAGE") if extension else value("SIMPLE", "T")
    cards = [first, value("BITPIX", bitpix), value("NAXIS", 2), value("NAXIS1", nx),
             value("NAXIS2", ny)]
    return cards + ([value("PCOUNT", 0), value("GCOUNT", 1)] if extension else [])


def header_bytes(cards):
    h = "".join(cards) + card("END")
    h += " " * (-len(h) % RECORD)
    return h.encode("latin-1")


def data_bytes(bitpix, nx, ny, seed=1):
    rng = np.random.default_rng(seed)
    dtype = {8: ">u1", 16: ">i2", 32: ">i4", -32: ">f4", -64: ">f8"}[bitpix]
    if bitpix < 0:
        pixels = rng.normal(100.0, 10.0, (ny, nx))
    else:
        pixels = rng.integers(0 if bitpix == 8 else -2000, 250 if bitpix == 8 else 2000, (ny, nx))
    raw = pixels.astype(dtype).tobytes()
    # The fill of the last record is not zeros, so that a 16-bit copy's sum must include it (the
    # copy keeps the input's fill, which fitsverify then finds: FILL_16 below).
    return raw + b"\x01" * (-len(raw) % RECORD)


FILL_16 = ["*** Error:   checking data fill: Data fill area invalid"]


def write(path, cards, bitpix, nx, ny):
    with open(path, "wb") as f:
        f.write(header_bytes(cards) + data_bytes(bitpix, nx, ny))


# ----------------------------------------------------------------------------------------------
# The HST-like fixture: the cards around the ones the output writes itself, each marked with
# whether --keep-header keeps it.

SIP = [value("A_ORDER", 2), value("A_2_0", "1.0E-05"), value("A_1_1", "3.0E-06"),
       value("A_0_2", "2.0E-06"), value("B_ORDER", 2), value("B_2_0", "-1.0E-06"),
       value("B_1_1", "1.0E-06"), value("B_0_2", "4.0E-06")]


def archive_cards(bitpix):
    """(card, kept) pairs after the structure cards."""
    keep, drop = True, False
    scaling = [value("BSCALE", "1.0"), value("BZERO", "0.0")] if bitpix > 0 else []
    return [
        (value("EXTEND", "T"), drop), (value("WCSAXES", 2), drop),
        (card("CHECKSUM= 'hcHjjc9ghcEghc9g'"), drop), (card("DATASUM = '0'"), drop),
        (text("TELESCOP", "HST"), keep), (text("INSTRUME", "ACS"), keep),
        (text("DATE-OBS", "2020-01-02T03:04:05"), keep),
        (value("EXPTIME", "300.0", "the first: readers use it"), keep),
        (value("EXPTIME", "999.0", "a later card of the keyword"), drop),
        (text("FILTER", "F814W"), keep),
        (text("CTYPE1", "RA---TAN-SIP"), drop), (text("CTYPE2", "DEC--TAN-SIP"), drop),
        (value("CRVAL1", "150.0"), drop), (value("CRVAL2", "2.0"), drop),
        (value("CRPIX1", "15.0"), drop), (value("CRPIX2", "10.0"), drop),
        (value("CD1_1", "-1.0E-04"), drop), (value("CD1_2", "1.0E-06"), drop),
        (value("CD2_1", "2.0E-06"), drop), (value("CD2_2", "1.0E-04"), drop),
        (text("RADESYS", "ICRS"), drop),
        (text("RADECSYS", "ICRS"), keep),  # RADESYS is copied, not RADECSYS
        (value("EQUINOX", "2000.0"), drop),
        (text("OBJECT", "NGC 1"), drop), (text("OBJECT", "NGC 2"), drop),
        (value("DATAMIN", "0.0"), drop), (value("DATAMAX", "1.0"), drop),
        (value("INHERIT", "F"), drop)] + [(c, keep) for c in SIP] + [
        (text("LONGSTRN", "OGIP 1.0"), keep),
        (card("ORIGNAME= 'a name that goes on past its card, as long strings do&'"), keep),
        (card("CONTINUE  'and on'"), keep),
        (card("HIERARCH ESO DET CHIP1 ID = 'ccd'"), keep),
        (card("HIERARCH ESO DET CHIP1 ID = 'ccd'"), keep),
        (card("HISTORY calibrated"), keep), (card("HISTORY calibrated"), keep),
        (card("COMMENT from the archive"), keep), (card(""), keep),
        (card("COMMENT a bell \x07 and a byte \xe9"), keep)] + [(c, drop) for c in scaling]


def shown(c):
    return "".join(ch if " " <= ch <= "~" else "?" for ch in c)


# ----------------------------------------------------------------------------------------------
# Running the program and reading what it wrote.

def run(zorcvt, args, env=None):
    env = dict(os.environ, SOURCE_DATE_EPOCH="1767225600", **(env or {}))  # the same DATE in all
    r = subprocess.run([zorcvt, "-y", "--fits-defaults"] + args, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=300, env=env)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def header_cards(data):
    """The cards of the output header before END, and the header's length in bytes."""
    cards = []
    for at in range(0, len(data), CARD):
        c = data[at:at + CARD].decode("latin-1")
        if c.startswith("END "):
            return cards, at + CARD + (-(at + CARD) % RECORD)
        cards.append(c)
    return cards, len(data)


def fitsverify_findings(path):
    r = subprocess.run(["fitsverify", path], capture_output=True, text=True, timeout=120)
    report = r.stderr + "\n" + r.stdout
    check("**** Verification found" in r.stdout, f"{path}: no fitsverify summary:\n{report}")
    return [line.strip() for line in report.splitlines()
            if line.startswith(("*** Error:", "*** Warning:"))]


def fitsverify_clean(path, what, allowed=()):
    """Nothing found, but the findings allowed (texts that begin them)."""
    found = [f for f in fitsverify_findings(path) if not f.startswith(tuple(allowed))]
    check(not found, f"{what}: fitsverify: {found}")


def astropy_checksum(path):
    """The warnings of astropy's checksum check, as texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with fits.open(path, checksum=True, uint=False) as h:
            h[0].data
    return [str(w.message) for w in caught if "checksum" in str(w.message).lower()
            or "datasum" in str(w.message).lower()]


def converted(zorcvt, source, out, options, what, env=None):
    code, transcript, err = run(zorcvt, options + [source, out], env)
    check(code == 0 and transcript.endswith("\nDone\n"), f"{what}: status {code}, {err.strip()}")
    return transcript


def compare_with_plain(zorcvt, source, out, options, what, expected_kept=None, env=None,
                       allowed=()):
    """The run with options against the plain run of the same input: the own cards, the kept
    cards, the data and the transcript. Returns the output's header cards."""
    plain = out + ".plain.fits"
    plain_transcript = converted(zorcvt, source, plain, [], what + " (plain)", env)
    transcript = converted(zorcvt, source, out, options, what, env)
    if not (os.path.exists(out) and os.path.exists(plain)):
        return []
    got, got_plain = read(out), read(plain)
    cards, length = header_cards(got)
    plain_cards, plain_length = header_cards(got_plain)
    check(length % RECORD == 0 and got[length:] == got_plain[plain_length:],
          f"{what}: the data are not the plain run's after a header of {length} bytes")
    keeping = "--keep-header" in options
    ctype = (5, 9)  # CTYPE1 and CTYPE2, written whole with the header kept
    for k in range(OWN):
        if not (keeping and k in ctype):
            check(cards[k] == plain_cards[k], f"{what}: card {k + 1} {cards[k]!r}")
    summed = "--checksum" in options
    kept = cards[OWN:len(cards) - (2 if summed else 0)]
    if expected_kept is not None:
        want = [shown(c) for c in expected_kept]
        check(kept == want, f"{what}: kept {len(kept)} cards, expected {len(want)}; first "
              f"difference: {next(((a, b) for a, b in zip(kept, want) if a != b), None)}")
    if summed:
        check(cards[-2].startswith("CHECKSUM= '") and cards[-1].startswith("DATASUM = '"),
              f"{what}: the checksum cards do not end the header: {cards[-2:]}")
    # The echo shows the CTYPE cards as written; every other line stays.
    lines, plain_lines = transcript.split("\n"), plain_transcript.split("\n")
    check(len(lines) == len(plain_lines), f"{what}: the transcript has other lines")
    for line, plain_line in zip(lines, plain_lines):
        if line != plain_line:
            check(keeping and line.startswith("CTYPE")
                  and line == cards[4 * int(line[5]) + 1][:79],
                  f"{what}: transcript line {line!r} for {plain_line!r}")
    fitsverify_clean(out, what, allowed)
    if summed:
        found = astropy_checksum(out)
        check(not found, f"{what}: astropy: {found}")
    return cards


# ----------------------------------------------------------------------------------------------
# The cases.

def archive_case(zorcvt):
    nx, ny = 30, 20
    for bitpix, env, name in [(-32, None, "-32"), (16, None, "16, copied ahead"),
                              (16, {"ZORCVT_THREADS": "1"}, "16, copied on one thread"),
                              (8, None, "8"), (32, None, "32"), (-64, None, "-64")]:
        pairs = archive_cards(bitpix)
        write("archive.fits", structure(bitpix, nx, ny) + [c for c, _ in pairs], bitpix, nx, ny)
        kept = [c for c, k in pairs if k]
        out = f"archive{bitpix}{len(env or {})}.fits"
        cards = compare_with_plain(zorcvt, "archive.fits", out, ["--keep-header", "--checksum"],
                                   f"archive {name}", kept, env, FILL_16 if bitpix == 16 else [])
        if bitpix != -32 or not cards:
            continue
        check(cards[5] == card("CTYPE1  = 'RA---TAN-SIP'")
              and cards[9] == card("CTYPE2  = 'DEC--TAN-SIP'"),
              f"CTYPE not written whole: {cards[5]!r} {cards[9]!r}")
        # The SIP distortion read back: every pixel where the input puts it.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the input's unprintable COMMENT, WCS fixes
            w_in, w_out = WCS(fits.getheader("archive.fits")), WCS(fits.getheader(out))
        check(w_out.sip is not None and w_out.sip.a_order == 2 and w_out.sip.b_order == 2,
              "astropy finds no SIP distortion in the output")
        ys, xs = np.mgrid[0:ny, 0:nx]
        a = np.array(w_in.all_pix2world(xs.ravel(), ys.ravel(), 0))
        b = np.array(w_out.all_pix2world(xs.ravel(), ys.ravel(), 0))
        check(np.abs(a - b).max() < 1e-9, f"the SIP sky moved by {np.abs(a - b).max()} degrees")
        # A changed data byte fails both checks.
        data = bytearray(read(out))
        data[-RECORD] ^= 0x10
        with open("changed.fits", "wb") as f:
            f.write(data)
        check(astropy_checksum("changed.fits"), "astropy misses a changed data byte")
        check(any("checksum" in f for f in fitsverify_findings("changed.fits")),
              "fitsverify misses a changed data byte")


def checksum_alone_case(zorcvt):
    # Odd record counts, 8-bit data that fill two output records per input record, a 16-bit fill.
    for bitpix, nx, ny in [(8, 61, 50), (16, 17, 13), (32, 23, 19), (-32, 31, 47), (-64, 9, 7)]:
        cards = [text("CTYPE1", "RA---TAN"), text("CTYPE2", "DEC--TAN"), text("OBJECT", "M31")]
        if bitpix > 0:
            cards += [value("BSCALE", "2.0"), value("BZERO", "10.0")]
        write("alone.fits", structure(bitpix, nx, ny) + cards, bitpix, nx, ny)
        out = f"alone{bitpix}.fits"
        got = compare_with_plain(zorcvt, "alone.fits", out, ["--checksum"], f"--checksum {bitpix}",
                                 allowed=FILL_16 if bitpix == 16 else [])
        data = read(out) if os.path.exists(out) else b""
        check(len(got) == 37 and data[37 * CARD:38 * CARD] == card("END").encode()
              and data[38 * CARD:2 * RECORD] == b" " * (2 * RECORD - 38 * CARD),
              f"--checksum {bitpix}: not CHECKSUM, DATASUM and END in cards 36-38 of 2 records")
        if len(got) == 37:
            digits = got[36][11:got[36].index("'", 11)]
            check(len(digits) >= 8 and digits.rstrip().isdigit()
                  and got[36] == card(f"DATASUM = '{digits}'"),
                  f"--checksum {bitpix}: DATASUM card {got[36]!r}")


def record_valued_case(zorcvt):
    """Record-valued distortion cards, "FIELD: number": a later card of a keyword is kept when its
    FIELD is new, and dropped when it repeats one; a plain card after them repeats the keyword.
    fitsverify warns of every such keyword twice, in the input as in the output."""
    cards = [text("CTYPE1", "RA---TAN"), text("CTYPE2", "DEC--TAN"), text("CPDIS1", "Lookup"),
             text("DP1", "EXTVER: 1"), text("DP1", "NAXES: 2"), text("DP1", "AXIS.1: 1"),
             text("DP1", "AXIS.2: 2"), text("DP1", "AXIS.1: 5"), text("DP1", "plain"),
             card("DQ1     = 'NAXES:  +2.5E0'"), card("DQ1     = ' NAXES : 3'"),
             card("DQ1     = 'NAXES: two'")]
    write("dp.fits", structure(-32, 10, 10) + cards, -32, 10, 10)
    compare_with_plain(zorcvt, "dp.fits", "dp16.fits", ["--keep-header", "--checksum"],
                       "record-valued", [cards[i] for i in (2, 3, 4, 5, 6, 9)],
                       allowed=["*** Warning: Keyword DP1 is duplicated",
                                "*** Warning: Keyword DQ1 is duplicated"])


def pv_case(zorcvt):
    """A ZPN projection with more PV cards than the output's own cards hold: none of them there,
    all of them kept, in their order."""
    pv = [value(f"PV2_{m}", f"{0.01 * (m + 1):.2f}") for m in range(30)]
    cards = [text("CTYPE1", "RA---ZPN"), text("CTYPE2", "DEC--ZPN"), value("CRVAL1", "10.0"),
             value("CRVAL2", "20.0"), value("CRPIX1", "5.0"), value("CRPIX2", "5.0"),
             value("CDELT1", "-0.01"), value("CDELT2", "0.01"), value("PV1_0", "0.0")] + pv
    write("zpn.fits", structure(-32, 10, 10) + cards, -32, 10, 10)
    compare_with_plain(zorcvt, "zpn.fits", "zpn16.fits", ["--keep-header"], "ZPN",
                       [value("PV1_0", "0.0")] + pv)


def long_case(zorcvt, count, distinct):
    """A header of count cards: distinct value keywords, then later cards of the last of them,
    from the last backwards, between HISTORY, COMMENT and HIERARCH cards."""
    cards, kept = [], []
    for i in range(distinct):
        c = value(f"K{i:07d}", i)
        cards.append(c)
        kept.append(c)
    while len(cards) + 5 < count:
        i = len(cards)
        repeat = value(f"K{distinct - 1 - (i - distinct) // 4:07d}", -1)  # not kept
        other = [card(f"HISTORY step {i}"), card(f"COMMENT note {i}"),
                 card(f"HIERARCH INS DET{i} GAIN = {i}")]
        cards += [repeat] + other
        kept += other
    write("long.fits", structure(-32, 20, 20) + cards, -32, 20, 20)
    compare_with_plain(zorcvt, "long.fits", f"long{count}.fits", ["--keep-header", "--checksum"],
                       f"{count} cards", kept)


def extension_case(zorcvt):
    """A selected extension, of a plain and of a gzip file, keeps its own cards, not the
    primary's."""
    primary = header_bytes([value("SIMPLE", "T"), value("BITPIX", 8), value("NAXIS", 0),
                            value("EXTEND", "T"), text("TELESCOP", "HST")])
    own = [text("EXTNAME", "SCI"), value("EXPTIME", "12.5"), card("HISTORY the extension's")]
    extension = header_bytes(structure(-32, 12, 8, extension=True) + own)
    whole = primary + extension + data_bytes(-32, 12, 8)
    for name, content in [("mef.fits", whole), ("mef.fits.gz", gzip.compress(whole))]:
        with open(name, "wb") as f:
            f.write(content)
        compare_with_plain(zorcvt, name + "[SCI]", name + ".sci16.fits",
                           ["--keep-header", "--checksum"], name + "[SCI]", own)


INHERITED = card("COMMENT   Cards inherited from the primary header")


def inheriting_file(name, primary_cards, extension_cards, inherit="T"):
    """A primary without data and an extension SCI that says INHERIT = inherit, plain or gzip."""
    primary = header_bytes([value("SIMPLE", "T"), value("BITPIX", 8), value("NAXIS", 0),
                            value("EXTEND", "T")] + primary_cards)
    inherit_card = [value("INHERIT", inherit)] if inherit else []
    extension = header_bytes(structure(-32, 12, 8, extension=True) + inherit_card
                             + extension_cards)
    whole = primary + extension + data_bytes(-32, 12, 8)
    with open(name, "wb") as f:
        f.write(gzip.compress(whole) if name.endswith(".gz") else whole)


def inherit_case(zorcvt):
    """An extension with INHERIT = T keeps, after its own cards and the marker card, the primary's
    cards of the kinds it keeps of its own whose keywords neither it nor the output's cards hold;
    without INHERIT = T, or with nothing to add, no marker card. fitsverify warns of the two DP1
    cards that differ in their FIELD."""
    keep, drop = True, False
    primary = [
        (text("TELESCOP", "HST"), keep), (text("INSTRUME", "ACS"), keep),
        (text("DATE-OBS", "2020-01-02"), keep),
        (value("EXPTIME", "300.0", "the extension's own stands"), drop),
        (text("TELESCOP", "JWST"), drop),  # a later card of a keyword
        (value("BSCALE", "2.0"), drop), (value("DATAMAX", "9.0"), drop),
        (card("CHECKSUM= 'hcHjjc9ghcEghc9g'"), drop), (value("INHERIT", "F"), drop),
        (text("CTYPE1", "RA---TAN"), drop),  # the output's own
        (text("DP1", "AXIS.1: 1"), drop), (text("DP1", "AXIS.2: 2"), keep),
        (card("HIERARCH ESO DET ID = 'ccd'"), drop), (card("HIERARCH ESO DET GAIN = 2"), keep),
        (card("COMMENT the primary's"), keep), (card("COMMENT the primary's"), keep),
        (card(""), keep)] + [(card(f"HISTORY primary step {i}"), keep) for i in range(30)]
    own = [text("EXTNAME", "SCI"), value("EXPTIME", "12.5"), card("COMMENT the primary's"),
           text("DP1", "AXIS.1: 1"), card("HIERARCH ESO DET ID = 'ccd'"),
           card("HISTORY the extension's")]
    inherited = [c for c, k in primary if k]
    only_structure = [(value("BSCALE", "2.0"), drop), (value("EXPTIME", "1.0"), drop),
                      (text("CTYPE1", "RA---TAN"), drop), (value("GCOUNT", 1), drop)]
    dp1 = ["*** Warning: Keyword DP1 is duplicated"]
    for what, pairs, inherit, kept in [
            ("INHERIT = T", primary, "T", own + [INHERITED] + inherited),
            ("INHERIT = F", primary, "F", own), ("no INHERIT", primary, None, own),
            ("nothing to inherit", only_structure, "T", own)]:
        for name in ["inherit.fits", "inherit.fits.gz"]:
            inheriting_file(name, [c for c, _ in pairs], own, inherit)
            for options in [["--keep-header"], ["--keep-header", "--checksum"]]:
                out = f"{name}.{len(options)}.{what.replace(' ', '_')}.fits"
                compare_with_plain(zorcvt, name + "[SCI]", out, options,
                                   f"{what}, {name}, {' '.join(options)}", kept, allowed=dp1)


def inherit_many_keys_case(zorcvt):
    """An extension of more keywords than the table of the extension's keys holds: its late cards
    are found by reading its header again, by keyword, a record-valued card by its FIELD and a
    HIERARCH card by its words up to "="."""
    late = [text("DP1", "AXIS.1: 1"), card("HIERARCH ESO DET ID = 'ccd'"), value("K0017499", -1)]
    new = [card("COMMENT late"), text("DP1", "AXIS.2: 2"), card("HIERARCH ESO DET GAIN = 2"),
           text("TELESCOP", "HST")]
    own = [value(f"K{i:07d}", i) for i in range(17499)] + late + [card("COMMENT late")]
    inheriting_file("many.fits", late + new, own)
    compare_with_plain(zorcvt, "many.fits[1]", "many16.fits", ["--keep-header"],
                       "inheriting 17,500 keywords", own + [INHERITED] + new,
                       allowed=["*** Warning: Keyword DP1 is duplicated"])


def long_ctype_case(zorcvt):
    """A CTYPE of its slot's 8 characters stays as the template writes it; one longer than a card
    holds is cut to 68 characters, its closing quote in column 80."""
    long = "WAVE-" + "X" * 70
    cards = [text("CTYPE1", "WAVE    "), card(f"CTYPE2  = '{long}"[:CARD])]  # no closing quote
    write("ctype.fits", structure(-32, 10, 10) + cards, -32, 10, 10)
    got = compare_with_plain(zorcvt, "ctype.fits", "ctype16.fits", ["--keep-header"], "CTYPE", [])
    if got:
        check(got[5].startswith("CTYPE1  = 'WAVE    '           /"), f"CTYPE1: {got[5]!r}")
        check(got[9] == f"CTYPE2  = '{long[:68]}'", f"CTYPE2: {got[9]!r}")


def main():
    zorcvt = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="zorcvt-header-options-") as work:
        os.chdir(work)
        archive_case(zorcvt)
        checksum_alone_case(zorcvt)
        record_valued_case(zorcvt)
        pv_case(zorcvt)
        long_case(zorcvt, 10000, 6000)
        # More keywords than the table of keywords seen holds: the later ones are looked for
        # among the earlier cards.
        long_case(zorcvt, 20000, 17500)
        extension_case(zorcvt)
        inherit_case(zorcvt)
        inherit_many_keys_case(zorcvt)
        long_ctype_case(zorcvt)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
