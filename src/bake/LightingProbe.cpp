// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Probe layouts and the probe the lighting takes.
#include <lumImage/bake/LightingProbe.h>

#include <lumImage/file/Failure.h>

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::Image;

// --- Layouts ----------------------------------------------------------------

lum::Reference<EnvironmentMap> attachMap(Image& image, Layout layout) {
    return lumImage::newEnvironmentMap(image, layout);
}

LightingProbe prepareProbe(ProbeFile file, const Console& console) {
    LightingProbe probe;
    const int w = file.image->width;
    const int h = file.image->height;
    probe.fileLayout = lumImage::classifyMapShape(w, h);
    // The lighting takes latitude-longitude maps and vertical crosses (it
    // filters large ones down to its working map itself); the other layouts
    // are remapped to latitude-longitude first.
    switch (probe.fileLayout) {
    case Layout::kLatLong:
    case Layout::kVerticalCross:
        probe.image = file.image;
        probe.layout = probe.fileLayout;
        break;
    case Layout::kSphere:
    case Layout::kHorizontalCross: {
        // By area (resampleByArea), at the probe's own detail up to
        // kLightingPanoramaWidth: the lighting reduces it to its working map,
        // and a panorama of a large probe's size would cost more memory than
        // the probe.
        lum::Reference<EnvironmentMap> map = attachMap(*file.image, probe.fileLayout);
        const int lw = std::min(lumImage::latLongWidthFor(*map), kLightingPanoramaWidth) & ~1;
        probe.image =
            lumImage::resampleByArea(file.rgb(), probe.fileLayout, Layout::kLatLong, lw, lw / 2);
        if (!probe.image)
            throw fileFailure(file.path, "cannot remap the probe to latitude-longitude");
        probe.layout = Layout::kLatLong;
        probe.remapped = true;
        console.note(file.path + ": " + mapShapeName(probe.fileLayout) +
                     " map, which the lighting does not take; remapped to a " + std::to_string(lw) +
                     " x " + std::to_string(lw / 2) + " latitude-longitude map");
        break;
    }
    default:
        throw fileFailure(file.path, "unsupported probe shape " + std::to_string(w) + " x " +
                                         std::to_string(h) +
                                         " (expected a 2:1 latitude-longitude map, a 3:4 or 4:3 "
                                         "cube cross or a square sphere map)");
    }
    probe.file = std::move(file);
    return probe;
}

lum::Reference<Image> latLongImageOf(const LightingProbe& probe) {
    if (probe.layout == Layout::kLatLong)
        return probe.image;
    const auto& image = static_cast<const RgbImage&>(*probe.image);
    lum::Reference<EnvironmentMap> map = attachMap(*probe.image, probe.layout);
    const int lw = std::min(lumImage::latLongWidthFor(*map), kLightingPanoramaWidth) & ~1;
    lum::Reference<Image> latLong =
        lumImage::resampleByArea(image, probe.layout, Layout::kLatLong, lw, lw / 2);
    if (!latLong)
        throw fileFailure(probe.file.path, "cannot remap the probe to latitude-longitude");
    return latLong;
}

} // namespace lumImage::bake
