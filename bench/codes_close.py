#!/usr/bin/python3
"""Whether a contender's 16-bit output holds ZORCVT's image to within one of ZORCVT's codes: the
same shape, the same undefined pixels (BLANK), and physical values (code * BSCALE + BZERO) that
differ by at most one BSCALE of ZORCVT's output (and a hundredth for the roundings of the two
scalings). Comparing physical values, not codes, holds for 16-bit input too, whose data ZORCVT
copies with their own scaling. The data are read through memory maps, a block of pixels at a time.
Prints the shape and the largest difference in ZORCVT's codes; exits 1 where they differ more.

    /usr/bin/python3 bench/codes_close.py ZORCVT_OUTPUT CONTENDER_OUTPUT"""

import sys

import numpy as np
from astropy.io import fits

BLOCK = 1 << 20


def physical(hdu, start, stop):
    """The pixels from START to STOP as doubles, NaN where undefined."""
    codes = hdu.data.reshape(-1)[start:stop]
    values = codes * float(hdu.header.get("BSCALE", 1.0)) + float(hdu.header.get("BZERO", 0.0))
    if "BLANK" in hdu.header:
        values[codes == hdu.header["BLANK"]] = np.nan
    return values


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with fits.open(sys.argv[1], memmap=True, do_not_scale_image_data=True) as ours, \
            fits.open(sys.argv[2], memmap=True, do_not_scale_image_data=True) as theirs:
        mine, other = ours[0], theirs[0]
        if mine.data.shape != other.data.shape:
            sys.exit(f"shapes differ: {mine.data.shape} against {other.data.shape}")
        step = abs(float(mine.header.get("BSCALE", 1.0))) or 1.0
        worst = 0.0
        for start in range(0, mine.data.size, BLOCK):
            a = physical(mine, start, start + BLOCK)
            b = physical(other, start, start + BLOCK)
            if not np.array_equal(np.isnan(a), np.isnan(b)):
                sys.exit(f"the undefined pixels differ in pixels {start} to {start + a.size - 1}")
            defined = ~np.isnan(a)
            if defined.any():
                worst = max(worst, float(np.max(np.abs(a[defined] - b[defined]))) / step)
        print(f"shape {mine.data.shape}, at most {worst:.3f} codes apart")
        if worst > 1.01:
            sys.exit(1)


if __name__ == "__main__":
    main()
