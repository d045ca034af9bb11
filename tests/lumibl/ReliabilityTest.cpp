// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Inputs a file can hold and ways a run can end that a user rarely meets:
// damaged run-length markers, headers that claim more than the file holds,
// windows and parts of OpenEXR files, inputs that are not files, outputs that
// collide, a full disk and BRDFs beyond what the lighting can project.
#include "MemoryLimit.h"
#include "TestFiles.h"
#include <lumImage/bake/Lighting.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/lighting/ReflectancePresets.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace lumImage::bake;
using lumibl_test::readText;
using lumibl_test::ScratchDir;
using lumibl_test::writeBytes;

namespace {

std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "no failure";
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> hdr(int w, int h, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> b = bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " +
                                     std::to_string(h) + " +X " + std::to_string(w) + "\n");
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// One RGBE pixel followed by `markers` old-style run markers (1, 1, 1, n).
std::vector<uint8_t> runMarkers(const std::vector<uint8_t>& counts) {
    std::vector<uint8_t> b = {100, 50, 25, 130};
    for (uint8_t n : counts)
        b.insert(b.end(), {1, 1, 1, n});
    return b;
}

using lumibl_test::ToolRun;

/// Runs lumibl; a run that has not ended after `seconds` is killed and
/// reported as hung. `limit` runs in the child before the tool starts.
ToolRun runTool(const ScratchDir& dir, const std::vector<std::string>& args, int seconds = 120,
                const std::function<void()>& limit = nullptr) {
    lumibl_test::ToolRunOptions options;
    options.seconds = seconds;
    options.limit = limit;
    return lumibl_test::runLumibl(dir, args, options);
}

using lumibl_test::listFolder;

int lineCount(const std::string& s) {
    return int(std::count(s.begin(), s.end(), '\n'));
}

std::string probe(const char* name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name;
}

// A half RGB OpenEXR file of the given windows; sample c of display pixel
// (x, y) is value(x, y, c) wherever the data window has it.
float value(int x, int y, int c) {
    return 1.0f + float(x) + 10.0f * float(y) + 100.0f * float(c);
}

Imf::FrameBuffer rgbFrame(std::vector<float>& samples, const Imath::Box2i& dw) {
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    samples.resize(size_t(w) * size_t(h) * 3);
    for (int y = dw.min.y; y <= dw.max.y; ++y)
        for (int x = dw.min.x; x <= dw.max.x; ++x)
            for (int c = 0; c < 3; ++c)
                samples[(size_t(y - dw.min.y) * size_t(w) + size_t(x - dw.min.x)) * 3 + size_t(c)] =
                    value(x, y, c);
    Imf::FrameBuffer fb;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c)
        fb.insert(names[c], Imf::Slice::Make(Imf::FLOAT, samples.data() + c, dw, 3 * sizeof(float),
                                             3 * sizeof(float) * size_t(w)));
    return fb;
}

void writeWindowedExr(const std::string& path, const Imath::Box2i& display,
                      const Imath::Box2i& data) {
    Imf::Header header(display, data);
    for (const char* n : {"R", "G", "B"})
        header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.c_str(), header);
    std::vector<float> samples;
    file.setFrameBuffer(rgbFrame(samples, data));
    file.writePixels(data.max.y - data.min.y + 1);
}

lumImage::FloatPixel3<float> at(const ProbeFile& p, int x, int yFromTop) {
    const RgbImage& img = p.rgb();
    return img.pixels[size_t(img.height - 1 - yFromTop) * size_t(img.width) + size_t(x)];
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

} // namespace

