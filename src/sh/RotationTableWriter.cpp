// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The rotation table's content: the real-basis rotation matrices computed by
// recurrence, and the writer of the table file.
#include <lumImage/host/File.h>
#include <lumImage/sh/RotationTable.h>

#include "sh/RotationTableIO.h"
#include "sh/SHTables.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace lumImage {
namespace sh {

// Rotation matrices of the real basis by the recurrences of Ivanic and
// Ruedenberg (J. Phys. Chem. 1996, with the 1998 erratum). They are written
// for the real harmonics without the Condon-Shortley phase, whose band 1 is
// (y, z, x) up to one constant, so the band-1 matrix is the 3 x 3 rotation
// matrix itself, read in the order y, z, x:
//     Y'(1, m1)(R w) = c (R w)_axis(m1) = sum_m2 R[axis(m1)][axis(m2)] Y'(1, m2)(w).
// Band l follows from band 1 and band l - 1 (the product of the two contains
// band l once):
//     d(m1, m2) = u U + v V + w W
// with the coefficient functions u, v, w of (l, m1, m2) and the terms U, V, W
// built from P(i, a, b) below. Each band is a representation of the same
// rotation, so the sense of band 1 carries to every band.
//
// Our basis carries the Condon-Shortley phase: Y(l, m) = (-1)^m Y'(l, m), so
// d(m1, m2) = (-1)^(m1 + m2) d'(m1, m2). For R about +y by theta
// (z -> z cos - x sin), band 1 becomes (1, 0, 0; 0, cos, sin; 0, -sin, cos).
namespace {

struct Band {
    int l;
    const double* v;
    double operator()(int m1, int m2) const { return v[(m1 + l) * (2 * l + 1) + (m2 + l)]; }
};

double termP(int i, int a, int b, int l, const Band& r1, const Band& rp) {
    if (b == l)
        return r1(i, 1) * rp(a, l - 1) - r1(i, -1) * rp(a, -l + 1);
    if (b == -l)
        return r1(i, 1) * rp(a, -l + 1) + r1(i, -1) * rp(a, l - 1);
    return r1(i, 0) * rp(a, b);
}

double termU(int m, int n, int l, const Band& r1, const Band& rp) {
    return termP(0, m, n, l, r1, rp);
}

double termV(int m, int n, int l, const Band& r1, const Band& rp) {
    if (m == 0)
        return termP(1, 1, n, l, r1, rp) + termP(-1, -1, n, l, r1, rp);
    if (m > 0) {
        const double d1 = m == 1 ? 1.0 : 0.0;
        return termP(1, m - 1, n, l, r1, rp) * std::sqrt(1.0 + d1) -
               (m == 1 ? 0.0 : termP(-1, -m + 1, n, l, r1, rp));
    }
    const double d1 = m == -1 ? 1.0 : 0.0;
    return (m == -1 ? 0.0 : termP(1, m + 1, n, l, r1, rp)) +
           termP(-1, -m - 1, n, l, r1, rp) * std::sqrt(1.0 + d1);
}

double termW(int m, int n, int l, const Band& r1, const Band& rp) {
    if (m > 0)
        return termP(1, m + 1, n, l, r1, rp) + termP(-1, -m - 1, n, l, r1, rp);
    return termP(1, m - 1, n, l, r1, rp) - termP(-1, -m + 1, n, l, r1, rp);
}

} // namespace

void computeRotationBlocks(double theta, int maxBand, std::vector<std::vector<double>>& bands) {
    bands.assign(size_t(maxBand + 1), std::vector<double>());
    bands[0].assign(1, 1.0);
    if (maxBand < 1)
        return;

    const double c = std::cos(theta), s = std::sin(theta);
    // Rows and columns x, y, z: x' = c x + s z, y' = y, z' = -s x + c z.
    const double rot[3][3] = {{c, 0.0, s}, {0.0, 1.0, 0.0}, {-s, 0.0, c}};
    const int axis[3] = {1, 2, 0}; // m = -1, 0, 1 -> y, z, x
    std::vector<std::vector<double>> plain(size_t(maxBand + 1));
    plain[0].assign(1, 1.0);
    plain[1].resize(9);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            plain[1][size_t(a * 3 + b)] = rot[axis[a]][axis[b]];

    const Band r1{1, plain[1].data()};
    for (int l = 2; l <= maxBand; ++l) {
        const int size = 2 * l + 1;
        plain[size_t(l)].resize(size_t(size * size));
        const Band rp{l - 1, plain[size_t(l - 1)].data()};
        for (int m = -l; m <= l; ++m) {
            for (int n = -l; n <= l; ++n) {
                const double d = m == 0 ? 1.0 : 0.0;
                const int am = std::abs(m);
                const double denom =
                    std::abs(n) == l ? 2.0 * l * (2.0 * l - 1.0) : double(l + n) * double(l - n);
                double u = std::sqrt(double(l + m) * double(l - m) / denom);
                double v = 0.5 * std::sqrt((1.0 + d) * (l + am - 1.0) * (l + am) / denom) *
                           (1.0 - 2.0 * d);
                double w = l - am - 1 > 0
                               ? -0.5 * std::sqrt((l - am - 1.0) * (l - am) / denom) * (1.0 - d)
                               : 0.0;
                if (u != 0.0)
                    u *= termU(m, n, l, r1, rp);
                if (v != 0.0)
                    v *= termV(m, n, l, r1, rp);
                if (w != 0.0)
                    w *= termW(m, n, l, r1, rp);
                plain[size_t(l)][size_t((m + l) * size + (n + l))] = u + v + w;
            }
        }
    }

    for (int l = 0; l <= maxBand; ++l) {
        const int size = 2 * l + 1;
        bands[size_t(l)] = plain[size_t(l)];
        for (int m1 = -l; m1 <= l; ++m1)
            for (int m2 = -l; m2 <= l; ++m2)
                if ((m1 + m2) & 1)
                    bands[size_t(l)][size_t((m1 + l) * size + (m2 + l))] *= -1.0;
    }
}

} // namespace sh

