// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The subcommands of lumibl. Each throws Failure on error; main() turns it
// into one line on standard error and exit status 1.
#pragma once

#include "Terminal.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumibl {

/// How the lighting is computed: --quadrature, --window and --threads.
struct LightingOptions {
    /// "exact" or "rectangle" (the host's stated results).
    std::string quadrature = "exact";
    /// "none", "hann" or "cesaro": the band window of the specular maps.
    std::string window = "none";
    /// Threads of the library's pool; 0 keeps its default (the CPU affinity
    /// mask).
    int threads = 0;
};

struct BakeOptions {
    /// Empty: the default probe that ships with the tool.
    std::string probe;
    std::string outDir = ".";
    /// Empty: defaultBrdfs().
    std::vector<std::string> brdfs;
    /// Packet file to save the lighting object into; empty for none.
    std::string save;
    bool preview = true;
    /// --rotation-table; empty to look for it.
    std::string rotationTable;
    LightingOptions lighting;
    /// --check: compare every map with the direct convolution of the probe.
    bool check = false;
    /// --frame: the engine convention of the coefficients and cube maps.
    std::string frame = "lumimage";
    /// --up: the probe's up axis, "+Z" or "+Y".
    std::string up = "+Z";
    /// --rotate: degrees about the up axis (docs/engines.md).
    double rotate = 0.0;
    /// --cube: face size of the cube outputs; 0 for none.
    int cube = 0;
};

struct PreviewOptions {
    std::string probe;
    /// Empty: <name>.preview.png in the current folder.
    std::string output;
    std::vector<std::string> brdfs;
    std::string rotationTable;
    LightingOptions lighting;
};

struct ConvertOptions {
    std::string probe;
    std::string output;
    /// "latlong", "cross", "sphere" or empty for the probe's own layout.
    std::string layout;
    /// Output width in pixels; 0 keeps the probe's resolution.
    int size = 0;
    /// Write OpenEXR halves instead of floats.
    bool half = false;
};

/// What one bake wrote: the document `lumibl bake --json` prints (the
/// irradiance record with the command line's paths, "written" and
/// "rotationTable") and the lines it prints without --json.
struct BakeResult {
    nlohmann::json document;
    std::vector<std::string> lines;
};

/// Bakes one probe and writes its outputs; prints nothing on standard output.
/// Throws Failure on error, leaving every output untouched.
BakeResult bakeProbe(const BakeOptions& options, const Console& console);
/// bakeProbe, then its document (--json) or its lines on standard output.
void runBake(const BakeOptions& options, const Console& console);
void runPreview(const PreviewOptions& options, const Console& console);
void runConvert(const ConvertOptions& options, const Console& console);
void runInfo(const std::string& probe, const Console& console);
void runRotationTable(const std::string& path, const Console& console);
void runInspect(const std::string& path, const Console& console);

} // namespace lumibl
