// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/PacketContext.h>
#include <lumImage/host/Progress.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/host/String.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ReflectanceFunction.h>
#include <lumImage/sh/BandWindow.h>
#include <lumImage/sh/SphericalHarmonics.h>

#include <map>
#include <vector>

namespace lumImage {

/// One entry of the specular-map cache.
struct LUM_API SpecularMapEntry {
    /// The map; null when the computation for the key failed.
    lum::Reference<EnvironmentMap> specularMap;
    /// The mark of the mark-and-sweep protocol; a new entry is marked.
    bool used = true;
};

/// How the lighting integrates over its grids.
enum class Quadrature {
    /// The rectangle rules on the sample grids, as the lighting has always
    /// computed: the default, and what hosts' stored results rely on.
    kRectangle,
    /// Every step exact to its representation (docs/quadrature.md): the
    /// working map an exact solid-angle-weighted area reduction of the probe
    /// with values at pixel centres, projections whose weights integrate the
    /// bands used exactly, and specular maps evaluated at the centres of their
    /// pixels. A reflectance that is a lobe about the reflection direction
    /// (LobeReflectance::samplesAreLobe) is projected in one dimension
    /// without sampling its table.
    kExact,
};

/// The lighting object: one light probe, the lighting derived from it on
/// demand (irradiance and order-20 spherical-harmonic lighting coefficients,
/// both from a 200 x 100 latitude-longitude resampling of the probe), and a
/// cache of specular maps keyed by reflectance key.
///
/// States: Empty (no probe), Probe set (usable, lighting not computed yet), Lit
/// (lighting computed). The lighting is computed by the first getIrradiance or
/// specular-map miss whose rotation-table load succeeds. A lighting object is
/// used from one thread at a time.
class LUM_API ImageBasedLighting {
public:
    /// Empty: not usable, no probe, no coefficients, cleared irradiance.
    ImageBasedLighting();
    /// Shares the probe and the cached maps, copies coefficients and irradiance.
    ImageBasedLighting(const ImageBasedLighting& other);
    ImageBasedLighting& operator=(const ImageBasedLighting& other);
    virtual ~ImageBasedLighting();

    /// Replaces the light probe. Everything derived from the previous probe
    /// (coefficients, irradiance, cached maps) is dropped first. A null image
    /// empties the object and resets `error`; an image that is not a
    /// latitude-longitude (2:1) or vertical-cross (3:4) map is refused with
    /// `error` set (code 1) and leaves the object Empty. The accepted image is
    /// held through the probe's environment map (counted reference).
    ///
    /// Ownership follows the counting rules: an image with count 0 belongs to
    /// the first reference taken on it. Hold your own reference to go on using
    /// the image after it is replaced or refused: a square (sphere-shaped)
    /// image is classified, so its map takes and drops a reference, and an
    /// image that nobody else references is destroyed with that map. An image
    /// of an unrecognised shape is never referenced and stays the caller's.
    void setLightProbe(TypedImage<FloatPixel3<float>>* image, lumUtil::Error& error);
    /// Whether a probe has been accepted.
    bool haveUsableLightProbe() const { return usable; }
    /// The probe's environment map, or null. Owned by this object.
    EnvironmentMap* getReflectionMap() { return reflectionMap.get(); }

    /// Chooses how the lighting integrates (kRectangle by default). A change
    /// drops everything derived from the probe under the previous rule (the
    /// lighting coefficients, the irradiance, the cached maps); the probe
    /// stays. The rule is saved with the object.
    void setQuadrature(Quadrature quadrature);
    /// The rule in use.
    Quadrature quadrature() const { return quadratureRule; }

    /// Chooses the band window of the specular maps (kNone by default), under
    /// either quadrature. A change drops the cached maps; the lighting
    /// coefficients and the irradiance stay. The window is saved with the
    /// object.
    void setBandWindow(BandWindow window);
    /// The window in use.
    BandWindow bandWindow() const { return windowRule; }

    /// The rotation-matrix table file that the next lighting update loads
    /// (process-wide; the table is loaded at most once per process).
    static void setRotationMatrixFilename(const lumOS::Filename& name);

    /// The irradiance of the probe, computing the lighting first if needed. A
    /// cleared record when there is no usable probe; the stored record (cleared
    /// after setLightProbe) when the rotation table cannot be loaded.
    void getIrradiance(Irradiance& irradiance, lumUtil::Progress* progress);

    /// The 200 x 100 latitude-longitude specular map for the reflectance's key,
    /// computed on the first request and cached; null without a usable probe
    /// or when the reflectance was refused (a failure is cached too). The cache
    /// owns the map; take a reference to keep it beyond its removal. Progress
    /// on a miss: the table load, 0.1, 0.4, 0.5, 0.75, 0.9, 1.0.
    EnvironmentMap* getSpecularMap(const ReflectanceFunction& rf, lumUtil::Progress* progress);
    /// Marks the entry for `key`, if there is one.
    void markSpecularMapUsed(int key);
    /// Clears the mark of every entry.
    void markAllSpecularMapsUnused();
    /// Removes every unmarked entry.
    void deleteUnusedSpecularMaps();

    /// Writes the object as one sub-packet: the usable flag, the irradiance,
    /// the probe image and the images of the cached maps with their keys,
    /// then the quadrature and the band window when either is not the
    /// default (a sub-packet of the defaults holds exactly what it held
    /// before the two settings existed).
    void writeSubPacket(ioWriteContext& context);
    /// Rebuilds the object from a sub-packet written by writeSubPacket; one
    /// without the two settings reads as kRectangle without a window. The
    /// object changes only when the whole sub-packet reads without error; on a
    /// context in the error state (a damaged file, a wrong packet) nothing
    /// changes and the context's error() says why.
    void readSubPacket(ioReadContext& context);

    /// Inspection: the number of cache entries, failed keys included.
    int specularMapCount() const { return int(specularMaps.size()); }
    /// Inspection: the cache entry for `key`, or null.
    const SpecularMapEntry* findSpecularMapEntry(int key) const;
    /// Inspection: the cached keys in ascending order.
    std::vector<int> specularMapKeys() const;
    /// Inspection: whether the lighting has been computed for the probe.
    bool hasLightCoeffs() const { return lightCoeffs != nullptr; }
    /// Inspection: the stored irradiance record as it is, without computing.
    const Irradiance& storedIrradiance() const { return irradiance; }

private:
    void updateLightCoeffs(lumUtil::Progress* progress);
    void releaseAll();
    void copyFrom(const ImageBasedLighting& other);

    bool usable;
    lum::Reference<EnvironmentMap> reflectionMap;
    SphericalHarmonics<FloatPixel3<double>>* lightCoeffs;
    Irradiance irradiance;
    std::map<int, SpecularMapEntry> specularMaps;
    Quadrature quadratureRule = Quadrature::kRectangle;
    BandWindow windowRule = BandWindow::kNone;
};

} // namespace lumImage
