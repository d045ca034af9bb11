// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The frames of the engines lumibl bakes for (docs/engines.md), the
// conversion of the nine irradiance coefficients into each engine's
// convention, the turn of a probe before baking, and cube maps in an engine's
// frame.
//
// Every engine frame is a rotation of the map frame (docs/conventions.md):
//
//   lumimage   the map frame itself, +Z up; the coefficients stay in the
//              irradiance frame (-x, -y, z) and are radiance / pi
//   threejs    (-y, z, -x): +Y up, the panorama's centre at +X, as three.js
//              shows a panorama with EquirectangularReflectionMapping
//   gltf       (x, z, -y): +Y up, the panorama's centre at +Z
//   filament   (x, z, -y): as cmgen places a panorama (with its default
//              mirroring), +Y up, the panorama's centre at +Z
#pragma once

#include <lumImage/bake/Lighting.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Linear.h>

#include <string>
#include <utility>
#include <vector>

namespace lumImage::bake {

/// The library version the outputs name (the project's version).
constexpr const char* kLumImageVersion = "0.1.0";

enum class EngineFrame { kLumImage, kThreeJs, kGltf, kFilament };

/// "lumimage", "threejs", "gltf", "filament"; throws Failure on anything else.
EngineFrame parseFrame(const std::string& text);
const char* frameKey(EngineFrame frame);

/// The engine's direction for a map direction, and back.
lumLinear::VectorFlt mapToEngine(EngineFrame frame, const lumLinear::VectorFlt& map);
lumLinear::VectorFlt engineToMap(EngineFrame frame, const lumLinear::VectorFlt& engine);

/// The nine coefficients per channel (red, green, blue) in the library's
/// convention (radiance / pi projected in the irradiance frame, basis order
/// (0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2)) turned
/// into the engine's frame, scale and sign convention:
///
///   lumimage   unchanged
///   threejs    SphericalHarmonics3.coefficients: the radiance projected on
///              the real basis (0.282095, 0.488603 y, z, x, ...)
///   gltf       EXT_lights_image_based irradianceCoefficients: the
///              irradiance (radiance convolved with the cosine lobe, bands
///              times pi, 2pi/3, pi/4) on the basis with the Condon-Shortley
///              phase (m = -1 and 1 negated)
///   filament   IndirectLight::Builder::irradiance(3, sh): cosine-convolved,
///              times 1/pi and pre-scaled by the basis constants, so that
///              the shader's sum of sh[i] times 1, y, z, x, xy, yz, 3z^2-1,
///              xz, x^2-y^2 is irradiance / pi
void convertCoefficients(EngineFrame frame, const double in[3][9], double out[3][9]);

/// A short text of the convention convertCoefficients writes, for the JSON.
const char* coefficientConvention(EngineFrame frame);

/// How a probe is turned before baking.
struct ProbeTurn {
    /// The probe's up axis in map directions: false for +Z (no turn), true
    /// for +Y, which a quarter turn about +X takes to +Z (and +Z to -Y).
    bool upIsY = false;
    /// Then a turn about +Z by this many degrees, counter-clockwise seen
    /// from above (the right-hand rule): +X goes toward +Y, and the picture
    /// of a latitude-longitude panorama moves to the left.
    double degrees = 0.0;

    bool identity() const { return !upIsY && degrees == 0.0; }
    /// The turned direction of a map direction.
    lumLinear::VectorFlt apply(const lumLinear::VectorFlt& d) const;
    /// The map direction that apply() takes to d.
    lumLinear::VectorFlt invert(const lumLinear::VectorFlt& d) const;
};

/// A new width x width/2 latitude-longitude kFloat3 image of `map` turned by
/// `turn` (bilinear samples of a latitude-longitude map, nearest pixels of
/// other layouts).
lumImage::Image* turnProbe(const lumImage::EnvironmentMap& map, const ProbeTurn& turn, int width);

/// Replaces the probe's lighting image by the turned latitude-longitude
/// panorama (as wide as the probe, or four faces for a cross); nothing for
/// an identity turn.
void turnLightingProbe(LightingProbe& probe, const ProbeTurn& turn);

/// The cube faces in the order +X, -X, +Y, -Y, +Z, -Z of the engine's axes.
const char* const kFaceNames[6] = {"px", "nx", "py", "ny", "pz", "nz"};

/// A specular (latitude-longitude, kFloat3) map as a cube in the engine's
/// frame: `cross` a vertical cross in the library's layout whose cell for
/// axis A shows the engine's axis A, and `faces` the six faces, +X first,
/// face pixel (i, j) with j counted from the top of the picture, in the
/// OpenGL cube-map orientation of the engine's directions (three.js: of
/// (-x, y, z), which its CubeTexture lookup flips back). Images bottom row
/// first, like every image of the library.
void engineCube(EngineFrame frame, const lumImage::EnvironmentMap& specular, int faceSize,
                lum::Reference<lumImage::Image>& cross,
                std::vector<lum::Reference<lumImage::Image>>& faces);

/// The OpenGL cube-map direction of face f (0 ... 5 for +X ... -Z) at
/// sc, tc in [-1, 1] (tc growing down the picture), not normalised.
lumLinear::VectorFlt cubeFaceDirection(int face, float sc, float tc);

/// Text attributes stored in the header of an OpenEXR file.
using ExrAttributes = std::vector<std::pair<std::string, std::string>>;

/// writeExr with attributes.
void writeDescribedExr(OutputFile& out, const RgbImage& image, const ExrAttributes& attributes);

/// The path of `target` relative to the folder `fromDir` (both may be
/// relative to the current folder); `target` made absolute when the two
/// share nothing but the root.
std::string relativePath(const std::string& fromDir, const std::string& target);

} // namespace lumImage::bake
