// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The bake of one probe, and its contact sheet alone.
#include <lumImage/bake/Bake.h>

#include <lumImage/bake/Frames.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Preview.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx2.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/PacketContext.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/sh/RotationTable.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

namespace {

std::vector<BrdfChoice> parseBrdfs(const std::vector<std::string>& texts) {
    std::vector<BrdfChoice> out;
    std::set<int> keys;
    for (const std::string& t : texts.empty() ? defaultBrdfs() : texts) {
        BrdfChoice c = parseBrdf(t);
        // Two spellings of one preset (ggx:0.3 and ggx:0.30) share a key and
        // so a specular map: bake it once.
        if (keys.insert(c.reflectance->getKey()).second)
            out.push_back(std::move(c));
    }
    return out;
}

/// The probe a bake reads: `path`, or the default probe when it is empty.
std::string probeOrDefault(const std::string& path, const Console& console) {
    if (!path.empty())
        return path;
    const std::string p = defaultProbePath();
    console.note("no probe given; using the default probe " + p);
    return p;
}

ProbeFile loadProbeWithWarnings(const std::string& p, const Console& console) {
    ProbeFile f = loadProbe(p);
    if (f.nonFinite > 0)
        console.warn(p + ": " + std::to_string(f.nonFinite) +
                     " NaN or infinite samples replaced by 0");
    for (const std::string& w : f.warnings)
        console.warn(w);
    return f;
}

/// The file a path names once its folder is resolved (links, "..", "."):
/// the real path of the longest leading part of the folder that exists, the
/// rest (folders the bake will create) with "." and ".." applied as spelled,
/// and the name.
std::string canonicalOutput(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string head = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::vector<std::string> missing; // innermost first
    std::unique_ptr<char, decltype(&std::free)> real(nullptr, &std::free);
    for (;;) {
        real.reset(realpath(head.c_str(), nullptr));
        if (real || head == "." || head == "/")
            break;
        const size_t cut = head.find_last_of('/');
        missing.push_back(cut == std::string::npos ? head : head.substr(cut + 1));
        head = cut == std::string::npos ? "." : cut == 0 ? "/" : head.substr(0, cut);
    }
    if (!real)
        return path;
    std::string folder = real.get();
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (part->empty() || *part == ".")
            continue;
        if (*part == "..") {
            const size_t cut = folder.find_last_of('/');
            folder = cut == 0 || cut == std::string::npos ? "/" : folder.substr(0, cut);
        } else {
            folder += (folder == "/" ? "" : "/") + *part;
        }
    }
    return (folder == "/" ? "" : folder) + "/" + name;
}

/// Whether two paths name one existing file (a hard link included).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

/// Refuses, before any work, the outputs that cannot be written: one that is
/// not a regular file (a FIFO or a device would be replaced by a plain file),
/// one that is the probe itself, and two outputs that are one file (the
/// later would silently replace the earlier).
void refuseBadOutputs(const std::vector<std::string>& paths, const std::string& probePath) {
    const std::string probe = canonicalOutput(probePath);
    std::vector<std::string> seen;
    for (const std::string& p : paths) {
        std::string error;
        if (!lumOS::checkOutputTarget(p, error))
            throw Failure(error);
        const std::string c = canonicalOutput(p);
        if (c == probe || sameFile(p, probePath))
            throw fileFailure(p, "is the probe being baked (" + probePath +
                                     "); choose another name for the output");
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == c)
                throw fileFailure(p, "is also the path of another output of this bake (" +
                                         paths[i] + "); choose another name");
        seen.push_back(c);
    }
}

/// What a bake computes before anything is written.
struct Baked {
    LightingProbe probe;
    std::string summary;
    std::string rotationTable;
    lumImage::Irradiance irradiance;
    std::vector<BakedMap> maps;
    std::unique_ptr<lumImage::ImageBasedLighting> lighting;
};

