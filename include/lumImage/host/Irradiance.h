// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Linear.h>

namespace lumImage {

/// Diffuse lighting as three 4x4 matrices, one per colour channel: the light
/// for a unit normal n is (n, 1)^T M (n, 1). Plain data.
struct LUM_API Irradiance {
    lumLinear::ProjMatrix red, green, blue;

    Irradiance() = default;
    /// Sets all 48 values to 0: no lighting.
    void clear();
};

} // namespace lumImage
