// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The BRDF presets named on the command line, and how the lighting computes.
#include <lumImage/bake/Brdfs.h>

#include <lumImage/bake/LightingProbe.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/file/Failure.h>

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/ReferenceConvolution.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

namespace lumImage::bake {

using lumImage::FloatPixel3;
using lumImage::Image;

// --- BRDFs ------------------------------------------------------------------

namespace {

// Six significant digits without trailing zeros: 0.5 prints as "0.5" and 0.123456789 as
// "0.123457". Labels and file tags are both made with it, so the two agree.
std::string trimNumber(double v) {
    std::ostringstream s;
    s.precision(6);
    s << v;
    return s.str();
}

// The largest Phong exponent whose lobe the lighting can project: from
// 769978 on, the squares of the lobe's samples past the pole underflow, the
// reference norm is zero and the library refuses the BRDF.
constexpr long kMaxPhongExponent = 769977;

Failure badBrdf(const std::string& text, const std::string& argument) {
    return Failure("bad " + argument + " value \"" + text +
                   "\" (expected lambert, phong:EXPONENT or ggx:ROUGHNESS)");
}

} // namespace

// The text is split at its first colon into a family and an argument. The label keeps the colon
// form and the tag uses a hyphen, so "phong:32" gives the label phong:32 and the tag phong-32.
// Text that fits no family ends in a thrown Failure, so a choice that is returned has its
// reflectance set.
BrdfChoice parseBrdf(const std::string& text, const std::string& argument) {
    BrdfChoice choice;
    const size_t colon = text.find(':');
    // Without a colon, find returns npos and substr takes the whole text. A second colon stays in
    // the argument, where the number parsers stop at it: "phong:8:2" is refused.
    const std::string family = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (family == "lambert" && colon == std::string::npos) {
        choice.label = choice.tag = "lambert";
        choice.reflectance = std::make_shared<lumImage::LambertReflectance>();
        return choice;
    }
    // "phong", "phong:" and "lambert:" all end here with the general message, so the messages
    // below speak only of a value that was given.
    if (arg.empty())
        throw badBrdf(text, argument);
    if (family == "phong") {
        char* end = nullptr;
        // strtol sets errno on failure but does not clear it on success, so a value left by an
        // earlier call would refuse a good exponent.
        errno = 0;
        const long n = std::strtol(arg.c_str(), &end, 10);
        // The end pointer must have reached the terminator, which refuses "8x" and "2.5". The
        // upper bound also keeps the cast to int below exact.
        if (errno != 0 || *end != '\0' || n < 1 || n > kMaxPhongExponent)
            throw Failure("bad " + argument + " value \"" + text +
                          "\" (the Phong exponent is a whole number from 1 to " +
                          std::to_string(kMaxPhongExponent) + ")");
        // Label and tag come from the parsed number, not from the text: "phong:032" is named
        // phong:32 like its plain spelling.
        choice.label = "phong:" + std::to_string(n);
        choice.tag = "phong-" + std::to_string(n);
        choice.reflectance = std::make_shared<lumImage::PhongReflectance>(int(n));
        return choice;
    }
    if (family == "ggx") {
        char* end = nullptr;
        errno = 0;
        const double r = std::strtod(arg.c_str(), &end);
        // The range test is written as a negation so that NaN, which strtod reads from "nan",
        // fails it as well.
        if (errno != 0 || *end != '\0' || !(r > 0.0 && r <= 1.0))
            throw Failure("bad " + argument + " value \"" + text +
                          "\" (the GGX roughness is a number above 0 and at most 1)");
        auto ggx = std::make_shared<lumImage::GgxReflectance>(r);
        // The name uses the roughness the reflectance reports, not the number typed, so it
        // describes the lobe that is really used.
        choice.label = "ggx:" + trimNumber(ggx->roughness());
        choice.tag = "ggx-" + trimNumber(ggx->roughness());
        choice.reflectance = ggx;
        return choice;
    }
    throw badBrdf(text, argument);
}

std::vector<std::string> defaultBrdfs() {
    return {"phong:32", "ggx:0.5", "phong:8", "ggx:0.8", "lambert"};
}

// The inverse of the library's key numbering: each family has a base, and the parameter is the
// offset from it. An offset of 32 from the Phong base is phong:32, and 5000 from the GGX base is
// ggx:0.5. The bases themselves are outside the ranges, and a key in no range is printed in
// hexadecimal.
std::string describeKey(int key) {
    if (key == lumImage::kLambertKey)
        return "lambert";
    if (key > lumImage::kPhongKeyBase && key <= lumImage::kPhongKeyBase + 0xFFFFFF)
        return "phong:" + std::to_string(key - lumImage::kPhongKeyBase);
    if (key > lumImage::kGgxKeyBase && key <= lumImage::kGgxKeyBase + 10000)
        return "ggx:" + trimNumber((key - lumImage::kGgxKeyBase) / 10000.0);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "key 0x%08x", unsigned(key));
    return buffer;
}

