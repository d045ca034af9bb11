// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Linear.h>
#include <lumImage/host/Packing.h>
#include <lumImage/image/ImagePack.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <vector>

using namespace lumImage;
using lumUtil::IntRange2d;

namespace {

bool overlap(const IntRange2d& a, const IntRange2d& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

bool isPow2(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

TypedImage<float>* tile(int w, int h, float base, bool wrapU = false, bool wrapV = false) {
    auto* img = new TypedImage<float>();
    img->allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*img)(x, y) = base + float(y * w + x);
    img->setWrap(wrapU, wrapV);
    return img;
}

} // namespace

TEST(ImagePack, OneTileNoBorder) {
    lum::Reference<Image> img(tile(10, 10, 0.0f));
    // 0.5 less half the tolerance is a float of its own (0.5f - 1e-8f would
    // round back to 0.5f); its inset is below the tolerance, so it gives the
    // transform of 0.5.
    for (float p : {0.5f, 0.5f - lumLinear::epsilonTolFlt / 2, 0.0f}) {
        Packing packing(0);
        imagePack(packing, {img.get()}, p, false);
        ASSERT_TRUE(packing.atlas);
        const auto& atlas = typed<float>(*packing.atlas);
        ASSERT_EQ(atlas.width, 64);
        ASSERT_EQ(atlas.height, 64);
        IntRange2d in;
        ASSERT_TRUE(packing.getTileInterior(0, in));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = in.contains(0, x) && in.contains(1, y);
                const float expect = inside ? float((y - in.y) * 10 + (x - in.x)) : 1.0f;
                ASSERT_EQ(atlas(x, y), expect) << x << "," << y; // white outside
            }
        lumUtil::Transform2d t;
        ASSERT_TRUE(packing.getTransform(0, t));
        EXPECT_EQ(t.identity, 0);
        if (p == 0.0f) {
            EXPECT_FLOAT_EQ(t.scaleU, 9.0f / 64);
            EXPECT_FLOAT_EQ(t.scaleV, 9.0f / 64);
            EXPECT_FLOAT_EQ(t.translateU, (in.x + 0.5f) / 64);
            EXPECT_FLOAT_EQ(t.translateV, (in.y + 0.5f) / 64);
        } else {
            EXPECT_EQ(t.scaleU, 10.0f / 64);
            EXPECT_EQ(t.scaleV, 10.0f / 64);
            EXPECT_EQ(t.translateU, in.x / 64.0f);
            EXPECT_EQ(t.translateV, in.y / 64.0f);
        }
    }
}

TEST(ImagePack, TransformsFollowTheStatedRounding) {
    // A border of 3 puts the interior of a lone 10 x 10 tile at (3, 3) of a
    // 64 x 64 atlas. Each case's values come out exact under the single-
    // precision steps of the transform.
    struct Case {
        float p;
        lumUtil::Transform2d expected;
    };
    const Case cases[] = {
        {0.5f, {10.0f / 64, 10.0f / 64, 3.0f / 64, 3.0f / 64, 0}},
        // Coordinates 0 and 1 on the centres of the outermost texels.
        {0.0f, {0.140625f, 0.140625f, 0.0546875f, 0.0546875f, 0}},
        // An inset of one texel on each side.
        {-0.5f, {0.125f, 0.125f, 0.0625f, 0.0625f, 0}},
    };
    lum::Reference<Image> img(tile(10, 10, 0.0f));
    for (const Case& c : cases) {
        Packing packing(3);
        imagePack(packing, {img.get()}, c.p, false);
        IntRange2d in;
        ASSERT_TRUE(packing.getTileInterior(0, in));
        ASSERT_EQ(in.x, 3);
        ASSERT_EQ(in.y, 3);
        lumUtil::Transform2d t;
        ASSERT_TRUE(packing.getTransform(0, t));
        EXPECT_EQ(t.scaleU, c.expected.scaleU) << "p " << c.p;
        EXPECT_EQ(t.scaleV, c.expected.scaleV) << "p " << c.p;
        EXPECT_EQ(t.translateU, c.expected.translateU) << "p " << c.p;
        EXPECT_EQ(t.translateV, c.expected.translateV) << "p " << c.p;
        EXPECT_EQ(t.identity, 0) << "p " << c.p;
    }
}

