// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lighting side of a bake: BRDF presets by name, probe layouts, the
// shipped data files, and the irradiance record read back as coefficients.
#pragma once

#include <lumImage/bake/Brdfs.h>
#include <lumImage/bake/Console.h>
#include <lumImage/bake/DataFiles.h>
#include <lumImage/bake/LightingProbe.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/ReflectancePresets.h>

#include <memory>
#include <string>
#include <vector>

namespace lumImage::bake {

// --- Irradiance -------------------------------------------------------------

/// The nine coefficients per channel (red, green, blue), basis order (0,0),
/// (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2), read back from
/// the irradiance matrices (they are linear in the coefficients).
void irradianceCoefficients(const lumImage::Irradiance& irradiance, double out[3][9]);
/// The diffuse light for a unit normal given in map directions (the matrices
/// take normals mirrored in x and y).
lumImage::FloatPixel3<float> evaluateIrradiance(const lumImage::Irradiance& irradiance,
                                                const lumLinear::VectorFlt& normal);

/// Bilinear lookup of a kFloat3 latitude-longitude map in a direction,
/// wrapping around in longitude.
lumImage::FloatPixel3<float> sampleLatLong(const lumImage::EnvironmentMap& map,
                                           const lumLinear::VectorFlt& dir);
/// The same at the map coordinates (u, v) of LatLongMap::dirToCoord.
lumImage::FloatPixel3<float> sampleLatLongAt(const lumImage::EnvironmentMap& map, float u, float v);

} // namespace lumImage::bake
