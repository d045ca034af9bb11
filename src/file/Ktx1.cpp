// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 1 writing and reading (Ktx1.h). One layout is written and the reader
// accepts exactly that layout, each field's value named once below and used
// both for writing and for checking.
#include <lumImage/file/Ktx1.h>

#include <lumImage/file/RawImage.h>
#include <lumImage/host/File.h>

#include "TextureLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace lumImage::bake {

namespace {

constexpr uint8_t kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31,
                                     0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kEndianness = 0x04030201;
constexpr uint32_t kGlR11fG11fB10f = 0x8C3A;
constexpr uint32_t kGlRgb = 0x1907;
// The header's format fields as cmgen writes them (Ktx1.h): glType,
// glTypeSize, glFormat, glInternalFormat, glBaseInternalFormat.
constexpr uint32_t kFormatFields[5] = {kGlR11fG11fB10f, 1, kGlRgb, kGlR11fG11fB10f,
                                       kGlR11fG11fB10f};
constexpr const char* kFormatFieldNames[5] = {"glType", "glTypeSize", "glFormat",
                                              "glInternalFormat", "glBaseInternalFormat"};
constexpr size_t kHeaderBytes = 64;
constexpr uint32_t kTexelBytes = 4;

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

/// An unsigned float of 5 exponent bits (bias 15) and `mantissaBits`
/// mantissa bits nearest to v, ties to even; negatives and NaN give 0, values
/// above the largest finite one give it.
uint32_t smallFloatBits(float v, int mantissaBits) {
    const uint32_t largest = (30u << mantissaBits) | ((1u << mantissaBits) - 1u);
    if (!(v > 0.0f)) // NaN, negatives, zeros
        return 0;
    if (v >= 65536.0f) // at or beyond 2^16, the first power the format lacks
        return largest;
    uint32_t x;
    std::memcpy(&x, &v, sizeof x);
    const uint32_t exponent = x >> 23; // biased by 127; 142 at most here
    // The float's significand, its 24th bit set (a float subnormal is far
    // below the format's smallest step and rounds to 0 below).
    const uint32_t significand = (x & 0x7FFFFFu) | 0x800000u;
    // Bits of the significand below the result's last: a normal result
    // (v >= 2^-14, exponent 113 or more) keeps mantissaBits of the float's
    // 23; a subnormal one counts steps of 2^(-14 - mantissaBits).
    uint32_t high;
    uint32_t shift;
    if (exponent >= 113) {
        shift = 23u - uint32_t(mantissaBits);
        high = ((exponent - 112u) << mantissaBits) | ((x & 0x7FFFFFu) >> shift);
    } else {
        shift = 136u - uint32_t(mantissaBits) - exponent;
        if (exponent == 0 || shift > 24u) // below half the smallest step
            return 0;
        high = significand >> shift;
    }
    // To nearest, ties to even; a carry moves into the exponent, as it
    // should (the largest subnormal to the smallest normal).
    const uint32_t rest = (exponent >= 113 ? x & 0x7FFFFFu : significand) & ((1u << shift) - 1u);
    const uint32_t tie = 1u << (shift - 1u);
    if (rest > tie || (rest == tie && (high & 1u)))
        ++high;
    return std::min(high, largest);
}

float smallFloatValue(uint32_t bits, int mantissaBits) {
    const uint32_t mantissa = bits & ((1u << mantissaBits) - 1u);
    const int exponent = int(bits >> mantissaBits);
    if (exponent == 0)
        return float(std::ldexp(double(mantissa), -14 - mantissaBits));
    if (exponent == 31)
        return mantissa ? NAN : INFINITY;
    return float(std::ldexp(double((1u << mantissaBits) | mantissa), exponent - 15 - mantissaBits));
}

/// Why `key` or its `value` cannot be written, or empty.
std::string entryProblem(const std::string& key, const std::string& value) {
    if (key.empty())
        return "an empty key";
    if (key.find('\0') != std::string::npos)
        return "a key with a NUL";
    if (value.find('\0') != std::string::npos)
        return "the value of \"" + key + "\" holds a NUL";
    return "";
}

} // namespace

uint32_t packR11fG11fB10f(float r, float g, float b) {
    return smallFloatBits(r, 6) | smallFloatBits(g, 6) << 11 | smallFloatBits(b, 5) << 22;
}

void unpackR11fG11fB10f(uint32_t word, float& r, float& g, float& b) {
    r = smallFloatValue(word & 0x7FFu, 6);
    g = smallFloatValue((word >> 11) & 0x7FFu, 6);
    b = smallFloatValue(word >> 22, 5);
}

