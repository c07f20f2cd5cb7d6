#!/usr/bin/env python3
"""Draws the window's icon and writes it as app/vandrel1.ico.

The picture: a page of text squeezed between two arrows, on a transparent ground. It is
drawn on a 32 x 32 grid in the 16 standard colours and stored as one 4-bit icon image:
ICONDIR, one ICONDIRENTRY, then a BITMAPINFOHEADER (height doubled for the mask), the
16-entry palette, the colour rows bottom up (16 bytes each) and the 1-bit transparency
mask (4 bytes a row, 1 = transparent). Usage: scripts/make_icon.py [OUTPUT]
"""
import struct
import sys

PALETTE = [  # the 16 standard colours, RGB
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, NAVY, TEAL, SILVER, GRAY, RED, BLUE, WHITE = 0, 1, 4, 6, 7, 8, 9, 12, 15
SIZE = 32
CLEAR = None


def draw():
    grid = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            grid[y][x] = colour

    def box(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                put(x, y, colour)

    # The page, with its top right corner folded over.
    left, right, top, bottom, fold = 10, 21, 3, 28, 4
    box(left, top, right, bottom, WHITE)
    for x in range(left, right + 1):
        put(x, top, BLACK)
        put(x, bottom, BLACK)
    for y in range(top, bottom + 1):
        put(left, y, BLACK)
        put(right, y, BLACK)
    for i in range(fold + 1):  # the corner square: cut above its diagonal, flap below
        for j in range(fold + 1):
            x, y = right - fold + i, top + j
            if i > j:
                put(x, y, CLEAR)
            elif i == j or i == 0 or j == fold:
                put(x, y, BLACK)
            else:
                put(x, y, SILVER)
    # Lines of text on the page, alternately long and short.
    for n, y in enumerate(range(top + 7, bottom - 2, 3)):
        box(left + 2, y, right - (2 if n % 2 == 0 else 5), y, NAVY if n % 3 else TEAL)

    # Two arrows pressing the page from both sides.
    def arrow(tip, step, colour, edge):
        shaft_end = tip - step * 4
        for x in range(min(shaft_end, shaft_end - step * 4), max(shaft_end, shaft_end - step * 4) + 1):
            box(x, 14, x, 17, colour)
        for i in range(5):
            x = tip - step * i
            box(x, 15 - i, x, 16 + i, colour)
        for i in range(5):  # a darker rim on the head's back edge
            put(tip - step * 4, 11 + i, edge)
            put(tip - step * 4, 20 - i, edge)

    arrow(8, 1, RED, MAROON)
    arrow(23, -1, RED, MAROON)
    return grid


def ico(grid):
    xor_rows, and_rows = [], []
    for row in reversed(grid):
        packed = bytearray()
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            packed.append(hi << 4 | lo)
        xor_rows.append(bytes(packed))
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        and_rows.append(bits.to_bytes(4, "big"))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    pixels = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(pixels), 0, 0, 16, 0)
    image = header + palette + pixels
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "app/vandrel1.ico"
    with open(out, "wb") as f:
        f.write(ico(draw()))


if __name__ == "__main__":
    main()
