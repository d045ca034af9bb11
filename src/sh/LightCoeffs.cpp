// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/sh/SHReflectance.h>

#include "host/ParallelFor.h"
#include "sh/SHTables.h"

#include <cmath>
#include <complex>
#include <vector>

namespace lumImage {

using namespace sh;

// The projection c(l, m) = integral of L against conj Y_c(l, m), by the
// rectangle rule on the image grid, separated into an azimuthal Fourier sum
// per row and order,
//     F(m, i) = dphi sum_j L(i, j) e^{-i m phi_j},
// shared by every band of order m, and a polar sum per (l, m),
//     c(l, m) = dtheta sum_i F(m, i) S(l, m, i) sin theta_i.
// The phase e^{-i m phi_j} is carried by one complex multiplication per
// column. The complex coefficients of the real probe then convert to the real
// basis (exact sqrt 2).
void computeLightCoeffs(const TypedImage<FloatPixel3<float>>& probe, LightCoeffs& out) {
    computeLightCoeffs(SHContext::current(), probe, out);
}

void computeLightCoeffs(const SHContext& context, const TypedImage<FloatPixel3<float>>& probe,
                        LightCoeffs& out) {
    const SHBasisTables& tables = context.basis();
    const int W = probe.width;
    const int H = probe.height;
    const double dPhi = kTwoPi / double(W);
    const double dTheta = kPi / double(H);

    const unsigned dims[3] = {41, 100, 3};
    lumUtil::ArrayN<3, std::complex<double>> F(dims);
    // Rows beyond the 100 of the working array are never summed.
    const int rows = H < kThetaSamples ? H : kThetaSamples;

    // One order per task: each sum runs over its row in column order, so the
    // sums do not depend on the thread count.
    lumUtil::parallelFor(41, [&](int first, int last) {
        for (int m = first - 20; m < last - 20; ++m) {
            const std::complex<double> w(std::cos(m * dPhi), -std::sin(m * dPhi));
            for (int i = 0; i < rows; ++i) {
                std::complex<double> sum[3] = {0.0, 0.0, 0.0};
                std::complex<double> z(1.0, 0.0);
                const FloatPixel3<float>* row = probe.pixels + size_t(i) * size_t(W);
                for (int j = 0; j < W; ++j) {
                    sum[0] += z * double(row[j].r);
                    sum[1] += z * double(row[j].g);
                    sum[2] += z * double(row[j].b);
                    z = z * w;
                }
                for (int c = 0; c < 3; ++c)
                    F[size_t(m + 20)][size_t(i)][size_t(c)] =
                        std::complex<double>(sum[c].real() * dPhi, sum[c].imag() * dPhi);
            }
        }
    });

    std::vector<std::complex<double>> coeffStore(441 * 3, std::complex<double>(0.0, 0.0));
    auto* coeffs = reinterpret_cast<std::complex<double>(*)[3]>(coeffStore.data());
    for (int l = 0; l <= 20; ++l) {
        for (int m = -l; m <= l; ++m) {
            for (int c = 0; c < 3; ++c) {
                std::complex<double> sum(0.0, 0.0);
                for (int i = 0; i < rows; ++i)
                    sum += F[size_t(m + 20)][size_t(i)][size_t(c)] *
                           (tables.legendreComplex(l, m, i) * tables.sinTheta[i]);
                coeffs[coeffIndex(l, m)][c] =
                    std::complex<double>(sum.real() * dTheta, sum.imag() * dTheta);
            }
        }
    }

    complexToRealSH(coeffs);
    for (int k = 0; k < 441; ++k)
        out.coeffs[k] =
            FloatPixel3<double>(coeffs[k][0].real(), coeffs[k][1].real(), coeffs[k][2].real());
}

} // namespace lumImage
