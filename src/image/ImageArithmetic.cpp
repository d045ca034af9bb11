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
        // An operand sized by hand without pixels has nothing to read.
        if (!pa || !pb || !pr)
            return;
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

// Channels of each averaged pixel type as a small array, in channel order;
// the members are named one by one rather than indexed across.
void channelsOf(unsigned char p, float (&c)[1]) {
    c[0] = float(p);
}
void channelsOf(float p, float (&c)[1]) {
    c[0] = p;
}
void channelsOf(const FloatPixel3<float>& p, float (&c)[3]) {
    c[0] = p.r;
    c[1] = p.g;
    c[2] = p.b;
}
void channelsOf(const FloatPixel4<float>& p, float (&c)[4]) {
    c[0] = p.r;
    c[1] = p.g;
    c[2] = p.b;
    c[3] = p.a;
}
// A channel whose half is infinite or NaN counts as 1.0.
float finiteOrOne(half h) {
    return h.isFinite() ? float(h) : 1.0f;
}
void channelsOf(const FloatPixel4<half>& p, float (&c)[4]) {
    c[0] = finiteOrOne(p.r);
    c[1] = finiteOrOne(p.g);
    c[2] = finiteOrOne(p.b);
    c[3] = finiteOrOne(p.a);
}

// The mean in the channels the pixel type has, 0 in the others.
FloatPixel4<float> meanPixel(const float (&m)[1]) {
    return {m[0], 0.0f, 0.0f, 0.0f};
}
FloatPixel4<float> meanPixel(const float (&m)[3]) {
    return {m[0], m[1], m[2], 0.0f};
}
FloatPixel4<float> meanPixel(const float (&m)[4]) {
    return {m[0], m[1], m[2], m[3]};
}

// Single-precision sums in index order, each addition rounded to float.
template <class T, int N> FloatPixel4<float> floatMean(const TypedImage<T>& image) {
    const size_t n = image.pixelCount();
    float sum[N] = {};
    float c[N];
    for (size_t i = 0; i < n; ++i) {
        channelsOf(image.pixels[i], c);
        for (int k = 0; k < N; ++k)
            sum[k] += c[k];
    }
    const float r = reciprocalCount(n);
    float m[N];
    for (int k = 0; k < N; ++k)
        m[k] = scaled(sum[k], r);
    return meanPixel(m);
}

template <class T> FloatPixel4<float> mean(const TypedImage<T>& image);
template <> FloatPixel4<float> mean(const TypedImage<unsigned char>& image) {
    return floatMean<unsigned char, 1>(image);
}
template <> FloatPixel4<float> mean(const TypedImage<float>& image) {
    return floatMean<float, 1>(image);
}
template <> FloatPixel4<float> mean(const TypedImage<FloatPixel3<float>>& image) {
    return floatMean<FloatPixel3<float>, 3>(image);
}
template <> FloatPixel4<float> mean(const TypedImage<FloatPixel4<float>>& image) {
    return floatMean<FloatPixel4<float>, 4>(image);
}
template <> FloatPixel4<float> mean(const TypedImage<FloatPixel4<half>>& image) {
    return floatMean<FloatPixel4<half>, 4>(image);
}
template <> FloatPixel4<float> mean(const TypedImage<Byte4>& image) {
    // 64-bit sums: 32-bit ones overflow past 16,843,009 white pixels and would
    // give a meaningless mean for a large image. The scaled sum is truncated
    // toward zero like Int4 *= float, so the mean is a whole number.
    const size_t n = image.pixelCount();
    uint64_t sum[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const Byte4& p = image.pixels[i];
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
        sum[3] += p.a;
    }
    const double r = reciprocalCount(n);
    float m[4];
    for (int k = 0; k < 4; ++k)
        m[k] = float(Int4::truncLow32(double(sum[k]) * r));
    return meanPixel(m);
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
    FloatPixel4<float> result(0.0f, 0.0f, 0.0f, 0.0f);
    // An empty image averages to zero in every channel.
    if (int64_t(image.width) * image.height < 1 || !image.data())
        return result;
    dispatchPixelType<AverageTypes>(image.pixelType, [&](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        result = mean(typed<T>(image));
    });
    return result;
}

} // namespace lumImage
