// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The probe turn and the cube faces: the documented senses, round trips, and
// the OpenGL face orientation.
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/ProbeTurn.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lumImage;
using lumLinear::VectorFlt;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

void expectNear(const VectorFlt& a, const VectorFlt& b, float tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

/// A w x w/2 latitude-longitude map showing colour (1 + x, 1 + y, 1 + z) of
/// the direction (x, y, z) of each pixel centre.
lum::Reference<EnvironmentMap> directionMap(int w) {
    lum::Reference<RgbImage> img(new RgbImage());
    img->allocate(w, w / 2);
    // The map refers to this same image, so the pixels written through img below are the ones
    // later lookups in the map read. It has to exist before the loop because it supplies the
    // direction of each pixel centre. Its own reference keeps the image alive once img goes out of
    // scope.
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img, MapShape::kLatLong));
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            VectorFlt d;
            map->coordToDir(pixelCentre(x, img->invWidth), pixelCentre(y, img->invHeight), d);
            (*img)(x, y) = FloatPixel3<float>(1 + d.x, 1 + d.y, 1 + d.z);
        }
    return map;
}

// Takes off the 1 that directionMap adds to keep the channels in [0, 2]. The normalisation matters
// because a blend of unit vectors is shorter than 1: halfway between +X and +Y the colour holds
// (0.5, 0.5, 0), of length 0.71. Only the direction is compared, so that loss of length does not
// count.
VectorFlt shownDirection(const FloatPixel3<float>& p) {
    VectorFlt d(p.r - 1, p.g - 1, p.b - 1);
    d.normalize();
    return d;
}

/// The OpenGL cube-map selection: the face of the major axis of d and the
/// face coordinates sc, tc in [-1, 1] (OpenGL's cube-map face table).
void glFace(const VectorFlt& d, int& face, float& sc, float& tc) {
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    float s, t, ma;
    // Ties go to X before Y and to Y before Z, so (1, 1, 0) selects face 0. The direction may have
    // any length but must not be zero, since the divisions by ma below would then be 0 / 0.
    if (ax >= ay && ax >= az) {
        face = d.x > 0 ? 0 : 1;
        // For (2, -1, 0.5) this gives face 0 with s = -0.5, t = 1 and ma = 2, hence sc = -0.25 and
        // tc = 0.5.
        s = d.x > 0 ? -d.z : d.z, t = -d.y, ma = ax;
    } else if (ay >= az) {
        face = d.y > 0 ? 2 : 3;
        s = d.x, t = d.y > 0 ? d.z : -d.z, ma = ay;
    } else {
        face = d.z > 0 ? 4 : 5;
        s = d.z > 0 ? d.x : -d.x, t = -d.y, ma = az;
    }
    sc = s / ma;
    tc = t / ma;
}

} // namespace

TEST(ProbeTurn, TheTurnHasTheDocumentedSenseAndInverts) {
    ProbeTurn up;
    up.upIsY = true;
    // Two axes are enough to fix a rotation: with +Y going to +Z and +Z going to -Y, +X has to
    // stay where it is.
    expectNear(up.apply(VectorFlt(0, 1, 0)), VectorFlt(0, 0, 1), 1e-7f, "+Y goes up");
    expectNear(up.apply(VectorFlt(0, 0, 1)), VectorFlt(0, -1, 0), 1e-7f, "+Z goes to -Y");
    ProbeTurn quarter;
    quarter.degrees = 90.0;
    // This fixes the sign of degrees: a positive angle turns counterclockwise as seen from +Z.
    expectNear(quarter.apply(VectorFlt(1, 0, 0)), VectorFlt(0, 1, 0), 1e-7f, "+X toward +Y");
    EXPECT_TRUE(ProbeTurn().identity());
    EXPECT_FALSE(quarter.identity());

    // The fixed seed makes a failing direction come up again on the next run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int upIsY = 0; upIsY < 2; ++upIsY)
        for (double degrees : {0.0, 30.0, -135.0, 400.0}) {
            ProbeTurn turn;
            turn.upIsY = upIsY != 0;
            // The angles include a negative one and one beyond a full turn; 400 degrees must act
            // as 40.
            turn.degrees = degrees;
            for (int k = 0; k < 200; ++k) {
                VectorFlt d(u(rng), u(rng), u(rng));
                d.normalize();
                // Both orders are checked because apply and invert are separate methods that could
                // disagree in sense.
                expectNear(turn.invert(turn.apply(d)), d, 1e-6f, "invert after apply");
                expectNear(turn.apply(turn.invert(d)), d, 1e-6f, "apply after invert");
            }
        }
}

