// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// KTX 1 files (file/Ktx1.h) and the cmgen files of --chain filament: the
// packed floats' rounding, texels and keys back as written, the header at
// its offsets, the reader's refusals; then a bake beside cmgen's own files
// for the same probe (header fields, level sizes, keys, the coefficients'
// scale and the cube's orientation among the 48 signed axis permutations),
// and Filament's own loader building an indirect light from our file.
#include "TestFiles.h"
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx1.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using lumibl_test::ScratchDir;
using lumImage::bake::decodeKtx1;
using lumImage::bake::encodeKtx1;
using lumImage::bake::Failure;
using lumImage::bake::Ktx1Image;
using lumImage::bake::Ktx1Texture;
using lumImage::bake::packR11fG11fB10f;
using lumImage::bake::unpackR11fG11fB10f;
using json = nlohmann::json;

namespace {

/// A texture whose texels are distinct and exactly held by the formats.
Ktx1Texture texture(int width, int height, bool cube, int levels) {
    // Sizes halve per level, round down and stop at 1, so a 5 x 3 base gives 5 x 3, 2 x 1 and 1 x
    // 1. The caller keeps `levels` within what the base allows; nothing here checks it.
    Ktx1Texture t;
    t.width = width;
    t.height = height;
    t.cube = cube;
    for (int l = 0; l < levels; ++l) {
        std::vector<Ktx1Image> faces;
        for (int f = 0; f < (cube ? 6 : 1); ++f) {
            Ktx1Image image;
            image.width = std::max(1, width >> l);
            image.height = std::max(1, height >> l);
            for (int p = 0; p < image.width * image.height; ++p) {
                // Distinct values, rounded to what the file holds.
                float rgb[3];
                for (int s = 0; s < 3; ++s)
                    rgb[s] = float(l) + f / 8.0f + p / 32.0f + s / 4.0f;
                // The packed word is computed before unpacking writes to `rgb`, so the array can
                // be both source and target. After this step the floats survive an encode and
                // decode unchanged, which lets the tests compare them with plain equality.
                unpackR11fG11fB10f(packR11fG11fB10f(rgb[0], rgb[1], rgb[2]), rgb[0], rgb[1],
                                   rgb[2]);
                image.rgb.insert(image.rgb.end(), rgb, rgb + 3);
            }
            faces.push_back(image);
        }
        t.levels.push_back(faces);
    }
    // Both entries have lengths that are no multiple of 4 (9 and 10 bytes), so both need padding.
    // The keys differ in one letter, which lets the reader's test make a duplicate key by changing
    // a single byte.
    t.metadata = {{"sh", "1 2 3\n"}, {"sx", "a value"}};
    return t;
}

// Copying by iterators keeps embedded NUL bytes, which the binary file is full of.
std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Reads a word in the host's byte order, with memcpy so that `at` needs no alignment. The caller
// must make sure that `at + 4` lies within the buffer.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
}

