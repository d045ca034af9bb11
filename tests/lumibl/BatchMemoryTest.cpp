// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// How a batch keeps within memory: a probe's size read from the first bytes
// of every format, the estimate of a bake from it, and the gate that lets
// jobs start while their estimates fit.
#include "TestFiles.h"
#include <lumImage/bake/BatchBake.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/file/ProbeHeader.h>
#include <lumImage/file/ProbeIO.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace lumImage::bake;

namespace {

using lumibl_test::writeBytes;

std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

TEST(ProbeHeader, SaysTheSizeOfEveryFormatFromItsFirstBytes) {
    lumibl_test::ScratchDir dir;
    RgbImage image;
    image.allocate(24, 12);
    for (size_t i = 0; i < image.pixelCount(); ++i)
        image.pixels[i] = lumImage::FloatPixel3<float>(0.5f, 1.0f, 2.0f);
    {
        OutputFile exr(dir.file("p.exr"));
        writeExr(exr, image, true, {{"my:note", std::string(2000, 'x')}});
        exr.commit();
        OutputFile hdr(dir.file("p.hdr"));
        writeRadiance(hdr, image);
        hdr.commit();
        OutputFile pfm(dir.file("p.pfm"));
        writePfm(pfm, image);
        pfm.commit();
        OutputFile png(dir.file("p.png"));
        writePng(png, 24, 12, std::vector<uint8_t>(24 * 12 * 3, 128));
        png.commit();
    }
    // A JPEG's frame after an APP segment: SOI, APP0 (16 bytes), SOF0 of
    // height 12 and width 24.
    writeBytes(dir.file("p.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                                   0,    1,    1,    0,    0,    1,    0,    1,    0,    0,
                                   0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x0C, 0x00, 0x18, 0x03});
    writeBytes(dir.file("cut.exr"), {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 'd', 'i', 's'});
    writeBytes(dir.file("cut.hdr"), text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"));
    writeBytes(dir.file("other.txt"), text("neither"));
    mkfifo(dir.file("fifo").c_str(), 0600);
    struct Case {
        const char* name;
        const char* format;
        int width, height;
    } cases[] = {{"p.exr", "OpenEXR", 24, 12},
                 {"p.hdr", "Radiance HDR", 24, 12},
                 {"p.pfm", "PFM", 24, 12},
                 {"p.png", "PNG", 24, 12},
                 {"p.jpg", "JPEG", 24, 12},
                 {"cut.exr", "OpenEXR", 0, 0},
                 {"cut.hdr", "Radiance HDR", 0, 0},
                 {"other.txt", "", 0, 0},
                 {"fifo", "", 0, 0},
                 {"missing.exr", "", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeHeader header = readProbeHeader(dir.file(c.name));
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        if (c.width > 0 && c.format != std::string("JPEG")) {
            // And the probe reads as its header says (the JPEG is a header
            // alone).
            const ProbeFile probe = loadProbe(dir.file(c.name));
            EXPECT_EQ(probe.image->width, c.width);
            EXPECT_EQ(probe.format, c.format);
        }
    }
}

TEST(BatchMemory, EstimatesABakeFromTheHeader) {
    ProbeHeader sphere;
    sphere.format = "OpenEXR";
    sphere.width = sphere.height = 8192;
    sphere.fileBytes = 640 << 10;
    const std::uint64_t pixels = 8192ull * 8192ull;
    // The floats and half again, and the work; an OpenEXR file is not held.
    EXPECT_EQ(estimateBakeMemory(sphere), 18 * pixels + kBakeWorkBytes);
    ProbeHeader png = sphere;
    png.format = "PNG";
    EXPECT_EQ(estimateBakeMemory(png), 26 * pixels + (640 << 10) + kBakeWorkBytes);
    EXPECT_EQ(estimateBakeMemory(ProbeHeader()), kBakeWorkBytes);
    // What a bake of an 8192 x 8192 sphere map was measured to hold (840 MB)
    // is within the estimate.
    EXPECT_GT(estimateBakeMemory(sphere), std::uint64_t(840) << 20);
    EXPECT_GT(availableMemory(), 0u);
}

TEST(BatchMemory, TheGateLetsJobsStartWhileTheirEstimatesFit) {
    // Steps against a budget of 1000: + takes, - gives back.
    struct Step {
        char op;
        std::uint64_t bytes;
        bool admitted;
    } steps[] = {
        {'+', 600, true}, {'+', 600, false}, {'+', 400, true},  {'+', 1, false},
        {'-', 600, true}, {'+', 500, true},  {'+', 200, false}, {'-', 400, true},
        {'-', 500, true}, {'+', 5000, true}, // alone, a probe runs whatever its estimate
        {'+', 1, false},  {'-', 5000, true}, {'+', 1000, true},
    };
    MemoryGate gate(1000);
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.bytes));
        if (s.op == '+')
            EXPECT_EQ(gate.tryAcquire(s.bytes), s.admitted);
        else
            gate.release(s.bytes);
    }
}
