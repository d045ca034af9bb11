// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The frames of the engines a bake is made for, the nine irradiance
// coefficients in each engine's convention, and cube maps in an engine's
// axes (docs/engines.md). Every engine frame is a rotation of the map frame
// (EnvironmentMap.h):
//
//   kLumImage   the map frame itself, +Z up; the coefficients stay in the
//               irradiance frame (-x, -y, z) and are radiance / pi
//   kThreeJs    (-y, z, -x): +Y up, the panorama's centre at +X, as three.js
//               shows a panorama with EquirectangularReflectionMapping
//   kGltf       (x, z, -y): +Y up, the panorama's centre at +Z
//   kFilament   (x, z, -y): as cmgen places a panorama (with its default
//               mirroring), +Y up, the panorama's centre at +Z
//
// The engine's direction of a map direction (x, y, z) is the triple shown;
// the conversions only permute and negate components, so they add no
// rounding.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/Linear.h>
#include <lumImage/host/ReferenceCount.h>

#include <optional>
#include <string>

namespace lumImage {

/// An engine whose frame and coefficient convention a bake follows.
enum class EngineFrame { kLumImage, kThreeJs, kGltf, kFilament };

/// The frame's key: "lumimage", "threejs", "gltf" or "filament".
LUM_API const char* engineFrameKey(EngineFrame frame);

/// The frame whose key is `key` (exactly, as engineFrameKey writes it);
/// nothing for any other text.
LUM_API std::optional<EngineFrame> engineFrameFromKey(const std::string& key);

/// The engine's direction for a map direction.
LUM_API lumLinear::VectorFlt mapToEngine(EngineFrame frame, const lumLinear::VectorFlt& map);
/// The map direction for an engine's direction: the inverse of mapToEngine.
LUM_API lumLinear::VectorFlt engineToMap(EngineFrame frame, const lumLinear::VectorFlt& engine);

/// The nine coefficients per channel (red, green, blue) in the library's
/// convention (radiance / pi projected in the irradiance frame, the order of
/// IrradianceAlg.h, as readIrradianceCoefficients reads them) turned into the
/// engine's frame (rotateBand2Coefficients, SHBand2.h, over the directions
/// rounded to float), scale and sign convention:
///
///   kLumImage   unchanged
///   kThreeJs    SphericalHarmonics3.coefficients: the radiance projected on
///               the real basis (0.282095, 0.488603 y, z, x, ...)
///   kGltf       EXT_lights_image_based irradianceCoefficients: the
///               irradiance (radiance convolved with the cosine lobe, bands
///               times pi, 2pi/3, pi/4) on the basis with the Condon-Shortley
///               phase (m = -1 and 1 negated)
///   kFilament   IndirectLight::Builder::irradiance(3, sh): cosine-convolved,
///               times 1/pi and pre-scaled by the basis constants, so that
///               the shader's sum of sh[i] times 1, y, z, x, xy, yz, 3z^2-1,
///               xz, x^2-y^2 is irradiance / pi
///
/// `in` and `out` must not overlap.
LUM_API void convertCoefficients(EngineFrame frame, const double in[3][9], double out[3][9]);

/// A one-line description of the convention convertCoefficients writes for
/// the frame, for the files that carry the coefficients.
LUM_API const char* coefficientConvention(EngineFrame frame);

/// The nine coefficients per channel of an irradiance record in the engine's
/// convention: readIrradianceCoefficients (IrradianceAlg.h), then
/// convertCoefficients.
LUM_API void engineIrradianceCoefficients(EngineFrame frame, const Irradiance& irradiance,
                                          double out[3][9]);

/// A specular map as a cube in an engine's frame (engineCube).
struct LUM_API EngineCube {
    /// A vertical cross in the library's layout (CrossMap.h) whose cell for
    /// axis A shows the engine's axis A; zero beside the faces.
    lum::Reference<Image> cross;
    /// The six faces, +X, -X, +Y, -Y, +Z, -Z of the engine (kCubeFaceKeys,
    /// CubeFaces.h), each in the OpenGL cube-map orientation of the engine's
    /// directions; for kThreeJs of (-x, y, z), which its CubeTexture lookup
    /// flips back.
    lum::Reference<Image> faces[6];
};

/// The matrix taking a direction of a cube file made for `frame` (the
/// direction its OpenGL cube-map lookup reads a texel at, as engineCube lays
/// the faces out) to the map frame: `map = m * file`. A signed permutation:
/// engineToMap, after the (-x, y, z) lookup of three.js for kThreeJs.
LUM_API void cubeFileToMap(EngineFrame frame, double m[3][3]);

/// `specular`, a latitude-longitude map with a kFloat3 image of at least one
/// pixel, as a cube in the engine's frame with faces of faceSize x faceSize
/// pixels (held at 1 or more): crossFromLatLong and cubeFaceFromLatLong
/// (CubeFaces.h) through engineToMap.
LUM_API EngineCube engineCube(EngineFrame frame, const EnvironmentMap& specular, int faceSize);

} // namespace lumImage
