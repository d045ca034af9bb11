// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The bake of one probe, and its contact sheet alone.
#include <lumImage/bake/Bake.h>

#include <lumImage/bake/Frames.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Preview.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/file/ProbeIO.h>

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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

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

ProbeFile loadProbeOrDefault(const std::string& path, const Console& console) {
    std::string p = path;
    if (p.empty()) {
        p = defaultProbePath();
        console.note("no probe given; using the default probe " + p);
    }
    ProbeFile f = loadProbe(p);
    if (f.nonFinite > 0)
        console.warn(p + ": " + std::to_string(f.nonFinite) +
                     " NaN or infinite samples replaced by 0");
    for (const std::string& w : f.warnings)
        console.warn(w);
    return f;
}

/// The file a path names once its folder is resolved (links, "..", "."): the
/// folder's real path and the name. A folder that does not exist keeps its
/// spelling.
std::string canonicalOutput(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr), &std::free);
    return (real ? std::string(real.get()) : folder) + "/" + name;
}

/// Refuses, before anything is written, two outputs that are one file: the
/// later would silently replace the earlier.
void refuseSharedOutputs(const std::vector<std::string>& paths) {
    std::vector<std::string> seen;
    for (const std::string& p : paths) {
        const std::string c = canonicalOutput(p);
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

Baked computeLighting(const std::string& probePath, const std::vector<BrdfChoice>& brdfs,
                      const std::string& rotationTable, const Console& console,
                      const ProbeTurn& turn = ProbeTurn(),
                      const LightingOptions& options = LightingOptions()) {
    Baked baked;
    applyThreadCount(options);
    baked.probe = prepareProbe(loadProbeOrDefault(probePath, console), console);
    turnLightingProbe(baked.probe, turn);
    const ProbeFile& file = baked.probe.file;
    // Printed once everything has worked, so that a failed run leaves nothing
    // on standard output.
    baked.summary = "probe " + file.name + ": " + file.format + ", " + file.sampleType + ", " +
                    sizeText(file.image->width, file.image->height) + ", " +
                    layoutName(baked.probe.fileLayout) +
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
        baked.maps.push_back({brdf, lum::Reference<EnvironmentMap>(map)});
    }
    return baked;
}

std::string previewTitle(const Baked& baked) {
    const ProbeFile& f = baked.probe.file;
    return f.name + "  " + sizeText(f.image->width, f.image->height) + " " +
           layoutName(baked.probe.fileLayout);
}

// --- bake -------------------------------------------------------------------

json lightingJson(const LightingOptions& options) {
    return {{"quadrature", options.quadrature},
            {"window", options.window},
            {"threads", lumUtil::ThreadPool::get().threadCount()}};
}

} // namespace

