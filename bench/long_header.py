#!/usr/bin/python3
"""long_header.py IMAGE OUTPUT CARDS: IMAGE with CARDS cards in its header, as a long archive header
holds them (keywords of instruments, HISTORY, COMMENT, HIERARCH, a few repeated keywords), its
data copied after it unchanged."""

import shutil
import sys

from astropy.io import fits

image, output, cards = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(image, "rb") as f:
    header = fits.Header.fromfile(f)
    data_start = f.tell()
for i in range(cards - len(header)):
    kind = i % 5
    if kind == 0:
        header.append(("HISTORY", f"step {i} of the reduction"), bottom=True)
    elif kind == 1:
        header.append(("COMMENT", f"note {i}"), bottom=True)
    elif kind == 2:
        header.append((f"HIERARCH INS DET{i} GAIN", 1.5 + i), bottom=True)
    else:
        header.append((f"K{i:07d}", i, "an instrument value"), bottom=True)
with open(output, "wb") as out, open(image, "rb") as f:
    out.write(header.tostring().encode("ascii"))
    f.seek(data_start)
    shutil.copyfileobj(f, out, 16 << 20)