// --- How the lighting computes ----------------------------------------------

void applyThreadCount(const LightingOptions& options) {
    if (options.threads > 0)
        lumUtil::ThreadPool::get().setThreadCount(options.threads);
}

// Names that are not recognised raise no error here: any quadrature but "rectangle" selects the
// exact one, and any window but "hann" and "cesaro" selects none.
void configureLighting(lumImage::ImageBasedLighting& lighting, const LightingOptions& options) {
    lighting.setQuadrature(options.quadrature == "rectangle" ? lumImage::Quadrature::kRectangle
                                                             : lumImage::Quadrature::kExact);
    lighting.setBandWindow(options.window == "hann"     ? lumImage::BandWindow::kHann
                           : options.window == "cesaro" ? lumImage::BandWindow::kCesaro
                                                        : lumImage::BandWindow::kNone);
}

double lobeShareBeyondMapBands(const BrdfChoice& brdf) {
    return lumImage::lobeEnergyBeyondBand(*brdf.reflectance, kMapBands);
}

std::string sharpLobeWarning(const BrdfChoice& brdf, double share) {
    // An empty string means there is nothing to warn about. The negated comparison sends a NaN
    // share the same way, and a share exactly at the limit is quiet too.
    if (!(share > kSharpLobeShare))
        return std::string();
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%.0f %%", share * 100.0);
    return brdf.label + " is sharper than the specular maps hold: " + percent +
           " of its energy lies beyond band " + std::to_string(kMapBands) +
           ", so its map comes out blurred, dimmed and ringing (choose a broader lobe, or "
           "--window cesaro against the ringing)";
}

// The probe is reduced once, to 200 by 100, and kept, so cutOff can be called for several BRDFs
// without resampling again. A direct convolution visits the source pixels for each map pixel,
// which is why the source is small.
MapBandLimit::MapBandLimit(const Image& probe) {
    const auto& image = static_cast<const RgbImage&>(probe);
    const lumImage::MapShape shape = lumImage::classifyMapShape(image.width, image.height);
    reduced_ = shape == lumImage::MapShape::kLatLong
                   ? lumImage::areaResizeLatLong(image, 200, 100)
                   : lumImage::resampleByArea(image, shape, lumImage::MapShape::kLatLong, 200, 100);
}

