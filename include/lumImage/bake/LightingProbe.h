// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Probe layouts, and a probe file made ready for the lighting object.
#pragma once

#include <lumImage/bake/Console.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/file/ProbeIO.h>

#include <memory>
#include <string>
#include <vector>

namespace lumImage::bake {

// --- Layouts ----------------------------------------------------------------

/// A probe's layout: the library's classification by shape
/// (lumImage::classifyMapShape), which the lighting's own classifier follows.
using Layout = lumImage::MapShape;

/// A map over `image` in the given layout (the horizontal cross included,
/// which the lighting does not take), with the image's wrap flags set; null
/// when the image does not have that layout's shape.
lum::Reference<lumImage::EnvironmentMap> attachMap(lumImage::Image& image, Layout layout);

/// The widest panorama the bake makes of a probe (a sphere map or horizontal
/// cross for the lighting, a cross for the check, a turned probe): far more
/// detail than the 200 x 100 working map needs, and 25 MB of pixels.
constexpr int kLightingPanoramaWidth = 2048;

/// A probe ready for the lighting object: the image it accepts (latitude-
/// longitude or vertical cross), after remapping other layouts.
struct LightingProbe {
    ProbeFile file;
    Layout fileLayout = Layout::kUnknown;
    /// The image handed to setLightProbe.
    lum::Reference<lumImage::Image> image;
    Layout layout = Layout::kUnknown;
    /// Set when the file's layout was remapped to latitude-longitude.
    bool remapped = false;
};

/// Classifies the probe and remaps a sphere or horizontal cross to
/// latitude-longitude by area (resampleByArea) at its own detail, at most
/// kLightingPanoramaWidth wide (with a note). Throws Failure for other shapes.
LightingProbe prepareProbe(ProbeFile file, const Console& console);
/// The probe the lighting takes as a latitude-longitude image: the image
/// itself, or a vertical cross resampled by area at its own detail, at most
/// kLightingPanoramaWidth wide.
lum::Reference<lumImage::Image> latLongImageOf(const LightingProbe& probe);

} // namespace lumImage::bake