/// `chainBase` (0 for none): the base size of the chains to be made, whose
/// need of detail the probe is checked for before the lighting is computed.
/// `probeReady`, if any, is called with the probe as turned, before the
/// lighting is computed from it (which only reads it).
Baked computeLighting(const std::string& probePath, const std::vector<BrdfChoice>& brdfs,
                      const std::string& rotationTable, const Console& console,
                      const ProbeTurn& turn = ProbeTurn(),
                      const LightingOptions& options = LightingOptions(), int chainBase = 0,
                      const std::function<void(const LightingProbe&)>& probeReady = {}) {
    Baked baked;
    applyThreadCount(options);
    baked.probe = prepareProbe(loadProbeWithWarnings(probePath, console), console);
    if (chainBase > 0)
        checkChainProbe(baked.probe, chainBase, turn);
    turnLightingProbe(baked.probe, turn);
    if (probeReady)
        probeReady(baked.probe);
    const ProbeFile& file = baked.probe.file;
    // Printed once everything has worked, so that a failed run leaves nothing
    // on standard output.
    baked.summary = "probe " + file.name + ": " + file.format + ", " + file.sampleType + ", " +
                    sizeText(file.image->width, file.image->height) + ", " +
                    mapShapeName(baked.probe.fileLayout) +
                    (baked.probe.remapped ? " (remapped to latitude-longitude)" : "");

    baked.rotationTable = loadRotationTable(console, rotationTable);

    baked.lighting = std::make_unique<lumImage::ImageBasedLighting>();
    configureLighting(*baked.lighting, options);
    lumUtil::Error error;
    baked.lighting->setLightProbe(&static_cast<RgbImage&>(*baked.probe.image), error);
    if (!baked.lighting->haveUsableLightProbe())
        throw fileFailure(file.path, error.message());
    {
        ProgressBar bar(console, "irradiance");
        LibraryOutputGuard guard(console);
        baked.lighting->getIrradiance(baked.irradiance, &bar);
    }
    if (!baked.lighting->hasLightCoeffs())
        throw Failure("the lighting could not be computed (rotation table " + baked.rotationTable +
                      " not loaded)");
    // A lobe sharper than the maps hold is told by its spectrum alone; one
    // that is not can still ring on a probe with small bright lights, told by
    // its map against the direct convolution (MapBandLimit).
    const MapBandLimit bandLimit(*baked.probe.image);
    for (const BrdfChoice& brdf : brdfs) {
        const std::string sharp = sharpLobeWarning(brdf, lobeShareBeyondMapBands(brdf));
        if (!sharp.empty())
            console.warn(sharp);
        EnvironmentMap* map = nullptr;
        {
            ProgressBar bar(console, "specular " + brdf.label);
            LibraryOutputGuard guard(console);
            map = baked.lighting->getSpecularMap(*brdf.reflectance, &bar);
        }
        if (!map || !map->image || map->image->width < 1 ||
            map->image->pixelType != lumImage::kFloat3)
            throw Failure("the specular map for " + brdf.label + " could not be computed");
        if (sharp.empty()) {
            const std::string rings =
                ringingWarning(brdf, bandLimit.cutOff(brdf, *map->image), options.window);
            if (!rings.empty())
                console.warn(rings);
        }
        baked.maps.push_back({brdf, lum::Reference<EnvironmentMap>(map)});
    }
    return baked;
}

std::string previewTitle(const Baked& baked) {
    const ProbeFile& f = baked.probe.file;
    return f.name + "  " + sizeText(f.image->width, f.image->height) + " " +
           mapShapeName(baked.probe.fileLayout);
}

// --- bake -------------------------------------------------------------------

json lightingJson(const LightingOptions& options) {
    return {{"quadrature", options.quadrature},
            {"window", options.window},
            {"threads", lumUtil::ThreadPool::get().threadCount()}};
}

/// The text attributes of a map file, by name; written in this order.
struct MapAttributes {
    std::string brdf, brdfKey, frame, layout, source, sourceTurn, version, quadrature;

    ExrAttributes list() const {
        return {{"lumImage:brdf", brdf},       {"lumImage:brdfKey", brdfKey},
                {"lumImage:frame", frame},     {"lumImage:layout", layout},
                {"lumImage:source", source},   {"lumImage:sourceTurn", sourceTurn},
                {"lumImage:version", version}, {"lumImage:quadrature", quadrature}};
    }
};

