// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "sh/ZonalReflectionMap.h"

#include <lumImage/diag/Checkpoint.h>

#include "host/ParallelFor.h"
#include "sh/SHTables.h"

#include <algorithm>
#include <cmath>

namespace lumImage {
namespace sh {

namespace {
constexpr int kZonal = 11; // p = 0 ... 10
constexpr int kWidth = 200, kHeight = 100;
} // namespace

// The sums of the whole map's construction restricted to q = 0: per row a,
//     A_|m| += v(l, m, p, 0) d_l(m, 0; a),  B_|m| -= s(m) v(l, m, p, 0) d_l(-m, 0; a)
// over l = 0 ... L, m = -l ... l, then per column b the coefficient
//     sum over k = 0 ... L of B_k sin(k beta_b) + A_k cos(k beta_b),
// each added in the same order as there, so the values are the same bits.
void computeZonalReflectionCoeffs(const SHContext& context, const LightCoeffs& lightCoeffs,
                                  const BrdfArray& brdfCoeffs, int lightOrder,
                                  ZonalReflectionMap& out, lumUtil::Progress* progress) {
    out.width = out.height = 0;
    out.coeffs.clear();
    if (!context.hasRotationTable())
        return;
    checkpoint(nullptr);
    const int L = lightOrder;
    // Band products v(l, m, p, 0) = sqrt(pi) sqrt 2 L(l, m) rho(l, p, 0),
    // [p][coeffIndex(l, m)].
    const double root2 = std::sqrt(2.0);
    const double rootPi = std::sqrt(kPi);
    const double f = rootPi * root2;
    std::vector<FloatPixel3<double>> products(size_t(kZonal) * 441);
    for (int l = 0; l <= L; ++l)
        for (int p = 0; p < kZonal; ++p) {
            const FloatPixel3<double>& rho = brdfCoeffs[size_t(l)][size_t(p)][0];
            for (int m = -l; m <= l; ++m) {
                const FloatPixel3<double>& light = lightCoeffs.coeffs[coeffIndex(l, m)];
                products[size_t(p * 441 + coeffIndex(l, m))] = FloatPixel3<double>(
                    f * light.r * rho.r, f * light.g * rho.g, f * light.b * rho.b);
            }
        }
    checkpoint("convolution");
    if (progress)
        progress->set(0.5);

    out.width = kWidth;
    out.height = kHeight;
    out.coeffs.resize(size_t(kWidth) * kHeight * kZonal);
    const double* const table = context.rotationData();
    const double* const sinPhi = context.basis().sinPhi;
    const double* const cosPhi = context.basis().cosPhi;
    lumUtil::parallelFor(kHeight, [&](int first, int last) {
        FloatPixel3<double> A[kZonal][21], B[kZonal][21];
        double sn[21], cs[21];
        for (int a = first; a < last; ++a) {
            for (int p = 0; p < kZonal; ++p) {
                std::fill(A[p], A[p] + 21, FloatPixel3<double>(0.0, 0.0, 0.0));
                std::fill(B[p], B[p] + 21, FloatPixel3<double>(0.0, 0.0, 0.0));
                for (int l = 0; l <= L; ++l) {
                    for (int m = -l; m <= l; ++m) {
                        const double s = m >= 0 ? 1.0 : -1.0;
                        const double R1 = table[rotationIndex(l, m, 0, a)];
                        const double R2 = table[rotationIndex(l, -m, 0, a)];
                        const FloatPixel3<double>& v = products[size_t(p * 441 + coeffIndex(l, m))];
                        const double r2 = (-s) * R2;
                        FloatPixel3<double>& Am = A[p][std::abs(m)];
                        FloatPixel3<double>& Bm = B[p][std::abs(m)];
                        Am.r += v.r * R1;
                        Am.g += v.g * R1;
                        Am.b += v.b * R1;
                        Bm.r += v.r * r2;
                        Bm.g += v.g * r2;
                        Bm.b += v.b * r2;
                    }
                }
            }
            FloatPixel3<double>* row = out.coeffs.data() + size_t(a) * kWidth * kZonal;
            for (int b = 0; b < kWidth; ++b) {
                int x = 0;
                for (int k = 0; k <= L; ++k) {
                    sn[k] = sinPhi[x];
                    cs[k] = cosPhi[x];
                    x += b;
                    if (x >= kWidth)
                        x -= kWidth;
                }
                for (int p = 0; p < kZonal; ++p) {
                    double r = 0.0, g = 0.0, bl = 0.0;
                    for (int k = 0; k <= L; ++k) {
                        r += B[p][k].r * sn[k] + A[p][k].r * cs[k];
                        g += B[p][k].g * sn[k] + A[p][k].g * cs[k];
                        bl += B[p][k].b * sn[k] + A[p][k].b * cs[k];
                    }
                    row[b * kZonal + p] = FloatPixel3<double>(r, g, bl);
                }
            }
        }
    });

    if (progress)
        progress->set(0.75);
    checkpoint("create shrm");
    if (progress)
        progress->set(0.9);
    checkpoint("warped shrm");
}

void computePoleSpecularMap(const SHContext& context, const ZonalReflectionMap& zonal, int order,
                            double scale, TypedImage<FloatPixel3<float>>& out) {
    out.allocate(zonal.width, zonal.height);
    if (zonal.width < 1 || zonal.height < 1)
        return;
    const int bands = std::min(order, kZonal - 1) + 1;
    double basis[kZonal];
    for (int p = 0; p < bands; ++p)
        basis[p] = context.basis().evaluateRealSH(p, 0, 0.0, 0.0);
    const int pixels = zonal.width * zonal.height;
    lumUtil::parallelFor(pixels, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const FloatPixel3<double>* record = zonal.coeffs.data() + size_t(i) * kZonal;
            double r = 0.0, g = 0.0, b = 0.0;
            for (int p = 0; p < bands; ++p) {
                r += record[p].r * basis[p];
                g += record[p].g * basis[p];
                b += record[p].b * basis[p];
            }
            if (r < 0.0)
                r = 0.0;
            if (g < 0.0)
                g = 0.0;
            if (b < 0.0)
                b = 0.0;
            out.pixels[i] =
                FloatPixel3<float>(float(r * scale), float(g * scale), float(b * scale));
        }
    });
}

} // namespace sh
} // namespace lumImage
