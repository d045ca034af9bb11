// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rules that the lighting and its callers share: classification by
// shape, and the filtered resampling of any layout to latitude-longitude.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace lumImage;

namespace {

using Float3Image = TypedImage<FloatPixel3<float>>;

// A kFloat3 image whose pixels all differ, with a few bright ones, so that
// any change of blur, sampling or panorama size shows in the result.
lum::Reference<Image> patterned(int w, int h) {
    lum::Reference<Image> image(new Float3Image());
    image->allocate(w, h);
    auto& px = static_cast<Float3Image&>(*image);
    // The seed mixes in both sizes, so images of different sizes start from different seeds, while
    // one size gives the same pixels on every run.
    unsigned s = 12345u + unsigned(w) * 7u + unsigned(h);
    for (size_t i = 0; i < px.pixelCount(); ++i) {
        s = s * 1664525u + 1013904223u;
        // Dropping the low 8 bits of a 32-bit value leaves 24, which a float holds exactly, so v
        // runs from 0 up to, but not including, 1.
        const float v = float(s >> 8) / float(1u << 24);
        // The low byte of s goes through all 256 values before it repeats, so exactly one pixel in
        // each run of 256 gets 5000 in its third channel. A 64 x 32 image has eight of them.
        px.pixels[i] = FloatPixel3<float>(v, 1.0f - v, (s & 0xff) == 7 ? 5000.0f : 0.5f * v);
    }
    return image;
}

bool sameBits(const Image& a, const Image& b) {
    // This check must come before memcmp, which reads a's pixel count from both buffers. The casts
    // below hold for kFloat3 images, the type that patterned() makes.
    if (a.pixelType != b.pixelType || a.width != b.width || a.height != b.height)
        return false;
    const auto& pa = static_cast<const Float3Image&>(a);
    const auto& pb = static_cast<const Float3Image&>(b);
    // Bits are compared, not values, so 0.0f and -0.0f count as different. A result passes only if
    // its arithmetic rounds exactly as the expected one does.
    return std::memcmp(pa.pixels, pb.pixels, pa.pixelCount() * sizeof(FloatPixel3<float>)) == 0;
}

} // namespace

