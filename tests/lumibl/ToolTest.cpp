// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The tool's helpers around the library: BRDF names, layouts, the
// irradiance read back from its matrices, and the preview's orientation.
#include "TestFiles.h"
#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Preview.h>
#include <lumImage/file/Failure.h>

#include <gtest/gtest.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/image/ToneMap.h>
#include <lumImage/lighting/DfgTable.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

using namespace lumImage::bake;
using lumImage::FloatPixel3;

namespace {

/// A latitude-longitude probe `width` x `width` / 2 whose pixel is
/// colour(d) at its centre direction d.
template <class Colour>
lum::Reference<lumImage::Image> probeOfDirections(int width, Colour colour) {
    lum::Reference<lumImage::Image> image(new RgbImage());
    image->allocate(width, width / 2);
    auto& img = static_cast<RgbImage&>(*image);
    const lumImage::LatLongMap grid(width, width / 2);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            lumLinear::VectorFlt d;
            grid.coordToDir(lumImage::pixelCentre(x, img.invWidth),
                            lumImage::pixelCentre(y, img.invHeight), d);
            img(x, y) = colour(d);
        }
    return image;
}

/// A latitude-longitude probe with a bright sky (+Z, the last rows) over a
/// dark ground, and a warm patch around +X on the horizon.
lum::Reference<lumImage::Image> skyProbe(int width) {
    return probeOfDirections(width, [](const lumLinear::VectorFlt& d) {
        FloatPixel3<float> p = d.z > 0 ? FloatPixel3<float>(0.6f, 0.7f, 1.0f)
                                       : FloatPixel3<float>(0.05f, 0.04f, 0.03f);
        if (d.x > 0.9f)
            p = FloatPixel3<float>(8.0f, 5.0f, 2.0f);
        return p;
    });
}

double meanRadiance(lumImage::Image& image) {
    lum::Reference<lumImage::EnvironmentMap> map(lumImage::newEnvironmentMap(image));
    const auto& img = static_cast<const RgbImage&>(image);
    double sum = 0, weight = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            lumLinear::VectorFlt d;
            float omega = 0;
            if (map->coordToDir(lumImage::pixelCentre(x, img.invWidth),
                                lumImage::pixelCentre(y, img.invHeight), d, omega, true)) {
                sum += double(omega) * img(x, y).g;
                weight += omega;
            }
        }
    return sum / weight;
}

} // namespace

