// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/host/Half.h>
#include <lumImage/host/PixelTypeId.h>

#include <cstdint>

namespace lumImage {

// Pixel structs are plain data, laid out member after member, and copied
// byte-wise a row or an image at a time. Float channel arithmetic is single
// precision; half arithmetic goes through float.

/// Four unsigned 8-bit channels, channel 0 first.
struct LUM_API Byte4;

/// Three channels: red, green, blue.
template <class T> struct LUM_API FloatPixel3 {
    T r, g, b;

    FloatPixel3() = default;
    constexpr FloatPixel3(T ar, T ag, T ab) : r(ar), g(ag), b(ab) {}

    FloatPixel3 operator+(const FloatPixel3& o) const {
        return {T(r + o.r), T(g + o.g), T(b + o.b)};
    }
    FloatPixel3 operator-(const FloatPixel3& o) const {
        return {T(r - o.r), T(g - o.g), T(b - o.b)};
    }
    FloatPixel3 operator*(const FloatPixel3& o) const {
        return {T(r * o.r), T(g * o.g), T(b * o.b)};
    }
    FloatPixel3 operator/(const FloatPixel3& o) const {
        return {T(r / o.r), T(g / o.g), T(b / o.b)};
    }
    FloatPixel3& operator+=(const FloatPixel3& o) {
        r += o.r;
        g += o.g;
        b += o.b;
        return *this;
    }
    FloatPixel3& operator-=(const FloatPixel3& o) {
        r -= o.r;
        g -= o.g;
        b -= o.b;
        return *this;
    }
    FloatPixel3& operator*=(T f) {
        r *= f;
        g *= f;
        b *= f;
        return *this;
    }
    /// Multiplies by the reciprocal (T)(1/s) rather than dividing each channel.
    FloatPixel3& operator/=(T s) { return *this *= T(1.0 / double(s)); }
    /// Channel c (0 red, 1 green, 2 blue), through the named members.
    T& operator[](int c) { return c == 0 ? r : (c == 1 ? g : b); }
    const T& operator[](int c) const { return c == 0 ? r : (c == 1 ? g : b); }
};

/// Four channels: red, green, blue and a fourth (channel 3).
template <class T> struct LUM_API FloatPixel4 {
    T r, g, b, a;

    FloatPixel4() = default;
    constexpr FloatPixel4(T ar, T ag, T ab, T aa) : r(ar), g(ag), b(ab), a(aa) {}
    /// Channels 0 to 2 copied, channel 3 set to 0.
    FloatPixel4(const FloatPixel3<float>& p) : r(p.r), g(p.g), b(p.b), a(T(0.0f)) {}

    FloatPixel4 operator+(const FloatPixel4& o) const {
        return {T(r + o.r), T(g + o.g), T(b + o.b), T(a + o.a)};
    }
    FloatPixel4 operator-(const FloatPixel4& o) const {
        return {T(r - o.r), T(g - o.g), T(b - o.b), T(a - o.a)};
    }
    FloatPixel4 operator*(const FloatPixel4& o) const {
        return {T(r * o.r), T(g * o.g), T(b * o.b), T(a * o.a)};
    }
    FloatPixel4 operator/(const FloatPixel4& o) const {
        return {T(r / o.r), T(g / o.g), T(b / o.b), T(a / o.a)};
    }
    FloatPixel4& operator+=(const FloatPixel4& o) {
        r += o.r;
        g += o.g;
        b += o.b;
        a += o.a;
        return *this;
    }
    FloatPixel4& operator-=(const FloatPixel4& o) {
        r -= o.r;
        g -= o.g;
        b -= o.b;
        a -= o.a;
        return *this;
    }
    FloatPixel4& operator*=(float f) {
        r *= f;
        g *= f;
        b *= f;
        a *= f;
        return *this;
    }
    /// Multiplies by the float reciprocal (float)(1/s).
    FloatPixel4& operator/=(float s) { return *this *= float(1.0 / double(s)); }
    T& operator[](int c) { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
    const T& operator[](int c) const { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
};

/// Half pixels: every channel computed as half(float(a) op float(b)).
template <> struct LUM_API FloatPixel4<half> {
    half r, g, b, a;

    FloatPixel4() = default;
    explicit FloatPixel4(half v) : r(v), g(v), b(v), a(v) {}
    FloatPixel4(half ar, half ag, half ab, half aa) : r(ar), g(ag), b(ab), a(aa) {}

    FloatPixel4 operator+(const FloatPixel4& o) const {
        return {half(float(r) + float(o.r)), half(float(g) + float(o.g)),
                half(float(b) + float(o.b)), half(float(a) + float(o.a))};
    }
    FloatPixel4 operator-(const FloatPixel4& o) const {
        return {half(float(r) - float(o.r)), half(float(g) - float(o.g)),
                half(float(b) - float(o.b)), half(float(a) - float(o.a))};
    }
    FloatPixel4 operator*(const FloatPixel4& o) const {
        return {half(float(r) * float(o.r)), half(float(g) * float(o.g)),
                half(float(b) * float(o.b)), half(float(a) * float(o.a))};
    }
    FloatPixel4 operator/(const FloatPixel4& o) const {
        return {half(float(r) / float(o.r)), half(float(g) / float(o.g)),
                half(float(b) / float(o.b)), half(float(a) / float(o.a))};
    }
    /// Through half's own += and -=.
    FloatPixel4& operator+=(const FloatPixel4& o) {
        r += o.r;
        g += o.g;
        b += o.b;
        a += o.a;
        return *this;
    }
    FloatPixel4& operator-=(const FloatPixel4& o) {
        r -= o.r;
        g -= o.g;
        b -= o.b;
        a -= o.a;
        return *this;
    }
    half& operator[](int c) { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
    const half& operator[](int c) const { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
};

/// Four unsigned 32-bit channels; also the wide accumulator for Byte4 sums.
struct LUM_API Int4 {
    unsigned int r, g, b, a;

    Int4() = default;
    constexpr Int4(unsigned ar, unsigned ag, unsigned ab, unsigned aa)
        : r(ar), g(ag), b(ab), a(aa) {}
    /// Each channel becomes the low 32 bits of channel * f truncated toward
    /// zero, the product taken in double.
    Int4& operator*=(float f) {
        for (int c = 0; c < 4; ++c)
            (*this)[c] = truncLow32(double((*this)[c]) * double(f));
        return *this;
    }
    unsigned& operator[](int c) { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
    const unsigned& operator[](int c) const { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }

    /// The low 32 bits of a product truncated toward zero; values outside the
    /// 64-bit range give 0.
    static unsigned truncLow32(double v) {
        if (!(v > -9.2e18 && v < 9.2e18))
            return 0u;
        return unsigned(uint64_t(int64_t(v)));
    }
};

struct LUM_API Byte4 {
    unsigned char r, g, b, a;

    Byte4() = default;
    constexpr Byte4(unsigned char ar, unsigned char ag, unsigned char ab, unsigned char aa)
        : r(ar), g(ag), b(ab), a(aa) {}
    /// Each channel byte / 255.0 in double, stored as float; byte 3 dropped.
    operator FloatPixel3<float>() const {
        return {float(r / 255.0), float(g / 255.0), float(b / 255.0)};
    }
    operator FloatPixel4<float>() const {
        return {float(r / 255.0), float(g / 255.0), float(b / 255.0), float(a / 255.0)};
    }
    unsigned char& operator[](int c) { return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a)); }
    const unsigned char& operator[](int c) const {
        return c == 0 ? r : (c == 1 ? g : (c == 2 ? b : a));
    }
};

static_assert(sizeof(Byte4) == 4, "Byte4 layout");
static_assert(sizeof(Int4) == 16, "Int4 layout");
static_assert(sizeof(FloatPixel4<half>) == 8, "half pixel layout");
static_assert(sizeof(FloatPixel3<float>) == 12, "float3 layout");
static_assert(sizeof(FloatPixel4<float>) == 16, "float4 layout");
static_assert(sizeof(FloatPixel3<double>) == 24, "double3 layout");

} // namespace lumImage