// Old-style run markers in a row scale their count by 256 each: nine of them
// once shifted the count by 64 bits. Every such run is measured against the
// scan line; a long run of zero counts is harmless.
TEST(RadianceRuns, ChainedOldStyleMarkersAreBoundedByTheScanLine) {
    ScratchDir dir;
    struct Case {
        const char* name;
        int w;
        std::vector<uint8_t> pixels;
        const char* reason; // null: loads
    };
    const std::vector<Case> cases = {
        {"nine markers", 16, runMarkers({1, 1, 1, 1, 1, 1, 1, 1, 1}), "run too long"},
        {"eight zero counts, then one", 16, runMarkers({0, 0, 0, 0, 0, 0, 0, 0, 1}),
         "run too long"},
        {"forty zero counts", 1, runMarkers(std::vector<uint8_t>(40, 0)), nullptr},
        {"two markers: 43 + 256", 300, runMarkers({43, 1}), nullptr},
        {"a second marker past the line", 300, runMarkers({43, 2}), "run too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("runs.hdr");
        writeBytes(path, hdr(c.w, 1, c.pixels));
        if (c.reason) {
            EXPECT_NE(failureOf([&] { loadProbe(path); }).find(c.reason), std::string::npos)
                << failureOf([&] { loadProbe(path); });
            continue;
        }
        const ProbeFile p = loadProbe(path);
        ASSERT_EQ(p.rgb().width, c.w);
        for (int x = 0; x < c.w; ++x)
            EXPECT_EQ(at(p, x, 0).r, at(p, 0, 0).r) << x;
        EXPECT_GT(at(p, 0, 0).r, 0.0f);
    }
}

using lumibl_test::loadWithinMemory;

// A header that claims a scan line of 67 million pixels over a file of 68
// bytes costs what the bytes hold, not the 256 MB of the claimed line.
TEST(RadianceRuns, AShortFileClaimingAHugeLineAllocatesLittle) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    ScratchDir dir;
    std::vector<uint8_t> bytes = hdr(67108864, 1, std::vector<uint8_t>(16, 130));
    bytes.resize(68, 130);
    ASSERT_EQ(bytes.size(), 68u);
    const std::string path = dir.file("claims.hdr");
    writeBytes(path, bytes);
    EXPECT_EQ(loadWithinMemory(path, "truncated Radiance HDR file", 96), 0);
#endif
}

// A damaged OpenEXR file whose small data window sits at the foot of a large
// display window fails on its missing pixels before the black of the display
// window (here 192 MB) is made.
TEST(ExrWindows, ADamagedSmallDataWindowFailsBeforeTheDisplayWindowIsMade) {
#ifdef LUMTEST_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    ScratchDir dir;
    const std::string whole = dir.file("whole.exr");
    writeWindowedExr(whole, Imath::Box2i({0, 0}, {3999, 3999}),
                     Imath::Box2i({0, 3992}, {15, 3999}));
    std::vector<uint8_t> bytes = lumibl_test::readBytes(whole);
    bytes.resize(bytes.size() - 10); // into the pixels of the last chunk
    const std::string path = dir.file("cut.exr");
    writeBytes(path, bytes);
    EXPECT_EQ(loadWithinMemory(path, "Early end of file", 96), 0);
    // Whole, it is the display window's picture; with too little memory for
    // that, the reason is memory, not a corrupt file.
    EXPECT_EQ(loadWithinMemory(whole, "", 1024), 2);
    EXPECT_EQ(loadWithinMemory(whole, "out of memory while reading this OpenEXR file", 96), 0);
#endif
}

// Images larger than the tool reads are "too large", whatever their format,
// and said so before any decoder calls the file corrupt.
TEST(ProbeSizes, OversizedImagesAreTooLargeNotCorrupt) {
    ScratchDir dir;
    // A 16 x 8 PNG and OpenEXR file, then their sizes patched.
    const std::string small = dir.file("small.exr");
    writeWindowedExr(small, Imath::Box2i({0, 0}, {15, 7}), Imath::Box2i({0, 0}, {15, 7}));
    std::vector<uint8_t> exr = lumibl_test::readBytes(small);
    auto setBox = [](std::vector<uint8_t> b, const char* name, std::vector<int32_t> box) {
        const std::string key = std::string(name) + '\0' + "box2i" + '\0';
        auto it = std::search(b.begin(), b.end(), key.begin(), key.end());
        size_t p = size_t(it - b.begin()) + key.size() + 4;
        for (int32_t v : box)
            for (int i = 0; i < 4; ++i)
                b.at(p++) = uint8_t(uint32_t(v) >> (8 * i));
        return b;
    };
    std::vector<uint8_t> png = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0,
                                13,   'I',  'H', 'D', 'R',  0,    0,    0x23, 0x28, 0, 0,
                                0x23, 0x28, 8,   2,   0,    0,    0,    0,    0,    0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"huge.png", png},
        {"huge-data.exr", setBox(setBox(exr, "dataWindow", {0, 0, 8999, 8999}), "displayWindow",
                                 {0, 0, 8999, 8999})},
        {"huge-display.exr", setBox(exr, "displayWindow", {0, 0, 8999, 8999})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        writeBytes(path, c.bytes);
        const std::string message = failureOf([&] { loadProbe(path); });
        EXPECT_EQ(message.rfind(path + ": image too large (9000 x 9000 pixels", 0), 0u) << message;
    }
}

