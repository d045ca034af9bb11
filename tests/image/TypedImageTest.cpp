// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "ImageTestUtil.h"

#include <lumImage/host/ReferenceCount.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using namespace lumImage;

// Checks how a typed image allocates, keeps, replaces and releases its pixel array, and how images
// are cloned, created from a type id, reference counted and dispatched on. The typed suite repeats
// its bodies for each pixel struct in lumTest::AllPixelStructs, while the plain tests further down
// pin behaviour of particular pixel types. The fixture holds no state, so each test builds its own
// images. Most live on the stack and are never given to a Reference; those returned as raw
// pointers by clone, createEmpty or imageCreateByType go into a lum::Reference, whose last release
// destroys them.
template <class T> class TypedImageOps : public ::testing::Test {};
TYPED_TEST_SUITE(TypedImageOps, lumTest::AllPixelStructs);

TYPED_TEST(TypedImageOps, NewImageIsEmpty) {
    TypedImage<TypeParam> img;
    EXPECT_EQ(img.pixelType, PixelTypeOf<TypeParam>::id);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.data(), nullptr);
    EXPECT_TRUE(img.ownsPixels);
    EXPECT_FALSE(img.wrapU);
    EXPECT_FALSE(img.wrapV);
    EXPECT_EQ(img.pixelSize(), sizeof(TypeParam));
    EXPECT_EQ(img.refCount(), 0);
}

TYPED_TEST(TypedImageOps, MemoryUsageCountsPixelsOnlyWhenAllocated) {
    TypedImage<TypeParam> img;
    const size_t empty = img.memoryUsage();
    EXPECT_EQ(empty, sizeof(TypedImage<TypeParam>));
    img.allocate(3, 2);
    EXPECT_EQ(img.memoryUsage(), empty + 6 * sizeof(TypeParam));
    // A zero in either dimension makes the pixel count 0, so the six pixels stop counting and the
    // total falls back to the bare object.
    img.allocate(0, 7);
    EXPECT_EQ(img.memoryUsage(), empty);
}

TYPED_TEST(TypedImageOps, AllocateKeepsArrayWhenPixelCountIsUnchanged) {
    TypedImage<TypeParam> img;
    img.allocate(4, 8);
    lumTest::fillPattern(img, 1);
    const TypeParam* before = img.pixels;
    // 4 x 8 and 8 x 4 both hold 32 pixels, so only the shape changes. The contents stay in linear
    // order, which is why the loop below checks by index and not by column and row.
    img.allocate(8, 4);
    EXPECT_EQ(img.pixels, before);
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.height, 4);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_TRUE(lumTest::holdsPatternPixel(img, i, i, 1)) << "pixel " << i;

    // 36 pixels no longer match the 32 held. The new address is not compared with the old one,
    // because an allocator may hand back a block it has just been given.
    img.allocate(4, 9);
    EXPECT_EQ(img.width, 4);
    EXPECT_EQ(img.height, 9);
    EXPECT_EQ(img.pixelCount(), 36u);
    EXPECT_NE(img.pixels, nullptr);
}

TYPED_TEST(TypedImageOps, AllocateReplacesAnArrayItDoesNotOwn) {
    // The caller's array outlives the image and must be neither reused nor freed.
    std::vector<TypeParam> callerPixels(6);
    std::memset(static_cast<void*>(callerPixels.data()), 0x5A, 6 * sizeof(TypeParam));
    {
        TypedImage<TypeParam> img;
        img.pixels = callerPixels.data();
        img.width = 3;
        img.height = 2;
        img.ownsPixels = false;

        // 3 x 2 and 2 x 3 both hold 6 pixels, so the count alone would allow reuse; ownsPixels
        // being false has to rule it out.
        img.allocate(2, 3);
        EXPECT_NE(img.pixels, callerPixels.data());
        EXPECT_TRUE(img.ownsPixels);
        lumTest::fillPattern(img, 2);
    }
    // Read after the image is destroyed, so a stray write by allocate, fillPattern or the
    // destructor would show up as a changed byte.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(callerPixels.data());
    for (size_t b = 0; b < 6 * sizeof(TypeParam); ++b)
        ASSERT_EQ(raw[b], 0x5A) << "byte " << b;
}

