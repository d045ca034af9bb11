// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The engine frames of a bake (lumImage/lighting/EngineFrame.h holds the
// frames, their coefficient conventions and cubes): the frame named on the
// command line, the probe turned before baking, and the described map files.
#pragma once

#include <lumImage/bake/LightingProbe.h>
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/ProbeTurn.h>
#include <lumImage/file/Paths.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/lighting/EngineFrame.h>

#include <string>
#include <utility>
#include <vector>

namespace lumImage::bake {

/// The library version the outputs name (the project's version).
constexpr const char* kLumImageVersion = "0.1.0";

using lumImage::EngineFrame;
using lumImage::ProbeTurn;

/// The frame of a key ("lumimage", "threejs", "gltf", "filament"); throws
/// Failure on anything else.
EngineFrame parseFrame(const std::string& text);

/// Replaces the probe's lighting image by the turned latitude-longitude
/// panorama of latLongImageOf (a cross resampled by area), as wide as that
/// panorama up to kLightingPanoramaWidth (a wider one reduced by area first);
/// nothing for an identity turn.
void turnLightingProbe(LightingProbe& probe, const ProbeTurn& turn);

/// Text attributes stored in the header of an OpenEXR file, in order.
using ExrAttributes = std::vector<std::pair<std::string, std::string>>;

/// writeExr (32-bit floats) with attributes.
void writeDescribedExr(OutputFile& out, const RgbImage& image, const ExrAttributes& attributes);

} // namespace lumImage::bake
