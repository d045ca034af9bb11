// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Typed images. Every image the library reads, creates or returns is a
// TypedImage<T> over one of the ten pixel types of PixelTypeId. The pixel array
// is row-major without gaps: pixel (x, y) is element y * width + x, row 0 first
// in memory (the bottom row of the picture). New images have no pixels; pixels
// come from allocate() or clone(). Functions that create an image return it
// with reference count 0; the first lum::Reference that takes it owns it.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Image.h>
#include <lumImage/image/FixedOrderSphericalHarmonics.h>
#include <lumImage/image/ImageFill.h>
#include <lumImage/image/PixelTypes.h>

#include <cstddef>

namespace lumImage {

/// The PixelTypeId of each pixel struct.
template <class T> struct PixelTypeOf;
template <> struct PixelTypeOf<unsigned char> { static constexpr PixelTypeId id = kUByte; };
template <> struct PixelTypeOf<Byte4> { static constexpr PixelTypeId id = kByte4; };
template <> struct PixelTypeOf<unsigned int> { static constexpr PixelTypeId id = kUInt; };
template <> struct PixelTypeOf<Int4> { static constexpr PixelTypeId id = kInt4; };
template <> struct PixelTypeOf<FloatPixel4<half>> { static constexpr PixelTypeId id = kHalf4; };
template <> struct PixelTypeOf<float> { static constexpr PixelTypeId id = kFloat; };
template <> struct PixelTypeOf<FloatPixel3<float>> { static constexpr PixelTypeId id = kFloat3; };
template <> struct PixelTypeOf<FloatPixel4<float>> { static constexpr PixelTypeId id = kFloat4; };
template <> struct PixelTypeOf<FloatPixel3<double>> { static constexpr PixelTypeId id = kDouble3; };
template <> struct PixelTypeOf<SHCoeffs10> { static constexpr PixelTypeId id = kSHCoeffs10; };

/// An image whose pixels are of type T.
template <class T> class LUM_API TypedImage : public Image {
public:
    using Pixel = T;

    /// Empty: no pixels, owns-pixels true.
    TypedImage();
    ~TypedImage() override;

    size_t pixelSize() const override;
    size_t memoryUsage() const override;
    Image* createEmpty() const override;
    Image* clone() const override;
    void allocate(int width, int height) override;
    void* data() override;
    const void* data() const override;

    T& operator()(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    const T& operator()(int x, int y) const {
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
    /// width * height.
    size_t pixelCount() const { return size_t(width) * size_t(height); }

    T* pixels;
    bool ownsPixels;

private:
    TypedImage(const TypedImage&) = delete;
    TypedImage& operator=(const TypedImage&) = delete;
};

extern template class TypedImage<unsigned char>;
extern template class TypedImage<Byte4>;
extern template class TypedImage<unsigned int>;
extern template class TypedImage<Int4>;
extern template class TypedImage<FloatPixel4<half>>;
extern template class TypedImage<float>;
extern template class TypedImage<FloatPixel3<float>>;
extern template class TypedImage<FloatPixel4<float>>;
extern template class TypedImage<FloatPixel3<double>>;
extern template class TypedImage<SHCoeffs10>;

/// A new empty image for ids 0 to 8, null for any other value (kSHCoeffs10
/// included).
LUM_API Image* imageCreateByType(PixelTypeId id);

/// Calls f(TypedImage<T>*) with the typed image behind `image` for the pixel
/// types in the list Ts..., and does nothing (returns false) for any other
/// type. Every operation names its supported types in one such list.
template <class... Ts> struct PixelTypes {};

namespace detail {
template <class F> bool dispatchImpl(PixelTypeId, PixelTypes<>, F&&) {
    return false;
}
template <class F, class T, class... Ts>
bool dispatchImpl(PixelTypeId id, PixelTypes<T, Ts...>, F&& f) {
    if (id == PixelTypeOf<T>::id) {
        f(static_cast<T*>(nullptr));
        return true;
    }
    return dispatchImpl(id, PixelTypes<Ts...>{}, static_cast<F&&>(f));
}
} // namespace detail

/// Turns a runtime pixel type id into a call f((T*)nullptr) for the matching
/// T of the list; returns false when the id is not in the list.
template <class List, class F> bool dispatchPixelType(PixelTypeId id, F&& f) {
    return detail::dispatchImpl(id, List{}, static_cast<F&&>(f));
}

/// All ten pixel types, in id order.
using AllPixelTypes =
    PixelTypes<unsigned char, Byte4, unsigned int, Int4, FloatPixel4<half>, float,
               FloatPixel3<float>, FloatPixel4<float>, FloatPixel3<double>, SHCoeffs10>;

/// The typed view of an image known to hold pixels of type T.
template <class T> TypedImage<T>& typed(Image& image) {
    return static_cast<TypedImage<T>&>(image);
}
template <class T> const TypedImage<T>& typed(const Image& image) {
    return static_cast<const TypedImage<T>&>(image);
}

} // namespace lumImage