TEST(MapShape, BothFactoriesFollowTheClassification) {
    struct Case {
        int w, h;
        MapShape shape;
    };
    // Ratios must hold exactly: 768 x 1024 is 3:4, while 301 x 400 is one column off and unknown.
    // The smallest size of each ratio is accepted, but a size below 1 is unknown even where the
    // ratio fits, as with -4 x -2.
    const Case cases[] = {
        {512, 512, MapShape::kSphere},
        {1, 1, MapShape::kSphere},
        {1024, 512, MapShape::kLatLong},
        {2, 1, MapShape::kLatLong},
        {768, 1024, MapShape::kVerticalCross},
        {3, 4, MapShape::kVerticalCross},
        {1024, 768, MapShape::kHorizontalCross},
        {4, 3, MapShape::kHorizontalCross},
        {300, 200, MapShape::kUnknown},
        {301, 400, MapShape::kUnknown},
        {400, 301, MapShape::kUnknown},
        {3, 8, MapShape::kUnknown},
        {8, 3, MapShape::kUnknown},
        {3, 1, MapShape::kUnknown},
        {0, 0, MapShape::kUnknown},
        {5, 0, MapShape::kUnknown},
        {-4, -2, MapShape::kUnknown},
    };
    const MapShape all[] = {MapShape::kUnknown, MapShape::kSphere, MapShape::kLatLong,
                            MapShape::kVerticalCross, MapShape::kHorizontalCross};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
        EXPECT_EQ(classifyMapShape(c.w, c.h), c.shape) << what;
        // Sizes below 1 are only classified; no image is allocated for them.
        if (c.w < 1 || c.h < 1)
            continue;
        // newEnvironmentMap takes every shape but the horizontal cross; the
        // shaped factory takes exactly the image's own shape.
        {
            lum::Reference<Image> img(new Float3Image());
            img->allocate(c.w, c.h);
            lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img));
            const bool taken =
                c.shape != MapShape::kUnknown && c.shape != MapShape::kHorizontalCross;
            EXPECT_EQ(bool(map), taken) << what;
        }
        for (MapShape asked : all) {
            // The factory changes the wrap flags of the image it accepts, so each request gets a
            // new image.
            lum::Reference<Image> img(new Float3Image());
            img->allocate(c.w, c.h);
            // Success must turn wrapU on and, for a latitude-longitude map, wrapV off. Starting
            // from the opposite values makes both changes visible, and also shows a refusal that
            // touched the flags first.
            img->setWrap(false, true);
            lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img, asked));
            // Asking for kUnknown must fail even when the image itself classifies as kUnknown, so
            // equality alone is not enough.
            const bool fits = asked == c.shape && asked != MapShape::kUnknown;
            ASSERT_EQ(bool(map), fits) << what << " as shape " << int(asked);
            if (!fits) {
                EXPECT_FALSE(img->wrapU) << what; // untouched
                EXPECT_TRUE(img->wrapV) << what;
                continue;
            }
            EXPECT_EQ(map->image.get(), img.get());
            EXPECT_TRUE(img->wrapU) << what;
            EXPECT_EQ(img->wrapV, asked != MapShape::kLatLong) << what;
            if (asked == MapShape::kVerticalCross || asked == MapShape::kHorizontalCross) {
                // This has to be an ASSERT, since the cast on the next line is valid only for a
                // CrossMap.
                ASSERT_EQ(map->type, EnvironmentMap::kCross);
                EXPECT_EQ(static_cast<CrossMap&>(*map).horizontal,
                          asked == MapShape::kHorizontalCross);
                // The library's detail rule: four faces around the equator.
                EXPECT_EQ(latLongWidthFor(*map),
                          asked == MapShape::kHorizontalCross ? c.w : 4 * (c.w / 3));
            }
        }
    }
    // Sizes near the limit of int classify without overflow.
    EXPECT_EQ(classifyMapShape(INT_MAX - 1, INT_MAX / 2), MapShape::kLatLong);
    // INT_MAX / 2 rounds down to 1073741823, whose double is INT_MAX - 1. The pair above is
    // therefore exactly 2:1, and this one is a single column too wide.
    EXPECT_EQ(classifyMapShape(INT_MAX, INT_MAX / 2), MapShape::kUnknown);
    EXPECT_EQ(classifyMapShape(INT_MAX / 2 + 1, INT_MAX), MapShape::kUnknown);
}

