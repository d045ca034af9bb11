// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "sh/ZonalReflectionMap.h"

#include "host/Checkpoint.h"
#include "host/ParallelFor.h"
#include "sh/ReflectionMap.h"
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
    // Band products v(l, m, p, 0) = sqrt(pi) sqrt 2 L(l, m) rho(l, p, 0), one
    // array per channel, [coeffIndex(l, m)][p].
    const double root2 = std::sqrt(2.0);
    const double rootPi = std::sqrt(kPi);
    const double f = rootPi * root2;
    std::vector<double> products(size_t(3) * 441 * kZonal);
    double* const vr = products.data();
    double* const vg = vr + 441 * kZonal;
    double* const vb = vg + 441 * kZonal;
    for (int l = 0; l <= L; ++l)
        for (int p = 0; p < kZonal; ++p) {
            const FloatPixel3<double>& rho = brdfCoeffs[size_t(l)][size_t(p)][0];
            for (int m = -l; m <= l; ++m) {
                const FloatPixel3<double>& light = lightCoeffs.coeffs[coeffIndex(l, m)];
                const size_t at = size_t(coeffIndex(l, m) * kZonal + p);
                vr[at] = f * light.r * rho.r;
                vg[at] = f * light.g * rho.g;
                vb[at] = f * light.b * rho.b;
            }
        }
    checkpoint("convolution");
    if (progress)
        progress->set(0.5);

    // sin and cos of k beta_b, [b][k], from the tables at (k b) mod 200.
    std::vector<double> sinKB(size_t(kWidth) * 21), cosKB(size_t(kWidth) * 21);
    for (int b = 0; b < kWidth; ++b)
        for (int k = 0; k < 21; ++k) {
            sinKB[size_t(b * 21 + k)] = context.basis().sinPhi[(k * b) % kWidth];
            cosKB[size_t(b * 21 + k)] = context.basis().cosPhi[(k * b) % kWidth];
        }

    out.width = kWidth;
    out.height = kHeight;
    out.coeffs.resize(size_t(kWidth) * kHeight * kZonal);
    const double* const zonalColumn = context.zonalRotationData();
    // Each accumulator below takes its terms in the order of the whole map's
    // construction (l, then m; then k); only independent accumulators (the
    // eleven p, the three channels) are interleaved, side by side in memory.
    lumUtil::parallelFor(kHeight, [&](int first, int last) {
        double A[3][21][kZonal], B[3][21][kZonal];
        for (int a = first; a < last; ++a) {
            std::fill(&A[0][0][0], &A[0][0][0] + 3 * 21 * kZonal, 0.0);
            std::fill(&B[0][0][0], &B[0][0][0] + 3 * 21 * kZonal, 0.0);
            for (int l = 0; l <= L; ++l) {
                for (int m = -l; m <= l; ++m) {
                    const double s = m >= 0 ? 1.0 : -1.0;
                    const double R1 = zonalColumn[a * 441 + coeffIndex(l, m)];
                    const double R2 = zonalColumn[a * 441 + coeffIndex(l, -m)];
                    const double r2 = (-s) * R2;
                    const size_t at = size_t(coeffIndex(l, m) * kZonal);
                    const int am = std::abs(m);
                    for (int p = 0; p < kZonal; ++p) {
                        A[0][am][p] += vr[at + p] * R1;
                        A[1][am][p] += vg[at + p] * R1;
                        A[2][am][p] += vb[at + p] * R1;
                        B[0][am][p] += vr[at + p] * r2;
                        B[1][am][p] += vg[at + p] * r2;
                        B[2][am][p] += vb[at + p] * r2;
                    }
                }
            }
            FloatPixel3<double>* row = out.coeffs.data() + size_t(a) * kWidth * kZonal;
            for (int b = 0; b < kWidth; ++b) {
                const double* sn = &sinKB[size_t(b * 21)];
                const double* cs = &cosKB[size_t(b * 21)];
                double sum[3][kZonal] = {};
                for (int k = 0; k <= L; ++k)
                    for (int c = 0; c < 3; ++c)
                        for (int p = 0; p < kZonal; ++p)
                            sum[c][p] += B[c][k][p] * sn[k] + A[c][k][p] * cs[k];
                for (int p = 0; p < kZonal; ++p)
                    row[b * kZonal + p] = FloatPixel3<double>(sum[0][p], sum[1][p], sum[2][p]);
            }
        }
    });

    finishReflectionMap(progress);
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
            out.pixels[i] = specularPixel(r, g, b, scale);
        }
    });
}

} // namespace sh
} // namespace lumImage
