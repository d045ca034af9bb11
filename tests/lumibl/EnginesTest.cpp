// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What an engine reads from a bake: the frame of the nine coefficients, their
// conversion to three.js, glTF and Filament (each checked against a projection
// written in that engine's own frame and convention, three.js's run by
// three.js itself when node and npm are there), the probe turn, cube maps in
// an engine's axes, and outputs that describe themselves.
#include "TestFiles.h"
#include <lumImage/bake/Frames.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/file/Exr.h>
#include <lumImage/host/MathConstants.h>

#include <gtest/gtest.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

using lumibl_test::ScratchDir;
using lumImage::EngineFrame;
using lumImage::FloatPixel3;
using lumImage::bake::RgbImage;
using lumLinear::VectorFlt;
using json = nlohmann::json;

namespace {

using lumImage::numbers::kPi;

VectorFlt vec(double x, double y, double z) {
    VectorFlt v;
    v.set(float(x), float(y), float(z));
    return v;
}

double angleBetween(const VectorFlt& a, const VectorFlt& b) {
    const double d = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) /
                     std::sqrt((double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z) *
                               (double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z));
    return std::acos(std::max(-1.0, std::min(1.0, d)));
}

/// A w x h latitude-longitude probe: a soft sky, brighter up and toward +X,
/// coloured per channel, with a bright spot of `spotRadians` around `spot`.
lum::Reference<lumImage::Image> makeProbe(int w, int h, const VectorFlt& spot,
                                          double spotRadians = 0.15, float spotValue = 40.0f) {
    RgbImage* img = new RgbImage();
    lum::Reference<lumImage::Image> ref(img);
    img->allocate(w, h);
    img->setWrap(true, false);
    lumImage::LatLongMap map(w, h);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            VectorFlt d;
            map.coordToDir(lumImage::pixelCentre(i, img->invWidth),
                           lumImage::pixelCentre(j, img->invHeight), d);
            const float base = float(0.3 + 0.2 * d.z + 0.1 * d.x);
            FloatPixel3<float> p(base, 0.8f * base, float(0.5 + 0.1 * d.y));
            if (angleBetween(d, spot) < spotRadians)
                p = FloatPixel3<float>(spotValue, 0.5f * spotValue, 0.25f * spotValue);
            img->pixels[size_t(j) * size_t(w) + size_t(i)] = p;
        }
    }
    return ref;
}

/// The library's irradiance of a latitude-longitude image, read back as the
/// tool reads it.
void libraryCoefficients(const lum::Reference<lumImage::Image>& img, double out[3][9],
                         lumImage::Irradiance* irradiance = nullptr) {
    lumImage::LatLongMap map(img->width, img->height);
    map.image = img;
    lumImage::IrradianceAlg alg;
    alg.accumulate(map);
    lumImage::Irradiance irr;
    alg.getIrradiance(irr);
    lumImage::readIrradianceCoefficients(irr, out);
    if (irradiance)
        *irradiance = irr;
}

// --- Each engine's own rules, written from its documentation --------------

/// three.js, EquirectangularReflectionMapping: u = atan(z, x) / 2pi + 0.5,
/// v = asin(y) / pi + 0.5 (v = 1 the top of the picture).
VectorFlt threeFromPanorama(double u, double v) {
    const double lon = (u - 0.5) * 2.0 * kPi, lat = (v - 0.5) * kPi;
    return vec(std::cos(lon) * std::cos(lat), std::sin(lat), std::sin(lon) * std::cos(lat));
}

/// Filament's cmgen: column (atan2(x, z) / pi + 1) / 2 of the width, row
/// (1 - asin(y) 2 / pi) / 2 from the top, then (by default) the cube mirrored
/// in x. glTF takes the same placement (docs/engines.md).
VectorFlt filamentFromPanorama(double u, double v) {
    const double lon = (2.0 * u - 1.0) * kPi, lat = (v - 0.5) * kPi;
    // Before mirroring atan2(x, z) = lon; the mirror negates x.
    return vec(-std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat));
}

