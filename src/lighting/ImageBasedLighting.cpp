// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lighting object: probe acceptance, the lazy lighting update, the
// per-BRDF pipeline behind a specular-map miss, the cache and persistence.
#include "host/Checkpoint.h"
#include "lighting/DefaultRotationTable.h"
#include "lighting/WorkingMap.h"
#include "sh/ExactQuadrature.h"
#include "sh/ZonalReflectionMap.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/host/PacketFile.h>
#include <lumImage/image/ImagePacket.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/lighting/ReflectancePresets.h>
#include <lumImage/sh/SHReflectance.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace lumImage {

namespace {

// The process-wide name of the rotation-matrix table file.
lumOS::Filename sRotationMatrixFilename;

const int kLightOrder = 20;
const int kBrdfOrder = 10;

// Classifies a probe image. Returns a map with its initial count, or null with
// `error` set. A sphere map is recognised but refused; destroying it drops the
// reference it took on the image.
EnvironmentMap* validateLightProbe(Image* image, lumUtil::Error& error) {
    if (!image) {
        error = lumUtil::Error(1, "Image-based lighting file not found.");
        return nullptr;
    }
    EnvironmentMap* map = newEnvironmentMap(*image);
    if (!map) {
        error = lumUtil::Error(1, "The image you have specified is not a recognized environment "
                                  "map shape.Please consult the documentation for descriptions "
                                  "of the supported types.");
        return nullptr;
    }
    if (map->type == EnvironmentMap::kLatLong || map->type == EnvironmentMap::kCross)
        return map;
    delete map;
    error = lumUtil::Error(1, "Image based lighting only supports vertical cross and "
                              "latitude-longitude environment maps.");
    return nullptr;
}

using BrdfTable = lumUtil::ArrayN<3, FloatPixel3<double>>;

// One spare BRDF sample table (48 MB) is kept while any lighting object
// lives, so that a miss reuses pages already faulted in instead of
// allocating, faulting and unmapping the table each time. A miss that finds
// the spare taken (another thread's miss) allocates its own.
struct SpareSamples {
    std::mutex mutex;
    std::unique_ptr<BrdfTable> table;
    int objects = 0;
};
SpareSamples& spareSamples() {
    static SpareSamples* spare = new SpareSamples(); // outlives every object
    return *spare;
}

std::unique_ptr<BrdfTable> takeSampleTable() {
    {
        SpareSamples& spare = spareSamples();
        std::lock_guard<std::mutex> lock(spare.mutex);
        if (spare.table)
            return std::move(spare.table);
    }
    const unsigned sampleDims[3] = {100, 100, 200};
    return std::unique_ptr<BrdfTable>(new BrdfTable(sampleDims));
}

void returnSampleTable(std::unique_ptr<BrdfTable> table) {
    SpareSamples& spare = spareSamples();
    std::lock_guard<std::mutex> lock(spare.mutex);
    if (!spare.table && spare.objects > 0)
        spare.table = std::move(table);
}

void countObject(int change) {
    std::unique_ptr<BrdfTable> released;
    SpareSamples& spare = spareSamples();
    std::lock_guard<std::mutex> lock(spare.mutex);
    spare.objects += change;
    if (spare.objects == 0)
        released = std::move(spare.table);
}

// Hands the sample table back when the BRDF work is done or fails.
struct SampleTableLease {
    std::unique_ptr<BrdfTable> table = takeSampleTable();
    ~SampleTableLease() { returnSampleTable(std::move(table)); }
};

// Samples the reflectance into a table of the pool and projects it to BRDF
// coefficients with the polar rule of the quadrature; null when the
// reflectance reports a zero norm in any channel (NaN is not zero).
std::unique_ptr<BrdfTable> sampleBrdfCoeffs(const SHContext& context, const ReflectanceFunction& rf,
                                            Quadrature quadrature,
                                            FloatPixel3<double>& referenceNorm) {
    SampleTableLease lease;
    BrdfTable* const samples = lease.table.get();
    checkpoint(nullptr);
    rf.sampleBrdf(*samples, referenceNorm);
    checkpoint("brdf sampling");
    if (referenceNorm.r == 0.0 || referenceNorm.g == 0.0 || referenceNorm.b == 0.0)
        return nullptr;
    const unsigned coeffDims[3] = {21, 21, 21};
    std::unique_ptr<BrdfTable> coeffs(new BrdfTable(coeffDims));
    if (quadrature == Quadrature::kExact)
        sh::computeExactBrdfCoeffs(*samples, *coeffs, kBrdfOrder);
    else
        computeBrdfCoeffs(context, *samples, *coeffs, kBrdfOrder);
    checkpoint("brdf coeffs");
    return coeffs;
}

// The reflection map of the reflectance, as far as the specular map reads it:
// seen from the pole (the view the lighting uses), only its zonal
// coefficients. False when the reflectance reports a zero norm.
bool computeSHRM(const SHContext& context, const ReflectanceFunction& rf,
                 const LightCoeffs& lightCoeffs, sh::ZonalReflectionMap& shrm,
                 lumUtil::Progress* progress) {
    if (progress)
        progress->set(0.1);
    FloatPixel3<double> referenceNorm(0.0, 0.0, 0.0);
    std::unique_ptr<BrdfTable> brdfCoeffs =
        sampleBrdfCoeffs(context, rf, Quadrature::kRectangle, referenceNorm);
    if (!brdfCoeffs)
        return false;
    if (progress)
        progress->set(0.4);
    int lightOrder = 0, brdfOrder = 0;
    computeOrder(lightCoeffs, *brdfCoeffs, referenceNorm, lightOrder, brdfOrder);
    sh::computeZonalReflectionCoeffs(context, lightCoeffs, *brdfCoeffs, lightOrder, shrm, progress);
    brdfCoeffs.reset();
    checkpoint(nullptr);
    return true;
}

// The lighting coefficients with band l scaled by w_l, for the rectangle
// rules' reflection map (linear in each band); null for kNone, which reads
// the coefficients as they are.
std::unique_ptr<LightCoeffs> windowedLightCoeffs(const LightCoeffs& coeffs, BandWindow window) {
    if (window == BandWindow::kNone)
        return nullptr;
    double w[sh::kExactBands];
    sh::bandWindowWeights(window, w);
    std::unique_ptr<LightCoeffs> out(new LightCoeffs(kLightOrder));
    for (int l = 0; l <= kLightOrder; ++l)
        for (int m = -l; m <= l; ++m) {
            const FloatPixel3<double>& c = coeffs.coeffs[coeffIndex(l, m)];
            out->coeffs[coeffIndex(l, m)] = FloatPixel3<double>(c.r * w[l], c.g * w[l], c.b * w[l]);
        }
    return out;
}

// The specular map of the exact quadrature (sh/ExactQuadrature.h): one scale
// per lighting band, from the lobe itself when the reflectance is its lobe
// alone, otherwise from its sample table with exact weights; the map at the
// centres of its pixels. False when the reflectance is refused (a lobe that
// is zero everywhere, a zero reference norm). Without a rotation table the
// map has no pixels, as on the rectangle path.
bool computeExactSpecular(const SHContext& context, const ReflectanceFunction& rf,
                          const LightCoeffs& lightCoeffs, BandWindow window,
                          TypedImage<FloatPixel3<float>>& out, lumUtil::Progress* progress) {
    if (progress)
        progress->set(0.1);
    sh::BandScales scales;
    const auto* lobe = dynamic_cast<const LobeReflectance*>(&rf);
    if (lobe && lobe->samplesAreLobe()) {
        sh::lobeBandScales([lobe](double x) { return lobe->lobe(x); }, scales);
        bool any = false;
        for (const FloatPixel3<double>& s : scales.s)
            any = any || s.r != 0.0;
        if (!any)
            return false;
    } else {
        FloatPixel3<double> referenceNorm(0.0, 0.0, 0.0);
        const std::unique_ptr<BrdfTable> coeffs =
            sampleBrdfCoeffs(context, rf, Quadrature::kExact, referenceNorm);
        if (!coeffs)
            return false;
        int lightOrder = 0, brdfOrder = 0;
        computeOrder(lightCoeffs, *coeffs, referenceNorm, lightOrder, brdfOrder);
        sh::brdfBandScales(*coeffs, scales);
    }
    if (progress)
        progress->set(0.4);
    double w[sh::kExactBands];
    sh::bandWindowWeights(window, w);
    for (int l = 0; l < sh::kExactBands; ++l)
        scales.s[l] *= w[l];
    if (progress)
        progress->set(0.5);
    if (!context.hasRotationTable()) {
        out.allocate(0, 0);
        return true;
    }
    sh::computeExactSpecularMap(lightCoeffs, scales, kWorkingWidth, kWorkingHeight, out);
    if (progress) {
        progress->set(0.75);
        progress->set(0.9);
    }
    return true;
}

// Stands in for the lighting coefficients on the path without a rotation
// table, where neither the order analysis nor the reflection map reads them.
const LightCoeffs& absentLightCoeffs() {
    static const struct Zero : LightCoeffs {
        Zero() : LightCoeffs(kLightOrder) {
            std::memset(static_cast<void*>(coeffs), 0, sizeof(*coeffs) * size_t(numCoeffs));
        }
    } zero;
    return zero;
}

} // namespace

