// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "ImageTestUtil.h"

#include <lumImage/image/ImageArithmetic.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace lumImage;

namespace {

using BinaryOp = void (*)(const Image&, const Image&, Image&);

// Checks the four channel-wise image operations and the image mean against hand-worked results.
// The tests fill small images, run an operation through a plain function pointer, and read the
// result back with channel(), so one body serves half and float pixels. Calls that cannot compute
// are checked through fill patterns: the result is stamped with a seed first, and a surviving
// stamp shows that no pixel was written. Those tests separate two outcomes: operands of different
// pixel types leave the result alone, while other refusals still give it the first operand's size.
// The mean tests compare four floats per image, with unused channels expected to be zero.
struct NamedOp {
    const char* name;
    BinaryOp op;
};
// The tests for mismatched or missing operands loop over this table, so an operation added here is
// held to the same refusal rules. The name only labels failures.
const NamedOp kOps[] = {
    {"add", imageAdd}, {"sub", imageSub}, {"mult", imageMult}, {"div", imageDiv}};

// Channel values of the float pixel types, through the named members.
void setChannels(FloatPixel3<float>& p, const float (&v)[4]) {
    // The fourth value is dropped here, which lets the typed tests pass four values whatever the
    // pixel type.
    p = FloatPixel3<float>(v[0], v[1], v[2]);
}
void setChannels(FloatPixel4<float>& p, const float (&v)[4]) {
    p = FloatPixel4<float>(v[0], v[1], v[2], v[3]);
}
void setChannels(FloatPixel4<half>& p, const float (&v)[4]) {
    // Each value is rounded to half on the way in, so tests that compare exactly must choose
    // values that half can hold.
    p = FloatPixel4<half>(half(v[0]), half(v[1]), half(v[2]), half(v[3]));
}
// The index must stay below 3 for this type; callers bound it with channelCount or use only the
// first three channels.
float channel(const FloatPixel3<float>& p, int c) {
    const float v[3] = {p.r, p.g, p.b};
    return v[c];
}
float channel(const FloatPixel4<float>& p, int c) {
    const float v[4] = {p.r, p.g, p.b, p.a};
    return v[c];
}
float channel(const FloatPixel4<half>& p, int c) {
    // Widening half to float is exact, so comparing the returned float is the same as comparing
    // the stored half.
    const float v[4] = {float(p.r), float(p.g), float(p.b), float(p.a)};
    return v[c];
}
template <class T> constexpr int channelCount() {
    // Relies on the pixel being nothing but equal channels without padding: 12 / 4 gives 3 for
    // FloatPixel3<float>, and 8 / 2 gives 4 for FloatPixel4<half>.
    return int(sizeof(T) / sizeof(T::r));
}

} // namespace

// The operands and results are exact in half precision, so the three float
// types must agree to the bit.
template <class T> class FloatArithmetic : public ::testing::Test {};
using FloatArithmeticTypes =
    ::testing::Types<FloatPixel4<half>, FloatPixel3<float>, FloatPixel4<float>>;
TYPED_TEST_SUITE(FloatArithmetic, FloatArithmeticTypes);

