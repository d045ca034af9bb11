// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace lumImage;
using lumLinear::VectorFlt;

namespace {

using numbers::kFourPi;

std::string str(const VectorFlt& d) {
    return "(" + std::to_string(d.x) + ", " + std::to_string(d.y) + ", " + std::to_string(d.z) +
           ")";
}

void expectDir(const VectorFlt& d, float x, float y, float z, float tol) {
    EXPECT_NEAR(d.x, x, tol) << str(d);
    EXPECT_NEAR(d.y, y, tol) << str(d);
    EXPECT_NEAR(d.z, z, tol) << str(d);
}

// Sum of the solid angles over the pixel centres of a w x h map.
double solidAngleSum(const EnvironmentMap& map, int w, int h) {
    const float iw = float(1.0 / float(w)), ih = float(1.0 / float(h));
    double sum = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            VectorFlt d;
            float sa = -1.0f;
            if (map.coordToDir(pixelCentre(x, iw), pixelCentre(y, ih), d, sa, true))
                sum += sa;
            else
                EXPECT_EQ(sa, 0.0f);
        }
    return sum;
}

struct Layout {
    const char* name;
    std::function<EnvironmentMap*()> make;
    int w, h; // image size the map is meant for
};

const Layout kLayouts[] = {
    {"sphere", [] { return new SphereMap(96); }, 96, 96},
    {"latlong", [] { return new LatLongMap(128, 64); }, 128, 64},
    {"vcross", [] { return new CrossMap(32, false); }, 96, 128},
    {"hcross", [] { return new CrossMap(32, true); }, 128, 96},
};

} // namespace

TEST(EnvironmentMap, ConstructionAndFactors) {
    lum::Reference<EnvironmentMap> ll(new LatLongMap(200, 100));
    EXPECT_EQ(ll->type, EnvironmentMap::kLatLong);
    EXPECT_FALSE(ll->image);
    EXPECT_EQ(ll->refCount(), 1); // the reference above is the only one
    EXPECT_FLOAT_EQ(static_cast<LatLongMap&>(*ll).omegaFactor, 0.00098696048f);

    CrossMap cross(64, false);
    EXPECT_EQ(cross.type, EnvironmentMap::kCross);
    EXPECT_EQ(cross.refCount(), 0);
    EXPECT_FLOAT_EQ(cross.omegaFactor, float(4.0 / (64.0 * 64.0)));

    EXPECT_FLOAT_EQ(SphereMap(512).omegaFactor, 0.00015059822f);
    EXPECT_FLOAT_EQ(SphereMap(1).omegaFactor, 39.47842f);
    EXPECT_EQ(SphereMap(4).type, EnvironmentMap::kSphere);
}

TEST(EnvironmentMap, CopySharesTheImage) {
    Image* img = imageCreateByType(kFloat3);
    img->allocate(8, 4);
    auto* a = new LatLongMap(8, 4);
    a->image = img;
    lum::Reference<EnvironmentMap> ra(a);
    lum::Reference<EnvironmentMap> rb(new LatLongMap(*a));
    EXPECT_EQ(rb->image.get(), img);
    EXPECT_EQ(img->refCount(), 2);
    EXPECT_EQ(rb->refCount(), 1);
    ra = nullptr; // destroying the original leaves the copy's image alive
    EXPECT_EQ(img->refCount(), 1);
    EXPECT_EQ(rb->image->width, 8);

    CrossMap c(16, true);
    CrossMap cc(c);
    EXPECT_TRUE(cc.horizontal);
    EXPECT_EQ(cc.xOffset, c.xOffset);
    EXPECT_EQ(cc.omegaFactor, c.omegaFactor);
}

