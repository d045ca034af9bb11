// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The tool's probe loaders and atomic writers.
#include "MemoryLimit.h"
#include "TestFiles.h"
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/file/ProbeIO.h>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumImage::bake;
using lumibl_test::readBytes;
using lumibl_test::ScratchDir;
using lumibl_test::writeBytes;

namespace {

// Width and height differ, so swapped dimensions fail the size checks. The width is also at least
// 8, the smallest for which a Radiance file can hold run-length scan lines.
constexpr int kW = 32;
constexpr int kH = 16;

/// The fixture, top row of the picture first: the upper half (the "sky")
/// bright red, the lower half dim blue; green marks the left (0.2) and the
/// right (0.8) half.
std::vector<float> fixture() {
    // Interleaved RGB floats: the pixel in row r, column c starts at (r * 32 + c) * 3, so row 1,
    // column 2 starts at float 102 of 1536.
    std::vector<float> rgb(size_t(kW) * kH * 3);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) {
            float* p = &rgb[(size_t(r) * kW + c) * 3];
            // Red and blue depend on the row alone and green on the column alone, so a vertical
            // flip and a mirrored row fail in different channels.
            p[0] = r < kH / 2 ? 0.9f : 0.05f;
            p[1] = c < kW / 2 ? 0.2f : 0.8f;
            p[2] = r < kH / 2 ? 0.1f : 0.6f;
        }
    return rgb;
}

void append(std::vector<uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
}

// Write callback for stb_image_write, which may hand over one file in several pieces. Each piece
// is appended, so the context must be a byte vector that starts out empty.
void collect(void* context, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Builds the file by hand: a 14-byte header and 16 rows of 384 bytes, 6158 bytes in all. The
// negative scale in the header declares little-endian samples, and the floats are copied in the
// host's own byte order, so the two agree on a little-endian host.
std::vector<uint8_t> encodePfm(const std::vector<float>& top) {
    std::vector<uint8_t> b;
    append(b, "PF\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n-1.0\n");
    // PFM stores the bottom row first, little-endian.
    for (int r = kH - 1; r >= 0; --r) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(&top[size_t(r) * kW * 3]);
        b.insert(b.end(), row, row + kW * 3 * sizeof(float));
    }
    return b;
}

std::vector<uint8_t> encodeHdr(const std::vector<float>& top) {
    std::vector<uint8_t> b;
    stbi_write_hdr_to_func(collect, &b, kW, kH, 3, top.data()); // run-length scan lines
    return b;
}

// Takes linear values to sRGB before rounding to 8 bits, the reverse of what the loader is
// expected to do: linear 0.9 becomes about 0.955 and is stored as 243. The input must lie in 0 to
// 1, or the cast to a byte would not keep the value.
std::vector<uint8_t> encode8(const std::vector<float>& top, bool jpeg) {
    std::vector<uint8_t> px(top.size());
    for (size_t i = 0; i < top.size(); ++i)
        px[i] = uint8_t(std::lround(linearToSrgb(top[i]) * 255.0f));
    std::vector<uint8_t> b;
    if (jpeg)
        stbi_write_jpg_to_func(collect, &b, kW, kH, 3, px.data(), 100);
    else
        stbi_write_png_to_func(collect, &b, kW, kH, 3, px.data(), kW * 3);
    return b;
}

// Goes through a real file because the writer takes a path. The file stays in the scratch folder,
// so its name must differ from those the tests write there.
std::vector<uint8_t> encodeExr(const std::vector<float>& top, const ScratchDir& dir) {
    const std::string path = dir.file("fixture-source.exr");
    writeExrFile(path, kW, kH, top.data());
    return readBytes(path);
}

// One row of the table that drives the tests over all formats. The name serves as file extension
// and as trace label, and the format is the text the loader must report.
struct FormatCase {
    const char* name;
    const char* format;
    std::function<std::vector<uint8_t>(const std::vector<float>&, const ScratchDir&)> encode;
    // Used both as an absolute and as a relative bound: 0.01 allows 0.019 around a value of 0.9.
    // Zero demands the exact float.
    float tolerance;
};