/// Every file a bake writes, named once: the refusal of shared paths and the
/// writers read the same names. File names are relative to the output folder
/// (the record's own folder); `save` is a path as the caller names it.
struct OutputNames {
    /// Per map: NAME.TAG.exr.
    std::vector<std::string> maps;
    /// Per map, with --cube: NAME.TAG.cross.exr, then NAME.TAG.<face>.exr.
    std::vector<std::vector<std::string>> cubes;
    std::string record;
    /// Empty without a preview.
    std::string preview;
    /// The packet's path (packetPath); empty without --save.
    std::string save;
    /// Per chain: NAME-chain-KEY.ktx2 and NAME-irradiance-KEY.ktx2.
    std::vector<std::string> chains, irradianceCubes;
    /// With the filament chain: cmgen's files, NAME_ibl.ktx and
    /// NAME_skybox.ktx under cmgen's names (a Filament loader's prefix is
    /// the folder and NAME), and NAME_sh.txt for cmgen's sh.txt, which cmgen
    /// keeps in a folder of the probe's own and would clash here between
    /// probes; empty without it.
    std::string filamentIbl, filamentSkybox, filamentSh;
    /// With any chain: dfg.ktx2 and dfg.exr, beside the record that names
    /// them (in a batch, in each probe's folder).
    std::string dfgKtx2, dfgExr;
    /// With the gltf chain: dfg-gltf.png, the table in the glTF sample
    /// viewer's 8-bit layout (dfgGltfPixels); empty without it.
    std::string dfgGltfPng;

    OutputNames(const std::string& probeName, const std::vector<BrdfChoice>& brdfs,
                const std::vector<ChainSchedule>& schedules, const BakeOptions& options) {
        for (const BrdfChoice& brdf : brdfs) {
            const std::string stem = probeName + "." + brdf.tag;
            maps.push_back(stem + ".exr");
            std::vector<std::string> cube;
            if (options.cube > 0) {
                cube.push_back(stem + ".cross.exr");
                for (const char* face : kCubeFaceKeys)
                    cube.push_back(stem + "." + face + ".exr");
            }
            cubes.push_back(cube);
        }
        for (const ChainSchedule schedule : schedules) {
            const std::string key = lumImage::chainScheduleKey(schedule);
            chains.push_back(probeName + "-chain-" + key + ".ktx2");
            irradianceCubes.push_back(probeName + "-irradiance-" + key + ".ktx2");
            if (schedule == ChainSchedule::kFilament) {
                filamentIbl = probeName + "_ibl.ktx";
                filamentSkybox = probeName + "_skybox.ktx";
                filamentSh = probeName + "_sh.txt";
            }
            if (schedule == ChainSchedule::kGltf)
                dfgGltfPng = "dfg-gltf.png";
        }
        if (!schedules.empty()) {
            dfgKtx2 = "dfg.ktx2";
            dfgExr = "dfg.exr";
        }
        record = probeName + ".irradiance.json";
        if (options.preview)
            preview = probeName + ".preview.png";
        save = packetPath(options.outDir, options.save);
    }

    /// The caller's paths of every output: the maps, the cube files, the
    /// chain files, the record, the preview and the saved lighting.
    std::vector<std::string> paths(const std::string& outDir) const {
        std::vector<std::string> out;
        for (const std::string& m : maps)
            out.push_back(joinPath(outDir, m));
        for (const auto& cube : cubes)
            for (const std::string& c : cube)
                out.push_back(joinPath(outDir, c));
        for (size_t i = 0; i < chains.size(); ++i) {
            out.push_back(joinPath(outDir, chains[i]));
            out.push_back(joinPath(outDir, irradianceCubes[i]));
        }
        if (!filamentIbl.empty())
            for (const std::string* name : {&filamentIbl, &filamentSkybox, &filamentSh})
                out.push_back(joinPath(outDir, *name));
        if (!dfgKtx2.empty()) {
            out.push_back(joinPath(outDir, dfgKtx2));
            out.push_back(joinPath(outDir, dfgExr));
        }
        if (!dfgGltfPng.empty())
            out.push_back(joinPath(outDir, dfgGltfPng));
        out.push_back(joinPath(outDir, record));
        if (!preview.empty())
            out.push_back(joinPath(outDir, preview));
        if (!save.empty())
            out.push_back(save);
        return out;
    }
};