TEST(EnvironmentMap, ThreeArgumentFormMatchesFive) {
    for (const Layout& l : kLayouts) {
        std::unique_ptr<EnvironmentMap> map(l.make());
        for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j) {
                const float u = i / 40.0f, v = j / 40.0f;
                VectorFlt d3(7, 7, 7), d5(7, 7, 7);
                float sa = 3.0f;
                const bool r3 = map->coordToDir(u, v, d3);
                const bool r5 = map->coordToDir(u, v, d5, sa, false);
                ASSERT_EQ(r3, r5) << l.name << " " << u << " " << v;
                // isValidCoord tests the disc in u, v while coordToDir tests the
                // rounded radius: they may differ by rounding on the rim alone.
                const double rim = std::hypot(u - 0.5, v - 0.5) - 0.5;
                if (map->type != EnvironmentMap::kSphere || std::fabs(rim) > 1e-6) {
                    EXPECT_EQ(r5, map->isValidCoord(u, v)) << l.name << " " << u << " " << v;
                }
                EXPECT_EQ(d3.x, d5.x);
                EXPECT_EQ(d3.y, d5.y);
                EXPECT_EQ(d3.z, d5.z);
                if (!r5) {
                    // outside: dir untouched, solid angle zeroed although not wanted
                    EXPECT_EQ(sa, 0.0f);
                    expectDir(d5, 7, 7, 7, 0);
                } else {
                    EXPECT_EQ(sa, 3.0f) << "solid angle written though not wanted";
                    EXPECT_NEAR(std::sqrt(d5.x * d5.x + d5.y * d5.y + d5.z * d5.z), 1.0, 1e-6);
                }
            }
    }
}

// coordToDir then dirToCoord gives back the pixel centre, for dense grids on
// every layout (the half-turned face 5 of the crosses included).
TEST(EnvironmentMap, CoordRoundTrip) {
    for (const Layout& l : kLayouts) {
        std::unique_ptr<EnvironmentMap> map(l.make());
        const float iw = float(1.0 / l.w), ih = float(1.0 / l.h);
        double worst = 0.0;
        int valid = 0;
        for (int y = 0; y < l.h; ++y)
            for (int x = 0; x < l.w; ++x) {
                const float u = pixelCentre(x, iw), v = pixelCentre(y, ih);
                VectorFlt d;
                if (!map->coordToDir(u, v, d))
                    continue;
                ++valid;
                float bu, bv;
                map->dirToCoord(d, bu, bv);
                const double err = std::max(std::fabs(bu - u), std::fabs(bv - v));
                worst = std::max(worst, err);
                ASSERT_LT(err, 2e-4) << l.name << " (" << u << ", " << v << ") -> " << str(d)
                                     << " -> (" << bu << ", " << bv << ")";
            }
        EXPECT_GE(valid, l.w * l.h / 2) << l.name;
    }
}

TEST(EnvironmentMap, SolidAnglesCoverTheSphere) {
    EXPECT_NEAR(solidAngleSum(SphereMap(64), 64, 64), kFourPi, kFourPi * 1e-4);
    EXPECT_NEAR(solidAngleSum(LatLongMap(64, 32), 64, 32), kFourPi, kFourPi * 5e-4);
    // The cube faces weight each pixel by its true solid angle, so the six
    // faces cover the sphere once (a 1 / (1 + a^2 + b^2) weighting would give
    // 12.624, 0.46 % too much, and overweight the face corners by 43 %).
    EXPECT_NEAR(solidAngleSum(CrossMap(64, false), 192, 256), kFourPi, kFourPi * 1e-4);
    EXPECT_NEAR(solidAngleSum(CrossMap(64, true), 256, 192), kFourPi, kFourPi * 1e-4);
}

