// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "file/Png.h"

#include "host/ParallelFor.h"

#include <lumImage/file/ProbeIO.h>
#include <lumImage/host/ThreadPool.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>

namespace lumImage::bake {

namespace {

/// Bits into bytes, least significant bit first, as deflate packs them.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t bits, int count) {
        acc_ |= uint64_t(bits) << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(uint8_t(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    /// Pads with zero bits to the next byte.
    void align() {
        if (used_ > 0)
            put(0, 8 - used_);
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int used_ = 0;
};

uint32_t reverseBits(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i)
        r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

/// The fixed literal/length code of deflate, reversed for LSB-first output.
struct FixedCodes {
    uint32_t code[288];
    int length[288];
    FixedCodes() {
        for (int v = 0; v < 288; ++v) {
            if (v < 144) {
                length[v] = 8;
                code[v] = reverseBits(0x30u + uint32_t(v), 8);
            } else if (v < 256) {
                length[v] = 9;
                code[v] = reverseBits(0x190u + uint32_t(v - 144), 9);
            } else if (v < 280) {
                length[v] = 7;
                code[v] = reverseBits(uint32_t(v - 256), 7);
            } else {
                length[v] = 8;
                code[v] = reverseBits(0xC0u + uint32_t(v - 280), 8);
            }
        }
    }
};

const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/// data[0, n) as one non-final fixed-code deflate block (greedy matches found
/// through a hash of three bytes, within the block), then an empty stored
/// block, so that the output ends on a byte boundary and the next block can
/// follow it directly.
void deflateBand(const uint8_t* data, int n, std::vector<uint8_t>& out) {
    static const FixedCodes codes;
    BitWriter bits(out);
    bits.put(0, 1); // not the final block
    bits.put(1, 2); // fixed codes
    auto literal = [&](int v) { bits.put(codes.code[v], codes.length[v]); };
    constexpr int kHashBits = 15;
    std::vector<int> last(size_t(1) << kHashBits, -1);
    auto hash = [&](int i) {
        const uint32_t v =
            uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16;
        return int((v * 2654435761u) >> (32 - kHashBits));
    };
    int i = 0;
    while (i < n) {
        int bestLength = 0, bestDistance = 0;
        if (i + 3 <= n) {
            const int h = hash(i);
            const int candidate = last[size_t(h)];
            last[size_t(h)] = i;
            if (candidate >= 0 && i - candidate <= 32768) {
                const int limit = std::min(258, n - i);
                int length = 0;
                while (length < limit && data[candidate + length] == data[i + length])
                    ++length;
                if (length >= 3) {
                    bestLength = length;
                    bestDistance = i - candidate;
                }
            }
        }
        if (bestLength == 0) {
            literal(data[i]);
            ++i;
            continue;
        }
        int lc = 28;
        while (kLengthBase[lc] > bestLength)
            --lc;
        literal(257 + lc);
        bits.put(uint32_t(bestLength - kLengthBase[lc]), kLengthExtra[lc]);
        int dc = 29;
        while (kDistBase[dc] > bestDistance)
            --dc;
        bits.put(reverseBits(uint32_t(dc), 5), 5);
        bits.put(uint32_t(bestDistance - kDistBase[dc]), kDistExtra[dc]);
        // Index the positions the match covers, so that later matches find
        // them.
        for (int k = i + 1; k < i + bestLength && k + 3 <= n; ++k)
            last[size_t(hash(k))] = k;
        i += bestLength;
    }
    literal(256);   // end of block
    bits.put(0, 3); // an empty stored block, not final
    bits.align();
    for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF})
        out.push_back(b);
}

uint32_t adler32(const uint8_t* data, size_t n) {
    uint32_t a = 1, b = 0;
    while (n > 0) {
        const size_t chunk = std::min<size_t>(n, 5552);
        for (size_t i = 0; i < chunk; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521u;
        b %= 65521u;
        data += chunk;
        n -= chunk;
    }
    return (b << 16) | a;
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    putBigEndian(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data.
    putBigEndian(out, uint32_t(crc32_z(0, out.data() + start, out.size() - start)));
}

} // namespace

std::vector<uint8_t> encodePng(int w, int h, const std::vector<uint8_t>& rgbTopFirst,
                               const PngColour& colour) {
    const size_t stride = 1 + 3 * size_t(w);
    // Filter type 1 (Sub) on every row: each byte less the byte of the pixel
    // to its left.
    std::vector<uint8_t> raw(stride * size_t(h));
    const int bandRows = 32;
    const int bands = (h + bandRows - 1) / bandRows;
    std::vector<std::vector<uint8_t>> packed(size_t(std::max(bands, 0)));
    lumUtil::forEachIndex(bands, [&](int band) {
        const int y0 = band * bandRows, y1 = std::min(h, y0 + bandRows);
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = &raw[size_t(y) * stride];
            const uint8_t* src = &rgbTopFirst[size_t(y) * size_t(w) * 3];
            row[0] = 1;
            for (size_t i = 0; i < size_t(w) * 3; ++i)
                row[1 + i] = uint8_t(src[i] - (i >= 3 ? src[i - 3] : 0));
        }
        deflateBand(&raw[size_t(y0) * stride], int(size_t(y1 - y0) * stride), packed[size_t(band)]);
    });
    std::vector<uint8_t> z = {0x78, 0x01};
    for (const std::vector<uint8_t>& p : packed)
        z.insert(z.end(), p.begin(), p.end());
    z.push_back(0x03); // the final block: fixed codes, nothing but its end
    z.push_back(0x00);
    putBigEndian(z, adler32(raw.data(), raw.size()));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBigEndian(header, uint32_t(w));
    putBigEndian(header, uint32_t(h));
    for (uint8_t b : {8, 2, 0, 0, 0}) // 8 bits, RGB, deflate, adaptive filters, no interlace
        header.push_back(b);
    putChunk(png, "IHDR", header);
    // Colour chunks must come before the image data.
    if (colour.srgbIntent >= 0)
        putChunk(png, "sRGB", {uint8_t(colour.srgbIntent)});
    if (colour.gamma != 0) {
        std::vector<uint8_t> gamma;
        putBigEndian(gamma, colour.gamma);
        putChunk(png, "gAMA", gamma);
    }
    putChunk(png, "IDAT", z);
    putChunk(png, "IEND", {});
    return png;
}

void writePng(OutputFile& out, int width, int height, const std::vector<uint8_t>& rgbTopFirst) {
    // The tool's pictures are sRGB-encoded, and say so.
    const std::vector<uint8_t> png = encodePng(width, height, rgbTopFirst, kSrgbPngColour);
    out.write(png.data(), png.size());
}

void writeDataPng(OutputFile& out, int width, int height, const std::vector<uint8_t>& rgbTopFirst) {
    // No colour chunks: the bytes are the samples.
    const std::vector<uint8_t> png = encodePng(width, height, rgbTopFirst);
    out.write(png.data(), png.size());
}

} // namespace lumImage::bake