// The lambdas drop the scratch folder, which only the OpenEXR encoder needs. Tolerances follow the
// loss in each format: none for raw floats, more for shared exponents and 8-bit codes, most for
// JPEG.
std::vector<FormatCase> formatCases() {
    return {
        {"exr", "OpenEXR", encodeExr, 1e-6f},
        {"hdr", "Radiance HDR", [](auto& t, auto&) { return encodeHdr(t); }, 0.01f},
        {"pfm", "PFM", [](auto& t, auto&) { return encodePfm(t); }, 0.0f},
        {"png", "PNG", [](auto& t, auto&) { return encode8(t, false); }, 0.01f},
        {"jpg", "JPEG", [](auto& t, auto&) { return encode8(t, true); }, 0.04f},
    };
}

// Turns a Failure into its message so that a test can compare text. Any other exception passes
// through to the test framework, and a call that succeeds gives a text no expectation matches.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "(no failure)";
}

} // namespace

TEST(ProbeLoader, EveryFormatPutsTheTopRowLastAndKeepsColumns) {
    ScratchDir dir;
    const std::vector<float> top = fixture();
    for (const FormatCase& fc : formatCases()) {
        SCOPED_TRACE(fc.name);
        const std::string path = dir.file(std::string("probe.") + fc.name);
        writeBytes(path, fc.encode(top, dir));
        const ProbeFile probe = loadProbe(path);
        EXPECT_EQ(probe.format, fc.format);
        EXPECT_EQ(probe.name, "probe");
        const RgbImage& img = probe.rgb();
        // The size checks are fatal, unlike the others, because the pixel reads below would leave
        // the image if it were smaller.
        ASSERT_EQ(img.width, kW);
        ASSERT_EQ(img.height, kH);
        // Row kH - 1 of the image is the file's top row, row 0 its bottom one.
        for (int y : {0, kH - 1}) {
            const int fileRow = kH - 1 - y;
            // One column in each half, so the green value tells them apart.
            for (int x : {1, kW - 2}) {
                const float* want = &top[(size_t(fileRow) * kW + x) * 3];
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(img(x, y)[c], want[c], fc.tolerance + fc.tolerance * want[c])
                        << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

TEST(ProbeLoader, EightBitValuesAreDecodedFromSrgb) {
    EXPECT_FLOAT_EQ(srgbToLinear(0.0f), 0.0f);
    EXPECT_NEAR(srgbToLinear(128.0f / 255.0f), 0.2158605f, 1e-6f);
    EXPECT_FLOAT_EQ(srgbToLinear(1.0f), 1.0f);
    // Each 8-bit code must survive the round trip within a thousandth of a step, far below the
    // half step at which rounding would pick a neighbouring code.
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(linearToSrgb(srgbToLinear(i / 255.0f)) * 255.0f, float(i), 1e-3f) << i;
}

TEST(ProbeLoader, NonFiniteSamplesAreCountedAndZeroed) {
    ScratchDir dir;
    std::vector<float> top = fixture();
    // Float 0 is the red of the top-left pixel and float 4 the green of the pixel to its right.
    // The top row loads as row kH - 1, which is where the zeros are looked for.
    top[0] = std::nanf("");
    top[4] = INFINITY;
    const std::string path = dir.file("nan.pfm");
    writeBytes(path, encodePfm(top));
    const ProbeFile probe = loadProbe(path);
    EXPECT_EQ(probe.nonFinite, 2);
    EXPECT_EQ(probe.rgb()(0, kH - 1).r, 0.0f);
    EXPECT_EQ(probe.rgb()(1, kH - 1).g, 0.0f);
}

TEST(ProbeLoader, BadFilesGiveOneLineNamingTheFile) {
    ScratchDir dir;
    const std::vector<float> top = fixture();
    const std::vector<uint8_t> exr = encodeExr(top, dir);
    const std::vector<uint8_t> png = encode8(top, false);
    const std::vector<uint8_t> jpg = encode8(top, true);
    const std::vector<uint8_t> hdr = encodeHdr(top);
    const std::vector<uint8_t> pfm = encodePfm(top);
    // Keeps the leading part of the file, rounded down to whole bytes: 0.6 of the 6158-byte PFM
    // leaves 3694.
    auto cut = [](const std::vector<uint8_t>& b, double keep) {
        return std::vector<uint8_t>(b.begin(), b.begin() + long(double(b.size()) * keep));
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    // The JPEG's frame header claiming 2000 x 1000 pixels over the stream of
    // 32 x 16: stb_image would fill in the missing blocks.
    std::vector<uint8_t> tall = jpg;
    // FF C0 starts the baseline frame header. Two length bytes and one precision byte follow,
    // which puts the height at offset 5 and the width at offset 7, high byte first: 1000 is 03 E8,
    // 2000 is 07 D0. The loop bound keeps offset 8 inside the file.
    for (size_t i = 0; i + 9 < tall.size(); ++i)
        if (tall[i] == 0xFF && tall[i + 1] == 0xC0) {
            tall[i + 5] = 1000 >> 8, tall[i + 6] = 1000 & 255; // height
            tall[i + 7] = 2000 >> 8, tall[i + 8] = 2000 & 255; // width
            break;
        }
    // The JPEG's scan pointed at Huffman tables 3, which no segment defines.
    std::vector<uint8_t> untabled = jpg;
    // FF DA starts the scan header: two length bytes, the component count, then the first
    // component's id and, at offset 6, its table byte.
    for (size_t i = 0; i + 6 < untabled.size(); ++i)
        if (untabled[i] == 0xFF && untabled[i + 1] == 0xDA) {
            untabled[i + 6] = 0x33; // the first component's DC << 4 | AC table
            break;
        }
    std::vector<uint8_t> huge = text("PF\n100000 100000\n-1.0\n");
    huge.resize(huge.size() + 64);
    // Sizes whose product wraps around 64 bits to a few pixels (2^62 + 1 rows
    // of 4): taken at their word, the PFM loader writes far past its pixels.
    std::vector<uint8_t> wrapped = text("PF\n4 4611686018427387905\n-1.0\n");
    // The wrapped product is 4 pixels, or 48 bytes of floats. With 256 bytes present, a length
    // check made on that product would pass, so only an overflow check can refuse the file.
    wrapped.resize(wrapped.size() + 256);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* expect;
    };
    // Each expected text is a fragment specific to one cause, so a file refused for the wrong
    // reason fails too. Dropping the last two bytes of the JPEG removes only its end marker, and
    // the saturated height is beyond what 64 bits can hold.
    const std::vector<Case> cases = {
        {"empty.exr", {}, "file is empty"},
        {"words.exr", text("not an image\n"), "unsupported file format"},
        {"half.exr", cut(exr, 0.6), "truncated or corrupt OpenEXR file"},
        {"header.exr", cut(exr, 0.05), "truncated or corrupt OpenEXR file"},
        {"half.png", cut(png, 0.5), "truncated or corrupt PNG file"},
        {"half.jpg", cut(jpg, 0.5), "truncated or corrupt JPEG file"},
        {"end.jpg", std::vector<uint8_t>(jpg.begin(), jpg.end() - 2), "no end of image"},
        {"tall.jpg", tall, "cannot hold 2000 x 1000 pixels"},
        {"untabled.jpg", untabled, "undefined Huffman table"},
        {"half.hdr", cut(hdr, 0.6), "truncated Radiance HDR file"},
        {"header.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), "truncated Radiance HDR"},
        {"sideways.hdr", text("#?RADIANCE\n\n+X 8 -Y 4\n"), "orientation"},
        {"wrapped.hdr", text("#?RADIANCE\n\n-Y 4611686018427387905 +X 4\n"), "image too large"},
        {"saturated.hdr", text("#?RADIANCE\n\n-Y 99999999999999999999 +X 8\n"), "image too large"},
        {"xyz.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 4 +X 8\n"),
         "unsupported Radiance HDR format"},
        {"half.pfm", cut(pfm, 0.6), "truncated PFM file"},
        {"huge.pfm", huge, "image too large"},
        {"wrapped.pfm", wrapped, "image too large"},
        {"words.pfm", text("PF\nwide 4\n-1.0\n"), "corrupt PFM header"},
        {"zero.pfm", text("PF\n0 4\n-1.0\n"), "image has no pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        const std::string message = failureOf([&] { loadProbe(path); });
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix without scanning the rest of the message.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
    const std::string missing = dir.file("missing.exr");
    EXPECT_EQ(failureOf([&] { loadProbe(missing); }),
              missing + ": cannot open: No such file or directory");
    EXPECT_EQ(failureOf([&] { loadProbe(dir.path()); }),
              dir.path() + ": cannot open: is a directory");
}

namespace {

/// zlib's CRC-32 of `n` bytes at `p`, bit by bit (the sum of PNG chunks).
uint32_t crc32Of(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// Where the data of the first chunk of `type` starts in a PNG file.
size_t pngChunkData(const std::vector<uint8_t>& png, const char* type) {
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const size_t length = size_t(png[pos]) << 24 | size_t(png[pos + 1]) << 16 |
                              size_t(png[pos + 2]) << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], type, 4) == 0)
            return pos + 8;
        pos += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

/// Gives the chunk whose data starts at `data` (`length` bytes) its right CRC.
void fixPngCrc(std::vector<uint8_t>& png, size_t data, size_t length) {
    const uint32_t crc = crc32Of(&png[data - 4], length + 4);
    for (int i = 0; i < 4; ++i)
        png.at(data + length + size_t(i)) = uint8_t(crc >> (24 - 8 * i));
}

} // namespace

// stb_image checks neither the CRC of a PNG chunk nor the Adler-32 sum of its
// zlib stream, and decodes a JPEG scan without data as uniform grey: each
// damaged file used to load as other pixels.
TEST(ProbeLoader, DamagedPngAndJpegAreRefused) {
    ScratchDir dir;
    const std::vector<float> top = fixture();
    const std::vector<uint8_t> png = encode8(top, false);
    const std::vector<uint8_t> jpg = encode8(top, true);
    const size_t idat = pngChunkData(png, "IDAT");
    const size_t idatLength = size_t(png[idat - 8]) << 24 | size_t(png[idat - 7]) << 16 |
                              size_t(png[idat - 6]) << 8 | png[idat - 5];
    ASSERT_GT(idatLength, 8u);

    // One pixel byte changed; the CRC left as it was.
    std::vector<uint8_t> badCrc = png;
    badCrc[idat + idatLength / 2] ^= 0x04;
    // The same change with the chunk's CRC made to fit: only zlib's Adler-32
    // sum at the end of the stream can tell.
    std::vector<uint8_t> badAdler = png;
    badAdler[idat + idatLength - 1] ^= 0x01;
    fixPngCrc(badAdler, idat, idatLength);
    // A stream cut short inside a CRC-correct IDAT, IEND after it.
    std::vector<uint8_t> shortStream(png.begin(), png.begin() + long(idat - 8));
    const std::vector<uint8_t> half(png.begin() + long(idat), png.begin() + long(idat + 20));
    for (uint8_t v : {0, 0, 0, 20, int('I'), int('D'), int('A'), int('T')})
        shortStream.push_back(v);
    shortStream.insert(shortStream.end(), half.begin(), half.end());
    shortStream.resize(shortStream.size() + 4);
    fixPngCrc(shortStream, idat, 20);
    for (uint8_t v : {0, 0, 0, 0, int('I'), int('E'), int('N'), int('D'), 0xAE, 0x42, 0x60, 0x82})
        shortStream.push_back(v);
    // The header chunk's CRC damaged.
    std::vector<uint8_t> badHeader = png;
    badHeader[29] ^= 0x80;
    // The JPEG's scan header followed at once by the end-of-image marker.
    std::vector<uint8_t> emptyScan;
    for (size_t i = 0; i + 3 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
            const size_t length = size_t(jpg[i + 2]) << 8 | jpg[i + 3];
            emptyScan.assign(jpg.begin(), jpg.begin() + long(i + 2 + length));
            emptyScan.push_back(0xFF);
            emptyScan.push_back(0xD9);
            break;
        }
    ASSERT_FALSE(emptyScan.empty());

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"crc.png", badCrc, "corrupt PNG file (chunk IDAT at byte 33 fails its CRC check)"},
        {"adler.png", badAdler, "the zlib stream in IDAT is corrupt: incorrect data check"},
        {"short.png", shortStream, "the zlib stream in IDAT ends early"},
        {"header.png", badHeader, "chunk IHDR at byte 8 fails its CRC check"},
        {"scan.jpg", emptyScan, "corrupt JPEG file (scan 1 holds no coded data)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        const std::string message = failureOf([&] { loadProbe(path); });
        EXPECT_EQ(message.rfind(path + ": truncated or corrupt ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expect), std::string::npos) << message;
        EXPECT_EQ(message.find("SOI"), std::string::npos) << message;
    }
}

TEST(ProbeLoader, RadianceRunsThatOverflowTheScanLineAreRefused) {
    // A run-length scan line of width 8 whose first run claims 100 bytes.
    std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n";
    std::vector<uint8_t> b(head.begin(), head.end());
    // 2, 2, 0, 8 marks a run-length line of width 8. A count byte above 128 means a run of count
    // minus 128, so 228 followed by 7 asks for 100 sevens where 8 fit.
    for (uint8_t v : {2, 2, 0, 8, 128 + 100, 7})
        b.push_back(v);
    ScratchDir dir;
    writeBytes(dir.file("long.hdr"), b);
    EXPECT_NE(failureOf([&] { loadProbe(dir.file("long.hdr")); }).find("run too long"),
              std::string::npos);
}

TEST(ProbeLoader, HeadersClaimingALargeImageCostOnlyWhatTheFileHolds) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // Files a few kilobytes long whose headers claim 8192 x 8192 pixels (768
    // MiB of floats) but hold no more than a few lines of them. Each is
    // refused, in a child process whose address space is held to 512 MiB
    // above what it already uses: a loader that allocates the claimed size
    // before reading the lines fails there with std::bad_alloc instead.
    ScratchDir dir;
    const std::vector<float> top = fixture();
    auto setWindows = [](std::vector<uint8_t> exr) {
        for (const char* name : {"dataWindow", "displayWindow"}) {
            const std::string key = std::string(name) + '\0' + "box2i" + '\0';
            auto at = std::search(exr.begin(), exr.end(), key.begin(), key.end());
            size_t p = size_t(at - exr.begin()) + key.size() + 4; // after the size
            for (int32_t v : {0, 0, 8191, 8191})
                for (int i = 0; i < 4; ++i)
                    exr.at(p++) = uint8_t(uint32_t(v) >> (8 * i));
        }
        exr.resize(exr.size() + 8 * 1024); // room for the line offsets
        return exr;
    };
    auto setPngSize = [](std::vector<uint8_t> png) {
        for (size_t p : {16, 20}) { // IHDR width and height, big-endian
            png.at(p) = 0, png.at(p + 1) = 0, png.at(p + 2) = 0x20, png.at(p + 3) = 0;
        }
        return png;
    };
    std::vector<uint8_t> hdr;
    append(hdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 8192\n");
    hdr.resize(hdr.size() + 64);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"claims.hdr", hdr, "truncated Radiance HDR file"},
        {"claims.exr", setWindows(encodeExr(top, dir)), "truncated or corrupt OpenEXR file"},
        {"claims.png", setPngSize(encode8(top, false)), "truncated or corrupt PNG file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        EXPECT_EQ(lumibl_test::loadWithinMemory(path, c.expect, 512), 0)
            << "2: loaded, 3: other exception, 4: other failure, 5: out of memory";
    }
#endif
}

// A file's size is bounded by what its header says it holds: a small probe
// followed by gigabytes (sparse files here, costing no disk) is refused
// before it is read, and a header claiming more pixels than the loader takes
// is refused from the header, in a child whose address space may grow by 64
// MiB only.
TEST(ProbeLoader, FilesLargerThanTheirHeaderAllowsAreRefusedBeforeReading) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    ScratchDir dir;
    const std::vector<float> top = fixture();
    std::vector<uint8_t> pfm;
    append(pfm, "PF\n2 1\n-1.0\n");
    pfm.resize(pfm.size() + 2 * 12);
    std::vector<uint8_t> wideHdr;
    append(wideHdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8192 +X 16384\n");
    std::vector<uint8_t> hdr;
    append(hdr, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n");
    hdr.resize(hdr.size() + 2 * 4 * 4);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        off_t size; // the sparse file's length
        const char* expect;
    };
    const off_t gib = off_t(1) << 30;
    const std::vector<Case> cases = {
        {"tail.pfm", pfm, 3 * gib, "file too large for its header (3221225472 bytes"},
        {"tail.hdr", hdr, 3 * gib, "file too large for its header"},
        {"wide.hdr", wideHdr, off_t(531) << 20, "image too large (16384 x 8192 pixels"},
        {"tail.png", encode8(top, false), 3 * gib, "file too large for its header"},
        {"tail.jpg", encode8(top, true), 3 * gib, "file too large for its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        EXPECT_EQ(lumibl_test::loadWithinMemory(path, c.expect, 64), 0)
            << "2: loaded, 3: other exception, 4: other failure, 5: out of memory";
    }
    // A probe the size its header gives, and a few bytes more, still loads.
    const std::string path = dir.file("newline.pfm");
    std::vector<uint8_t> fine = pfm;
    fine.push_back('\n');
    writeBytes(path, fine);
    EXPECT_EQ(loadProbe(path).rgb().width, 2);
#endif
}

TEST(AtomicFile, CommitReplacesAndAbandonLeavesTheTargetAlone) {
    ScratchDir dir;
    const std::string target = dir.file("out.txt");
    writeBytes(target, {'o', 'l', 'd'});
    {
        // The inner scope matters: the file must be destroyed before the target and the folder
        // listing are checked.
        OutputFile f(target);
        f.write("new", 3);
        // Not committed: the destructor removes the temporary.
    }
    EXPECT_EQ(lumibl_test::readText(target), "old");
    // The listing shows that no temporary is left beside the target, which reading the target
    // alone would not reveal.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
    {
        OutputFile f(target);
        f.write("new", 3);
        f.commit();
    }
    EXPECT_EQ(lumibl_test::readText(target), "new");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, OutputSetCommitsNothingWhenALaterOutputFails) {
    ScratchDir dir;
    const std::string first = dir.file("a.json");
    writeBytes(first, {'1'});
    // The failure unwinds the lambda and destroys the set with its first output written but not
    // committed. That output must therefore keep its old content, with no temporary beside it.
    const std::string message = failureOf([&] {
        OutputSet set;
        set.add(first).write("2", 1);
        set.add(dir.file("no/such/folder/b.exr"));
        set.commitAll();
    });
    EXPECT_EQ(message.rfind(dir.file("no/such/folder/b.exr") + ": cannot write", 0), 0u) << message;
    EXPECT_EQ(lumibl_test::readText(first), "1");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.json"});
}

TEST(AtomicFile, ExrWrittenThroughATemporaryReadsBack) {
    ScratchDir dir;
    RgbImage img;
    img.allocate(4, 2);
    // Red takes 0 to 7, so a pixel that moves shows up, and blue tests a large value that still
    // fits a half, whose limit is 65504.
    for (int i = 0; i < 8; ++i)
        img.pixels[i] = lumImage::FloatPixel3<float>(float(i), 0.5f, 1e4f);
    // The second round writes to the same path, so it also replaces an existing file.
    for (bool half : {false, true}) {
        OutputFile out(dir.file("map.exr"));
        writeExr(out, img, half);
        out.commit();
        const ProbeFile back = loadProbe(dir.file("map.exr"));
        EXPECT_EQ(back.sampleType, half ? "half RGB" : "float RGB");
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(back.rgb().pixels[i].r, float(i), half ? 4e-3f : 0.0f);
            // Between 8192 and 16384 neighbouring halves are 8 apart, so the bound is one step.
            // Floats must come back exactly.
            EXPECT_NEAR(back.rgb().pixels[i].b, 1e4f, half ? 8.0f : 0.0f);
        }
    }
}

TEST(ExrOutput, AttributeNamesOpenExrOwnsAreRefused) {
    // A string under "type" would make the file claim a deep or tiled layout
    // it does not have; "channels" is refused by OpenEXR itself.
    const float rgb[3] = {1.0f, 2.0f, 3.0f};
    const struct {
        std::string name;
        const char* says;
    } cases[] = {{"type", "OpenEXR's own header attributes"},
                 {"channels", "OpenEXR's own header attributes"},
                 {"", "it is empty"},
                 {std::string("a\0b", 3), "NUL"}};
    for (const auto& c : cases) {
        try {
            encodeExr(1, 1, rgb, false, {{c.name, "x"}});
            ADD_FAILURE() << "accepted attribute \"" << c.name << "\"";
        } catch (const Failure& f) {
            EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos) << f.what();
        }
    }
    EXPECT_FALSE(encodeExr(1, 1, rgb, false, {{"myapp:type", "x"}}).empty());
}

TEST(ProbeLoader, MangledFilesFailCleanly) {
    // Cut and bit-flipped copies of every format either load or fail with a
    // Failure: no other exception, no crash (the sanitizer builds check the
    // memory accesses too).
    ScratchDir dir;
    const std::vector<float> top = fixture();
    uint32_t seed = 12345;
    // A fixed seed gives the same variants on each run, so a reported variant number can be
    // reproduced. The low 8 bits are dropped because they repeat with short periods in a generator
    // of this kind.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const FormatCase& fc : formatCases()) {
        SCOPED_TRACE(fc.name);
        const std::vector<uint8_t> good = fc.encode(top, dir);
        std::vector<std::vector<uint8_t>> variants;
        // Cuts at 1/24 to 23/24 of the length; the complete file is left out.
        for (int k = 1; k < 24; ++k)
            variants.emplace_back(good.begin(), good.begin() + long(good.size() * k / 24));
        for (int k = 0; k < 48; ++k) {
            std::vector<uint8_t> v = good;
            // One, two or three flips in turn as k grows: k = 0 gives one, k = 1 two, k = 2 three.
            for (int flips = 0; flips < 1 + k % 3; ++flips)
                v[next() % v.size()] ^= uint8_t(1u << (next() % 8));
            variants.push_back(std::move(v));
        }
        const std::string path = dir.file(std::string("mangled.") + fc.name);
        for (size_t i = 0; i < variants.size(); ++i) {
            writeBytes(path, variants[i]);
            try {
                const ProbeFile p = loadProbe(path);
                // Damage may change pixels unnoticed, but a variant that loads must still have the
                // fixture's width.
                EXPECT_EQ(p.rgb().width, kW) << "variant " << i;
            } catch (const Failure& f) {
                EXPECT_EQ(std::string(f.what()).rfind(path + ": ", 0), 0u) << f.what();
            } catch (const std::exception& e) {
                // Records the failure and goes on, so one run reports every variant that throws
                // the wrong type.
                ADD_FAILURE() << "variant " << i << ": " << e.what();
            }
        }
    }
}

TEST(ExrOutput, AMapHasNoNameInItsFolderUntilItIsCommitted) {
    // OpenEXR used to open its output by name, a hidden temporary that a
    // killed save left behind; the map is now encoded in memory and written
    // through the output's unnamed temporary.
    ScratchDir dir;
    {
        // Finds out whether this file system supports unnamed files: if a name shows up while the
        // output is open, the test cannot hold here and is skipped. The block ends the trial
        // output before the real one is opened.
        lumOS::AtomicOutputFile probe(dir.file("probe.bin"));
        if (!dir.list().empty())
            GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files";
    }
    RgbImage image;
    image.allocate(8, 4);
    // Each pixel stores its own coordinates, x in red and y in green, so a value read back tells
    // where it came from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image(x, y) = lumImage::FloatPixel3<float>(float(x), float(y), 0.5f);
    OutputFile out(dir.file("map.exr"));
    writeExr(out, image);
    EXPECT_TRUE(dir.list().empty()) << "a name appeared before the commit";
    out.commit();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"map.exr"});
    // Reads the file directly and not through loadProbe, so the rows come in file order, top
    // first.
    const RawImage back = readExrFile(dir.file("map.exr"));
    ASSERT_EQ(back.width, 8);
    ASSERT_EQ(back.height, 4);
    // Index 15 is the red of column 5 in the file's first row. Its green, checked next, is 3
    // because the image's last row, y = 3, is the top of the picture.
    EXPECT_EQ(back.rgb[size_t((0 * 8 + 5) * 3)], 5.0f) << "top row first, x kept";
    EXPECT_EQ(back.rgb[size_t((0 * 8 + 5) * 3 + 1)], 3.0f);
}
