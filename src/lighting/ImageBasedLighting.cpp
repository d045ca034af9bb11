// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lighting object: probe acceptance, the lazy lighting update and the
// specular-map cache. The pipelines behind a miss are in
// GlossyMapPipelines.cpp, the pool of sample tables in SampleTablePool.cpp,
// the sub-packet in LightingPersistence.cpp.
#include "host/Checkpoint.h"
#include "lighting/DefaultRotationTable.h"
#include "lighting/GlossyMapPipelines.h"
#include "lighting/LightProbe.h"
#include "lighting/SampleTablePool.h"
#include "lighting/WorkingMap.h"
#include "sh/ExactQuadrature.h"

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/sh/SHReflectance.h>

#include <cstring>

namespace lumImage {

namespace {

// The process-wide name of the rotation-matrix table file.
lumOS::Filename sRotationMatrixFilename;

} // namespace

// On success `error` is left untouched, so the returned pointer, not the error, tells a caller
// whether the probe was accepted.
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
    // The refused map never reaches a caller, so it has to be destroyed here.
    delete map;
    error = lumUtil::Error(1, "Image based lighting only supports vertical cross and "
                              "latitude-longitude environment maps.");
    return nullptr;
}

// Each constructor counts the object once and the destructor takes it off again; assignment leaves
// the count alone.
ImageBasedLighting::ImageBasedLighting() : usable(false), lightCoeffs(nullptr) {
    irradiance.clear();
    countLightingObject(+1);
}

// lightCoeffs must be null before copyFrom, which writes it only when the source has coefficients.
ImageBasedLighting::ImageBasedLighting(const ImageBasedLighting& other)
    : usable(false), lightCoeffs(nullptr) {
    irradiance.clear();
    countLightingObject(+1);
    copyFrom(other);
}

ImageBasedLighting& ImageBasedLighting::operator=(const ImageBasedLighting& other) {
    // On self-assignment releaseAll would delete the very coefficients and maps copyFrom is about
    // to read.
    if (this != &other) {
        releaseAll();
        copyFrom(other);
    }
    return *this;
}

ImageBasedLighting::~ImageBasedLighting() {
    releaseAll();
    countLightingObject(-1);
}

// Leaves usable, the irradiance and the two rules as they are; copyFrom overwrites them, and after
// the destructor they no longer matter.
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
        // The coefficients get an array of their own because each object deletes its lightCoeffs;
        // a shared pointer would be deleted twice.
        lightCoeffs = new LightCoeffs(other.lightCoeffs->order);
        std::memcpy(static_cast<void*>(lightCoeffs->coeffs), other.lightCoeffs->coeffs,
                    sizeof(*lightCoeffs->coeffs) * size_t(lightCoeffs->numCoeffs));
    }
    irradiance = other.irradiance;
    specularMaps = other.specularMaps;
    quadratureRule = other.quadratureRule;
    windowRule = other.windowRule;
}

