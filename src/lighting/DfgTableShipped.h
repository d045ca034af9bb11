// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// computeDfgTable gives its most used size from a copy integrated once and
// shipped with the library (DfgTable128.inc); this integrates any size anew.
#pragma once

#include <lumImage/image/TypedImage.h>

namespace lumImage {

/// The size of the shipped table.
inline constexpr int kShippedDfgSize = 128;

/// The table computeDfgTable describes, integrated now (on the thread pool,
/// the same bits for every thread count).
void integrateDfgTable(int size, TypedImage<FloatPixel3<float>>& out);

} // namespace lumImage