// Returns the message of the Failure thrown by `f`, or an empty string if nothing was thrown. The
// callers search for a non-empty phrase, so a refusal that does not happen fails the test too.
// Exceptions of other types pass through.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Ktx1, PacksEachChannelToTheNearestValueTiesToEven) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        uint32_t red, blue; // the 11-bit and the 10-bit field
    };
    // The expected codes are the exponent plus 15, shifted above the mantissa bits. For example
    // 2.5 is 1.25 x 2^1: exponent field 16, and a mantissa of 0.25 x 64 = 16 in red or 0.25 x 32 =
    // 8 in blue.
    const Case cases[] = {
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {-1.0f, 0, 0},
        {nan, 0, 0},
        {1.0f, 15u << 6, 15u << 5},
        {2.5f, (16u << 6) | 16, (16u << 5) | 8},
        // Halfway between 1 and the next value: to the even mantissa (1);
        // three halves of a step: to the even 2 steps.
        {1.0f + 1.0f / 128, 15u << 6, 15u << 5},
        {1.0f + 3.0f / 128, (15u << 6) | 2, (15u << 5) | 1},
        {1.0f + 1.1f / 128, (15u << 6) | 1, 15u << 5},
        // Subnormals: steps of 2^-20 (red) and 2^-19 (blue), half a step to 0.
        {std::ldexp(1.0f, -20), 1, 0},
        {std::ldexp(1.0f, -21), 0, 0},
        {std::ldexp(1.5f, -20), 2, 1},
        // The largest subnormal's rounding carries into the smallest normal.
        {std::ldexp(63.75f, -20), 1u << 6, 1u << 5},
        // The largest finite values, and beyond them.
        {65024.0f, 0x7BF, 0x3DF},
        {64512.0f, (30u << 6) | 62, 0x3DF},
        {65535.0f, 0x7BF, 0x3DF},
        {1e30f, 0x7BF, 0x3DF},
        {inf, 0x7BF, 0x3DF},
    };
    for (const Case& c : cases) {
        // One value goes into all three channels: red sits in bits 0 to 10, green in 11 to 21 and
        // blue in 22 to 31. Red and green share the 11-bit layout, hence the one expected number
        // for both.
        const uint32_t word = packR11fG11fB10f(c.value, c.value, c.value);
        EXPECT_EQ(word & 0x7FFu, c.red) << c.value;
        EXPECT_EQ((word >> 11) & 0x7FFu, c.red) << c.value;
        EXPECT_EQ(word >> 22, c.blue) << c.value;
    }
}

TEST(Ktx1, PackingIsTheNearestCodeAcrossEveryExponent) {
    // The packer works on the float's bits; here the nearest code is found
    // in double arithmetic instead, for floats spread over every exponent
    // and mantissa pattern (every 4099th bit pattern, and its neighbours).
    const auto nearest = [](float v, int mantissaBits) -> uint32_t {
        // Exponent field 30 with a full mantissa: 0x7BF for 6 bits, 0x3DF for 5. Field 31 is kept
        // for infinity and NaN, which the packer is expected not to produce.
        const uint32_t largest = (30u << mantissaBits) | ((1u << mantissaBits) - 1u);
        // The negated comparison catches NaN along with zeros and negative values; `v <= 0` would
        // let NaN through.
        if (!(v > 0.0f))
            return 0;
        // Infinity has to leave here, because frexp gives no defined exponent for it.
        if (v >= 65536.0f)
            return largest;
        const double d = double(v);
        // Below 2^-14 the code is simply the number of subnormal steps. A count that rounds up to
        // 2^mantissaBits is already the code of the smallest normal: 63.75 steps become 64, which
        // is 1 << 6. nearbyint rounds ties to even in the default rounding mode.
        if (d < std::ldexp(1.0, -14))
            return uint32_t(std::nearbyint(std::ldexp(d, 14 + mantissaBits)));
        int exponent = 0;
        // frexp returns m in [0.5, 1), so m x 2^(mantissaBits + 1) includes the implicit leading
        // one, which the subtraction removes. For 2.5 and 6 bits: m = 0.625, exponent = 2, 0.625 x
        // 128 - 64 = 16, and the exponent field is 2 - 1 + 15 = 16.
        const double m = std::frexp(d, &exponent);
        const double q =
            std::nearbyint(std::ldexp(m, mantissaBits + 1)) - std::ldexp(1.0, mantissaBits);
        // The mantissa is added, not or-ed, so that one rounded up to a full 64 carries into the
        // exponent. For 65535 that gives (30 << 6) + 64 = 1984, the code of infinity, and the
        // minimum brings it back to 1983.
        return std::min((uint32_t(exponent - 1 + 15) << mantissaBits) + uint32_t(q), largest);
    };
    // The counters are 64-bit because a 32-bit one could not pass the bound 0xFFFFFFFF and the
    // loop would not end. About 3.1 million patterns are tried, negative values and NaNs among
    // them.
    for (uint64_t base = 0; base <= 0xFFFFFFFFull; base += 4099)
        for (uint64_t x = base; x < base + 3 && x <= 0xFFFFFFFFull; ++x) {
            const uint32_t u = uint32_t(x);
            float v;
            std::memcpy(&v, &u, sizeof v);
            const uint32_t word = packR11fG11fB10f(v, v, v);
            ASSERT_EQ(word & 0x7FFu, nearest(v, 6)) << std::hex << u;
            ASSERT_EQ(word >> 22, nearest(v, 5)) << std::hex << u;
        }
}