TYPED_TEST(TypedImageOps, AllocateGivesPixelsToAnImageSizedByHand) {
    TypedImage<TypeParam> img;
    img.width = 3;
    img.height = 2;
    // The size already matches here while pixels is still null, so allocate must not take an equal
    // pixel count as proof that an array exists.
    img.allocate(3, 2);
    ASSERT_NE(img.pixels, nullptr);
    lumTest::fillPattern(img, 5);
    EXPECT_EQ(img.memoryUsage(), sizeof(TypedImage<TypeParam>) + 6 * sizeof(TypeParam));
}

TYPED_TEST(TypedImageOps, CloneCopiesSizeFlagsAndPixelsAndSharesNothing) {
    TypedImage<TypeParam> img;
    img.allocate(3, 2);
    img.setWrap(true, false);
    lumTest::fillPattern(img, 3);
    // Inverse sizes are copied, not recomputed.
    img.invWidth = 0.125f;

    lum::Reference<Image> copy(img.clone());
    ASSERT_TRUE(bool(copy));
    EXPECT_EQ(copy->pixelType, img.pixelType);
    EXPECT_EQ(copy->width, 3);
    EXPECT_EQ(copy->height, 2);
    // Recomputing from the width of 3 would give 1/3, so 0.125 can only have come from the source.
    // The height keeps the 1/2 that allocate stored.
    EXPECT_EQ(copy->invWidth, 0.125f);
    EXPECT_EQ(copy->invHeight, 0.5f);
    EXPECT_TRUE(copy->wrapU);
    EXPECT_FALSE(copy->wrapV);
    EXPECT_NE(copy->data(), img.data());
    EXPECT_EQ(lumTest::pixelBytes(*copy), lumTest::pixelBytes(img));

    // With a shared array this second pattern would overwrite pattern 3 in the source, which the
    // loop then looks for.
    lumTest::fillPattern(*copy, 4);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(lumTest::holdsPatternPixel(img, i, i, 3)) << "pixel " << i;
}

TYPED_TEST(TypedImageOps, CloneOfEmptyImageIsEmpty) {
    TypedImage<TypeParam> img;
    lum::Reference<Image> copy(img.clone());
    EXPECT_EQ(copy->width, 0);
    EXPECT_EQ(copy->data(), nullptr);
    EXPECT_EQ(copy->pixelType, PixelTypeOf<TypeParam>::id);
}

TYPED_TEST(TypedImageOps, CreateEmptyGivesSameTypeWithoutPixels) {
    TypedImage<TypeParam> img;
    img.allocate(2, 2);
    img.setWrap(true, true);
    lum::Reference<Image> empty(img.createEmpty());
    EXPECT_EQ(empty->pixelType, PixelTypeOf<TypeParam>::id);
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->height, 0);
    EXPECT_EQ(empty->data(), nullptr);
    // The source wraps in both directions, so false here shows that createEmpty leaves the flags
    // behind along with the size.
    EXPECT_FALSE(empty->wrapU);
}

TYPED_TEST(TypedImageOps, NegativeSizesGiveAnEmptyImage) {
    struct Case {
        int w, h;
    };
    // Each dimension needs its own sign check: -3 x -4 gives a plausible 12 pixels, and the
    // smallest int times -1 overflows int. That smallest value is written as a subtraction because
    // 2147483648 does not fit an int literal.
    for (const Case c : {Case{-3, -4}, Case{-1, 5}, Case{5, -1}, Case{-2147483647 - 1, -1}}) {
        TypedImage<TypeParam> img;
        img.allocate(5, 5);
        img.allocate(c.w, c.h);
        EXPECT_EQ(img.width, 0) << c.w << " x " << c.h;
        EXPECT_EQ(img.height, 0) << c.w << " x " << c.h;
        EXPECT_EQ(img.pixels, nullptr) << c.w << " x " << c.h;
        EXPECT_EQ(img.memoryUsage(), sizeof(TypedImage<TypeParam>));
    }
}

TYPED_TEST(TypedImageOps, OversizedAllocationThrowsAndLeavesAnEmptyImage) {
    // 2^40 pixels: far beyond the 32-bit byte count, for every pixel size.
    TypedImage<TypeParam> img;
    img.allocate(2, 2);
    // A product cut to 32 bits would be 0 and pass for an empty image instead of throwing. The
    // earlier 2 x 2 array must be gone as well, so that size and pointer still agree after the
    // exception.
    EXPECT_THROW(img.allocate(1 << 20, 1 << 20), std::bad_alloc);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.height, 0);
    EXPECT_EQ(img.pixels, nullptr);
    // Still usable afterwards.
    img.allocate(1, 1);
    EXPECT_NE(img.pixels, nullptr);
}