namespace {

/// sqrt(sum of w |a - b|^2 / sum of w |b|^2) over two latitude-longitude
/// maps of one size, w the solid angle of a row.
double relativeRms(const RgbImage& a, const RgbImage& b, double* largest = nullptr) {
    // b is the reference, so swapping the arguments changes the result. The loops run over a's
    // size and index both maps with it, hence the need for equal sizes.
    double diff = 0.0, norm = 0.0, maxDiff = 0.0, maxRef = 0.0;
    for (int i = 0; i < a.height; ++i) {
        // The solid angle of row i, up to a constant.
        const double w = std::cos(i * M_PI / a.height) - std::cos((i + 1) * M_PI / a.height);
        for (int j = 0; j < a.width; ++j) {
            const FloatPixel3<float>& m = a(j, i);
            const FloatPixel3<float>& r = b(j, i);
            for (int c = 0; c < 3; ++c) {
                const double d = double(m[c]) - double(r[c]);
                diff += w * d * d;
                norm += w * double(r[c]) * double(r[c]);
                maxDiff = std::max(maxDiff, std::fabs(d));
                maxRef = std::max(maxRef, std::fabs(double(r[c])));
            }
        }
    }
    // The greatest difference and the greatest reference sample may come from different pixels and
    // channels: 0.2 against a peak of 4 gives 0.05. It is a share of the peak, not a local
    // relative error.
    if (largest)
        *largest = maxRef > 0.0 ? maxDiff / maxRef : 0.0;
    // A black reference leaves nothing to divide by and gives 0.
    return norm > 0.0 ? std::sqrt(diff / norm) : 0.0;
}

} // namespace

double MapBandLimit::cutOff(const BrdfChoice& brdf, const Image& map) const {
    const auto& img = static_cast<const RgbImage&>(map);
    // The convolution is costly, so a lobe with little energy beyond the map's bands is skipped. A
    // result of 0 can therefore also mean that nothing was compared.
    if (!reduced_ || img.width < 1 || lobeShareBeyondMapBands(brdf) < kUncheckedLobeShare)
        return 0.0;
    RgbImage direct;
    // The reference is made at the map's own size, so the two compare pixel by pixel.
    lumImage::computeDirectSpecularMap(static_cast<const RgbImage&>(*reduced_), *brdf.reflectance,
                                       img.width, img.height, direct);
    return relativeRms(img, direct);
}

std::string ringingWarning(const BrdfChoice& brdf, double cutOff, const std::string& window) {
    if (!(cutOff > kRingingShare))
        return std::string();
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%.1f %%", cutOff * 100.0);
    // With a window already chosen, the text leaves out both the ringing and the advice to pick a
    // window.
    const bool windowed = window == "hann" || window == "cesaro";
    return brdf.label + " is sharper than the specular maps hold for this probe: their " +
           std::to_string(kMapBands) + " bands leave out " + percent +
           " of what the lobe shows of its light (RMS), so the map comes out blurred" +
           (windowed ? "; choose a broader lobe"
                     : " and ringing; choose a broader lobe, or --window hann or --window "
                       "cesaro against the rings");
}

// Unlike cutOff, this convolves the probe at up to kLightingPanoramaWidth and does so for every
// lobe, however broad, so it is the slower and finer comparison.
MapCheck checkSpecularMap(const Image& probe, const BrdfChoice& brdf, const Image& map) {
    const auto& img = static_cast<const RgbImage&>(map);
    MapCheck check;
    const auto start = std::chrono::steady_clock::now();
    RgbImage reference;
    // The direct convolution holds nine floats per probe pixel: a probe wider
    // than kLightingPanoramaWidth, far more detail than the map's bands, is
    // reduced by area first.
    lum::Reference<Image> reduced;
    // source points either at the caller's probe or at the reduced copy. The reference that owns
    // the copy is declared outside the if so that the pointer stays valid for the convolution.
    const RgbImage* source = &static_cast<const RgbImage&>(probe);
    if (source->width > kLightingPanoramaWidth) {
        reduced = lumImage::areaResizeLatLong(*source, kLightingPanoramaWidth,
                                              kLightingPanoramaWidth / 2);
        source = &static_cast<const RgbImage&>(*reduced);
    }
    lumImage::computeDirectSpecularMap(*source, *brdf.reflectance, img.width, img.height,
                                       reference);
    // Read before the comparison, so the time covers the reduction and the convolution only.
    check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    check.relativeRms = relativeRms(img, reference, &check.relativeMax);
    return check;
}

} // namespace lumImage::bake