TEST(Ktx1, EveryFiniteCodeDecodesAndPacksBackToItself) {
    for (uint32_t code = 0; code <= 0x7BF; ++code) {
        // Blue has one mantissa bit less, so its finite codes end at 0x3DF; beyond that the last
        // one is repeated while red and green go on.
        const uint32_t blue = std::min(code, 0x3DFu);
        const uint32_t word = code | code << 11 | blue << 22;
        float r, g, b;
        unpackR11fG11fB10f(word, r, g, b);
        ASSERT_EQ(packR11fG11fB10f(r, g, b), word) << code;
        if (code > 0) {
            // Strictly increasing with the code: no code shadows another.
            float pr, pg, pb;
            // `code - 1` fits in the low 11 bits, so as a whole word it sets red alone, and only
            // red is compared.
            unpackR11fG11fB10f(code - 1, pr, pg, pb);
            ASSERT_LT(pr, r) << code;
        }
    }
}

TEST(Ktx1, TexelsKeysAndHeaderBackAsWritten) {
    // A square cube with its full chain down to 1 x 1, and a flat image with odd sides, whose
    // halving has to round down.
    for (const Ktx1Texture& t : {texture(8, 8, true, 4), texture(5, 3, false, 3)}) {
        const std::string bytes = encodeKtx1(t, "t.ktx");
        const std::vector<uint8_t> b = bytesOf(bytes);
        const uint32_t fields[] = {
            0x04030201, 0x8C3A, 1, 0x1907, 0x8C3A, 0x8C3A, uint32_t(t.width), uint32_t(t.height)};
        // The eight words follow the 12-byte identifier, so field i lies at byte 12 + 4 i: glType
        // at 16, glFormat at 24, width at 36 and height at 40.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(u32(b, 12 + 4 * i), fields[i]) << "field " << i;
        EXPECT_EQ(u32(b, 44), 0u);
        EXPECT_EQ(u32(b, 48), 0u);
        EXPECT_EQ(u32(b, 52), t.cube ? 6u : 1u);
        EXPECT_EQ(u32(b, 56), uint32_t(t.levels.size()));
        // "sh\0" "1 2 3\n" = 9 bytes, padded to 12; "sx\0a value" 10, to 12.
        EXPECT_EQ(u32(b, 60), 4u + 12 + 4 + 12);
        // The first entry's size is at 64 and its padded bytes at 68 to 79; the second's size is
        // at 80 and its bytes at 84 to 95. The stored size is the length without padding, 9 and
        // not 12.
        EXPECT_EQ(u32(b, 64), 9u);
        // The explicit length 12 keeps the NULs, at which a plain C string would end. The
        // separator is spelled \000 because an octal escape takes up to three digits: a shorter \0
        // before the digit 1 would be read as one character, \01.
        EXPECT_EQ(std::string(bytes, 68, 12), std::string("sh\0001 2 3\n\0\0\0", 12));
        EXPECT_EQ(u32(b, 80), 10u);
        // The key/value block takes 32 bytes, so level 0 starts at 64 + 32 = 96. The size counts 4
        // bytes per texel and, for the cube, one face rather than six: 8 x 8 x 4 = 256.
        EXPECT_EQ(u32(b, 96), uint32_t(t.width * t.height * 4)); // level 0's imageSize

        const Ktx1Texture back = decodeKtx1(b, "t.ktx");
        EXPECT_EQ(back.width, t.width);
        EXPECT_EQ(back.height, t.height);
        EXPECT_EQ(back.cube, t.cube);
        EXPECT_EQ(back.metadata, t.metadata);
        ASSERT_EQ(back.levels.size(), t.levels.size());
        for (size_t l = 0; l < t.levels.size(); ++l)
            for (size_t f = 0; f < t.levels[l].size(); ++f)
                EXPECT_EQ(back.levels[l][f].rgb, t.levels[l][f].rgb) << l << " " << f;
        // Encoding the decoded texture again has to give the same bytes, although the name passed
        // differs: the name must not reach the file.
        EXPECT_EQ(encodeKtx1(back, "again.ktx"), bytes);
    }
}

