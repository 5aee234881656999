#!/usr/bin/python3
"""Large-image check of the converter: images whose data reach past 2^31 and 2^32 bytes, with
marker values at known pixels there, and the check of the converted output.

    check_4gib.py make BITPIX INPUT      write the image (sparse: the pixels between markers are 0)
    check_4gib.py check BITPIX OUTPUT    check the output's size, header and marker codes

BITPIX -32: 32768 x 32769 pixels, 4 GiB of data (byte offsets past 2^32). BITPIX 8: 65536 x 32769
pixels, more than 2^31 pixels, so that the output passes 2^32 bytes. Every value that sets the
data range lies past 2^31 bytes of input, so a record count or offset cut to 32 bits shows as a
wrong range and wrong codes everywhere."""

import struct
import sys

RECORD = 2880

LAYOUTS = {
    # bitpix: (naxis1, naxis2, {pixel index: value}, {value: expected code})
    -32: (32768, 32769,
          {2**29 + 7: 1000.0, 2**29 + 8: 250.0, 2**30 + 3: -1000.0, 2**30 + 4: -250.0,
           (2**32 // 4) + 719: float("nan"), 32768 * 32769 - 2: 250.0, 32768 * 32769 - 1: 1000.0},
          {1000.0: 32767, 250.0: 8192, -1000.0: -32767, -250.0: -8192, "nan": -32768, 0.0: 0}),
    8: (65536, 32769,
        {2**31 + 5: 255, 2**31 + 6: 51, 2**32 // 2 - 1: 51, 65536 * 32769 - 1: 255},
        {255: 32767, 51: -19660, 0: -32767}),
}


def card(text):
    return text.ljust(80)[:80]


def value(keyword, val):
    return card(keyword.ljust(8) + "= " + str(val).rjust(20))


def header(bitpix, nx, ny):
    cards = [value("SIMPLE", "T"), value("BITPIX", bitpix), value("NAXIS", 2),
             value("NAXIS1", nx), value("NAXIS2", ny)]
    if bitpix > 0:
        cards += [value("BSCALE", "1.0"), value("BZERO", "0.0")]
    cards.append(card("END"))
    text = "".join(cards)
    return text.ljust(RECORD).encode("ascii")


def pack(bitpix, v):
    return struct.pack(">f", v) if bitpix == -32 else bytes([v])


def records(nbytes):
    return (nbytes + RECORD - 1) // RECORD


def make(bitpix, path):
    nx, ny, markers, _ = LAYOUTS[bitpix]
    size = abs(bitpix) // 8
    with open(path, "xb") as f:
        f.write(header(bitpix, nx, ny))
        for k, v in markers.items():
            f.seek(RECORD + k * size)
            f.write(pack(bitpix, v))
        f.truncate(RECORD * (1 + records(nx * ny * size)))


def check(bitpix, path):
    nx, ny, markers, codes = LAYOUTS[bitpix]
    npix = nx * ny
    failures = []
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        want = RECORD * (1 + records(npix * 2))
        if size != want:
            failures.append("output size %d, expected %d" % (size, want))
        f.seek(0)
        head = f.read(RECORD).decode("latin-1")
        for key, val in (("BITPIX", 16), ("NAXIS1", nx), ("NAXIS2", ny)):
            if value(key, val)[:30] not in [head[i:i + 30] for i in range(0, RECORD, 80)]:
                failures.append("no card %s = %d" % (key, val))

        def code(k):
            f.seek(RECORD + 2 * k)
            return struct.unpack(">h", f.read(2))[0]

        background = 0.0 if bitpix == -32 else 0
        for k, v in sorted(markers.items()):
            expect = codes["nan" if v != v else v]
            got = code(k)
            if got != expect:
                failures.append("pixel %d (output byte %d): code %d, expected %d"
                                % (k, RECORD + 2 * k, got, expect))
            for n in (k - 1, k + 1):
                if n not in markers and 0 <= n < npix and code(n) != codes[background]:
                    failures.append("pixel %d: code %d, expected %d" % (n, code(n), codes[background]))
        print("BITPIX %d: %d x %d pixels, output %d bytes, %d markers checked"
              % (bitpix, nx, ny, size, len(markers)))
    for line in failures:
        print("  FAIL " + line)
    return not failures


def main():
    action, bitpix, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if action == "make":
        make(bitpix, path)
    elif not check(bitpix, path):
        sys.exit(1)


if __name__ == "__main__":
    main()
