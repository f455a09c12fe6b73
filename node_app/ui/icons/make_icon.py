#!/usr/bin/env python3
"""Draws the application icon and writes, next to this script:

    icon.png        256 x 256 RGBA
    icon.ico        256 (PNG), 48, 32 and 16 (BMP) pixel images
    icon-256.rgba   the 256 x 256 image as raw RGBA rows, top row first (262,144 bytes)

The artwork: a violet-to-blue diagonal field, a white "V" whose strokes link three
network nodes. Every pixel is fully opaque. Standard library only; the output depends
on nothing but this script.

    make_icon.py [OUT_DIR]
"""

import math
import os
import struct
import sys
import zlib

VIOLET = (167, 139, 250)  # #a78bfa
BLUE = (96, 165, 250)     # #60a5fa
NIGHT = (18, 19, 24)      # #121318
WHITE = (255, 255, 255)
SUPERSAMPLE = 4


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded_box_distance(px, py, half, radius):
    qx, qy = abs(px) - half + radius, abs(py) - half + radius
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius


# Coordinates are in a unit square, (0, 0) top left.
LEFT, RIGHT, BOTTOM = (0.27, 0.28), (0.73, 0.28), (0.5, 0.74)
STROKE = 0.055
NODE = 0.085
HOLE = 0.04


def colour_at(x, y):
    # Dark backdrop, then a rounded tile with the gradient, then the mark.
    tile = rounded_box_distance(x - 0.5, y - 0.5, 0.46, 0.2)
    if tile > 0:
        return NIGHT
    colour = mix(VIOLET, BLUE, (x + y) / 2)
    glow = max(0.0, 1 - math.hypot(x - 0.72, y - 0.1) / 0.5)
    colour = mix(colour, WHITE, 0.18 * glow * glow)
    strokes = min(segment_distance(x, y, *LEFT, *BOTTOM), segment_distance(x, y, *RIGHT, *BOTTOM))
    nodes = min(math.hypot(x - p[0], y - p[1]) for p in (LEFT, RIGHT, BOTTOM))
    if nodes < HOLE:
        return mix(colour, NIGHT, 0.55)
    if strokes < STROKE / 2 or nodes < NODE:
        return WHITE
    return colour


def render(size):
    pixels = bytearray()
    n = SUPERSAMPLE
    for row in range(size):
        for col in range(size):
            acc = [0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((col + (sx + 0.5) / n) / size, (row + (sy + 0.5) / n) / size)
                    for i in range(3):
                        acc[i] += c[i]
            pixels += bytes(int(round(v / (n * n))) for v in acc) + b"\xff"
    return bytes(pixels)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp(size, rgba):
    # An icon BMP: info header with doubled height, BGRA rows bottom first, then the
    # 1-bit AND mask (all zero: the alpha channel decides).
    rows = []
    for r in range(size - 1, -1, -1):
        line = rgba[r * size * 4:(r + 1) * size * 4]
        rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i], line[i + 3])) for i in range(0, len(line), 4)))
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"\x00" * (mask_stride * size)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    big = render(256)
    assert len(big) == 256 * 256 * 4 and all(big[i] == 255 for i in range(3, len(big), 4))
    with open(os.path.join(out_dir, "icon-256.rgba"), "wb") as f:
        f.write(big)
    with open(os.path.join(out_dir, "icon.png"), "wb") as f:
        f.write(png(256, big))
    images = [(256, png(256, big))] + [(s, bmp(s, render(s))) for s in (48, 32, 16)]
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
