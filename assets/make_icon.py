"""Draws the program icon: an archival disc resting against an archive box.

Usage: make_icon.py OUT.png

The image is 256 x 256 RGBA, drawn from signed distance functions so that
edges are anti-aliased without supersampling, and written as a PNG with only
the standard library (zlib + struct). The same Python and zlib give the same
bytes on every build, so the icon is reproducible; no image library is needed
on the build machine.
"""

import math
import struct
import sys
import zlib

SIZE = 256

DARK = (0x10, 0x1C, 0x27)
ACCENT = (0xB4, 0xDD, 0xCC)
ACCENT_SHADE = (0x86, 0xB5, 0xA3)
ACCENT_LIGHT = (0xD6, 0xEE, 0xE4)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def coverage(sdf):
    """Fraction of a pixel inside a shape whose signed distance is `sdf`."""
    return clamp01(0.5 - sdf)


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def ring(x, y, cx, cy, r, width):
    return abs(math.hypot(x - cx, y - cy) - r) - width / 2.0


def rounded_rect(x, y, x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    inside = min(max(dx, dy), 0.0)
    return outside + inside - radius


def over(dst, color, alpha):
    """Composites an opaque-colour layer with coverage `alpha` over `dst`."""
    if alpha <= 0.0:
        return dst
    r, g, b, a = dst
    out_a = alpha + a * (1.0 - alpha)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c * alpha + d * a * (1.0 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


# Disc and box geometry.
DISC_X, DISC_Y, DISC_R = 112.0, 110.0, 84.0
BOX = (124.0, 142.0, 226.0, 222.0)
LID = (116.0, 128.0, 234.0, 152.0)


def pixel(x, y):
    px = (0.0, 0.0, 0.0, 0.0)
    # Tile: a dark rounded square with a margin, transparent outside.
    px = over(px, DARK, coverage(rounded_rect(x, y, 8, 8, 248, 248, 52)))

    # The disc with two grooves and a dark hub with a pale inner ring.
    px = over(px, ACCENT, coverage(circle(x, y, DISC_X, DISC_Y, DISC_R)))
    for radius in (70.0, 57.0, 44.0):
        px = over(px, ACCENT_SHADE, coverage(ring(x, y, DISC_X, DISC_Y, radius, 2.0)))
    px = over(px, DARK, coverage(circle(x, y, DISC_X, DISC_Y, 26.0)))
    px = over(px, ACCENT, coverage(ring(x, y, DISC_X, DISC_Y, 17.0, 3.0)))

    # The archive box in front of the disc: a dark outline separates it.
    px = over(px, DARK, coverage(rounded_rect(x, y, BOX[0] - 7, BOX[1] - 7, BOX[2] + 7, BOX[3] + 7, 14)))
    px = over(px, DARK, coverage(rounded_rect(x, y, LID[0] - 7, LID[1] - 7, LID[2] + 7, LID[3] + 7, 12)))
    px = over(px, ACCENT, coverage(rounded_rect(x, y, *BOX, 8)))
    px = over(px, ACCENT_LIGHT, coverage(rounded_rect(x, y, *LID, 7)))
    # The handle slot on the front of the box.
    px = over(px, DARK, coverage(rounded_rect(x, y, 157, 170, 193, 182, 6)))
    return px


def render():
    rows = []
    for j in range(SIZE):
        row = bytearray([0])  # filter type: none
        for i in range(SIZE):
            r, g, b, a = pixel(i + 0.5, j + 0.5)
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(raw):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.png")
    data = png(render())
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
