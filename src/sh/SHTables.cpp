// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "sh/SHTables.h"

#include "host/ParallelFor.h"
#include <lumImage/sh/SphericalHarmonics.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace lumImage {
namespace sh {

const double sqrt2 = std::sqrt(2.0);
const double sqrtPi = std::sqrt(kPi);

namespace {
// The process's rotation table and its zonal column. Readers copy the
// pointers under the lock, so a table being replaced or freed stays alive for
// whoever is still using it.
std::mutex rotationTableMutex;
std::shared_ptr<const double[]> rotationTableBlock;
std::shared_ptr<const double[]> zonalColumnBlock;

// Tables are built whole before anyone sees them.
std::unique_ptr<SHBasisTables> buildBasisTables();
} // namespace

std::shared_ptr<const double[]> processRotationTable() {
    std::lock_guard<std::mutex> lock(rotationTableMutex);
    return rotationTableBlock;
}

void setProcessRotationTable(std::shared_ptr<const double[]> table) {
    std::shared_ptr<const double[]> zonal = table ? zonalColumnOf(table.get()) : nullptr;
    std::shared_ptr<const double[]> previousTable, previousZonal;
    {
        std::lock_guard<std::mutex> lock(rotationTableMutex);
        previousTable.swap(rotationTableBlock);
        previousZonal.swap(zonalColumnBlock);
        rotationTableBlock = std::move(table);
        zonalColumnBlock = std::move(zonal);
    }
    // The previous blocks are released outside the lock.
}

std::shared_ptr<const double[]> zonalColumnOf(const double* table) {
    std::shared_ptr<double[]> zonal(new double[size_t(kThetaSamples) * 441]);
    lumUtil::parallelFor(kThetaSamples, [&](int first, int last) {
        for (int k = first; k < last; ++k)
            for (int l = 0; l < kBands; ++l)
                for (int m = -l; m <= l; ++m)
                    zonal[size_t(k * 441 + coeffIndex(l, m))] = table[rotationIndex(l, m, 0, k)];
    });
    return zonal;
}

} // namespace sh

using namespace sh;

namespace sh {
namespace {
std::unique_ptr<SHBasisTables> buildBasisTables() {
    std::unique_ptr<SHBasisTables> tables(new SHBasisTables());
    double* const cosTheta = tables->cosTheta;
    double* const sinTheta = tables->sinTheta;
    double* const cosPhi = tables->cosPhi;
    double* const sinPhi = tables->sinPhi;
    auto& azimuthTable = tables->azimuth;
    auto& legendreTable = tables->legendre;

    for (int k = 0; k < kThetaSamples; ++k) {
        const double theta = k * kPiOver100;
        cosTheta[k] = std::cos(theta);
        sinTheta[k] = std::sin(theta);
    }
    for (int j = 0; j < kPhiSamples; ++j) {
        const double phi = j * kPiOver100;
        cosPhi[j] = std::cos(phi);
        sinPhi[j] = std::sin(phi);
        for (int m = -20; m <= 20; ++m)
            azimuthTable[j][m + 20] = std::complex<double>(std::cos(m * phi), std::sin(m * phi));
    }

    for (int m = 0; m < kBands; ++m) {
        double r = std::sqrt((2 * m + 1) / kFourPi);
        for (int i = 1; i <= 2 * m - 1; i += 2)
            r = -std::sqrt(double(i) / double(i + 1)) * r;
        for (int k = 0; k < kThetaSamples; ++k) {
            // sin^m by repeated squaring of the integer exponent.
            double power = 1.0, base = sinTheta[k];
            for (int e = m; e > 0; e >>= 1) {
                if (e & 1)
                    power *= base;
                base *= base;
            }
            legendreTable[m][m][k] = r * power;
        }
        if (m < 20) {
            const double c = std::sqrt(2.0 * m + 3.0);
            for (int k = 0; k < kThetaSamples; ++k)
                legendreTable[m + 1][m][k] = c * cosTheta[k] * legendreTable[m][m][k];
        }
        for (int l = m + 2; l < kBands; ++l) {
            const double lm = l - m, lp = l + m;
            const double a = std::sqrt((2.0 * l - 1) * (2.0 * l + 1) * lm / lp);
            const double b =
                std::sqrt((2.0 * l + 1) / (2.0 * l - 3) * lm / lp * (lm - 1) * (lp - 1));
            for (int k = 0; k < kThetaSamples; ++k)
                legendreTable[l][m][k] = (a * cosTheta[k] * legendreTable[l - 1][m][k] -
                                          b * legendreTable[l - 2][m][k]) /
                                         lm;
        }
    }
    return tables;
}
} // namespace
} // namespace sh

