#!/usr/bin/env python3
# lumImage: image-based lighting library. Licensed under the MIT licence.
#
# Writes the seeds of fuzz_probe_loader into fuzz/corpus/probe_loader (or the
# folder given): small files in every encoding the loader reads. Radiance .hdr
# (flat, old and new run-length, both row orders), PFM (both byte orders, RGB
# and grey), PNG (every colour type and bit depth, every row filter, Adam7)
# and JPEG (baseline and progressive, grey and colour, subsampled), and damaged
# files the loader must refuse (a PNG chunk's CRC or its zlib stream's Adler-32
# wrong, a JPEG scan without data, a PFM longer than its size) are written
# here; the OpenEXR seeds (scan-line and tiled, every compression) by
# make_exr_seeds.cpp, which this script compiles against OpenEXR.
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- Radiance .hdr -----------------------------------------------------------

def rgbe(i):
    return bytes([(40 * i) % 256, (90 + 13 * i) % 256, (200 - 7 * i) % 256, 128 + i % 3])


def hdr_header(w, h, rows="-Y", magic=b"#?RADIANCE"):
    return (magic + b"\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n" +
            ("%s %d +X %d\n" % (rows, h, w)).encode())


def hdr_new_rle_line(pixels):
    w = len(pixels)
    out = bytearray([2, 2, w >> 8, w & 255])
    for c in range(4):
        comp = [p[c] for p in pixels]
        x = 0
        while x < w:
            run = 1
            while x + run < w and run < 127 and comp[x + run] == comp[x]:
                run += 1
            if run >= 3:
                out += bytes([128 + run, comp[x]])
                x += run
            else:
                n = 1
                while x + n < w and n < 128 and not (
                        x + n + 2 < w and comp[x + n] == comp[x + n + 1] == comp[x + n + 2]):
                    n += 1
                out += bytes([n]) + bytes(comp[x:x + n])
                x += n
    return bytes(out)


