#!/usr/bin/env python3
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Writes the seeds of fuzz_ktx1 into fuzz/corpus/ktx1: small KTX 1 files in
# the layout lumImage::bake::encodeKtx1 writes (file/Ktx1.h), a 4 x 4 cube of
# three levels with an "sh" key, and a 3 x 2 2D image of two levels without
# keys.
#
#   python3 fuzz/seeds/make_ktx1_seeds.py [OUTDIR]
import os
import struct
import sys

IDENTIFIER = bytes([0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A])


def ktx1(width, height, faces, levels, keys):
    kvd = b""
    for key, value in keys:
        entry = key + b"\0" + value
        kvd += struct.pack("<I", len(entry)) + entry
        kvd += b"\0" * (-len(kvd) % 4)
    out = IDENTIFIER + struct.pack("<13I", 0x04030201, 0x8C3A, 1, 0x1907, 0x8C3A, 0x8C3A,
                                   width, height, 0, 0, faces, levels, len(kvd)) + kvd
    for level in range(levels):
        w, h = max(1, width >> level), max(1, height >> level)
        out += struct.pack("<I", w * h * 4)
        for face in range(faces):
            for p in range(w * h):
                # Finite texels: exponent fields below 31.
                r, g, b = (15 << 6) | p % 64, (14 << 6) | face, (16 << 5) | level
                out += struct.pack("<I", r | g << 11 | b << 22)
    return out


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__),
                                                                "..", "corpus", "ktx1")
    os.makedirs(outdir, exist_ok=True)
    seeds = {
        "cube.ktx": ktx1(4, 4, 6, 3, [(b"sh", b"0.3 0.3 0.4\n" * 9)]),
        "image.ktx": ktx1(3, 2, 1, 2, []),
    }
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
