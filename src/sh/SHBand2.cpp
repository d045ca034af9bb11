// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/MathConstants.h>
#include <lumImage/sh/SHBand2.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumImage {

namespace {

using numbers::kPi;

} // namespace

// The basis here carries no Condon-Shortley phase: entries run by band, then m = -l to l, and band
// 1 is plainly (y, z, x). The direction must have unit length, because the polynomials rely on x^2
// + y^2 + z^2 = 1.
void evaluateBand2Basis(double x, double y, double z, double out[9]) {
    const double k0 = 0.5 / std::sqrt(kPi), k1 = std::sqrt(3.0 / (4.0 * kPi)),
                 k2 = std::sqrt(15.0 / (4.0 * kPi)), k20 = std::sqrt(5.0 / (16.0 * kPi)),
                 k22 = std::sqrt(15.0 / (16.0 * kPi));
    out[0] = k0;
    out[1] = k1 * y;
    out[2] = k1 * z;
    out[3] = k1 * x;
    out[4] = k2 * x * y;
    out[5] = k2 * y * z;
    out[6] = k20 * (3.0 * z * z - 1.0);
    out[7] = k2 * x * z;
    out[8] = k22 * (x * x - y * y);
}

// The factor in front of each polynomial in evaluateBand2Basis, in the same order, so the two must
// change together. The index must be 0 to 8; it is not checked.
double band2BasisConstant(int index) {
    static const double k[9] = {0.5 / std::sqrt(kPi),          std::sqrt(3.0 / (4.0 * kPi)),
                                std::sqrt(3.0 / (4.0 * kPi)),  std::sqrt(3.0 / (4.0 * kPi)),
                                std::sqrt(15.0 / (4.0 * kPi)), std::sqrt(15.0 / (4.0 * kPi)),
                                std::sqrt(5.0 / (16.0 * kPi)), std::sqrt(15.0 / (4.0 * kPi)),
                                std::sqrt(15.0 / (16.0 * kPi))};
    return k[index];
}

int band2BandOf(int index) {
    return index == 0 ? 0 : index < 4 ? 1 : 2;
}

// Gaussian elimination with partial pivoting. The solution replaces b and a is destroyed; a must
// be non-singular, since each pivot is divided by.
void solve9x9(double a[9][9], double b[9]) {
    for (int c = 0; c < 9; ++c) {
        int p = c;
        for (int r = c + 1; r < 9; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        for (int k = 0; k < 9; ++k)
            std::swap(a[c][k], a[p][k]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < 9; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 9; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    // Back substitution runs upwards from the last row, so every b[k] with k > c is already a
    // solved unknown.
    for (int c = 8; c >= 0; --c) {
        for (int k = c + 1; k < 9; ++k)
            b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
}

// Fits out by least squares so that its value at each turned direction equals that of in at the
// original one.
void rotateBand2Coefficients(const double in[9], double out[9], const DirectionTurn& turn) {
    // The normal equations B^T B out = B^T A in, accumulated direction by
    // direction.
    const int n = 64;
    double btb[9][9] = {}, rhs[9] = {};
    for (int k = 0; k < n; ++k) {
        // Equal steps in z give equal areas on the sphere: z runs from 0.984375 at k = 0 to
        // -0.984375 at k = 63, missing both poles.
        const double z = 1.0 - (2.0 * k + 1.0) / n;
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = k * kPi * (3.0 - std::sqrt(5.0));
        const double m[3] = {r * std::cos(phi), r * std::sin(phi), z};
        double t[3];
        turn(m, t);
        double ym[9], yt[9];
        evaluateBand2Basis(m[0], m[1], m[2], ym);
        evaluateBand2Basis(t[0], t[1], t[2], yt);
        double f = 0.0;
        for (int i = 0; i < 9; ++i)
            f += in[i] * ym[i];
        for (int i = 0; i < 9; ++i) {
            rhs[i] += yt[i] * f;
            for (int j = 0; j < 9; ++j)
                btb[i][j] += yt[i] * yt[j];
        }
    }
    solve9x9(btb, rhs);
    // Written only after in was last read, so both may be the same array.
    for (int i = 0; i < 9; ++i)
        out[i] = rhs[i];
}

} // namespace lumImage
