// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/sh/SHReflectance.h>

#include "host/Checkpoint.h"
#include "host/Message.h"
#include "host/ParallelFor.h"
#include "sh/BrdfProjection.h"
#include "sh/SHTables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace lumImage {

using namespace sh;

// The projection of sh/BrdfProjection.h by the rectangle rule: polar weights
// sin(theta_k), step pi / 100.
void computeBrdfCoeffs(const BrdfArray& samples, BrdfArray& coefficients, int n) {
    computeBrdfCoeffs(SHContext::current(), samples, coefficients, n);
}

void computeBrdfCoeffs(const SHContext& context, const BrdfArray& samples, BrdfArray& coefficients,
                       int n) {
    sh::computeBrdfCoeffsOfRows(
        context, [&](int a, int b) { return &samples[size_t(a)][size_t(b)][0]; }, coefficients, n);
}

namespace sh {

void computeBrdfCoeffsOfRows(const SHContext& context, const BrdfRows& rows,
                             BrdfArray& coefficients, int n) {
    const SHBasisTables& tables = context.basis();
    projectBrdfRows(tables, rows, PolarRule{tables.sinTheta, kPiOver100}, coefficients, n);
}

void projectBrdfRows(const SHBasisTables& tables, const BrdfRows& rows, const PolarRule& rule,
                     BrdfArray& coefficients, int n) {
    const double* const weights = rule.weights;
    const double step = rule.step;
    const int Q = n + 1;
    const unsigned dims[3] = {100, 100, 21};
    BrdfArray T(dims);

    // cos(q phi_j) for every (j, q), so that one pass over a sample row
    // advances the sums of every q: each sum still adds its terms in the
    // order of j, and the sums of neighbouring q run side by side.
    std::vector<double> cosJQ(size_t(200) * size_t(Q));
    for (int j = 0; j < 200; ++j)
        for (int q = 0; q < Q; ++q)
            cosJQ[size_t(j * Q + q)] = tables.cosPhi[(j * q) % 200];

    // A row equal to the one before it (the same row, or the same bytes:
    // isotropic lobes repeat one row over every outgoing sample) has the
    // transform of the one before it, so it is copied, not summed again.
    const double g = sqrtPi * kTwoPi / 200.0;
    lumUtil::parallelFor(100, [&](int first, int last) {
        double sr[21], sg[21], sb[21];
        for (int a = first; a < last; ++a) {
            const FloatPixel3<double>* previous = nullptr;
            for (int b = 0; b < 100; ++b) {
                const FloatPixel3<double>* row = rows(a, b);
                FloatPixel3<double>* out = &T[size_t(a)][size_t(b)][0];
                if (previous &&
                    (row == previous || std::memcmp(row, previous, 200 * sizeof(*row)) == 0)) {
                    std::copy(out - 21, out - 21 + Q, out);
                    previous = row;
                    continue;
                }
                previous = row;
                for (int q = 0; q < Q; ++q)
                    sr[q] = sg[q] = sb[q] = 0.0;
                for (int j = 0; j < 200; ++j) {
                    const double r = row[j].r, gr = row[j].g, bl = row[j].b;
                    const double* c = &cosJQ[size_t(j * Q)];
                    for (int q = 0; q < Q; ++q) {
                        sr[q] += r * c[q];
                        sg[q] += gr * c[q];
                        sb[q] += bl * c[q];
                    }
                }
                for (int q = 0; q < Q; ++q)
                    out[q] = FloatPixel3<double>(g * sr[q], g * sg[q], g * sb[q]);
            }
        }
    });

    // The polar sums, one (q, p) pair per task.
    std::vector<std::pair<int, int>> pairs;
    for (int q = 0; q <= n; ++q)
        for (int p = q; p <= n; ++p)
            pairs.emplace_back(q, p);
    lumUtil::parallelFor(int(pairs.size()), [&](int first, int last) {
        FloatPixel3<double> U[100];
        for (int pair = first; pair < last; ++pair) {
            const int q = pairs[size_t(pair)].first, p = pairs[size_t(pair)].second;
            const double f = q == 0 ? sqrt2 * step : step;
            for (int a = 0; a < 100; ++a) {
                FloatPixel3<double> sum(0.0, 0.0, 0.0);
                for (int b = 0; b < 100; ++b) {
                    const double w = tables.legendreReal(p, q, b) * weights[b];
                    const FloatPixel3<double>& t = T[size_t(a)][size_t(b)][size_t(q)];
                    sum.r += t.r * w;
                    sum.g += t.g * w;
                    sum.b += t.b * w;
                }
                U[a] = FloatPixel3<double>(step * sum.r, step * sum.g, step * sum.b);
            }
            for (int l = q; l <= 20; ++l) {
                FloatPixel3<double> sum(0.0, 0.0, 0.0);
                for (int a = 0; a < 100; ++a) {
                    const double w = tables.legendreReal(l, q, a) * weights[a];
                    sum.r += U[a].r * w;
                    sum.g += U[a].g * w;
                    sum.b += U[a].b * w;
                }
                coefficients[size_t(l)][size_t(p)][size_t(q)] =
                    FloatPixel3<double>(f * sum.r, f * sum.g, f * sum.b);
            }
        }
    });
}

} // namespace sh