TEST(Brdf, NamesParseToThePresetKeys) {
    struct Case {
        const char* text;
        const char* label;
        const char* tag;
        int key;
    };
    const Case cases[] = {
        {"lambert", "lambert", "lambert", lumImage::kLambertKey},
        {"phong:8", "phong:8", "phong-8", lumImage::kPhongKeyBase + 8},
        {"phong:769977", "phong:769977", "phong-769977", lumImage::kPhongKeyBase + 769977},
        {"ggx:0.3", "ggx:0.3", "ggx-0.3", lumImage::kGgxKeyBase + 3000},
        {"ggx:1", "ggx:1", "ggx-1", lumImage::kGgxKeyBase + 10000},
        {"ggx:0.30000", "ggx:0.3", "ggx-0.3", lumImage::kGgxKeyBase + 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BrdfChoice b = parseBrdf(c.text);
        EXPECT_EQ(b.label, c.label);
        EXPECT_EQ(b.tag, c.tag);
        EXPECT_EQ(b.reflectance->getKey(), c.key);
        EXPECT_EQ(describeKey(c.key), c.label);
    }
    for (const char* bad : {"", "lambert:2", "phong", "phong:", "phong:0", "phong:8.5", "phong:-3",
                            "phong:769978", "phong:16777215", "phong:16777216", "ggx:0", "ggx:1.5",
                            "ggx:nan", "ggx:0.3x", "blinn:8", "PHONG:8"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseBrdf(bad), Failure);
    }
    for (const std::string& d : defaultBrdfs())
        EXPECT_NO_THROW(parseBrdf(d)) << d;
}

TEST(Layouts, TheToolHandsTheLightingWhatItTakesAndRemapsTheRest) {
    // The tool's layouts are the library's classification; a probe the
    // lighting takes goes to it as it is, another recognised one is remapped
    // to a map the lighting takes, and nothing else is accepted.
    struct Case {
        int w, h;
        Layout layout;
    };
    const Case cases[] = {
        {1024, 512, Layout::kLatLong},         {2, 1, Layout::kLatLong},
        {512, 512, Layout::kSphere},           {1, 1, Layout::kSphere},
        {768, 1024, Layout::kVerticalCross},   {3, 4, Layout::kVerticalCross},
        {1024, 768, Layout::kHorizontalCross}, {4, 3, Layout::kHorizontalCross},
        {300, 200, Layout::kUnknown},          {301, 400, Layout::kUnknown},
        {400, 301, Layout::kUnknown},          {3, 8, Layout::kUnknown},
    };
    Console quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(lumImage::classifyMapShape(c.w, c.h), c.layout);
        lum::Reference<lumImage::Image> image(new RgbImage());
        image->allocate(c.w, c.h);
        for (size_t i = 0; i < size_t(c.w) * size_t(c.h); ++i)
            static_cast<RgbImage&>(*image).pixels[i] = FloatPixel3<float>(1, 1, 1);
        EXPECT_EQ(bool(attachMap(*image, c.layout)), c.layout != Layout::kUnknown);
        lumUtil::Error error;
        const bool lightingTakes = [&] {
            lumImage::ImageBasedLighting lighting;
            lighting.setLightProbe(&static_cast<RgbImage&>(*image), error);
            return lighting.haveUsableLightProbe();
        }();
        ProbeFile file;
        file.path = "probe";
        file.image = image;
        if (c.layout == Layout::kUnknown) {
            EXPECT_FALSE(lightingTakes);
            EXPECT_THROW(prepareProbe(file, quiet), Failure);
            continue;
        }
        const LightingProbe prepared = prepareProbe(file, quiet);
        EXPECT_EQ(prepared.fileLayout, c.layout);
        EXPECT_EQ(prepared.remapped, !lightingTakes);
        EXPECT_EQ(prepared.image.get() == image.get(), lightingTakes);
        lumImage::ImageBasedLighting lighting;
        lighting.setLightProbe(&static_cast<RgbImage&>(*prepared.image), error);
        EXPECT_TRUE(lighting.haveUsableLightProbe()) << error.message();
        EXPECT_EQ(lumImage::classifyMapShape(prepared.image->width, prepared.image->height),
                  prepared.layout);
    }
}

TEST(Layouts, RemappingCrossesAndSpheresKeepsTheLight) {
    lum::Reference<lumImage::Image> probe = skyProbe(256);
    const double mean = meanRadiance(*probe);
    lum::Reference<lumImage::EnvironmentMap> source(lumImage::newEnvironmentMap(*probe));
    for (Layout layout : {Layout::kVerticalCross, Layout::kHorizontalCross, Layout::kSphere}) {
        SCOPED_TRACE(mapShapeName(layout));
        const int w = layout == Layout::kVerticalCross ? 192
                      : layout == Layout::kSphere      ? 128
                                                       : 256;
        const int h = layout == Layout::kVerticalCross ? 256
                      : layout == Layout::kSphere      ? 128
                                                       : 192;
        lum::Reference<lumImage::Image> other(new RgbImage());
        other->allocate(w, h);
        lum::Reference<lumImage::EnvironmentMap> map = attachMap(*other, layout);
        ASSERT_TRUE(map);
        lumImage::remap(*source, *map);
        // Back to latitude-longitude, as bake does for layouts the lighting
        // refuses: the mean radiance survives both remaps.
        const int lw = lumImage::latLongWidthFor(*map);
        lum::Reference<lumImage::EnvironmentMap> back(lumImage::remapToLatLong(*map, lw, lw / 2));
        ASSERT_TRUE(back);
        EXPECT_NEAR(meanRadiance(*back->image), mean, 0.02 * mean);
        Console quiet;
        ProbeFile file;
        file.path = "probe";
        file.image = other;
        const LightingProbe prepared = prepareProbe(file, quiet);
        EXPECT_EQ(prepared.layout,
                  layout == Layout::kVerticalCross ? Layout::kVerticalCross : Layout::kLatLong);
    }
}