namespace {

/// Texels packed by one task.
constexpr size_t kChunk = size_t(1) << 14;

/// The file for texture `t` (whose images' samples `source` gives, one at a
/// time, when there is one), handed to `sink` in pieces.
template <class Sink>
void emitKtx1(const Ktx1Texture& t, const std::string& name, const Ktx1ImageSource* source,
              Sink&& sink) {
    const auto refuse = [&](const std::string& why) {
        return fileFailure(name, "cannot write KTX 1: " + why);
    };
    checkTextureShape(
        t, 3, "RGB",
        [source](const Ktx1Image& image) {
            return source ? size_t(image.width) * size_t(image.height) * 3 : image.rgb.size();
        },
        refuse);
    const int levelCount = int(t.levels.size());
    const size_t faces = t.cube ? 6 : 1;
    std::string kvd;
    std::set<std::string> seen;
    for (const auto& [key, value] : t.metadata) {
        const std::string problem = entryProblem(key, value);
        if (!problem.empty())
            throw refuse(problem);
        if (!seen.insert(key).second)
            throw refuse("the key \"" + key + "\" is given twice");
        const std::string entry = key + '\0' + value; // no NUL after the value, as cmgen
        putU32(kvd, uint32_t(entry.size()));
        kvd += entry;
        while (kvd.size() % 4 != 0)
            kvd.push_back('\0');
    }

    std::string out;
    out.append(reinterpret_cast<const char*>(kIdentifier), sizeof kIdentifier);
    putU32(out, kEndianness);
    for (uint32_t field : kFormatFields)
        putU32(out, field);
    putU32(out, uint32_t(t.width));
    putU32(out, uint32_t(t.height));
    putU32(out, 0); // pixelDepth
    putU32(out, 0); // numberOfArrayElements: not an array
    putU32(out, uint32_t(faces));
    putU32(out, uint32_t(levelCount));
    putU32(out, uint32_t(kvd.size()));
    out += kvd;
    std::vector<float> rgb;
    for (int l = 0; l < levelCount; ++l) {
        const int w = levelSide(t.width, l), h = levelSide(t.height, l);
        putU32(out, uint32_t(w) * uint32_t(h) * kTexelBytes); // imageSize: one face
        for (size_t f = 0; f < faces; ++f) {
            const Ktx1Image& image = t.levels[size_t(l)][f];
            const std::vector<float>& samples =
                imageSamples(image.rgb, source, l, int(f), w, h, 3, "RGB", rgb, refuse);
            appendEncoded(out, samples.size() / 3, 4, kChunk, [&](size_t k, char* to) {
                const uint32_t word =
                    packR11fG11fB10f(samples[3 * k], samples[3 * k + 1], samples[3 * k + 2]);
                for (int i = 0; i < 4; ++i)
                    to[i] = char((word >> (8 * i)) & 0xFF);
            });
            sink(out);
            out.clear();
        }
    }
    sink(out);
}

} // namespace

std::string encodeKtx1(const Ktx1Texture& t, const std::string& name) {
    std::string file;
    emitKtx1(t, name, nullptr, [&](const std::string& bytes) { file += bytes; });
    return file;
}

void writeKtx1(OutputFile& out, const Ktx1Texture& texture) {
    emitKtx1(texture, out.target(), nullptr,
             [&](const std::string& bytes) { out.write(bytes.data(), bytes.size()); });
}

void writeKtx1(OutputFile& out, const Ktx1Texture& shape, const Ktx1ImageSource& source) {
    emitKtx1(shape, out.target(), &source,
             [&](const std::string& bytes) { out.write(bytes.data(), bytes.size()); });
}

