// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "ImageTestUtil.h"

#include <lumImage/image/ImageConvert.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace lumImage;

// Checks the three ways pixels move between images: imageConvert writes into a destination of
// another pixel type, convertToType swaps the image behind a reference for a converted one, and
// imageCopyIn and imageCopyOut move rectangles between images of one type. imageConvert sizes its
// destination, whereas the copies work within the sizes both images already have. The copy tests
// stamp source and destination with different seeds, so each pixel shows where it came from.
// Refused calls must leave the reference or the pixels as they were.
TEST(ImageConvert, FloatToByteTruncatesAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v;
        int expected;
    };
    // In range, the value is multiplied by 255 and the fraction dropped: 0.5 gives 127.5 and so
    // 127, 0.999 gives 254.745 and so 254. Only 1.0 and above reach 255. NaN has no place in the
    // range and is defined as 0.
    const Case cases[] = {
        {0.0f, 0},
        {0.5f, 127},
        {0.999f, 254},
        {1.0f, 255},
        {0.25f, 63},
        {-0.0f, 0},
        // Out of range: saturated, not the low eight bits (126 and 129).
        {1.5f, 255},
        {-0.5f, 0},
        {2.0f, 255},
        {1e30f, 255},
        {-1e30f, 0},
        {inf, 255},
        {-inf, 0},
        {std::nanf(""), 0},
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    TypedImage<float> src;
    src.allocate(n, 1);
    for (int i = 0; i < n; ++i)
        src.pixels[i] = cases[i].v;
    TypedImage<unsigned char> dst;
    imageConvert(src, dst);
    ASSERT_EQ(dst.width, n);
    ASSERT_EQ(dst.height, 1);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(int(dst.pixels[i]), cases[i].expected) << "value " << cases[i].v;
}

TEST(ImageConvert, Byte4ToFloatDividesBy255) {
    TypedImage<Byte4> src;
    src.allocate(2, 1);
    src.pixels[0] = Byte4(255, 128, 0, 7);
    src.pixels[1] = Byte4(1, 254, 51, 255);
    // Both flags are set on the source so that copying either one to a destination would be
    // noticed.
    src.setWrap(true, true);

    TypedImage<FloatPixel3<float>> rgb;
    imageConvert(src, rgb);
    ASSERT_EQ(rgb.width, 2);
    EXPECT_EQ(rgb.pixels[0].r, 1.0f);
    // The expected value is a double quotient rounded once to float. Multiplying by a float 1/255
    // could differ in the last bit, and the comparison is exact.
    EXPECT_EQ(rgb.pixels[0].g, float(128.0 / 255.0));
    EXPECT_EQ(rgb.pixels[0].b, 0.0f);
    EXPECT_EQ(rgb.pixels[1].r, float(1.0 / 255.0));
    EXPECT_EQ(rgb.pixels[1].b, 0.2f);
    EXPECT_FALSE(rgb.wrapU); // nothing but the size is carried over

    TypedImage<FloatPixel4<float>> rgba;
    // The flags differ on purpose: wrapU staying false shows that the source's flags were not
    // copied, and wrapV staying true shows that the destination's were not cleared.
    rgba.setWrap(false, true);
    imageConvert(src, rgba);
    EXPECT_EQ(rgba.pixels[0].a, float(7.0 / 255.0));
    EXPECT_EQ(rgba.pixels[1].a, 1.0f);
    EXPECT_EQ(rgba.pixels[0].g, float(128.0 / 255.0));
    EXPECT_FALSE(rgba.wrapU);
    EXPECT_TRUE(rgba.wrapV); // the destination keeps its own flags
}

TEST(ImageConvert, EveryByteValueIsItsQuotientBy255) {
    TypedImage<Byte4> src;
    src.allocate(256, 1);
    // Red and blue rise while green and alpha fall, so each pixel but none of its neighbours has
    // this pair of values, and swapping red with green would show.
    for (int b = 0; b < 256; ++b)
        src.pixels[b] = Byte4(uint8_t(b), uint8_t(255 - b), uint8_t(b), uint8_t(255 - b));
    TypedImage<FloatPixel4<float>> dst;
    imageConvert(src, dst);
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(dst.pixels[b].r, float(b / 255.0)) << "byte " << b;
        ASSERT_EQ(dst.pixels[b].g, float((255 - b) / 255.0)) << "byte " << 255 - b;
        ASSERT_EQ(dst.pixels[b].a, float((255 - b) / 255.0)) << "byte " << 255 - b;
    }
}

