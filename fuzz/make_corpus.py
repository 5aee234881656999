#!/usr/bin/python3
"""Writes the fuzzing seed corpus: small FITS files, valid and broken, one per case, into
fuzz/corpus/ (or the directory given as the only argument). Standard library only; the output is
the same on every run, so the committed files can be regenerated and compared."""

import math
import os
import struct
import sys

RECORD = 2880


def card(text):
    return text[:80].ljust(80)


def value(keyword, val):
    """KEYWORD = with the value right-justified to column 30."""
    return card(keyword.ljust(8) + "= " + str(val).rjust(20))


def text(keyword, val):
    """KEYWORD = 'val' with the quote in column 11, padded inside to 8 characters."""
    return card(keyword.ljust(8) + "= '" + val.ljust(8) + "'")


def pad(data, fill=b"\0"):
    rest = len(data) % RECORD
    return data + fill * ((RECORD - rest) % RECORD)


def header(cards, end=True):
    body = "".join(card(c) for c in cards) + (card("END") if end else "")
    return pad(body.encode("latin-1"), b" ")


def first_cards(bitpix, naxis1, naxis2, naxis=2):
    return [value("SIMPLE", "T"), value("BITPIX", bitpix), value("NAXIS", naxis),
            value("NAXIS1", naxis1), value("NAXIS2", naxis2)]


def image(bitpix, naxis1, naxis2, extra=(), pixels=b"", naxis=2):
    return header(first_cards(bitpix, naxis1, naxis2, naxis) + list(extra)) + pad(pixels)


def u8(values):
    return bytes(v & 0xFF for v in values)


def i16(values):
    return b"".join(struct.pack(">h", v) for v in values)


def i32(values):
    return b"".join(struct.pack(">i", v) for v in values)


def i64(values):
    return b"".join(struct.pack(">q", v) for v in values)


def f32(values):
    return b"".join(struct.pack(">f", v) for v in values)


def f64(values):
    return b"".join(struct.pack(">d", v) for v in values)


def bits32(values):
    return b"".join(struct.pack(">I", v) for v in values)


def bits64(values):
    return b"".join(struct.pack(">Q", v) for v in values)


INTSCALE = [value("BSCALE", "1.0"), value("BZERO", "0.0")]
NAN, INF = float("nan"), float("inf")
CELESTIAL = [text("CTYPE1", "RA---TAN"), value("CRVAL1", "83.633"), value("CDELT1", "-2.8E-4"),
             value("CRPIX1", "2.5"), text("CTYPE2", "DEC--TAN"), value("CRVAL2", "22.0145"),
             value("CDELT2", "2.8E-4"), value("CRPIX2", "1.5"), text("OBJECT", "NGC 1234 extended"),
             text("ORIGIN", "KPNO"), text("DATE", "1994-03-12"), text("BUNIT", "ADU")]
RAMP = [(i * 37) % 251 for i in range(12)]


