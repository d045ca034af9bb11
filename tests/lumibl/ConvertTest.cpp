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
