// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The real spherical harmonics of bands 0 to 2 as closed polynomials in the
// Cartesian components of a direction, and the rotation of nine coefficients.
//
// Basis. The nine functions, in coefficient order (0,0), (1,-1), (1,0),
// (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2), are the constants
//     k0 = 1 / (2 sqrt pi), k1 = sqrt(3 / 4pi), k2 = sqrt(15 / 4pi),
//     k20 = sqrt(5 / 16pi), k22 = sqrt(15 / 16pi)
// times 1, y, z, x (k1), xy, yz (k2), 3z^2 - 1 (k20), xz (k2), x^2 - y^2
// (k22), without the Condon-Shortley phase. The constants are exact (the
// double nearest each square root), unlike the rounded float constants of the
// irradiance matrices (<lumImage/lighting/IrradianceAlg.h>). (x, y, z) is
// taken as given: the polynomials are the basis only for unit directions.
#pragma once

#include <lumImage/Export.h>

#include <functional>

namespace lumImage {

/// The nine basis functions at (x, y, z), in coefficient order.
LUM_API void evaluateBand2Basis(double x, double y, double z, double out[9]);

/// The constant of basis function `index` (0 ... 8): the factor of its
/// polynomial (k0, k1, k1, k1, k2, k2, k20, k2, k22 of the header comment).
LUM_API double band2BasisConstant(int index);

/// The band l of coefficient `index`: 0 for index 0, 1 for 1 ... 3, 2 for
/// 4 ... 8 (and for any larger index).
LUM_API int band2BandOf(int index);

/// Solves the 9 x 9 system a x = b by Gaussian elimination with partial
/// pivoting; b is overwritten by x and a by the eliminated matrix. A singular
/// a divides by zero (the results are then infinite or NaN).
LUM_API void solve9x9(double a[9][9], double b[9]);

/// A rotation of directions: writes into `to` the turned direction of `from`.
using DirectionTurn = std::function<void(const double from[3], double to[3])>;

/// The coefficients of a function of bands 0 to 2 re-expressed in a turned
/// frame: `in` are its coefficients over directions m, `out` its coefficients
/// over the directions t = turn(m) (out(t) = in(m)). A rotation keeps each
/// band, so the function's values at a few generic directions fix the result:
/// with B[k][j] = Y_j(t_k) and A[k][i] = Y_i(m_k), B out = A in, solved in
/// the least-squares sense over 64 directions of a Fibonacci spiral (none lies
/// on a symmetry plane of the basis). Exact up to rounding for a rotation (a
/// turn may also round its directions, e.g. to float, and then stays within
/// that rounding); `turn` is called 64 times in order, on the caller's
/// thread. `in` and `out` may be the same array.
LUM_API void rotateBand2Coefficients(const double in[9], double out[9], const DirectionTurn& turn);

} // namespace lumImage
