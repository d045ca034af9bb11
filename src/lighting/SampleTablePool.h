// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The process-wide pool of BRDF sample tables. One spare sample table (48 MB)
// is kept while any lighting object lives, so that a specular-map miss reuses
// pages already faulted in instead of allocating, faulting and unmapping the
// table each time. A miss that finds the spare taken (another thread's miss)
// allocates its own.
#pragma once

#include <lumImage/host/ArrayN.h>
#include <lumImage/image/PixelTypes.h>

#include <memory>
#include <utility>

namespace lumImage {

/// A BRDF sample table (100 x 100 x 200) or coefficient table (21 x 21 x 21).
using BrdfTable = lumUtil::ArrayN<3, FloatPixel3<double>>;

/// The spare sample table, or a new one when the spare is taken. Any thread.
std::unique_ptr<BrdfTable> takeSampleTable();
/// Keeps `table` as the spare if there is none and a lighting object lives;
/// frees it otherwise. Any thread.
void returnSampleTable(std::unique_ptr<BrdfTable> table);
/// Counts the lighting objects (+1 when one is made, -1 when one is
/// destroyed); the spare is freed when the last one goes.
void countLightingObject(int change);

/// Hands the sample table back when the BRDF work is done or fails.
struct SampleTableLease {
    std::unique_ptr<BrdfTable> table = takeSampleTable();
    ~SampleTableLease() { returnSampleTable(std::move(table)); }
};

} // namespace lumImage