TEST(SphereMap, Points) {
    SphereMap m(64);
    VectorFlt d;
    float sa = -1;
    ASSERT_TRUE(m.coordToDir(0.5f, 0.5f, d, sa, true));
    expectDir(d, 0, -1, 0, 0);
    EXPECT_EQ(sa, m.omegaFactor);
    ASSERT_TRUE(m.coordToDir(1.0f, 0.5f, d)); // the rim is inside
    expectDir(d, 0, 1, 0, 1e-7f);
    ASSERT_TRUE(m.coordToDir(0.75f, 0.5f, d));
    expectDir(d, 1, 0, 0, 1e-7f); // growing u turns toward +X
    ASSERT_TRUE(m.coordToDir(0.5f, 0.75f, d));
    expectDir(d, 0, 0, 1, 1e-7f); // growing v toward +Z
    d.set(3, 4, 5);
    EXPECT_FALSE(m.coordToDir(1.0f, 1.0f, d, sa, false));
    EXPECT_EQ(sa, 0.0f);
    expectDir(d, 3, 4, 5, 0);
    EXPECT_TRUE(m.isValidCoord(0.0f, 0.5f));
    EXPECT_FALSE(m.isValidCoord(0.0f, 0.0f));
    EXPECT_FALSE(m.isValidCoord(NAN, 0.5f) && m.coordToDir(NAN, 0.5f, d));

    struct Case {
        VectorFlt dir;
        float u, v;
    } cases[] = {
        {{1, 0, 0}, 0.75f, 0.5f},      {{0, 0, 1}, 0.5f, 0.75f}, {{0, -1, 0}, 0.5f, 0.5f},
        {{-1, 0, 0}, 0.25f, 0.5f},     {{0, 1, 0}, 1.0f, 0.5f}, // +Y: a point of the rim
        {{0, 1.5f, 0.1f}, 0.5f, 1.0f},                          // too long: held at the rim
    };
    for (const Case& c : cases) {
        float u, v;
        m.dirToCoord(c.dir, u, v);
        EXPECT_NEAR(u, c.u, 1e-6) << str(c.dir);
        EXPECT_NEAR(v, c.v, 1e-6) << str(c.dir);
    }
    // The solid angle falls toward the rim.
    float inner, outer;
    m.coordToDir(0.6f, 0.5f, d, inner, true);
    m.coordToDir(0.99f, 0.5f, d, outer, true);
    EXPECT_GT(inner, outer);
    EXPECT_GT(outer, 0.0f);
}

TEST(LatLongMap, Points) {
    LatLongMap m(200, 100);
    VectorFlt d;
    float sa;
    ASSERT_TRUE(m.coordToDir(0.5f, 0.5f, d, sa, true));
    expectDir(d, 0, -1, 0, 0);
    EXPECT_EQ(sa, m.omegaFactor);
    m.coordToDir(0.25f, 0.5f, d);
    expectDir(d, 1, 0, 0, 1e-7f);
    m.coordToDir(0.75f, 0.5f, d);
    expectDir(d, -1, 0, 0, 1e-7f);
    for (float u : {0.0f, 0.3f, 1.0f}) {
        ASSERT_TRUE(m.coordToDir(u, 1.0f, d, sa, true));
        expectDir(d, 0, 0, 1, 0);
        EXPECT_EQ(sa, 0.0f);
        ASSERT_TRUE(m.coordToDir(u, 0.0f, d, sa, true));
        expectDir(d, 0, 0, -1, 0);
        EXPECT_EQ(sa, 0.0f);
    }
    EXPECT_TRUE(m.isValidCoord(-3.0f, 7.0f));
    EXPECT_TRUE(m.coordToDir(-3.0f, 7.0f, d));

    // Both outer columns show +Y; each maps back to its own edge.
    float u, v;
    m.coordToDir(0.0f, 0.5f, d);
    EXPECT_NEAR(d.x, 8.7e-8f, 0.1e-8f);
    EXPECT_EQ(d.y, 1.0f);
    m.dirToCoord(d, u, v);
    EXPECT_NEAR(u, 2.98e-8f, 0.01e-8f);
    m.coordToDir(1.0f, 0.5f, d);
    EXPECT_NEAR(d.x, -8.7e-8f, 0.1e-8f);
    m.dirToCoord(d, u, v);
    EXPECT_EQ(u, 1.0f);

    m.dirToCoord(VectorFlt(1, 0, 0), u, v);
    EXPECT_FLOAT_EQ(u, 0.25f);
    EXPECT_FLOAT_EQ(v, 0.5f);
    m.dirToCoord(VectorFlt(0, 0, 1), u, v);
    EXPECT_EQ(v, 1.0f);
    m.dirToCoord(VectorFlt(0, -0.1f, -2.0f), u, v); // too long: held at the pole
    EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(std::isnan(u));
}

