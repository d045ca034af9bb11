// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Lighting.h>

#include <lumImage/file/Failure.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/sh/RotationTable.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMIBL_SOURCE_DATA_DIR
#define LUMIBL_SOURCE_DATA_DIR ""
#endif

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

// --- BRDFs ------------------------------------------------------------------

namespace {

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

Failure badBrdf(const std::string& text) {
    return Failure("bad --brdf value \"" + text +
                   "\" (expected lambert, phong:EXPONENT or ggx:ROUGHNESS)");
}

} // namespace

BrdfChoice parseBrdf(const std::string& text) {
    BrdfChoice choice;
    const size_t colon = text.find(':');
    const std::string family = text.substr(0, colon);
    const std::string arg = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (family == "lambert" && colon == std::string::npos) {
        choice.label = choice.tag = "lambert";
        choice.reflectance = std::make_shared<lumImage::LambertReflectance>();
        return choice;
    }
    if (arg.empty())
        throw badBrdf(text);
    if (family == "phong") {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(arg.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || n < 1 || n > kMaxPhongExponent)
            throw Failure("bad --brdf value \"" + text +
                          "\" (the Phong exponent is a whole number from 1 to " +
                          std::to_string(kMaxPhongExponent) + ")");
        choice.label = "phong:" + std::to_string(n);
        choice.tag = "phong-" + std::to_string(n);
        choice.reflectance = std::make_shared<lumImage::PhongReflectance>(int(n));
        return choice;
    }
    if (family == "ggx") {
        char* end = nullptr;
        errno = 0;
        const double r = std::strtod(arg.c_str(), &end);
        if (errno != 0 || *end != '\0' || !(r > 0.0 && r <= 1.0))
            throw Failure("bad --brdf value \"" + text +
                          "\" (the GGX roughness is a number above 0 and at most 1)");
        auto ggx = std::make_shared<lumImage::GgxReflectance>(r);
        choice.label = "ggx:" + trimNumber(ggx->roughness());
        choice.tag = "ggx-" + trimNumber(ggx->roughness());
        choice.reflectance = ggx;
        return choice;
    }
    throw badBrdf(text);
}

std::vector<std::string> defaultBrdfs() {
    return {"phong:32", "ggx:0.5", "phong:8", "ggx:0.8", "lambert"};
}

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
    if (!(share > kSharpLobeShare))
        return std::string();
    char percent[32];
    std::snprintf(percent, sizeof(percent), "%.0f %%", share * 100.0);
    return brdf.label + " is sharper than the specular maps hold: " + percent +
           " of its energy lies beyond band " + std::to_string(kMapBands) +
           ", so its map comes out blurred, dimmed and ringing (choose a broader lobe, or "
           "--window cesaro against the ringing)";
}

MapCheck checkSpecularMap(const Image& probe, const BrdfChoice& brdf, const Image& map) {
    const auto& img = static_cast<const RgbImage&>(map);
    MapCheck check;
    const auto start = std::chrono::steady_clock::now();
    RgbImage reference;
    lumImage::computeDirectSpecularMap(static_cast<const RgbImage&>(probe), *brdf.reflectance,
                                       img.width, img.height, reference);
    check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double diff = 0.0, norm = 0.0, maxDiff = 0.0, maxRef = 0.0;
    for (int i = 0; i < img.height; ++i) {
        // The solid angle of row i, up to a constant.
        const double w = std::cos(i * M_PI / img.height) - std::cos((i + 1) * M_PI / img.height);
        for (int j = 0; j < img.width; ++j) {
            const FloatPixel3<float>& m = img(j, i);
            const FloatPixel3<float>& r = reference(j, i);
            for (int c = 0; c < 3; ++c) {
                const double d = double(m[c]) - double(r[c]);
                diff += w * d * d;
                norm += w * double(r[c]) * double(r[c]);
                maxDiff = std::max(maxDiff, std::fabs(d));
                maxRef = std::max(maxRef, std::fabs(double(r[c])));
            }
        }
    }
    check.relativeRms = norm > 0.0 ? std::sqrt(diff / norm) : 0.0;
    check.relativeMax = maxRef > 0.0 ? maxDiff / maxRef : 0.0;
    return check;
}

// --- Layouts ----------------------------------------------------------------

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::kLatLong:
        return "latitude-longitude";
    case Layout::kVerticalCross:
        return "vertical cross";
    case Layout::kHorizontalCross:
        return "horizontal cross";
    case Layout::kSphere:
        return "sphere";
    default:
        return "unrecognised";
    }
}

const char* layoutKey(Layout layout) {
    switch (layout) {
    case Layout::kLatLong:
        return "latlong";
    case Layout::kVerticalCross:
        return "cross";
    case Layout::kHorizontalCross:
        return "hcross";
    case Layout::kSphere:
        return "sphere";
    default:
        return "unknown";
    }
}

lum::Reference<EnvironmentMap> attachMap(Image& image, Layout layout) {
    return lumImage::newEnvironmentMap(image, layout);
}

