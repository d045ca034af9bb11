// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "sh/ExactQuadrature.h"

#include "host/ParallelFor.h"
#include "sh/BrdfProjection.h"
#include "sh/GaussLegendre.h"
#include "sh/SHTables.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace lumImage {
namespace sh {

namespace {

// int_0^pi cos(j theta) sin(theta) dtheta = int_{-1}^{1} T_j(x) dx.
long double chebyshevMoment(int j) {
    // Past j = 0 the odd moments vanish by symmetry, and returning early also keeps j = 1 away
    // from the zero denominator below. The even ones start 2, -2/3, -2/15.
    if (j % 2)
        return 0.0L;
    return 2.0L / (1.0L - (long double)j * j);
}

// cos(m phi_j) and sin(m phi_j), [j][m], m = 0 ... 20, on the pixel-centre
// azimuths (j + 1/2) 2 pi / W.
struct AzimuthTable {
    explicit AzimuthTable(int width) : cosine(size_t(width) * kExactBands), sine(cosine.size()) {
        for (int j = 0; j < width; ++j) {
            const double phi = (j + 0.5) * kTwoPi / width;
            for (int m = 0; m < kExactBands; ++m) {
                cosine[size_t(j * kExactBands + m)] = std::cos(m * phi);
                sine[size_t(j * kExactBands + m)] = std::sin(m * phi);
            }
        }
    }
    // The order matters: members are built in declaration order, and the constructor sizes sine
    // from cosine.size().
    std::vector<double> cosine, sine;
};

// The factor of every m > 0 harmonic in the real basis. legendreValues leaves it out, so both the
// analysis and the synthesis below multiply by it.
const double kRootTwo = std::sqrt(2.0);

FloatPixel3<double> operator*(const FloatPixel3<double>& p, double f) {
    return FloatPixel3<double>(p.r * f, p.g * f, p.b * f);
}

// The 20-point Gauss-Legendre rule (GaussLegendre.h) moved to [0, 1]: node
// (1 - z) / 2 for the node z on [-1, 1], so the nodes rise from near 0, and
// the weights halved (exactly: halving 2 / d gives the double nearest 1 / d).
struct GaussLegendre20 {
    static constexpr int kNodes = 20;
    double x[kNodes], w[kNodes];
    GaussLegendre20() {
        const GaussLegendreRule rule = gaussLegendreRule(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            x[i] = 0.5 * (1.0 - rule.x[size_t(i)]);
            w[i] = 0.5 * rule.w[size_t(i)];
        }
    }
};

} // namespace

// The weights already contain sin(theta) dtheta, so callers must not multiply by a sine again.
// With n angles the rule integrates every polynomial in cos(theta) up to degree n - 1. The angles
// must be distinct within [0, pi], since a repeated one makes two columns equal and the matrix
// singular. For theta = pi/4 and 3 pi/4 the equations are w0 + w1 = 2 and w0 - w1 = 0, giving
// weights 1 and 1.
std::vector<double> polarWeights(const std::vector<double>& theta) {
    const int n = int(theta.size());
    // Solve sum_k w_k T_j(cos theta_k) = moment_j, j = 0 ... n - 1, by
    // elimination with partial pivoting in extended precision.
    std::vector<long double> a(size_t(n) * size_t(n + 1));
    // Row-major access to the n x (n + 1) augmented matrix, whose column n holds the moments.
    auto at = [&](int r, int c) -> long double& {
        return a[size_t(r) * size_t(n + 1) + size_t(c)];
    };
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k)
            at(j, k) = std::cos((long double)j * (long double)theta[size_t(k)]);
        at(j, n) = chebyshevMoment(j);
    }
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(at(r, c)) > std::fabs(at(pivot, c)))
                pivot = r;
        // Columns left of c are finished and not read again, so the swap starts at c. Only rows
        // move, so the unknowns keep their order and need no permutation afterwards.
        if (pivot != c)
            for (int k = c; k <= n; ++k)
                std::swap(at(c, k), at(pivot, k));
        for (int r = c + 1; r < n; ++r) {
            const long double f = at(r, c) / at(c, c);
            if (f == 0.0L)
                continue;
            for (int k = c; k <= n; ++k)
                at(r, k) -= f * at(c, k);
        }
    }
    std::vector<double> w(static_cast<size_t>(n));
    std::vector<long double> x(static_cast<size_t>(n));
    // Back substitution from the last unknown up. The sums read the long double x, not the rounded
    // w, so rounding to double does not feed into the remaining unknowns.
    for (int r = n - 1; r >= 0; --r) {
        long double s = at(r, n);
        for (int k = r + 1; k < n; ++k)
            s -= at(r, k) * x[size_t(k)];
        x[size_t(r)] = s / at(r, r);
        w[size_t(r)] = double(x[size_t(r)]);
    }
    return w;
}

