// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/image/TypedImage.h>

namespace lumImage {

int workingMapBlurDiameter(int probeWidth) {
    // The scale is rounded to float before the comparison and the division, so
    // that a width of 600 (scale just above 1/3) gives 3, not 4.
    const float scale = float(double(kWorkingWidth) / double(float(probeWidth)));
    if (!(scale < 0.5f))
        return 0;
    return int(1.0 / double(scale) + 1.0);
}

lum::Reference<EnvironmentMap> makeWorkingMap(const EnvironmentMap& probe) {
    const Image* source = probe.image.get();
    if (!source || source->pixelType != kFloat3)
        return nullptr;
    lum::Reference<Image> working;
    if (probe.type != EnvironmentMap::kLatLong) {
        working = new TypedImage<FloatPixel3<float>>();
        working->allocate(kWorkingWidth, kWorkingHeight);
        working->setWrap(true, false);
        lum::Reference<EnvironmentMap> map(newEnvironmentMap(*working));
        if (map)
            remap(probe, *map);
        return map;
    }
    // The bilinear resize reads four source pixels per output pixel; a much
    // wider probe is blurred first so that those pixels carry pre-filtered
    // values.
    lum::Reference<Image> blurred;
    const int diameter = workingMapBlurDiameter(source->width);
    if (diameter > 0) {
        blurred = source->createEmpty();
        imageBlur(*source, *blurred, diameter, false, false);
        source = blurred.get();
    }
    working = resize(*source, kWorkingWidth, kWorkingHeight);
    if (!working || working->pixelType != kFloat3)
        return nullptr;
    return newEnvironmentMap(*working);
}

} // namespace lumImage
