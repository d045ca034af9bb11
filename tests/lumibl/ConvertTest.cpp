// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl convert: a copy at the same size and layout, an area filter with
// pixel values at pixel centres for every other result, and the light of the
// probe kept through every resize and change of layout.
#include "TestFiles.h"
#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Convert.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/LatLongLookup.h>

#include <gtest/gtest.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace lumImage::bake;
using lumImage::FloatPixel3;

namespace {

std::string realProbe(const char* name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name + ".exr";
}

RgbImage& rgb(lum::Reference<lumImage::Image>& image) {
    return static_cast<RgbImage&>(*image);
}

/// Writes an image as PFM (bottom row first: the image's own row order).
void writePfm(const std::string& path, const RgbImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "PF\n" << image.width << " " << image.height << "\n-1.0\n";
    out.write(reinterpret_cast<const char*>(image.pixels),
              std::streamsize(image.pixelCount() * sizeof(FloatPixel3<float>)));
}

ProbeFile convert(const lumibl_test::ScratchDir& dir, const std::string& probe,
                  const std::string& layout, int size, const char* out = "out.pfm") {
    ConvertOptions options;
    options.probe = probe;
    options.output = dir.file(out);
    options.layout = layout;
    options.size = size;
    Console quiet;
    convertProbe(options, quiet);
    return loadProbe(options.output);
}

} // namespace

TEST(AreaResample, WeighsTheSourcePixelsByTheSolidAngleEachResultPixelCovers) {
    // 6 x 3 into 2 x 1: each result pixel covers three columns and all three
    // rows, whose bands hold 1/4, 1/2 and 1/4 of the sphere (sin 30 degrees
    // is 1/2). Rows 1, 2, 4 from the bottom; columns 1 on the left half, 3 on
    // the right.
    RgbImage src;
    src.allocate(6, 3);
    const float row[3] = {1, 2, 4}, column[6] = {1, 1, 1, 3, 3, 3};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            src(x, y) = FloatPixel3<float>(row[y] * column[x], row[y], 1.0f);
    lum::Reference<lumImage::Image> out = areaResizeLatLong(src, 2, 1);
    ASSERT_EQ(out->width, 2);
    ASSERT_EQ(out->height, 1);
    EXPECT_FLOAT_EQ(rgb(out)(0, 0).r, 2.25f);
    EXPECT_FLOAT_EQ(rgb(out)(1, 0).r, 6.75f);
    EXPECT_FLOAT_EQ(rgb(out)(0, 0).g, 2.25f);
    EXPECT_FLOAT_EQ(rgb(out)(1, 0).b, 1.0f);

    // 6 columns into 4: the first result column takes all of source column
    // 0 and half of column 1 (weights 2/3 and 1/3).
    RgbImage ramp;
    ramp.allocate(6, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            ramp(x, y) = FloatPixel3<float>(float(x), 0.0f, 0.0f);
    out = areaResizeLatLong(ramp, 4, 2);
    const float expected[4] = {1.0f / 3, 5.0f / 3, 10.0f / 3, 14.0f / 3};
    for (int x = 0; x < 4; ++x)
        EXPECT_FLOAT_EQ(rgb(out)(x, 1).r, expected[x]) << "column " << x;
}

TEST(Convert, CopiesAtTheSameSizeAndLayout) {
    // The sun of the real probe and every other pixel come through
    // unchanged, in the probe's own layout and in a cross.
    lumibl_test::ScratchDir dir;
    const ProbeFile probe = loadProbe(realProbe("sunset"));
    lum::Reference<lumImage::Image> cross =
        resampleByArea(probe.rgb(), Layout::kLatLong, Layout::kVerticalCross, 768, 1024);
    ASSERT_TRUE(cross);
    writePfm(dir.file("cross.pfm"), rgb(cross));
    struct Case {
        std::string path;
        const RgbImage* pixels;
        const char* layout;
    };
    const Case cases[] = {{probe.path, &probe.rgb(), ""},
                          {probe.path, &probe.rgb(), "latlong"},
                          {dir.file("cross.pfm"), &rgb(cross), ""},
                          {dir.file("cross.pfm"), &rgb(cross), "cross"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.layout);
        const ProbeFile written = convert(dir, c.path, c.layout, 0);
        ASSERT_EQ(written.rgb().width, c.pixels->width);
        ASSERT_EQ(written.rgb().height, c.pixels->height);
        EXPECT_EQ(std::memcmp(written.rgb().pixels, c.pixels->pixels,
                              c.pixels->pixelCount() * sizeof(FloatPixel3<float>)),
                  0);
    }
}

TEST(Convert, ResizesKeepTheMeanRadianceAndThePixelCentres) {
    lumibl_test::ScratchDir dir;
    // The mean radiance (by solid angle) of every result is the probe's to
    // 0.1 %: reductions and enlargements, between and into every layout. The
    // city's sun covers a few pixels at 30000 times the sky, so a result that
    // hits or misses it by chance is far off.
    const ProbeFile cross = convert(dir, realProbe("city"), "cross", 768, "cross.pfm");
    struct Case {
        const char* probe; // a real probe, or "cross" for the city as a cross
        const char* to;
        int size;
    };
    const Case cases[] = {
        {"city", "latlong", 200},  {"city", "latlong", 300},   {"sunset", "latlong", 2048},
        {"city", "cross", 384},    {"city", "sphere", 256},    {"sunset", "sphere", 512},
        {"cross", "latlong", 512}, {"cross", "latlong", 1024}, {"cross", "sphere", 512},
        {"cross", "cross", 1152},
    };
    const std::array<double, 3> city =
        meanRadiance(loadProbe(realProbe("city")).rgb(), Layout::kLatLong);
    const std::array<double, 3> sunset =
        meanRadiance(loadProbe(realProbe("sunset")).rgb(), Layout::kLatLong);
    double worst = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probe) + " to " + c.to + " " + std::to_string(c.size));
        const bool fromCross = std::string(c.probe) == "cross";
        const ProbeFile written =
            convert(dir, fromCross ? cross.path : realProbe(c.probe), c.to, c.size);
        const Layout layout = lumImage::classifyMapShape(written.rgb().width, written.rgb().height);
        const std::array<double, 3> got = meanRadiance(written.rgb(), layout);
        const std::array<double, 3>& want = std::string(c.probe) == "sunset" ? sunset : city;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k] / want[k], 1.0, 1e-3) << "channel " << k;
            worst = std::max(worst, std::fabs(got[k] / want[k] - 1.0));
        }
    }

    std::printf("[ convert  ] largest change of the mean radiance: %.4f %%\n", 100.0 * worst);

    // A ramp across the columns, each pixel holding its centre's position:
    // an area reduction keeps it where it is (a sampler with values at pixel
    // corners moves it by half a result pixel).
    RgbImage ramp;
    ramp.allocate(1024, 512);
    for (int y = 0; y < ramp.height; ++y)
        for (int x = 0; x < ramp.width; ++x)
            ramp(x, y) = FloatPixel3<float>(float(x + 0.5) / 1024.0f, 1.0f, 1.0f);
    writePfm(dir.file("ramp.pfm"), ramp);
    for (int size : {512, 300, 64}) {
        const ProbeFile small = convert(dir, dir.file("ramp.pfm"), "latlong", size);
        for (int x = 0; x < size; ++x)
            EXPECT_NEAR(small.rgb()(x, size / 4).r, (x + 0.5) / size, 0.25 / 1024)
                << "size " << size << " column " << x;
    }
}

