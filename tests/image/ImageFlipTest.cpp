// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "ImageTestUtil.h"

#include <lumImage/image/ImageFlip.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace lumImage;

// Checks the flips, the pixel-wise minimum and maximum, and the hole filling of images, mostly on
// images small enough to work out by hand. The typed flip tests stamp a byte pattern on an image,
// flip it in place and ask which source pixel each position now holds, so they need no knowledge
// of the pixel type. The later tests build byte images from integer lists or from text fixtures
// and compare the results as integers. Mismatched, empty and aliased arguments are covered beside
// the ordinary cases.
template <class T> class ImageFlip : public ::testing::Test {};
TYPED_TEST_SUITE(ImageFlip, lumTest::AllPixelStructs);

// With three rows, row y must hold what row 2 - y held, so row 1 stays in place. For example,
// pixel (1, 0), index 1, must hold pattern pixel 5, which is (1, 2).
TYPED_TEST(ImageFlip, VerticalSwapsRowsAndKeepsTheMiddleRow) {
    TypedImage<TypeParam> img;
    img.allocate(2, 3);
    lumTest::fillPattern(img, 1);
    imageFlipVertical(img);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_TRUE(
                lumTest::holdsPatternPixel(img, size_t(y * 2 + x), size_t((2 - y) * 2 + x), 1))
                << "pixel " << x << ", " << y;
}

// The comparison with kFloat4 relies on the order of the pixel type ids. Types above it run the
// same checks with from equal to x, so an accidental flip fails the test instead of going
// unnoticed.
TYPED_TEST(ImageFlip, HorizontalMovesWholePixelsForTypesUpToFloat4) {
    // kDouble3 and reflection-map images are not flipped horizontally.
    const bool flips = PixelTypeOf<TypeParam>::id <= kFloat4;
    TypedImage<TypeParam> img;
    img.allocate(3, 2);
    lumTest::fillPattern(img, 2);
    imageFlipHorizontal(img);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const int from = flips ? 2 - x : x;
            EXPECT_TRUE(lumTest::holdsPatternPixel(img, size_t(y * 3 + x), size_t(y * 3 + from), 2))
                << "pixel " << x << ", " << y;
        }
}

TYPED_TEST(ImageFlip, SingleRowColumnAndEmptyImagesAreUnchanged) {
    struct Case {
        int w, h;
    };
    // Each flip runs only when the image has fewer than two pixels along its axis: 4 x 1 is
    // flipped vertically only, 0 x 3 horizontally only, and 1 x 1 both ways.
    for (const Case c : {Case{4, 1}, Case{1, 4}, Case{1, 1}, Case{0, 0}, Case{0, 3}, Case{3, 0}}) {
        TypedImage<TypeParam> img;
        img.allocate(c.w, c.h);
        lumTest::fillPattern(img, 3);
        // pixelBytes gives an empty vector when there is no pixel data, so the zero-sized cases
        // can be compared like the others.
        const auto before = lumTest::pixelBytes(img);
        if (c.h < 2)
            imageFlipVertical(img);
        if (c.w < 2)
            imageFlipHorizontal(img);
        EXPECT_EQ(lumTest::pixelBytes(img), before) << c.w << " x " << c.h;
    }
}

// An even size has no middle row or column, so no pixel may stay put. Pixel (x, y) ends up holding
// (3 - x, 3 - y), which is index 15 - i: pixel 1 holds 14.
TEST(ImageFlip, EvenSizesSwapEveryRowAndColumn) {
    TypedImage<float> img;
    img.allocate(4, 4);
    for (int i = 0; i < 16; ++i)
        img.pixels[i] = float(i);
    imageFlipVertical(img);
    imageFlipHorizontal(img);
    // Both flips together turn the image half way round.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(img.pixels[i], float(15 - i)) << "pixel " << i;
}

namespace {

// The caller owns the returned image; the tests hand it straight to a Reference. The width must be
// non-zero and divide the number of values, because the height is their integer quotient and the
// loop writes all of them.
TypedImage<unsigned char>* bytes(std::initializer_list<int> v, int width) {
    auto* img = new TypedImage<unsigned char>();
    img->allocate(width, int(v.size()) / width);
    int i = 0;
    for (int x : v)
        img->pixels[i++] = static_cast<unsigned char>(x);
    return img;
}

std::vector<int> values(const TypedImage<unsigned char>& img) {
    return std::vector<int>(img.pixels, img.pixels + img.pixelCount());
}

} // namespace

