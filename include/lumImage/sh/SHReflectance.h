// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Spherical-harmonic reflectance: projection of light probes and BRDFs, the
// order analysis, construction of spherical-harmonic reflection maps (SHRMs)
// and their evaluation into specular maps.
//
// Frame. The pole of the spherical-harmonic frame is +z; a direction has polar
// angle theta = acos z and azimuth phi = atan2(y, x), taken in [0, 2 pi).
//
// Grids shared by light probes, reflection maps and specular maps:
//   - polar samples theta_k = k * (pi/100), k = 0 ... 99 (image rows, row k at
//     theta_k: row 0 is the pole +z, pi itself is not a sample);
//   - azimuth samples phi_j = j * (pi/100), j = 0 ... 199 (image columns).
// A fractional sample position (t, s) stands for theta = t pi/100 and
// phi = s pi/100.
//
// Bases. Coefficient (l, m) of every vector sits at coeffIndex(l, m) =
// l(l+1) + m. The real basis is Y(l, m) = c_m P(l, |m|)(theta) A_m(phi) with
// P the orthonormal associated Legendre functions (Condon-Shortley phase),
// A_m = cos m phi for m >= 0 and sin |m| phi for m < 0, c_0 = 1 and
// c_m = 1.4142136 (a rounded sqrt 2) for the sampled tables; projections
// convert from the complex basis with the exact sqrt 2.
//
// Numbers. All spherical-harmonic work is in double; only the specular map is
// rounded to float when stored. Bands run from 0 to 20 (lighting) and 0 to 10
// (outgoing side of BRDFs and reflection maps).
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/ArrayN.h>
#include <lumImage/host/Progress.h>
#include <lumImage/image/FixedOrderSphericalHarmonics.h>
#include <lumImage/image/PixelTypes.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/sh/RotationTable.h>
#include <lumImage/sh/SHBasis.h>
#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SphericalHarmonics.h>

namespace lumImage {

/// Lighting coefficients (order 20).
using LightCoeffs = SphericalHarmonics<FloatPixel3<double>>;
/// BRDF samples (100 x 100 x 200) and BRDF coefficients (21 x 21 x 21).
using BrdfArray = lumUtil::ArrayN<3, FloatPixel3<double>>;
/// A spherical-harmonic reflection map: 200 x 100 records of bands 0 to 10.
using SHRMImage = TypedImage<SHCoeffs10>;

/// Projects a latitude-longitude probe (W x 100, row i at theta_i, column j at
/// azimuth 2 pi j / W) onto the real basis of bands 0 to 20, channel by
/// channel. Writes exactly the 441 coefficients 0 ... 440 of `out`.
LUM_API void computeLightCoeffs(const TypedImage<FloatPixel3<float>>& probe, LightCoeffs& out);
/// computeLightCoeffs on the tables of `context`.
LUM_API void computeLightCoeffs(const SHContext& context,
                                const TypedImage<FloatPixel3<float>>& probe, LightCoeffs& out);

/// Projects BRDF samples [a][b][j] (lighting-side polar sample a, outgoing
/// polar sample b, azimuth difference phi_j) onto products Y(l, q) Y(p, q):
/// writes coefficients[l][p][q] for 0 <= q <= n, q <= p <= n, q <= l <= 20,
/// scaled by sqrt(pi) (and by sqrt 2 more when q = 0), and leaves the other
/// entries alone. n must not exceed 20; reflection maps need n >= 10.
LUM_API void computeBrdfCoeffs(const BrdfArray& samples, BrdfArray& coefficients, int n);
/// computeBrdfCoeffs on the tables of `context`.
LUM_API void computeBrdfCoeffs(const SHContext& context, const BrdfArray& samples,
                               BrdfArray& coefficients, int n);

/// The order analysis: prints on standard output the BRDF coefficient norm,
/// the percentage accuracy, the per-channel BRDF orders holding 97 % of
/// `referenceNorm`, the light coefficient norm and the per-channel light
/// orders (five lines). Sets brdfOrder to the largest per-channel BRDF order
/// (10 when none is found) and lightOrder to 20. The lighting coefficients are
/// not read.
LUM_API void computeOrder(const LightCoeffs& lightCoeffs, const BrdfArray& brdfCoeffs,
                          FloatPixel3<double> referenceNorm, int& lightOrder, int& brdfOrder);

/// Builds the reflection map of one BRDF under one probe into `out` (a new,
/// empty image; it becomes 200 x 100 kSHCoeffs10). lightOrder L is the
/// highest lighting band used (0 ... 20); brdfOrder is accepted and not used
/// (the outgoing bands are always 0 ... 10). The rotation to every pixel's
/// row runs on lumUtil::ThreadPool::get(); the result does not depend on its
/// thread count. Does nothing when no rotation table is loaded. Reports
/// progress 0.5, 0.75 and 0.9.
LUM_API void computeReflectionCoeffs(const LightCoeffs& lightCoeffs, const BrdfArray& brdfCoeffs,
                                     int lightOrder, int brdfOrder, SHRMImage& out,
                                     lumUtil::Progress* progress);
/// computeReflectionCoeffs with the tables of `context`; does nothing when
/// the context has no rotation table.
LUM_API void computeReflectionCoeffs(const SHContext& context, const LightCoeffs& lightCoeffs,
                                     const BrdfArray& brdfCoeffs, int lightOrder, int brdfOrder,
                                     SHRMImage& out, lumUtil::Progress* progress);

/// Evaluates every record of a reflection map for the outgoing direction
/// `dir` (x, y, z in the frame above; z is clamped to [-1, 1], no other
/// normalisation) over bands 0 ... order, clamps negative sums to 0, scales,
/// and stores the result in `out`, which is allocated to the map's size.
LUM_API void computeSpecularMap(const SHRMImage& shrm, const double* const dir, int order,
                                double scale, TypedImage<FloatPixel3<float>>& out);
/// computeSpecularMap on the basis tables of `context`.
LUM_API void computeSpecularMap(const SHContext& context, const SHRMImage& shrm,
                                const double* const dir, int order, double scale,
                                TypedImage<FloatPixel3<float>>& out);

} // namespace lumImage
