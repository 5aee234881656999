#!/usr/bin/env python3
"""Writes deterministic mutants of the seed corpus, for a short fuzz run that CI can repeat:

    fuzz/mutate.py CORPUS_DIR OUT_DIR COUNT SEED

Each mutant is a seed with a few of the changes that break readers of FITS headers and data:
flipped bits, bytes set to awkward values, cards swapped, duplicated or overwritten with
hostile values, the file cut short or grown. The same arguments always give the same files."""
import os
import random
import sys

CARD = 80
HOSTILE_VALUES = [
    b"2147483647", b"-2147483648", b"99999999999999999999", b"1E400", b"1D-400", b"-0",
    b"'", b"''''''''", b"0.5", b"1,5", b"+-1", b"E5", b"  ", b"T", b"65535", b"-32768",
]
KEYS = [b"SIMPLE  = ", b"BITPIX  = ", b"NAXIS   = ", b"NAXIS1  = ", b"NAXIS2  = ", b"NAXIS3  = ",
        b"BSCALE  = ", b"BZERO   = ", b"BLANK   = ", b"CRPIX1  = ", b"EQUINOX = ", b"OBJECT  = ",
        b"CTYPE1  = ", b"END       "]
AWKWARD_BYTES = [0x00, 0xFF, 0x80, 0x7F, 0x27, 0x3D, 0x20, 0x2C, 0x1A, 0x0A, 0x0D]


def mutate(data: bytearray, rng: random.Random) -> bytearray:
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(7)
        if not data:
            data = bytearray(b" " * CARD)
        if kind == 0:  # flip a bit
            i = rng.randrange(len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif kind == 1:  # an awkward byte
            data[rng.randrange(len(data))] = rng.choice(AWKWARD_BYTES)
        elif kind == 2:  # a hostile value field on a card of the first record
            k = rng.randrange(min(36, max(1, len(data) // CARD)))
            value = rng.choice(HOSTILE_VALUES).rjust(20)
            data[k * CARD + 10:k * CARD + 30] = value
        elif kind == 3:  # a card with another key
            k = rng.randrange(min(36, max(1, len(data) // CARD)))
            data[k * CARD:k * CARD + 10] = rng.choice(KEYS)
        elif kind == 4:  # two cards swapped
            cards = max(1, min(36, len(data) // CARD))
            a, b = rng.randrange(cards), rng.randrange(cards)
            ca, cb = data[a * CARD:(a + 1) * CARD], data[b * CARD:(b + 1) * CARD]
            data[a * CARD:(a + 1) * CARD], data[b * CARD:(b + 1) * CARD] = cb, ca
        elif kind == 5:  # cut short, at a record boundary or anywhere
            cut = rng.choice([rng.randrange(len(data) + 1), (len(data) // 2880 - 1) * 2880])
            data = data[:max(0, cut)]
        else:  # grown by a record of random bytes
            data += bytes(rng.randrange(256) for _ in range(2880))
    return data


def main() -> None:
    corpus, out, count, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    seeds = sorted(f for f in os.listdir(corpus) if f.endswith(".fits"))
    os.makedirs(out, exist_ok=True)
    for n in range(count):
        name = seeds[n % len(seeds)]
        with open(os.path.join(corpus, name), "rb") as f:
            data = bytearray(f.read())
        with open(os.path.join(out, f"m{n:04d}-{name}"), "wb") as f:
            f.write(mutate(data, rng))


if __name__ == "__main__":
    main()