TEST(ReductionBlurDiameter, FollowsTheReductionRatio) {
    struct Case {
        int from, to, d;
    };
    // Each nonzero diameter here is one more than the whole part of 1 / scale, with scale = to /
    // from as a float. 800 to 200 has scale 0.25 exactly and gives 4 + 1 = 5. 1000 to 200 also
    // gives 5, because 0.2f lies just above 1/5 and its reciprocal just below 5. Reductions by two
    // or less, enlargements and sizes below 1 give 0.
    const Case cases[] = {
        // The lighting's working map.
        {200, 200, 0},
        {400, 200, 0},
        {100, 200, 0},
        {401, 200, 3},
        {600, 200, 3}, // the float scale lies just above 1/3
        {800, 200, 5},
        {1000, 200, 5},
        {1024, 200, 6},
        {2048, 200, 11},
        {4096, 200, 21},
        // Other targets, by the same rule.
        {1200, 400, 3},
        {2400, 400, 6},
        {4096, 1024, 5},
        {2049, 1024, 3},
        {2048, 1024, 0},
        {0, 200, 0},
        {200, 0, 0},
        {-800, 200, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reductionBlurDiameter(c.from, c.to), c.d) << c.from << " to " << c.to;
}

TEST(ResampleToLatLong, IsTheBlurAndPanoramaRuleOfEveryLayout) {
    // Each source resampled to a target equals the steps written out: a
    // latitude-longitude source blurred by reductionBlurDiameter and resized;
    // another layout remapped straight when the target keeps half its detail,
    // else through a panorama of latLongWidthFor pixels.
    struct Case {
        int w, h, tw;
        MapShape shape;
    };
    // The vertical crosses cover both ways of remapping. 96 x 128 and 300 x 400 have panorama
    // widths of 128 and 400, at most twice the target's 200, so they are remapped straight. 768 x
    // 1024 has 1024, which needs a blur of 6 and so a panorama.
    const Case cases[] = {
        {1024, 512, 200, MapShape::kLatLong},         {600, 300, 200, MapShape::kLatLong},
        {400, 200, 200, MapShape::kLatLong},          {100, 50, 200, MapShape::kLatLong},
        {1200, 600, 400, MapShape::kLatLong},         {96, 128, 200, MapShape::kVerticalCross},
        {300, 400, 200, MapShape::kVerticalCross},    {768, 1024, 200, MapShape::kVerticalCross},
        {1024, 768, 200, MapShape::kHorizontalCross}, {64, 64, 200, MapShape::kSphere},
        {256, 256, 200, MapShape::kSphere},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::to_string(c.w) + " x " + std::to_string(c.h) + " to " + std::to_string(c.tw);
        lum::Reference<Image> image = patterned(c.w, c.h);
        // The factory sets the wrap flags on image itself and the map shares it, so the library
        // call and the steps written out below read the same pixels and flags.
        lum::Reference<EnvironmentMap> src(newEnvironmentMap(*image, c.shape));
        ASSERT_TRUE(src) << what;
        lum::Reference<EnvironmentMap> got(resampleToLatLong(*src, c.tw, c.tw / 2));
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->type, EnvironmentMap::kLatLong);
        // Longitude closes on itself, while the rows end at the poles, so only U wraps.
        EXPECT_TRUE(got->image->wrapU);
        EXPECT_FALSE(got->image->wrapV);

        lum::Reference<Image> expected;
        // Declared outside the branch that fills it, because from is a plain pointer into its
        // image and is still read by the blur and the resize.
        lum::Reference<EnvironmentMap> panorama;
        const Image* from = image.get();
        if (c.shape != MapShape::kLatLong) {
            const int pw = latLongWidthFor(*src);
            if (reductionBlurDiameter(pw, c.tw) == 0) {
                lum::Reference<EnvironmentMap> direct(remapToLatLong(*src, c.tw, c.tw / 2));
                // expected keeps its own reference to the image, since direct is released when
                // this branch ends.
                expected = direct->image;
            } else {
                panorama = remapToLatLong(*src, pw, pw / 2);
                from = panorama->image.get();
            }
        }
        if (!expected) {
            lum::Reference<Image> blurred(from->createEmpty());
            // The width is that of the image or of the panorama, whichever from points to. It can
            // give 0 only for a latitude-longitude source, such as 400 to 200, which is then
            // resized without a blur.
            const int d = reductionBlurDiameter(from->width, c.tw);
            if (d > 0) {
                imageBlur(*from, *blurred, d, false, false);
                from = blurred.get();
            }
            expected = resize(*from, c.tw, c.tw / 2);
        }
        EXPECT_TRUE(sameBits(*got->image, *expected)) << what;
    }
    // What it does not take.
    lum::Reference<Image> image = patterned(64, 32);
    lum::Reference<EnvironmentMap> src(newEnvironmentMap(*image));
    // The source is valid, so the target is the reason for the refusal: 30 x 20 is not 2:1.
    EXPECT_FALSE(lum::Reference<EnvironmentMap>(resampleToLatLong(*src, 30, 20)));
    EXPECT_FALSE(lum::Reference<EnvironmentMap>(remapToLatLong(*src, 30, 20)));
    lum::Reference<Image> wide(new TypedImage<FloatPixel4<float>>());
    wide->allocate(64, 32);
    lum::Reference<EnvironmentMap> wideMap(newEnvironmentMap(*wide));
    // Map and target are both 2:1 here, which leaves the four-channel pixel type as the reason for
    // the refusal.
    EXPECT_FALSE(lum::Reference<EnvironmentMap>(resampleToLatLong(*wideMap, 20, 10)));
}
