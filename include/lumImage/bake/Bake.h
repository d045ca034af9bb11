// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The bake: a light probe file in, the lighting computed, and the maps, the
// irradiance record, the preview and the saved lighting written out. This is
// the API that `lumibl bake`, `lumimage.bake` and C++ hosts share; it writes
// files and reports through a Console, and never prints.
//
// Errors: every function here throws lumImage::bake::Failure, whose message
// is one line naming the file at fault, and leaves every output untouched
// (outputs are staged and committed together, see OutputFile.h). Running out
// of memory throws std::bad_alloc.
#pragma once

#include <lumImage/bake/Chains.h>
#include <lumImage/bake/Console.h>
#include <lumImage/host/Irradiance.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumImage::bake {

/// How the lighting is computed.
struct LightingOptions {
    /// "exact" or "rectangle" (the host's stated results).
    std::string quadrature = "exact";
    /// "none", "hann" or "cesaro": the band window of the specular maps.
    std::string window = "none";
    /// Threads of the library's pool; 0 keeps its default (the CPU affinity
    /// mask).
    int threads = 0;
};

/// What one bake computes and writes.
struct BakeOptions {
    /// Empty: the default probe that ships with the library.
    std::string probe;
    std::string outDir = ".";
    /// Empty: defaultBrdfs().
    std::vector<std::string> brdfs;
    /// Packet file to save the lighting object into; empty for none. A file
    /// name alone is saved in outDir, a path with a folder as given
    /// (packetPath).
    std::string save;
    bool preview = true;
    /// The rotation table to load; empty to look for it
    /// (loadRotationTable).
    std::string rotationTable;
    LightingOptions lighting;
    /// Compare every map with the direct convolution of the probe.
    bool check = false;
    /// The engine convention of the coefficients and cube maps: "lumimage",
    /// "threejs", "gltf" or "filament".
    std::string frame = "lumimage";
    /// The probe's up axis, "+Z" or "+Y".
    std::string up = "+Z";
    /// Degrees about the up axis (docs/engines.md).
    double rotate = 0.0;
    /// Face size of the cube outputs; 0 for none.
    int cube = 0;
    /// The prefiltered chains to write, by schedule key ("filament",
    /// "threejs", "gltf"; each at most once): <probe>-chain-<key>.ktx2 and
    /// <probe>-irradiance-<key>.ktx2 each, and dfg.ktx2 and dfg.exr once.
    std::vector<std::string> chains;
    /// The chains' base size: a power of two from 16 to 2048.
    int chainSize = kDefaultChainSize;
};

/// What one bake wrote.
struct BakeResult {
    /// The document `lumibl bake --json` prints: the irradiance record with
    /// the caller's paths, "written" and "rotationTable".
    nlohmann::json document;
    /// The paths written: the maps (and cube files), the record, the preview
    /// and the saved lighting. The record is the one committed last
    /// (OutputSet), so that it is present only beside the whole set.
    std::vector<std::string> written;
    /// The rotation table the lighting used.
    std::string rotationTable;
    /// The lines `lumibl bake` prints: the probe's summary, "wrote PATH" per
    /// file, and the --check lines (one per map, then one per chain level).
    std::vector<std::string> lines;
};

/// Bakes one probe and writes its outputs. Throws Failure on error, leaving
/// every output untouched.
BakeResult bakeProbe(const BakeOptions& options, const Console& console);

/// What the contact sheet alone needs.
struct PreviewOptions {
    std::string probe;
    /// Empty: <name>.preview.png in the current folder.
    std::string output;
    std::vector<std::string> brdfs;
    std::string rotationTable;
    LightingOptions lighting;
};

/// What bakePreview wrote.
struct PreviewResult {
    std::string written;
    int width = 0;
    int height = 0;
    /// The probe's summary line.
    std::string summary;
};

/// Computes the lighting of a probe and writes only its contact sheet.
PreviewResult bakePreview(const PreviewOptions& options, const Console& console);

/// The nine coefficients and the three matrices of an irradiance record, as
/// the record's "irradiance" object.
nlohmann::json irradianceJson(const lumImage::Irradiance& irradiance);

} // namespace lumImage::bake
