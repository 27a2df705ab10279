#!/usr/bin/env python3
"""Draws the program's icon, tessaril-<size>.png for each size the executable carries.

The artwork: a dark rounded tile holding a three-by-three tessellation of small squares, the
ones that spell a "T" in the page's yellow and the rest a dim shade of it. Drawn with nothing
but the standard library, so the images can be made again anywhere; the output is the same
bytes on every run.

    draw_icon.py [output folder]      (default: the folder of this script)
"""
import os
import struct
import sys
import zlib

SIZES = (256, 128, 64, 32, 24, 16)

DARK = (0x16, 0x16, 0x16)
YELLOW = (0xFF, 0xCC, 0x36)
DIM = (0x4A, 0x3D, 0x17)  # the yellow at a fifth of its strength over the dark

# Everything is laid out on the unit square.
BACK_RADIUS = 0.18
TILE_AREA = (0.16, 0.84)
GAP = 0.05
TILE_RADIUS = 0.035
T_SHAPE = {(0, 0), (1, 0), (2, 0), (1, 1), (1, 2)}  # (column, row) of the bright tiles


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def tiles():
    lo, hi = TILE_AREA
    side = (hi - lo - 2 * GAP) / 3
    for row in range(3):
        for col in range(3):
            x0 = lo + col * (side + GAP)
            y0 = lo + row * (side + GAP)
            colour = YELLOW if (col, row) in T_SHAPE else DIM
            yield (x0, y0, x0 + side, y0 + side), colour


TILES = list(tiles())


def colour_at(x, y):
    """The colour of the artwork at a point of the unit square, or None outside it."""
    if not inside_rounded(x, y, 0.0, 0.0, 1.0, 1.0, BACK_RADIUS):
        return None
    for (x0, y0, x1, y1), colour in TILES:
        if inside_rounded(x, y, x0, y0, x1, y1, TILE_RADIUS):
            return colour
    return DARK


def render(size):
    """RGBA rows, each pixel the average of a grid of samples (straight alpha)."""
    samples = 4 if size >= 128 else 8
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size,
                                  (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        covered += 1
            if covered:
                row += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / samples ** 2)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for size in SIZES:
        path = os.path.join(out, "tessaril-%d.png" % size)
        with open(path, "wb") as f:
            f.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