// 200 and 255 would be negative as signed bytes, and the minimum of 3 and 200 would then come out
// as 200.
TEST(ImageMinMax, PixelWiseAsUnsignedBytes) {
    lum::Reference<Image> a(bytes({3, 200, 0, 255}, 2));
    lum::Reference<Image> b(bytes({7, 100, 255, 128}, 2));
    auto& ta = typed<unsigned char>(*a);
    auto& tb = typed<unsigned char>(*b);
    TypedImage<unsigned char> lo, hi;
    imageMin(ta, tb, lo);
    imageMax(ta, tb, hi);
    EXPECT_EQ(values(lo), (std::vector<int>{3, 100, 0, 128}));
    EXPECT_EQ(values(hi), (std::vector<int>{7, 200, 255, 255}));
    EXPECT_EQ(lo.width, 2);
    EXPECT_EQ(lo.height, 2);

    imageMax(ta, tb, ta); // into a
    EXPECT_EQ(values(ta), (std::vector<int>{7, 200, 255, 255}));
    // a now holds the maxima, and min(max(a, b), b) is b again, so the expected values are b's
    // original ones.
    imageMin(ta, tb, tb); // into b
    EXPECT_EQ(values(tb), (std::vector<int>{7, 100, 255, 128}));
}

// 2 x 2 and 4 x 1 both have four pixels, so comparing pixel counts alone would not catch the
// mismatch.
TEST(ImageMinMax, MismatchedSizesLeaveResultUntouched) {
    lum::Reference<Image> a(bytes({1, 2, 3, 4}, 2));
    lum::Reference<Image> b(bytes({1, 2, 3, 4}, 4));
    lum::Reference<Image> result(bytes({9, 9, 9}, 3));
    imageMax(typed<unsigned char>(*a), typed<unsigned char>(*b), typed<unsigned char>(*result));
    imageMin(typed<unsigned char>(*a), typed<unsigned char>(*b), typed<unsigned char>(*result));
    EXPECT_EQ(result->width, 3);
    EXPECT_EQ(values(typed<unsigned char>(*result)), (std::vector<int>{9, 9, 9}));
}

// Unlike mismatched operands, matching empty ones do resize the result: it goes from 2 x 1 to 0 x
// 3.
TEST(ImageMinMax, EmptyOperandsOnlySizeTheResult) {
    TypedImage<unsigned char> a, b;
    a.allocate(0, 3);
    b.allocate(0, 3);
    lum::Reference<Image> result(bytes({9, 9}, 2));
    imageMin(a, b, typed<unsigned char>(*result));
    EXPECT_EQ(result->width, 0);
    EXPECT_EQ(result->height, 3);
}

namespace {

// A hole-filling fixture written as text: rows separated by '/', pixels by
// spaces; "?" is an unknown pixel (mask 0, holding `junk`), a number a known one.
struct Fixture {
    int width = 0, height = 0;
    std::vector<int> mask, image;
};

// The width is taken from the last row, so all rows of a text need the same number of cells. The
// default junk of 7 is also what the "nothing known" case expects back.
Fixture parse(const std::string& text, int junk = 7) {
    Fixture f;
    std::stringstream rows(text);
    std::string row;
    while (std::getline(rows, row, '/')) {
        std::stringstream cells(row);
        std::string cell;
        int w = 0;
        while (cells >> cell) {
            const bool known = cell != "?";
            f.mask.push_back(known ? 1 : 0);
            f.image.push_back(known ? std::stoi(cell) : junk);
            ++w;
        }
        f.width = w;
        ++f.height;
    }
    return f;
}

// The loop runs over v, not over the image, so v must not hold more than w * h values.
void load(const std::vector<int>& v, int w, int h, TypedImage<unsigned char>& img) {
    img.allocate(w, h);
    for (size_t i = 0; i < v.size(); ++i)
        img.pixels[i] = static_cast<unsigned char>(v[i]);
}

} // namespace