TEST(ImageConvert, Float3ToFloat4ZeroesTheFourthChannel) {
    TypedImage<FloatPixel3<float>> src;
    src.allocate(1, 2);
    // Values outside 0 to 1 are included because this conversion copies channels without scaling
    // or clamping; the NaN in the next pixel must pass through too.
    src.pixels[0] = FloatPixel3<float>(0.5f, -2.0f, 1e9f);
    src.pixels[1] = FloatPixel3<float>(std::nanf(""), 0.0f, 3.0f);
    TypedImage<FloatPixel4<float>> dst;
    // Starts with a wrong, larger size, so the conversion has to replace it with 1x2.
    dst.allocate(7, 7);
    imageConvert(src, dst);
    ASSERT_EQ(dst.width, 1);
    ASSERT_EQ(dst.height, 2);
    EXPECT_EQ(dst.pixels[0].r, 0.5f);
    EXPECT_EQ(dst.pixels[0].g, -2.0f);
    EXPECT_EQ(dst.pixels[0].b, 1e9f);
    EXPECT_EQ(dst.pixels[0].a, 0.0f);
    EXPECT_TRUE(std::isnan(dst.pixels[1].r));
    EXPECT_EQ(dst.pixels[1].a, 0.0f);
}

TEST(ConvertToType, ConvertsSupportedPairsAndKeepsTheImageOtherwise) {
    struct Case {
        const char* name;
        PixelTypeId from;
        int width, height;
        PixelTypeId to;
        // The result says whether ref now has the wanted type, not whether work was done:
        // converting to the same type returns true with replaced false.
        bool result;
        bool replaced;
    };
    // Refusals come from different causes: a pair without a conversion, an image without pixels
    // (0x5), a type that cannot be created, and a number that is no pixel type.
    const Case cases[] = {
        {"same type", kFloat, 2, 2, kFloat, true, false},
        {"unsupported pair", kFloat3, 2, 2, kUByte, false, false},
        {"empty image", kByte4, 0, 5, kFloat3, false, false},
        {"uncreatable target", kByte4, 2, 2, kSHCoeffs10, false, false},
        {"unknown target", kByte4, 2, 2, PixelTypeId(42), false, false},
        {"byte4 to float3", kByte4, 2, 2, kFloat3, true, true},
        {"float to byte", kFloat, 3, 1, kUByte, true, true},
    };
    for (const Case& c : cases) {
        Image* original = imageCreateByType(c.from);
        original->allocate(c.width, c.height);
        // The count lives in the image, so two references can be made from one raw pointer. The
        // second also keeps the original alive after ref lets go, without which reading its count
        // below would touch freed memory.
        lum::Reference<Image> ref(original);
        lum::Reference<Image> keep(original); // watches the original's count
        EXPECT_EQ(convertToType(ref, c.to), c.result) << c.name;
        if (c.replaced) {
            EXPECT_NE(ref.get(), original) << c.name;
            EXPECT_EQ(ref->pixelType, c.to) << c.name;
            EXPECT_EQ(ref->width, c.width) << c.name;
            EXPECT_EQ(ref->height, c.height) << c.name;
            // The new image belongs to ref alone; a higher count would mean the conversion kept a
            // reference and the image would leak.
            EXPECT_EQ(ref->refCount(), 1) << c.name;
            EXPECT_EQ(original->refCount(), 1) << c.name; // released by ref
        } else {
            EXPECT_EQ(ref.get(), original) << c.name;
            // Still ref and keep, so a refused conversion neither dropped nor added a reference.
            EXPECT_EQ(original->refCount(), 2) << c.name;
        }
    }
}

TEST(ConvertToType, Byte4ToFloat3ConvertsPixelsAndDropsWrapFlags) {
    auto* src = new TypedImage<Byte4>();
    src->allocate(1, 1);
    src->pixels[0] = Byte4(255, 128, 0, 7);
    src->setWrap(true, false);
    lum::Reference<Image> ref(src);
    ASSERT_TRUE(convertToType(ref, kFloat3));
    // From here on only ref may be used. It held the sole reference to src, which was given up
    // when the converted image took its place.
    const auto& out = typed<FloatPixel3<float>>(*ref);
    EXPECT_EQ(out.pixels[0].r, 1.0f);
    EXPECT_EQ(out.pixels[0].g, float(128.0 / 255.0));
    EXPECT_EQ(out.pixels[0].b, 0.0f);
    EXPECT_FALSE(out.wrapU);
    EXPECT_FALSE(out.wrapV);
}

