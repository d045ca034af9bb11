// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "Commands.h"

#include "Failure.h"
#include "Lighting.h"
#include "Outputs.h"
#include "Preview.h"
#include "ProbeIO.h"

#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/PacketContext.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/sh/RotationTable.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace lumibl {

using json = nlohmann::json;
using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

namespace {

/// The packet layer's messages start with the quoted file name; ours name the
/// file already.
std::string packetReason(const std::string& path, const char* message) {
    std::string m = message;
    // Format messages start with the quoted name, file errors with "name: ".
    for (const std::string& prefix : {"\"" + path + "\" ", path + ": "}) {
        // Only a leading prefix is cut and the first match returns at once. A message that starts
        // with neither form passes through whole, so no text is lost.
        if (m.rfind(prefix, 0) == 0)
            return m.substr(prefix.size());
    }
    return m;
}

void printJson(const json& j) {
    std::printf("%s\n", j.dump(2).c_str());
    std::fflush(stdout);
}

/// Human-readable result lines go to standard output unless quiet or json.
void say(const Console& console, const std::string& line) {
    if (!console.quiet && !console.json)
        std::printf("%s\n", line.c_str());
}

std::string sizeText(int w, int h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

std::string joinPath(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir == ".")
        return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

std::vector<BrdfChoice> parseBrdfs(const std::vector<std::string>& texts) {
    std::vector<BrdfChoice> out;
    // Keyed by the reflectance and not by the text the user typed. The first spelling wins, and
    // its label and tag name the output.
    std::set<int> keys;
    // An empty list stands for the default set, which then goes through the same parsing and
    // duplicate check as entries the user gave.
    for (const std::string& t : texts.empty() ? defaultBrdfs() : texts) {
        BrdfChoice c = parseBrdf(t);
        // Two spellings of one preset (ggx:0.3 and ggx:0.30) share a key and
        // so a specular map: bake it once.
        if (keys.insert(c.reflectance->getKey()).second)
            out.push_back(std::move(c));
    }
    return out;
}

// Falls back to the default probe on an empty path and says so in a note, so the user knows which
// image was lit. Replaced samples cause a warning and not a failure, since the rest of the image
// can still be used.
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
    return f;
}

json irradianceJson(const lumImage::Irradiance& irr) {
    double coeffs[3][9];
    irradianceCoefficients(irr, coeffs);
    const char* names[3] = {"red", "green", "blue"};
    const lumLinear::ProjMatrix* mats[3] = {&irr.red, &irr.green, &irr.blue};
    json j;
    j["basis"] = {"(0,0)",  "(1,-1)", "(1,0)", "(1,1)", "(2,-2)",
                  "(2,-1)", "(2,0)",  "(2,1)", "(2,2)"};
    j["frame"] = "normals mirrored in x and y: (-x, -y, z) for a map direction (x, y, z)";
    for (int c = 0; c < 3; ++c) {
        // The two pointers bound a half-open range: nine values of one colour, in the order of the
        // basis list above.
        j["coefficients"][names[c]] = std::vector<double>(coeffs[c], coeffs[c] + 9);
        json m = json::array();
        for (int r = 0; r < 4; ++r)
            m.push_back(std::vector<double>(mats[c]->m[r], mats[c]->m[r] + 4));
        j["matrices"][names[c]] = m;
    }
    return j;
}

/// What a bake computes before anything is written.
struct Baked {
    // Members are destroyed in reverse order, so lighting goes first, while probe still holds the
    // image whose address computeLighting gave it.
    LightingProbe probe;
    // The text is kept here and not printed at once; runBake and runPreview print it after their
    // files are committed.
    std::string summary;
    std::string rotationTable;
    lumImage::Irradiance irradiance;
    std::vector<BakedMap> maps;
    std::unique_ptr<lumImage::ImageBasedLighting> lighting;
};

// Shared by runBake and runPreview: loads and prepares the probe, loads the rotation table, then
// computes the irradiance and one specular map per BRDF. It writes no output file, and every
// failure it detects leaves as an exception, so callers get either a complete result or none.
Baked computeLighting(const std::string& probePath, const std::vector<BrdfChoice>& brdfs,
                      const std::string& rotationTable, const Console& console) {
    Baked baked;
    baked.probe = prepareProbe(loadProbeOrDefault(probePath, console), console);
    const ProbeFile& file = baked.probe.file;
    // Printed once everything has worked, so that a failed run leaves nothing
    // on standard output.
    baked.summary = "probe " + file.name + ": " + file.format + ", " + file.sampleType + ", " +
                    sizeText(file.image->width, file.image->height) + ", " +
                    layoutName(baked.probe.fileLayout) +
                    (baked.probe.remapped ? " (remapped to latitude-longitude)" : "");

    // Loaded before the lighting is asked for anything, because the irradiance step below depends
    // on it. The returned text is kept for the error message and for the JSON summary.
    baked.rotationTable = loadRotationTable(console, rotationTable);

    baked.lighting = std::make_unique<lumImage::ImageBasedLighting>();
    lumUtil::Error error;
    // The downcast is unchecked, so the prepared image must really be an RgbImage. Whether the
    // probe was taken is read from haveUsableLightProbe; error only supplies the reason.
    baked.lighting->setLightProbe(&static_cast<RgbImage&>(*baked.probe.image), error);
    if (!baked.lighting->haveUsableLightProbe())
        throw fileFailure(file.path, error.message());
    {
        // The inner block ends the bar and the guard before the check that follows, so neither is
        // still active when a failure is thrown.
        ProgressBar bar(console, "irradiance");
        LibraryOutputGuard guard(console);
        baked.lighting->getIrradiance(baked.irradiance, &bar);
    }
    // getIrradiance's own result is not looked at; missing coefficients are the sign that the
    // computation did not happen.
    if (!baked.lighting->hasLightCoeffs())
        throw Failure("the lighting could not be computed (rotation table " + baked.rotationTable +
                      " not loaded)");
    for (const BrdfChoice& brdf : brdfs) {
        // Declared outside the block so that the pointer outlives the bar and the guard.
        EnvironmentMap* map = nullptr;
        {
            ProgressBar bar(console, "specular " + brdf.label);
            LibraryOutputGuard guard(console);
            map = baked.lighting->getSpecularMap(*brdf.reflectance, &bar);
        }
        // The pixel type matters as much as the pointer: runBake casts these images to RgbImage
        // without a further check and relies on this test.
        if (!map || !map->image || map->image->width < 1 ||
            map->image->pixelType != lumImage::kFloat3)
            throw Failure("the specular map for " + brdf.label + " could not be computed");
        baked.maps.push_back({brdf, lum::Reference<EnvironmentMap>(map)});
    }
    return baked;
}

// Uses the size and layout of the file as it was read. For a remapped probe these differ from the
// working image that renderPreview draws from.
std::string previewTitle(const Baked& baked) {
    const ProbeFile& f = baked.probe.file;
    return f.name + "  " + sizeText(f.image->width, f.image->height) + " " +
           layoutName(baked.probe.fileLayout);
}

} // namespace