TEST(CrossMap, Points) {
    CrossMap m(32, false);
    VectorFlt d;
    float sa;
    ASSERT_TRUE(m.coordToDir(0.5f, 0.625f, d, sa, true));
    expectDir(d, 0, -1, 0, 0);
    EXPECT_EQ(sa, m.omegaFactor);
    ASSERT_TRUE(m.coordToDir(0.5f, 0.125f, d));
    expectDir(d, 0, 1, 0, 1e-7f);
    EXPECT_FALSE(m.isValidCoord(0.1f, 0.1f));
    EXPECT_TRUE(m.isValidCoord(0.1f, 0.6f));
    EXPECT_FALSE(m.isValidCoord(1.0f, 0.6f));
    EXPECT_FALSE(m.isValidCoord(-0.05f, 0.6f)); // left of the +X cell
    EXPECT_FALSE(m.isValidCoord(0.5f, NAN));
    EXPECT_FALSE(m.isValidCoord(1e30f, 0.6f));

    int face;
    float s, t;
    ASSERT_TRUE(m.crossToCube(0.5f, 0.1f, face, s, t));
    EXPECT_EQ(face, 5);
    EXPECT_NEAR(s, 0.5f, 1e-6);
    EXPECT_NEAR(t, 0.6f, 1e-6);
    EXPECT_FALSE(m.crossToCube(0.1f, 0.1f, face, s, t));
    EXPECT_EQ(face, -1);

    // Each face's centre shows its axis; the cells follow the layout tables.
    struct Face {
        int face;
        float vx, vy, hx, hy; // cell centres in the vertical and horizontal crosses
        VectorFlt axis;
    } faces[] = {
        {0, 2.5f, 2.5f, 2.5f, 2.5f, {-1, 0, 0}}, {1, 0.5f, 2.5f, 2.5f, 0.5f, {1, 0, 0}},
        {2, 1.5f, 1.5f, 1.5f, 1.5f, {0, 0, -1}}, {3, 1.5f, 3.5f, 3.5f, 1.5f, {0, 0, 1}},
        {4, 1.5f, 2.5f, 2.5f, 1.5f, {0, -1, 0}}, {5, 1.5f, 0.5f, 0.5f, 1.5f, {0, 1, 0}},
    };
    CrossMap h(32, true);
    for (const Face& f : faces) {
        ASSERT_TRUE(m.coordToDir(f.vx / 3, f.vy / 4, d)) << f.face;
        expectDir(d, f.axis.x, f.axis.y, f.axis.z, 1e-6f);
        ASSERT_TRUE(h.coordToDir(f.hx / 4, f.hy / 3, d)) << f.face;
        expectDir(d, f.axis.x, f.axis.y, f.axis.z, 1e-6f);
        float u, v;
        m.dirToCoord(f.axis, u, v);
        EXPECT_NEAR(u, f.vx / 3, 1e-6);
        EXPECT_NEAR(v, f.vy / 4, 1e-6);
    }
    // In the vertical cross the right edge of -Y meets the left edge of -X.
    VectorFlt a, b;
    m.coordToDir(2.0f / 3 - 1e-6f, 0.6f, a);
    m.coordToDir(2.0f / 3 + 1e-6f, 0.6f, b);
    expectDir(a, b.x, b.y, b.z, 1e-4f);
    // And the top of -Z meets the half-turned +Y across row 1 / row 0.
    m.coordToDir(0.4f, 0.25f + 1e-6f, a);
    m.coordToDir(0.4f, 0.25f - 1e-6f, b);
    expectDir(a, b.x, b.y, b.z, 1e-4f);

    float u, v;
    m.dirToCoord(VectorFlt(1, 1, 0), u, v); // ties go to X: face 1
    m.crossToCube(u, v, face, s, t);
    EXPECT_EQ(face, 1);
    m.dirToCoord(VectorFlt(0, 1, 1), u, v); // ties between Y and Z go to Y: face 5
    m.crossToCube(u, v, face, s, t);
    EXPECT_EQ(face, 5);
    m.dirToCoord(VectorFlt(0, 0, 0), u, v);
    EXPECT_EQ(u, 0.0f);
    EXPECT_EQ(v, 0.0f);
}

