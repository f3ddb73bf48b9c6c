#!/usr/bin/env python3
"""Draws the console's logo (250 x 76, 24-bit) and icon (32 x 32, with alpha) as PNG files.
The pictures are committed; run this again only to change them."""
import math
import struct
import sys
import zlib


def png(path, width, height, rows, alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                chunk(b"IEND", b""))


def lens(x, y, cx, cy, r):
    """Colour of a camera-lens mark at (x, y), or None outside it."""
    d = math.hypot(x - cx, y - cy)
    if d > r:
        return None
    if d > r * 0.78:
        return (230, 236, 245)
    if d > r * 0.45:
        return (40, 120, 200)
    return (12, 30, 60)


def logo(path):
    width, height = 250, 76
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = (16 + y // 4, 40 + y // 3, 80 + y // 2)  # dark blue, lighter downwards
            mark = lens(x, y, 38, 38, 28)
            if mark:
                colour = mark
            elif 80 <= x < 236 and (22 <= y < 30 or 36 <= y < 44 or 50 <= y < 58):
                # three bars that shorten downwards: a signal fading in
                length = {22: 156, 36: 118, 50: 80}[22 if y < 30 else 36 if y < 44 else 50]
                if x < 80 + length:
                    colour = (230, 236, 245) if y < 30 else (120, 180, 230) if y < 44 else (248, 1, 31)
            row += colour
        rows.append(row)
    png(path, width, height, rows, alpha=False)


def icon(path):
    size = 32
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            mark = lens(x + 0.5, y + 0.5, 16, 16, 15)
            row += (mark + (255,)) if mark else (0, 0, 0, 0)
        rows.append(row)
    png(path, size, size, rows, alpha=True)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    logo(folder + "/qmbdash_logo.png")
    icon(folder + "/qmbdash_icon.png")