// --- bake -------------------------------------------------------------------

void runBake(const BakeOptions& options, const Console& console) {
    // Parsed ahead of the probe, so an entry that parseBrdf rejects by throwing ends the run
    // before any slow work.
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    Baked baked = computeLighting(options.probe, brdfs, options.rotationTable, console);
    const ProbeFile& file = baked.probe.file;

    // Comes after the computation, so a probe that cannot be lit leaves no new folder behind.
    makeDirectories(options.outDir);
    // Collects every file of this bake. Nothing is committed until commitAll below, so an
    // exception on the way skips the commit of all of them and not just of the one that failed.
    OutputSet outputs;

    // Built up in steps and used twice: as the text of the .irradiance.json file and as the base
    // of the summary that --json prints.
    json record;
    record["probe"] = {{"name", file.name},
                       {"file", file.path},
                       {"format", file.format},
                       {"samples", file.sampleType},
                       {"width", file.image->width},
                       {"height", file.image->height},
                       {"layout", layoutKey(baked.probe.fileLayout)},
                       {"remappedToLatLong", baked.probe.remapped}};
    record["irradiance"] = irradianceJson(baked.irradiance);
    json specular = json::array();
    for (const BakedMap& m : baked.maps) {
        // For a probe named "hall" and a tag T, the map goes to hall.T.exr in the output folder.
        // The tag is what keeps the maps of one probe apart.
        const std::string path = joinPath(options.outDir, file.name + "." + m.brdf.tag + ".exr");
        OutputFile& out = outputs.add(path);
        writeExr(out, static_cast<const RgbImage&>(*m.map->image));
        specular.push_back({{"brdf", m.brdf.label},
                            {"key", m.brdf.reflectance->getKey()},
                            {"file", path},
                            {"width", m.map->image->width},
                            {"height", m.map->image->height},
                            {"layout", "latlong"}});
    }
    // Has to be set before the record is dumped below, or the JSON file would lack its list of
    // maps.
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
        // This context opens the file by name itself, so it is given the temporary path and the
        // packet is committed together with the other outputs.
        ioFileWriteContext context(out.tempPath().c_str());
        baked.lighting->writeSubPacket(context);
        // Closing is part of the write: errors that only show when buffered data reaches the disk
        // are caught here, before the commit. The message would name the temporary file, so
        // packetReason strips that and the failure names the path the user gave.
        if (!context.close())
            throw fileFailure(options.save,
                              packetReason(out.tempPath(), context.error().message()));
    }
    // Reached only when every map, the JSON, the preview and the packet have been written in full.
    outputs.commitAll();

    const std::vector<std::string> written = outputs.targets();
    if (console.json) {
        // A copy, so the list of written files and the rotation table go to standard output only;
        // the JSON file was already written without them.
        json summary = record;
        summary["written"] = written;
        summary["rotationTable"] = baked.rotationTable;
        printJson(summary);
    } else {
        say(console, baked.summary);
        for (const std::string& p : written)
            say(console, "wrote " + p);
    }
}