TEST(ConvertToType, FloatToByteSaturates) {
    auto* src = new TypedImage<float>();
    src->allocate(3, 1);
    // The same scaling as imageConvert: 1.5 becomes 382.5 and is held at 255, -0.5 becomes
    // negative and is held at 0, and 0.5 is cut to 127.
    src->pixels[0] = 1.5f;
    src->pixels[1] = -0.5f;
    src->pixels[2] = 0.5f;
    lum::Reference<Image> ref(src);
    ASSERT_TRUE(convertToType(ref, kUByte));
    const auto& out = typed<unsigned char>(*ref);
    EXPECT_EQ(out.pixels[0], 255);
    EXPECT_EQ(out.pixels[1], 0);
    EXPECT_EQ(out.pixels[2], 127);
}

TEST(ConvertToType, NullReferenceIsRefused) {
    lum::Reference<Image> none;
    EXPECT_FALSE(convertToType(none, kFloat3));
}

TEST(ImageConvert, SourceSizedByHandWithoutPixelsIsNotRead) {
    // Width and height are public: a size set on an image that has no pixel
    // array must not make the conversions read through the null array.
    auto* byte4 = new TypedImage<Byte4>();
    byte4->width = 3;
    byte4->height = 2;
    // This reference owns byte4. The refusal below leaves it in place, which is why byte4 can
    // still be used as a source afterwards.
    lum::Reference<Image> ref(byte4);
    EXPECT_FALSE(convertToType(ref, kFloat3));
    EXPECT_EQ(ref.get(), byte4);

    TypedImage<FloatPixel4<float>> rgba;
    imageConvert(*byte4, rgba);
    EXPECT_EQ(rgba.width, 3); // sized as usual, nothing written
    EXPECT_EQ(rgba.height, 2);
    TypedImage<float> floats;
    floats.width = 4;
    floats.height = 4;
    TypedImage<unsigned char> bytes;
    imageConvert(floats, bytes);
    EXPECT_EQ(bytes.pixelCount(), 16u);
}

// Sub-image copies move bytes, so they are checked over pixel sizes from 1 to
// 2912 bytes.
template <class T> class SubImageCopy : public ::testing::Test {};
TYPED_TEST_SUITE(SubImageCopy, lumTest::AllPixelStructs);

TYPED_TEST(SubImageCopy, CopyInPlacesTheWholeImageOrNothing) {
    struct Case {
        int x, y;
        bool copies;
    };
    // A 4x4 source fits an 8x8 destination up to origin 4, since 4 + 4 = 8; origin 5 is refused
    // whole, not clipped. The last case is the largest int, where adding the width would overflow,
    // so a bounds check built on that sum could wrongly pass.
    const Case cases[] = {{4, 4, true},  {0, 0, true},   {2, 1, true},   {5, 4, false},
                          {4, 5, false}, {-1, 0, false}, {0, -1, false}, {2147483647, 0, false}};
    for (const Case& c : cases) {
        TypedImage<TypeParam> src;
        src.allocate(4, 4);
        lumTest::fillPattern(src, 1);
        TypedImage<TypeParam> dst;
        dst.allocate(8, 8);
        lumTest::fillPattern(dst, 2);
        imageCopyIn(src, dst, c.x, c.y);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const size_t i = size_t(y) * 8 + size_t(x);
                // The copies flag must come first: it stops the evaluation before c.x + 4 could
                // overflow for the largest int.
                const bool inside = c.copies && x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 4;
                // Inside the rectangle, the pixel must carry the source's stamp. With origin (2,
                // 1), destination pixel (3, 2) comes from source index 1 * 4 + 1 = 5.
                const bool ok = inside ? lumTest::holdsPatternPixel(
                                             dst, i, size_t(y - c.y) * 4 + size_t(x - c.x), 1)
                                       : lumTest::holdsPatternPixel(dst, i, i, 2);
                ASSERT_TRUE(ok) << "at (" << c.x << ", " << c.y << "), pixel " << x << ", " << y;
            }
    }
}

