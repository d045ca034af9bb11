// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/Half.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using lumImage::half;

namespace {

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// Independent reference: the exact value of a half pattern from its fields.
double exactValue(unsigned h) {
    const int e = (h >> 10) & 31;
    const int m = h & 1023;
    const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(1024 + m), e - 25);
    return (h & 0x8000) ? -v : v;
}

} // namespace

TEST(Half, EveryBitPatternRoundTrips) {
    for (unsigned b = 0; b < 65536; ++b) {
        const half h = half::fromBits((unsigned short)b);
        const float f = half::_toFloat[b];
        if (h.isNan()) {
            EXPECT_TRUE(std::isnan(f)) << "bits " << b;
            EXPECT_TRUE(half(f).isNan()) << "bits " << b;
            continue;
        }
        if (h.isInfinity()) {
            EXPECT_TRUE(std::isinf(f)) << "bits " << b;
        } else {
            EXPECT_EQ(double(f), exactValue(b)) << "bits " << b;
        }
        EXPECT_EQ(half(f).bits(), b) << "bits " << b << " value " << f;
        EXPECT_EQ(float(h), f);
    }
}

TEST(Half, RoundsToNearestEven) {
    struct Case {
        float in;
        unsigned short bits;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},  // largest finite
        {65519.99f, 0x7BFF}, // below the tie
        {65520.0f, 0x7C00},  // the tie rounds to even: infinity
        {1e10f, 0x7C00},     // overflow
        {-1e10f, 0xFC00},
        {std::ldexp(1.0f, -24), 0x0001}, // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000}, // tie between 0 and it goes to 0
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(3.0f, -25), 0x0002},               // 1.5 ulp: tie to even (2)
        {std::ldexp(5.0f, -25), 0x0002},               // 2.5 ulp: tie to even (2)
        {std::ldexp(1023.5f, -24), 0x0400},            // rounds up into the smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},        // tie, even is 1.0
        {1.0f + 3.0f * std::ldexp(1.0f, -11), 0x3C02}, // tie, even is up
        {1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(half(c.in).bits(), c.bits)
            << "input " << c.in << " bits 0x" << std::hex << floatBits(c.in);
}

TEST(Half, NanStaysNan) {
    // A float NaN whose payload lies only in the low bits must not become infinity.
    const float lowPayload = bitsFloat(0x7F800001u);
    EXPECT_TRUE(half(lowPayload).isNan());
    EXPECT_TRUE(half(std::numeric_limits<float>::quiet_NaN()).isNan());
}

TEST(Half, CompoundOperatorsRoundThroughFloat) {
    half a(1.0f);
    a += half(std::ldexp(1.0f, -12)); // below half an ulp of 1: lost
    EXPECT_EQ(a.bits(), 0x3C00);
    a -= half(0.5f);
    EXPECT_EQ(float(a), 0.5f);
    a *= half(3.0f);
    EXPECT_EQ(float(a), 1.5f);
    EXPECT_EQ(float(a * 2.0f), 3.0f);
    EXPECT_EQ(half().bits(), 0);
}