BakeResult bakeProbe(const BakeOptions& options, const Console& console) {
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    const EngineFrame frame = parseFrame(options.frame);
    ProbeTurn turn;
    turn.upIsY = options.up == "+Y";
    turn.degrees = options.rotate;
    Baked baked = computeLighting(options.probe, brdfs, options.rotationTable, console, turn,
                                  options.lighting);
    const ProbeFile& file = baked.probe.file;
    const std::string frameName = frameKey(frame);
    // Cube outputs: NAME.TAG.cross.exr and NAME.TAG.<face>.exr per map.
    std::vector<std::string> cubeNames;
    if (options.cube > 0) {
        cubeNames.push_back("cross");
        cubeNames.insert(cubeNames.end(), std::begin(kFaceNames), std::end(kFaceNames));
    }

    makeDirectories(options.outDir);
    {
        std::vector<std::string> paths;
        for (const BakedMap& m : baked.maps)
            paths.push_back(joinPath(options.outDir, file.name + "." + m.brdf.tag + ".exr"));
        for (const BakedMap& m : baked.maps)
            for (const std::string& c : cubeNames)
                paths.push_back(
                    joinPath(options.outDir, file.name + "." + m.brdf.tag + "." + c + ".exr"));
        paths.push_back(joinPath(options.outDir, file.name + ".irradiance.json"));
        if (options.preview)
            paths.push_back(joinPath(options.outDir, file.name + ".preview.png"));
        if (!options.save.empty())
            paths.push_back(options.save);
        refuseSharedOutputs(paths);
    }
    OutputSet outputs;

    json record;
    std::vector<std::string> checkLines;
    // Paths in the record are relative to the record's folder.
    record["probe"] = {{"name", file.name},
                       {"file", relativePath(options.outDir, file.path)},
                       {"format", file.format},
                       {"samples", file.sampleType},
                       {"width", file.image->width},
                       {"height", file.image->height},
                       {"layout", layoutKey(baked.probe.fileLayout)},
                       {"remappedToLatLong", baked.probe.remapped}};
    record["probe"]["turn"] = {{"up", options.up}, {"rotateDegrees", options.rotate}};
    record["irradiance"] = irradianceJson(baked.irradiance);
    if (frame != EngineFrame::kLumImage) {
        // The matrices stay in the library's frame; the coefficients follow
        // the engine.
        double coeffs[3][9], converted[3][9];
        irradianceCoefficients(baked.irradiance, coeffs);
        convertCoefficients(frame, coeffs, converted);
        const char* names[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c)
            record["irradiance"]["coefficients"][names[c]] =
                std::vector<double>(converted[c], converted[c] + 9);
        record["irradiance"]["matricesFrame"] = "lumimage";
    }
    record["irradiance"]["coefficientFrame"] = frameName;
    record["irradiance"]["convention"] = coefficientConvention(frame);
    const std::string quadrature =
        baked.lighting->quadrature() == lumImage::Quadrature::kExact ? "exact" : "rectangle";
    record["lighting"] = lightingJson(options.lighting);
    // The probe at its own detail, for --check.
    lum::Reference<Image> checkProbe;
    if (options.check)
        checkProbe = latLongImageOf(baked.probe);
    json specular = json::array();
    for (const BakedMap& m : baked.maps) {
        const std::string name = file.name + "." + m.brdf.tag + ".exr";
        const ExrAttributes attributes = {
            {"lumImage:brdf", m.brdf.label},
            {"lumImage:brdfKey", std::to_string(m.brdf.reflectance->getKey())},
            {"lumImage:frame", "lumimage"},
            {"lumImage:layout", "latlong, reflection directions, top row +Z"},
            {"lumImage:source", file.name + " (" + file.format + ", " +
                                    sizeText(file.image->width, file.image->height) + ")"},
            {"lumImage:sourceTurn",
             "up " + options.up + ", rotate " + std::to_string(options.rotate) + " degrees"},
            {"lumImage:version", kLumImageVersion},
            {"lumImage:quadrature", quadrature}};
        OutputFile& out = outputs.add(joinPath(options.outDir, name));
        writeDescribedExr(out, static_cast<const RgbImage&>(*m.map->image), attributes);
        json entry = {{"brdf", m.brdf.label},
                      {"key", m.brdf.reflectance->getKey()},
                      {"file", name},
                      {"width", m.map->image->width},
                      {"height", m.map->image->height},
                      {"layout", "latlong"},
                      {"energyBeyondBand20", lobeShareBeyondMapBands(m.brdf)}};
        if (options.check) {
            const MapCheck c = checkSpecularMap(*checkProbe, m.brdf, *m.map->image);
            entry["check"] = {{"relativeRms", c.relativeRms},
                              {"relativeMax", c.relativeMax},
                              {"seconds", c.seconds}};
            char line[200];
            std::snprintf(line, sizeof(line),
                          "check %s: relative RMS %.2e, largest error %.2e (direct convolution "
                          "%.2f s)",
                          m.brdf.label.c_str(), c.relativeRms, c.relativeMax, c.seconds);
            checkLines.push_back(line);
        }
        if (options.cube > 0) {
            lum::Reference<Image> cross;
            std::vector<lum::Reference<Image>> faces;
            engineCube(frame, *m.map, options.cube, cross, faces);
            json cube = {{"frame", frameName}, {"faceSize", options.cube}};
            for (size_t c = 0; c < cubeNames.size(); ++c) {
                const std::string cubeName =
                    file.name + "." + m.brdf.tag + "." + cubeNames[c] + ".exr";
                ExrAttributes a = attributes;
                a[2].second = frameName;
                a[3].second = c == 0 ? "vertical cross, cells named by the frame's axes"
                                     : std::string("cube face ") + cubeNames[c] +
                                           ", OpenGL cube-map orientation";
                OutputFile& cubeOut = outputs.add(joinPath(options.outDir, cubeName));
                writeDescribedExr(cubeOut,
                                  static_cast<const RgbImage&>(c == 0 ? *cross : *faces[c - 1]), a);
                cube[cubeNames[c]] = cubeName;
            }
            entry["cube"] = cube;
        }
        specular.push_back(entry);
    }
    record["specular"] = specular;

    const std::string jsonPath = joinPath(options.outDir, file.name + ".irradiance.json");
    {
        OutputFile& out = outputs.add(jsonPath);
        const std::string text = record.dump(2) + "\n";
        out.write(text.data(), text.size());
    }
    if (options.preview) {
        const std::string path = joinPath(options.outDir, file.name + ".preview.png");
        OutputFile& out = outputs.add(path);
        const Picture pic =
            renderPreview(previewTitle(baked), *baked.probe.image, baked.irradiance, baked.maps);
        writePng(out, pic.width, pic.height, pic.rgb);
    }
    if (!options.save.empty()) {
        OutputFile& out = outputs.add(options.save);
        ioFileWriteContext context(out.tempPath().c_str());
        baked.lighting->writeSubPacket(context);
        if (!context.close())
            throw fileFailure(options.save,
                              packetReason(out.tempPath(), context.error().message()));
    }
    outputs.commitAll();

    BakeResult result;
    const std::vector<std::string> written = outputs.targets();
    result.written = written;
    result.rotationTable = baked.rotationTable;
    result.document = record;
    result.document["written"] = written;
    result.document["rotationTable"] = baked.rotationTable;
    // Printed paths are the command line's, like "written"; the record's are
    // relative to its folder.
    result.document["probe"]["file"] = file.path;
    for (json& s : result.document["specular"]) {
        s["file"] = joinPath(options.outDir, s["file"].get<std::string>());
        for (const std::string& c : cubeNames)
            s["cube"][c] = joinPath(options.outDir, s["cube"][c].get<std::string>());
    }
    result.lines.push_back(baked.summary);
    for (const std::string& p : written)
        result.lines.push_back("wrote " + p);
    result.lines.insert(result.lines.end(), checkLines.begin(), checkLines.end());
    return result;
}

// --- preview ----------------------------------------------------------------

PreviewResult bakePreview(const PreviewOptions& options, const Console& console) {
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    Baked baked = computeLighting(options.probe, brdfs, options.rotationTable, console, ProbeTurn(),
                                  options.lighting);
    const std::string path =
        options.output.empty() ? baked.probe.file.name + ".preview.png" : options.output;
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
