// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The specular map seen from the pole of the frame, without the whole
// reflection map. Seen along +z (t = s = 0), every basis function with q != 0
// vanishes exactly (its polar factor carries sin^|q| 0), so the evaluation
// reads only the eleven zonal coefficients (p, 0) of each record. This path
// builds just those, with the same sums in the same order as the whole map,
// and evaluates them as computeSpecularMap does: a tenth of the rotation work
// and 5 MB instead of 58 MB of records.
#pragma once

#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <vector>

namespace lumImage {
namespace sh {

/// Coefficients (p, 0), p = 0 ... 10, of every pixel of a 200 x 100
/// reflection map: record (a, b) at (a * 200 + b) * 11.
struct ZonalReflectionMap {
    int width = 0, height = 0;
    std::vector<FloatPixel3<double>> coeffs;
};

/// The zonal coefficients of the reflection map computeReflectionCoeffs
/// would build (bit for bit), with the same progress values (0.5, 0.75,
/// 0.9) and checkpoints. Leaves `out` empty when the context has no rotation
/// table.
void computeZonalReflectionCoeffs(const SHContext& context, const LightCoeffs& lightCoeffs,
                                  const BrdfArray& brdfCoeffs, int lightOrder,
                                  ZonalReflectionMap& out, lumUtil::Progress* progress);

/// computeSpecularMap of the whole map for the direction (0, 0, 1), bands
/// 0 ... order, from its zonal coefficients; `out` becomes width x height.
void computePoleSpecularMap(const SHContext& context, const ZonalReflectionMap& zonal, int order,
                            double scale, TypedImage<FloatPixel3<float>>& out);

} // namespace sh
} // namespace lumImage
