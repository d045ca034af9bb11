// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Persistence of the lighting object: its sub-packet, written and read back.
#include "lighting/LightProbe.h"
#include "lighting/WorkingMap.h"

#include <lumImage/host/PacketFile.h>
#include <lumImage/image/FixedOrderSphericalHarmonics.h>
#include <lumImage/image/ImagePacket.h>
#include <lumImage/image/TypedImage.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <cmath>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumImage {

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

// Whether a sample is a number: a packet whose checksum holds may still carry
// NaN or infinite values (written by a faulty host, or crafted), which would
// come back from every lookup. Integer samples have no such values.
bool finite(float v) {
    return std::isfinite(v);
}
bool finite(double v) {
    return std::isfinite(v);
}
bool finite(half v) {
    return v.isFinite();
}
bool finite(unsigned char) {
    return true;
}
bool finite(unsigned int) {
    return true;
}
bool finite(const Byte4&) {
    return true;
}
bool finite(const Int4&) {
    return true;
}
template <class T> bool finite(const FloatPixel3<T>& p) {
    return finite(p.r) && finite(p.g) && finite(p.b);
}
template <class T> bool finite(const FloatPixel4<T>& p) {
    return finite(p.r) && finite(p.g) && finite(p.b) && finite(p.a);
}
bool finite(const SHCoeffs10& p) {
    for (int i = 0; i < p.numCoeffs && i < int(sizeof(p.coeffs) / sizeof(p.coeffs[0])); ++i)
        if (!finite(p.coeffs[i]))
            return false;
    return true;
}

bool finite(const Irradiance& irradiance) {
    for (const lumLinear::ProjMatrix* m : {&irradiance.red, &irradiance.green, &irradiance.blue})
        for (const auto& row : m->m)
            for (double v : row)
                if (!finite(v))
                    return false;
    return true;
}

// Whether every pixel of `image` (null: none) is finite.
bool finite(const Image* image) {
    if (!image || !image->data())
        return true;
    bool all = true;
    dispatchPixelType<AllPixelTypes>(image->pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        const T* pixels = static_cast<const T*>(image->data());
        const size_t count = size_t(image->width) * size_t(image->height);
        for (size_t i = 0; i < count && all; ++i)
            all = finite(pixels[i]);
    });
    return all;
}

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
    if (!finite(storedIrradiance)) {
        context.refuse("holds NaN or infinite values in its irradiance");
        return;
    }
    if (!finite(static_cast<const Image*>(probe))) {
        context.refuse("holds NaN or infinite values in its probe's pixels");
        return;
    }
    for (const auto& e : entries) {
        if (!finite(e.second)) {
            context.refuse(("holds NaN or infinite values in its specular map under key " +
                            std::to_string(e.first))
                               .c_str());
            return;
        }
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