// Each size is solved once, at a cost that grows as n cubed, and then kept. The returned reference
// stays valid after the lock is released because a std::map does not move its entries on insertion
// and nothing here erases them. The lock is held during the solve, so a first call for one size
// makes callers of other sizes wait.
const std::vector<double>& centreGridWeights(int n) {
    static std::mutex mutex;
    static std::map<int, std::vector<double>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(n);
    if (it == cache.end()) {
        std::vector<double> theta(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            theta[size_t(k)] = (k + 0.5) * kPi / n;
        it = cache.emplace(n, polarWeights(theta)).first;
    }
    return it->second;
}

// This grid starts on the pole itself. The rectangle rule gives that sample the weight sin(0) = 0,
// whereas the solved weights are free to use it. The static is initialised once, even with
// concurrent first calls.
const std::vector<double>& poleGridWeights() {
    static const std::vector<double> weights = [] {
        std::vector<double> theta(kThetaSamples);
        for (int k = 0; k < kThetaSamples; ++k)
            theta[size_t(k)] = k * kPiOver100;
        return polarWeights(theta);
    }();
    return weights;
}

// Fills out[l][m] with the polar part of the orthonormal spherical harmonics, including the (-1)^m
// sign but not the root two of the real basis; entries with m > l stay 0. Each order m is seeded
// on the diagonal l = m, stepped once to l = m + 1, and then carried up in l by a recurrence over
// the two bands below.
void legendreValues(double theta, double (&out)[kExactBands][kExactBands]) {
    const double c = std::cos(theta), s = std::sin(theta);
    for (int l = 0; l < kExactBands; ++l)
        for (int m = 0; m < kExactBands; ++m)
            out[l][m] = 0.0;
    for (int m = 0; m < kExactBands; ++m) {
        double r = std::sqrt((2 * m + 1) / kFourPi);
        // Runs m times and flips the sign each time: not at all for m = 0, a factor -sqrt(1/2) for
        // m = 1, and sqrt(1/2 * 3/4) = sqrt(3/8) for m = 2.
        for (int i = 1; i <= 2 * m - 1; i += 2)
            r = -std::sqrt(double(i) / double(i + 1)) * r;
        double power = 1.0;
        for (int i = 0; i < m; ++i)
            power *= s;
        out[m][m] = r * power;
        if (m + 1 < kExactBands)
            out[m + 1][m] = std::sqrt(2.0 * m + 3.0) * c * out[m][m];
        // Starting at m + 2 keeps both lower bands inside the filled part of the column. For l =
        // 2, m = 0 the factors are a = sqrt(15) and b = sqrt(5), and with out[1][0] = sqrt(3) c
        // out[0][0] the result is sqrt(5) (3 c^2 - 1) / 2 times out[0][0].
        for (int l = m + 2; l < kExactBands; ++l) {
            const double a = std::sqrt(double((2 * l - 1) * (2 * l + 1) * (l - m)) / double(l + m));
            const double b = std::sqrt(double(2 * l + 1) / double(2 * l - 3) * double(l - m) /
                                       double(l + m) * double((l - m - 1) * (l + m - 1)));
            out[l][m] = (a * c * out[l - 1][m] - b * out[l - 2][m]) / (l - m);
        }
    }
}

// Projects the map onto the real harmonics in two separable steps: azimuth sums per row, then a
// polar sum over rows. A constant map of 1 gives the row sum 2 pi at m = 0, and the polar weights
// add up to 2, so coefficient (0, 0) is 4 pi / sqrt(4 pi), about 3.545.
void computeExactLightCoeffs(const TypedImage<FloatPixel3<float>>& map, LightCoeffs& out) {
    const int W = map.width, H = map.height;
    // Clearing comes before the size test so that an empty map yields zero coefficients, and
    // because the polar sums below accumulate with +=.
    for (int k = 0; k < 441; ++k)
        out.coeffs[k] = FloatPixel3<double>(0.0, 0.0, 0.0);
    if (W < 1 || H < 1 || !map.pixels)
        return;
    const AzimuthTable azimuth(W);
    const std::vector<double>& w = centreGridWeights(H);

    // Per row, the Fourier sums (2 pi / W) sum_j L(i, j) (cos, sin)(m phi_j).
    std::vector<FloatPixel3<double>> C(size_t(H) * kExactBands), S(C.size());
    // Each task writes only its own rows of C and S, so no lock is needed.
    lumUtil::parallelFor(H, [&](int first, int last) {
        for (int i = first; i < last; ++i) {
            const FloatPixel3<float>* row = map.pixels + size_t(i) * size_t(W);
            double cr[kExactBands] = {}, cg[kExactBands] = {}, cb[kExactBands] = {};
            double sr[kExactBands] = {}, sg[kExactBands] = {}, sb[kExactBands] = {};
            for (int j = 0; j < W; ++j) {
                const double r = row[j].r, g = row[j].g, b = row[j].b;
                const double* cs = &azimuth.cosine[size_t(j * kExactBands)];
                const double* sn = &azimuth.sine[size_t(j * kExactBands)];
                for (int m = 0; m < kExactBands; ++m) {
                    cr[m] += r * cs[m];
                    cg[m] += g * cs[m];
                    cb[m] += b * cs[m];
                    sr[m] += r * sn[m];
                    sg[m] += g * sn[m];
                    sb[m] += b * sn[m];
                }
            }
            const double d = kTwoPi / W;
            for (int m = 0; m < kExactBands; ++m) {
                C[size_t(i * kExactBands + m)] =
                    FloatPixel3<double>(d * cr[m], d * cg[m], d * cb[m]);
                S[size_t(i * kExactBands + m)] =
                    FloatPixel3<double>(d * sr[m], d * sg[m], d * sb[m]);
            }
        }
    });

    // The polar sums with the weights of the pixel-centre grid.
    for (int i = 0; i < H; ++i) {
        double P[kExactBands][kExactBands];
        legendreValues((i + 0.5) * kPi / H, P);
        const double wi = w[size_t(i)];
        for (int l = 0; l < kExactBands; ++l)
            for (int m = 0; m <= l; ++m) {
                // No sine of the polar angle appears here because wi already includes it.
                const double f = wi * P[l][m] * (m ? kRootTwo : 1.0);
                out.coeffs[coeffIndex(l, m)] += C[size_t(i * kExactBands + m)] * f;
                if (m)
                    out.coeffs[coeffIndex(l, -m)] += S[size_t(i * kExactBands + m)] * f;
            }
    }
}

// Computes s[l] = 2 pi times the integral of lobe(x) P_l(x) over x = 0 ... 1, with P_l(1) = 1;
// whatever the lobe holds at negative cosines is not read. The panels halve towards x = 1, so a
// narrow peak there is still resolved. A lobe x / pi gives 1, 2/3 and 1/4 for the first three
// bands.
void lobeBandScales(const std::function<double(double)>& lobe, BandScales& out) {
    static const GaussLegendre20 rule;
    double sum[kExactBands] = {};
    // Panels [2^-(k+1), 2^-k] in t = 1 - x, and the last [0, 2^-46].
    const int kPanels = 46;
    for (int k = 0; k <= kPanels; ++k) {
        const double hi = std::ldexp(1.0, -k);
        // The first panel is [1/2, 1] in t; the last one is stretched down to 0 to close the
        // range.
        const double lo = k == kPanels ? 0.0 : 0.5 * hi;
        for (int i = 0; i < GaussLegendre20::kNodes; ++i) {
            const double t = lo + (hi - lo) * rule.x[i];
            const double x = 1.0 - t;
            const double f = lobe(x) * (hi - lo) * rule.w[i];
            if (f == 0.0)
                continue;
            // The three-term Legendre recurrence. After the shift p1 holds P_l; for l = 2 it is (3
            // x^2 - 1) / 2.
            double p0 = 1.0, p1 = x;
            sum[0] += f;
            sum[1] += f * x;
            for (int l = 2; l < kExactBands; ++l) {
                const double p2 = ((2 * l - 1) * x * p1 - (l - 1) * p0) / l;
                p0 = p1;
                p1 = p2;
                sum[l] += f * p1;
            }
        }
    }
    for (int l = 0; l < kExactBands; ++l) {
        const double v = kTwoPi * sum[l];
        out.s[l] = FloatPixel3<double>(v, v, v);
    }
}

// The step is 1 because the pole-grid weights already include the spacing. The samples must fill
// the 100 x 100 x 200 grid that projectBrdfRows reads, and n may not exceed 20.
void computeExactBrdfCoeffs(const BrdfArray& samples, BrdfArray& coefficients, int n) {
    projectBrdfRows(
        shBasisTables(), [&](int a, int b) { return &samples[size_t(a)][size_t(b)][0]; },
        PolarRule{poleGridWeights().data(), 1.0}, coefficients, n);
}

// Evaluates the outgoing expansion at the pole, where Y(p, 0) is sqrt((2p + 1) / (4 pi)) and
// harmonics with q > 0 vanish, so only q = 0 is read. The closing factors turn the coefficient
// convention into the scales of lobeBandScales: samples that depend on the lighting angle alone
// leave just the p = 0 term and give the same integral. Outgoing bands below kExactBrdfBands must
// have been filled, as a projection with a smaller n leaves the rest unwritten.
void brdfBandScales(const BrdfArray& coefficients, BandScales& out) {
    for (int l = 0; l < kExactBands; ++l) {
        FloatPixel3<double> sum(0.0, 0.0, 0.0);
        for (int p = 0; p < kExactBrdfBands; ++p)
            sum += coefficients[size_t(l)][size_t(p)][0] * std::sqrt((2 * p + 1) / kFourPi);
        out.s[l] = sum * (std::sqrt(kTwoPi) * std::sqrt(kFourPi / (2 * l + 1)));
    }
}

// Each window leaves band 0 at 1, so the map's mean is kept, and damps the higher bands. At l = 20
// Hann gives about 0.0056 and Cesaro 2/462, about 0.0043. computeExactSpecularMap does not apply
// these weights itself.
void bandWindowWeights(BandWindow window, double (&w)[kExactBands]) {
    for (int l = 0; l < kExactBands; ++l) {
        switch (window) {
        case BandWindow::kHann:
            w[l] = 0.5 * (1.0 + std::cos(kPi * l / 21.0));
            break;
        case BandWindow::kCesaro:
            w[l] = double((21 - l) * (22 - l)) / (21.0 * 22.0);
            break;
        default:
            w[l] = 1.0;
        }
    }
}

// The inverse of the light projection with each band multiplied by its scale. Summing over l once
// per row leaves only 21 cosine and sine terms for each pixel.
void computeExactSpecularMap(const LightCoeffs& light, const BandScales& scales, int width,
                             int height, TypedImage<FloatPixel3<float>>& out, bool keepNegative) {
    out.allocate(width, height);
    if (width < 1 || height < 1)
        return;
    const AzimuthTable azimuth(width);
    lumUtil::parallelFor(height, [&](int first, int last) {
        double P[kExactBands][kExactBands];
        FloatPixel3<double> alpha[kExactBands], beta[kExactBands];
        for (int i = first; i < last; ++i) {
            legendreValues((i + 0.5) * kPi / height, P);
            // The row's Fourier coefficients in azimuth.
            for (int m = 0; m < kExactBands; ++m) {
                FloatPixel3<double> a(0.0, 0.0, 0.0), b(0.0, 0.0, 0.0);
                const double cm = m ? kRootTwo : 1.0;
                for (int l = m; l < kExactBands; ++l) {
                    FloatPixel3<double> s = scales.s[l] * (cm * P[l][m]);
                    const FloatPixel3<double>& lc = light.coeffs[coeffIndex(l, m)];
                    a += FloatPixel3<double>(s.r * lc.r, s.g * lc.g, s.b * lc.b);
                    // beta[0] stays zero: m = 0 has no sine part, and index -0 would name the
                    // cosine coefficient again.
                    if (m) {
                        const FloatPixel3<double>& ls = light.coeffs[coeffIndex(l, -m)];
                        b += FloatPixel3<double>(s.r * ls.r, s.g * ls.g, s.b * ls.b);
                    }
                }
                alpha[m] = a;
                beta[m] = b;
            }
            FloatPixel3<float>* row = out.pixels + size_t(i) * size_t(width);
            for (int j = 0; j < width; ++j) {
                const double* cs = &azimuth.cosine[size_t(j * kExactBands)];
                const double* sn = &azimuth.sine[size_t(j * kExactBands)];
                double r = 0.0, g = 0.0, b = 0.0;
                for (int m = 0; m < kExactBands; ++m) {
                    r += alpha[m].r * cs[m] + beta[m].r * sn[m];
                    g += alpha[m].g * cs[m] + beta[m].g * sn[m];
                    b += alpha[m].b * cs[m] + beta[m].b * sn[m];
                }
                // A series cut off at band 20 can ring below zero around bright sources. The clamp
                // works per channel and raises the mean slightly, so keepNegative is for callers
                // that need the plain linear sum.
                if (!keepNegative) {
                    r = r < 0.0 ? 0.0 : r;
                    g = g < 0.0 ? 0.0 : g;
                    b = b < 0.0 ? 0.0 : b;
                }
                row[j] = FloatPixel3<float>(float(r), float(g), float(b));
            }
        }
    });
}

} // namespace sh
} // namespace lumImage