// --- preview ----------------------------------------------------------------

void runPreview(const PreviewOptions& options, const Console& console) {
    const std::vector<BrdfChoice> brdfs = parseBrdfs(options.brdfs);
    Baked baked = computeLighting(options.probe, brdfs, options.rotationTable, console);
    // Without an output path the picture goes to the current folder: a probe named "hall" gives
    // hall.preview.png.
    const std::string path =
        options.output.empty() ? baked.probe.file.name + ".preview.png" : options.output;
    // Opened after the lighting is computed, so a failed computation never touches the target.
    OutputFile out(path);
    const Picture pic =
        renderPreview(previewTitle(baked), *baked.probe.image, baked.irradiance, baked.maps);
    writePng(out, pic.width, pic.height, pic.rgb);
    out.commit();
    if (console.json) {
        // The inner braces make "written" an array even for a single file, the same shape runBake
        // reports.
        printJson({{"written", {path}}, {"width", pic.width}, {"height", pic.height}});
    } else {
        say(console, baked.summary);
        say(console, "wrote " + path);
    }
}

// --- convert ----------------------------------------------------------------

namespace {

enum class OutFormat { kExr, kHdr, kPfm };

// Judges by the text after the last dot, in any case: "out/Sky.HDR" gives "hdr". A dot in a folder
// name does not mislead it, since "maps.exr/sky" yields "exr/sky", which matches nothing and is
// refused.
OutFormat outputFormat(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "exr")
        return OutFormat::kExr;
    if (ext == "hdr")
        return OutFormat::kHdr;
    if (ext == "pfm")
        return OutFormat::kPfm;
    throw fileFailure(path, "unsupported output format (use .exr, .hdr or .pfm)");
}

void writePfm(OutputFile& out, const RgbImage& image) {
    // "PF" marks three channels, and the negative scale tells the reader that the floats are
    // little-endian.
    const std::string header =
        "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n-1.0\n";
    out.write(header.data(), header.size());
    // Little-endian floats, bottom row first: the image's own row order.
    static_assert(sizeof(FloatPixel3<float>) == 12, "packed pixels");
    // A single write works because the pixels lie packed and without row padding: 1024 x 512
    // pixels of 12 bytes make 6291456 bytes.
    out.write(image.pixels, image.pixelCount() * sizeof(FloatPixel3<float>));
}