Ktx1Texture decodeKtx1(const std::vector<uint8_t>& bytes, const std::string& name) {
    const auto bad = [&](const std::string& what) {
        return fileFailure(name, "not a KTX 1 file this library reads: " + what);
    };
    const uint8_t* b = bytes.data();
    const size_t size = bytes.size();
    if (size < kHeaderBytes || std::memcmp(b, kIdentifier, sizeof kIdentifier) != 0)
        throw fileFailure(name, "not a KTX 1 file (no KTX 1 identifier)");
    if (getU32(b + 12) != kEndianness)
        throw bad("big-endian byte order");
    for (int i = 0; i < 5; ++i)
        if (getU32(b + 16 + 4 * i) != kFormatFields[i])
            throw bad(std::string(kFormatFieldNames[i]) + " " +
                      std::to_string(getU32(b + 16 + 4 * i)) + ", not " +
                      std::to_string(kFormatFields[i]) + " (R11F_G11F_B10F)");
    const uint32_t width = getU32(b + 36), height = getU32(b + 40), depth = getU32(b + 44);
    const uint32_t arrays = getU32(b + 48), faces = getU32(b + 52);
    const uint32_t levels = getU32(b + 56), kvdLength = getU32(b + 60);
    if (width < 1 || height < 1 || depth != 0)
        throw bad("a size of " + std::to_string(width) + " x " + std::to_string(height) + " x " +
                  std::to_string(depth) + " (2D images and cubes only)");
    if ((unsigned long long)width * height > (unsigned long long)kMaxPixels)
        throw bad("larger than " + std::to_string(kMaxPixels) + " pixels");
    if (arrays != 0)
        throw bad("an array of " + std::to_string(arrays) + " elements");
    if (faces != 1 && faces != 6)
        throw bad(std::to_string(faces) + " faces");
    if (faces == 6 && width != height)
        throw bad("a cube of faces that are not square");
    // (0 levels, which asks a loader to make the levels itself, is not written.)
    if (levels < 1 || levels > uint32_t(maxLevelCount(int(width), int(height))))
        throw bad(std::to_string(levels) + " levels for a base of " + std::to_string(width) +
                  " x " + std::to_string(height));
    if (kvdLength % 4 != 0 || kvdLength > size - kHeaderBytes)
        throw bad("key/value data of " + std::to_string(kvdLength) + " bytes");

    Ktx1Texture t;
    t.width = int(width);
    t.height = int(height);
    t.cube = faces == 6;
    const size_t kvdEnd = kHeaderBytes + kvdLength;
    std::set<std::string> seen;
    for (size_t p = kHeaderBytes; p < kvdEnd;) {
        const uint32_t length = getU32(b + p); // kvdEnd - p >= 4: both multiples of 4
        p += 4;
        if (length > kvdEnd - p)
            throw bad("a key/value entry longer than the key/value data");
        const char* entry = reinterpret_cast<const char*>(b + p);
        const void* nul = std::memchr(entry, 0, length);
        if (!nul)
            throw bad("a key without its NUL");
        const std::string key(entry, static_cast<const char*>(nul));
        const std::string value(static_cast<const char*>(nul) + 1, entry + length);
        const std::string problem = entryProblem(key, value);
        if (!problem.empty())
            throw bad(problem);
        if (!seen.insert(key).second)
            throw bad("the key \"" + key + "\" twice");
        p += length;
        for (; p % 4 != 0; ++p)
            if (b[p] != 0) // p < kvdEnd: kvdEnd is a multiple of 4
                throw bad("key/value padding that is not zero bytes");
        t.metadata.emplace_back(key, value);
    }

    size_t pos = kvdEnd;
    t.levels.resize(levels);
    for (uint32_t l = 0; l < levels; ++l) {
        const int w = levelSide(int(width), int(l)), h = levelSide(int(height), int(l));
        const size_t imageBytes = size_t(w) * size_t(h) * kTexelBytes;
        if (size - pos < 4 || getU32(b + pos) != imageBytes)
            throw bad("level " + std::to_string(l) + " without the imageSize of " +
                      std::to_string(w) + " x " + std::to_string(h) + " texels");
        pos += 4;
        if ((size - pos) / faces < imageBytes)
            throw bad("cut short in level " + std::to_string(l));
        for (uint32_t f = 0; f < faces; ++f) {
            Ktx1Image image;
            image.width = w;
            image.height = h;
            image.rgb.resize(size_t(w) * size_t(h) * 3);
            for (size_t p = 0; p < image.rgb.size(); p += 3, pos += 4) {
                const uint32_t word = getU32(b + pos);
                if ((word & 0x7C0u) == 0x7C0u || (word & 0x3E0000u) == 0x3E0000u ||
                    (word & 0xF8000000u) == 0xF8000000u)
                    throw bad("a texel that is not finite in level " + std::to_string(l));
                unpackR11fG11fB10f(word, image.rgb[p], image.rgb[p + 1], image.rgb[p + 2]);
            }
            t.levels[l].push_back(std::move(image));
        }
    }
    if (pos != size)
        throw bad(std::to_string(size) + " bytes where its levels end at " + std::to_string(pos));
    return t;
}

Ktx1Texture readKtx1File(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!lumOS::readWholeFile(path, bytes, error))
        throw Failure(error);
    return decodeKtx1(bytes, path);
}

} // namespace lumImage::bake