TEST(Ktx1, WriterRefusesTexturesOfTheWrongShape) {
    struct Case {
        const char* why;
        std::function<void(Ktx1Texture&)> spoil;
    };
    // Every entry breaks one rule of a valid 8 x 8 cube with three levels. An 8 x 8 base allows
    // four levels (8, 4, 2, 1), so five are too many, and level 1 is the 4 x 4 one named in the
    // message.
    const Case cases[] = {
        {"holds no pixel", [](Ktx1Texture& t) { t.width = 0; }},
        {"must be square", [](Ktx1Texture& t) { t.height = 4; }},
        {"levels for a base", [](Ktx1Texture& t) { t.levels.resize(5, t.levels.back()); }},
        {"images, not 6", [](Ktx1Texture& t) { t.levels[1].pop_back(); }},
        {"is not 4 x 4 RGB", [](Ktx1Texture& t) { t.levels[1][2].rgb.pop_back(); }},
        {"an empty key",
         [](Ktx1Texture& t) {
             t.metadata.push_back({"", "x"});
         }},
        {"given twice",
         [](Ktx1Texture& t) {
             t.metadata.push_back({"sh", "x"});
         }},
        {"holds a NUL", [](Ktx1Texture& t) { t.metadata[0].second += '\0'; }},
    };
    for (const Case& c : cases) {
        // A fresh texture for each case, so that one case's damage does not trigger another's
        // refusal.
        Ktx1Texture t = texture(8, 8, true, 3);
        c.spoil(t);
        EXPECT_NE(failureOf([&] { encodeKtx1(t, "t.ktx"); }).find(c.why), std::string::npos)
            << c.why;
    }
}