def cases():
    c = {}
    # Every BITPIX, tiny images, scaled and not.
    c["b8_plain"] = image(8, 4, 3, INTSCALE, u8(RAMP))
    c["b8_scaled"] = image(8, 4, 3, [value("BSCALE", "0.5"), value("BZERO", "-10.0")], u8(RAMP))
    c["b8_full_record"] = image(8, 60, 48, INTSCALE, u8([i % 256 for i in range(2880)]))
    c["b16_blank_scaled"] = image(16, 3, 1, [value("BSCALE", "2.0"), value("BZERO", "10.0")],
                                  i16([-32768, -5, 7]))
    c["b16_100_values"] = image(16, 10, 10, INTSCALE + [value("BLANK", "-32768")],
                                i16([i * 331 - 16000 for i in range(100)]))
    c["b16_no_bscale"] = image(16, 2, 2, [], i16([1, 2, 3, 4]))
    c["b16_blank_big"] = image(16, 2, 2, INTSCALE + [value("BLANK", "1.0E10")], i16([1, 2, 3, 4]))
    c["b16_blank_fraction"] = image(16, 2, 2, INTSCALE + [value("BLANK", "12.5")], i16([1, 2, 3, 4]))
    c["b32_blank_scaled"] = image(32, 4, 2, [value("BSCALE", "1.5E-3"), value("BZERO", "32768.0")],
                                  i32([-2147483648, 2147483647, -2147483647, 0, 5, -5, 100000, 7]))
    c["b32_scale_overflow"] = image(32, 2, 2, [value("BSCALE", "3.0E38"), value("BZERO", "3.0E38")],
                                    i32([2147483647, -2147483647, 1, 0]))
    c["b64_unsigned_blank"] = image(64, 4, 2, [value("BSCALE", "1.0"),
                                               value("BZERO", "9223372036854775808")],
                                    i64([-2**63, 2**63 - 1, -2**63 + 1, 0, 5, -5, 2**53 + 1, 7]))
    c["m32_specials"] = image(-32, 4, 2, [],
                              bits32([0xFFFFFFFF, 0x7FC00000, 0x7F800000, 0xFF800000, 0x007FFFFF,
                                      0x3F800000, 0xC2C80000, 0x00000001]))
    c["m32_extremes"] = image(-32, 2, 2, [], f32([3.4028234e38, -3.4028234e38, 0.0, -0.0]))
    c["m32_constant"] = image(-32, 3, 3, [], f32([42.5] * 9))
    c["m32_all_nan"] = image(-32, 2, 2, [], f32([NAN] * 4))
    c["m32_bscale_zero"] = image(-32, 2, 2, [value("BSCALE", "0.0")], f32([1.0, 2.0, 3.0, 4.0]))
    c["m32_tiny_range"] = image(-32, 2, 2, [], f32([1.0, 1.0000001, 1.0, 1.0000001]))
    c["m64_specials"] = image(-64, 4, 2, [],
                              bits64([0xFFFFFFFFFFFFFFFF, 0x7FF8000000000000, 0x7FF0000000000000,
                                      0x0000000000000001]) + f64([1e300, -1e300, 2.5, -7.25]))
    c["m64_small"] = image(-64, 3, 2, [], f64([1e-300, 2e-300, -1e-310, 0.5, 1.0 / 3.0, math.pi]))
    c["m32_celestial"] = image(-32, 4, 3, CELESTIAL, f32([i * 0.25 - 1 for i in range(12)]))
    c["m32_celestial_equinox"] = image(-32, 2, 2, CELESTIAL + [value("EQUINOX", "2000.0")],
                                       f32([1, 2, 3, 4]))
    c["m32_galactic"] = image(-32, 2, 2, [text("CTYPE1", "GLON-CAR"), text("CTYPE2", "GLAT-CAR")],
                              f32([1, 2, 3, 4]))
    c["b32_celestial_ha"] = image(32, 2, 2, INTSCALE + [text("CTYPE1", "HA---SIN")],
                                  i32([1, 2, 3, 4]))
    # Coordinate cards carried whole: a matrix, units, poles, frames, PV cards, a keyword twice, more
    # PV cards than places, control bytes.
    c["wcs_cd_pv"] = image(-32, 2, 2, CELESTIAL + [
        value("CD1_1", "-2.0E-04"), value("CD2_2", "2.0E-04"), value("PC1_1", "1.0"),
        text("RADECSYS", "FK4"), text("RADESYS", "ICRS"), text("CUNIT1", "deg\x01"),
        value("LONPOLE", "180.0"), value("LATPOLE", "2.5"), value("CROTA2", "5.0"),
        value("PV2_1", "0.1"), value("PV1_0", "0.0"), value("PV2_1", "0.2"), value("PV2_01", "9")],
        f32([1, 2, 3, 4]))
    c["wcs_pv_overflow"] = image(-32, 2, 2, [value("PV1_%d" % m, "0.5") for m in range(13)]
                                 + [value("CROTA2", "30.0"), text("CUNIT2", "arcsec")],
                                 f32([1, 2, 3, 4]))

    # Header structure: several records, END placement, no END.
    comments = [card("COMMENT filler card %d" % i) for i in range(31)]
    c["hdr_end_card36"] = image(-32, 2, 2, comments, f32([1, 2, 3, 4]))
    c["hdr_end_record2"] = header(first_cards(-32, 2, 2) + [card("HISTORY x")] * 31, end=False) + \
        header([], end=True) + pad(f32([1, 2, 3, 4]))
    c["hdr_three_records"] = header(first_cards(8, 2, 2) + INTSCALE + [card("HISTORY h")] * 70 +
                                    [value("BZERO", "100.0")]) + pad(u8([1, 2, 3, 4]))
    c["hdr_two_end"] = header(first_cards(-32, 2, 2) + [card("END"), value("EQUINOX", "1975.0")]) + \
        pad(f32([1, 2, 3, 4]))
    c["hdr_no_end"] = header(first_cards(-32, 2, 2) + [card("COMMENT no end")], end=False)
    c["hdr_end_not_blank"] = header(first_cards(-32, 2, 2) + [card("END     x")], end=False) + \
        pad(f32([1, 2, 3, 4]))
    c["hdr_after_end"] = header(first_cards(-32, 2, 2) + [card("END"), value("NAXIS3", "7")]) + \
        pad(f32([1, 2, 3, 4]))
    c["hdr_short"] = (value("SIMPLE", "T") + value("BITPIX", -32)).encode()
    c["hdr_empty"] = b""
    c["hdr_one_byte_short"] = image(-32, 2, 2)[:RECORD - 1]

    # First-record checks.
    c["chk_simple_f"] = image(-32, 2, 2, [], f32([1, 2, 3, 4])).replace(b"T" + b" " * 50, b"F" + b" " * 50, 1)
    c["chk_simple_col29"] = header([card("SIMPLE  =                   T")] + first_cards(-32, 2, 2)[1:]) + \
        pad(f32([1, 2, 3, 4]))
    c["chk_bitpix_m16"] = image(-16, 2, 2, [], f32([1, 2]))
    c["chk_bitpix_64"] = image(64, 2, 2, [], f64([1, 2, 3, 4]))
    c["chk_bitpix_text"] = header([value("SIMPLE", "T"), text("BITPIX", "-32")] +
                                  first_cards(-32, 2, 2)[2:]) + pad(f32([1, 2, 3, 4]))
    c["chk_bitpix_blank"] = header([value("SIMPLE", "T"), card("BITPIX  = ")] +
                                   first_cards(-32, 2, 2)[2:]) + pad(f32([1, 2, 3, 4]))
    c["chk_eq_col8"] = header([value("SIMPLE", "T"), card("BITPIX = " + "-32".rjust(21))] +
                              first_cards(-32, 2, 2)[2:]) + pad(f32([1, 2, 3, 4]))
    c["chk_eq_col11"] = image(-32, 2, 2, [card("EQUINOX  =               2000.0")], f32([1, 2, 3, 4]))
    c["chk_naxis1_missing"] = header([value("SIMPLE", "T"), value("BITPIX", -32), value("NAXIS1", 2),
                                      value("NAXIS2", 2), value("NAXIS", 2)]) + pad(f32([1, 2, 3, 4]))
    c["chk_naxis_1"] = image(-32, 2, 2, [], f32([1, 2, 3, 4]), naxis=1)
    c["chk_naxis_10"] = image(-32, 2, 2, [], f32([1, 2, 3, 4]), naxis=10)
    c["chk_naxis3_one"] = image(-32, 2, 2, [value("NAXIS3", 1)], f32([1, 2, 3, 4]), naxis=3)
    c["chk_naxis3_five"] = image(-32, 2, 2, [value("NAXIS3", 5)], f32([1, 2, 3, 4]), naxis=3)
    c["chk_naxis3_on_2d"] = image(-32, 2, 2, [value("NAXIS3", 1)], f32([1, 2, 3, 4]))
    c["chk_naxis9_all_one"] = image(-32, 2, 2, [value("NAXIS%d" % n, 1) for n in range(9, 2, -1)],
                                    f32([1, 2, 3, 4]), naxis=9)
    c["chk_b8_bscale_zero"] = image(8, 2, 2, [value("BSCALE", "0.0")], u8([1, 2, 3, 4]))

    # Image sizes: huge, negative, zero, overflowing fields, data cut short.
    c["size_huge"] = image(-32, 2147483647, 2147483647, [], f32([1, 2, 3, 4]))
    c["size_huge_b8"] = image(8, 1000000000, 1000000000, INTSCALE, u8([1, 2, 3, 4]))
    c["size_negative"] = image(-32, -5, 3, [], f32([1, 2, 3, 4]))
    c["size_both_negative"] = image(16, -70000, -70000, INTSCALE, i16([1, 2, 3, 4]))
    c["size_zero"] = image(-32, 0, 7, [])
    c["size_field_overflow"] = image(-32, "99999999999999999999", 2, [], f32([1, 2, 3, 4]))
    c["size_truncated"] = image(-32, 100, 100, [], f32([float(i) for i in range(720)]))
    c["size_exact_record"] = image(-64, 36, 10, [], f64([i * 1.5 for i in range(360)]))

    # Value fields: odd numbers, quotes, texts in number fields.
    c["val_reals"] = image(-32, 2, 2, [value("CRVAL1", "1.5E+400"), value("CRVAL2", "1D5"),
                                       value("CDELT1", "."), value("CDELT2", "+"),
                                       value("CRPIX2", "1.0E"), value("EQUINOX", "nan"),
                                       value("BLANK", "inf"), value("BZERO", "1" * 20)],
                           f32([1, 2, 3, 4]))
    c["val_exponent3"] = image(-32, 2, 2, [value("CRVAL1", "1.0E+100"), value("CDELT1", "-1.5D-200"),
                                           value("CRPIX2", "9.99999999E+99")], f32([1, 2, 3, 4]))
    c["val_crpix1_text"] = image(-32, 2, 2, [text("CRPIX1", "abc")], f32([1, 2, 3, 4]))
    c["val_equinox_text"] = image(-32, 2, 2, [text("CTYPE1", "RA---TAN"), text("EQUINOX", "J2000")],
                                  f32([1, 2, 3, 4]))
    c["val_quotes"] = image(-32, 2, 2, [card("OBJECT  = 'it''s a very long object name'"),
                                        card("ORIGIN  = 'unterminated"),
                                        card("DATE    = ''"),
                                        card("BUNIT   = no quotes"),
                                        card("CTYPE1  = '''''''''''"),
                                        card("CTYPE2  = 'RA--'''")], f32([1, 2, 3, 4]))
    c["val_object_quote20"] = image(-32, 2, 2, [card("OBJECT  = 'M31     'x"),
                                                card("OBJECT  = 'M31'"),
                                                card("OBJECT  = M31 without its quotes")],
                                       f32([1, 2, 3, 4]))
    c["val_high_bytes"] = image(-32, 2, 2, [card("OBJECT  = '\xe9\xff\x01\x7f\x00abc'"),
                                            card("HISTORY \x00\x00\xff")], f32([1, 2, 3, 4]))
    c["val_bzero_text_int"] = image(16, 2, 2, [value("BSCALE", "1.0"), text("BZERO", "zero")],
                                    i16([1, -32768, 3, 4]))
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(cases().items()):
        with open(os.path.join(out, name + ".fits"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
