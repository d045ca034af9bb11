// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The engine frames: keys, the rotations and their inverses, the documented
// axes, the coefficient conventions undone, and cubes in an engine's axes.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/EngineFrame.h>
#include <lumImage/sh/SHBand2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lumImage;
using lumLinear::VectorFlt;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

constexpr double kPi = 3.141592653589793;
const EngineFrame kFrames[] = {EngineFrame::kLumImage, EngineFrame::kThreeJs, EngineFrame::kGltf,
                               EngineFrame::kFilament};

VectorFlt cross(const VectorFlt& a, const VectorFlt& b) {
    return VectorFlt(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

bool equal(const VectorFlt& a, const VectorFlt& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

} // namespace

TEST(EngineFrame, KeysNameEachFrameOnce) {
    for (EngineFrame frame : kFrames) {
        const std::optional<EngineFrame> back = engineFrameFromKey(engineFrameKey(frame));
        ASSERT_TRUE(back.has_value()) << engineFrameKey(frame);
        EXPECT_EQ(*back, frame);
        EXPECT_NE(std::string(coefficientConvention(frame)), "");
    }
    EXPECT_EQ(std::string(engineFrameKey(EngineFrame::kThreeJs)), "threejs");
    for (const char* bad : {"", "three.js", "GLTF", "gltf ", "lumImage"})
        EXPECT_FALSE(engineFrameFromKey(bad).has_value()) << bad;
}

TEST(EngineFrame, FramesAreRotationsWithTheDocumentedAxes) {
    struct Axes {
        EngineFrame frame;
        VectorFlt up, centre; // the engine's directions of map +Z and of the panorama's centre
    } table[] = {{EngineFrame::kLumImage, {0, 0, 1}, {0, -1, 0}},
                 {EngineFrame::kThreeJs, {0, 1, 0}, {1, 0, 0}},
                 {EngineFrame::kGltf, {0, 1, 0}, {0, 0, 1}},
                 {EngineFrame::kFilament, {0, 1, 0}, {0, 0, 1}}};
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const Axes& a : table) {
        SCOPED_TRACE(engineFrameKey(a.frame));
        EXPECT_TRUE(equal(mapToEngine(a.frame, VectorFlt(0, 0, 1)), a.up));
        EXPECT_TRUE(equal(mapToEngine(a.frame, VectorFlt(0, -1, 0)), a.centre));
        // Right-handed: the images of x and y span the image of z.
        const VectorFlt ex = mapToEngine(a.frame, VectorFlt(1, 0, 0));
        const VectorFlt ey = mapToEngine(a.frame, VectorFlt(0, 1, 0));
        EXPECT_TRUE(equal(cross(ex, ey), mapToEngine(a.frame, VectorFlt(0, 0, 1))));
        for (int k = 0; k < 1000; ++k) {
            const VectorFlt d(u(rng), u(rng), u(rng));
            EXPECT_TRUE(equal(engineToMap(a.frame, mapToEngine(a.frame, d)), d));
            EXPECT_TRUE(equal(mapToEngine(a.frame, engineToMap(a.frame, d)), d));
        }
    }
}

TEST(EngineFrame, ConvertedCoefficientsGiveTheSameLightInTheEngine) {
    // Undo each engine's convention and evaluate in its frame: the radiance
    // must be the library's, pi sum c_i Y_i at the mirrored map direction.
    const double lobe[3] = {kPi, 2.0 * kPi / 3.0, kPi / 4.0};
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double in[3][9], out[3][9];
    for (auto& channel : in)
        for (double& c : channel)
            c = u(rng);
    for (EngineFrame frame : kFrames) {
        SCOPED_TRACE(engineFrameKey(frame));
        convertCoefficients(frame, in, out);
        for (int c = 0; c < 3; ++c) {
            double radiance[9];
            for (int i = 0; i < 9; ++i) {
                const int l = band2BandOf(i);
                const bool phase = i == 1 || i == 3 || i == 5 || i == 7;
                switch (frame) {
                case EngineFrame::kLumImage:
                    EXPECT_EQ(out[c][i], in[c][i]);
                    radiance[i] = kPi * out[c][i];
                    break;
                case EngineFrame::kThreeJs:
                    radiance[i] = out[c][i];
                    break;
                case EngineFrame::kGltf:
                    radiance[i] = (phase ? -1.0 : 1.0) * out[c][i] / lobe[l];
                    break;
                case EngineFrame::kFilament:
                    radiance[i] = out[c][i] * kPi / (lobe[l] * band2BasisConstant(i));
                    break;
                }
            }
            for (int k = 0; k < 50; ++k) {
                VectorFlt d(float(u(rng)), float(u(rng)), float(u(rng)));
                d.normalize();
                const VectorFlt e = frame == EngineFrame::kLumImage ? VectorFlt(-d.x, -d.y, d.z)
                                                                    : mapToEngine(frame, d);
                double ym[9], ye[9];
                evaluateBand2Basis(-d.x, -d.y, d.z, ym);
                evaluateBand2Basis(e.x, e.y, e.z, ye);
                double want = 0.0, got = 0.0;
                for (int i = 0; i < 9; ++i) {
                    want += kPi * in[c][i] * ym[i];
                    got += radiance[i] * ye[i];
                }
                EXPECT_NEAR(got, want, 1e-6)
                    << "channel " << c << " direction " << d.x << " " << d.y << " " << d.z;
            }
        }
    }
}

TEST(EngineFrame, CubesShowTheEngineAxes) {
    // A map that shows (1 + x, 1 + y, 1 + z) of its map directions.
    lum::Reference<RgbImage> img(new RgbImage());
    img->allocate(256, 128);
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img, MapShape::kLatLong));
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            VectorFlt d;
            map->coordToDir(pixelCentre(x, img->invWidth), pixelCentre(y, img->invHeight), d);
            (*img)(x, y) = FloatPixel3<float>(1 + d.x, 1 + d.y, 1 + d.z);
        }
    const VectorFlt axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const int f = 9; // odd: the middle pixel of a face looks along its axis
    // At the poles the nearest pixel centres lie half a row (pi / 256) away.
    const float tol = 0.015f;
    for (EngineFrame frame : kFrames) {
        SCOPED_TRACE(engineFrameKey(frame));
        const EngineCube cube = engineCube(frame, *map, f);
        ASSERT_TRUE(cube.cross);
        EXPECT_EQ(cube.cross->width, 3 * f);
        EXPECT_EQ(cube.cross->height, 4 * f);
        for (int face = 0; face < 6; ++face) {
            ASSERT_TRUE(cube.faces[face]);
            const auto& p = static_cast<const RgbImage&>(*cube.faces[face])(f / 2, f / 2);
            VectorFlt axis = axes[face];
            // three.js looks its cube textures up at (-x, y, z).
            if (frame == EngineFrame::kThreeJs)
                axis.x = -axis.x;
            const VectorFlt m = engineToMap(frame, axis);
            EXPECT_NEAR(p.r, 1 + m.x, tol) << kCubeFaceKeys[face];
            EXPECT_NEAR(p.g, 1 + m.y, tol) << kCubeFaceKeys[face];
            EXPECT_NEAR(p.b, 1 + m.z, tol) << kCubeFaceKeys[face];
            // The matrix a chain's record carries takes the face's own axis
            // to the same map direction.
            double toMap[3][3];
            cubeFileToMap(frame, toMap);
            const VectorFlt& own = axes[face];
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(toMap[r][0] * own.x + toMap[r][1] * own.y + toMap[r][2] * own.z,
                          r == 0 ? m.x : (r == 1 ? m.y : m.z))
                    << kCubeFaceKeys[face] << " row " << r;
        }
        // The cross's +Y cell (cell column 1, row 0) shows the engine's +Y.
        const auto& c = static_cast<const RgbImage&>(*cube.cross)(f + f / 2, f / 2);
        const VectorFlt up = engineToMap(frame, VectorFlt(0, 1, 0));
        EXPECT_NEAR(c.r, 1 + up.x, tol);
        EXPECT_NEAR(c.g, 1 + up.y, tol);
        EXPECT_NEAR(c.b, 1 + up.z, tol);
    }
}