/// The chains of a bake and their --check figures.
struct ChainOutputs {
    std::vector<BakedChain> chains;
    /// With --check: per chain, per level.
    std::vector<std::vector<lumImage::LevelCheck>> checks;
    std::vector<double> checkSeconds;
};

json matrixJson(const double m[3][3]) {
    return json::array(
        {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}});
}

/// The record's "chains" and "dfg" members (none without a chain).
void chainRecord(json& record, const ChainOutputs& chains, const ProbeTurn& turn,
                 const OutputNames& names,
                 const std::function<std::string(const std::string&)>& file) {
    if (chains.chains.empty())
        return;
    json list = json::array();
    for (size_t c = 0; c < chains.chains.size(); ++c) {
        const BakedChain& chain = chains.chains[c];
        double toMap[3][3];
        chainFileToProbe(chain.frame, turn, toMap);
        json levels = json::array();
        for (size_t l = 0; l < chain.levels.size(); ++l) {
            const PrefilteredCube& level = chain.levels[l];
            json entry = {
                {"size", level.size}, {"roughness", level.roughness}, {"alpha", level.alpha}};
            if (!chains.checks.empty()) {
                const lumImage::LevelCheck& check = chains.checks[c][l];
                entry["check"] = {{"relativeRms", check.relativeRms},
                                  {"relativeMax", check.largestRelative},
                                  {"texels", check.texels}};
            }
            levels.push_back(entry);
        }
        json entry = {{"schedule", lumImage::chainScheduleKey(chain.schedule)},
                      {"file", file(names.chains[c])},
                      {"format", "VK_FORMAT_R16G16B16A16_SFLOAT"},
                      {"frame", engineFrameKey(chain.frame)},
                      {"toMap", matrixJson(toMap)},
                      {"levels", levels}};
        if (!chains.checks.empty())
            entry["checkSeconds"] = chains.checkSeconds[c];
        if (chain.schedule == ChainSchedule::kFilament)
            entry["cmgen"] = {
                {"ibl", file(names.filamentIbl)}, {"skybox", file(names.filamentSkybox)},
                {"sh", file(names.filamentSh)},   {"container", "KTX 1"},
                {"format", "R11F_G11F_B10F"},     {"shKey", "sh"}};
        entry["irradiance"] = {{"file", file(names.irradianceCubes[c])},
                               {"format", "VK_FORMAT_R16G16B16A16_SFLOAT"},
                               {"frame", engineFrameKey(chain.frame)},
                               {"toMap", matrixJson(toMap)},
                               {"size", chain.irradiance.size}};
        list.push_back(entry);
    }
    record["chains"] = list;
    record["dfg"] = {{"ktx2", file(names.dfgKtx2)},
                     {"exr", file(names.dfgExr)},
                     {"size", kDfgTableSize},
                     {"channels", {"scale", "bias", "multiscatter"}}};
    if (!names.dfgGltfPng.empty())
        record["dfg"]["gltf"] = {{"png", file(names.dfgGltfPng)},
                                 {"size", kDfgTableSize},
                                 {"channels", {"scale", "bias", "zero"}},
                                 {"encoding", "8-bit linear, round to nearest"},
                                 {"firstRow", "roughness 0"}};
}

