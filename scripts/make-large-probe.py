#!/usr/bin/env python3
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Writes a large latitude-longitude test probe, WIDTH x WIDTH/2, as a flat
# Radiance .hdr file: a sky that brightens toward the zenith over a darker
# ground, and a small sun. For measuring the tool on large probes (time,
# memory); such files are not kept in the repository.
#
#   scripts/make-large-probe.py 8192 /tmp/probe-8192.hdr
#   lumibl convert /tmp/probe-8192.hdr /tmp/probe-8192.exr   # OpenEXR too
import math
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-large-probe.py WIDTH OUT.hdr")
    w = int(sys.argv[1])
    h = w // 2
    if w < 2 or w % 2:
        sys.exit("WIDTH must be even")
    # Columns share their colour; rows their exponent: RGBE bytes per pixel.
    base = bytearray(4 * w)
    for x in range(w):
        hue = 0.5 + 0.5 * math.cos(2 * math.pi * x / w)
        base[4 * x:4 * x + 3] = bytes([int(120 + 100 * hue), 160, int(220 - 60 * hue)])
    sun_x, sun_y, sun_r = w // 3, h // 5, max(1, w // 256)
    with open(sys.argv[2], "wb") as f:
        f.write(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (h, w))
        for y in range(h):
            # Top row first: the sky (exponent up to 2^1) over the ground.
            e = 129 if y < h // 2 else 125 + (4 * (h - y)) // h
            row = bytearray(base)
            row[3::4] = bytes([e]) * w
            if abs(y - sun_y) <= sun_r:
                for x in range(sun_x - sun_r, sun_x + sun_r + 1):
                    row[4 * x:4 * x + 4] = bytes([255, 240, 200, 140])
            f.write(row)


if __name__ == "__main__":
    main()