TYPED_TEST(FloatArithmetic, ChannelByChannel) {
    // The values are sums of a few powers of two, so even the smallest product, 0.25 * 0.125 =
    // 0.03125, is exact in half and EXPECT_EQ needs no tolerance.
    const float a[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    const float b[4] = {0.5f, 4.0f, 0.125f, -1.5f};
    struct Case {
        BinaryOp op;
        const char* name;
        float expected[4];
    };
    const Case cases[] = {
        {imageAdd, "add", {2.0f, 2.0f, 0.375f, 1.5f}},
        {imageSub, "sub", {1.0f, -6.0f, 0.125f, 4.5f}},
        {imageMult, "mult", {0.75f, -8.0f, 0.03125f, -4.5f}},
        {imageDiv, "div", {3.0f, -0.5f, 2.0f, -2.0f}},
    };
    for (const Case& c : cases) {
        // The images are new for each operation, so out starts without a size and must get its 2x1
        // shape from the call.
        TypedImage<TypeParam> ia, ib, out;
        ia.allocate(2, 1);
        ib.allocate(2, 1);
        for (int i = 0; i < 2; ++i) {
            setChannels(ia.pixels[i], a);
            setChannels(ib.pixels[i], b);
        }
        c.op(ia, ib, out);
        // The size is asserted, not just expected, because the loop below would index a missing or
        // short pixel array if it were wrong.
        ASSERT_EQ(out.width, 2) << c.name;
        ASSERT_EQ(out.height, 1) << c.name;
        for (int i = 0; i < 2; ++i)
            for (int ch = 0; ch < channelCount<TypeParam>(); ++ch)
                EXPECT_EQ(channel(out.pixels[i], ch), c.expected[ch])
                    << c.name << " pixel " << i << " channel " << ch;
    }
}

TYPED_TEST(FloatArithmetic, ZeroDivisorFollowsFloatingPointRules) {
    TypedImage<TypeParam> ia, ib, out;
    ia.allocate(1, 1);
    ib.allocate(1, 1);
    // The first three channels cover 1/0, -1/0 and 0/0, giving plus infinity, minus infinity and
    // NaN. The fourth is not checked because FloatPixel3 does not have it.
    setChannels(ia.pixels[0], {1.0f, -1.0f, 0.0f, 2.0f});
    setChannels(ib.pixels[0], {0.0f, 0.0f, 0.0f, 0.0f});
    imageDiv(ia, ib, out);
    EXPECT_EQ(channel(out.pixels[0], 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(channel(out.pixels[0], 1), -std::numeric_limits<float>::infinity());
    // NaN compares unequal to itself, so EXPECT_EQ could not express this expectation.
    EXPECT_TRUE(std::isnan(channel(out.pixels[0], 2)));
}

TYPED_TEST(FloatArithmetic, ResultMayBeEitherOperand) {
    TypedImage<TypeParam> ia, ib;
    ia.allocate(3, 2);
    ib.allocate(3, 2);
    for (int i = 0; i < 6; ++i) {
        setChannels(ia.pixels[i], {float(i), 1.0f, 2.0f, 3.0f});
        setChannels(ib.pixels[i], {1.0f, float(i), 0.5f, 0.25f});
    }
    // The first channel of b goes from 1 to i - 1. For i = 5 it becomes 4, which the
    // multiplication below then reads, so the two calls must stay in this order.
    imageSub(ia, ib, ib); // into b
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(channel(ib.pixels[i], 0), float(i) - 1.0f);
    imageMult(ia, ib, ia); // into a
    // With b already holding i - 1, pixel 5 gives 5 * 4 = 20. The values are small integers, exact
    // in half as well as in float.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(channel(ia.pixels[i], 0), float(i) * (float(i) - 1.0f));
}

TEST(ImageArithmetic, HalfDifferenceWithItselfIsZero) {
    TypedImage<FloatPixel4<half>> img;
    img.allocate(4, 1);
    // 65504 is the largest finite half and 6e-8 lands near the smallest nonzero one. Values that
    // half cannot hold, such as 0.1, are rounded before the subtraction, so both sides are still
    // the same number.
    const float values[4] = {65504.0f, -3.14159f, 6e-8f, 0.1f};
    for (int i = 0; i < 4; ++i)
        img.pixels[i] =
            FloatPixel4<half>(half(values[i]), half(-values[i]), half(1.0f), half(values[3 - i]));
    // One image is both operands and the result. Each channel must be read from both sides before
    // it is overwritten.
    imageSub(img, img, img);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(channel(img.pixels[i], c), 0.0f) << "pixel " << i << " channel " << c;
}

TEST(ImageArithmetic, HalfChannelsRoundThroughHalf) {
    // 2048 + 1 is exact in float but not in half: the sum rounds to even.
    TypedImage<FloatPixel4<half>> a, b, out;
    a.allocate(1, 1);
    b.allocate(1, 1);
    // The single-argument constructor puts 2048 in all four channels, so each channel of b tests a
    // different sum.
    a.pixels[0] = FloatPixel4<half>(half(2048.0f));
    // From 2048 upwards halves are 2 apart. 2049 ties between 2048 and 2050 and goes to 2048; 2051
    // ties between 2050 and 2052 and goes to 2052. 2047 lies below that range and is exact.
    b.pixels[0] = FloatPixel4<half>(half(1.0f), half(3.0f), half(0.0f), half(-1.0f));
    imageAdd(a, b, out);
    EXPECT_EQ(float(out.pixels[0].r), 2048.0f);
    EXPECT_EQ(float(out.pixels[0].g), 2052.0f);
    EXPECT_EQ(float(out.pixels[0].b), 2048.0f);
    EXPECT_EQ(float(out.pixels[0].a), 2047.0f);
}

TEST(ImageArithmetic, ByteQuotientIsAScaledRatio) {
    struct Case {
        int a, b, expected;
    };
    // The quotient is scaled so that equal bytes give 255: 1/3 gives 85, and 50/100, which is
    // 127.5 on that scale, gives 128. A zero divisor returns the dividend, as 100/0 = 100 shows.
    const Case cases[] = {
        {100, 0, 100},
        {0, 0, 0},
        {50, 100, 128},
        {1, 3, 85},
        {1, 2, 128},
        {7, 7, 255},
        {255, 255, 255},
        {0, 9, 0},
        {254, 255, 254},
        // A dividend above the divisor saturates rather than wrapping (200/100
        // would keep the low eight bits of 510, 254).
        {200, 100, 255},
        {255, 1, 255},
        {129, 128, 255},
    };
    // The image width follows the table, one pixel per case, so a new row needs no other change.
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    TypedImage<unsigned char> ia, ib, out;
    ia.allocate(n, 1);
    ib.allocate(n, 1);
    for (int i = 0; i < n; ++i) {
        ia.pixels[i] = static_cast<unsigned char>(cases[i].a);
        ib.pixels[i] = static_cast<unsigned char>(cases[i].b);
    }
    imageDiv(ia, ib, out);
    ASSERT_EQ(out.width, n);
    // The byte is widened to int so that a failure prints a number and not a character.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(int(out.pixels[i]), cases[i].expected) << cases[i].a << " / " << cases[i].b;
}

TEST(ImageArithmetic, MismatchedPixelTypesLeaveResultUntouched) {
    TypedImage<FloatPixel3<float>> a, result;
    TypedImage<FloatPixel4<float>> b;
    a.allocate(2, 2);
    b.allocate(2, 2);
    // The result has a's pixel type but neither operand's shape, so both a resize and a write
    // would show.
    result.allocate(3, 1);
    lumTest::fillPattern(result, 1);
    // The pattern is stamped once, before the loop, since each operation must leave it as it was.
    for (const NamedOp& op : kOps) {
        op.op(a, b, result);
        EXPECT_EQ(result.width, 3) << op.name;
        EXPECT_EQ(result.height, 1) << op.name;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(lumTest::holdsPatternPixel(result, i, i, 1)) << op.name;
    }
}

TEST(ImageArithmetic, MismatchedSizesOnlySizeTheResult) {
    TypedImage<FloatPixel3<float>> a, b, result;
    // Both shapes hold six pixels, so comparing pixel counts alone would not notice the mismatch.
    a.allocate(2, 3);
    b.allocate(3, 2);
    lumTest::fillPattern(a, 1);
    lumTest::fillPattern(b, 2);
    for (const NamedOp& op : kOps) {
        // Back to 1x1, so that the 2x3 shape seen afterwards comes from this operation and not
        // from the one before.
        result.allocate(1, 1);
        op.op(a, b, result);
        EXPECT_EQ(result.width, 2) << op.name;
        EXPECT_EQ(result.height, 3) << op.name;
        // Same pixel count as a already: the array is kept and not written.
        result.allocate(2, 3);
        lumTest::fillPattern(result, 3);
        op.op(a, b, result);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(lumTest::holdsPatternPixel(result, i, i, 3)) << op.name;
    }
}

TEST(ImageArithmetic, MismatchedSizeIsNotHiddenWhenResultIsTheSecondOperand) {
    // b is 2x4 and a 4x2: sizing result (= b) to a's shape keeps b's array, so
    // a check made after sizing would wrongly see equal sizes and compute.
    TypedImage<FloatPixel3<float>> a, b;
    a.allocate(4, 2);
    b.allocate(2, 4);
    lumTest::fillPattern(a, 1);
    lumTest::fillPattern(b, 2);
    imageAdd(a, b, b);
    EXPECT_EQ(b.width, 4);
    EXPECT_EQ(b.height, 2);
    // The array kept its linear order when the shape changed, so pixel i must still carry b's own
    // stamp, seed 2, at index i.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(lumTest::holdsPatternPixel(b, i, i, 2)) << "pixel " << i;
}

TEST(ImageArithmetic, UnsupportedTypesOnlySizeTheResult) {
    struct Case {
        PixelTypeId type;
        BinaryOp op;
        const char* name;
    };
    // Support depends on the operation as well as the type: unsigned bytes can be divided, as the
    // quotient test shows, but not added, subtracted or multiplied.
    const Case cases[] = {
        {kUByte, imageAdd, "ubyte add"},   {kUByte, imageSub, "ubyte sub"},
        {kUByte, imageMult, "ubyte mult"}, {kByte4, imageDiv, "byte4 div"},
        {kFloat, imageAdd, "float add"},   {kDouble3, imageMult, "double3 mult"},
        {kInt4, imageSub, "int4 sub"},     {kUInt, imageDiv, "uint div"},
    };
    for (const Case& c : cases) {
        lum::Reference<Image> a(imageCreateByType(c.type));
        lum::Reference<Image> b(imageCreateByType(c.type));
        lum::Reference<Image> result(imageCreateByType(c.type));
        a->allocate(3, 2);
        b->allocate(3, 2);
        lumTest::fillPattern(*a, 1);
        lumTest::fillPattern(*b, 2);
        // 2x3 has the same six pixels as the operands' 3x2, so the result can change shape without
        // losing its array, and the seed 3 stamp stays readable.
        result->allocate(2, 3);
        lumTest::fillPattern(*result, 3);
        c.op(*a, *b, *result);
        EXPECT_EQ(result->width, 3) << c.name;
        EXPECT_EQ(result->height, 2) << c.name;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(lumTest::holdsPatternPixel(*result, i, i, 3)) << c.name;
    }
}

TEST(ImageArithmetic, OperandSizedByHandWithoutPixelsIsNotRead) {
    TypedImage<FloatPixel3<float>> real, hollow, result;
    real.allocate(2, 2);
    lumTest::fillPattern(real, 1);
    hollow.width = 2; // a size without a pixel array
    hollow.height = 2;
    for (const NamedOp& op : kOps) {
        // The hollow image is tried on both sides, because either operand may be the one without
        // pixels. Its size matches the real one, so a size check alone would let the call go on to
        // read a null array.
        op.op(real, hollow, result);
        EXPECT_EQ(result.width, 2) << op.name;
        op.op(hollow, real, result);
        EXPECT_EQ(result.height, 2) << op.name;
    }
    EXPECT_EQ(hollow.pixels, nullptr);
}

TEST(ImageAverage, MeanOfEachSupportedType) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // The builders below return plain pointers from new; storing them here hands each image to
        // a Reference for the life of the table.
        lum::Reference<Image> image;
        FloatPixel4<float> expected;
    };
    // Lays the values out as a single row. The width comes from the list length, so an empty list
    // would give an image without pixels.
    auto bytes = [](std::initializer_list<int> v) {
        auto* img = new TypedImage<unsigned char>();
        img->allocate(int(v.size()), 1);
        int i = 0;
        for (int x : v)
            img->pixels[i++] = static_cast<unsigned char>(x);
        return img;
    };
    auto byte4 = [](int w, int h, Byte4 p) {
        auto* img = new TypedImage<Byte4>();
        img->allocate(w, h);
        for (size_t i = 0; i < img->pixelCount(); ++i)
            img->pixels[i] = p;
        return img;
    };
    auto byte4List = [](std::initializer_list<Byte4> v) {
        auto* img = new TypedImage<Byte4>();
        img->allocate(int(v.size()), 1);
        int i = 0;
        for (const Byte4& p : v)
            img->pixels[i++] = p;
        return img;
    };
    auto halves = [](std::initializer_list<FloatPixel4<half>> v) {
        auto* img = new TypedImage<FloatPixel4<half>>();
        img->allocate(int(v.size()), 1);
        int i = 0;
        for (const auto& p : v)
            img->pixels[i++] = p;
        return img;
    };
    auto floats = new TypedImage<float>();
    floats->allocate(2, 2);
    for (int i = 0; i < 4; ++i)
        floats->pixels[i] = float(i) * 0.5f; // 0, 0.5, 1, 1.5
    auto rgb = new TypedImage<FloatPixel3<float>>();
    rgb->allocate(2, 1);
    // Channel means are (1 + 3) / 2 = 2, (-2 + 2) / 2 = 0 and (0.25 + 0.75) / 2 = 0.5.
    rgb->pixels[0] = FloatPixel3<float>(1.0f, -2.0f, 0.25f);
    rgb->pixels[1] = FloatPixel3<float>(3.0f, 2.0f, 0.75f);
    auto rgba = new TypedImage<FloatPixel4<float>>();
    rgba->allocate(1, 2);
    rgba->pixels[0] = FloatPixel4<float>(1.0f, 2.0f, 3.0f, 4.0f);
    rgba->pixels[1] = FloatPixel4<float>(3.0f, 4.0f, 5.0f, -4.0f);

    // One-channel types report their mean in the first channel. Byte means stay fractional, while
    // Byte4 means are cut to whole numbers: (10 + 11) / 2 = 10.5 gives 10. In half images an
    // infinity of either sign counts as plus one, so -inf and 1 average to 1.
    Case cases[] = {
        {"ubyte keeps its fraction", bytes({1, 2}), {1.5f, 0, 0, 0}},
        {"ubyte on the byte scale", bytes({255, 255, 0}), {170.0f, 0, 0, 0}},
        // The float reciprocal of 100 lies just below 0.01 and the product is
        // truncated.
        {"byte4 10x10 white", byte4(10, 10, Byte4(255, 255, 255, 255)), {254, 254, 254, 254}},
        {"byte4 2x2 white", byte4(2, 2, Byte4(255, 255, 255, 255)), {255, 255, 255, 255}},
        {"byte4 truncates", byte4List({Byte4(10, 0, 1, 2), Byte4(11, 1, 2, 2)}), {10, 0, 1, 2}},
        {"half counts infinity as one",
         halves({FloatPixel4<half>(half(inf), half(2.0f), half(-inf), half(0.5f)),
                 FloatPixel4<half>(half(3.0f), half(4.0f), half(1.0f), half(0.5f))}),
         {2.0f, 3.0f, 1.0f, 0.5f}},
        {"half counts NaN as one",
         halves({FloatPixel4<half>(half::fromBits(0x7E00)), FloatPixel4<half>(half(0.0f))}),
         {0.5f, 0.5f, 0.5f, 0.5f}},
        {"empty half", halves({}), {0, 0, 0, 0}},
        {"float", floats, {0.75f, 0, 0, 0}},
        {"float3", rgb, {2.0f, 0.0f, 0.5f, 0}},
        {"float4", rgba, {2.0f, 3.0f, 4.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const FloatPixel4<float> mean = imageAverage(*c.image);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(channel(mean, ch), channel(c.expected, ch)) << c.name << " channel " << ch;
    }
}

TEST(ImageAverage, EmptyAndUnsupportedImagesGiveZeros) {
    for (int id = 0; id < kNumPixelTypes; ++id) {
        lum::Reference<Image> empty(imageCreateByType(PixelTypeId(id)));
        // Some ids have no image that can be created and yield a null reference; they are skipped.
        if (!empty)
            continue;
        const FloatPixel4<float> mean = imageAverage(*empty);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(channel(mean, ch), 0.0f) << "empty, id " << id;
    }
    TypedImage<FloatPixel3<double>> doubles;
    doubles.allocate(2, 2);
    // The pixels are nonzero, so a zero mean can only come from the type being unsupported.
    for (size_t i = 0; i < 4; ++i)
        doubles.pixels[i] = FloatPixel3<double>(1.0, 2.0, 3.0);
    const FloatPixel4<float> mean = imageAverage(doubles);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(channel(mean, ch), 0.0f) << "double3 channel " << ch;
}

TEST(ImageAverage, Byte4SumsDoNotOverflowOnLargeImages) {
    // 4200 x 4096 white pixels sum to 4,386,816,000 per channel, past 2^32:
    // 32-bit sums would wrap and give a mean of about 5.
    TypedImage<Byte4> img;
    img.allocate(4200, 4096);
    // Setting each byte to 255 makes all channels white without a loop over 17 million pixels.
    std::memset(static_cast<void*>(img.pixels), 255, img.pixelCount() * sizeof(Byte4));
    const FloatPixel4<float> mean = imageAverage(img);
    for (int ch = 0; ch < 4; ++ch) {
        // A range, because the rounded reciprocal of the pixel count followed by truncation may
        // give 254 in place of 255.
        EXPECT_GE(channel(mean, ch), 254.0f) << "channel " << ch;
        EXPECT_LE(channel(mean, ch), 255.0f) << "channel " << ch;
    }
}