// OpenEXR makes room for the size an attribute declares before it reads the
// value: a few hundred bytes could claim gigabytes (fuzzing found 152 bytes
// that took 1.6 GB). A value larger than the rest of the file is refused
// first, naming the attribute.
TEST(ExrHeaders, AnAttributeLargerThanTheFileIsRefusedBeforeItIsRead) {
    ScratchDir dir;
    const std::string small = dir.file("small.exr");
    writeWindowedExr(small, Imath::Box2i({0, 0}, {15, 7}), Imath::Box2i({0, 0}, {15, 7}));
    const std::vector<uint8_t> exr = lumibl_test::readBytes(small);
    struct Case {
        const char* attribute;
        const char* type;
        uint32_t size;
        const char* says;
    };
    const Case cases[] = {
        {"compression", "compression", 0x7fffffffu, "of 2147483647 bytes"},
        {"dataWindow", "box2i", 0x60000000u, "of 1610612736 bytes"},
        {"channels", "chlist", 0xffffffffu, "of -1 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        const std::string key = std::string(c.attribute) + '\0' + c.type + '\0';
        std::vector<uint8_t> bytes = exr;
        const auto it = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
        ASSERT_NE(it, bytes.end());
        const size_t p = size_t(it - bytes.begin()) + key.size();
        for (int i = 0; i < 4; ++i)
            bytes.at(p + size_t(i)) = uint8_t(c.size >> (8 * i));
        const std::string path = dir.file("claims.exr");
        writeBytes(path, bytes);
        const std::string message = failureOf([&] { loadProbe(path); });
        EXPECT_EQ(message.rfind(path + ": truncated or corrupt OpenEXR file (attribute \"" +
                                    c.attribute + "\" " + c.says,
                                0),
                  0u)
            << message;
    }
}

// An OpenEXR data window that differs from the display window is placed in
// it, with a warning; pixels the data window leaves out are black, and data
// outside the display window is dropped.
TEST(ExrWindows, TheDataWindowIsPlacedInTheDisplayWindow) {
    ScratchDir dir;
    struct Case {
        const char* name;
        Imath::Box2i data;
    };
    const Imath::Box2i display({0, 0}, {7, 3});
    const Case cases[] = {
        {"inside", Imath::Box2i({2, 1}, {5, 2})},
        {"over the top left", Imath::Box2i({-2, -1}, {3, 1})},
        {"beyond the right", Imath::Box2i({6, 0}, {12, 3})},
        {"same", display},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("window.exr");
        writeWindowedExr(path, display, c.data);
        const ProbeFile p = loadProbe(path);
        ASSERT_EQ(p.rgb().width, 8);
        ASSERT_EQ(p.rgb().height, 4);
        EXPECT_EQ(contains(p.warnings, "data window"), c.data != display);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool inData = x >= c.data.min.x && x <= c.data.max.x && y >= c.data.min.y &&
                                    y <= c.data.max.y;
                const lumImage::FloatPixel3<float> v = at(p, x, y);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(v[ch], inData ? value(x, y, ch) : 0.0f) << x << ", " << y;
            }
    }
}

// Windows without a pixel in common are refused: the picture would be a
// black display window (a 444-byte file found by fuzzing claimed one of 47 M
// pixels) holding nothing of the file.
TEST(ExrWindows, DisjointWindowsAreRefused) {
    ScratchDir dir;
    const Imath::Box2i display({0, 0}, {7, 3});
    for (const Imath::Box2i& data : {Imath::Box2i({8, 0}, {11, 3}), Imath::Box2i({0, -3}, {7, -1}),
                                     Imath::Box2i({-5, 4}, {-1, 9})}) {
        const std::string path = dir.file("apart.exr");
        writeWindowedExr(path, display, data);
        EXPECT_EQ(failureOf([&] { loadProbe(path); }),
                  path + ": OpenEXR data window lies outside the display window");
    }
}

// A multi-part file is read from its first part with RGB channels, and says
// which part it read.
TEST(ExrWindows, AMultiPartFileIsReadFromItsFirstRgbPart) {
    ScratchDir dir;
    const std::string path = dir.file("parts.exr");
    const Imath::Box2i window({0, 0}, {7, 3});
    {
        std::vector<Imf::Header> headers(2, Imf::Header(window, window));
        headers[0].channels().insert("Z", Imf::Channel(Imf::FLOAT));
        headers[0].setName("depth");
        headers[0].setType(Imf::SCANLINEIMAGE);
        for (const char* n : {"R", "G", "B"})
            headers[1].channels().insert(n, Imf::Channel(Imf::FLOAT));
        headers[1].setName("beauty");
        headers[1].setType(Imf::SCANLINEIMAGE);
        Imf::MultiPartOutputFile file(path.c_str(), headers.data(), 2);
        std::vector<float> depth(32, 7.0f), rgb;
        Imf::FrameBuffer fb;
        fb.insert("Z", Imf::Slice::Make(Imf::FLOAT, depth.data(), window, sizeof(float),
                                        8 * sizeof(float)));
        Imf::OutputPart zPart(file, 0);
        zPart.setFrameBuffer(fb);
        zPart.writePixels(4);
        Imf::OutputPart rgbPart(file, 1);
        rgbPart.setFrameBuffer(rgbFrame(rgb, window));
        rgbPart.writePixels(4);
    }
    const ProbeFile p = loadProbe(path);
    EXPECT_TRUE(contains(p.warnings, "reading part 1 \"beauty\" of 2")) << p.warnings.size();
    EXPECT_EQ(at(p, 3, 2).g, value(3, 2, 1));
    EXPECT_EQ(at(p, 0, 0).r, value(0, 0, 0));
}

