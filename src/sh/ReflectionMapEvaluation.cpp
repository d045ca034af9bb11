// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/sh/SHReflectance.h>

#include "sh/ReflectionMap.h"
#include "sh/SHTables.h"

#include <cmath>

namespace lumImage {

using namespace sh;

// The basis values depend only on the direction, so they are evaluated once
// and each pixel is a dot product of its record with them.
void computeSpecularMap(const SHRMImage& shrm, const double* const dir, int order, double scale,
                        TypedImage<FloatPixel3<float>>& out) {
    computeSpecularMap(SHContext::current(), shrm, dir, order, scale, out);
}

void computeSpecularMap(const SHContext& context, const SHRMImage& shrm, const double* const dir,
                        int order, double scale, TypedImage<FloatPixel3<float>>& out) {
    const double x = dir[0], y = dir[1];
    double z = dir[2];
    if (z < -1.0)
        z = -1.0;
    if (z > 1.0)
        z = 1.0;
    const double theta = std::acos(z);
    double phi = std::atan2(y, x);
    if (phi < 0.0)
        phi += kTwoPi;

    const int W = shrm.width;
    const int H = shrm.height;
    double t = theta / kPi * double(H);
    double s = phi / kTwoPi * double(W);
    // The last sample position keeps the interpolation inside the grid, and
    // inside the sampled tables for a map larger than them.
    const double tMax = double(H < kThetaSamples ? H : kThetaSamples) - 1.0001;
    const double sMax = double(W < kPhiSamples ? W : kPhiSamples) - 1.0001;
    // A direction with a NaN component has no position; it is read at the
    // pole rather than at an index no table has.
    if (!(t >= 0.0))
        t = 0.0;
    if (t > tMax)
        t = tMax;
    if (!(s >= 0.0))
        s = 0.0;
    if (s > sMax)
        s = sMax;

    out.allocate(W, H);
    // An empty reflection map (no rotation table) has no grid to evaluate.
    if (W < 1 || H < 1)
        return;

    const int count = order < 0 ? 0 : (order + 1) * (order + 1);
    double basis[121];
    for (int p = 0; p <= order && p <= 10; ++p)
        for (int q = -p; q <= p; ++q)
            basis[coeffIndex(p, q)] = context.basis().evaluateRealSH(p, q, t, s);

    const size_t pixels = size_t(W) * size_t(H);
    for (size_t i = 0; i < pixels; ++i) {
        const SHCoeffs10& record = shrm.pixels[i];
        double r = 0.0, g = 0.0, b = 0.0;
        for (int c = 0; c < count && c < 121; ++c) {
            r += record.coeffs[c].r * basis[c];
            g += record.coeffs[c].g * basis[c];
            b += record.coeffs[c].b * basis[c];
        }
        out.pixels[i] = specularPixel(r, g, b, scale);
    }
}

} // namespace lumImage