using namespace sh;

namespace {

// Appends the shortest text that reads back as exactly `value`.
inline void appendNumber(std::string& out, double value) {
    if (value == 0.0)
        value = 0.0; // no "-0" in the file
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

} // namespace

bool writeRotationTable(const char* path, lumUtil::Progress* progress) {
    if (!path || !*path)
        return false;
    if (progress)
        progress->set(0.0);

    // All blocks first ([k][l]), written band by band afterwards.
    std::vector<std::vector<std::vector<double>>> blocks(static_cast<size_t>(kThetaSamples));
    for (int k = 0; k < kThetaSamples; ++k) {
        computeRotationBlocks(k * kPiOver100, kBands - 1, blocks[size_t(k)]);
        if (progress && k % 10 == 9)
            progress->set(0.5 * (k + 1) / kThetaSamples);
    }

    // A temporary beside the target, renamed over it when complete: a new
    // table gets 0666 less the umask, a replaced one keeps its mode.
    lumOS::AtomicOutputFile file(path);
    bool ok = file.ok();
    std::string text;
    for (int l = 0; l < kBands && ok; ++l) {
        text.clear();
        const int size = 2 * l + 1;
        for (int k = 0; k < kThetaSamples; ++k) {
            text += std::to_string(l);
            text += ' ';
            text += std::to_string(k);
            text += '\n';
            const std::vector<double>& block = blocks[size_t(k)][size_t(l)];
            for (int row = 0; row < size; ++row) {
                for (int col = 0; col < size; ++col) {
                    if (col)
                        text += ' ';
                    appendNumber(text, block[size_t(row * size + col)]);
                }
                text += '\n';
            }
        }
        ok = file.write(text.data(), text.size());
        if (progress)
            progress->set(0.5 + 0.5 * (l + 1) / kBands);
    }
    // commit() fails, and the temporary goes, when any write failed.
    return file.commit();
}

} // namespace lumImage