TEST(Ktx1, ReaderRefusesAnythingElse) {
    const std::vector<uint8_t> good = bytesOf(encodeKtx1(texture(8, 8, true, 3), "t.ktx"));
    struct Case {
        const char* why;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // Start of level 0, 64 + 32 = 96 for this file: its imageSize comes first, texel 0 is at
    // level0 + 4 and texel 1 at level0 + 8.
    const size_t level0 = 64 + u32(good, 60);
    // The offsets rely on the layout texture() produces. Byte 70 is the NUL after "sh", 73 lies
    // inside its value, 77 is the first padding byte, and 85 is the second letter of "sx". The
    // word 0x7C0 gives red exponent field 31, which is infinity.
    const Case cases[] = {
        {"no KTX 1 identifier", [](std::vector<uint8_t>& b) { b[6] = '2'; }},
        {"big-endian", [](std::vector<uint8_t>& b) { putU32(b, 12, 0x01020304); }},
        {"glType 35899", [](std::vector<uint8_t>& b) { putU32(b, 16, 0x8C3B); }},
        {"glFormat", [](std::vector<uint8_t>& b) { putU32(b, 24, 0x1908); }},
        {"glInternalFormat", [](std::vector<uint8_t>& b) { putU32(b, 28, 0x881B); }},
        {"2D images and cubes only", [](std::vector<uint8_t>& b) { putU32(b, 44, 2); }},
        {"an array of", [](std::vector<uint8_t>& b) { putU32(b, 48, 2); }},
        {"4 faces", [](std::vector<uint8_t>& b) { putU32(b, 52, 4); }},
        {"5 levels", [](std::vector<uint8_t>& b) { putU32(b, 56, 5); }},
        {"0 levels", [](std::vector<uint8_t>& b) { putU32(b, 56, 0); }},
        {"key/value data of", [](std::vector<uint8_t>& b) { putU32(b, 60, 30); }},
        {"longer than the key/value", [](std::vector<uint8_t>& b) { putU32(b, 64, 40); }},
        {"a key without its NUL", [](std::vector<uint8_t>& b) { b[68 + 2] = 'x'; }},
        {"padding that is not zero", [](std::vector<uint8_t>& b) { b[68 + 9] = 1; }},
        {"holds a NUL", [](std::vector<uint8_t>& b) { b[68 + 5] = 0; }},
        {"the key \"sh\" twice", [](std::vector<uint8_t>& b) { b[85] = 'h'; }},
        {"without the imageSize", [=](std::vector<uint8_t>& b) { putU32(b, level0, 255); }},
        {"not finite", [=](std::vector<uint8_t>& b) { putU32(b, level0 + 8, 0x7C0); }},
        {"cut short in level 2", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }},
        {"where its levels end", [](std::vector<uint8_t>& b) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.spoil(b);
        // The second decode runs only when the check fails, to show which message came instead.
        EXPECT_NE(failureOf([&] { decodeKtx1(b, "t.ktx"); }).find(c.why), std::string::npos)
            << c.why << ": " << failureOf([&] { decodeKtx1(b, "t.ktx"); });
    }
}

TEST(Ktx1, FuzzSeedsAreFilesTheReaderAcceptsAndWritesBack) {
    for (const char* name : {"cube.ktx", "image.ktx"}) {
        const std::string path = std::string(LUMIMAGE_SOURCE_DIR) + "/fuzz/corpus/ktx1/" + name;
        const std::vector<uint8_t> bytes = lumibl_test::readBytes(path);
        const Ktx1Texture t = decodeKtx1(bytes, path);
        // Stricter than being readable: a seed must match the writer's own output byte for byte,
        // so a change in what the writer emits also requires new seeds.
        EXPECT_EQ(bytesOf(encodeKtx1(t, path)), bytes) << name;
    }
}

namespace {

/// The map direction of texel (i, jTop) of a cube face of size n in the
/// OpenGL cube-map orientation (rows top first).
void texelDirection(int face, int i, int jTop, int n, double d[3]) {
    // s grows to the right and t downward, both taken at texel centres. On face 0 with n = 2,
    // texel (0, 0) has s = t = -0.5 and gives (1, 0.5, 0.5). The result is not normalised; its
    // largest component is 1 or -1.
    const double s = 2.0 * (i + 0.5) / n - 1.0, t = 2.0 * (jTop + 0.5) / n - 1.0;
    const double dirs[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t},
                               {s, -1, -t}, {s, -t, 1},  {-s, -t, -1}};
    std::memcpy(d, dirs[face], sizeof dirs[face]);
}

/// The face and texel showing direction d (the inverse of texelDirection at
/// texel centres).
size_t texelOf(const double d[3], int n) {
    // The component of largest magnitude picks the face, and dividing by it projects the direction
    // onto that face. Ties go to x, then y. The direction must not be zero, or the division has no
    // meaning.
    const double ax = std::abs(d[0]), ay = std::abs(d[1]), az = std::abs(d[2]);
    int face;
    double s, t, m;
    if (ax >= ay && ax >= az) {
        face = d[0] > 0 ? 0 : 1;
        m = ax;
        s = d[0] > 0 ? -d[2] : d[2];
        t = -d[1];
    } else if (ay >= az) {
        face = d[1] > 0 ? 2 : 3;
        m = ay;
        s = d[0];
        t = d[1] > 0 ? d[2] : -d[2];
    } else {
        face = d[2] > 0 ? 4 : 5;
        m = az;
        s = d[2] > 0 ? d[0] : -d[0];
        t = -d[1];
    }
    // The clamp matters at a face's very edge, where s / m = 1 would give index n.
    const int i = std::min(n - 1, std::max(0, int(std::floor((s / m + 1.0) * 0.5 * n))));
    const int j = std::min(n - 1, std::max(0, int(std::floor((t / m + 1.0) * 0.5 * n))));
    return (size_t(face) * n + size_t(j)) * n + size_t(i);
}

/// The luminance of every texel of level `l`, faces in order, rows top first.
std::vector<double> levelLuminance(const Ktx1Texture& t, size_t l) {
    // The order matches the index texelOf returns, (face x n + row) x n + column; the orientation
    // check depends on that.
    std::vector<double> out;
    for (const Ktx1Image& face : t.levels[l])
        for (size_t p = 0; p < face.rgb.size(); p += 3)
            out.push_back(0.2126 * face.rgb[p] + 0.7152 * face.rgb[p + 1] +
                          0.0722 * face.rgb[p + 2]);
    return out;
}

/// A 256 x 128 probe, written as float OpenEXR (which cmgen reads): a sky
/// brighter toward +Z and +X, a reddish spot and a dimmer blue one.
void writeTwoSpotProbe(const std::string& path) {
    const int w = 256, h = 128;
    lumImage::LatLongMap map(w, h);
    std::vector<float> top(size_t(w) * h * 3);
    // The spots' components are non-zero and differ in magnitude, so swapping or flipping axes
    // moves both spots. That lets the orientation check tell the 48 candidates apart.
    const double a[3] = {0.3, -0.8, 0.52}, c[3] = {-0.6, 0.2, -0.77};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            lumLinear::VectorFlt d;
            // Rows are stored top first while v grows upward: row 0 gets v = 127.5 / 128.
            map.coordToDir((x + 0.5f) / float(w), (h - 1 - y + 0.5f) / float(h), d);
            const double da = (d.x * a[0] + d.y * a[1] + d.z * a[2]) / std::sqrt(1.0093);
            const double dc = (d.x * c[0] + d.y * c[1] + d.z * c[2]) / std::sqrt(0.9929);
            float* p = &top[(size_t(y) * w + size_t(x)) * 3];
            p[0] = float(0.2 + 0.1 * d.z + 0.05 * d.x);
            p[1] = float(0.3 + 0.05 * d.x);
            p[2] = 0.4f;
            if (da > std::cos(0.3)) {
                p[0] += 40.0f;
                p[1] += 20.0f;
                p[2] += 8.0f;
            }
            // dc is the cosine of the angle to the spot's centre, so this is a disc of 0.4
            // radians, added on top of the sky.
            if (dc > std::cos(0.4)) {
                p[2] += 6.0f;
                p[1] += 2.0f;
            }
        }
    lumImage::bake::writeExrFile(path, w, h, top.data());
}