void writeRadiance(OutputFile& out, const RgbImage& image) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(image.height) +
                       " +X " + std::to_string(image.width) + "\n";
    // The header and all pixels are gathered in one buffer and written with one call. "-Y" in the
    // header promises rows from the top down, which is why the loop counts y downwards.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Flat RGBE pixels, top row first.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const FloatPixel3<float>& p = image(x, y);
            // The three channels share one exponent, so the brightest one sets the scale and the
            // others lose precision relative to it.
            const float m = std::max({p.r, p.g, p.b});
            uint8_t e[4] = {0, 0, 0, 0};
            // Black pixels, and those with no positive channel, stay at four zero bytes, the
            // format's code for black. The test also keeps the division below away from zero.
            if (m > 1e-32f) {
                int exponent = 0;
                // frexp splits m into a fraction in [0.5, 1) and a power of two, so the brightest
                // channel lands in 128 to 255. For (1, 0.5, 0.25) the fraction is 0.5, the
                // exponent 1 and the scale 128, which stores 128, 64, 32 and 129.
                const double scale = std::frexp(double(m), &exponent) * 256.0 / m;
                // Clamped because converting a negative double to an unsigned byte is undefined.
                // The fraction is cut off, not rounded.
                e[0] = uint8_t(std::max(0.0, p.r * scale));
                e[1] = uint8_t(std::max(0.0, p.g * scale));
                e[2] = uint8_t(std::max(0.0, p.b * scale));
                e[3] = uint8_t(exponent + 128);
            }
            bytes.insert(bytes.end(), e, e + 4);
        }
    }
    out.write(bytes.data(), bytes.size());
}

// An empty or unrecognised key gives the fallback, for which runConvert passes the probe's own
// layout. No key selects the horizontal cross, so that layout can only come from the fallback.
Layout layoutFromKey(const std::string& key, Layout fallback) {
    if (key == "latlong")
        return Layout::kLatLong;
    if (key == "cross")
        return Layout::kVerticalCross;
    if (key == "sphere")
        return Layout::kSphere;
    return fallback;
}

} // namespace

