// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The working map of the exact quadrature: an area reduction that weighs
// every source pixel by the share of its solid angle inside each result
// pixel (the area resize of envmap/AreaResize.h, weighed in whole units).
#include "lighting/WorkingMap.h"

#include "envmap/AreaResize.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>

namespace lumImage {

TypedImage<FloatPixel3<float>>* reduceLatLongExactly(const TypedImage<FloatPixel3<float>>& src,
                                                     int width, int height) {
    auto* out = new TypedImage<FloatPixel3<float>>();
    out->allocate(width, height);
    if (width < 1 || height < 1)
        return out;
    if (src.width < 1 || src.height < 1 || !src.pixels) {
        for (size_t i = 0; i < out->pixelCount(); ++i)
            out->pixels[i] = FloatPixel3<float>(0.0f, 0.0f, 0.0f);
        return out;
    }
    // Overlaps counted in whole units, so that the weights are exact shares
    // of the cells and the thin bands at the poles keep their digits.
    resizeLatLongByArea(src, AreaWeighing::kWholeUnits, *out);
    return out;
}

lum::Reference<EnvironmentMap> makeExactWorkingMap(const EnvironmentMap& probe) {
    if (!probe.image || probe.image->pixelType != kFloat3 || probe.image->width < 1 ||
        probe.image->height < 1)
        return nullptr;
    lum::Reference<EnvironmentMap> panorama;
    const Image* source = probe.image.get();
    if (probe.type != EnvironmentMap::kLatLong) {
        const int width = latLongWidthFor(probe);
        panorama = remapToLatLong(probe, width, width / 2);
        if (!panorama)
            return nullptr;
        source = panorama->image.get();
    }
    lum::Reference<Image> reduced(
        reduceLatLongExactly(static_cast<const TypedImage<FloatPixel3<float>>&>(*source),
                             kWorkingWidth, kWorkingHeight));
    return lum::Reference<EnvironmentMap>(newEnvironmentMap(*reduced, MapShape::kLatLong));
}

} // namespace lumImage