void computeOrder(const LightCoeffs&, const BrdfArray& brdfCoeffs,
                  FloatPixel3<double> referenceNorm, int& lightOrder, int& brdfOrder) {
    checkpoint(nullptr);
    lightOrder = 0;
    brdfOrder = 0;
    const double ref[3] = {referenceNorm.r, referenceNorm.g, referenceNorm.b};

    // Running energy of the coefficients; an order of 0 means "not found
    // yet", so a sum that passes 97 % within p = 0 is claimed by p = 1.
    double S[3] = {0.0, 0.0, 0.0};
    int bo[3] = {0, 0, 0};
    for (int p = 0; p <= 10; ++p) {
        for (int q = 0; q <= 10; ++q) {
            for (int l = 0; l <= 20; ++l) {
                if (q > p || q > l)
                    continue;
                const FloatPixel3<double>& v = brdfCoeffs[size_t(l)][size_t(p)][size_t(q)];
                for (int c = 0; c < 3; ++c)
                    S[c] += v[c] * v[c];
                for (int c = 0; c < 3; ++c)
                    if (bo[c] == 0 && S[c] / ref[c] > 0.97)
                        bo[c] = p;
            }
        }
    }
    lumUtil::postMessage("BRDF coefficient norm is %lf %lf %lf\n", S[0], S[1], S[2]);
    lumUtil::postMessage("Percentage accuracy is %lf %lf %lf\n", S[0] * 100.0 / ref[0],
                         S[1] * 100.0 / ref[1], S[2] * 100.0 / ref[2]);
    lumUtil::postMessage("brdfOrder is %d %d %d\n", bo[0], bo[1], bo[2]);

    int largest = bo[0];
    if (bo[1] > largest)
        largest = bo[1];
    if (bo[2] > largest)
        largest = bo[2];
    brdfOrder = largest == 0 ? 10 : largest;

    double T[3] = {0.0, 0.0, 0.0};
    int lo[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        for (int l = 0; l <= 20; ++l) {
            for (int p = 0; p <= bo[c]; ++p) {
                for (int q = 0; q <= bo[c]; ++q) {
                    if (q > p || q > l)
                        continue;
                    const double v = brdfCoeffs[size_t(l)][size_t(p)][size_t(q)][c];
                    T[c] += v * v;
                    if (lo[c] == 0 && T[c] / ref[c] > 0.97)
                        lo[c] = l;
                }
            }
        }
    }
    lumUtil::postMessage("Light coefficient norm is %lf %lf %lf\n", T[0], T[1], T[2]);
    lumUtil::postMessage("lightOrder is %d %d %d\n", lo[0], lo[1], lo[2]);

    // The reflection map always uses all 21 lighting bands.
    lightOrder = 20;
    checkpoint("order analysis");
}

} // namespace lumImage