TEST(TypedImage, ByteCountOfFourGibibytesIsRefusedNotSaturated) {
    // 65536 x 65536 bytes is exactly 4 GiB: one byte more than a saturated
    // 32-bit request, which could succeed on a 64-bit machine and hand back a
    // block one byte short.
    TypedImage<unsigned char> bytes;
    EXPECT_THROW(bytes.allocate(65536, 65536), std::bad_alloc);
    EXPECT_EQ(bytes.width, 0);
    EXPECT_EQ(bytes.pixels, nullptr);

    auto* floats = new TypedImage<FloatPixel3<float>>();
    EXPECT_THROW(floats->allocate(1 << 20, 1 << 20), std::bad_alloc);
    EXPECT_EQ(floats->width, 0);
    EXPECT_EQ(floats->height, 0);
    lum::Reference<Image> owner(floats); // destroyed through the last reference
}

TEST(TypedImage, InverseSizes) {
    TypedImage<float> img;
    img.allocate(4, 2);
    EXPECT_EQ(img.invWidth, 0.25f);
    EXPECT_EQ(img.invHeight, 0.5f);
    img.allocate(3, 1);
    EXPECT_EQ(img.invWidth, float(1.0 / 3.0));
    img.allocate(0, 0);
    EXPECT_EQ(img.pixels, nullptr);
    // An empty image has infinite inverse sizes, not 0, so code that scales by them has to deal
    // with empty images first.
    EXPECT_TRUE(std::isinf(img.invWidth));
    EXPECT_TRUE(std::isinf(img.invHeight));
}

TEST(TypedImage, ReflectionMapPixelsAreZeroRecordsOfOrderTen) {
    TypedImage<SHCoeffs10> img;
    img.allocate(3, 1);
    // Dirties the old records, since freed memory can come back with its contents intact; each
    // field checked below must be written by construction.
    std::memset(static_cast<void*>(img.pixels), 0xFF, 3 * sizeof(SHCoeffs10));
    img.allocate(2, 2);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(img.pixels[i].order, 10);
        // Order 10 has (10 + 1) squared = 121 coefficients, indexed 0 to 120.
        EXPECT_EQ(img.pixels[i].numCoeffs, 121);
        for (int c = 0; c < 121; ++c) {
            ASSERT_EQ(img.pixels[i].coeffs[c].r, 0.0);
            ASSERT_EQ(img.pixels[i].coeffs[c].g, 0.0);
            ASSERT_EQ(img.pixels[i].coeffs[c].b, 0.0);
        }
    }
}

TEST(TypedImage, LargeReflectionMapsAreConstructedToTheLastRecord) {
    // Past 8 MB the records are constructed in parallel parts; a count that
    // no part count divides evenly checks that the parts cover every record.
    TypedImage<SHCoeffs10> img;
    img.allocate(2887, 1);
    // Guards the premise of the test: 8 MiB is 8388608 bytes, so 2887 records reach it only if
    // each takes at least 2906 bytes. If the record shrinks, raise the count.
    ASSERT_GE(img.pixelCount() * sizeof(SHCoeffs10), size_t(8) << 20);
    for (size_t i = 0; i < img.pixelCount(); ++i) {
        ASSERT_EQ(img.pixels[i].order, 10) << "record " << i;
        ASSERT_EQ(img.pixels[i].numCoeffs, 121) << "record " << i;
        ASSERT_EQ(img.pixels[i].coeffs[120].b, 0.0) << "record " << i;
    }
}

TEST(TypedImage, HalfPixelsAreDefaultConstructed) {
    TypedImage<FloatPixel4<half>> img;
    img.allocate(5, 1);
    std::memset(static_cast<void*>(img.pixels), 0xFF, 5 * sizeof(FloatPixel4<half>));
    img.allocate(3, 3);
    for (size_t i = 0; i < 9; ++i) {
        const FloatPixel4<half>& p = img.pixels[i];
        // Bits are compared because a value comparison would treat +0 and -0 as equal and a NaN as
        // different from itself.
        for (const half& h : {p.r, p.g, p.b, p.a})
            ASSERT_EQ(h.bits(), half().bits()) << "pixel " << i;
    }
}

