// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Probe acceptance, shared by the lighting object (setLightProbe) and its
// persistence (readSubPacket); defined with the object in
// ImageBasedLighting.cpp.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/Image.h>

namespace lumImage {

/// Classifies a probe image. Returns a map with its initial count, or null with
/// `error` set. A sphere map is recognised but refused; destroying it drops the
/// reference it took on the image.
EnvironmentMap* validateLightProbe(Image* image, lumUtil::Error& error);

} // namespace lumImage
