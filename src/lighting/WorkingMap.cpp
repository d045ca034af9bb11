// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/WorkingMap.h"

#include <lumImage/envmap/CrossMap.h>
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

namespace {

// A new kFloat3 latitude-longitude map of width x height, remapped from probe.
lum::Reference<EnvironmentMap> remapToLatLong(const EnvironmentMap& probe, int width, int height) {
    lum::Reference<Image> image(new TypedImage<FloatPixel3<float>>());
    image->allocate(width, height);
    lum::Reference<EnvironmentMap> map(newEnvironmentMap(*image));
    if (map)
        remap(probe, *map);
    return map;
}

// The width of the latitude-longitude panorama that holds as many pixels
// around the equator as the probe: four faces of a cross.
int panoramaWidth(const EnvironmentMap& probe) {
    if (probe.type != EnvironmentMap::kCross)
        return 0;
    const CrossMap& cross = static_cast<const CrossMap&>(probe);
    const int faceSize = cross.horizontal ? probe.image->width / 4 : probe.image->width / 3;
    return 4 * faceSize;
}

} // namespace

lum::Reference<EnvironmentMap> makeWorkingMap(const EnvironmentMap& probe) {
    const Image* source = probe.image.get();
    if (!source || source->pixelType != kFloat3)
        return nullptr;
    lum::Reference<Image> working;
    lum::Reference<EnvironmentMap> panorama;
    if (probe.type != EnvironmentMap::kLatLong) {
        // The remap takes one bilinear sample per working pixel. A cross with
        // much larger faces would be point-sampled, and a small bright source
        // (the sun) would be lost or counted several times over, so such a
        // cross goes to a panorama of its own resolution first and is then
        // filtered down like a latitude-longitude probe.
        const int width = panoramaWidth(probe);
        if (workingMapBlurDiameter(width) == 0)
            return remapToLatLong(probe, kWorkingWidth, kWorkingHeight);
        panorama = remapToLatLong(probe, width, width / 2);
        if (!panorama)
            return nullptr;
        source = panorama->image.get();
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