ImageBasedLighting::ImageBasedLighting() : usable(false), lightCoeffs(nullptr) {
    irradiance.clear();
    countObject(+1);
}

ImageBasedLighting::ImageBasedLighting(const ImageBasedLighting& other)
    : usable(false), lightCoeffs(nullptr) {
    irradiance.clear();
    countObject(+1);
    copyFrom(other);
}

ImageBasedLighting& ImageBasedLighting::operator=(const ImageBasedLighting& other) {
    if (this != &other) {
        releaseAll();
        copyFrom(other);
    }
    return *this;
}

ImageBasedLighting::~ImageBasedLighting() {
    releaseAll();
    countObject(-1);
}

void ImageBasedLighting::releaseAll() {
    delete lightCoeffs;
    lightCoeffs = nullptr;
    specularMaps.clear();
    reflectionMap = nullptr;
}

void ImageBasedLighting::copyFrom(const ImageBasedLighting& other) {
    usable = other.usable;
    reflectionMap = other.reflectionMap;
    if (other.lightCoeffs) {
        lightCoeffs = new LightCoeffs(other.lightCoeffs->order);
        std::memcpy(static_cast<void*>(lightCoeffs->coeffs), other.lightCoeffs->coeffs,
                    sizeof(*lightCoeffs->coeffs) * size_t(lightCoeffs->numCoeffs));
    }
    irradiance = other.irradiance;
    specularMaps = other.specularMaps;
    quadratureRule = other.quadratureRule;
    windowRule = other.windowRule;
}

