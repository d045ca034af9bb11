// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl convert and lumibl info.
#include "Commands.h"

#include "AreaResample.h"
#include "CommandUtil.h"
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

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

namespace {

// Picked from the output path's extension. The switch that writes the result has no default case,
// so a new format needs an entry both here and there, as well as in outputFormat.
enum class OutFormat { kExr, kHdr, kPfm };

// Takes what follows the last dot of the whole path, folders included: "MAP.HDR" gives "hdr",
// while "out.d/map" gives "d/map", which matches nothing and throws. A path without a dot gives an
// empty extension and throws too.
OutFormat outputFormat(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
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

// In a PFM header "PF" means three channels and a negative scale means little-endian data. The
// floats are written as they lie in memory, so the header is true on a little-endian host.
void writePfm(OutputFile& out, const RgbImage& image) {
    const std::string header =
        "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n-1.0\n";
    out.write(header.data(), header.size());
    // Little-endian floats, bottom row first: the image's own row order.
    static_assert(sizeof(FloatPixel3<float>) == 12, "packed pixels");
    out.write(image.pixels, image.pixelCount() * sizeof(FloatPixel3<float>));
}

// "-Y height +X width" declares rows from top to bottom, the reverse of the image's own order, so
// the loop starts at the last row.
void writeRadiance(OutputFile& out, const RgbImage& image) {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(image.height) +
                       " +X " + std::to_string(image.width) + "\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Flat RGBE pixels, top row first.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const FloatPixel3<float>& p = image(x, y);
            const float m = std::max({p.r, p.g, p.b});
            uint8_t e[4] = {0, 0, 0, 0};
            // The darkest pixels, and those without a positive channel, keep the four zero bytes
            // that stand for black.
            if (m > 1e-32f) {
                int exponent = 0;
                // frexp splits m into a fraction in [0.5, 1) and a power of two, so scale is 2^(8
                // - exponent) and the largest channel lands in 128 to 255. Pixel (1, 0.5, 0.25)
                // has fraction 0.5 and exponent 1, so scale is 128 and the bytes are 128, 64, 32,
                // 129.
                const double scale = std::frexp(double(m), &exponent) * 256.0 / m;
                // A negative channel beside a positive one is clamped to 0, because converting a
                // negative double to uint8_t is undefined.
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

// An empty or unrecognised key returns the fallback, which the caller sets to the probe's own
// layout. "cross" means the vertical cross; a horizontal one can come only from the fallback.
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
    // Settled before the probe is loaded, so an unusable extension fails at once.
    const OutFormat format = outputFormat(options.output);
    ProbeFile file = loadProbe(options.probe);
    if (file.nonFinite > 0)
        console.warn(options.probe + ": " + std::to_string(file.nonFinite) +
                     " NaN or infinite samples replaced by 0");
    for (const std::string& w : file.warnings)
        console.warn(w);
    const Layout from = lumImage::classifyMapShape(file.image->width, file.image->height);
    if (from == Layout::kUnknown)
        throw fileFailure(file.path, "unsupported probe shape " +
                                         sizeText(file.image->width, file.image->height) +
                                         " (expected a 2:1 latitude-longitude map, a 3:4 or "
                                         "4:3 cube cross or a square sphere map)");
    Layout to = layoutFromKey(options.layout, from);
    // An empty key keeps a horizontal-cross probe horizontal. With any other key that fell through
    // to the fallback, the result becomes a vertical cross.
    if (to == Layout::kHorizontalCross && !options.layout.empty())
        to = Layout::kVerticalCross;

    lum::Reference<EnvironmentMap> source = attachMap(*file.image, from);
    // Sizes: the result's width, and its "equator", the number of pixels
    // around a great circle, which says how much detail it holds. By default
    // the result keeps the probe's detail, within 8 to 2048 pixels around.
    const int sourceEquator = std::min(std::max(lumImage::latLongWidthFor(*source), 8), 2048) & ~1;
    int width = options.size;
    if (width == 0) {
        // Four cube faces span the equator, so a face is a quarter of it. An equator of 1024 gives
        // a 1024x512 latitude-longitude map, a 768x1024 vertical cross, a 1024x768 horizontal
        // cross or a 512x512 sphere map.
        switch (to) {
        case Layout::kLatLong:
            // Already even, since "& ~1" cleared the lowest bit, so this default passes the width
            // check below.
            width = sourceEquator;
            break;
        case Layout::kVerticalCross:
            width = 3 * std::max(1, sourceEquator / 4);
            break;
        case Layout::kHorizontalCross:
            width = 4 * std::max(1, sourceEquator / 4);
            break;
        default:
            width = std::max(1, sourceEquator / 2);
            break;
        }
    }
    int outW = width, outH = width;
    // The height follows from the width and must divide exactly, or cube faces would not be
    // square: 768 / 3 * 4 is 1024, while 770 is refused. The defaults above meet these rules, so
    // the errors concern an explicit --size. Sphere maps stay square.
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
        break;
    case Layout::kHorizontalCross:
        if (width % 4 != 0)
            throw Failure("--size " + std::to_string(width) +
                          ": a horizontal cross needs a width divisible by 4");
        outH = width / 4 * 3;
        break;
    default:
        break;
    }

    // At the same size and layout the probe is copied as it is; any other
    // result pixel is the light of the area it covers (AreaResample.h), so
    // that the mean radiance and a small bright sun survive the conversion.
    lum::Reference<Image> result = resampleByArea(file.rgb(), from, to, outW, outH);
    // Tested before the output file object exists, so a failed conversion never gets as far as the
    // output.
    if (!result || result->width != outW || result->height != outH)
        throw Failure(options.probe + ": conversion failed");

    OutputFile out(options.output);
    // The cast is unchecked: it relies on resampleByArea returning a float RGB image.
    const auto& rgb = static_cast<const RgbImage&>(*result);
    switch (format) {
    case OutFormat::kExr:
        // Only this writer uses the half option; the other two formats ignore it.
        writeExr(out, rgb, options.half);
        break;
    case OutFormat::kHdr:
        writeRadiance(out, rgb);
        break;
    case OutFormat::kPfm:
        writePfm(out, rgb);
        break;
    }
    // Must follow the writer and precede the report: an exception while writing skips both the
    // commit and the success message.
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
    // Unlike runConvert, an unrecognised shape is no error here: the statistics are still
    // computed, with plain pixel weights when there is no map.
    ProbeFile file = loadProbe(probePath);
    for (const std::string& w : file.warnings)
        console.warn(w);
    const RgbImage& img = file.rgb();
    const Layout layout = lumImage::classifyMapShape(img.width, img.height);
    lum::Reference<EnvironmentMap> map = attachMap(*file.image, layout);

    double sum[3] = {0, 0, 0}, weight = 0;
    // The infinities let the first pixel counted replace them. minPositive stays infinite if no
    // pixel has a positive luminance.
    float minLum = INFINITY, maxLum = -INFINITY, minPositive = INFINITY;
    long long negative = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const FloatPixel3<float>& p = img(x, y);
            float w = 1.0f;
            if (map) {
                lumLinear::VectorFlt dir;
                float omega = 0.0f;
                // Weights each pixel by the solid angle it covers; otherwise the crowded pole rows
                // of a latitude-longitude map would count too much in the average. A pixel without
                // a direction is left out of every statistic, not just the average.
                if (!map->coordToDir(lumImage::pixelCentre(x, img.invWidth),
                                     lumImage::pixelCentre(y, img.invHeight), dir, omega, true))
                    continue;
                w = omega;
            }
            // The three weights add up to 1, so a grey pixel's luminance equals its channel value.
            const float l = 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b;
            minLum = std::min(minLum, l);
            maxLum = std::max(maxLum, l);
            if (l > 0)
                minPositive = std::min(minPositive, l);
            // Counts pixels, not samples: (-1, -2, 3) adds one.
            if (p.r < 0 || p.g < 0 || p.b < 0)
                ++negative;
            sum[0] += double(w) * p.r;
            sum[1] += double(w) * p.g;
            sum[2] += double(w) * p.b;
            weight += w;
        }
    }
    const double avg[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    // Each stop is a doubling: a maximum of 8 over a smallest positive value of 0.5 is 16, or 4
    // stops. Black pixels are excluded because their ratio would be infinite; with no positive
    // luminance at all the result is 0.
    const double stops = (maxLum > 0 && std::isfinite(minPositive))
                             ? std::log2(double(maxLum) / double(minPositive))
                             : 0.0;
    const bool accepted = layout == Layout::kLatLong || layout == Layout::kVerticalCross;
    if (console.json) {
        // JSON has no infinity, and nlohmann/json writes one as null, which is how minPositive
        // appears for an all-black probe.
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
    // Horizontal crosses and sphere maps get the remapping note. An unknown layout gets none, as
    // it has no map to convert from.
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
    // Printed only when there is something to report, whereas the JSON document includes both
    // counts even at zero.
    if (negative > 0)
        say(console, "negative pixels: " + std::to_string(negative));
    if (file.nonFinite > 0)
        say(console, "NaN or infinite samples (read as 0): " + std::to_string(file.nonFinite));
}

// --- rotation-table ---------------------------------------------------------

} // namespace lumibl