/// Polynomials 1, y, z, x, xy, yz, 3z^2 - 1, xz, x^2 - y^2.
void polynomials(const VectorFlt& n, double p[9]) {
    const double x = n.x, y = n.y, z = n.z;
    const double v[9] = {1, y, z, x, x * y, y * z, 3 * z * z - 1, x * z, x * x - y * y};
    std::memcpy(p, v, sizeof v);
}

// three.js SphericalHarmonics3.getBasisAt.
const double kThreeBasis[9] = {0.282095, 0.488603, 0.488603, 0.488603, 1.092548,
                               1.092548, 0.315392, 1.092548, 0.546274};
// glTF (the extension's reference loader): the basis with the Condon-Shortley
// phase, and the cosine lobe per band.
const double kGltfBasis[9] = {0.5 / 1.7724538509055159, -0.4886025119029199, 0.4886025119029199,
                              -0.4886025119029199,      1.0925484305920792,  -1.0925484305920792,
                              0.31539156525252005,      -1.0925484305920792, 0.5462742152960396};
// Filament IndirectLight::Builder::irradiance: A_l^m and C_l.
const double kFilamentA[9] = {0.282095,  -0.488602, 0.488602,  -0.488602, 1.092548,
                              -1.092548, 0.315392,  -1.092548, 0.546274};
const double kCosineLobe[9] = {kPi,     2 * kPi / 3, 2 * kPi / 3, 2 * kPi / 3, kPi / 4,
                               kPi / 4, kPi / 4,     kPi / 4,     kPi / 4};

/// The engine's coefficients by its own projection of the probe, pixel by
/// pixel at the pixel centres, with exact latitude-longitude solid angles.
void engineProjection(EngineFrame frame, const RgbImage& img, double out[3][9]) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 9; ++i)
            out[c][i] = 0.0;
    const int w = img.width, h = img.height;
    for (int j = 0; j < h; ++j) {
        const double v = (j + 0.5) / h;
        const double omega = (2 * kPi / w) * (kPi / h) * std::cos((v - 0.5) * kPi);
        for (int i = 0; i < w; ++i) {
            const double u = (i + 0.5) / w;
            const VectorFlt d = frame == EngineFrame::kThreeJs ? threeFromPanorama(u, v)
                                                               : filamentFromPanorama(u, v);
            double p[9];
            polynomials(d, p);
            const FloatPixel3<float>& px = img.pixels[size_t(j) * size_t(w) + size_t(i)];
            const double L[3] = {px.r, px.g, px.b};
            for (int k = 0; k < 9; ++k) {
                double weight = 0;
                switch (frame) {
                case EngineFrame::kThreeJs:
                    weight = kThreeBasis[k] * p[k];
                    break;
                case EngineFrame::kGltf:
                    weight = kCosineLobe[k] * kGltfBasis[k] * p[k];
                    break;
                default:
                    weight = kFilamentA[k] * kCosineLobe[k] / kPi * kFilamentA[k] * p[k];
                    break;
                }
                for (int c = 0; c < 3; ++c)
                    out[c][k] += L[c] * weight * omega;
            }
        }
    }
}

/// The diffuse light (irradiance / pi) the engine's shader makes of its
/// coefficients at a normal of its frame.
double engineDiffuse(EngineFrame frame, const double sh[9], const VectorFlt& n) {
    double p[9];
    polynomials(n, p);
    double e = 0.0;
    for (int k = 0; k < 9; ++k) {
        if (frame == EngineFrame::kFilament)
            e += sh[k] * p[k]; // pre-scaled and already divided by pi
        else if (frame == EngineFrame::kGltf)
            e += sh[k] * kGltfBasis[k] * p[k] / kPi;
    }
    return e;
}

// --- The frame of the library's coefficients --------------------------------