TEST(ImagePack, BorderRings) {
    // Tile 0 repeats in u: its left ring comes from its rightmost column.
    // Tile 2 repeats in v: its top ring comes from its last row.
    lum::Reference<Image> a(tile(4, 3, 100.0f, true, false));
    lum::Reference<Image> b(tile(5, 2, 200.0f));
    lum::Reference<Image> c(tile(3, 3, 300.0f, false, true));
    Packing packing(2);
    imagePack(packing, {a.get(), b.get(), c.get()}, 0.5f, false);
    const auto& atlas = typed<float>(*packing.atlas);
    const TypedImage<float>* imgs[3] = {&typed<float>(*a), &typed<float>(*b), &typed<float>(*c)};
    IntRange2d pads[3];
    for (int i = 0; i < 3; ++i) {
        IntRange2d in, pad;
        ASSERT_TRUE(packing.getTileInterior(i, in));
        ASSERT_TRUE(packing.getPaddedTile(i, pad));
        pads[i] = pad;
        EXPECT_EQ(pad.x + 2, in.x);
        const TypedImage<float>& src = *imgs[i];
        for (int y = pad.y; y < pad.y + pad.height; ++y)
            for (int x = pad.x; x < pad.x + pad.width; ++x) {
                const int sx = src.wrapU ? in.wrap(0, x) : in.clamp(0, x);
                const int sy = src.wrapV ? in.wrap(1, y) : in.clamp(1, y);
                ASSERT_EQ(atlas(x, y), src(sx - in.x, sy - in.y))
                    << "tile " << i << " at " << x << "," << y;
            }
    }
    EXPECT_FALSE(overlap(pads[0], pads[1]));
    EXPECT_FALSE(overlap(pads[0], pads[2]));
    EXPECT_FALSE(overlap(pads[1], pads[2]));
    // Spot checks of the two rules.
    IntRange2d in;
    packing.getTileInterior(0, in);
    EXPECT_EQ(atlas(in.x - 1, in.y), 103.0f); // wrapped: the rightmost column
    packing.getTileInterior(1, in);
    EXPECT_EQ(atlas(in.x - 1, in.y), 200.0f);     // clamped: the leftmost column
    EXPECT_EQ(atlas(in.x - 2, in.y - 2), 200.0f); // a corner: the corner texel
    EXPECT_EQ(atlas(in.x + 6, in.y + 3), 209.0f); // the opposite corner
    packing.getTileInterior(2, in);
    EXPECT_EQ(atlas(in.x, in.y - 1), 306.0f);     // wrapped: the last row
    EXPECT_EQ(atlas(in.x + 1, in.y + 3), 301.0f); // and below it the first
    EXPECT_EQ(atlas(in.x - 1, in.y - 2), 303.0f); // clamped in u, wrapped in v
}

TEST(ImagePack, TheAtlasItselfCanBeATile) {
    // Repacking an atlas into the same packing: the packing drops its only
    // reference to the old atlas while that atlas is still to be copied.
    lum::Reference<Image> img(tile(10, 10, 5.0f));
    Packing packing(0);
    imagePack(packing, {img.get()}, 0.5f, false);
    ASSERT_TRUE(packing.atlas);
    const Image* old = packing.atlas.get();
    const TypedImage<float>& first = typed<float>(*packing.atlas);
    const std::vector<float> before(first.pixels, first.pixels + first.pixelCount());
    imagePack(packing, {packing.atlas.get()}, 0.5f, false);
    ASSERT_TRUE(packing.atlas);
    ASSERT_NE(packing.atlas.get(), old);
    const TypedImage<float>& second = typed<float>(*packing.atlas);
    ASSERT_EQ(second.width, 64);
    ASSERT_EQ(second.height, 64);
    IntRange2d in;
    ASSERT_TRUE(packing.getTileInterior(0, in));
    EXPECT_EQ(in.width, 64);
    EXPECT_EQ(std::vector<float>(second.pixels, second.pixels + second.pixelCount()), before);
}

TEST(ImagePack, FailuresAndReuse) {
    lum::Reference<Image> f3(new TypedImage<FloatPixel3<float>>());
    f3->allocate(4, 4);
    lum::Reference<Image> f4(new TypedImage<FloatPixel4<float>>());
    f4->allocate(4, 4);
    lum::Reference<Image> a(tile(3, 3, 0.0f)), b(tile(6, 2, 0.0f)), c(tile(2, 7, 0.0f));

    Packing packing;
    imagePack(packing, {}, 0.5f, false); // nothing happens
    EXPECT_FALSE(packing.atlas);
    imagePack(packing, {a.get(), b.get(), c.get()}, 0.5f, true);
    EXPECT_EQ(packing.numTiles, 3);
    EXPECT_TRUE(isPow2(packing.atlas->width));

    // Mixed types: an empty atlas of the first type, the old tiles kept.
    imagePack(packing, {f3.get(), f4.get()}, 0.5f, false);
    ASSERT_TRUE(packing.atlas);
    EXPECT_EQ(packing.atlas->pixelType, kFloat3);
    EXPECT_EQ(packing.atlas->width, 0);
    EXPECT_EQ(packing.numTiles, 3);

    // A null image: nothing happens.
    Image* keep = packing.atlas.get();
    imagePack(packing, {a.get(), nullptr}, 0.5f, false);
    EXPECT_EQ(packing.atlas.get(), keep);

    // Packing fewer images than last time drops the old tiles.
    imagePack(packing, {c.get()}, 0.5f, false);
    EXPECT_EQ(packing.numTiles, 1);
    EXPECT_EQ(packing.getPaddedTiles().size(), 1u);
    EXPECT_EQ(packing.atlas->pixelType, kFloat);
}