TYPED_TEST(SubImageCopy, CopyOutCutsTheWindowOrNothing) {
    struct Case {
        int x, y, w, h;
        bool copies;
    };
    // The window size is the destination's size. A 3-wide window at x = 3 would need column 5 of a
    // 5-wide source, so it is refused, while the 1x1 window at (4, 3) is the last pixel.
    const Case cases[] = {{0, 0, 5, 4, true},   {2, 1, 3, 2, true},          {4, 3, 1, 1, true},
                          {3, 0, 3, 2, false},  {0, 3, 2, 2, false},         {-1, 0, 2, 2, false},
                          {0, -2, 2, 2, false}, {1, 2147483647, 1, 1, false}};
    for (const Case& c : cases) {
        TypedImage<TypeParam> src;
        src.allocate(5, 4);
        lumTest::fillPattern(src, 3);
        TypedImage<TypeParam> dst;
        dst.allocate(c.w, c.h);
        lumTest::fillPattern(dst, 4);
        imageCopyOut(src, dst, c.x, c.y);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const size_t i = size_t(y) * size_t(c.w) + size_t(x);
                // For the 3x2 window at (2, 1), destination pixel (1, 1) has index 4 and must hold
                // source index 2 * 5 + 3 = 13.
                const bool ok = c.copies ? lumTest::holdsPatternPixel(
                                               dst, i, size_t(y + c.y) * 5 + size_t(x + c.x), 3)
                                         : lumTest::holdsPatternPixel(dst, i, i, 4);
                ASSERT_TRUE(ok) << "window " << c.w << "x" << c.h << " at (" << c.x << ", " << c.y
                                << "), pixel " << x << ", " << y;
            }
    }
}

TEST(SubImageCopy, DifferentPixelTypesAreNotCopied) {
    // Rows of the larger pixel would overrun the smaller image's rows.
    TypedImage<FloatPixel4<float>> wide;
    wide.allocate(2, 2);
    lumTest::fillPattern(wide, 5);
    TypedImage<float> narrow;
    narrow.allocate(4, 4);
    lumTest::fillPattern(narrow, 6);
    const auto before = lumTest::pixelBytes(narrow);
    // The 2x2 source would fit at (0, 0), so the differing pixel type is the only ground for
    // refusal. The same holds for the copy out below.
    imageCopyIn(wide, narrow, 0, 0);
    EXPECT_EQ(lumTest::pixelBytes(narrow), before);

    TypedImage<FloatPixel4<float>> out;
    out.allocate(2, 2);
    lumTest::fillPattern(out, 7);
    const auto outBefore = lumTest::pixelBytes(out);
    imageCopyOut(narrow, out, 0, 0);
    EXPECT_EQ(lumTest::pixelBytes(out), outBefore);
}

TYPED_TEST(SubImageCopy, CopyOfAnImageIntoItselfChangesNothing) {
    // Only the whole image at (0, 0) fits; source and target bytes would be
    // the same block.
    TypedImage<TypeParam> img;
    img.allocate(3, 2);
    lumTest::fillPattern(img, 9);
    imageCopyIn(img, img, 0, 0);
    imageCopyOut(img, img, 0, 0);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(lumTest::holdsPatternPixel(img, i, i, 9)) << "pixel " << i;
}

TEST(SubImageCopy, EmptySourceCopiesNothing) {
    TypedImage<float> src;
    TypedImage<float> dst;
    dst.allocate(2, 2);
    lumTest::fillPattern(dst, 8);
    const auto before = lumTest::pixelBytes(dst);
    imageCopyIn(src, dst, 1, 1);
    // (2, 2) is one past the last pixel, yet a zero-sized source still fits there, as 2 + 0 = 2.
    // Passing the bounds check must not lead to a write.
    imageCopyIn(src, dst, 2, 2);
    EXPECT_EQ(lumTest::pixelBytes(dst), before);

    // Empty windows between images that have no pixel arrays at all.
    TypedImage<float> column, none;
    column.allocate(0, 3);
    none.allocate(0, 4);
    // The heights fit exactly, 1 + 3 = 4, so the bounds allow the copy. With zero width there is
    // nothing to move, and the null arrays must not be used to compute row addresses that are then
    // read.
    imageCopyIn(column, none, 0, 1);
    imageCopyOut(none, column, 0, 1);
    EXPECT_EQ(none.pixels, nullptr);
    EXPECT_EQ(column.pixels, nullptr);
}
