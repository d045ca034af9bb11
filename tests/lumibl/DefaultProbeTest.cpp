// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The default bake (lumibl bake with no probe) shows the library at its
// best: the bundled probe is large enough for the filtered reduction to the
// working map, so its diffuse light and its glossy maps agree with the probe
// itself, not only with the working map.
#include "TestFiles.h"
#include <lumImage/bake/Lighting.h>
#include <lumImage/file/ProbeIO.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace lumImage::bake;

class DefaultProbe : public testing::TestWithParam<const char*> {};

TEST_P(DefaultProbe, BakeMatchesTheFullProbe) {
    lumibl_test::ScratchDir dir;
    const std::string out = dir.file("out");
    const std::string command = "XDG_CACHE_HOME='" + dir.file("cache") +
                                "' '" LUMIBL_EXE "' --json bake -o '" + out +
                                "' --brdf phong:32 --no-preview " + GetParam() + " >'" +
                                dir.file("summary.json") + "' 2>'" + dir.file("err.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << lumibl_test::readText(dir.file("err.txt"));
    const nlohmann::json summary =
        nlohmann::json::parse(lumibl_test::readText(dir.file("summary.json")));
    const std::string probePath = summary["probe"]["file"];
    const ProbeFile probe = loadProbe(probePath);
    ASSERT_GE(probe.rgb().width, 1024);
    ASSERT_EQ(probe.rgb().height * 2, probe.rgb().width);

    // The constant term: the coefficients are those of radiance / pi, so L00
    // over pi, with L00 the projection of the probe onto Y00 = 1 / (2 sqrt
    // pi), summed here over every probe pixel with its exact solid angle.
    const RgbImage& img = probe.rgb();
    const double pi = 3.14159265358979323846;
    double l00[3] = {0, 0, 0};
    for (int y = 0; y < img.height; ++y) {
        const double b0 = (double(y) / img.height - 0.5) * pi,
                     b1 = (double(y + 1) / img.height - 0.5) * pi;
        const double omega = 2.0 * pi / img.width * (std::sin(b1) - std::sin(b0));
        for (int x = 0; x < img.width; ++x)
            for (int c = 0; c < 3; ++c)
                l00[c] += double(img(x, y)[c]) * omega * 0.5 / std::sqrt(pi);
    }
    const nlohmann::json record =
        nlohmann::json::parse(lumibl_test::readText(out + "/" + probe.name + ".irradiance.json"));
    const char* channels[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c) {
        const double baked = record["irradiance"]["coefficients"][channels[c]][0];
        const double direct = l00[c] / pi;
        std::printf("[ default  ] %s %-5s DC baked %.5f, direct %.5f: %+.3f %%\n", GetParam(),
                    channels[c], baked, direct, 100.0 * (baked / direct - 1.0));
        EXPECT_NEAR(baked / direct, 1.0, 0.005) << channels[c];
    }

    // The glossy map against the brute-force convolution of the full probe.
    const ProbeFile map = loadProbe(out + "/" + probe.name + ".phong-32.exr");
    const MapCheck check = checkSpecularMap(*probe.image, parseBrdf("phong:32"), *map.image);
    std::printf("[ default  ] %s phong:32 against the direct convolution: relative RMS %.3f %%\n",
                GetParam(), 100.0 * check.relativeRms);
    EXPECT_LE(check.relativeRms, 0.02);
}

// The tool's default quadrature, and the stated rectangle rules.
INSTANTIATE_TEST_SUITE_P(Quadratures, DefaultProbe, testing::Values("", "--quadrature rectangle"));