TEST(TypedImage, FrameWrapsOrClampsOnePastTheEnd) {
    TypedImage<float> img;
    img.allocate(4, 3);
    struct Case {
        bool wrapU, wrapV;
        int x, y, expectX, expectY;
    };
    // In a 4 x 3 image, x = 4 and y = 3 lie one past the end: wrapping gives 0, clamping gives 3
    // and 2. Each axis follows its own flag, and coordinates already inside stay as they are.
    const Case cases[] = {
        {false, false, 4, 3, 3, 2}, {true, false, 4, 3, 0, 2}, {false, true, 4, 3, 3, 0},
        {true, true, 4, 3, 0, 0},   {true, true, 2, 1, 2, 1},  {false, false, 0, 2, 0, 2},
    };
    for (const Case& c : cases) {
        img.setWrap(c.wrapU, c.wrapV);
        EXPECT_EQ(img.wrapU, c.wrapU);
        EXPECT_EQ(img.wrapV, c.wrapV);
        int x = c.x, y = c.y;
        img.frame(x, y);
        EXPECT_EQ(x, c.expectX) << "wrap " << c.wrapU << c.wrapV << " at " << c.x << ", " << c.y;
        EXPECT_EQ(y, c.expectY) << "wrap " << c.wrapU << c.wrapV << " at " << c.x << ", " << c.y;
    }
    // Starting from 9 in each field shows that range overwrites all four.
    lumUtil::IntRange2d r(9, 9, 9, 9);
    img.range(r);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 3);
}

TEST(ImageCreateByType, CreatesTheNineImageTypes) {
    struct Case {
        int id;
        size_t pixelSize;
    };
    const Case cases[] = {{kUByte, 1}, {kByte4, 4},   {kUInt, 4},    {kInt4, 16},   {kHalf4, 8},
                          {kFloat, 4}, {kFloat3, 12}, {kFloat4, 16}, {kDouble3, 24}};
    for (const Case& c : cases) {
        lum::Reference<Image> img(imageCreateByType(PixelTypeId(c.id)));
        ASSERT_TRUE(bool(img)) << "id " << c.id;
        EXPECT_EQ(img->pixelType, c.id);
        EXPECT_EQ(img->pixelSize(), c.pixelSize) << "id " << c.id;
        EXPECT_EQ(img->width, 0);
        EXPECT_EQ(img->data(), nullptr);
    }
}

TEST(ImageCreateByType, RefusesReflectionMapsAndUnknownIds) {
    // kSHCoeffs10 is refused although TypedImage<SHCoeffs10> exists, so callers must be ready for
    // a null result even with a valid id.
    for (int id : {int(kSHCoeffs10), 10, -1, 1000})
        EXPECT_EQ(imageCreateByType(PixelTypeId(id)), nullptr) << "id " << id;
}

TEST(ImageCreateByType, NewImageStartsAtCountZeroAndLastReferenceDestroysIt) {
    Image* raw = imageCreateByType(kFloat);
    EXPECT_EQ(raw->refCount(), 0);
    lum::Reference<Image> a(raw);
    EXPECT_EQ(raw->refCount(), 1);
    // An assignment that released the old image before taking the new one would drop the count
    // from 1 to 0 and destroy the image it is about to keep.
    const lum::Reference<Image>& self = a;
    a = self; // self-assignment keeps the image alive
    EXPECT_EQ(raw->refCount(), 1);
    EXPECT_EQ(raw->pixelType, kFloat);
    {
        lum::Reference<Image> b(a);
        EXPECT_EQ(raw->refCount(), 2);
    }
    EXPECT_EQ(raw->refCount(), 1);
}

TEST(PixelDispatch, CallsOnlyForListedTypes) {
    using Listed = PixelTypes<float, FloatPixel3<float>>;
    for (int id = 0; id < kNumPixelTypes; ++id) {
        // The loop starts at id 0, so -1 can only mean that the callback did not run.
        int called = -1;
        // The callback uses only the static type of tag to find the pixel type and never reads
        // through the pointer.
        const bool handled = dispatchPixelType<Listed>(PixelTypeId(id), [&](auto* tag) {
            called = PixelTypeOf<std::remove_pointer_t<decltype(tag)>>::id;
        });
        const bool listed = id == kFloat || id == kFloat3;
        EXPECT_EQ(handled, listed) << "id " << id;
        EXPECT_EQ(called, listed ? id : -1) << "id " << id;
    }
}
