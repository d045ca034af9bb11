// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/ImageArithmetic.h>

#include <cstdint>
#include <type_traits>

namespace lumImage {

namespace {

// The pixel types each operation handles.
using FloatArithmeticTypes = PixelTypes<FloatPixel4<half>, FloatPixel3<float>, FloatPixel4<float>>;
using DivisionTypes =
    PixelTypes<unsigned char, FloatPixel4<half>, FloatPixel3<float>, FloatPixel4<float>>;
using AverageTypes = PixelTypes<unsigned char, Byte4, FloatPixel4<half>, float, FloatPixel3<float>,
                                FloatPixel4<float>>;

struct Add {
    template <class T> T operator()(const T& a, const T& b) const { return a + b; }
};
struct Sub {
    template <class T> T operator()(const T& a, const T& b) const { return a - b; }
};
struct Mult {
    template <class T> T operator()(const T& a, const T& b) const { return a * b; }
};
struct Div {
    template <class T> T operator()(const T& a, const T& b) const { return a / b; }

    // The 8-bit quotient is a ratio on the 0 ... 255 scale: (float)(a / b),
    // times 255, plus 0.5, truncated. Where a > b it would not fit in a byte
    // and saturates at 255 rather than keeping the low eight bits. A zero
    // divisor passes the dividend through.
    unsigned char operator()(unsigned char a, unsigned char b) const {
        if (b == 0)
            return a;
        const float ratio = float(double(a) / double(b));
        const double scaled = double(ratio) * 255.0 + 0.5;
        return scaled >= 255.0 ? 255 : static_cast<unsigned char>(scaled);
    }
};

template <class Types, class Op>
void combine(const Image& a, const Image& b, Image& result, Op op) {
    if (a.pixelType != b.pixelType || b.pixelType != result.pixelType)
        return;
    // Sizes are read before result is sized: result may be b, and sizing it
    // first would make a mismatched b look like a match.
    const int aw = a.width, ah = a.height, bw = b.width, bh = b.height;
    result.allocate(aw, ah);
    dispatchPixelType<Types>(result.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        if (aw != bw || ah != bh)
            return;
        // Same pixel count, owned array: allocate keeps it.
        result.allocate(aw, ah);
        const T* pa = typed<T>(a).pixels;
        const T* pb = typed<T>(b).pixels;
        T* pr = typed<T>(result).pixels;
        const size_t n = typed<T>(result).pixelCount();
        for (size_t i = 0; i < n; ++i)
            pr[i] = op(pa[i], pb[i]);
    });
}

// The reciprocal of the pixel count, divided in double and rounded to float.
float reciprocalCount(size_t n) {
    return float(1.0 / double(float(n)));
}

float scaled(float sum, float r) {
    return float(double(sum) * double(r));
}

template <class T> void accumulateMean(const TypedImage<T>& image, FloatPixel4<float>& mean);

template <> void accumulateMean(const TypedImage<unsigned char>& image, FloatPixel4<float>& mean) {
    const size_t n = image.pixelCount();
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i)
        sum += float(image.pixels[i]);
    mean.r = scaled(sum, reciprocalCount(n));
}

template <> void accumulateMean(const TypedImage<Byte4>& image, FloatPixel4<float>& mean) {
    // 64-bit sums: 32-bit ones overflow past 16,843,009 white pixels and would
    // give a meaningless mean for a large image.
    const size_t n = image.pixelCount();
    uint64_t sum[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            sum[c] += image.pixels[i][c];
    const double r = reciprocalCount(n);
    for (int c = 0; c < 4; ++c)
        mean[c] = float(Int4::truncLow32(double(sum[c]) * r));
}

template <>
void accumulateMean(const TypedImage<FloatPixel4<half>>& image, FloatPixel4<float>& mean) {
    const size_t n = image.pixelCount();
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const half h = image.pixels[i][c];
            sum[c] += h.isFinite() ? float(h) : 1.0f;
        }
    const float r = reciprocalCount(n);
    for (int c = 0; c < 4; ++c)
        mean[c] = scaled(sum[c], r);
}

template <> void accumulateMean(const TypedImage<float>& image, FloatPixel4<float>& mean) {
    const size_t n = image.pixelCount();
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i)
        sum += image.pixels[i];
    mean.r = scaled(sum, reciprocalCount(n));
}

template <>
void accumulateMean(const TypedImage<FloatPixel3<float>>& image, FloatPixel4<float>& mean) {
    const size_t n = image.pixelCount();
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += image.pixels[i][c];
    const float r = reciprocalCount(n);
    for (int c = 0; c < 3; ++c)
        mean[c] = scaled(sum[c], r);
}

template <>
void accumulateMean(const TypedImage<FloatPixel4<float>>& image, FloatPixel4<float>& mean) {
    const size_t n = image.pixelCount();
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            sum[c] += image.pixels[i][c];
    const float r = reciprocalCount(n);
    for (int c = 0; c < 4; ++c)
        mean[c] = scaled(sum[c], r);
}

} // namespace

void imageAdd(const Image& a, const Image& b, Image& result) {
    combine<FloatArithmeticTypes>(a, b, result, Add{});
}

void imageSub(const Image& a, const Image& b, Image& result) {
    combine<FloatArithmeticTypes>(a, b, result, Sub{});
}

void imageMult(const Image& a, const Image& b, Image& result) {
    combine<FloatArithmeticTypes>(a, b, result, Mult{});
}

void imageDiv(const Image& a, const Image& b, Image& result) {
    combine<DivisionTypes>(a, b, result, Div{});
}

FloatPixel4<float> imageAverage(const Image& image) {
    FloatPixel4<float> mean(0.0f, 0.0f, 0.0f, 0.0f);
    // An empty image averages to zero in every channel.
    if (int64_t(image.width) * image.height < 1 || !image.data())
        return mean;
    dispatchPixelType<AverageTypes>(image.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        accumulateMean(typed<T>(image), mean);
    });
    return mean;
}

} // namespace lumImage