LightingProbe prepareProbe(ProbeFile file, const Console& console) {
    LightingProbe probe;
    const int w = file.image->width;
    const int h = file.image->height;
    probe.fileLayout = lumImage::classifyMapShape(w, h);
    // The lighting takes latitude-longitude maps and vertical crosses (it
    // filters large ones down to its working map itself); the other layouts
    // are remapped to latitude-longitude first.
    switch (probe.fileLayout) {
    case Layout::kLatLong:
    case Layout::kVerticalCross:
        probe.image = file.image;
        probe.layout = probe.fileLayout;
        break;
    case Layout::kSphere:
    case Layout::kHorizontalCross: {
        // At the probe's own detail: the lighting filters it down to its
        // working map as it does a large cross.
        lum::Reference<EnvironmentMap> map = attachMap(*file.image, probe.fileLayout);
        const int lw = lumImage::latLongWidthFor(*map);
        lum::Reference<EnvironmentMap> latLong(lumImage::remapToLatLong(*map, lw, lw / 2));
        if (!latLong)
            throw fileFailure(file.path, "cannot remap the probe to latitude-longitude");
        probe.image = latLong->image;
        probe.layout = Layout::kLatLong;
        probe.remapped = true;
        console.note(file.path + ": " + layoutName(probe.fileLayout) +
                     " map, which the lighting does not take; remapped to a " + std::to_string(lw) +
                     " x " + std::to_string(lw / 2) + " latitude-longitude map");
        break;
    }
    default:
        throw fileFailure(file.path, "unsupported probe shape " + std::to_string(w) + " x " +
                                         std::to_string(h) +
                                         " (expected a 2:1 latitude-longitude map, a 3:4 or 4:3 "
                                         "cube cross or a square sphere map)");
    }
    probe.file = std::move(file);
    return probe;
}

lum::Reference<Image> latLongImageOf(const LightingProbe& probe) {
    if (probe.layout == Layout::kLatLong)
        return probe.image;
    lum::Reference<EnvironmentMap> map = attachMap(*probe.image, probe.layout);
    const int lw = lumImage::latLongWidthFor(*map);
    lum::Reference<EnvironmentMap> latLong(lumImage::remapToLatLong(*map, lw, lw / 2));
    if (!latLong)
        throw fileFailure(probe.file.path, "cannot remap the probe to latitude-longitude");
    return latLong->image;
}

// --- Files next to the tool ----------------------------------------------------

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The folder of the loaded lumImage library.
std::string libraryFolder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&lumImage::writeRotationTable), &info) == 0 ||
        !info.dli_fname)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

/// Where the data files (rotation table, default probe) may be, best first:
/// beside the library that is loaded (<prefix>/lib or <prefix>/lib/<arch>
/// below <prefix>/share; in the build tree share/ sits beside the library),
/// then beside the executable (<prefix>/bin; tools/lumibl in the build tree).
std::vector<std::string> shareFolders() {
    std::vector<std::pair<std::string, std::vector<const char*>>> bases = {
        {libraryFolder(), {"/..", "/../..", ""}},
        {executableFolder(), {"/..", "/../.."}},
    };
    std::vector<std::string> folders;
    for (const auto& [base, ups] : bases) {
        if (base.empty())
            continue;
        for (const char* up : ups) {
            const std::string folder = base + up + "/share/lumImage";
            char resolved[PATH_MAX];
            if (realpath(folder.c_str(), resolved) &&
                std::find(folders.begin(), folders.end(), resolved) == folders.end())
                folders.push_back(resolved);
        }
    }
    return folders;
}

std::string cacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumImage";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/lumImage";
    return std::string();
}

bool tryLoad(const std::string& path, const Console& console) {
    ProgressBar bar(console, "loading rotation table");
    LibraryOutputGuard quietLibrary(console);
    lumImage::ImageBasedLighting::setRotationMatrixFilename(lumOS::Filename(path.c_str()));
    return lumImage::initializeReflectance(path.c_str(), &bar);
}

} // namespace

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, size_t(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string defaultProbePath() {
    std::vector<std::string> candidates;
    for (const std::string& folder : shareFolders())
        candidates.push_back(folder + "/probes/sunset-1024.exr");
    if (std::strlen(LUMIBL_SOURCE_DATA_DIR) > 0)
        candidates.push_back(std::string(LUMIBL_SOURCE_DATA_DIR) + "/sunset-1024.exr");
    for (const std::string& c : candidates) {
        if (isRegularFile(c))
            return c;
    }
    throw Failure("the default probe sunset-1024.exr is missing (looked in " +
                  (candidates.empty() ? std::string("no folder") : candidates.front()) +
                  "); name a probe file");
}

namespace {

/// loadRotationTable for the first table of the process.
std::string loadFirstRotationTable(const Console& console, const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        if (!isRegularFile(explicitPath))
            throw fileFailure(explicitPath, "rotation table not found");
        if (!tryLoad(explicitPath, console))
            throw fileFailure(explicitPath, "not a complete rotation table (write one with "
                                            "\"lumibl rotation-table PATH\")");
        return explicitPath;
    }
    for (const std::string& folder : shareFolders()) {
        const std::string path = folder + "/rotations.txt";
        if (isRegularFile(path) && tryLoad(path, console))
            return path;
    }
    const std::string cache = cacheFolder();
    if (cache.empty())
        throw Failure("no rotation table next to the library and no cache folder (set HOME or "
                      "XDG_CACHE_HOME, or pass --rotation-table)");
    const std::string path = cache + "/rotations.txt";
    if (isRegularFile(path)) {
        if (tryLoad(path, console))
            return path;
        console.warn(path + ": damaged rotation table; building it again");
    }
    console.note("no rotation table next to the library; building one in " + path +
                 " (once, it is reused from then on)");
    makeDirectories(cache);
    {
        ProgressBar bar(console, "building rotation table");
        if (!lumImage::writeRotationTable(path.c_str(), &bar))
            throw fileFailure(path, "cannot write the rotation table");
    }
    if (!tryLoad(path, console))
        throw fileFailure(path, "cannot load the rotation table just written");
    return path;
}

} // namespace