// Drops everything derived from the old probe, even if the same image is set again, but keeps the
// quadrature and window rules. Nothing is computed here: the first getIrradiance or uncached
// getSpecularMap does that.
void ImageBasedLighting::setLightProbe(TypedImage<FloatPixel3<float>>* image,
                                       lumUtil::Error& error) {
    delete lightCoeffs;
    lightCoeffs = nullptr;
    reflectionMap = nullptr;
    irradiance.clear();
    specularMaps.clear();
    usable = false;
    if (!image) {
        // A null image is a plain way to remove the probe: no message is set, and the object stays
        // unusable.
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
    // Deleting the coefficients is what makes updateLightCoeffs run again, since it returns at
    // once while they exist. The irradiance goes too, as it is integrated from a working map that
    // depends on the rule.
    delete lightCoeffs;
    lightCoeffs = nullptr;
    irradiance.clear();
    specularMaps.clear();
}

void ImageBasedLighting::setBandWindow(BandWindow window) {
    if (window == windowRule)
        return;
    windowRule = window;
    // Only the specular maps depend on the window: lightCoeffs stays unwindowed, and the pipelines
    // apply the weights to their own copy or to the band scales.
    specularMaps.clear();
}

void ImageBasedLighting::setRotationMatrixFilename(const lumOS::Filename& name) {
    // Takes effect at the next updateLightCoeffs of an object without coefficients; those already
    // computed stay.
    sRotationMatrixFilename = name;
}

void ImageBasedLighting::getIrradiance(Irradiance& out, lumUtil::Progress* progress) {
    if (!usable) {
        out.clear();
        return;
    }
    // The update may give up without a word; the result is then the irradiance as it stood, either
    // cleared or restored by readSubPacket.
    updateLightCoeffs(progress);
    out = irradiance;
}

void ImageBasedLighting::updateLightCoeffs(lumUtil::Progress* progress) {
    // A non-null lightCoeffs marks the lighting as done. Every early return below leaves it null,
    // so the next request tries again.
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

    // Irradiance and lighting coefficients are integrated from the same working map, and this
    // replaces an irradiance restored from a packet.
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
    // The key alone identifies a reflectance in the cache, so two that return the same key share
    // one map.
    const int key = rf.getKey();
    const auto hit = specularMaps.find(key);
    // Looked up before updateLightCoeffs, so maps restored from a packet are served without
    // loading the rotation table. The hit may hold a null map, which is a remembered refusal.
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
    const bool made =
        quadratureRule == Quadrature::kExact
            ? computeExactSpecular(context, rf, coeffs, windowRule, specular, progress)
            : computeRectangleSpecular(context, rf, coeffs, windowRule, specular, progress);
    if (!made) {
        // Caches the refusal as a null map, so the same key is not sampled again until its entry
        // is removed.
        specularMaps[key].specularMap = nullptr;
        return nullptr;
    }
    checkpoint("view-dependent texture");
    if (progress)
        progress->set(1.0);

    LatLongMap* map = new LatLongMap(kWorkingWidth, kWorkingHeight);
    map->image = image;
    SpecularMapEntry& entry = specularMaps[key];
    // The cache entry keeps the map alive; the raw pointer returned adds no reference of its own.
    entry.specularMap = map;
    return map;
}

void ImageBasedLighting::markSpecularMapUsed(int key) {
    // Uses find rather than the index operator, so an unknown key is ignored instead of gaining an
    // empty entry.
    const auto it = specularMaps.find(key);
    if (it != specularMaps.end())
        it->second.used = true;
}

// First step of a sweep: clear the marks, request or mark the maps still needed, then call
// deleteUnusedSpecularMaps. With keys 3, 7 and 9 cached and only 7 requested in between, 3 and 9
// are deleted.
void ImageBasedLighting::markAllSpecularMapsUnused() {
    for (auto& entry : specularMaps)
        entry.second.used = false;
}

void ImageBasedLighting::deleteUnusedSpecularMaps() {
    // The loop header does not advance, because erase already returns the next entry. Unmarked
    // refusals are swept as well.
    for (auto it = specularMaps.begin(); it != specularMaps.end();) {
        if (it->second.used)
            ++it;
        else
            it = specularMaps.erase(it);
    }
}

// Null means the key is not cached, while an entry with a null map means the reflectance was
// refused. Looking does not mark the entry as used.
const SpecularMapEntry* ImageBasedLighting::findSpecularMapEntry(int key) const {
    const auto it = specularMaps.find(key);
    return it == specularMaps.end() ? nullptr : &it->second;
}

// Keys come in ascending order, the order of the map, and include those of refused reflectances.
std::vector<int> ImageBasedLighting::specularMapKeys() const {
    std::vector<int> keys;
    keys.reserve(specularMaps.size());
    for (const auto& entry : specularMaps)
        keys.push_back(entry.first);
    return keys;
}

} // namespace lumImage