// Returns the command's exit code, or -1 if it did not exit normally, for instance when a signal
// ended it.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// cmgen's deploy files and ours for the same probe at base size 64.
struct Pair {
    std::string ourIbl, ourSkybox, ourSh, theirIbl, theirSkybox, theirSh;
};

// Returns false in two ways: with `why` set if cmgen is absent, which the caller turns into a
// skip, or with `why` untouched if a tool failed, which the expectations here have already
// reported. `why` must be empty on entry.
bool makePair(const ScratchDir& dir, Pair& p, std::string& why) {
    if (shell("command -v cmgen >/dev/null 2>&1") != 0) {
        why = "cmgen is not installed (Debian package libfilament-tools)";
        return false;
    }
    writeTwoSpotProbe(dir.file("probe.exr"));
    const lumibl_test::ToolRun ours =
        lumibl_test::runLumibl(dir, {"-q", "bake", dir.file("probe.exr"), "--chain", "filament",
                                     "--chain-size", "64", "--no-preview", "-o", dir.file("ours")});
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // returning bool.
    EXPECT_EQ(ours.status, 0) << ours.err;
    // cmgen names its files after the deploy folder: cmgen/probe/probe_ibl.ktx.
    const int status = shell("cd '" + dir.path() +
                             "' && cmgen -q --format=ktx --size=64 --deploy=cmgen/probe probe.exr "
                             ">cmgen.log 2>&1");
    EXPECT_EQ(status, 0) << lumibl_test::readText(dir.file("cmgen.log"));
    // The paths must stay in the order of Pair's members.
    p = {dir.file("ours/probe_ibl.ktx"),
         dir.file("ours/probe_skybox.ktx"),
         dir.file("ours/probe_sh.txt"),
         dir.file("cmgen/probe/probe_ibl.ktx"),
         dir.file("cmgen/probe/probe_skybox.ktx"),
         dir.file("cmgen/probe/sh.txt")};
    return ours.status == 0 && status == 0;
}

} // namespace

