// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Converting, describing and inspecting probe and packet files.
#include <lumImage/bake/Convert.h>

#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Record.h>
#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/LatLongLookup.h>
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
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/sh/RotationTable.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

namespace {

// A new format needs an entry here, an extension in outputFormat and a case in convertProbe's
// switch.
enum class OutFormat { kExr, kHdr, kPfm };

OutFormat outputFormat(const std::string& path) {
    // Only the text after the last dot counts and case does not matter, so "a.b.EXR" is an EXR
    // file. A path without a dot has an empty extension and is refused.
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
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

// An empty or unlisted key yields the fallback, which convertProbe sets to the probe's own layout.
// No key stands for the horizontal cross.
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

// The output extension is checked before the probe is loaded, so a bad one costs no reading. Then
// the layout, the size and the resampling are settled in turn, and the output is opened only once
// a result of the right size exists.
ConvertResult convertProbe(const ConvertOptions& options, const Console& console) {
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
    // A horizontal cross is kept only when no layout was asked for; with any key given, a cross is
    // written vertically.
    if (to == Layout::kHorizontalCross && !options.layout.empty())
        to = Layout::kVerticalCross;

    lum::Reference<EnvironmentMap> source = attachMap(*file.image, from);
    // Sizes: the result's width, and its "equator", the number of pixels
    // around a great circle, which says how much detail it holds. By default
    // the result keeps the probe's detail (in the probe's own layout, its
    // size), at least 8 pixels around and at most the largest image the file
    // layer reads back (kMaxPixels).
    const auto widthAround = [to](int equator) {
        // A cube has four faces around its horizon, so a face is a quarter of the equator. An
        // equator of 1024 gives faces of 256: a vertical cross is 3 faces or 768 wide, a
        // horizontal one 4 faces or 1024. A sphere map gets half the equator, 512. The max keeps
        // tiny inputs at one pixel or more.
        switch (to) {
        case Layout::kLatLong:
            return equator;
        case Layout::kVerticalCross:
            return 3 * std::max(1, equator / 4);
        case Layout::kHorizontalCross:
            return 4 * std::max(1, equator / 4);
        default:
            return std::max(1, equator / 2);
        }
    };
    const auto pixelsAround = [&](int equator) {
        // Held as long long because the products below can pass the range of int. Each height
        // follows from the layout's shape, so these must agree with the sizes set in the switch
        // further down.
        const long long w = widthAround(equator);
        return to == Layout::kLatLong           ? w * (w / 2)
               : to == Layout::kVerticalCross   ? w * (w / 3 * 4)
               : to == Layout::kHorizontalCross ? w * (w / 4 * 3)
                                                : w * w;
    };
    // Made even, since the height of a latitude-longitude map is half its width. The loop's steps
    // of 8 keep it even.
    int sourceEquator = std::max(lumImage::latLongWidthFor(*source), 8) & ~1;
    while (sourceEquator > 8 && pixelsAround(sourceEquator) > kMaxPixels)
        sourceEquator -= 8;
    // Size 0 asks for the default width. The pixel limit above shapes only that default.
    int width = options.size;
    if (width == 0)
        width = widthAround(sourceEquator);
    int outW = width, outH = width;
    // The divisibility tests are aimed at a width given by the user. The default passes them by
    // construction: it is even for latitude-longitude maps and 3 or 4 times a whole face for
    // crosses. A vertical cross 768 wide comes out 1024 high.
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
    // The size is compared too, because outW and outH are what the caller is told was written.
    if (!result || result->width != outW || result->height != outH)
        throw Failure(options.probe + ": conversion failed");

    OutputFile out(options.output);
    const auto& rgb = static_cast<const RgbImage&>(*result);
    switch (format) {
    case OutFormat::kExr:
        // The half setting reaches only the EXR writer; the other two formats take the pixels
        // without it.
        writeExr(out, rgb, options.half);
        break;
    case OutFormat::kHdr:
        writeRadiance(out, rgb);
        break;
    case OutFormat::kPfm:
        writePfm(out, rgb);
        break;
    }
    // Comes after the writer has returned, so a writer that throws never reaches the commit.
    out.commit();
    ConvertResult converted;
    converted.written = options.output;
    converted.layoutKey = mapShapeKey(to);
    converted.layoutName = mapShapeName(to);
    converted.width = outW;
    converted.height = outH;
    return converted;
}

// --- info -------------------------------------------------------------------

ProbeInfo describeProbe(const std::string& probePath, const Console& console) {
    ProbeFile file = loadProbe(probePath);
    for (const std::string& w : file.warnings)
        console.warn(w);
    const RgbImage& img = file.rgb();
    const Layout layout = lumImage::classifyMapShape(img.width, img.height);
    // An unknown shape is not refused here as it is in convertProbe. With no map to give solid
    // angles, every pixel simply weighs 1.
    lum::Reference<EnvironmentMap> map = attachMap(*file.image, layout);

    double sum[3] = {0, 0, 0}, weight = 0;
    // The infinities let the first pixel replace them. minPositive is kept apart from minLum
    // because the logarithm below cannot take zero or a negative luminance.
    float minLum = INFINITY, maxLum = -INFINITY, minPositive = INFINITY;
    long long negative = 0;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const FloatPixel3<float>& p = img(x, y);
            float w = 1.0f;
            if (map) {
                lumLinear::VectorFlt dir;
                float omega = 0.0f;
                // A pixel that stands for no direction is left out of everything that follows: the
                // extremes, the negative count, the sums and the weight.
                if (!map->coordToDir(lumImage::pixelCentre(x, img.invWidth),
                                     lumImage::pixelCentre(y, img.invHeight), dir, omega, true))
                    continue;
                // Weighting by solid angle keeps the many small pixels near the poles of a
                // latitude-longitude map from dominating the average.
                w = omega;
            }
            // The three weights add up to 1, so a grey pixel of value 2 has luminance 2.
            const float l = 0.2125f * p.r + 0.7154f * p.g + 0.0721f * p.b;
            minLum = std::min(minLum, l);
            maxLum = std::max(maxLum, l);
            if (l > 0)
                minPositive = std::min(minPositive, l);
            // Counts pixels, not samples: one with three negative channels adds 1.
            if (p.r < 0 || p.g < 0 || p.b < 0)
                ++negative;
            sum[0] += double(w) * p.r;
            sum[1] += double(w) * p.g;
            sum[2] += double(w) * p.b;
            weight += w;
        }
    }
    const double avg[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    // The range in factors of two: a maximum of 4096 over a smallest positive value of 0.25 is
    // 16384, or 14 stops. Without any positive luminance minPositive is still infinite, and the
    // range is given as 0.
    const double stops = (maxLum > 0 && std::isfinite(minPositive))
                             ? std::log2(double(maxLum) / double(minPositive))
                             : 0.0;
    ProbeInfo info;
    info.path = file.path;
    info.format = file.format;
    info.sampleType = file.sampleType;
    info.width = img.width;
    info.height = img.height;
    info.layoutKey = mapShapeKey(layout);
    info.layoutName = mapShapeName(layout);
    info.layoutKnown = layout != Layout::kUnknown;
    // Narrower than layoutKnown: a horizontal cross or a sphere map is recognised but not
    // accepted, and convertProbe can turn it into a layout that is.
    info.lightingAccepts = layout == Layout::kLatLong || layout == Layout::kVerticalCross;
    info.minLuminance = minLum;
    info.maxLuminance = maxLum;
    // Stays infinite for a probe with no positive luminance, so whoever prints it must expect
    // that.
    info.minPositiveLuminance = minPositive;
    info.dynamicRangeStops = stops;
    for (int c = 0; c < 3; ++c)
        info.averageColour[c] = avg[c];
    // Tells the reader whether the average above is weighted by solid angle or is the plain mean
    // of the pixels.
    info.weightedBySolidAngle = bool(map);
    info.negativePixels = negative;
    info.nonFiniteSamples = file.nonFinite;
    return info;
}

} // namespace lumImage::bake