void ImageBasedLighting::setLightProbe(TypedImage<FloatPixel3<float>>* image,
                                       lumUtil::Error& error) {
    delete lightCoeffs;
    lightCoeffs = nullptr;
    reflectionMap = nullptr;
    irradiance.clear();
    specularMaps.clear();
    usable = false;
    if (!image) {
        error = lumUtil::Error();
        return;
    }
    reflectionMap = validateLightProbe(image, error);
    usable = bool(reflectionMap);
}

void ImageBasedLighting::setQuadrature(Quadrature quadrature) {
    if (quadrature == quadratureRule)
        return;
    quadratureRule = quadrature;
    delete lightCoeffs;
    lightCoeffs = nullptr;
    irradiance.clear();
    specularMaps.clear();
}

void ImageBasedLighting::setBandWindow(BandWindow window) {
    if (window == windowRule)
        return;
    windowRule = window;
    specularMaps.clear();
}

void ImageBasedLighting::setRotationMatrixFilename(const lumOS::Filename& name) {
    sRotationMatrixFilename = name;
}

void ImageBasedLighting::getIrradiance(Irradiance& out, lumUtil::Progress* progress) {
    if (!usable) {
        out.clear();
        return;
    }
    updateLightCoeffs(progress);
    out = irradiance;
}

void ImageBasedLighting::updateLightCoeffs(lumUtil::Progress* progress) {
    if (lightCoeffs)
        return;
    const lumString::CString name = sRotationMatrixFilename.asMultibyte(0, nullptr);
    if (!initializeReflectance(rotationTableToLoad(name.asChar()).c_str(), progress))
        return;

    // Only kFloat3 probes can be resampled into the working map; a probe of
    // another pixel type (possible only from a packet) leaves the object
    // without lighting.
    const bool exact = quadratureRule == Quadrature::kExact;
    const lum::Reference<EnvironmentMap> workingMap =
        exact ? makeExactWorkingMap(*reflectionMap) : makeWorkingMap(*reflectionMap);
    if (!workingMap)
        return;
    checkpoint(nullptr);

    IrradianceAlg alg;
    alg.accumulate(*workingMap);
    alg.getIrradiance(irradiance);
    checkpoint("irradiance");

    lightCoeffs = new LightCoeffs(kLightOrder);
    if (exact)
        sh::computeExactLightCoeffs(typed<FloatPixel3<float>>(*workingMap->image), *lightCoeffs);
    else
        computeLightCoeffs(SHContext::current(), typed<FloatPixel3<float>>(*workingMap->image),
                           *lightCoeffs);
    checkpoint("lighting coeffs");
}