TEST(EngineFrames, ASpotLandsWhereTheConventionsSay) {
    // One bright pixel on a black probe in a known direction. The library's
    // coefficients are radiance / pi projected on the basis at the direction
    // mirrored in x and y; the panorama's centre is -Y and its top +Z.
    const int w = 64, h = 32;
    struct Case {
        int i, j;
        VectorFlt expected; // the pixel's direction, from docs/conventions.md
    };
    const Case cases[] = {{32, 16, vec(0, -1, 0)}, // centre column, just above the equator
                          {16, 16, vec(1, 0, 0)},  // u = 0.25
                          {48, 16, vec(-1, 0, 0)}, // u = 0.75
                          {32, 31, vec(0, 0, 1)},  // top row
                          {0, 16, vec(0, 1, 0)}};  // outer column
    for (const Case& c : cases) {
        RgbImage* img = new RgbImage();
        lum::Reference<lumImage::Image> ref(img);
        img->allocate(w, h);
        for (size_t k = 0; k < img->pixelCount(); ++k)
            img->pixels[k] = FloatPixel3<float>(0, 0, 0);
        img->pixels[size_t(c.j) * w + c.i] = FloatPixel3<float>(1000, 1000, 1000);
        lumImage::LatLongMap map(w, h);
        VectorFlt d;
        float omega = 0;
        map.coordToDir(lumImage::pixelCentre(c.i, img->invWidth),
                       lumImage::pixelCentre(c.j, img->invHeight), d, omega, true);
        EXPECT_LT(angleBetween(d, c.expected), 0.1) << c.i << "," << c.j;
        double coeffs[3][9];
        lumImage::Irradiance irr;
        libraryCoefficients(ref, coeffs, &irr);
        const double s = 1000.0 * omega / kPi;
        // Mirrored in x and y, in the basis order y, z, x.
        const double m[3] = {-double(d.x), -double(d.y), double(d.z)};
        EXPECT_NEAR(coeffs[0][0], 0.282095 * s, 1e-4 * s);
        EXPECT_NEAR(coeffs[0][1], 0.488603 * s * m[1], 1e-4 * s) << c.i;
        EXPECT_NEAR(coeffs[0][2], 0.488603 * s * m[2], 1e-4 * s) << c.i;
        EXPECT_NEAR(coeffs[0][3], 0.488603 * s * m[0], 1e-4 * s) << c.i;
        // The light falls on the normal that faces the spot (normals in map
        // directions), not on the opposite one.
        const VectorFlt away = vec(-d.x, -d.y, -d.z);
        EXPECT_GT(lumImage::evaluateIrradianceAt(irr, d).r,
                  lumImage::evaluateIrradianceAt(irr, away).r + 0.5 * s);
    }
}

// --- Conversions against each engine's own projection ------------------------

TEST(EngineFrames, ConversionsMatchEachEnginesOwnProjection) {
    const lum::Reference<lumImage::Image> probe = makeProbe(256, 128, vec(0.6, -0.7, 0.4));
    double ours[3][9];
    lumImage::Irradiance irr;
    libraryCoefficients(probe, ours, &irr);
    for (EngineFrame frame : {EngineFrame::kThreeJs, EngineFrame::kGltf, EngineFrame::kFilament}) {
        double converted[3][9], reference[3][9];
        lumImage::convertCoefficients(frame, ours, converted);
        engineProjection(frame, static_cast<const RgbImage&>(*probe), reference);
        for (int c = 0; c < 3; ++c) {
            const double dc = std::fabs(reference[c][0]);
            for (int k = 0; k < 9; ++k)
                EXPECT_NEAR(converted[c][k], reference[c][k], 1e-3 * dc)
                    << lumImage::engineFrameKey(frame) << " channel " << c << " coefficient " << k;
        }
        if (frame == EngineFrame::kThreeJs)
            continue; // three.js's shader side runs in ThreeJsAgreesWithItsOwnProjection
        // The engine's shader sum at a normal of its frame gives the diffuse
        // light the library gives at the same direction.
        for (const VectorFlt& n : {vec(0, 1, 0), vec(0, 0, 1), vec(1, 0, 0), vec(-0.5, 0.3, -0.8),
                                   vec(0.2, -0.9, 0.1)}) {
            VectorFlt unit = n;
            unit.normalize();
            const float expected =
                lumImage::evaluateIrradianceAt(irr, lumImage::engineToMap(frame, unit)).r;
            EXPECT_NEAR(engineDiffuse(frame, converted[0], unit), expected,
                        1e-3 * std::fabs(expected) + 1e-6)
                << lumImage::engineFrameKey(frame) << " normal " << n.x << " " << n.y << " " << n.z;
        }
    }
    // lumimage leaves the coefficients as they are.
    double same[3][9];
    lumImage::convertCoefficients(EngineFrame::kLumImage, ours, same);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(same[1][k], ours[1][k]);
}