TEST(Convert, KeepsALargeProbesSizeWithoutASize) {
    // Without --size a probe is copied at its own size, bit for bit, however
    // wide (the result was held at 2048 pixels around), and another layout
    // keeps its detail.
    lumibl_test::ScratchDir dir;
    struct Case {
        int w, h;
        const char* layout;
        int wantW, wantH;
    };
    const Case cases[] = {{2052, 1026, "", 2052, 1026},
                          {1560, 2080, "", 1560, 2080},
                          {1100, 1100, "", 1100, 1100},
                          {1560, 2080, "latlong", 2080, 1040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + c.layout);
        RgbImage probe;
        probe.allocate(c.w, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                probe(x, y) = FloatPixel3<float>(float(x % 7) + 0.25f, float(y % 5), 1.0f);
        writePfm(dir.file("wide.pfm"), probe);
        const ProbeFile written = convert(dir, dir.file("wide.pfm"), c.layout, 0);
        ASSERT_EQ(written.rgb().width, c.wantW);
        ASSERT_EQ(written.rgb().height, c.wantH);
        if (*c.layout == '\0') {
            EXPECT_EQ(std::memcmp(written.rgb().pixels, probe.pixels,
                                  probe.pixelCount() * sizeof(FloatPixel3<float>)),
                      0);
        }
    }
}

TEST(Convert, CrossesAndSpheresBakeToTheLightOfTheirPanorama) {
    // The city as a 384-pixel cross and as a sphere map, baked: the constant
    // term of the irradiance is the panorama's to 0.1 % (the lighting's remap
    // of the cross moved it by 2.7 %), and so is the mean radiance of each
    // back in a panorama.
    lumibl_test::ScratchDir dir;
    const std::array<double, 3> city =
        meanRadiance(loadProbe(realProbe("city")).rgb(), Layout::kLatLong);
    const auto constantTerm = [&](const std::string& probe) {
        BakeOptions options;
        options.probe = probe;
        options.outDir = dir.file("out-" + fileStem(probe));
        options.brdfs = {"lambert"};
        options.preview = false;
        Console quiet;
        return bakeProbe(options, quiet)
            .document["irradiance"]["coefficients"]["red"][0]
            .get<double>();
    };
    const double panorama = constantTerm(realProbe("city"));
    struct Case {
        const char* layout;
        int size;
    } cases[] = {{"cross", 384}, {"cross", 192}, {"sphere", 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.size));
        const std::string name = std::string(c.layout) + std::to_string(c.size) + ".pfm";
        const ProbeFile other = convert(dir, realProbe("city"), c.layout, c.size, name.c_str());
        EXPECT_NEAR(constantTerm(other.path) / panorama, 1.0, 1e-3);
        const ProbeFile back = convert(dir, other.path, "latlong", 512, "back.pfm");
        const std::array<double, 3> mean = meanRadiance(back.rgb(), Layout::kLatLong);
        const Layout layout = lumImage::classifyMapShape(other.rgb().width, other.rgb().height);
        const std::array<double, 3> own = meanRadiance(other.rgb(), layout);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(mean[k] / own[k], 1.0, 1e-4) << "channel " << k;
            EXPECT_NEAR(mean[k] / city[k], 1.0, 1e-3) << "channel " << k;
        }
    }
}