EnvironmentMap* ImageBasedLighting::getSpecularMap(const ReflectanceFunction& rf,
                                                   lumUtil::Progress* progress) {
    if (!usable)
        return nullptr;
    const int key = rf.getKey();
    const auto hit = specularMaps.find(key);
    if (hit != specularMaps.end()) {
        hit->second.used = true;
        return hit->second.specularMap.get();
    }

    updateLightCoeffs(progress);
    // Without lighting coefficients the reflection map is only built when no
    // rotation table is loaded (it then comes out empty without reading them);
    // with a table loaded they are missing only for a probe that cannot be
    // resampled, and a map of it cannot be made.
    if (!lightCoeffs && isReflectanceInitialized())
        return nullptr;
    const LightCoeffs& coeffs = lightCoeffs ? *lightCoeffs : absentLightCoeffs();

    // One context for the whole map: the tables it holds stay alive even if
    // another thread unloads the process's rotation table meanwhile.
    const SHContext context = SHContext::current();
    lum::Reference<Image> image(new TypedImage<FloatPixel3<float>>());
    TypedImage<FloatPixel3<float>>& specular = typed<FloatPixel3<float>>(*image);
    if (quadratureRule == Quadrature::kExact) {
        if (!computeExactSpecular(context, rf, coeffs, windowRule, specular, progress)) {
            specularMaps[key].specularMap = nullptr;
            return nullptr;
        }
    } else {
        const std::unique_ptr<LightCoeffs> windowed = windowedLightCoeffs(coeffs, windowRule);
        sh::ZonalReflectionMap shrm;
        if (!computeSHRM(context, rf, windowed ? *windowed : coeffs, shrm, progress)) {
            specularMaps[key].specularMap = nullptr;
            return nullptr;
        }
        // The lighting views every map from (0, 0, 1). Without a rotation
        // table the reflection map is empty, and so is the specular map (no
        // pixels).
        sh::computePoleSpecularMap(context, shrm, kBrdfOrder, 1.0, specular);
    }
    checkpoint("view-dependent texture");
    if (progress)
        progress->set(1.0);

    LatLongMap* map = new LatLongMap(kWorkingWidth, kWorkingHeight);
    map->image = image;
    SpecularMapEntry& entry = specularMaps[key];
    entry.specularMap = map;
    return map;
}

void ImageBasedLighting::markSpecularMapUsed(int key) {
    const auto it = specularMaps.find(key);
    if (it != specularMaps.end())
        it->second.used = true;
}

void ImageBasedLighting::markAllSpecularMapsUnused() {
    for (auto& entry : specularMaps)
        entry.second.used = false;
}

void ImageBasedLighting::deleteUnusedSpecularMaps() {
    for (auto it = specularMaps.begin(); it != specularMaps.end();) {
        if (it->second.used)
            ++it;
        else
            it = specularMaps.erase(it);
    }
}

const SpecularMapEntry* ImageBasedLighting::findSpecularMapEntry(int key) const {
    const auto it = specularMaps.find(key);
    return it == specularMaps.end() ? nullptr : &it->second;
}

std::vector<int> ImageBasedLighting::specularMapKeys() const {
    std::vector<int> keys;
    keys.reserve(specularMaps.size());
    for (const auto& entry : specularMaps)
        keys.push_back(entry.first);
    return keys;
}

void ImageBasedLighting::writeSubPacket(ioWriteContext& context) {
    context.startSubPacket();
    context.writeBool(usable);
    packetFile::writeIrradiance(context, irradiance);
    const Image* probe = reflectionMap ? reflectionMap->image.get() : nullptr;
    if (reflectionMap)
        packetFile::writeImage(context, probe);
    context.writeReference(probe, packetFile::kImageReference);
    context.writeInt(int(specularMaps.size()));
    for (const auto& entry : specularMaps) {
        const EnvironmentMap* map = entry.second.specularMap.get();
        const Image* image = map ? map->image.get() : nullptr;
        packetFile::writeImage(context, image);
        context.startSubPacket();
        context.writeInt(entry.first);
        context.writeReference(image, packetFile::kImageReference);
        context.endSubPacket();
    }
    // The rules follow everything else and only when they are not the
    // defaults: a reader that does not know them skips them, and a file of
    // the defaults is the same as one written before they existed.
    if (quadratureRule != Quadrature::kRectangle || windowRule != BandWindow::kNone) {
        context.writeInt(int(quadratureRule));
        context.writeInt(int(windowRule));
    }
    context.endSubPacket();
}