// A FIFO or a device given as a probe or a packet is refused at once with one
// line, not waited on or read until memory runs out; a folder says it is one.
TEST(NotFiles, FifosDevicesAndFoldersAreRefusedAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.file("probe.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = dir.file("out");
    struct Case {
        std::vector<std::string> args;
        std::string file;
        const char* reason;
    };
    std::vector<Case> cases;
    for (const std::string& input : {fifo, std::string("/dev/zero")}) {
        cases.push_back({{"bake", input, "-o", out}, input, "not a regular file"});
        cases.push_back({{"info", input}, input, "not a regular file"});
        cases.push_back({{"convert", input, dir.file("c.exr")}, input, "not a regular file"});
        cases.push_back({{"inspect", input}, input, "not a regular file"});
    }
    cases.push_back({{"inspect", dir.path()}, dir.path(), "is a directory"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ToolRun r = runTool(dir, c.args, 60);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("lumibl: error: " + c.file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
    struct stat info;
    EXPECT_NE(stat(out.c_str(), &info), 0);
    EXPECT_NE(stat(dir.file("c.exr").c_str(), &info), 0);
}

// Two outputs of one bake at one path, however spelled, are refused before
// anything is written.
TEST(BakeOutputs, AnOutputNamedTwiceIsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(symlink(out.c_str(), dir.file("link").c_str()), 0);
    const std::vector<std::string> saves = {
        out + "/studio.lambert.exr",
        out + "/../out/studio.irradiance.json",
        dir.file("link") + "/./studio.lambert.exr",
    };
    for (const std::string& save : saves) {
        SCOPED_TRACE(save);
        const ToolRun r = runTool(dir, {"bake", probe("studio.exr"), "-o", out, "--brdf", "lambert",
                                        "--no-preview", "--save", save});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("lumibl: error: " + save + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("another output"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(listFolder(out).empty());
    }
}

// A write that fails for want of space names the file the user asked for,
// never the hidden temporary, and leaves nothing behind.
TEST(BakeOutputs, AFullDiskNamesTheOutputNotTheTemporary) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string file;
        rlim_t bytes;
    };
    const std::vector<Case> cases = {
        {{"convert", probe("studio.exr"), out + "/copy.exr"}, out + "/copy.exr", 64 << 10},
        {{"bake", probe("studio.exr"), "-o", out, "--brdf", "lambert", "--no-preview", "--save",
          out + "/studio.lum"},
         out + "/studio.lum",
         1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Files may not grow past the limit: writes fail as on a full disk.
        const ToolRun r = runTool(dir, c.args, 120, [&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{c.bytes, c.bytes};
            setrlimit(RLIMIT_FSIZE, &lim);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err.rfind("lumibl: error: " + c.file + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(".tmp-"), std::string::npos) << r.err;
        EXPECT_TRUE(listFolder(out).empty());
    }
}

// The Phong exponents the tool accepts are the ones the lighting can project:
// past 769977 the lobe's squared samples underflow and its norm is zero.
TEST(BrdfLimits, PhongExponentsStopWhereTheLobeCanBeProjected) {
    EXPECT_EQ(parseBrdf("phong:769977").reflectance->getKey(), lumImage::kPhongKeyBase + 769977);
    for (const char* bad : {"phong:769978", "phong:16777215"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(failureOf([&] { parseBrdf(bad); }).find("from 1 to 769977"), std::string::npos);
    }
    const unsigned dims[3] = {100, 100, 200};
    lumUtil::ArrayN<3, lumImage::FloatPixel3<double>> samples(dims);
    for (int n : {769977, 769978}) {
        SCOPED_TRACE(n);
        lumImage::FloatPixel3<double> norm(0.0, 0.0, 0.0);
        lumImage::PhongReflectance(n).sampleBrdf(samples, norm);
        EXPECT_EQ(norm.r > 0.0, n <= 769977);
    }
}