TEST(Layouts, UnsupportedShapeIsRefusedWithTheFileName) {
    ProbeFile file;
    file.path = "wide.exr";
    file.image = new RgbImage();
    file.image->allocate(300, 200);
    Console quiet;
    try {
        prepareProbe(file, quiet);
        FAIL() << "accepted a 300 x 200 probe";
    } catch (const Failure& f) {
        EXPECT_EQ(std::string(f.what()).rfind("wide.exr: unsupported probe shape 300 x 200", 0), 0u)
            << f.what();
    }
}

TEST(Irradiance, CoefficientsReadBackFromTheMatrices) {
    lum::Reference<lumImage::Image> probe = skyProbe(64);
    lum::Reference<lumImage::EnvironmentMap> map(lumImage::newEnvironmentMap(*probe));
    lumImage::IrradianceAlg alg;
    alg.accumulate(*map);
    FloatPixel3<float> expected[9];
    alg.getCoefficients(expected);
    lumImage::Irradiance irr;
    alg.getIrradiance(irr);
    double got[3][9];
    readIrradianceCoefficients(irr, got);
    for (int k = 0; k < 9; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c][k], expected[k][c], 1e-6 * (1 + std::fabs(expected[k][c])))
                << "coefficient " << k << " channel " << c;
}

TEST(Irradiance, EvaluatesInMapDirections) {
    // A white world lights every normal with 1; the sky probe lights an
    // upward normal more than a downward one, and +X more than -X.
    lum::Reference<lumImage::Image> white(new RgbImage());
    white->allocate(64, 32);
    for (size_t i = 0; i < 64 * 32; ++i)
        static_cast<RgbImage&>(*white).pixels[i] = FloatPixel3<float>(1, 1, 1);
    lum::Reference<lumImage::Image> sky = skyProbe(64);
    lumImage::Irradiance irrWhite, irrSky;
    for (auto [image, irr] : {std::pair{white.get(), &irrWhite}, std::pair{sky.get(), &irrSky}}) {
        lum::Reference<lumImage::EnvironmentMap> map(lumImage::newEnvironmentMap(*image));
        lumImage::IrradianceAlg alg;
        alg.accumulate(*map);
        alg.getIrradiance(*irr);
    }
    for (const lumLinear::VectorFlt& n :
         {lumLinear::VectorFlt(0, 0, 1), lumLinear::VectorFlt(1, 0, 0),
          lumLinear::VectorFlt(0, -1, 0), lumLinear::VectorFlt(0.6f, 0, -0.8f)})
        EXPECT_NEAR(evaluateIrradianceAt(irrWhite, n).g, 1.0f, 0.01f);
    EXPECT_GT(evaluateIrradianceAt(irrSky, {0, 0, 1}).b,
              3 * evaluateIrradianceAt(irrSky, {0, 0, -1}).b);
    EXPECT_GT(evaluateIrradianceAt(irrSky, {1, 0, 0}).r,
              2 * evaluateIrradianceAt(irrSky, {-1, 0, 0}).r);
}

TEST(Preview, SkyIsAboveAndTheSunSideIsRight) {
    lum::Reference<lumImage::Image> probe = skyProbe(128);
    lum::Reference<lumImage::EnvironmentMap> map(lumImage::newEnvironmentMap(*probe));
    lumImage::IrradianceAlg alg;
    alg.accumulate(*map);
    lumImage::Irradiance irr;
    alg.getIrradiance(irr);
    const Picture pic = renderPreview("test", *probe, irr, {});
    ASSERT_GT(pic.width, 0);
    auto blue = [&](int x, int y) { return int(pic.rgb[(size_t(y) * pic.width + x) * 3 + 2]); };
    auto red = [&](int x, int y) { return int(pic.rgb[(size_t(y) * pic.width + x) * 3]); };
    // The probe tile sits at the top left under its label: its upper rows
    // show the blue sky, its lower rows the dark ground.
    const int left = 14, top = 14 + 20 + 20;
    EXPECT_GT(blue(left + 160, top + 20), blue(left + 160, top + 140) + 60);
    // +X is at a quarter of the width on the horizon: the warm patch.
    EXPECT_GT(red(left + 80, top + 80), red(left + 240, top + 80) + 40);
    // The diffuse sphere below is lit from above.
    const int sphereTop = pic.height - 2 * 14 - 150;
    EXPECT_GT(blue(left + 75, sphereTop + 20), blue(left + 75, sphereTop + 130) + 20);
}