namespace {

// A cached specular map is the 200 x 100 float RGB latitude-longitude map
// getSpecularMap makes; an image that classifies as another map is described
// for the refusal.
std::string unexpectedSpecularMap(const EnvironmentMap& map) {
    static const char* const kTypeNames[kNumPixelTypes] = {
        "8-bit grey", "8-bit RGBA", "32-bit integer", "32-bit integer RGBA", "half RGBA",
        "float grey", "float RGB",  "float RGBA",     "double RGB",          "spherical-harmonic"};
    const Image& image = *map.image;
    const int type = int(image.pixelType);
    const char* typeName = type >= 0 && type < kNumPixelTypes ? kTypeNames[type] : "unknown";
    const char* layout = map.type == EnvironmentMap::kLatLong ? "latitude-longitude" : "cross";
    if (map.type == EnvironmentMap::kLatLong && image.pixelType == kFloat3 &&
        image.width == kWorkingWidth && image.height == kWorkingHeight)
        return std::string();
    return std::string("holds a cached specular map that is a ") + std::to_string(image.width) +
           " x " + std::to_string(image.height) + " " + typeName + " " + layout + " map, not a " +
           std::to_string(kWorkingWidth) + " x " + std::to_string(kWorkingHeight) +
           " float RGB latitude-longitude map";
}

} // namespace

// Everything is read into locals first and applied only when the whole
// sub-packet has been read and accepted, so a damaged or foreign packet leaves
// the object as it was. An accepted one replaces the object's whole state: the
// file's probe, irradiance and maps, and nothing derived from the old probe.
void ImageBasedLighting::readSubPacket(ioReadContext& context) {
    if (!context.ok())
        return;
    // The reader makes the images the references name with the library's
    // pixel types.
    packetFile::registerImageTypes();
    context.startSubPacket();
    const bool storedUsable = context.readBool();
    Irradiance storedIrradiance = irradiance;
    packetFile::readIrradiance(context, storedIrradiance);
    void* probe = nullptr;
    context.readReference(probe, packetFile::kImageReference);
    const int n = context.readInt();
    std::vector<std::pair<int, Image*>> entries;
    for (int i = 0; i < n && context.ok(); ++i) {
        void* image = nullptr;
        context.startSubPacket();
        const int key = context.readInt();
        context.readReference(image, packetFile::kImageReference);
        context.endSubPacket();
        entries.emplace_back(key, static_cast<Image*>(image));
    }
    // A file written without the rules holds the defaults.
    int storedQuadrature = int(Quadrature::kRectangle);
    int storedWindow = int(BandWindow::kNone);
    if (context.hasMoreValues()) {
        storedQuadrature = context.readInt();
        if (context.hasMoreValues())
            storedWindow = context.readInt();
    }
    context.endSubPacket();
    if (!context.ok())
        return;
    if (storedQuadrature < int(Quadrature::kRectangle) ||
        storedQuadrature > int(Quadrature::kExact)) {
        context.refuse(
            ("holds an unknown quadrature rule " + std::to_string(storedQuadrature)).c_str());
        return;
    }
    if (storedWindow < int(BandWindow::kNone) || storedWindow > int(BandWindow::kCesaro)) {
        context.refuse(("holds an unknown band window " + std::to_string(storedWindow)).c_str());
        return;
    }

    // The validation messages are of no use to a reader: an image that is not
    // an environment map at all (an entry without a map, a map made without a
    // rotation table) is simply not restored, and computed again on request.
    lumUtil::Error ignored;
    lum::Reference<EnvironmentMap> restoredProbe(
        validateLightProbe(static_cast<Image*>(probe), ignored));
    std::map<int, SpecularMapEntry> restoredMaps;
    for (const auto& e : entries) {
        lum::Reference<EnvironmentMap> map(validateLightProbe(e.second, ignored));
        if (!map)
            continue;
        const std::string why = unexpectedSpecularMap(*map);
        if (!why.empty()) {
            context.refuse((why + " under key " + std::to_string(e.first)).c_str());
            return;
        }
        restoredMaps[e.first].specularMap = map;
    }
    delete lightCoeffs;
    lightCoeffs = nullptr;
    irradiance = storedIrradiance;
    reflectionMap = restoredProbe;
    usable = storedUsable && bool(reflectionMap);
    specularMaps.swap(restoredMaps);
    quadratureRule = Quadrature(storedQuadrature);
    windowRule = BandWindow(storedWindow);
}

} // namespace lumImage