const SHBasisTables& shBasisTables() {
    // Built once, by whichever thread comes first; the others wait for it.
    static const std::unique_ptr<SHBasisTables> tables = sh::buildBasisTables();
    return *tables;
}

void initializeSHTables() {
    shBasisTables();
}

double SHBasisTables::legendreAt(int l, int m, double t) const {
    const int i = int(t);
    const double f = t - i;
    const double* row = legendre[l][std::abs(m)];
    double v = std::fabs(f) < 0.0001 ? row[i] : (1.0 - f) * row[i] + f * row[i + 1];
    if (m != 0)
        v *= kRoundedSqrt2;
    return v;
}

double SHBasisTables::azimuthAt(int m, double s) const {
    auto sample = [&](int j) {
        return m >= 0 ? azimuth[j][m + 20].real() : azimuth[j][-m + 20].imag();
    };
    const int j = int(s);
    const double g = s - j;
    if (std::fabs(g) < 0.0001)
        return sample(j);
    return (1.0 - g) * sample(j) + g * sample(j + 1);
}

SHContext::SHContext(std::shared_ptr<const double[]> rotationTable)
    : basis_(&shBasisTables()), rotation_(std::move(rotationTable)) {
    if (rotation_)
        zonal_ = zonalColumnOf(rotation_.get());
}

SHContext::SHContext(std::shared_ptr<const double[]> rotationTable,
                     std::shared_ptr<const double[]> zonalColumn)
    : basis_(&shBasisTables()), rotation_(std::move(rotationTable)),
      zonal_(std::move(zonalColumn)) {}

SHContext SHContext::current() {
    std::shared_ptr<const double[]> table, zonal;
    {
        std::lock_guard<std::mutex> lock(rotationTableMutex);
        table = rotationTableBlock;
        zonal = zonalColumnBlock;
    }
    return SHContext(std::move(table), std::move(zonal));
}

double SHContext::rotationCoeff(int l, int m, int q, int k) const {
    if (l >= kBands)
        return 0.0;
    return rotation_[size_t(rotationIndex(l, m, q, k))];
}

// The stated free functions read the process's tables.
double legendreComplex(int l, int m, int k) {
    return shBasisTables().legendreComplex(l, m, k);
}

double legendreReal(int l, int m, int k) {
    return shBasisTables().legendreReal(l, m, k);
}

double legendreAt(int l, int m, double t) {
    return shBasisTables().legendreAt(l, m, t);
}

double azimuthAt(int m, double s) {
    return shBasisTables().azimuthAt(m, s);
}

double evaluateRealSH(int l, int m, double t, double s) {
    return shBasisTables().evaluateRealSH(l, m, t, s);
}

double rotationCoeff(int l, int m, int q, int k) {
    if (l >= kBands)
        return 0.0;
    return SHContext::current().rotationCoeff(l, m, q, k);
}

// For a real function c(l, -m) = (-1)^m conj c(l, m); the real basis pairs
// Y_c(l, m) and Y_c(l, -m) into cos and sin terms:
//   new c(l, m)  = (s a + b) / sqrt 2       (real part: the cos coefficient)
//   new c(l, -m) = i (b - s a) / sqrt 2     (real part: the sin coefficient)
// with a = c(l, -m), b = c(l, m), s = (-1)^m.
void complexToRealSH(std::complex<double> (*coeffs)[3]) {
    const double invSqrt2 = 1.0 / std::sqrt(2.0);
    for (int l = 1; l < kBands; ++l) {
        for (int m = 1; m <= l; ++m) {
            const double s = (m & 1) ? -1.0 : 1.0;
            for (int c = 0; c < 3; ++c) {
                const std::complex<double> a = coeffs[l * (l + 1) - m][c];
                const std::complex<double> b = coeffs[l * (l + 1) + m][c];
                coeffs[l * (l + 1) + m][c] = std::complex<double>(
                    (s * a.real() + b.real()) * invSqrt2, (s * a.imag() + b.imag()) * invSqrt2);
                coeffs[l * (l + 1) - m][c] = std::complex<double>(
                    (s * a.imag() - b.imag()) * invSqrt2, (b.real() - s * a.real()) * invSqrt2);
            }
        }
    }
}

} // namespace lumImage
