// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/Resample.h>

namespace lumImage {

int workingMapBlurDiameter(int probeWidth) {
    return reductionBlurDiameter(probeWidth, kWorkingWidth);
}

lum::Reference<EnvironmentMap> makeWorkingMap(const EnvironmentMap& probe) {
    // The irradiance and the spherical-harmonic projection read kFloat3.
    if (!probe.image || probe.image->pixelType != kFloat3)
        return nullptr;
    return resampleToLatLong(probe, kWorkingWidth, kWorkingHeight);
}

} // namespace lumImage