std::string loadRotationTable(const Console& console, const std::string& explicitPath) {
    // One load at a time, and the path of the table remembered: later calls of
    // the process (an embedder's lighting objects and bakes, in any order)
    // find it loaded and report where it came from.
    static std::mutex mutex;
    static std::string* loaded = new std::string(); // outlives every caller
    std::lock_guard<std::mutex> lock(mutex);
    if (lumImage::isReflectanceInitialized())
        return explicitPath.empty() ? *loaded : explicitPath;
    *loaded = loadFirstRotationTable(console, explicitPath);
    return *loaded;
}

// --- Irradiance -------------------------------------------------------------

namespace {

// The library's matrix constants, widened from float as the matrices use them.
constexpr double kC1 = lumImage::kIrradianceC1;
constexpr double kC2 = lumImage::kIrradianceC2;
constexpr double kC3 = lumImage::kIrradianceC3;
constexpr double kC4 = lumImage::kIrradianceC4;
constexpr double kC5 = lumImage::kIrradianceC5;

const lumLinear::ProjMatrix& channelMatrix(const lumImage::Irradiance& irr, int c) {
    return c == 0 ? irr.red : c == 1 ? irr.green : irr.blue;
}

} // namespace

void irradianceCoefficients(const lumImage::Irradiance& irr, double out[3][9]) {
    // The record holds, per channel, the symmetric matrix that IrradianceAlg.h
    // lays out, so each coefficient is one entry divided by its constant.
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double* L = out[c];
        L[8] = m[0][0] / kC1;
        L[4] = m[0][1] / kC1;
        L[7] = m[0][2] / kC1;
        L[3] = m[0][3] / kC2;
        L[5] = m[1][2] / kC1;
        L[1] = m[1][3] / kC2;
        L[6] = m[2][2] / kC3;
        L[2] = m[2][3] / kC2;
        L[0] = (m[3][3] + kC5 * L[6]) / kC4;
    }
}

FloatPixel3<float> evaluateIrradiance(const lumImage::Irradiance& irr,
                                      const lumLinear::VectorFlt& n) {
    const double v[4] = {-double(n.x), -double(n.y), double(n.z), 1.0};
    float result[3];
    for (int c = 0; c < 3; ++c) {
        const auto& m = channelMatrix(irr, c).m;
        double e = 0.0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                e += v[i] * m[i][j] * v[j];
        result[c] = float(std::max(e, 0.0));
    }
    return FloatPixel3<float>(result[0], result[1], result[2]);
}

FloatPixel3<float> sampleLatLong(const EnvironmentMap& map, const lumLinear::VectorFlt& dir) {
    float u = 0, v = 0;
    map.dirToCoord(dir, u, v);
    return sampleLatLongAt(map, u, v);
}

FloatPixel3<float> sampleLatLongAt(const EnvironmentMap& map, float u, float v) {
    const auto& img = static_cast<const RgbImage&>(*map.image);
    const int w = img.width, h = img.height;
    // Pixel centres sit at (i + 0.5) / w.
    const double fx = double(u) * w - 0.5;
    const double fy = std::min(std::max(double(v) * h - 0.5, 0.0), double(h - 1));
    const int x0 = int(std::floor(fx));
    const int y0 = int(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    const int xa = ((x0 % w) + w) % w, xb = (xa + 1) % w;
    const int ya = y0, yb = std::min(y0 + 1, h - 1);
    auto at = [&](int x, int y) { return img.pixels[size_t(y) * size_t(w) + size_t(x)]; };
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const double top = at(xa, ya)[c] * (1 - ax) + at(xb, ya)[c] * ax;
        const double bottom = at(xa, yb)[c] * (1 - ax) + at(xb, yb)[c] * ax;
        out[c] = float(top * (1 - ay) + bottom * ay);
    }
    return FloatPixel3<float>(out[0], out[1], out[2]);
}

} // namespace lumImage::bake
