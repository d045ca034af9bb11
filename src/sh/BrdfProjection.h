// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The BRDF projection, written once for both quadratures, over sample rows
// given one at a time, so that a reflectance whose rows repeat (an isotropic
// lobe repeats one row over every outgoing sample) can hand the projection
// one row per polar sample instead of 48 MB of copies.
//
// rho(l, p, q) = sqrt(pi) [sqrt 2 for q = 0] * integral of
//     B(theta_a, theta_b, phi) Y(l, q)(theta_a) Y(p, q)(theta_b) cos(q phi),
// taken separably: a cosine transform over the 200 azimuth differences per
// (a, b, q) (uniform, exact for the cosines), then a polar sum with the
// polar rule on the outgoing side and one on the lighting side. The sqrt(pi)
// and the extra sqrt 2 of q = 0 are the coefficient convention the
// reflection-map sums rely on.
#pragma once

#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <functional>

namespace lumImage {
namespace sh {

/// rows(a, b): the 200 samples [a][b][0 ... 199]. Called from the pool's
/// threads; it must be safe to call concurrently.
using BrdfRows = std::function<const FloatPixel3<double>*(int a, int b)>;

/// The polar rule of a projection, the same on both polar sides: the
/// integral of g(theta) sin(theta) dtheta is taken as
///     step * sum over k of weights[k] g(k pi / 100), k = 0 ... 99.
/// The rectangle rule of computeBrdfCoeffs has weights sin(k pi / 100) and
/// step pi / 100; the exact one (ExactQuadrature.h) poleGridWeights() and
/// step 1.
struct PolarRule {
    const double* weights; ///< 100 of them
    double step;
};

/// rho(l, p, q), q <= p <= n <= 20, l <= 20, of the samples the rows hold,
/// with `rule` on both polar sides. Coefficients with q > p or q > l are not
/// written.
void projectBrdfRows(const SHBasisTables& tables, const BrdfRows& rows, const PolarRule& rule,
                     BrdfArray& coefficients, int n);

/// computeBrdfCoeffs of the samples the rows hold, bit for bit: the
/// projection with the rectangle rule.
void computeBrdfCoeffsOfRows(const SHContext& context, const BrdfRows& rows,
                             BrdfArray& coefficients, int n);

} // namespace sh
} // namespace lumImage