void runConvert(const ConvertOptions& options, const Console& console) {
    // Decided before the probe is loaded, so an unsupported extension fails without reading the
    // image.
    const OutFormat format = outputFormat(options.output);
    ProbeFile file = loadProbe(options.probe);
    if (file.nonFinite > 0)
        console.warn(options.probe + ": " + std::to_string(file.nonFinite) +
                     " NaN or infinite samples replaced by 0");
    const Layout from = lumImage::classifyMapShape(file.image->width, file.image->height);
    if (from == Layout::kUnknown)
        throw fileFailure(file.path, "unsupported probe shape " +
                                         sizeText(file.image->width, file.image->height) +
                                         " (expected a 2:1 latitude-longitude map, a 3:4 or "
                                         "4:3 cube cross or a square sphere map)");
    Layout to = layoutFromKey(options.layout, from);
    // A horizontal cross is kept only when no layout was asked for. With a layout given, the
    // fallback can still bring it here, and the vertical cross is used instead.
    if (to == Layout::kHorizontalCross && !options.layout.empty())
        to = Layout::kVerticalCross;

    lum::Reference<EnvironmentMap> source = attachMap(*file.image, from);
    // Sizes: the result's width, and its "equator", the number of pixels
    // around a great circle, which says how much detail it holds. By default
    // the result keeps the probe's detail, within 8 to 2048 pixels around.
    const int sourceEquator = std::min(std::max(lumImage::latLongWidthFor(*source), 8), 2048) & ~1;
    // Zero means no size was given. The default width comes from sourceEquator, whose lowest bit
    // is cleared so that the even-width test for latitude-longitude maps holds.
    int width = options.size;
    if (width == 0) {
        switch (to) {
        case Layout::kLatLong:
            width = sourceEquator;
            break;
        case Layout::kVerticalCross:
            // Four cube faces go round the equator and three lie side by side in a vertical cross.
            // An equator of 1024 gives faces of 256 pixels and a width of 768.
            width = 3 * std::max(1, sourceEquator / 4);
            break;
        case Layout::kHorizontalCross:
            // Here all four equator faces lie side by side, so an equator of 1024 gives a width of
            // 1024.
            width = 4 * std::max(1, sourceEquator / 4);
            break;
        default:
            width = std::max(1, sourceEquator / 2);
            break;
        }
    }
    // From here on a default width and one from --size are treated alike: the switch checks the
    // width, then derives the height and the equator from it.
    int outW = width, outH = width, equator = width;
    switch (to) {
    case Layout::kLatLong:
        if (width % 2 != 0)
            throw Failure("--size " + std::to_string(width) +
                          ": a latitude-longitude map needs an even width");
        outH = width / 2;
        break;
    case Layout::kVerticalCross:
        if (width % 3 != 0)
            throw Failure("--size " + std::to_string(width) +
                          ": a vertical cross needs a width divisible by 3");
        outH = width / 3 * 4;
        // Undoes the division by which the default width was found: a width of 768 means faces of
        // 256 and so an equator of 1024, which is also the height.
        equator = width / 3 * 4;
        break;
    case Layout::kHorizontalCross:
        if (width % 4 != 0)
            throw Failure("--size " + std::to_string(width) +
                          ": a horizontal cross needs a width divisible by 4");
        outH = width / 4 * 3;
        equator = width;
        break;
    default:
        // The inverse of the halving in the default case above; the image stays square.
        equator = 2 * width;
        break;
    }

    lum::Reference<Image> result;
    if (to == Layout::kLatLong) {
        // Resampled as the lighting prepares its working map: a large
        // latitude-longitude probe is blurred before it is resized, another
        // layout with much more detail goes through a panorama of its own.
        lum::Reference<EnvironmentMap> latLong(lumImage::resampleToLatLong(*source, outW, outH));
        // If resampling returned nothing, result stays null and the check after both branches
        // reports the failure.
        if (latLong)
            result = latLong->image;
    } else {
        // Remapped through directions; a latitude-longitude probe is blurred
        // first, by the same rule, when the result holds less than half its
        // detail.
        lum::Reference<Image> srcImage = file.image;
        // The equator is compared with the probe's width, since a latitude-longitude map's width
        // is its equator. Other layouts get 0, which means no blur.
        const int d = from == Layout::kLatLong
                          ? lumImage::reductionBlurDiameter(file.image->width, equator)
                          : 0;
        if (d > 0) {
            // Blurred into a second image, so the loaded one stays as it was.
            lum::Reference<Image> blurred(file.image->createEmpty());
            lumImage::imageBlur(*file.image, *blurred, d, false, false);
            srcImage = blurred;
            // The map has to be attached again: source still refers to the sharp image, and remap
            // below reads through source.
            source = attachMap(*srcImage, from);
        }
        result = new RgbImage();
        // Allocated before attachMap, so that the target map is built on an image that already has
        // its size.
        result->allocate(outW, outH);
        lum::Reference<EnvironmentMap> target = attachMap(*result, to);
        lumImage::remap(*source, *target);
    }
    // Guards both branches. The size must match because the header, the JSON and the final message
    // all state outW and outH.
    if (!result || result->width != outW || result->height != outH)
        throw Failure(options.probe + ": conversion failed");

    OutputFile out(options.output);
    // An unchecked cast, so both branches must deliver an image of three floats per pixel.
    const auto& rgb = static_cast<const RgbImage&>(*result);
    switch (format) {
    case OutFormat::kExr:
        // The half option is passed on for EXR alone; the other two writers have no such choice.
        writeExr(out, rgb, options.half);
        break;
    case OutFormat::kHdr:
        writeRadiance(out, rgb);
        break;
    case OutFormat::kPfm:
        writePfm(out, rgb);
        break;
    }
    out.commit();
    if (console.json)
        printJson({{"written", {options.output}},
                   {"layout", layoutKey(to)},
                   {"width", outW},
                   {"height", outH}});
    else
        say(console,
            "wrote " + options.output + " (" + layoutName(to) + ", " + sizeText(outW, outH) + ")");
}

// --- info -------------------------------------------------------------------

