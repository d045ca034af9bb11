// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/image/PixelTypes.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace lumImage;

// Pins down the arithmetic of the pixel structs to the last bit: how scalar division, integer
// scaling, byte conversion and half storage round. Inputs are picked so that a different order or
// precision of the steps gives another result, which is why the checks use exact equality instead
// of a tolerance.
TEST(PixelTypes, FloatDivisionByAScalarMultipliesByTheFloatReciprocal) {
    // c * (float)(1/3) and c / 3 differ in the last bit for these channels.
    const float expected[4] = {0x1.aaaaacp+0f, 0x1.2aaaacp+1f, 0x1.aaaaacp+1f, 0x1.aaaaacp-1f};
    // Guards the test itself: if both ways of dividing gave the same float, the checks below could
    // not tell them apart.
    ASSERT_NE(expected[0], 5.0f / 3.0f);
    FloatPixel3<float> three(5.0f, 7.0f, 10.0f);
    three /= 3.0f;
    EXPECT_EQ(three.r, expected[0]);
    EXPECT_EQ(three.g, expected[1]);
    EXPECT_EQ(three.b, expected[2]);
    // 2.5, 5 and 10 differ by powers of two, so the r, b and a results share one mantissa.
    FloatPixel4<float> four(5.0f, 7.0f, 10.0f, 2.5f);
    four /= 3.0f;
    EXPECT_EQ(four.r, expected[0]);
    EXPECT_EQ(four.g, expected[1]);
    EXPECT_EQ(four.b, expected[2]);
    EXPECT_EQ(four.a, expected[3]);
}

// The operands are sums of few powers of two, so each result is exact in float and can be compared
// with ==.
TEST(PixelTypes, FloatPixelOperatorsAreChannelWise) {
    const FloatPixel3<float> a(1.5f, -2.0f, 0.25f), b(0.5f, 4.0f, 0.125f);
    struct Case {
        const char* name;
        FloatPixel3<float> got;
        float r, g, b;
    };
    FloatPixel3<float> sum = a;
    sum += b;
    FloatPixel3<float> scaled = a;
    scaled *= 4.0f;
    const Case cases[] = {
        {"+", a + b, 2.0f, 2.0f, 0.375f},     {"-", a - b, 1.0f, -6.0f, 0.125f},
        {"*", a * b, 0.75f, -8.0f, 0.03125f}, {"/", a / b, 3.0f, -0.5f, 2.0f},
        {"+=", sum, 2.0f, 2.0f, 0.375f},      {"*= 4", scaled, 6.0f, -8.0f, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.r, c.r) << c.name;
        EXPECT_EQ(c.got.g, c.g) << c.name;
        EXPECT_EQ(c.got.b, c.b) << c.name;
    }
    // The four-channel form from three channels zeroes the fourth.
    const FloatPixel4<float> widened = a;
    EXPECT_EQ(widened.r, 1.5f);
    EXPECT_EQ(widened.b, 0.25f);
    EXPECT_EQ(widened.a, 0.0f);
}

// 16777217 is 2^24 + 1, which a float cannot hold, so converting the channel to float first would
// lose the 1. In the white-pixel case 0.01f lies slightly below 0.01, so the product falls just
// short of 255 and truncates to 254.
TEST(PixelTypes, Int4ScalingKeepsTheLow32BitsOfTheTruncatedProduct) {
    struct Case {
        unsigned channel;
        float f;
        unsigned expected;
    };
    const Case cases[] = {
        {10, 0.35f, 3},                   // 3.4999999 truncated
        {4294967295u, 2.0f, 4294967294u}, // 2^33 - 2: the low 32 bits
        {7, -1.0f, 4294967289u},          // -7 truncated, then its low 32 bits
        {16777217u, 1.0f, 16777217u},     // the channel is not rounded to float
        {25500u, 0.01f, 254u},            // the Byte4 average of 100 white pixels
        {0, 1e30f, 0},
    };
    for (const Case& c : cases) {
        Int4 v(c.channel, c.channel, c.channel, c.channel);
        v *= c.f;
        EXPECT_EQ(v.r, c.expected) << c.channel << " * " << c.f;
        EXPECT_EQ(v.a, c.expected) << c.channel << " * " << c.f;
    }
}

TEST(PixelTypes, Byte4ChannelsAreDividedBy255) {
    const Byte4 p(255, 128, 0, 7);
    const FloatPixel3<float> three = p;
    EXPECT_EQ(three.r, 1.0f);
    // The quotient is formed in double and rounded to float once.
    EXPECT_EQ(three.g, float(128.0 / 255.0));
    EXPECT_EQ(three.b, 0.0f);
    const FloatPixel4<float> four = p;
    EXPECT_EQ(four.g, float(128.0 / 255.0));
    EXPECT_EQ(four.a, float(7.0 / 255.0));
}

// From 2048 to 4096 neighbouring halves are 2 apart, and ties go to the even mantissa: 2049
// becomes 2048, while 2051 becomes 2052. Below 2048 the spacing is 1, so 2047 is exact.
TEST(PixelTypes, HalfPixelsRoundEveryChannelToHalf) {
    // 2048 + 1 is exact in float but lies half-way between two halves.
    const FloatPixel4<half> big(half(2048.0f));
    EXPECT_EQ(float(big.r), 2048.0f);
    EXPECT_EQ(float(big.a), 2048.0f);
    const FloatPixel4<half> one(half(1.0f), half(3.0f), half(0.5f), half(-1.0f));
    const FloatPixel4<half> sum = big + one;
    EXPECT_EQ(float(sum.r), 2048.0f);
    EXPECT_EQ(float(sum.g), 2052.0f);
    EXPECT_EQ(float(sum.b), 2048.0f);
    EXPECT_EQ(float(sum.a), 2047.0f);
    const FloatPixel4<half> product = one * one;
    EXPECT_EQ(float(product.g), 9.0f);
    const FloatPixel4<half> quotient = one / big;
    EXPECT_EQ(float(quotient.r), 1.0f / 2048.0f);
    FloatPixel4<half> acc = big;
    acc += one;
    EXPECT_EQ(float(acc.g), 2052.0f);
    // The sum was already rounded when stored, so subtracting 2048 gives 4 and 0, not the 3 and 1
    // that were added.
    acc -= big;
    EXPECT_EQ(float(acc.g), 4.0f); // 2052 - 2048
    EXPECT_EQ(float(acc.r), 0.0f);
    const FloatPixel4<half> zero;
    // Comparing bits also tells 0 from -0, which compare equal as floats.
    EXPECT_EQ(zero.r.bits(), half().bits());
    EXPECT_EQ(float(half(3.0f) * 0.5f), 1.5f);
}
