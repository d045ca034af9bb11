// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The exact quadrature of the lighting (docs/quadrature.md): projections whose
// weights integrate every product of the bands used exactly on their grids,
// and specular maps evaluated at the centres of their pixels.
//
// Grids. A working map holds at pixel (j, i) the mean of the light over the
// pixel, and the exact rules read it at the pixel's centre:
//     theta_i = (i + 1/2) pi / H,  phi_j = (j + 1/2) 2 pi / W,
// measured in the map's spherical-harmonic frame (v = 0 is the pole, u = 0 the
// azimuth origin), so a map evaluated on this grid lands where its pixels are
// displayed. A BRDF sample table keeps its own grid (lighting-side and
// outgoing polar samples a pi/100, the pole included and pi not; azimuth
// differences j pi/100); only its coefficients leave it.
//
// Reflection. Seen from the pole, a reflection map reduces to one scale per
// lighting band (per channel): the specular map is
//     S(r) = sum over l of Lambda_l sum over m of L(l, m) Y(l, m)(r),
// with Lambda_l = 2 pi int_{-1}^{1} P_l(x) f(x) dx for a lobe f about the
// reflection direction (Funk-Hecke), and for a sampled BRDF the outgoing bands
// 0 ... 10 folded in as the reflection map folds them in. The rotation table
// is not read: the zonal rotation column it tables is Y(l, m) itself up to
// sqrt(4 pi / (2l + 1)), evaluated here at any polar angle.
#pragma once

#include <lumImage/sh/BandWindow.h>
#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <functional>
#include <vector>

namespace lumImage {
namespace sh {

constexpr int kExactBands = 21;     // bands 0 ... 20
constexpr int kExactBrdfBands = 11; // outgoing bands 0 ... 10

/// Weights w_k with sum w_k g(theta_k) = int_0^pi g(theta) sin(theta) dtheta
/// whenever g(theta) is a polynomial in cos(theta) of degree below the
/// number of nodes (the interpolatory rule on those nodes; nodes distinct in
/// (0, pi) or at 0).
std::vector<double> polarWeights(const std::vector<double>& theta);

/// The pixel-centre polar grid (k + 1/2) pi / n and its weights (Fejer's
/// first rule): exact for polynomials in cos(theta) of degree below n.
const std::vector<double>& centreGridWeights(int n);
/// The sample-table polar grid k pi / 100, k = 0 ... 99 (the pole, not pi),
/// and its weights: exact for polynomials in cos(theta) of degree below 100.
const std::vector<double>& poleGridWeights();

/// Orthonormal associated Legendre values (Condon-Shortley phase) at one
/// polar angle, [l][m] for 0 <= m <= l <= 20, 0 above the diagonal: the
/// recurrences of the sampled tables, at any angle.
void legendreValues(double theta, double (&out)[kExactBands][kExactBands]);

/// One scale per band and channel: [l] = (red, green, blue).
struct BandScales {
    FloatPixel3<double> s[kExactBands];
};

/// Coefficients (l, m), l <= 20, of a W x H latitude-longitude map on the
/// real basis (exact sqrt 2), by the pixel-centre grids: uniform sums over
/// the columns (exact for |m| < W) and the weights of centreGridWeights(H)
/// over the rows. The map's pixels are values at their centres.
void computeExactLightCoeffs(const TypedImage<FloatPixel3<float>>& map, LightCoeffs& out);

/// Lambda_l = 2 pi int_0^1 P_l(x) f(x) dx for l = 0 ... 20 of a lobe that
/// vanishes at and below x = 0 and is smooth on (0, 1]: composite
/// Gauss-Legendre (20 nodes) on panels halving toward x = 1, where sharp
/// lobes live, down to 2^-46. The same scale in every channel.
void lobeBandScales(const std::function<double(double)>& lobe, BandScales& out);

/// BRDF coefficients rho(l, p, q), q <= p <= n <= 10, l <= 20, of a
/// 100 x 100 x 200 sample table, defined as computeBrdfCoeffs defines them
/// but with poleGridWeights on both polar sides (uniform sums over the
/// azimuth differences are exact already): the projection of
/// BrdfProjection.h with the polar rule {poleGridWeights(), 1}.
/// Coefficients with q > p or q > l are not written.
void computeExactBrdfCoeffs(const BrdfArray& samples, BrdfArray& coefficients, int n);

/// The band scales of the specular map seen from the pole of BRDF
/// coefficients rho(l, p, 0), p = 0 ... 10:
/// Lambda_l = sqrt(2 pi) sqrt(4 pi / (2l + 1)) sum_p Y(p, 0)(pole) rho(l, p, 0).
void brdfBandScales(const BrdfArray& coefficients, BandScales& out);

/// w_l, l = 0 ... 20, of a band window (BandWindow.h).
void bandWindowWeights(BandWindow window, double (&w)[kExactBands]);

/// S(r) = sum_l scale_l sum_m L(l, m) Y(l, m)(r) at the pixel centres of a
/// W x H latitude-longitude map; `out` becomes W x H. Negative sums become 0
/// unless `keepNegative` (for inspecting ringing).
void computeExactSpecularMap(const LightCoeffs& light, const BandScales& scales, int width,
                             int height, TypedImage<FloatPixel3<float>>& out,
                             bool keepNegative = false);

} // namespace sh
} // namespace lumImage
