// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The separable area resize of latitude-longitude maps behind
// areaResizeLatLong (AreaResample.h) and the working map of the exact
// quadrature (reduceLatLongExactly, lighting/WorkingMap.h).
//
// Source column x covers [x / W, (x + 1) / W] of a turn and result column j
// [j / w, (j + 1) / w]; source row y covers polar angles [y pi / H,
// (y + 1) pi / H] and result row i [i pi / h, (i + 1) pi / h]. Each source
// pixel is constant over its cell, so a result pixel is the mean of the
// sources it overlaps, weighted by the overlap's length across and by the
// solid angle of the overlapping band down: the columns first (a sum of
// weight times pixel per source row, in double), then the rows (a sum of
// weight times column mean, times the row's scale, rounded to float). Both
// weighings below compute the same means; they round differently, and each
// keeps the bits its users have always had.
#pragma once

#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// How the overlaps are weighed.
enum class AreaWeighing {
    /// Overlap lengths as fractions of [0, 1] in double, band solid angles
    /// as sin((b - 0.5) pi) - sin((a - 0.5) pi); every weight divided by the
    /// sum of its result pixel's weights (lengths where a band's solid angle
    /// rounds to nothing), a row scale of 1.
    kNormalised,
    /// Overlaps counted in whole units of 1 / (W w) of a turn and pi / (H h)
    /// of polar angle; across, the shared units over W; down, the band's solid
    /// angle as 2 sin((lo + hi) k / 2) sin((hi - lo) k / 2), k = pi / (H h),
    /// which keeps thin bands near the poles exact, and the row scaled by one
    /// over the sum of its weights (0 for none).
    kWholeUnits,
};

/// Overwrites every pixel of `out` (allocated to the result size, at least
/// one pixel) with the area resize of `src` (at least one pixel).
void resizeLatLongByArea(const TypedImage<FloatPixel3<float>>& src, AreaWeighing weighing,
                         TypedImage<FloatPixel3<float>>& out);

} // namespace lumImage