// dirToCoord then coordToDir gives back the normalised direction on all six
// faces, near the edges of the half-turned face 5 too.
TEST(CrossMap, DirectionRoundTrip) {
    for (bool horizontal : {false, true}) {
        CrossMap m(16, horizontal);
        for (int i = -20; i <= 20; ++i)
            for (int j = -20; j <= 20; ++j)
                for (int axis = 0; axis < 6; ++axis) {
                    const float a = i / 20.5f, b = j / 20.5f, sgn = axis & 1 ? 1.0f : -1.0f;
                    VectorFlt dir = axis < 2   ? VectorFlt(sgn, a, b)
                                    : axis < 4 ? VectorFlt(a, sgn, b)
                                               : VectorFlt(a, b, sgn);
                    VectorFlt n = dir;
                    n.normalize();
                    float u, v;
                    m.dirToCoord(dir, u, v);
                    VectorFlt back;
                    ASSERT_TRUE(m.coordToDir(u, v, back)) << str(dir) << " -> " << u << "," << v;
                    EXPECT_NEAR(back.x, n.x, 2e-6) << str(dir);
                    EXPECT_NEAR(back.y, n.y, 2e-6) << str(dir);
                    EXPECT_NEAR(back.z, n.z, 2e-6) << str(dir);
                }
    }
}