TEST(ProbeTurn, TheMatrixIsTheRotationApplyMakes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int upIsY = 0; upIsY < 2; ++upIsY)
        for (double degrees : {0.0, 90.0, -135.0, 400.0}) {
            ProbeTurn turn;
            turn.upIsY = upIsY != 0;
            turn.degrees = degrees;
            double m[3][3];
            turn.matrix(m);
            for (int k = 0; k < 50; ++k) {
                VectorFlt d(u(rng), u(rng), u(rng));
                d.normalize();
                // The matrix is indexed [row][column] and multiplies a column vector. The order
                // shows at 90 degrees without upIsY: +X must go to +Y, while the transposed matrix
                // would send it to -Y.
                const double md[3] = {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z,
                                      m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
                                      m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
                expectNear(turn.apply(d), VectorFlt(float(md[0]), float(md[1]), float(md[2])),
                           1e-6f, "m d is apply(d)");
            }
            // A rotation: the transpose is the inverse.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    // Dot product of columns r and c: 1 for a column with itself, 0 for two
                    // different ones. The tolerance of 1e-15 is only a few rounding steps of a
                    // double near 1, so the entries must be computed in double.
                    const double dot = m[0][r] * m[0][c] + m[1][r] * m[1][c] + m[2][r] * m[2][c];
                    EXPECT_NEAR(dot, r == c ? 1.0 : 0.0, 1e-15) << upIsY << " " << degrees;
                }
        }
}

TEST(ProbeTurn, TheTurnedProbeShowsEachDirectionWhereTheTurnTakesIt) {
    const lum::Reference<EnvironmentMap> map = directionMap(128);
    ProbeTurn turn;
    turn.upIsY = true;
    turn.degrees = 90.0;
    // turnProbe returns a plain pointer, null when there is nothing to turn; the Reference takes
    // hold of the result and releases it.
    lum::Reference<Image> turned(turnProbe(*map, turn, 64));
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width, 64);
    ASSERT_EQ(turned->height, 32);
    EXPECT_TRUE(turned->wrapU);
    // This map has no image; it only tells which direction each pixel of the turned picture stands
    // for.
    const LatLongMap layout(64, 32);
    const auto& img = static_cast<const RgbImage&>(*turned);
    // Rows 0, 1, 30 and 31, those nearest the poles, are left out. With a quarter turn alone, the
    // pixel facing +Y would have to show the probe's +X, which is why the expected value uses
    // invert and not apply.
    for (int y = 2; y < 30; y += 3)
        for (int x = 0; x < 64; x += 5) {
            VectorFlt d;
            layout.coordToDir(pixelCentre(x, img.invWidth), pixelCentre(y, img.invHeight), d);
            // The pixel shows the probe's light of the direction the turn
            // takes to d.
            expectNear(shownDirection(img(x, y)), turn.invert(d), 0.02f, "turned pixel");
        }

    // Nothing to turn: no pixels, or pixels of another type.
    lum::Reference<LatLongMap> noPixels(new LatLongMap(2, 1));
    // Never allocated, so the image is present but has no pixels.
    noPixels->image = new RgbImage();
    EXPECT_EQ(turnProbe(*noPixels, turn, 64), nullptr);
    lum::Reference<LatLongMap> grey(new LatLongMap(2, 1));
    grey->image = new TypedImage<float>();
    grey->image->allocate(2, 1);
    EXPECT_EQ(turnProbe(*grey, turn, 64), nullptr);
}

