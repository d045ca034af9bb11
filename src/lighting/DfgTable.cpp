// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The DFG integrals by a fixed quadrature over the half vector.
//
// With n = z and v = (sv, 0, mu), sv = sqrt(1 - mu^2), write the half vector
// h = (sin t cos p, sin t sin p, cos t). Then l = 2 (v.h) h - v, the Jacobian
// is dl = 4 (v.h) dh, and every integral is
//
//   I = int_0^{pi/2} dt sin t D(cos t) int_{-pi}^{pi} dp 4 V(mu, n.l) (n.l) (v.h) w(v.h) [n.l > 0]
//
// with w = 1 - Fc, Fc or 1. The integrand is even in p (it depends on cos p
// through v.h = sv sin t cos p + mu cos t), so the azimuth runs over [0, pmax]
// twice. n.l = 2 (v.h) cos t - mu > 0 is cos p > c(t) = mu (1 - 2 cos^2 t) /
// (2 cos t sin t sv); c = 1 and c = -1 where cos^2 t = (1 -+ sv) / 2, that is at
//
//   t2 = (pi/2 - acos mu) / 2   below which every azimuth reaches above the horizon,
//   t1 = (pi/2 + acos mu) / 2   beyond which none does,
//
// and pmax = acos(c) in between. Cutting the polar angle at t2 and t1 leaves an
// integrand smooth on each piece (the edge terms vanish like n.l there), so
// Gauss-Legendre converges fast on each. D peaks at t ~ alpha with width alpha:
// the polar range is further cut at t1 / 2, t1 / 4, ... down to
// innermostPanel * alpha, so that every panel is at most twice as wide as its
// distance from the peak, and D, a rational function with poles at +-i alpha,
// is resolved on each with a fixed number of nodes for every roughness. The
// innermost panel holds D near its maximum and a share (innermostPanel)^2 of
// the lobe at most.
#include <lumImage/lighting/DfgTable.h>

#include <lumImage/host/MathConstants.h>

#include "DfgTableShipped.h"
#include "host/ParallelFor.h"
#include "sh/GaussLegendre.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace lumImage {