TEST(CrossMap, CopyFace) {
    // 12 x 16 vertical cross of 4-pixel faces, each pixel its own index.
    TypedImage<float> cross;
    cross.allocate(12, 16);
    for (int i = 0; i < 12 * 16; ++i)
        cross.pixels[i] = float(i);
    CrossMap m(4, false);
    TypedImage<float> face;
    m.copyFace(cross, face, 4);
    ASSERT_EQ(face.width, 4);
    ASSERT_EQ(face.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(face(x, y), cross(4 + x, 8 + y));
    m.copyFace(cross, face, 5); // turned back by half a turn
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(face(x, y), cross(4 + 3 - x, 3 - y));

    // The same for a pixel type the flips do not know.
    TypedImage<FloatPixel3<double>> cd, fd;
    cd.allocate(12, 16);
    for (int i = 0; i < 12 * 16; ++i)
        cd.pixels[i] = FloatPixel3<double>(i, -i, 0.5 * i);
    m.copyFace(cd, fd, 5);
    ASSERT_EQ(fd.width, 4);
    EXPECT_EQ(fd(0, 0).r, cd(7, 3).r);
    EXPECT_EQ(fd(3, 1).g, cd(4, 2).g);

    // Sizes that do not divide into cells, bad face indices and mismatched
    // pixel types leave the face as it was.
    TypedImage<float> odd;
    odd.allocate(12, 15);
    TypedImage<float> keep;
    keep.allocate(2, 2);
    m.copyFace(odd, keep, 4);
    m.copyFace(cross, keep, 6);
    m.copyFace(cross, keep, -1);
    TypedImage<FloatPixel3<float>> other;
    other.allocate(2, 2);
    m.copyFace(cross, other, 2);
    EXPECT_EQ(keep.width, 2);
    EXPECT_EQ(other.width, 2);
    // An empty cross divides into empty cells: the face is sized to nothing.
    TypedImage<float> none;
    m.copyFace(none, keep, 4);
    EXPECT_EQ(keep.width, 0);
    EXPECT_EQ(keep.height, 0);

    // A face cut out of the cross it replaces.
    for (int f : {4, 5}) {
        TypedImage<float> self;
        self.allocate(12, 16);
        std::copy(cross.pixels, cross.pixels + 12 * 16, self.pixels);
        m.copyFace(self, self, f);
        TypedImage<float> expect;
        m.copyFace(cross, expect, f);
        ASSERT_EQ(self.width, 4) << f;
        ASSERT_EQ(self.height, 4) << f;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(self.pixels[i], expect.pixels[i]) << f << " " << i;
    }

    // The horizontal layout finds face 1 in cell (2, 0).
    TypedImage<float> hc;
    hc.allocate(16, 12);
    for (int i = 0; i < 16 * 12; ++i)
        hc.pixels[i] = float(i);
    CrossMap hm(4, true);
    hm.copyFace(hc, face, 1);
    EXPECT_EQ(face(0, 0), hc(8, 0));
    EXPECT_EQ(face(3, 3), hc(11, 3));
}

TEST(EnvironmentMapFactory, Classification) {
    struct Case {
        int w, h;
        int type; // -1: no map
        int face; // cross face size
        bool wrapU, wrapV;
    } cases[] = {
        {512, 512, EnvironmentMap::kSphere, 0, true, true},
        {1024, 512, EnvironmentMap::kLatLong, 0, true, false},
        {768, 1024, EnvironmentMap::kCross, 256, true, true},
        {1024, 768, -1, 0, false, false},
        {300, 400, EnvironmentMap::kCross, 100, true, true},
        {301, 400, -1, 0, false, false},
        {300, 402, -1, 0, false, false},
        {3, 8, -1, 0, false, false},
        {3, 4, EnvironmentMap::kCross, 1, true, true},
        {1, 1, EnvironmentMap::kSphere, 0, true, true},
        {2, 1, EnvironmentMap::kLatLong, 0, true, false},
        {0, 0, -1, 0, false, false},
        {5, 0, -1, 0, false, false},
        {3, 1, -1, 0, false, false},
    };
    for (const Case& c : cases) {
        lum::Reference<Image> img(imageCreateByType(kFloat3));
        img->allocate(c.w, c.h);
        EnvironmentMap* map = newEnvironmentMap(*img);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(img->wrapU, c.wrapU) << what;
        EXPECT_EQ(img->wrapV, c.wrapV) << what;
        if (c.type < 0) {
            EXPECT_EQ(map, nullptr) << what;
            EXPECT_EQ(img->refCount(), 1) << what;
            continue;
        }
        ASSERT_NE(map, nullptr) << what;
        EXPECT_EQ(map->type, c.type) << what;
        EXPECT_EQ(map->refCount(), 0) << what;
        EXPECT_EQ(map->image.get(), img.get()) << what;
        EXPECT_EQ(img->refCount(), 2) << what;
        if (c.type == EnvironmentMap::kCross) {
            auto* cm = static_cast<CrossMap*>(map);
            EXPECT_FALSE(cm->horizontal);
            EXPECT_FLOAT_EQ(cm->omegaFactor, float(4.0 / (double(c.face) * c.face))) << what;
        }
        { lum::Reference<EnvironmentMap> owner(map); }
        EXPECT_EQ(img->refCount(), 1) << what;
    }
    // An image that is not recognised keeps its wrap flags.
    lum::Reference<Image> img(imageCreateByType(kFloat));
    img->allocate(1024, 768);
    img->setWrap(true, false);
    EXPECT_EQ(newEnvironmentMap(*img), nullptr);
    EXPECT_TRUE(img->wrapU);
    EXPECT_FALSE(img->wrapV);
}