TEST(CubeFaces, FaceDirectionsFollowTheOpenGLTable) {
    for (int face = 0; face < 6; ++face)
        for (float sc : {-0.875f, -0.25f, 0.0f, 0.5f, 0.875f})
            for (float tc : {-0.875f, -0.125f, 0.0f, 0.75f}) {
                // The result need not have unit length, as glFace divides by the major axis. The
                // coordinates stay within 0.875 of the centre, so the major axis is strictly the
                // largest and no tie can select a neighbouring face.
                const VectorFlt d = cubeFaceDirection(face, sc, tc);
                int f;
                float s, t;
                glFace(d, f, s, t);
                EXPECT_EQ(f, face) << sc << " " << tc;
                EXPECT_FLOAT_EQ(s, sc) << "face " << face;
                EXPECT_FLOAT_EQ(t, tc) << "face " << face;
            }
}

TEST(CubeFaces, FacesAndCrossShowTheirDirections) {
    const lum::Reference<EnvironmentMap> map = directionMap(256);
    // A frame that swaps x and y, so that a face that ignored it shows.
    const CubeToMap swap = [](const VectorFlt& d) { return VectorFlt(d.y, d.x, d.z); };
    // An odd size puts a pixel exactly on the face centre: i = 4 gives 2 * 4.5 / 9 - 1 = 0. Steps
    // of 4 then visit both outer pixels and the middle one.
    const int f = 9;
    for (int face = 0; face < 6; ++face) {
        lum::Reference<Image> img(cubeFaceFromLatLong(*map, face, f, swap));
        ASSERT_EQ(img->width, f);
        ASSERT_EQ(img->height, f);
        const auto& pixels = static_cast<const RgbImage&>(*img);
        for (int jTop = 0; jTop < f; jTop += 4)
            for (int i = 0; i < f; i += 4) {
                // Row 0 is the bottom of the picture; tc grows down it.
                const float sc = 2.0f * (i + 0.5f) / f - 1.0f, tc = 2.0f * (jTop + 0.5f) / f - 1.0f;
                VectorFlt q = cubeFaceDirection(face, sc, tc);
                q.normalize();
                // Rows are stored bottom first, so jTop = 0 reads row 8. The frame is applied to
                // the face's direction, giving the direction in the map whose colour the pixel
                // must hold.
                expectNear(shownDirection(pixels(i, f - 1 - jTop)), swap(q), 0.03f, "face pixel");
            }
    }
    lum::Reference<Image> cross(crossFromLatLong(*map, f, swap));
    ASSERT_EQ(cross->width, 3 * f);
    ASSERT_EQ(cross->height, 4 * f);
    const auto& c = static_cast<const RgbImage&>(*cross);
    // The cell centres of the vertical cross (CrossMap.h) and the axes they show.
    struct Cell {
        // Rows count from the bottom of the picture. Cell (1, 2) has its centre at pixel (13, 22);
        // its axis -Y becomes -X through swap.
        int column, row;
        VectorFlt axis;
    } cells[] = {{1, 0, {0, 1, 0}},  {1, 1, {0, 0, -1}}, {0, 2, {1, 0, 0}},
                 {1, 2, {0, -1, 0}}, {2, 2, {-1, 0, 0}}, {1, 3, {0, 0, 1}}};
    for (const Cell& cell : cells)
        expectNear(shownDirection(c(cell.column * f + f / 2, cell.row * f + f / 2)),
                   swap(cell.axis), 0.03f, "cross cell");
    // Beside the faces: zero.
    EXPECT_EQ(c(0, 0).r, 0.0f);
    // This corner lies in cell (2, 3) and pixel (0, 0) in cell (0, 0), neither of which holds a
    // face.
    EXPECT_EQ(c(3 * f - 1, 4 * f - 1).b, 0.0f);
}
