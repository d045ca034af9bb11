// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Half.h>

#include <cstring>
#include <limits>

namespace lumImage {

namespace {

constexpr float pow2(int e) {
    float r = 1.0f;
    for (; e > 0; --e)
        r *= 2.0f;
    for (; e < 0; ++e)
        r *= 0.5f;
    return r;
}

// Exact float value of a half bit pattern; every half is representable in
// float, and the products below are exact powers of two times small integers.
constexpr float bitsToFloat(unsigned h) {
    const unsigned sign = h >> 15, exponent = (h >> 10) & 31u, mantissa = h & 1023u;
    float v = 0.0f;
    if (exponent == 0)
        v = float(mantissa) * pow2(-24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<float>::quiet_NaN()
                     : std::numeric_limits<float>::infinity();
    else
        v = float(1024u + mantissa) * pow2(int(exponent) - 25);
    return sign ? -v : v;
}

} // namespace

// The table is a constant expression, so it is filled at compile time and is
// valid before any static constructor runs.
#define LUM_H1(n) bitsToFloat(n)
#define LUM_H4(n) LUM_H1(n), LUM_H1(n + 1), LUM_H1(n + 2), LUM_H1(n + 3)
#define LUM_H16(n) LUM_H4(n), LUM_H4(n + 4), LUM_H4(n + 8), LUM_H4(n + 12)
#define LUM_H64(n) LUM_H16(n), LUM_H16(n + 16), LUM_H16(n + 32), LUM_H16(n + 48)
#define LUM_H256(n) LUM_H64(n), LUM_H64(n + 64), LUM_H64(n + 128), LUM_H64(n + 192)
#define LUM_H1K(n) LUM_H256(n), LUM_H256(n + 256), LUM_H256(n + 512), LUM_H256(n + 768)
#define LUM_H4K(n) LUM_H1K(n), LUM_H1K(n + 1024), LUM_H1K(n + 2048), LUM_H1K(n + 3072)
#define LUM_H16K(n) LUM_H4K(n), LUM_H4K(n + 4096), LUM_H4K(n + 8192), LUM_H4K(n + 12288)
#define LUM_H64K(n) LUM_H16K(n), LUM_H16K(n + 16384), LUM_H16K(n + 32768), LUM_H16K(n + 49152)

const float half::_toFloat[65536] = {LUM_H64K(0u)};

unsigned short half::fromFloat(float f) {
    uint32_t x;
    std::memcpy(&x, &f, sizeof x);
    const uint32_t sign = (x >> 16) & 0x8000u;
    x &= 0x7FFFFFFFu;

    if (x >= 0x7F800000u) {
        if (x == 0x7F800000u)
            return (unsigned short)(sign | 0x7C00u);
        // NaN: keep the top payload bits and make sure the result stays a NaN.
        const uint32_t payload = (x >> 13) & 0x3FFu;
        return (unsigned short)(sign | 0x7C00u | (payload ? payload : 0x200u));
    }
    // 65520 lies half-way between 65504, the largest half, and 65536; the tie
    // goes to the even neighbour, which is infinity.
    if (x >= 0x477FF000u)
        return (unsigned short)(sign | 0x7C00u);

    if (x >= 0x38800000u) { // normal half
        uint32_t h = (((x >> 23) - 112u) << 10) | ((x >> 13) & 0x3FFu);
        const uint32_t rest = x & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (h & 1u)))
            ++h; // a carry into the exponent is the correct rounding
        return (unsigned short)(sign | h);
    }
    // 2^-25 is the tie between zero and the smallest subnormal: it goes to zero.
    if (x <= 0x33000000u)
        return (unsigned short)sign;

    const uint32_t mantissa = (x & 0x7FFFFFu) | 0x800000u;
    const uint32_t shift = 126u - (x >> 23);
    uint32_t h = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t tie = 1u << (shift - 1u);
    if (rest > tie || (rest == tie && (h & 1u)))
        ++h; // may become the smallest normal, 0x0400
    return (unsigned short)(sign | h);
}

} // namespace lumImage
