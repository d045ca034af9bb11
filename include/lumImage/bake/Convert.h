// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Probes as files: converted between layouts and sizes, described, and the
// packet files a bake saved read back. Failures throw Failure (Bake.h).
#pragma once

#include <lumImage/bake/Console.h>
#include <lumImage/host/Irradiance.h>

#include <string>
#include <vector>

namespace lumImage::bake {

/// What convertProbe writes.
struct ConvertOptions {
    std::string probe;
    /// .exr, .hdr or .pfm (by its extension).
    std::string output;
    /// "latlong", "cross", "sphere" or empty for the probe's own layout.
    std::string layout;
    /// Output width in pixels; 0 keeps the probe's resolution.
    int size = 0;
    /// Write OpenEXR halves instead of floats.
    bool half = false;
};

/// What convertProbe wrote.
struct ConvertResult {
    std::string written;
    /// mapShapeKey() and mapShapeName() of the result.
    std::string layoutKey;
    std::string layoutName;
    int width = 0;
    int height = 0;
};

/// Converts a probe: at the same size and layout a copy of its pixels;
/// otherwise each result pixel is the light of the area it covers
/// (lumImage::resampleByArea), so the mean radiance and a small bright sun
/// survive. Warnings about the file go to the console.
ConvertResult convertProbe(const ConvertOptions& options, const Console& console);

/// What `lumibl info` says of a probe.
struct ProbeInfo {
    std::string path;
    std::string format;
    std::string sampleType;
    int width = 0;
    int height = 0;
    /// mapShapeKey() and mapShapeName() of its shape.
    std::string layoutKey;
    std::string layoutName;
    bool layoutKnown = false;
    /// The lighting takes the layout as it is (latitude-longitude or vertical
    /// cross); others are remapped first.
    bool lightingAccepts = false;
    /// Luminance (0.2125 R + 0.7154 G + 0.0721 B) over the pixels that show a
    /// direction.
    float minLuminance = 0.0f;
    float maxLuminance = 0.0f;
    float minPositiveLuminance = 0.0f;
    /// log2(max / smallest positive), 0 when there is none.
    double dynamicRangeStops = 0.0;
    /// Mean colour, by solid angle when `weightedBySolidAngle`, else by pixel.
    double averageColour[3] = {0, 0, 0};
    bool weightedBySolidAngle = false;
    long long negativePixels = 0;
    long long nonFiniteSamples = 0;
};

/// Reads a probe and measures it. Warnings about the file go to the console.
ProbeInfo describeProbe(const std::string& path, const Console& console);

/// What a packet file saved by a bake holds.
struct SavedLighting {
    bool usable = false;
    /// The probe's size and layout ("latlong" or "cross"); 0 x 0 for none.
    int probeWidth = 0;
    int probeHeight = 0;
    bool probeIsCross = false;
    lumImage::Irradiance irradiance;
    struct Map {
        int key = 0;
        /// describeKey(key).
        std::string brdf;
        /// 0 x 0 when the entry holds no map.
        int width = 0;
        int height = 0;
    };
    std::vector<Map> maps;
};

/// Reads a packet file written by a bake's save.
SavedLighting inspectSavedLighting(const std::string& path);

/// Writes the rotation-matrix table at `path`, with a progress bar.
void writeRotationTableFile(const std::string& path, const Console& console);

} // namespace lumImage::bake