TEST(FilamentFiles, MatchCmgensFilesForTheSameProbe) {
    ScratchDir dir;
    Pair p;
    std::string why;
    if (!makePair(dir, p, why)) {
        if (!why.empty())
            GTEST_SKIP() << why;
        return;
    }
    // Both tools' files parse with the library's reader, header for header.
    for (const auto& [ours, theirs] :
         {std::make_pair(p.ourIbl, p.theirIbl), std::make_pair(p.ourSkybox, p.theirSkybox)}) {
        const std::vector<uint8_t> a = lumibl_test::readBytes(ours),
                                   b = lumibl_test::readBytes(theirs);
        ASSERT_GE(a.size(), 64u);
        ASSERT_GE(b.size(), 64u);
        // The comparison stops at byte 60, before the size of the key/value data. The size checks
        // above keep it within both buffers.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), 60), 0) << ours << " vs " << theirs;
        const Ktx1Texture ta = lumImage::bake::readKtx1File(ours);
        const Ktx1Texture tb = lumImage::bake::readKtx1File(theirs);
        ASSERT_EQ(ta.levels.size(), tb.levels.size());
        for (size_t l = 0; l < ta.levels.size(); ++l)
            EXPECT_EQ(ta.levels[l][0].width, tb.levels[l][0].width) << l;
        ASSERT_EQ(ta.metadata.size(), tb.metadata.size());
        for (size_t k = 0; k < ta.metadata.size(); ++k)
            EXPECT_EQ(ta.metadata[k].first, tb.metadata[k].first);
    }
    const Ktx1Texture ours = lumImage::bake::readKtx1File(p.ourIbl);
    const Ktx1Texture theirs = lumImage::bake::readKtx1File(p.theirIbl);
    EXPECT_EQ(ours.levels.size(), 3u); // 64, 32, 16
    ASSERT_EQ(ours.metadata.size(), 1u);
    EXPECT_EQ(ours.metadata[0].first, "sh");

    // The coefficients: nine lines of three numbers, the constant term within
    // 6 % of cmgen's (3.5 % apart on this probe's sunlit red: cmgen integrates
    // its 64-texel cube, resampled from the probe, where ours integrate the
    // probe itself; a factor of pi or a lost pre-scale is far beyond that).
    // cmgen's higher bands are also windowed, ours are not.
    const auto firstLine = [](const std::string& text) {
        // Missing numbers stay 0 and are reported by the expectation.
        double v[3] = {0, 0, 0};
        EXPECT_EQ(std::sscanf(text.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]), 3);
        return std::vector<double>(v, v + 3);
    };
    const std::vector<double> a = firstLine(ours.metadata[0].second);
    const std::vector<double> b = firstLine(theirs.metadata[0].second);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(a[size_t(c)], b[size_t(c)], 0.06 * b[size_t(c)]) << c;
    const std::string ourText = lumibl_test::readText(p.ourSh);
    const std::string theirText = lumibl_test::readText(p.theirSh);
    EXPECT_EQ(std::count(ourText.begin(), ourText.end(), '\n'), 9);
    for (const char* name : {"// L00, irradiance, pre-scaled base\n", "// L2-2, irradiance",
                             "// L22, irradiance, pre-scaled base\n"}) {
        EXPECT_NE(ourText.find(name), std::string::npos) << name;
        EXPECT_NE(theirText.find(name), std::string::npos) << name;
    }
    // Each line of both has the same width (the numbers' columns).
    EXPECT_EQ(ourText.find('\n'), theirText.find('\n'));

    // Orientation: our level 2 laid over cmgen's under each of the 48 signed
    // permutations of the axes; the identity correlates best.
    const size_t level = 2;
    // Level 2 of a 64-texel base is 16 texels wide, so each correlation runs over 6 x 16 x 16 =
    // 1536 texels.
    const int n = ours.levels[level][0].width;
    const std::vector<double> mine = levelLuminance(ours, level);
    const std::vector<double> cmgen = levelLuminance(theirs, level);
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    // Correlations lie between -1 and 1, so -2 is replaced by the first one computed.
    double best = -2.0, identity = -2.0, secondBest = -2.0;
    int bestIndex = -1;
    for (int pi = 0; pi < 6; ++pi)
        for (int signs = 0; signs < 8; ++signs) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int f = 0; f < 6; ++f)
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        double d[3], e[3];
                        texelDirection(f, i, j, n, d);
                        // Component r of e is d's component perms[pi][r], negated if bit r of
                        // `signs` is set. With perms {1, 0, 2} and signs 5, (1, 0.5, 0.25) becomes
                        // (-0.5, 1, -0.25). Such a mapping takes texel centres to texel centres,
                        // so a plain lookup is enough.
                        for (int r = 0; r < 3; ++r)
                            e[r] = (signs >> r & 1 ? -1.0 : 1.0) * d[perms[pi][r]];
                        const double x = mine[(size_t(f) * n + size_t(j)) * n + size_t(i)];
                        const double y = cmgen[texelOf(e, n)];
                        sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
                    }
            const double m = 6.0 * n * n;
            // Pearson's correlation ignores an overall scale or offset in brightness, so only the
            // pattern decides. It needs luminance that varies over the level, or the divisor would
            // be zero.
            const double r =
                (sxy - sx * sy / m) / std::sqrt((sxx - sx * sx / m) * (syy - sy * sy / m));
            if (pi == 0 && signs == 0)
                identity = r;
            if (pi + signs > 0)
                secondBest = std::max(secondBest, r);
            // The identity is visited first and the comparison is strict, so a tie leaves index 0
            // in place.
            if (r > best) {
                best = r;
                bestIndex = pi * 8 + signs;
            }
        }
    EXPECT_EQ(bestIndex, 0) << "identity r " << identity << ", best r " << best;
    std::printf("orientation: identity r = %.4f, best of the others r = %.4f\n", identity,
                secondBest);
    // Being the best of 48 could still mean a poor match, so the identity must also correlate
    // strongly by itself.
    EXPECT_GT(identity, 0.95);
}

