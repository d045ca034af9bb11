// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Grid constants and the rotation-table layout, for the library's own inner
// loops; the tables themselves are in <lumImage/sh/SHContext.h>.
#pragma once

#include <lumImage/host/MathConstants.h>
#include <lumImage/sh/SHBasis.h>
#include <lumImage/sh/SHContext.h>

#include <complex>
#include <memory>

namespace lumImage {
namespace sh {

constexpr int kBands = 21; // bands 0 ... 20
constexpr int kThetaSamples = 100;
constexpr int kPhiSamples = 200;
constexpr int kOrders = 41; // m = -20 ... 20
using numbers::kFourPi;
using numbers::kPi;
using numbers::kTwoPi;
/// The polar (and azimuth) step of the sampled grids, pi / 100.
constexpr double kPiOver100 = kPi / 100.0;
/// The rounded sqrt 2 of the sampled real basis.
constexpr double kRoundedSqrt2 = 1.4142136;

/// Correctly rounded sqrt 2 and sqrt pi, set when the library is loaded.
extern const double sqrt2;
extern const double sqrtPi;

/// Doubles in the rotation table: 100 polar samples of [21][41][41].
constexpr long kRotationTableSize = long(kBands) * kOrders * kOrders * kThetaSamples;
static_assert(kRotationTableSize == SHContext::kRotationTableSize, "one table layout");

/// The process's rotation table (null while none is loaded), and its
/// replacement. Both may be called from any thread; a table is handed over
/// only once it is completely filled.
std::shared_ptr<const double[]> processRotationTable();
void setProcessRotationTable(std::shared_ptr<const double[]> table);

/// The column q = 0 of a rotation table, [k][coeffIndex(l, m)] (100 x 441),
/// gathered on the pool.
std::shared_ptr<const double[]> zonalColumnOf(const double* table);

/// Position of entry (l, m1, m2, k) in the rotation table. The polar sample
/// is outermost: one reflection-map row reads the matrices of its own sample
/// only, and keeping those 282 KB together lets each worker read its rows'
/// matrices from its own cache instead of gathering them at a stride of 100
/// doubles from the whole table.
inline long rotationIndex(int l, int m1, int m2, int k) {
    return ((long(k) * kBands + l) * kOrders + m1 + 20) * kOrders + m2 + 20;
}

} // namespace sh
} // namespace lumImage