void runInfo(const std::string& probePath, const Console& console) {
    ProbeFile file = loadProbe(probePath);
    const RgbImage& img = file.rgb();
    const Layout layout = lumImage::classifyMapShape(img.width, img.height);
    // May be null, and the code below allows for that: every pixel then counts with weight 1 and
    // the average is reported as weighted by pixel.
    lum::Reference<EnvironmentMap> map = attachMap(*file.image, layout);

    // Kept in double because large images add up very many small weights, which would lose digits
    // in float.
    double sum[3] = {0, 0, 0}, weight = 0;
    // Seeded with infinities so that the first pixel counted replaces them. minPositive stays
    // infinite when no pixel has positive luminance, and the code for the stops tests for that.
    float minLum = INFINITY, maxLum = -INFINITY, minPositive = INFINITY;
    long long negative = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const FloatPixel3<float>& p = img(x, y);
            float w = 1.0f;
            if (map) {
                lumLinear::VectorFlt dir;
                float omega = 0.0f;
                // A pixel without a direction is left out of everything: the average, the
                // luminance range and the count of negatives.
                if (!map->coordToDir(lumImage::pixelCentre(x, img.invWidth),
                                     lumImage::pixelCentre(y, img.invHeight), dir, omega, true))
                    continue;
                // Pixels do not cover equal shares of the sphere. In a latitude-longitude map the
                // rows near the poles cover far less than those at the equator, and a plain mean
                // would count them too heavily.
                w = omega;
            }
            const float l = 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b;
            minLum = std::min(minLum, l);
            maxLum = std::max(maxLum, l);
            if (l > 0)
                minPositive = std::min(minPositive, l);
            // Counts pixels, not channels: one with two negative channels adds 1. Its luminance
            // can still be positive.
            if (p.r < 0 || p.g < 0 || p.b < 0)
                ++negative;
            sum[0] += double(w) * p.r;
            sum[1] += double(w) * p.g;
            sum[2] += double(w) * p.b;
            weight += w;
        }
    }
    // Dividing by the summed weight makes the scale of the weights irrelevant. Red values 1 and 3
    // with weights 0.2 and 0.6 give 2.0 / 0.8 = 2.5.
    const double avg[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    // One stop is a doubling: a maximum of 8 over a smallest positive value of 0.25 is a ratio of
    // 32, or 5 stops. An image with no positive luminance reports 0 and skips the logarithm.
    const double stops = (maxLum > 0 && std::isfinite(minPositive))
                             ? std::log2(double(maxLum) / double(minPositive))
                             : 0.0;
    const bool accepted = layout == Layout::kLatLong || layout == Layout::kVerticalCross;
    if (console.json) {
        // The JSON library writes infinite numbers as null, so minPositive reads null for an image
        // without positive luminance.
        printJson({{"file", file.path},
                   {"format", file.format},
                   {"samples", file.sampleType},
                   {"width", img.width},
                   {"height", img.height},
                   {"layout", layoutKey(layout)},
                   {"lightingAccepts", accepted},
                   {"luminance", {{"min", minLum}, {"max", maxLum}, {"minPositive", minPositive}}},
                   {"dynamicRangeStops", stops},
                   {"averageColour", {avg[0], avg[1], avg[2]}},
                   {"averageWeighting", map ? "solid angle" : "pixel"},
                   {"negativePixels", negative},
                   {"nonFiniteSamples", file.nonFinite}});
        return;
    }
    char line[256];
    say(console, "file:           " + file.path);
    say(console, "format:         " + file.format + ", " + file.sampleType);
    say(console, "size:           " + sizeText(img.width, img.height));
    // The remark appears only for a recognised layout outside the two in accepted; an unknown
    // shape gets its name alone.
    say(console, std::string("layout:         ") + layoutName(layout) +
                     (layout == Layout::kUnknown ? ""
                      : accepted                 ? ""
                                 : " (remapped to latitude-longitude for lighting)"));
    std::snprintf(line, sizeof(line), "luminance:      %.6g to %.6g", double(minLum),
                  double(maxLum));
    say(console, line);
    std::snprintf(line, sizeof(line), "dynamic range:  %.1f stops (brightest / dimmest non-zero)",
                  stops);
    say(console, line);
    std::snprintf(line, sizeof(line), "average colour: %.6g %.6g %.6g (weighted by %s)", avg[0],
                  avg[1], avg[2], map ? "solid angle" : "pixel");
    say(console, line);
    if (negative > 0)
        say(console, "negative pixels: " + std::to_string(negative));
    if (file.nonFinite > 0)
        say(console, "NaN or infinite samples (read as 0): " + std::to_string(file.nonFinite));
}