TEST(FilamentFiles, FilamentsLoaderBuildsAnIndirectLightFromThem) {
    const std::string loader = LUMIBL_FILAMENT_LOAD;
    if (loader.empty())
        GTEST_SKIP() << "libfilament-dev was not found when the build was configured";
    ScratchDir dir;
    writeTwoSpotProbe(dir.file("probe.exr"));
    // The output goes straight into the scratch folder, next to the probe, so the files share the
    // prefix "probe" that the loader is given below.
    const lumibl_test::ToolRun bake =
        lumibl_test::runLumibl(dir, {"-q", "bake", dir.file("probe.exr"), "--chain", "filament",
                                     "--chain-size", "64", "--no-preview", "-o", dir.path()});
    ASSERT_EQ(bake.status, 0) << bake.err;
    const std::string out = dir.file("loader.txt");
    // Both output streams go to one file, so the loader's errors appear in the failure messages.
    const int status = shell("'" + loader + "' '" + dir.file("probe") + "' >'" + out + "' 2>&1");
    const std::string text = lumibl_test::readText(out);
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("ibl: 3 levels, 64 x 64, cube, R11F_G11F_B10F"), std::string::npos) << text;
    EXPECT_NE(text.find("skybox: 1 levels, 64 x 64, cube, R11F_G11F_B10F"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sh: 9 coefficients from the key"), std::string::npos) << text;
    EXPECT_NE(text.find("indirect light built"), std::string::npos) << text;
    EXPECT_NE(text.find("skybox built"), std::string::npos) << text;
    EXPECT_NE(text.find("the docs' snippet set the indirect light and the skybox"),
              std::string::npos)
        << text;
}
