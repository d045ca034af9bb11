// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The tool's side of the lighting pipeline: BRDF presets named on the command
// line, probe layouts, the rotation table, and the irradiance record read
// back as coefficients and as a picture.
#pragma once

#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Console.h>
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

// --- BRDFs ------------------------------------------------------------------

/// A reflectance preset chosen on the command line.
struct BrdfChoice {
    /// As the user writes it: "phong:8", "ggx:0.3", "lambert".
    std::string label;
    /// For file names: "phong-8", "ggx-0.3", "lambert".
    std::string tag;
    std::shared_ptr<lumImage::LobeReflectance> reflectance;
};

/// Parses "phong:EXPONENT" (1 ... 16777215), "ggx:ROUGHNESS" (0 < r <= 1) or
/// "lambert"; throws Failure on anything else.
BrdfChoice parseBrdf(const std::string& text);
/// The BRDFs baked when none is named: a sharp and a broad glossy lobe of each
/// family and the diffuse lobe, from sharpest to broadest.
std::vector<std::string> defaultBrdfs();
/// "lambert", "phong:8", "ggx:0.3" for a preset key, "key 0x..." otherwise.
std::string describeKey(int key);

// --- How the lighting computes ----------------------------------------------

/// Sets the library's thread count (when the options name one): before the
/// rotation table loads, which runs on the pool.
void applyThreadCount(const LightingOptions& options);
/// Sets the quadrature and the band window of a lighting object.
void configureLighting(lumImage::ImageBasedLighting& lighting, const LightingOptions& options);

/// The lighting bands of the specular maps (0 ... 20).
constexpr int kMapBands = 20;
/// A lobe is sharper than the maps hold when more than this share of its
/// energy lies beyond band kMapBands (the complement of the 97 % by which the
/// library's order analysis judges a BRDF's bands).
constexpr double kSharpLobeShare = 0.03;
/// The share of the lobe's energy beyond band kMapBands.
double lobeShareBeyondMapBands(const BrdfChoice& brdf);
/// The warning for a lobe whose share is above kSharpLobeShare, else empty.
std::string sharpLobeWarning(const BrdfChoice& brdf, double share);

/// A specular map against the direct convolution of the probe at its own
/// resolution (lumImage::computeDirectSpecularMap at the map's pixel centres).
struct MapCheck {
    /// sqrt(sum of w |map - reference|^2 / sum of w |reference|^2), w the
    /// solid angle of a map pixel, |.| over the three colours.
    double relativeRms = 0.0;
    /// The largest difference of a sample over the largest reference sample.
    double relativeMax = 0.0;
    /// Seconds the direct convolution took.
    double seconds = 0.0;
};
/// `probe` is a latitude-longitude kFloat3 image, `map` a kFloat3 map.
MapCheck checkSpecularMap(const lumImage::Image& probe, const BrdfChoice& brdf,
                          const lumImage::Image& map);

// --- Layouts ----------------------------------------------------------------

/// A probe's layout: the library's classification by shape
/// (lumImage::classifyMapShape), which the lighting's own classifier follows.
using Layout = lumImage::MapShape;

/// "latitude-longitude", "vertical cross", "horizontal cross", "sphere",
/// "unrecognised".
const char* layoutName(Layout layout);
/// "latlong", "cross", "hcross", "sphere", "unknown": for --json and --layout.
const char* layoutKey(Layout layout);

/// A map over `image` in the given layout (the horizontal cross included,
/// which the lighting does not take), with the image's wrap flags set; null
/// when the image does not have that layout's shape.
lum::Reference<lumImage::EnvironmentMap> attachMap(lumImage::Image& image, Layout layout);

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
/// latitude-longitude (with a note). Throws Failure for other shapes.
LightingProbe prepareProbe(ProbeFile file, const Console& console);
/// The probe the lighting takes as a latitude-longitude image at its own
/// detail: the image itself, or a vertical cross remapped.
lum::Reference<lumImage::Image> latLongImageOf(const LightingProbe& probe);

// --- Files next to the tool ----------------------------------------------------

/// The folder of the running executable.
std::string executableFolder();
/// The default probe that ships with the tool; throws Failure if it is gone.
std::string defaultProbePath();
/// Finds the rotation table next to the installed library (or in the build
/// tree), else in the user's cache folder, building it there on first use
/// with a note. `explicitPath` (from --rotation-table) wins when given. Loads
/// it into the library and returns its path; throws Failure when no table can
/// be loaded.
std::string loadRotationTable(const Console& console, const std::string& explicitPath);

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
