#!/usr/bin/python3
"""The converter's job done with astropy and numpy, as a user would write it: open the image, find
the range of the defined values, scale them onto -32767..32767, write int16 with BLANK -32768.
Given several pairs it converts each in turn in the one process, the imports made once.

    /usr/bin/python3 bench/astropy_job.py INPUT OUTPUT [INPUT OUTPUT ...]"""

import sys

import numpy as np
from astropy.io import fits


def convert(source, target):
    with fits.open(source, uint=False) as hdus:
        data = hdus[0].data  # BSCALE, BZERO applied; BLANK codes become NaN
        defined = np.isfinite(data)
        low, high = np.nanmin(data), np.nanmax(data)
        scale = (high - low) / 65534.0 if high > low else 1.0
        zero = low + 32767.0 * scale
        codes = np.rint((data - zero) / scale)
        codes[~defined] = -32768
        out = fits.PrimaryHDU(codes.astype(np.int16))
        out.header["BSCALE"] = float(scale)
        out.header["BZERO"] = float(zero)
        out.header["BLANK"] = -32768
        out.writeto(target)


def main():
    names = sys.argv[1:]
    if len(names) < 2 or len(names) % 2 != 0:
        sys.exit(__doc__)
    for source, target in zip(names[0::2], names[1::2]):
        convert(source, target)


if __name__ == "__main__":
    main()