namespace {

/// A probe whose colour follows the direction smoothly (its -Y side apart
/// from its +Y side), with a bright band on its +X side only (x > 0.3).
lum::Reference<lumImage::Image> oneSidedProbe(int width) {
    return probeOfDirections(width, [](const lumLinear::VectorFlt& d) {
        FloatPixel3<float> p(0.3f + 0.1f * d.z, 0.3f - 0.2f * d.y, 0.2f + 0.1f * d.y);
        if (d.x > 0.3f)
            p += FloatPixel3<float>(4.0f, 3.0f, 2.0f);
        return p;
    });
}

/// The texel of a chain level whose centre direction, taken to the map frame
/// by cubeFileToMap, lies nearest to `mapDirection`: found over every texel.
FloatPixel3<float> nearestTexel(const BakedChain& chain, size_t level,
                                lumLinear::VectorFlt mapDirection) {
    mapDirection.normalize();
    double m[3][3];
    lumImage::cubeFileToMap(chain.frame, m);
    const PrefilteredCube& cube = chain.levels[level];
    double best = -2.0;
    FloatPixel3<float> found;
    for (int face = 0; face < 6; ++face)
        for (int jTop = 0; jTop < cube.size; ++jTop)
            for (int i = 0; i < cube.size; ++i) {
                lumLinear::VectorFlt d =
                    lumImage::cubeFaceDirection(face, 2.0f * (i + 0.5f) / cube.size - 1.0f,
                                                2.0f * (jTop + 0.5f) / cube.size - 1.0f);
                d.normalize();
                double dot = 0.0;
                for (int r = 0; r < 3; ++r)
                    dot += (m[r][0] * d.x + m[r][1] * d.y + m[r][2] * d.z) *
                           (r == 0   ? mapDirection.x
                            : r == 1 ? mapDirection.y
                                     : mapDirection.z);
                if (dot > best) {
                    best = dot;
                    const auto& img = static_cast<const RgbImage&>(*cube.faces[face]);
                    found = img(i, cube.size - 1 - jTop);
                }
            }
    return found;
}

} // namespace

TEST(Preview, AChainAddsARowOfSpheresShadedWithItsLevelsAndTheDfgTable) {
    lum::Reference<lumImage::Image> probe = oneSidedProbe(256);
    lum::Reference<lumImage::EnvironmentMap> map(lumImage::newEnvironmentMap(*probe));
    lumImage::IrradianceAlg alg;
    alg.accumulate(*map);
    lumImage::Irradiance irr;
    alg.getIrradiance(irr);
    const Picture plain = renderPreview("test", *probe, irr, {});

    lumImage::ToneControls controls;
    controls.gamma = 2.2f;
    controls.exposure = autoExposure(*probe);
    controls.saturation = 1.0f;
    lumImage::ToneMap tone;
    tone.calculate(controls);

    for (ChainSchedule schedule :
         {ChainSchedule::kFilament, ChainSchedule::kThreeJs, ChainSchedule::kGltf}) {
        SCOPED_TRACE(lumImage::chainScheduleKey(schedule));
        const BakedChain chain = makeChain(*map, schedule, 64, false);
        const Picture pic = renderPreview("test", *probe, irr, {}, &chain);
        // The sheet grows by the heading line and a row of spheres per six
        // levels (the sphere rows' columns); the rest is as before.
        const int rows = (int(chain.levels.size()) + 5) / 6;
        ASSERT_EQ(pic.width, plain.width);
        ASSERT_EQ(pic.height, plain.height + 20 + rows * (20 + 150 + 14));
        const size_t unchanged = size_t(plain.height - 14) * size_t(plain.width) * 3;
        EXPECT_TRUE(
            std::equal(plain.rgb.begin(), plain.rgb.begin() + long(unchanged), pic.rgb.begin()));

        const int left = 14, top = plain.height - 14 + 20 + 20;
        auto at = [&](int x, int y) { return &pic.rgb[(size_t(y) * pic.width + x) * 3]; };
        // The first sphere (roughness 0): its centre pixel reflects
        // (0.0133, -1, -0.0133) (the camera looks along +Y, +Z up, +X right)
        // onto a single level-0 texel; the DFG factor there is 1 for a metal.
        ASSERT_EQ(chain.levels[0].roughness, 0.0);
        const lumImage::DfgValue dfg = lumImage::evaluateDfg(0.9999, 0.0);
        FloatPixel3<float> expected =
            nearestTexel(chain, 0, lumLinear::VectorFlt(0.0133f, -1.0f, -0.0133f));
        expected *= float(dfg.scale + dfg.bias);
        tone.apply(expected);
        const uint8_t* centre = at(left + 75, top + 75);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(centre[c]), int(expected[c] * 255.0f + 0.5f), 1) << "channel " << c;
        // The probe's bright side is +X: the right of every sphere (a chain
        // read mirrored would light the left).
        for (size_t level : {size_t(0), chain.levels.size() - 1}) {
            const int sphereLeft = left + int(level % 6) * (150 + 14);
            const int sphereTop = top + int(level / 6) * (20 + 150 + 14);
            const int right = at(sphereLeft + 75 + 37, sphereTop + 75)[0];
            const int leftSide = at(sphereLeft + 75 - 37, sphereTop + 75)[0];
            EXPECT_GT(right, leftSide + (level == 0 ? 60 : 10)) << "level " << level;
        }
    }
}