// --- rotation-table ---------------------------------------------------------

void runRotationTable(const std::string& path, const Console& console) {
    {
        // The braces matter too: the object is destroyed uncommitted before writeRotationTable
        // opens the same path by name.
        OutputFile probe(path); // fails early, with the file name, on a bad folder
    }
    // Declared outside the block so that the bar is gone before the failure or the result line is
    // printed.
    bool ok = false;
    {
        ProgressBar bar(console, "rotation table");
        ok = lumImage::writeRotationTable(path.c_str(), &bar);
    }
    if (!ok)
        throw fileFailure(path, "cannot write the rotation table");
    if (console.json)
        printJson({{"written", {path}}});
    else
        say(console, "wrote " + path);
}

// --- inspect ----------------------------------------------------------------

void runInspect(const std::string& path, const Console& console) {
    // The reader opens only regular files; its messages name the file, which
    // packetReason drops so that the text reads like every other input's.
    ioFileReadContext context(path.c_str());
    // Checked twice: here for a file that cannot be opened, and again after readSubPacket, which
    // reports bad content through the same context.
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));
    lumImage::ImageBasedLighting lighting;
    lighting.readSubPacket(context);
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));

    // Belongs to lighting and may be null, so each use tests the pointer and its image first.
    EnvironmentMap* probe = lighting.getReflectionMap();
    json j;
    j["file"] = path;
    // Reported and not enforced: a packet without a usable probe is still described in full.
    j["usable"] = lighting.haveUsableLightProbe();
    if (probe && probe->image) {
        j["probe"] = {{"width", probe->image->width},
                      {"height", probe->image->height},
                      {"layout", probe->type == EnvironmentMap::kCross ? "cross" : "latlong"}};
    } else {
        // An explicit null keeps the key in the document, so a reader can tell that there is no
        // probe.
        j["probe"] = nullptr;
    }
    j["irradiance"] = irradianceJson(lighting.storedIrradiance());
    json maps = json::array();
    for (int key : lighting.specularMapKeys()) {
        const lumImage::SpecularMapEntry* e = lighting.findSpecularMapEntry(key);
        json m = {{"key", key}, {"brdf", describeKey(key)}};
        // A key whose map has no image keeps its key and BRDF but gets no size; the text output
        // below tests for "width" for this reason.
        if (e && e->specularMap && e->specularMap->image) {
            m["width"] = e->specularMap->image->width;
            m["height"] = e->specularMap->image->height;
        }
        maps.push_back(m);
    }
    j["specularMaps"] = maps;
    // The text below takes its specular lines from the same array, so both forms list the same
    // maps.
    if (console.json) {
        printJson(j);
        return;
    }
    say(console, "file:        " + path);
    say(console, std::string("usable:      ") + (lighting.haveUsableLightProbe() ? "yes" : "no"));
    if (probe && probe->image)
        say(console,
            "probe:       " + sizeText(probe->image->width, probe->image->height) + " " +
                (probe->type == EnvironmentMap::kCross ? "vertical cross" : "latitude-longitude"));
    else
        say(console, "probe:       none");
    double coeffs[3][9];
    irradianceCoefficients(lighting.storedIrradiance(), coeffs);
    char line[128];
    // The first index is the colour and the second the coefficient; 0 is the constant term, the
    // "(0,0)" entry of the basis list in irradianceJson.
    std::snprintf(line, sizeof(line), "irradiance:  L00 = %.5g %.5g %.5g", coeffs[0][0],
                  coeffs[1][0], coeffs[2][0]);
    say(console, line);
    say(console, "specular:    " + std::to_string(maps.size()) + " map(s)");
    for (const json& m : maps) {
        std::string s = "  " + m["brdf"].get<std::string>();
        if (m.contains("width"))
            s += "  " + sizeText(m["width"], m["height"]);
        say(console, s);
    }
}

} // namespace lumibl
