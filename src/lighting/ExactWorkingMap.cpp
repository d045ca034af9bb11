// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The working map of the exact quadrature: an area reduction that weighs
// every source pixel by the share of its solid angle inside each result
// pixel (for a latitude-longitude probe the area resize of
// envmap/AreaResize.h, weighed in whole units; for a cross the resampler by
// area of AreaResample.h).
#include "lighting/WorkingMap.h"

#include "envmap/AreaResize.h"

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>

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
    const auto& image = static_cast<const TypedImage<FloatPixel3<float>>&>(*probe.image);
    lum::Reference<Image> reduced;
    if (probe.type == EnvironmentMap::kLatLong) {
        reduced = reduceLatLongExactly(image, kWorkingWidth, kWorkingHeight);
    } else {
        // Straight into the working map by the areas the probe's pixels share
        // with its pixels (resampleByArea), with no panorama of the probe's
        // own size in between: a small sun is kept whole, and the memory is
        // the working map's.
        reduced = resampleByArea(image, classifyMapShape(image.width, image.height),
                                 MapShape::kLatLong, kWorkingWidth, kWorkingHeight);
        if (!reduced)
            return nullptr;
    }
    return lum::Reference<EnvironmentMap>(newEnvironmentMap(*reduced, MapShape::kLatLong));
}

} // namespace lumImage