namespace {

/// The specular map of `brdf` for a probe prepared as bake prepares it.
lum::Reference<lumImage::Image> bakeSpecular(const lum::Reference<lumImage::Image>& image,
                                             const char* brdf, lumImage::Irradiance& irr) {
    Console quiet;
    ProbeFile file;
    file.path = "probe";
    file.image = image;
    LightingProbe probe = prepareProbe(file, quiet);
    lumImage::ImageBasedLighting lighting;
    lumUtil::Error error;
    lighting.setLightProbe(&static_cast<RgbImage&>(*probe.image), error);
    EXPECT_TRUE(lighting.haveUsableLightProbe()) << error.message();
    lighting.getIrradiance(irr, nullptr);
    lumImage::EnvironmentMap* map = lighting.getSpecularMap(*parseBrdf(brdf).reflectance, nullptr);
    EXPECT_TRUE(map && map->image);
    return map ? map->image : lum::Reference<lumImage::Image>();
}

} // namespace

TEST(Bake, ACrossGivesTheSameLightAsItsPanorama) {
    // A probe and the same light as a vertical cross of 256-pixel faces bake
    // to the same specular map and irradiance. The city probe's sun covers a
    // few pixels at 30000 times the sky: the lighting must filter a large
    // cross before it reduces it to its 200 x 100 working map, or the sun is
    // hit or missed by chance: of the shared probes, city is the one that
    // shows a missing filter.
    Console quiet;
    loadRotationTable(quiet, "");
    const char* name = "city";
    ProbeFile pano = loadProbe(std::string(LUMIMAGE_PROBE_DIR) + "/" + name + ".exr");
    lum::Reference<lumImage::Image> cross(new RgbImage());
    cross->allocate(768, 1024);
    {
        lum::Reference<lumImage::EnvironmentMap> from = attachMap(*pano.image, Layout::kLatLong);
        lum::Reference<lumImage::EnvironmentMap> to = attachMap(*cross, Layout::kVerticalCross);
        lumImage::remap(*from, *to);
    }
    lumImage::Irradiance irrPano, irrCross;
    const auto a = bakeSpecular(pano.image, "phong:8", irrPano);
    const auto b = bakeSpecular(cross, "phong:8", irrCross);
    ASSERT_TRUE(a && b);
    const auto& A = static_cast<const RgbImage&>(*a);
    const auto& B = static_cast<const RgbImage&>(*b);
    ASSERT_EQ(A.pixelCount(), B.pixelCount());
    double diff = 0, sum = 0;
    for (size_t i = 0; i < A.pixelCount(); ++i)
        for (int c = 0; c < 3; ++c) {
            diff += std::fabs(A.pixels[i][c] - B.pixels[i][c]);
            sum += std::fabs(A.pixels[i][c]);
        }
    EXPECT_LT(diff / sum, 0.03);
    std::printf("%-10s cross against panorama: mean difference %.2f %%\n", name,
                100.0 * diff / sum);
    double ca[3][9], cb[3][9];
    readIrradianceCoefficients(irrPano, ca);
    readIrradianceCoefficients(irrCross, cb);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(cb[c][0], ca[c][0], 0.03 * ca[c][0]) << "channel " << c;
}
