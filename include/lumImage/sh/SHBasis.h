// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The sampled spherical-harmonic basis: grids, tables and lookups. The grids
// and frame conventions are described once in <lumImage/sh/SHReflectance.h>.
// Integer arguments are not range-checked: callers keep 0 <= l <= 20,
// |m| <= l, 0 <= k <= 99, and fractional positions t in [0, 99) and s in
// [0, 199) so that interpolation stays on the grid.
#pragma once

#include <lumImage/Export.h>

#include <complex>

namespace lumImage {

/// Fills the process-wide tables (sines and cosines of the sample angles,
/// azimuth factors, orthonormal associated Legendre values up to band 20) the
/// first time; later calls return at once. The first call must not race with
/// any other use of the tables.
LUM_API void initializeSHTables();

/// The polar factor of the complex basis Y_c(l, m) at polar sample k:
/// P(l, |m|, k), negated for odd m < 0.
LUM_API double legendreComplex(int l, int m, int k);

/// The polar factor of the real basis Y(l, m) at polar sample k:
/// P(l, |m|, k), times 1.4142136 when m != 0.
LUM_API double legendreReal(int l, int m, int k);

/// legendreReal at the fractional polar sample position t, interpolated
/// linearly between samples (no interpolation when the fraction is below
/// 0.0001).
LUM_API double legendreAt(int l, int m, double t);

/// The azimuth factor of Y(l, m) (cos m phi for m >= 0, sin |m| phi for
/// m < 0) at the fractional azimuth sample position s, interpolated like
/// legendreAt.
LUM_API double azimuthAt(int m, double s);

/// The real basis function Y(l, m) at polar angle t * pi / 100 and azimuth
/// s * pi / 100: legendreAt(l, m, t) * azimuthAt(m, s).
LUM_API double evaluateRealSH(int l, int m, double t, double s);

/// Entry (l, m, q, k) of the loaded rotation table (the band-l matrix of
/// polar sample k coupling real index m to index q); 0.0 for l >= 21 without
/// touching the table. A table must be loaded for l < 21.
LUM_API double rotationCoeff(int l, int m, int q, int k);

/// Turns the complex-basis coefficients of a real function (441 positions,
/// three channels each) into real-basis coefficients in place: the real part
/// of every position is then the real-basis coefficient.
LUM_API void complexToRealSH(std::complex<double> (*coeffs)[3]);

} // namespace lumImage
