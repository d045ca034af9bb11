// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/image/PixelTypes.h>

#include <cstring>

namespace lumImage {

/// Position of coefficient (l, m), -l <= m <= l, in every coefficient vector:
/// bands follow each other from l = 0, each from m = -l to m = +l.
constexpr int coeffIndex(int l, int m) {
    return l * (l + 1) + m;
}

/// A coefficient vector of order N held inline: the pixel of a reflection-map
/// image (kSHCoeffs10). Owns no heap memory and is copied byte-wise.
template <class T, int N> struct LUM_API FixedOrderSphericalHarmonics {
    int order;
    int numCoeffs;
    T coeffs[(N + 1) * (N + 1)];

    /// Order N, (N+1)^2 coefficients, every byte of the coefficients zero.
    FixedOrderSphericalHarmonics() : order(N), numCoeffs((N + 1) * (N + 1)) {
        std::memset(static_cast<void*>(coeffs), 0, sizeof(coeffs));
    }

    /// No range check: 0 <= l <= N, -l <= m <= l.
    T& coeff(int l, int m) { return coeffs[coeffIndex(l, m)]; }
    const T& coeff(int l, int m) const { return coeffs[coeffIndex(l, m)]; }
};

/// The pixel of kSHCoeffs10 images.
using SHCoeffs10 = FixedOrderSphericalHarmonics<FloatPixel3<double>, 10>;
static_assert(sizeof(SHCoeffs10) == 2912, "reflection-map pixel layout");

} // namespace lumImage
