// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Helpers of the spherical-harmonic tests: an independent evaluation of the
// real basis (factorial normalisation, standard-library Legendre functions,
// exact sqrt 2), a product quadrature that is exact for spherical
// polynomials up to degree 47, and table files.
#pragma once

#include "common/TestFiles.h"
#include "sh/GaussLegendre.h"
#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <lumImage/host/MathConstants.h>
#include <lumImage/sh/SHReflectance.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace shtest {

using lumImage::numbers::kPi;

inline std::string generatedTable() {
    return std::string(LUMIMAGE_BINARY_DIR) + "/share/lumImage/rotations.txt";
}

inline std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "lumimage_sh_" + name;
}

/// Real basis Y(l, m) at (theta, phi): Condon-Shortley phase, exact sqrt 2.
inline double realY(int l, int m, double theta, double phi) {
    const int am = std::abs(m);
    double ratio = 1.0; // (l - |m|)! / (l + |m|)!
    for (int i = l - am + 1; i <= l + am; ++i)
        ratio /= i;
    const double K = std::sqrt((2 * l + 1) / (4 * kPi) * ratio);
    // std::assoc_legendre has no Condon-Shortley phase.
    const double P = ((am & 1) ? -1.0 : 1.0) * std::assoc_legendre(l, am, std::cos(theta));
    if (m == 0)
        return K * P;
    return std::sqrt(2.0) * K * P * (m > 0 ? std::cos(m * phi) : std::sin(am * phi));
}

/// The library's Gauss-Legendre rule (sh/GaussLegendre.h) in cos theta times a
/// uniform rule in phi.
struct Quadrature {
    std::vector<double> theta, phi, weight;
    explicit Quadrature(int n = 24, int nPhi = 48) {
        const lumImage::sh::GaussLegendreRule rule = lumImage::sh::gaussLegendreRule(n);
        for (int i = 0; i < n; ++i) {
            const double x = rule.x[size_t(i)], w = rule.w[size_t(i)];
            for (int j = 0; j < nPhi; ++j) {
                theta.push_back(std::acos(x));
                phi.push_back(2 * kPi * j / nPhi);
                weight.push_back(w * 2 * kPi / nPhi);
            }
        }
    }
    size_t size() const { return weight.size(); }
};

/// Writes a table file of the complete shape whose band-0 entries are
/// `band0` and whose other blocks are the rotations they must be, so that
/// the table is a rotation table wherever band 0 is.
inline void writeUniformTable(const std::string& path, const char* band0) {
    std::vector<std::vector<std::vector<double>>> blocks(100);
    for (int k = 0; k < 100; ++k)
        lumImage::sh::computeRotationBlocks(k * lumImage::sh::kPiOver100, 20, blocks[size_t(k)]);
    std::FILE* f = std::fopen(path.c_str(), "w");
    for (int l = 0; l <= 20; ++l)
        for (int k = 0; k < 100; ++k) {
            std::fprintf(f, "%d %d\n", l, k);
            if (l == 0)
                std::fputs(band0, f), std::fputc(' ', f);
            else
                for (double v : blocks[size_t(k)][size_t(l)])
                    std::fprintf(f, "%.17g ", v);
            std::fputc('\n', f);
        }
    std::fclose(f);
}

/// Reads a whole file.
using lumtest::readFile;

inline void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

/// Records every progress value.
struct RecordingProgress : lumUtil::Progress {
    std::vector<double> values;
    void set(double f) override { values.push_back(f); }
};

} // namespace shtest
