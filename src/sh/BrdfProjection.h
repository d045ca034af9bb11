// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The BRDF projection over sample rows given one at a time, so that a
// reflectance whose rows repeat (an isotropic lobe repeats one row over every
// outgoing sample) can hand the projection one row per polar sample instead
// of 48 MB of copies.
#pragma once

#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <functional>

namespace lumImage {
namespace sh {

/// rows(a, b): the 200 samples [a][b][0 ... 199]. Called from the pool's
/// threads; it must be safe to call concurrently.
using BrdfRows = std::function<const FloatPixel3<double>*(int a, int b)>;

/// computeBrdfCoeffs of the samples the rows hold, bit for bit.
void computeBrdfCoeffsOfRows(const SHContext& context, const BrdfRows& rows,
                             BrdfArray& coefficients, int n);

} // namespace sh
} // namespace lumImage