/// The bake's record. `file` turns a file name of the output folder into the
/// path the record shows, `probePath` is the probe's.
json bakeRecord(const Baked& baked, const BakeOptions& options, EngineFrame frame,
                const OutputNames& names, const std::vector<json>& checks,
                const ChainOutputs& chains, const ProbeTurn& turn,
                const std::function<std::string(const std::string&)>& file,
                const std::string& probePath) {
    const ProbeFile& probe = baked.probe.file;
    json record;
    record["probe"] = {{"name", probe.name},
                       {"file", probePath},
                       {"format", probe.format},
                       {"samples", probe.sampleType},
                       {"width", probe.image->width},
                       {"height", probe.image->height},
                       {"layout", mapShapeKey(baked.probe.fileLayout)},
                       {"remappedToLatLong", baked.probe.remapped}};
    record["probe"]["turn"] = {{"up", options.up}, {"rotateDegrees", options.rotate}};
    record["irradiance"] = irradianceJson(baked.irradiance);
    if (frame != EngineFrame::kLumImage) {
        // The matrices stay in the library's frame; the coefficients follow
        // the engine.
        double converted[3][9];
        lumImage::engineIrradianceCoefficients(frame, baked.irradiance, converted);
        const char* channels[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c)
            record["irradiance"]["coefficients"][channels[c]] =
                std::vector<double>(converted[c], converted[c] + 9);
        record["irradiance"]["matricesFrame"] = "lumimage";
    }
    record["irradiance"]["coefficientFrame"] = engineFrameKey(frame);
    record["irradiance"]["convention"] = coefficientConvention(frame);
    record["lighting"] = lightingJson(options.lighting);
    json specular = json::array();
    for (size_t i = 0; i < baked.maps.size(); ++i) {
        const BakedMap& m = baked.maps[i];
        json entry = {{"brdf", m.brdf.label},
                      {"key", m.brdf.reflectance->getKey()},
                      {"file", file(names.maps[i])},
                      {"width", m.map->image->width},
                      {"height", m.map->image->height},
                      {"layout", "latlong"},
                      {"energyBeyondBand20", lobeShareBeyondMapBands(m.brdf)}};
        if (options.check)
            entry["check"] = checks[i];
        if (!names.cubes[i].empty()) {
            json cube = {{"frame", engineFrameKey(frame)}, {"faceSize", options.cube}};
            cube["cross"] = file(names.cubes[i][0]);
            for (int f = 0; f < 6; ++f)
                cube[kCubeFaceKeys[f]] = file(names.cubes[i][size_t(f) + 1]);
            entry["cube"] = cube;
        }
        specular.push_back(entry);
    }
    record["specular"] = specular;
    chainRecord(record, chains, turn, names, file);
    return record;
}

} // namespace

/// Probes of at most this many pixels (2048 x 1024) have their chains made
/// while the lighting is computed and their files written side by side; a
/// larger probe's work goes one step after the other, so that the steps'
/// working sets do not add up.
constexpr long long kSideBySidePixels = 2048LL * 1024;

