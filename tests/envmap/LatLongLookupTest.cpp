// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The pixel-centre bilinear lookup: pixels at their centres, blends between
// them, the seam of the outer columns and the rows at the poles.
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongLookup.h>
#include <lumImage/envmap/LatLongMap.h>

#include <gtest/gtest.h>

using namespace lumImage;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

/// An 8 x 4 map whose pixel (x, y) holds (x, y, 10 x + y): small integers,
/// so every blend below is exact.
lum::Reference<RgbImage> numberedImage() {
    lum::Reference<RgbImage> img(new RgbImage());
    img->allocate(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            (*img)(x, y) = FloatPixel3<float>(float(x), float(y), float(10 * x + y));
    return img;
}

} // namespace

TEST(LatLongLookup, PixelCentresGiveThePixels) {
    const lum::Reference<RgbImage> img = numberedImage();
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            const FloatPixel3<float> p =
                sampleLatLongAt(*img, (x + 0.5f) / img->width, (y + 0.5f) / img->height);
            EXPECT_EQ(p.r, float(x)) << x << " " << y;
            EXPECT_EQ(p.g, float(y)) << x << " " << y;
            EXPECT_EQ(p.b, float(10 * x + y)) << x << " " << y;
        }
}

TEST(LatLongLookup, BlendsBetweenCentresWrapsInLongitudeAndHoldsAtThePoles) {
    const lum::Reference<RgbImage> img = numberedImage();
    struct Case {
        float u, v;
        float r, g;
    } cases[] = {
        {2.0f / 8, 0.5f / 4, 1.5f, 0.0f},        // halfway between columns 1 and 2
        {0.5f / 8, 2.0f / 4, 0.0f, 1.5f},        // halfway between rows 1 and 2
        {0.0f, 0.5f / 4, 3.5f, 0.0f},            // the seam: columns 7 and 0
        {1.0f, 0.5f / 4, 3.5f, 0.0f},            // the same point from the other side
        {1.0f + 0.5f / 8, 0.5f / 4, 0.0f, 0.0f}, // one turn on: column 0 again
        {-0.5f / 8, 0.5f / 4, 7.0f, 0.0f},       // one column back across the seam
        {0.5f / 8, 0.0f, 0.0f, 0.0f},            // below the first centre: row 0 held
        {0.5f / 8, 1.0f, 0.0f, 3.0f},            // above the last centre: row 3 held
        {2.25f / 8, 0.5f / 4, 1.75f, 0.0f},      // a quarter of the way
    };
    for (const Case& c : cases) {
        const FloatPixel3<float> p = sampleLatLongAt(*img, c.u, c.v);
        EXPECT_EQ(p.r, c.r) << "u " << c.u << " v " << c.v;
        EXPECT_EQ(p.g, c.g) << "u " << c.u << " v " << c.v;
    }
}

TEST(LatLongLookup, DirectionsOfPixelCentresGiveThePixels) {
    const lum::Reference<RgbImage> img = numberedImage();
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*img, MapShape::kLatLong));
    ASSERT_TRUE(map);
    for (int y = 0; y < img->height; ++y)
        for (int x = 0; x < img->width; ++x) {
            lumLinear::VectorFlt d;
            map->coordToDir(pixelCentre(x, img->invWidth), pixelCentre(y, img->invHeight), d);
            const FloatPixel3<float> viaMap = sampleLatLongAt(*map, pixelCentre(x, img->invWidth),
                                                              pixelCentre(y, img->invHeight));
            EXPECT_EQ(viaMap.b, float(10 * x + y));
            // The direction's round trip through float rounds the coordinates.
            const FloatPixel3<float> p = sampleLatLong(*map, d);
            EXPECT_NEAR(p.r, float(x), 1e-4) << x << " " << y;
            EXPECT_NEAR(p.g, float(y), 1e-4) << x << " " << y;
        }
}
