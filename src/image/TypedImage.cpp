// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ArrayN.h>
#include <lumImage/image/TypedImage.h>

#include <cstring>
#include <new>
#include <type_traits>

namespace lumImage {

namespace {

// Halves and coefficient records are constructed; every other pixel type is
// left uninitialised, so repeated computations into fresh arrays stay cheap.
template <class T>
constexpr bool kConstructPixels =
    std::is_same<T, FloatPixel4<half>>::value || std::is_same<T, SHCoeffs10>::value;

// Construction runs on the caller's thread, like every image operation: a
// fresh reflection map (58 MB) is zeroed here before the pool fills it, and
// an allocate never waits behind another caller's run of the pool.
template <class T> T* newPixels(uint64_t count) {
    if (count == 0)
        return nullptr;
    T* p = static_cast<T*>(::operator new(lumUtil::detail::checkedBytes(count, sizeof(T))));
    if (kConstructPixels<T>)
        for (uint64_t i = 0; i < count; ++i)
            new (p + i) T();
    return p;
}

// Every pixel type has a trivial destructor, so the block is released as is.
template <class T> void deletePixels(T* p) {
    ::operator delete(static_cast<void*>(p));
}

} // namespace

template <class T>
TypedImage<T>::TypedImage() : Image(PixelTypeOf<T>::id), pixels(nullptr), ownsPixels(true) {}

template <class T> TypedImage<T>::~TypedImage() {
    if (ownsPixels)
        deletePixels(pixels);
    pixels = nullptr;
}

template <class T> size_t TypedImage<T>::pixelSize() const {
    return sizeof(T);
}

template <class T> size_t TypedImage<T>::memoryUsage() const {
    size_t bytes = sizeof(*this);
    if (pixels)
        bytes += pixelCount() * sizeof(T);
    return bytes;
}

template <class T> Image* TypedImage<T>::createEmpty() const {
    return new TypedImage<T>();
}

template <class T> Image* TypedImage<T>::clone() const {
    TypedImage<T>* copy = new TypedImage<T>();
    try {
        copy->pixels = newPixels<T>(pixelCount());
    } catch (...) {
        delete copy;
        throw;
    }
    copy->width = width;
    copy->height = height;
    copy->invWidth = invWidth;
    copy->invHeight = invHeight;
    copy->wrapU = wrapU;
    copy->wrapV = wrapV;
    copy->ownsPixels = true;
    if (copy->pixels && pixels)
        std::memcpy(static_cast<void*>(copy->pixels), pixels, pixelCount() * sizeof(T));
    return copy;
}

template <class T> void TypedImage<T>::allocate(int w, int h) {
    // A negative size would multiply into a bogus element count: treat it as
    // a request for an empty image.
    if (w < 0 || h < 0)
        w = h = 0;
    const uint64_t count = uint64_t(w) * uint64_t(h);
    // The array is kept only when it exists, is owned and already holds the
    // pixel count; width and height are public, so a size set by hand on an
    // image without pixels must not pass for an allocated array.
    const bool keep = count == uint64_t(pixelCount()) && ownsPixels && (pixels || count == 0);
    if (!keep) {
        if (ownsPixels)
            deletePixels(pixels);
        // Cleared before the new request so that a failed allocation leaves an
        // image that is safe to destroy.
        pixels = nullptr;
        width = height = 0;
        ownsPixels = true;
        pixels = newPixels<T>(count);
    }
    invWidth = float(1.0 / double(float(w)));
    invHeight = float(1.0 / double(float(h)));
    width = w;
    height = h;
    ownsPixels = true;
}

template <class T> void* TypedImage<T>::data() {
    return pixels;
}
template <class T> const void* TypedImage<T>::data() const {
    return pixels;
}

template class TypedImage<unsigned char>;
template class TypedImage<Byte4>;
template class TypedImage<unsigned int>;
template class TypedImage<Int4>;
template class TypedImage<FloatPixel4<half>>;
template class TypedImage<float>;
template class TypedImage<FloatPixel3<float>>;
template class TypedImage<FloatPixel4<float>>;
template class TypedImage<FloatPixel3<double>>;
template class TypedImage<SHCoeffs10>;

Image* imageCreateByType(PixelTypeId id) {
    // Reflection-map images are made by the spherical-harmonic code itself.
    using Creatable = PixelTypes<unsigned char, Byte4, unsigned int, Int4, FloatPixel4<half>, float,
                                 FloatPixel3<float>, FloatPixel4<float>, FloatPixel3<double>>;
    Image* image = nullptr;
    dispatchPixelType<Creatable>(id, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        image = new TypedImage<T>();
    });
    return image;
}

namespace {
template <class T> T whitePixel();
template <> unsigned char whitePixel() {
    return 255;
}
template <> Byte4 whitePixel() {
    return Byte4(255, 255, 255, 255);
}
template <> unsigned int whitePixel() {
    return 0xFFFFFFFFu;
}
template <> Int4 whitePixel() {
    return Int4(~0u, ~0u, ~0u, ~0u);
}
template <> FloatPixel4<half> whitePixel() {
    return FloatPixel4<half>(half(1.0f));
}
template <> float whitePixel() {
    return 1.0f;
}
template <> FloatPixel3<float> whitePixel() {
    return FloatPixel3<float>(1.0f, 1.0f, 1.0f);
}
template <> FloatPixel4<float> whitePixel() {
    return FloatPixel4<float>(1.0f, 1.0f, 1.0f, 1.0f);
}
template <> FloatPixel3<double> whitePixel() {
    return FloatPixel3<double>(1.0, 1.0, 1.0);
}
template <> SHCoeffs10 whitePixel() {
    return SHCoeffs10();
}
} // namespace

void fillWhite(Image& image) {
    if (!image.data())
        return;
    dispatchPixelType<AllPixelTypes>(image.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        TypedImage<T>& img = typed<T>(image);
        const T white = whitePixel<T>();
        const size_t n = img.pixelCount();
        for (size_t i = 0; i < n; ++i)
            img.pixels[i] = white;
    });
}

} // namespace lumImage