// Fractions are rounded by adding 0.4999 and truncating: between 0 and 3 the steps 0.75, 1.5 and
// 2.25 become 1, 1 and 2. A hole reached from both directions takes the average: in the 3 x 3 case
// the centre gets 20 from its row and 60 from its column, hence 40.
TEST(ImageInterpolate, FillsHolesFromRowsAndColumns) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"one known pixel fills everything",
         "? ? ? ? ? / ? ? ? ? ? / ? ? 90 ? ? / ? ? ? ? ? / ? ? ? ? ?",
         "90 90 90 90 90 / 90 90 90 90 90 / 90 90 90 90 90 / 90 90 90 90 90 / 90 90 90 90 90"},
        {"linear row", "0 ? ? ? 100", "0 25 50 75 100"},
        {"rounding with 0.4999", "0 ? ? ? 3", "0 1 1 2 3"},
        {"half-way goes down", "1 ? 2", "1 1 2"},
        {"descending row", "3 ? ? ? 0", "3 2 1 1 0"},
        {"ends extend the outer known pixels", "? 40 ? ? 10 ?", "40 40 30 20 10 10"},
        {"linear column", "0 / ? / ? / ? / 100", "0 / 25 / 50 / 75 / 100"},
        {"row and column averaged", "? 50 ? / 10 ? 30 / ? 70 ?", "30 50 40 / 10 40 30 / 40 70 50"},
        // (1,1) and (1,2) have no known pixel in their row or column: the second
        // sweep fills them from what the first one reached.
        {"second sweep", "0 ? 100 / ? ? ? / ? ? ?", "0 50 100 / 0 50 100 / 0 50 100"},
        {"nothing known", "? ? / ? ?", "7 7 / 7 7"},
        {"everything known", "1 2 / 3 4", "1 2 / 3 4"},
    };
    for (const Case& c : cases) {
        const Fixture in = parse(c.input);
        const Fixture out = parse(c.expected);
        ASSERT_EQ(in.width, out.width) << c.name;
        TypedImage<unsigned char> mask, image;
        load(in.mask, in.width, in.height, mask);
        load(in.image, in.width, in.height, image);
        imageInterpolate(mask, image);
        EXPECT_EQ(values(image), out.image) << c.name;
        // The mask is an input only: filled pixels must not be marked as known in it, even when a
        // second sweep was needed.
        EXPECT_EQ(values(mask), in.mask) << c.name;
    }
}

// The junk value 0 makes the image usable as a mask, which works because no known pixel here is 0.
// The separate 0/1 mask gives the reference result. If the row's 20 counted as known in the
// centre, the column's 60 would not be averaged in to give 40.
TEST(ImageInterpolate, AnImageCanBeItsOwnMask) {
    // Zero marks the holes. The row step fills the middle row; those pixels
    // must not count as known when the columns are filled.
    const Fixture in = parse("? 50 ? / 10 ? 30 / ? 70 ?", 0);
    TypedImage<unsigned char> mask, separate, self;
    load(in.mask, in.width, in.height, mask);
    load(in.image, in.width, in.height, separate);
    load(in.image, in.width, in.height, self);
    imageInterpolate(mask, separate);
    imageInterpolate(self, self);
    EXPECT_EQ(values(self), values(separate));
    EXPECT_EQ(values(self), parse("30 50 40 / 10 40 30 / 40 70 50").image);
}

// 3 x 2 and 2 x 3 have the same pixel count, and the mask has known pixels and holes, so a fill
// that ignored the shapes would overwrite some of the 7s.
TEST(ImageInterpolate, MismatchedOrEmptyImagesAreUnchanged) {
    TypedImage<unsigned char> mask, image;
    load({1, 0, 0, 0, 0, 1}, 3, 2, mask);
    load({10, 7, 7, 7, 7, 20}, 2, 3, image);
    imageInterpolate(mask, image);
    EXPECT_EQ(values(image), (std::vector<int>{10, 7, 7, 7, 7, 20}));

    TypedImage<unsigned char> emptyMask, emptyImage;
    emptyMask.allocate(0, 4);
    emptyImage.allocate(0, 4);
    imageInterpolate(emptyMask, emptyImage);
    EXPECT_EQ(emptyImage.height, 4);
}
