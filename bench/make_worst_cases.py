#!/usr/bin/python3
"""Builds the benchmark's worst-case set: generated inputs on which a match search that walks
every candidate sharing a key is slow (thousands of positions share each key), each
4,194,280 bytes (the largest input the compressed-file form takes), fixed seeds.

  runs-16-64.bin      runs of 16 to 64 copies of a random byte
  runs-33.bin         runs of exactly 33 copies of a random byte
  runs-1-8.bin        runs of 1 to 8 copies of a random byte
  runs-two-bytes.bin  runs of 1 to 200 copies of 0x00 or 0xFF
  two-symbols.bin     random bytes drawn from 'a' and 'b'
  four-symbols.bin    random bytes drawn from 'a' to 'd'
  zeros-noise.bin     zeros with 0.1% random bytes
  zeros.bin           zeros only
  period-2.bin ... period-24.bin   a random pattern of 2, 5, 12, 16 or 24 bytes repeated, 0.2%
                      of the bytes random (0.1% for period 2)
  blocks-1000.bin     copies of one random 1000-byte block, one byte of each changed
  random.bin          random bytes, 2 MiB (so that even its expanded streams fit)

Usage: make_worst_cases.py <directory>
"""
import os
import random
import sys

SIZE = 4194280


def runs(r, lo, hi, symbols=None):
    b = bytearray()
    while len(b) < SIZE:
        byte = r.choice(symbols) if symbols else r.randrange(256)
        b += bytes([byte]) * r.randint(lo, hi)
    return b


def noisy(r, base, rate):
    b = bytearray(base)
    i = int(r.expovariate(rate))
    while i < len(b):
        b[i] = r.randrange(256)
        i += 1 + int(r.expovariate(rate))
    return b


def periodic(r, p, rate):
    pattern = bytes(r.randrange(256) for _ in range(p))
    return noisy(r, (pattern * (SIZE // p + 1))[:SIZE], rate)


def blocks(r, n):
    block = bytes(r.randrange(256) for _ in range(n))
    b = bytearray()
    while len(b) < SIZE:
        copy = bytearray(block)
        copy[r.randrange(n)] = r.randrange(256)
        b += copy
    return b


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    r = random.Random(20261220)
    files = {
        "runs-16-64.bin": lambda: runs(r, 16, 64),
        "runs-33.bin": lambda: runs(r, 33, 33),
        "runs-1-8.bin": lambda: runs(r, 1, 8),
        "runs-two-bytes.bin": lambda: runs(r, 1, 200, [0x00, 0xFF]),
        "two-symbols.bin": lambda: bytes(r.choice(b"ab") for _ in range(SIZE)),
        "four-symbols.bin": lambda: bytes(r.choice(b"abcd") for _ in range(SIZE)),
        "zeros-noise.bin": lambda: noisy(r, bytes(SIZE), 0.001),
        "zeros.bin": lambda: bytes(SIZE),
        "period-2.bin": lambda: periodic(r, 2, 0.001),
        "period-5.bin": lambda: periodic(r, 5, 0.002),
        "period-12.bin": lambda: periodic(r, 12, 0.002),
        "period-16.bin": lambda: periodic(r, 16, 0.002),
        "period-24.bin": lambda: periodic(r, 24, 0.002),
        "blocks-1000.bin": lambda: blocks(r, 1000),
        "random.bin": lambda: r.randbytes(2097152),
    }
    for name, make in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes(make()[:SIZE]))


if __name__ == "__main__":
    main()
