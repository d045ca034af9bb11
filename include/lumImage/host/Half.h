// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

#include <cstdint>

namespace lumImage {

/// IEEE 754 binary16: 1 sign bit, 5 exponent bits (mask 0x7C00), 10 mantissa
/// bits. Conversion from float rounds to nearest, ties to even, and keeps
/// subnormals, infinities and NaN; conversion to float is a lookup in the
/// 65,536-entry table _toFloat. The default constructor gives +0.
class LUM_API half {
public:
    half() : bits_(0) {}
    half(float f) : bits_(fromFloat(f)) {}

    /// A half holding exactly these bits.
    static half fromBits(unsigned short b) {
        half h;
        h.bits_ = b;
        return h;
    }

    operator float() const { return _toFloat[bits_]; }

    unsigned short bits() const { return bits_; }
    void setBits(unsigned short b) { bits_ = b; }

    /// Exponent bits not all ones.
    bool isFinite() const { return (bits_ & 0x7C00) != 0x7C00; }
    bool isInfinity() const { return (bits_ & 0x7FFF) == 0x7C00; }
    bool isNan() const { return (bits_ & 0x7C00) == 0x7C00 && (bits_ & 0x03FF) != 0; }
    bool isNegative() const { return (bits_ & 0x8000) != 0; }

    /// Computed in float, stored back as half.
    half& operator+=(half o) { return *this = half(float(*this) + float(o)); }
    half& operator-=(half o) { return *this = half(float(*this) - float(o)); }
    half& operator*=(half o) { return *this = half(float(*this) * float(o)); }

    /// half(float(h) * f).
    half operator*(float f) const { return half(float(*this) * f); }

    /// The float value of every bit pattern.
    static const float _toFloat[65536];

    /// Round-to-nearest-even conversion of a float's bits.
    static unsigned short fromFloat(float f);

private:
    unsigned short bits_;
};

} // namespace lumImage
