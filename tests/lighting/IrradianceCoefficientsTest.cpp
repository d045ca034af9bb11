// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The nine coefficients read back out of an irradiance record, and the
// record evaluated at normals in map directions.
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace lumImage;
using lumLinear::VectorFlt;
using RgbImage = TypedImage<FloatPixel3<float>>;

namespace {

/// A 64 x 32 sky, per channel brighter toward a different map axis: red
/// toward +X, green toward +Y, blue toward +Z.
IrradianceAlg skyAlg() {
    lum::Reference<RgbImage> img(new RgbImage());
    img->allocate(64, 32);
    LatLongMap map(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            VectorFlt d;
            map.coordToDir(pixelCentre(x, img->invWidth), pixelCentre(y, img->invHeight), d);
            (*img)(x, y) =
                FloatPixel3<float>(1.0f + d.x + 0.5f * d.x * d.y, 1.0f + d.y, 1.0f + d.z * d.z);
        }
    map.image = img;
    IrradianceAlg alg;
    alg.accumulate(map);
    return alg;
}

} // namespace

TEST(IrradianceCoefficients, ReadBackGivesTheAccumulatedCoefficients) {
    const IrradianceAlg alg = skyAlg();
    FloatPixel3<float> coeffs[9];
    alg.getCoefficients(coeffs);
    Irradiance irr;
    alg.getIrradiance(irr);
    double read[3][9];
    readIrradianceCoefficients(irr, read);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(read[c][i], double(coeffs[i][c]), 1e-12 * (1.0 + std::fabs(coeffs[0][c])))
                << "channel " << c << " coefficient " << i;
}

TEST(IrradianceCoefficients, EvaluationTakesMapNormals) {
    const IrradianceAlg alg = skyAlg();
    Irradiance irr;
    alg.getIrradiance(irr);
    // Each channel is brightest toward its own map axis: the mirror of the
    // matrices' frame is undone.
    EXPECT_GT(evaluateIrradianceAt(irr, VectorFlt(1, 0, 0)).r,
              evaluateIrradianceAt(irr, VectorFlt(-1, 0, 0)).r + 0.5f);
    EXPECT_GT(evaluateIrradianceAt(irr, VectorFlt(0, 1, 0)).g,
              evaluateIrradianceAt(irr, VectorFlt(0, -1, 0)).g + 0.5f);
    // The quadratic form itself, in the mirrored frame.
    const VectorFlt n(0.6f, -0.0f, 0.8f);
    const double v[4] = {-0.6, 0.0, 0.8, 1.0};
    double e = 0.0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            e += v[i] * irr.blue.m[i][j] * v[j];
    EXPECT_NEAR(evaluateIrradianceAt(irr, n).b, e, 1e-6);

    // A record whose light is negative everywhere gives no light.
    Irradiance dark;
    dark.clear();
    for (auto* m : {&dark.red, &dark.green, &dark.blue})
        m->m[3][3] = -1.0;
    const FloatPixel3<float> none = evaluateIrradianceAt(dark, VectorFlt(0, 0, 1));
    EXPECT_EQ(none.r, 0.0f);
    EXPECT_EQ(none.b, 0.0f);
}