namespace {

using numbers::kPi;

/// How many times the panels halve towards each end of the partial arc.
constexpr int kEdgeHalvings = 6;

/// Filament's V_SmithGGXCorrelated in alpha (its linearRoughness).
double visibility(double NoV, double NoL, double a) {
    const double a2 = a * a;
    const double GGXL = NoV * std::sqrt((-NoL * a2 + NoL) * NoL + a2);
    const double GGXV = NoL * std::sqrt((-NoV * a2 + NoV) * NoV + a2);
    return 0.5 / (GGXV + GGXL);
}

/// Filament's D_GGX in alpha.
double distribution(double NoH, double a) {
    const double a2 = a * a;
    const double f = (NoH * a2 - NoH) * NoH + 1.0;
    return a2 / (kPi * f * f);
}

double pow5(double x) {
    const double x2 = x * x;
    return x2 * x2 * x;
}

/// The rules on [-1, 1] a DfgRule needs, made once per call of the caller.
struct Rules {
    sh::GaussLegendreRule polar, azimuth;
    explicit Rules(const DfgRule& rule)
        : polar(sh::gaussLegendreRule(std::max(1, rule.panelNodes))),
          azimuth(sh::gaussLegendreRule(std::max(1, rule.azimuthNodes))) {}
};

DfgValue integrate(double mu, double roughness, const DfgRule& rule, const Rules& rules) {
    mu = std::min(1.0, std::max(1e-6, mu));
    roughness = std::min(1.0, std::max(0.0, roughness));
    const double alpha = roughness * roughness;
    DfgValue out;
    if (alpha == 0.0) {
        // D is a delta at h = n: l = reflect(v), n.l = mu, V = 1 / (4 mu^2).
        const double Fc = pow5(1.0 - mu);
        out.scale = 1.0 - Fc;
        out.bias = Fc;
        out.multiscatter = 1.0;
        return out;
    }
    const double sv = std::sqrt(1.0 - mu * mu);
    const double thetaV = std::acos(mu);
    const double t2 = 0.5 * (0.5 * kPi - thetaV);
    const double t1 = 0.5 * (0.5 * kPi + thetaV);

    std::vector<double> cuts = {0.0, t2, t1};
    const double innermost = std::max(0.0, rule.innermostPanel) * alpha;
    for (double b = 0.5 * t1; b > innermost; b *= 0.5)
        cuts.push_back(b);
    // Towards t2 and t1 the azimuth's arc opens and closes like a square
    // root; panels halving towards both ends keep that edge off the nodes'
    // polynomial reach.
    for (int k = 1; k <= kEdgeHalvings; ++k) {
        const double step = std::ldexp(t1 - t2, -k);
        cuts.push_back(t2 + step);
        cuts.push_back(t1 - step);
    }
    std::sort(cuts.begin(), cuts.end());

    double sumScale = 0.0, sumBias = 0.0, sumAll = 0.0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double lo = cuts[k], hi = cuts[k + 1];
        if (!(hi > lo))
            continue;
        const double mid = 0.5 * (lo + hi), half = 0.5 * (hi - lo);
        for (size_t q = 0; q < rules.polar.x.size(); ++q) {
            const double theta = mid + half * rules.polar.x[q];
            const double ct = std::cos(theta), st = std::sin(theta);
            double pmax = kPi;
            if (theta > t2) {
                if (sv == 0.0)
                    continue; // mu = 1: t1 = t2, nothing beyond
                const double c = mu * (1.0 - 2.0 * ct * ct) / (2.0 * ct * st * sv);
                if (c >= 1.0)
                    continue;
                pmax = std::acos(std::max(-1.0, c));
            }
            double inScale = 0.0, inBias = 0.0, inAll = 0.0;
            const double pHalf = 0.5 * pmax;
            for (size_t r = 0; r < rules.azimuth.x.size(); ++r) {
                const double phi = pHalf + pHalf * rules.azimuth.x[r];
                const double VoH = sv * st * std::cos(phi) + mu * ct;
                const double NoL = 2.0 * VoH * ct - mu;
                if (NoL <= 0.0 || VoH <= 0.0)
                    continue;
                const double base =
                    rules.azimuth.w[r] * 4.0 * visibility(mu, NoL, alpha) * NoL * VoH;
                const double Fc = pow5(1.0 - VoH);
                inScale += base * (1.0 - Fc);
                inBias += base * Fc;
                inAll += base;
            }
            // 2: both signs of the azimuth; pHalf: the azimuth rule's scale.
            const double w = rules.polar.w[q] * half * st * distribution(ct, alpha) * 2.0 * pHalf;
            sumScale += w * inScale;
            sumBias += w * inBias;
            sumAll += w * inAll;
        }
    }
    out.scale = sumScale;
    out.bias = sumBias;
    out.multiscatter = sumAll;
    return out;
}

} // namespace

DfgValue evaluateDfg(double nDotV, double roughness, const DfgRule& rule) {
    const Rules rules(rule);
    return integrate(nDotV, roughness, rule, rules);
}

void integrateDfgTable(int size, TypedImage<FloatPixel3<float>>& out) {
    size = std::max(1, size);
    out.allocate(size, size);
    const DfgRule rule;
    const Rules rules(rule);
    lumUtil::forEachIndex(size, [&](int j) {
        const double roughness = (j + 0.5) / size;
        for (int i = 0; i < size; ++i) {
            const DfgValue v = integrate((i + 0.5) / size, roughness, rule, rules);
            out(i, j) = FloatPixel3<float>(float(v.scale), float(v.bias), float(v.multiscatter));
        }
    });
}

void computeDfgTable(int size, TypedImage<FloatPixel3<float>>& out) {
    if (size != kShippedDfgSize) {
        integrateDfgTable(size, out);
        return;
    }
    // The table every bake writes, integrated once when the library was
    // made: the same bits, without a second of work per bake.
    static const uint32_t kShipped[] = {
#include "DfgTable128.inc"
    };
    static_assert(sizeof(FloatPixel3<float>) == 3 * sizeof(float), "pixels are packed");
    static_assert(sizeof(kShipped) == sizeof(float) * 3 * kShippedDfgSize * kShippedDfgSize,
                  "the shipped table holds three floats per texel");
    out.allocate(size, size);
    std::memcpy(&out.pixels[0].r, kShipped, sizeof(kShipped));
}

} // namespace lumImage