def hdr_seeds(folder):
    w, h = 16, 4
    rows = [[rgbe((x // 3) + y) for x in range(w)] for y in range(h)]
    flat = b"".join(b"".join(r) for r in rows)
    write(folder, "flat-16x4-bottom-up.hdr", hdr_header(w, h, "+Y", b"#?RGBE") + flat)
    rle = b"".join(hdr_new_rle_line(r) for r in rows)
    write(folder, "rle-16x4-runs.hdr", hdr_header(w, h) + rle)
    # Old run-length: a pixel, then (1, 1, 1, n) markers; two in a row make
    # n + 256 m repeats.
    old = rgbe(0) + bytes([1, 1, 1, 43, 1, 1, 1, 1])
    old += rgbe(1) + bytes([1, 1, 1, 200]) + b"".join(rgbe(i) for i in range(99))
    write(folder, "oldrle-300x2-chained.hdr", hdr_header(300, 2) + old)


# --- PFM ---------------------------------------------------------------------

def pfm_seeds(folder):
    w, h = 4, 2
    rgb = [0.5 * i for i in range(w * h * 3)]
    write(folder, "rgb-4x2-little.pfm",
          b"PF\n%d %d\n-1.0\n" % (w, h) + struct.pack("<%df" % len(rgb), *rgb))
    grey = [0.25 * i for i in range(w * h)]
    write(folder, "grey-4x2-big.pfm",
          b"Pf\n%d %d\n2.0\n" % (w, h) + struct.pack(">%df" % len(grey), *grey))


# --- PNG ---------------------------------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_rows(rows, bpp, choose):
    """Each row filtered with filter choose(y); rows are bytes."""
    out = bytearray()
    prev = bytes(len(rows[0])) if rows else b""
    for y, row in enumerate(rows):
        f = choose(y)
        out.append(f)
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            out.append((v - pred) & 255)
        prev = row
    return bytes(out)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def png_rows(w, h, colour, depth):
    """Rows of packed samples: a pattern that uses the whole sample range."""
    rows = []
    top = (1 << depth) - 1
    for y in range(h):
        samples = [((x * 5 + y * 3 + c * 7) * 37) % (top + 1) for x in range(w)
                   for c in range(CHANNELS[colour])]
        if depth == 16:
            row = b"".join(struct.pack(">H", s) for s in samples)
        elif depth == 8:
            row = bytes(samples)
        else:
            bits, row = 0, bytearray()
            n = 0
            for s in samples:
                bits = bits << depth | s
                n += depth
                if n == 8:
                    row.append(bits)
                    bits = n = 0
            if n:
                row.append(bits << (8 - n))
            row = bytes(row)
        rows.append(row)
    return rows


def png(w, h, colour, depth, choose=lambda y: y % 5, interlaced=False):
    bpp = max(1, CHANNELS[colour] * depth // 8)
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 1 if interlaced else 0)
    if interlaced:
        # Adam7: seven sub-images, each filtered on its own.
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                  (1, 0, 2, 2), (0, 1, 1, 2)]
        full = png_rows(w, h, colour, depth)
        data = b""
        for x0, y0, dx, dy in passes:
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if not xs or not ys:
                continue
            sub = [b"".join(full[y][x * bpp:(x + 1) * bpp] for x in xs) for y in ys]
            data += filter_rows(sub, bpp, choose)
    else:
        data = filter_rows(png_rows(w, h, colour, depth), bpp, choose)
    extra = b""
    if colour == 3:
        entries = 1 << depth
        extra = chunk(b"PLTE", bytes((i * 53 + c * 91) % 256 for i in range(entries)
                                     for c in range(3)))
        extra += chunk(b"tRNS", bytes([255, 128]))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(data, 9)) + chunk(b"IEND", b""))


def png_seeds(folder):
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)),
                           (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            write(folder, "png-c%d-%dbit-8x4.png" % (colour, depth), png(8, 4, colour, depth))
    write(folder, "png-c2-8bit-adam7-9x9.png", png(9, 9, 2, 8, interlaced=True))
    write(folder, "png-c6-16bit-adam7-5x3.png", png(5, 3, 6, 16, interlaced=True))


# --- JPEG --------------------------------------------------------------------
# Every 8 x 8 block is flat, so that the coefficients are exact without a DCT:
# a block of value v has DC 8 (v - 128) (all quantisers 1) and no AC terms.

DC_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_VALUES = list(range(12))
AC_BITS = [0, 2] + [0] * 14  # two codes of two bits: end of block, (0, 1)
AC_VALUES = [0x00, 0x01]


def huffman_codes(bits, values):
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


DC_CODES = huffman_codes(DC_BITS, DC_VALUES)
AC_CODES = huffman_codes(AC_BITS, AC_VALUES)


class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> i) & 1
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = self.n = 0

    def done(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def put_dc(bits, diff):
    size = abs(diff).bit_length()
    bits.put(*DC_CODES[size])
    if size:
        bits.put(diff if diff >= 0 else diff + (1 << size) - 1, size)


def segment(marker, data):
    return bytes([0xFF, marker]) + struct.pack(">H", len(data) + 2) + data


def jpeg(w, h, comps, progressive):
    """comps: list of (id, h, v) sampling factors."""
    hmax = max(c[1] for c in comps)
    vmax = max(c[2] for c in comps)
    mcux, mcuy = -(-w // (8 * hmax)), -(-h // (8 * vmax))

    def value(ci, bx, by):
        return 64 + 32 * ((bx + 2 * by + ci) % 4)

    def dc(ci, bx, by):
        return 8 * (value(ci, bx, by) - 128)

    out = b"\xFF\xD8" + segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    frame = struct.pack(">BHHB", 8, h, w, len(comps))
    for cid, hs, vs in comps:
        frame += bytes([cid, hs << 4 | vs, 0])
    out += segment(0xC2 if progressive else 0xC0, frame)
    out += segment(0xC4, b"\x00" + bytes(DC_BITS) + bytes(DC_VALUES))
    out += segment(0xC4, b"\x10" + bytes(AC_BITS) + bytes(AC_VALUES))

    def scan_header(ids, ss, se, ah, al):
        data = bytes([len(ids)])
        for i in ids:
            data += bytes([comps[i][0], 0x00])
        return segment(0xDA, data + bytes([ss, se, ah << 4 | al]))

    def interleaved(each):
        """Blocks in MCU order: each(bits, component, bx, by)."""
        bits = Bits()
        for my in range(mcuy):
            for mx in range(mcux):
                for ci, (cid, hs, vs) in enumerate(comps):
                    for v in range(vs):
                        for u in range(hs):
                            each(bits, ci, mx * hs + u, my * vs + v)
        return bits.done()

    if not progressive:
        prev = [0] * len(comps)

        def block(bits, ci, bx, by):
            put_dc(bits, dc(ci, bx, by) - prev[ci])
            prev[ci] = dc(ci, bx, by)
            bits.put(*AC_CODES[0x00])

        out += scan_header(range(len(comps)), 0, 63, 0, 0) + interleaved(block)
    else:
        # DC first with one bit held back, the DC refinement, then the AC
        # bands of each component on their own (an end of block per block).
        prev = [0] * len(comps)

        def first(bits, ci, bx, by):
            put_dc(bits, (dc(ci, bx, by) >> 1) - prev[ci])
            prev[ci] = dc(ci, bx, by) >> 1

        out += scan_header(range(len(comps)), 0, 0, 0, 1) + interleaved(first)
        out += scan_header(range(len(comps)), 0, 0, 1, 0) + interleaved(
            lambda bits, ci, bx, by: bits.put(dc(ci, bx, by) & 1, 1))
        for ci, (cid, hs, vs) in enumerate(comps):
            bw = -(-(-(-w * hs // hmax)) // 8)
            bh = -(-(-(-h * vs // vmax)) // 8)
            bits = Bits()
            for _ in range(bw * bh):
                bits.put(*AC_CODES[0x00])
            out += scan_header([ci], 1, 63, 0, 0) + bits.done()
    return out + b"\xFF\xD9"


def jpeg_seeds(folder):
    grey = [(1, 1, 1)]
    colour = [(1, 1, 1), (2, 1, 1), (3, 1, 1)]
    subsampled = [(1, 2, 2), (2, 1, 1), (3, 1, 1)]
    write(folder, "jpeg-baseline-grey-16x8.jpg", jpeg(16, 8, grey, False))
    write(folder, "jpeg-baseline-colour-16x16.jpg", jpeg(16, 16, colour, False))
    write(folder, "jpeg-baseline-420-24x16.jpg", jpeg(24, 16, subsampled, False))
    write(folder, "jpeg-progressive-grey-16x8.jpg", jpeg(16, 8, grey, True))
    write(folder, "jpeg-progressive-colour-16x16.jpg", jpeg(16, 16, colour, True))
    write(folder, "jpeg-progressive-420-24x16.jpg", jpeg(24, 16, subsampled, True))


# --- Damaged files the loader refuses ------------------------------------------

def damaged_seeds(folder):
    good = png(8, 4, 2, 8)
    idat = good.index(b"IDAT") + 4
    length = struct.unpack(">I", good[idat - 8:idat - 4])[0]
    # A pixel byte changed, the chunk's CRC left as it was.
    bad_crc = bytearray(good)
    bad_crc[idat + length // 2] ^= 0x04
    write(folder, "damaged-png-idat-crc.png", bytes(bad_crc))
    # The Adler-32 sum at the end of the zlib stream changed, the CRC made to fit.
    data = bytearray(good[idat:idat + length])
    data[-1] ^= 0x01
    write(folder, "damaged-png-adler32.png",
          good[:idat - 8] + chunk(b"IDAT", bytes(data)) + good[idat + length + 4:])
    # A scan header followed at once by the end-of-image marker.
    jpg = jpeg(16, 8, [(1, 1, 1)], False)
    sos = jpg.index(b"\xFF\xDA")
    seg = struct.unpack(">H", jpg[sos + 2:sos + 4])[0]
    write(folder, "damaged-jpeg-empty-scan.jpg", jpg[:sos + 2 + seg] + b"\xFF\xD9")
    # A 2 x 1 PFM followed by more bytes than a file of its size can hold.
    write(folder, "damaged-pfm-trailing-bytes.pfm",
          b"PF\n2 1\n-1.0\n" + struct.pack("<6f", 1, 2, 3, 4, 5, 6) + bytes(5000))


# --- OpenEXR -----------------------------------------------------------------

def exr_seeds(folder):
    cxx = os.environ.get("CXX", "c++")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "OpenEXR"], check=True,
                           capture_output=True, text=True).stdout.split()
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "make_exr_seeds")
        subprocess.run([cxx, "-std=c++17", "-O1", os.path.join(HERE, "make_exr_seeds.cpp"),
                        "-o", exe] + flags, check=True)
        subprocess.run([exe, folder], check=True)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "corpus",
                                                                "probe_loader")
    os.makedirs(folder, exist_ok=True)
    hdr_seeds(folder)
    pfm_seeds(folder)
    png_seeds(folder)
    jpeg_seeds(folder)
    damaged_seeds(folder)
    if shutil.which("pkg-config"):
        exr_seeds(folder)
    else:
        print("pkg-config not found: OpenEXR seeds not written", file=sys.stderr)


if __name__ == "__main__":
    main()
