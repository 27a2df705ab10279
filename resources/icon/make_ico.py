#!/usr/bin/env python3
"""Packs tessaril-<size>.png into tessaril.ico: the six images, largest first, each stored as
its PNG file unchanged (Windows reads PNG-compressed icon images since Vista), 32 bits per pixel.

    make_ico.py [icon folder [output .ico]]   (default: the folder of this script)
"""
import os
import struct
import sys

SIZES = (256, 128, 64, 32, 24, 16)


def read_png(path, size):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit("%s: not a PNG file" % path)
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    if (width, height) != (size, size) or (depth, colour_type) != (8, 6):
        sys.exit("%s: want %dx%d 8-bit RGBA, found %dx%d depth %d colour type %d"
                 % (path, size, size, width, height, depth, colour_type))
    return data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else here
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(folder, "tessaril.ico")
    images = [read_png(os.path.join(folder, "tessaril-%d.png" % s), s) for s in SIZES]

    header = struct.pack("<HHH", 0, 1, len(images))  # reserved, type 1 = icon, count
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(SIZES, images):
        side = 0 if size == 256 else size  # 0 stands for 256 in the one-byte fields
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))
    print(out)


if __name__ == "__main__":
    main()