/// Jobs that write staged outputs, each its own, run side by side once all
/// are given: the first failure in the order they were given is thrown. They
/// run on threads of their own that end with the bake, not on the library's
/// long-lived workers: writers run there made a process that bakes again and
/// again grow by about 1 MB a bake (tests/python/test_leaks.py).
class SideBySide {
public:
    /// At most `threads` jobs at once.
    explicit SideBySide(size_t threads) : threads_(std::max<size_t>(1, threads)) {}
    void add(std::function<void()> job) { jobs_.push_back(std::move(job)); }
    void run() {
        std::vector<std::exception_ptr> failures(jobs_.size());
        std::atomic<size_t> next{0};
        const auto work = [&] {
            for (size_t i; (i = next.fetch_add(1)) < jobs_.size();) {
                try {
                    jobs_[i]();
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            }
        };
        const size_t threads = std::min(jobs_.size(), threads_);
        std::vector<std::thread> pool;
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (std::thread& t : pool)
            t.join();
        jobs_.clear();
        for (const std::exception_ptr& f : failures)
            if (f)
                std::rethrow_exception(f);
    }

private:
    size_t threads_;
    std::vector<std::function<void()>> jobs_;
};

BakeResult bakeProbe(const BakeOptions& options, const Console& console) {
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    const EngineFrame frame = parseFrame(options.frame);
    ProbeTurn turn;
    turn.upIsY = options.up == "+Y";
    turn.degrees = options.rotate;
    if (options.outDir.empty())
        throw Failure("the output folder is an empty name (use . for the current folder)");
    const std::string probePath = probeOrDefault(options.probe, console);
    // The names follow from the probe's file name and the BRDFs alone, so the
    // outputs are checked before the probe is even read.
    const std::vector<ChainSchedule> schedules = parseChainSchedules(options.chains);
    if (!schedules.empty())
        checkChainSize(options.chainSize);
    const OutputNames names(fileStem(probePath), brdfs, schedules, options);
    refuseBadOutputs(names.paths(options.outDir), probePath);
    // The chains, from the probe as turned for the lighting, are made on a
    // thread of their own while the lighting is computed (both share the
    // library's threads). The panorama is made, and let go, on this thread:
    // the probe's references are counted here alone, and the chains only
    // read its pixels, as the lighting does.
    ChainOutputs chains;
    lum::Reference<EnvironmentMap> panorama;
    std::exception_ptr chainFailure;
    std::thread chainThread;
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable())
                thread.join();
        }
    } join{chainThread};
    const auto makeChains = [&] {
        try {
            LibraryOutputGuard guard(console);
            for (const ChainSchedule schedule : schedules)
                chains.chains.push_back(makeChain(*panorama, schedule, options.chainSize));
        } catch (...) {
            chainFailure = std::current_exception();
        }
    };
    const auto startChains = [&](const LightingProbe& probe) {
        panorama = chainPanorama(probe);
        // A large probe's chains follow the lighting instead, so that the
        // two working sets do not add up.
        if (const lumImage::Image* image = panorama->image.get();
            (long long)image->width * image->height <= kSideBySidePixels)
            chainThread = std::thread(makeChains);
    };
    Baked baked = computeLighting(probePath, brdfs, options.rotationTable, console, turn,
                                  options.lighting, schedules.empty() ? 0 : options.chainSize,
                                  schedules.empty() ? std::function<void(const LightingProbe&)>()
                                                    : startChains);
    if (chainThread.joinable())
        chainThread.join();
    else if (panorama)
        makeChains();
    if (chainFailure)
        std::rethrow_exception(chainFailure);
    const ProbeFile& file = baked.probe.file;

    if (!schedules.empty()) {
        if (options.check) {
            for (const BakedChain& chain : chains.chains) {
                const auto start = std::chrono::steady_clock::now();
                std::vector<lumImage::LevelCheck> levels;
                const lumUtil::Error error = lumImage::checkChain(
                    *panorama, chain.frame, chain.levels, kChainCheckTexels, levels);
                if (error.code() != 0)
                    throw Failure(error.message());
                chains.checkSeconds.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
                chains.checks.push_back(levels);
            }
        }
    }

    makeDirectories(options.outDir);
    OutputSet outputs;
    // The files are staged in order and written side by side.
    const lumImage::Image& probeImage = *baked.probe.image;
    SideBySide writes((long long)probeImage.width * probeImage.height <= kSideBySidePixels ? 8 : 1);

    // --check: every map against the direct convolution of the probe at its
    // own detail.
    std::vector<json> checks;
    std::vector<std::string> checkLines;
    if (options.check) {
        const lum::Reference<Image> checkProbe = latLongImageOf(baked.probe);
        for (const BakedMap& m : baked.maps) {
            const MapCheck c = checkSpecularMap(*checkProbe, m.brdf, *m.map->image);
            checks.push_back({{"relativeRms", c.relativeRms},
                              {"relativeMax", c.relativeMax},
                              {"seconds", c.seconds}});
            char line[200];
            std::snprintf(line, sizeof(line),
                          "check %s: relative RMS %.2e, largest error %.2e (direct convolution "
                          "%.2f s)",
                          m.brdf.label.c_str(), c.relativeRms, c.relativeMax, c.seconds);
            checkLines.push_back(line);
        }
        for (size_t c = 0; c < chains.checks.size(); ++c) {
            for (size_t l = 0; l < chains.checks[c].size(); ++l) {
                const lumImage::LevelCheck& k = chains.checks[c][l];
                char line[240];
                std::snprintf(line, sizeof(line),
                              "check chain %s level %zu (%d px, roughness %.3f, alpha %.4f): "
                              "relative RMS %.2e, largest error %.2e (%d texels)",
                              lumImage::chainScheduleKey(chains.chains[c].schedule), l, k.size,
                              k.roughness, k.alpha, k.relativeRms, k.largestRelative, k.texels);
                checkLines.push_back(line);
            }
        }
    }

    const std::string quadrature =
        baked.lighting->quadrature() == lumImage::Quadrature::kExact ? "exact" : "rectangle";
    for (size_t i = 0; i < baked.maps.size(); ++i) {
        const BakedMap& m = baked.maps[i];
        MapAttributes attributes;
        attributes.brdf = m.brdf.label;
        attributes.brdfKey = std::to_string(m.brdf.reflectance->getKey());
        attributes.frame = "lumimage";
        attributes.layout = "latlong, reflection directions, top row +Z";
        attributes.source = file.name + " (" + file.format + ", " +
                            sizeText(file.image->width, file.image->height) + ")";
        attributes.sourceTurn =
            "up " + options.up + ", rotate " + std::to_string(options.rotate) + " degrees";
        attributes.version = kLumImageVersion;
        attributes.quadrature = quadrature;
        {
            OutputFile& out = outputs.add(joinPath(options.outDir, names.maps[i]));
            writes.add([&out, &m, list = attributes.list()] {
                writeDescribedExr(out, static_cast<const RgbImage&>(*m.map->image), list);
            });
        }
        if (names.cubes[i].empty())
            continue;
        const lumImage::EngineCube cubeMaps = lumImage::engineCube(frame, *m.map, options.cube);
        MapAttributes cube = attributes;
        cube.frame = engineFrameKey(frame);
        for (size_t c = 0; c < names.cubes[i].size(); ++c) {
            cube.layout = c == 0 ? "vertical cross, cells named by the frame's axes"
                                 : std::string("cube face ") + kCubeFaceKeys[c - 1] +
                                       ", OpenGL cube-map orientation";
            OutputFile& out = outputs.add(joinPath(options.outDir, names.cubes[i][c]));
            writes.add([&out, image = c == 0 ? cubeMaps.cross : cubeMaps.faces[c - 1],
                        list = cube.list()] {
                writeDescribedExr(out, static_cast<const RgbImage&>(*image), list);
            });
        }
    }

    for (size_t c = 0; c < chains.chains.size(); ++c) {
        const BakedChain& chain = chains.chains[c];
        std::string roughness;
        for (const PrefilteredCube& level : chain.levels) {
            char value[32];
            std::snprintf(value, sizeof(value), "%s%.17g", roughness.empty() ? "" : " ",
                          level.roughness);
            roughness += value;
        }
        const std::vector<std::pair<std::string, std::string>> metadata = {
            {"lumImage.schedule", lumImage::chainScheduleKey(chain.schedule)},
            {"lumImage.frame", engineFrameKey(chain.frame)},
            {"lumImage.roughness", roughness},
            {"lumImage.source", file.name}};
        {
            OutputFile& out = outputs.add(joinPath(options.outDir, names.chains[c]));
            writes.add([&out, &chain, metadata] { writeCubeTexture(out, chain.levels, metadata); });
        }
        std::vector<std::pair<std::string, std::string>> irradianceMetadata = metadata;
        irradianceMetadata[2] = {"lumImage.roughness", "irradiance"};
        {
            OutputFile& out = outputs.add(joinPath(options.outDir, names.irradianceCubes[c]));
            writes.add([&out, &chain, irradianceMetadata] {
                writeCubeTexture(out, {chain.irradiance}, irradianceMetadata);
            });
        }
        if (chain.schedule == ChainSchedule::kFilament) {
            // Held by value in the writer (an array in a struct copies).
            struct Coefficients {
                double sh[3][9];
            } filament;
            lumImage::engineIrradianceCoefficients(EngineFrame::kFilament, baked.irradiance,
                                                   filament.sh);
            OutputFile& ibl = outputs.add(joinPath(options.outDir, names.filamentIbl));
            writes.add(
                [&ibl, &chain, filament] { writeFilamentIbl(ibl, chain.levels, filament.sh); });
            OutputFile& skybox = outputs.add(joinPath(options.outDir, names.filamentSkybox));
            writes.add([&skybox, &chain] { writeFilamentSkybox(skybox, chain.levels.front()); });
            const std::string text = filamentShText(filament.sh);
            outputs.add(joinPath(options.outDir, names.filamentSh)).write(text.data(), text.size());
        }
    }
    if (!names.dfgKtx2.empty()) {
        auto table = std::make_shared<RgbImage>();
        dfgTable(kDfgTableSize, *table);
        OutputFile& ktx2 = outputs.add(joinPath(options.outDir, names.dfgKtx2));
        writes.add([&ktx2, table] { writeKtx2(ktx2, dfgTexture(*table)); });
        OutputFile& exr = outputs.add(joinPath(options.outDir, names.dfgExr));
        writes.add([&exr, table] {
            writeDescribedExr(exr, *table,
                              {{"lumImage:layout", "DFG table: R scale, G bias, B multiscatter; "
                                                   "n.v across, perceptual roughness up from the "
                                                   "smoothest bottom row"},
                               {"lumImage:version", kLumImageVersion}});
        });
        if (!names.dfgGltfPng.empty()) {
            OutputFile& png = outputs.add(joinPath(options.outDir, names.dfgGltfPng));
            writes.add([&png, table] {
                writeDataPng(png, table->width, table->height, dfgGltfPixels(*table));
            });
        }
    }

    // Paths in the record are relative to the record's folder; the document
    // the caller gets names them as the caller does.
    const auto inRecordFolder = [](const std::string& name) { return name; };
    const auto asCallerNamesThem = [&](const std::string& name) {
        return joinPath(options.outDir, name);
    };
    const json record = bakeRecord(baked, options, frame, names, checks, chains, turn,
                                   inRecordFolder, relativePath(options.outDir, file.path));
    {
        // Committed last, its earlier version removed first (OutputSet): a
        // record present means every file it names is of the same bake.
        OutputFile& out = outputs.addRecord(joinPath(options.outDir, names.record));
        const std::string text = jsonText(record) + "\n";
        out.write(text.data(), text.size());
    }
    if (!names.preview.empty()) {
        OutputFile& out = outputs.add(joinPath(options.outDir, names.preview));
        writes.add([&out, &baked, &chains] {
            // With chains, the first schedule given shades a further row.
            const Picture pic =
                renderPreview(previewTitle(baked), *baked.probe.image, baked.irradiance, baked.maps,
                              chains.chains.empty() ? nullptr : &chains.chains.front());
            writePng(out, pic.width, pic.height, pic.rgb);
        });
    }
    if (!names.save.empty()) {
        // Into the output's unnamed temporary: a killed save leaves nothing.
        OutputFile& out = outputs.add(names.save);
        ioFileWriteContext context(out.file());
        baked.lighting->writeSubPacket(context);
        if (!context.close())
            throw fileFailure(names.save, packetReason(names.save, context.error().message()));
    }
    writes.run();
    outputs.commitAll();

    BakeResult result;
    result.written = outputs.targets();
    result.rotationTable = baked.rotationTable;
    result.document = bakeRecord(baked, options, frame, names, checks, chains, turn,
                                 asCallerNamesThem, file.path);
    result.document["written"] = result.written;
    result.document["rotationTable"] = baked.rotationTable;
    result.lines.push_back(baked.summary);
    for (const std::string& p : result.written)
        result.lines.push_back("wrote " + p);
    result.lines.insert(result.lines.end(), checkLines.begin(), checkLines.end());
    return result;
}

PreviewResult bakePreview(const PreviewOptions& options, const Console& console) {
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    const std::string probePath = probeOrDefault(options.probe, console);
    const std::string path =
        options.output.empty() ? fileStem(probePath) + ".preview.png" : options.output;
    refuseBadOutputs({path}, probePath);
    Baked baked = computeLighting(probePath, brdfs, options.rotationTable, console, ProbeTurn(),
                                  options.lighting);
    OutputFile out(path);
    const Picture pic =
        renderPreview(previewTitle(baked), *baked.probe.image, baked.irradiance, baked.maps);
    writePng(out, pic.width, pic.height, pic.rgb);
    out.commit();
    PreviewResult result;
    result.written = path;
    result.width = pic.width;
    result.height = pic.height;
    result.summary = baked.summary;
    return result;
}

} // namespace lumImage::bake
