// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The BRDF presets a bake is asked for by name ("phong:8", "ggx:0.3", "lambert"), their
// checks, and how the lighting computes.
#pragma once

#include <lumImage/bake/Bake.h>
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
/// "lambert"; throws Failure on anything else, "bad <argument> value ...":
/// `argument` is what the caller's user wrote it as (the tool's option, a
/// Python keyword).
BrdfChoice parseBrdf(const std::string& text, const std::string& argument = "--brdf");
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

/// What the 20 bands of the maps cut off of a lobe's view of one probe: the
/// probe reduced by area to the maps' 200 x 100 pixels (as the lighting's
/// working map is), whose direct convolution with a lobe
/// (lumImage::computeDirectSpecularMap) is what a map without a band limit
/// would show. The difference of a map from it is the light its bands leave
/// out, the rings included.
class MapBandLimit {
public:
    /// `probe` is the image the lighting takes (latitude-longitude or a
    /// cross), kFloat3.
    explicit MapBandLimit(const lumImage::Image& probe);
    /// sqrt(sum of w |map - direct|^2 / sum of w |direct|^2) over the map's
    /// pixels, w the solid angle of a pixel, |.| over the three colours; 0 for
    /// a lobe with less than kUncheckedLobeShare of its energy beyond band 20
    /// (not convolved: on one bright pixel, the sharpest light a probe can
    /// have, its map would be cut by 1 % RMS at most).
    double cutOff(const BrdfChoice& brdf, const lumImage::Image& map) const;

private:
    lum::Reference<lumImage::Image> reduced_;
};
/// Lobes with less of their energy beyond band kMapBands are not convolved.
constexpr double kUncheckedLobeShare = 1e-4;
/// A map rings and blurs visibly for its probe when its bands cut off more
/// than this (MapBandLimit::cutOff): the broad default lobes stay below
/// 0.2 % on the probes of data/probes, phong:64 reaches 2 % and ggx:0.3 7 %.
constexpr double kRingingShare = 0.01;
/// The warning for a map whose cut-off is above kRingingShare, naming the
/// remedies (a broader lobe; without a band window also --window hann or
/// cesaro), else empty.
std::string ringingWarning(const BrdfChoice& brdf, double cutOff, const std::string& window);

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
/// `probe` is a latitude-longitude kFloat3 image (one wider than
/// kLightingPanoramaWidth is reduced to that width by area first), `map` a
/// kFloat3 map.
MapCheck checkSpecularMap(const lumImage::Image& probe, const BrdfChoice& brdf,
                          const lumImage::Image& map);

} // namespace lumImage::bake