/// Runs a command through the shell; the exit status.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EngineFrames, ThreeJsAgreesWithItsOwnProjection) {
    // three.js from npm, installed once into the build folder.
    const std::string cache = LUMIBL_NODE_CACHE;
    if (run("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    struct stat st;
    if (stat((cache + "/node_modules/three/package.json").c_str(), &st) != 0) {
        if (run("npm --version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "npm is not installed";
        if (run("npm install --silent --no-audit --no-fund --prefix '" + cache +
                "' three@0.188.0 >'" + cache + ".log' 2>&1") != 0)
            GTEST_SKIP() << "npm could not install three (no network?); see " << cache << ".log";
    }
    ScratchDir dir;
    const lum::Reference<lumImage::Image> probe = makeProbe(256, 128, vec(-0.5, -0.3, 0.8));
    const RgbImage& img = static_cast<const RgbImage&>(*probe);
    {
        std::ofstream raw(dir.file("probe.raw"), std::ios::binary);
        raw << img.width << " " << img.height << "\n";
        raw.write(reinterpret_cast<const char*>(img.pixels),
                  std::streamsize(img.pixelCount() * sizeof(FloatPixel3<float>)));
    }
    const std::vector<VectorFlt> normals = {vec(0, 1, 0), vec(1, 0, 0), vec(0, 0, -1),
                                            vec(0.3, -0.4, 0.87), vec(-0.6, 0.6, 0.52)};
    {
        json n = json::array();
        for (const VectorFlt& v : normals)
            n.push_back({v.x, v.y, v.z});
        std::ofstream(dir.file("normals.json")) << n.dump();
    }
    const std::string out = dir.file("three.json");
    ASSERT_EQ(run("node '" LUMIBL_THREEJS_SCRIPT "' '" + cache + "' '" + dir.file("probe.raw") +
                  "' '" + dir.file("normals.json") + "' >'" + out + "' 2>'" + out + ".err'"),
              0)
        << lumibl_test::readText(out + ".err");
    const json three = json::parse(lumibl_test::readText(out));

    double ours[3][9], converted[3][9];
    lumImage::Irradiance irr;
    libraryCoefficients(probe, ours, &irr);
    lumImage::convertCoefficients(EngineFrame::kThreeJs, ours, converted);
    double worst = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double dc = std::fabs(double(three["coefficients"][0][c]));
        for (int k = 0; k < 9; ++k) {
            const double theirs = three["coefficients"][k][c];
            worst = std::max(worst, std::fabs(converted[c][k] - theirs) / dc);
            EXPECT_NEAR(converted[c][k], theirs, 0.01 * dc)
                << "three.js r" << three["version"] << " channel " << c << " coefficient " << k;
        }
    }
    // getIrradianceAt is the irradiance; the library's is irradiance / pi.
    for (size_t i = 0; i < normals.size(); ++i) {
        VectorFlt n = normals[i];
        n.normalize();
        const FloatPixel3<float> e =
            lumImage::evaluateIrradianceAt(irr, lumImage::engineToMap(EngineFrame::kThreeJs, n));
        const double theirs = double(three["irradiance"][i][0]) / kPi;
        EXPECT_NEAR(theirs, e.r, 0.01 * e.r) << "normal " << i;
    }
    std::printf("three.js r%s: coefficients agree within %.4f %% of the DC term\n",
                three["version"].get<std::string>().c_str(), 100.0 * worst);
}

// --- The turn before baking --------------------------------------------------

TEST(EngineFrames, TheProbeTurnHasTheDocumentedSense) {
    struct Case {
        bool upIsY;
        double degrees;
        VectorFlt in, out;
    };
    const Case cases[] = {
        {false, 90, vec(1, 0, 0), vec(0, 1, 0)},  // counter-clockwise seen from +Z
        {false, 90, vec(0, -1, 0), vec(1, 0, 0)}, // the centre moves to u = 0.25: left
        {false, -90, vec(1, 0, 0), vec(0, -1, 0)},
        {true, 0, vec(0, 1, 0), vec(0, 0, 1)}, // +Y up becomes +Z up
        {true, 0, vec(0, 0, 1), vec(0, -1, 0)},
        {true, 90, vec(0, 1, 0), vec(0, 0, 1)}, // the turn is about the new up
        {true, 90, vec(1, 0, 0), vec(0, 1, 0)},
    };
    for (const Case& c : cases) {
        lumImage::ProbeTurn turn;
        turn.upIsY = c.upIsY;
        turn.degrees = c.degrees;
        const VectorFlt got = turn.apply(c.in);
        EXPECT_LT(angleBetween(got, c.out), 1e-6) << c.upIsY << " " << c.degrees;
        EXPECT_LT(angleBetween(turn.invert(got), c.in), 1e-6);
    }
    // The turned panorama shows the spot where the turn takes it.
    const VectorFlt spot = vec(0.3, -0.9, 0.3);
    lumImage::LatLongMap map(128, 64);
    map.image = makeProbe(128, 64, spot, 0.1, 100.0f);
    lumImage::ProbeTurn turn;
    turn.upIsY = true;
    turn.degrees = 30;
    const lum::Reference<lumImage::Image> turned(lumImage::turnProbe(map, turn, 128));
    const RgbImage& t = static_cast<const RgbImage&>(*turned);
    ASSERT_EQ(t.width, 128);
    ASSERT_EQ(t.height, 64);
    lumImage::LatLongMap layout(128, 64);
    VectorFlt centroid = vec(0, 0, 0);
    for (int j = 0; j < t.height; ++j)
        for (int i = 0; i < t.width; ++i) {
            if (t.pixels[size_t(j) * t.width + i].r < 50)
                continue;
            VectorFlt d;
            layout.coordToDir(lumImage::pixelCentre(i, t.invWidth),
                              lumImage::pixelCentre(j, t.invHeight), d);
            centroid = vec(centroid.x + d.x, centroid.y + d.y, centroid.z + d.z);
        }
    EXPECT_LT(angleBetween(centroid, turn.apply(spot)), 0.03);
}

// --- Cube maps in an engine's axes --------------------------------------------

/// The OpenGL cube-map lookup: the face of the major axis and (s, t) in
/// [0, 1], t growing down the picture (OpenGL's table of cube-map faces).
void openGlLookup(const VectorFlt& r, int& face, double& s, double& t) {
    const double ax = std::fabs(r.x), ay = std::fabs(r.y), az = std::fabs(r.z);
    double sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = r.x > 0 ? 0 : 1;
        sc = r.x > 0 ? -r.z : r.z;
        tc = -r.y;
        ma = ax;
    } else if (ay >= az) {
        face = r.y > 0 ? 2 : 3;
        sc = r.x;
        tc = r.y > 0 ? r.z : -r.z;
        ma = ay;
    } else {
        face = r.z > 0 ? 4 : 5;
        sc = r.z > 0 ? r.x : -r.x;
        tc = -r.y;
        ma = az;
    }
    s = (sc / ma + 1) / 2;
    t = (tc / ma + 1) / 2;
}

TEST(EngineFrames, CubeFacesShowTheEnginesDirections) {
    // A spot a little off the panorama's centre, up and to the right.
    const VectorFlt spot = vec(0.35, -0.87, 0.35);
    lumImage::LatLongMap specular(200, 100);
    specular.image = makeProbe(200, 100, spot, 0.08, 100.0f);
    const int f = 32;
    for (EngineFrame frame : {EngineFrame::kLumImage, EngineFrame::kThreeJs, EngineFrame::kGltf,
                              EngineFrame::kFilament}) {
        const lumImage::EngineCube cube = lumImage::engineCube(frame, specular, f);
        const lum::Reference<lumImage::Image> cross = cube.cross;
        const std::vector<lum::Reference<lumImage::Image>> faces(std::begin(cube.faces),
                                                                 std::end(cube.faces));
        ASSERT_EQ(faces.size(), 6u);
        ASSERT_EQ(cross->width, 3 * f);
        ASSERT_EQ(cross->height, 4 * f);
        // Where the engine shows the spot: three.js by its panorama rule,
        // the others by cmgen's (the library's frame is the map itself).
        double u = 0, v = 0;
        {
            float fu = 0, fv = 0;
            specular.dirToCoord(spot, fu, fv);
            u = fu;
            v = fv;
        }
        VectorFlt e = frame == EngineFrame::kThreeJs    ? threeFromPanorama(u, v)
                      : frame == EngineFrame::kLumImage ? spot
                                                        : filamentFromPanorama(u, v);
        // three.js looks a CubeTexture up at (-x, y, z).
        VectorFlt lookup = e;
        if (frame == EngineFrame::kThreeJs)
            lookup.x = -lookup.x;
        int face = 0;
        double s = 0, t = 0;
        openGlLookup(lookup, face, s, t);
        const RgbImage& img = static_cast<const RgbImage&>(*faces[size_t(face)]);
        const int i = std::min(f - 1, int(s * f)), jTop = std::min(f - 1, int(t * f));
        EXPECT_GT(img.pixels[size_t(f - 1 - jTop) * f + i].r, 50.0f)
            << lumImage::engineFrameKey(frame) << " face " << lumImage::kCubeFaceKeys[face] << " s "
            << s << " t " << t;
        // No other face holds it.
        for (int k = 0; k < 6; ++k) {
            if (k == face)
                continue;
            const RgbImage& other = static_cast<const RgbImage&>(*faces[size_t(k)]);
            float peak = 0;
            for (size_t p = 0; p < other.pixelCount(); ++p)
                peak = std::max(peak, other.pixels[p].r);
            EXPECT_LT(peak, 50.0f)
                << lumImage::engineFrameKey(frame) << " face " << lumImage::kCubeFaceKeys[k];
        }
        // The cross's cells are named by the engine's axes.
        const lumImage::CrossMap layout(f, false);
        float cu = 0, cv = 0;
        layout.dirToCoord(e, cu, cv);
        const RgbImage& c = static_cast<const RgbImage&>(*cross);
        const int ci = std::min(c.width - 1, int(cu * c.width));
        const int cj = std::min(c.height - 1, int(cv * c.height));
        EXPECT_GT(c.pixels[size_t(cj) * c.width + ci].r, 50.0f) << lumImage::engineFrameKey(frame);
    }
}

// --- Outputs that describe themselves ------------------------------------------

/// The string attributes of an OpenEXR header (name -> value).
std::map<std::string, std::string> exrStringAttributes(const std::vector<uint8_t>& bytes) {
    std::map<std::string, std::string> out;
    size_t p = 8; // magic and version
    auto cstr = [&](std::string& s) {
        s.clear();
        while (p < bytes.size() && bytes[p] != 0)
            s += char(bytes[p++]);
        ++p;
    };
    while (p < bytes.size()) {
        std::string name, type;
        cstr(name);
        if (name.empty())
            break;
        cstr(type);
        if (p + 4 > bytes.size())
            break;
        const uint32_t size = uint32_t(bytes[p]) | uint32_t(bytes[p + 1]) << 8 |
                              uint32_t(bytes[p + 2]) << 16 | uint32_t(bytes[p + 3]) << 24;
        p += 4;
        if (p + size > bytes.size())
            break;
        if (type == "string")
            out[name] = std::string(bytes.begin() + std::ptrdiff_t(p),
                                    bytes.begin() + std::ptrdiff_t(p + size));
        p += size;
    }
    return out;
}

/// CRC-32 bit by bit (PNG's polynomial), independent of the writer's table.
uint32_t crcBitwise(const uint8_t* b, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= b[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

uint32_t bigEndian(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

TEST(EngineOutputs, ABakeDescribesItsFilesAndPointsAtThemFromItsRecord) {
    ScratchDir dir;
    // A spot at the panorama's centre, turned a quarter turn: it lands on
    // map +X, which is three.js's -Z.
    const lum::Reference<lumImage::Image> probe = makeProbe(128, 64, vec(0, -1, 0), 0.2, 1000.0f);
    {
        const RgbImage& img = static_cast<const RgbImage&>(*probe);
        std::vector<float> top(img.pixelCount() * 3);
        for (int y = 0; y < img.height; ++y)
            std::memcpy(&top[size_t(y) * img.width * 3],
                        &img.pixels[size_t(img.height - 1 - y) * img.width],
                        size_t(img.width) * sizeof(FloatPixel3<float>));
        lumImage::bake::writeExrFile(dir.file("spot.exr"), img.width, img.height, top.data());
    }
    const std::string command = "cd '" + dir.path() + "' && XDG_CACHE_HOME='" + dir.file(".cache") +
                                "' '" LUMIBL_EXE "' --quiet bake spot.exr -o out/sub --brdf "
                                "phong:32 --frame threejs --rotate 90 --cube 8 >log 2>&1";
    ASSERT_EQ(run(command), 0) << lumibl_test::readText(dir.file("log"));

    const std::string folder = dir.file("out/sub");
    const json record = json::parse(lumibl_test::readText(folder + "/spot.irradiance.json"));
    // Paths are relative to the record's folder, not to where the bake ran.
    EXPECT_EQ(record["probe"]["file"], "../../spot.exr");
    const json& map = record["specular"][0];
    struct stat st;
    EXPECT_EQ(stat((folder + "/" + map["file"].get<std::string>()).c_str(), &st), 0);
    for (const char* c : {"cross", "px", "nx", "py", "ny", "pz", "nz"})
        EXPECT_EQ(stat((folder + "/" + map["cube"][c].get<std::string>()).c_str(), &st), 0) << c;

    // The coefficients are three.js's, and the matrices still the library's:
    // converting the matrices gives the coefficients.
    const json& irr = record["irradiance"];
    EXPECT_EQ(irr["coefficientFrame"], "threejs");
    EXPECT_EQ(irr["matricesFrame"], "lumimage");
    lumImage::Irradiance matrices;
    lumLinear::ProjMatrix* m[3] = {&matrices.red, &matrices.green, &matrices.blue};
    const char* names[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                m[c]->m[r][k] = irr["matrices"][names[c]][r][k];
    double ours[3][9], three[3][9];
    lumImage::readIrradianceCoefficients(matrices, ours);
    lumImage::convertCoefficients(EngineFrame::kThreeJs, ours, three);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(irr["coefficients"]["red"][k].get<double>(), three[0][k],
                    1e-9 * std::fabs(three[0][0]));
    // The light is at three.js's -Z: coefficient 2 (z) is strongly negative,
    // 1 (y) and 3 (x) small.
    const json& red = irr["coefficients"]["red"];
    EXPECT_LT(red[2].get<double>(), -0.3 * red[0].get<double>());
    EXPECT_LT(std::fabs(red[3].get<double>()), 0.1 * std::fabs(red[2].get<double>()));
    EXPECT_LT(std::fabs(red[1].get<double>()), 0.1 * std::fabs(red[2].get<double>()));

    // The maps carry what they are.
    const auto attrs = exrStringAttributes(lumibl_test::readBytes(folder + "/spot.phong-32.exr"));
    EXPECT_EQ(attrs.at("lumImage:brdf"), "phong:32");
    EXPECT_EQ(attrs.at("lumImage:brdfKey"), std::to_string(map["key"].get<int>()));
    EXPECT_EQ(attrs.at("lumImage:frame"), "lumimage");
    const std::string quadrature = attrs.at("lumImage:quadrature");
    EXPECT_TRUE(quadrature == "exact" || quadrature == "rectangle") << quadrature;
    EXPECT_NE(attrs.at("lumImage:source").find("spot"), std::string::npos);
    EXPECT_NE(attrs.at("lumImage:sourceTurn").find("rotate 90"), std::string::npos);
    EXPECT_FALSE(attrs.at("lumImage:version").empty());
    const auto faceAttrs =
        exrStringAttributes(lumibl_test::readBytes(folder + "/spot.phong-32.nz.exr"));
    EXPECT_EQ(faceAttrs.at("lumImage:frame"), "threejs");
    // The turned light is on three.js's -Z face: the nz face is the brightest.
    std::map<std::string, double> means;
    for (const char* c : {"px", "nx", "py", "ny", "pz", "nz"}) {
        const lumImage::bake::RawImage raw =
            lumImage::bake::readExrFile(folder + "/spot.phong-32." + c + ".exr");
        ASSERT_EQ(raw.width, 8);
        ASSERT_EQ(raw.height, 8);
        double sum = 0;
        for (size_t k = 0; k < raw.rgb.size(); k += 3)
            sum += raw.rgb[k];
        means[c] = sum / 64;
    }
    for (const auto& kv : means) {
        if (kv.first != "nz") {
            EXPECT_GT(means["nz"], 2 * kv.second) << kv.first;
        }
    }

    // The preview says it is sRGB: sRGB and gAMA right after IHDR, with
    // correct CRCs, and the file still decodes.
    const std::vector<uint8_t> png = lumibl_test::readBytes(folder + "/spot.preview.png");
    ASSERT_GT(png.size(), 33u + 13u + 16u);
    std::vector<std::string> order;
    size_t p = 8;
    while (p + 12 <= png.size()) {
        const uint32_t len = bigEndian(&png[p]);
        const std::string type(png.begin() + std::ptrdiff_t(p + 4),
                               png.begin() + std::ptrdiff_t(p + 8));
        ASSERT_LE(p + 12 + len, png.size());
        EXPECT_EQ(bigEndian(&png[p + 8 + len]), crcBitwise(&png[p + 4], len + 4)) << type;
        if (type == "sRGB") {
            EXPECT_EQ(len, 1u);
            EXPECT_EQ(png[p + 8], 0); // perceptual
        }
        if (type == "gAMA") {
            EXPECT_EQ(len, 4u);
            EXPECT_EQ(bigEndian(&png[p + 8]), 45455u);
        }
        order.push_back(type);
        p += 12 + len;
    }
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "IHDR");
    EXPECT_EQ(order[1], "sRGB");
    EXPECT_EQ(order[2], "gAMA");
    EXPECT_EQ(order.back(), "IEND");
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 3);
    EXPECT_NE(pixels, nullptr);
    stbi_image_free(pixels);
}

TEST(EngineOutputs, OptionsOutsideTheirRangesAreRefusedBeforeBaking) {
    ScratchDir dir;
    const std::vector<std::string> bad = {"--rotate nan",  "--rotate inf", "--rotate 4000",
                                          "--rotate abc",  "--cube 0",     "--cube 5000",
                                          "--frame unity", "--up -Z"};
    for (const std::string& option : bad) {
        const int status =
            run("cd '" + dir.path() + "' && '" LUMIBL_EXE "' bake -o out " + option + " >log 2>&1");
        // A command line that does not parse: neither success nor a failed bake.
        EXPECT_NE(status, 0) << option;
        EXPECT_NE(status, 1) << option;
        EXPECT_NE(lumibl_test::readText(dir.file("log")).find(option.substr(0, option.find(' '))),
                  std::string::npos)
            << option << ": " << lumibl_test::readText(dir.file("log"));
    }
    struct stat st;
    EXPECT_NE(stat(dir.file("out").c_str(), &st), 0) << "nothing is written";
}

TEST(EngineOutputs, RelativePathsClimbOutOfTheRecordsFolder) {
    struct Case {
        const char *from, *to, *expected;
    };
    const Case cases[] = {{"/a/b", "/a/c/p.exr", "../c/p.exr"},
                          {"/a/b/", "/a/b/p.exr", "p.exr"},
                          {"/a/./b/../b", "/a/b/x/p.exr", "x/p.exr"},
                          {"/x/y", "/z/p.exr", "/z/p.exr"}};
    for (const Case& c : cases)
        EXPECT_EQ(lumImage::bake::relativePath(c.from, c.to), c.expected) << c.from << " " << c.to;
}

} // namespace
