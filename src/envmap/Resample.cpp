// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/BilinearSampler.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/Resample.h>

#include <cstring>
#include <type_traits>

namespace lumImage {

namespace {

// Pixel types each operation handles: resize narrows Byte4 samples itself,
// remap takes only the floating-point types.
using ResizeTypes =
    PixelTypes<Byte4, FloatPixel4<half>, float, FloatPixel3<float>, FloatPixel4<float>>;
using RemapTypes = PixelTypes<FloatPixel4<half>, float, FloatPixel3<float>, FloatPixel4<float>>;
// resampleToLatLong may remap, blur and resize: the types all three take.
using LatLongResampleTypes = PixelTypes<FloatPixel4<half>, float, FloatPixel3<float>>;

template <class Types> bool handles(PixelTypeId type) {
    bool found = false;
    dispatchPixelType<Types>(type, [&](auto*) { found = true; });
    return found;
}

template <class T> void store(const T& sample, T& out) {
    out = sample;
}
// A channel of 256 or more becomes 255.
void store(const Int4& sample, Byte4& out) {
    for (int c = 0; c < 4; ++c)
        out[c] = sample[c] >= 256u ? 255 : (unsigned char)sample[c];
}

template <class T> T zeroPixel() {
    T p;
    std::memset(static_cast<void*>(&p), 0, sizeof(T)); // all-zero bits are zero in every type
    return p;
}

template <class T> void resizeInto(const TypedImage<T>& src, TypedImage<T>& dst) {
    if (src.pixelCount() == 0 || !src.pixels) {
        // Nothing to sample from: the new pixels are zero rather than garbage.
        const T zero = zeroPixel<T>();
        for (size_t i = 0; i < dst.pixelCount(); ++i)
            dst.pixels[i] = zero;
        return;
    }
    const BilinearSampler<T> sampler(src);
    typename BilinearSampler<T>::Result sample;
    for (int y = 0; y < dst.height; ++y) {
        const float v = pixelCentre(y, dst.invHeight);
        T* row = dst.pixels + size_t(y) * size_t(dst.width);
        for (int x = 0; x < dst.width; ++x) {
            sampler.sample(pixelCentre(x, dst.invWidth), v, sample);
            store(sample, row[x]);
        }
    }
}

template <class T>
void remapInto(const EnvironmentMap& src, const TypedImage<T>& from, const EnvironmentMap& dst,
               TypedImage<T>& to) {
    const BilinearSampler<T> sampler(from);
    const T zero = zeroPixel<T>();
    lumLinear::VectorFlt dir;
    for (int y = 0; y < to.height; ++y) {
        const float v = pixelCentre(y, to.invHeight);
        T* row = to.pixels + size_t(y) * size_t(to.width);
        for (int x = 0; x < to.width; ++x) {
            if (!dst.coordToDir(pixelCentre(x, to.invWidth), v, dir)) {
                row[x] = zero; // a corner of a sphere map, an empty cell of a cross
                continue;
            }
            float su, sv;
            src.dirToCoord(dir, su, sv);
            sampler.sample(su, sv, row[x]);
        }
    }
}

} // namespace

Image* resize(const Image& src, int width, int height) {
    Image* result = nullptr;
    dispatchPixelType<ResizeTypes>(src.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        auto* out = new TypedImage<T>();
        try {
            out->allocate(width < 0 ? 0 : width, height < 0 ? 0 : height);
        } catch (...) {
            delete out;
            throw;
        }
        resizeInto(typed<T>(src), *out);
        result = out;
    });
    return result;
}

void remap(const EnvironmentMap& src, EnvironmentMap& dst) {
    if (!src.image || !dst.image)
        return;
    const Image& from = *src.image;
    Image& to = *dst.image;
    if (from.pixelType != to.pixelType || from.width <= 0 || from.height <= 0 || !from.data() ||
        !to.data())
        return;
    dispatchPixelType<RemapTypes>(from.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if (&from == &to) {
            // Sampling the image being overwritten would read pixels already
            // replaced: sample a copy instead.
            lum::Reference<Image> copy(from.clone());
            remapInto(src, typed<T>(*copy), dst, typed<T>(to));
        } else {
            remapInto(src, typed<T>(from), dst, typed<T>(to));
        }
    });
}

int latLongWidthFor(const EnvironmentMap& map) {
    const Image* image = map.image.get();
    if (!image)
        return 0;
    switch (map.type) {
    case EnvironmentMap::kLatLong:
        return image->width;
    case EnvironmentMap::kCross: {
        const bool horizontal = static_cast<const CrossMap&>(map).horizontal;
        return 4 * (horizontal ? image->width / 4 : image->width / 3);
    }
    case EnvironmentMap::kSphere:
        return 2 * image->width;
    }
    return 0;
}

EnvironmentMap* remapToLatLong(const EnvironmentMap& src, int width, int height) {
    const Image* from = src.image.get();
    if (!from || from->width < 1 || from->height < 1 || !handles<RemapTypes>(from->pixelType) ||
        classifyMapShape(width, height) != MapShape::kLatLong)
        return nullptr;
    lum::Reference<Image> image(from->createEmpty());
    image->allocate(width, height);
    // The map's reference keeps the image once `image` lets it go; the map is
    // returned with count 0.
    EnvironmentMap* map = newEnvironmentMap(*image, MapShape::kLatLong);
    remap(src, *map);
    return map;
}

EnvironmentMap* resampleToLatLong(const EnvironmentMap& src, int width, int height) {
    const Image* source = src.image.get();
    if (!source || source->width < 1 || source->height < 1 ||
        !handles<LatLongResampleTypes>(source->pixelType) ||
        classifyMapShape(width, height) != MapShape::kLatLong)
        return nullptr;
    lum::Reference<EnvironmentMap> panorama;
    if (src.type != EnvironmentMap::kLatLong) {
        // The remap takes one bilinear sample per result pixel. A map with much
        // more detail would be point-sampled, and a small bright source would
        // be lost or counted several times over, so such a map goes to a
        // panorama of its own detail first and is then filtered down like a
        // latitude-longitude map.
        const int panoramaWidth = latLongWidthFor(src);
        if (reductionBlurDiameter(panoramaWidth, width) == 0)
            return remapToLatLong(src, width, height);
        panorama = remapToLatLong(src, panoramaWidth, panoramaWidth / 2);
        if (!panorama)
            return nullptr;
        source = panorama->image.get();
    }
    // The bilinear resize reads four source pixels per result pixel; a much
    // wider map is blurred first so that those pixels carry pre-filtered
    // values.
    lum::Reference<Image> blurred;
    const int diameter = reductionBlurDiameter(source->width, width);
    if (diameter > 0) {
        blurred = source->createEmpty();
        imageBlur(*source, *blurred, diameter, false, false);
        source = blurred.get();
    }
    lum::Reference<Image> resized(resize(*source, width, height));
    if (!resized)
        return nullptr;
    return newEnvironmentMap(*resized, MapShape::kLatLong);
}

} // namespace lumImage
