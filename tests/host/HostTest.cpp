// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ArrayN.h>
#include <lumImage/host/Error.h>
#include <lumImage/host/IntRange2d.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/Linear.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/host/String.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <new>

namespace {

// Reports its destruction through an int owned by the test, so the tally can be read after the
// object is gone. That int must outlive the object. The implicit copy constructor copies the
// pointer, so a copy adds to the same tally when it dies.
struct Counted : lum::ReferenceCount {
    explicit Counted(int* d) : destroyed(d) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

} // namespace

TEST(Reference, CountsAndDestroysAtZero) {
    int destroyed = 0;
    Counted* raw = new Counted(&destroyed);
    // A new object starts at 0, not 1, and belongs to nobody until a Reference takes it.
    EXPECT_EQ(raw->refCount(), 0);
    {
        lum::Reference<Counted> a(raw);
        EXPECT_EQ(raw->refCount(), 1);
        lum::Reference<Counted> b = a;
        EXPECT_EQ(raw->refCount(), 2);
        // Releasing the old target and taking the new one cancel out when both are the same
        // object, so the count stays at 2.
        b = a; // same target
        EXPECT_EQ(raw->refCount(), 2);
        a = a; // self-assignment keeps it alive
        EXPECT_EQ(raw->refCount(), 2);
        // Assigning null gives up b's share, 2 to 1, and the object lives on through a.
        b = nullptr;
        EXPECT_EQ(raw->refCount(), 1);
        EXPECT_TRUE(bool(a));
        EXPECT_FALSE(bool(b));
    }
    // raw dangles from here on, so the test reads its own int. A value of 0 would mean a leak and
    // 2 a double destruction.
    EXPECT_EQ(destroyed, 1);
}

TEST(Reference, CopyOfObjectHasItsOwnCount) {
    int destroyed = 0;
    lum::Reference<Counted> a(new Counted(&destroyed));
    // The copy is a stack object that no Reference may own. Taking over the source's count of 1
    // would claim an owner it does not have.
    Counted copy(*a);
    EXPECT_EQ(copy.refCount(), 0);
    EXPECT_EQ(a->refCount(), 1);
}

TEST(Error, FormatsMessage) {
    lumUtil::Error none;
    // A default Error has code 0 and an empty message; EXPECT_STREQ would tell a null pointer from
    // "".
    EXPECT_EQ(none.code(), 0);
    EXPECT_STREQ(none.message(), "");
    lumUtil::Error e(3, "bad %s at %d", "value", 7);
    EXPECT_EQ(e.code(), 3);
    EXPECT_STREQ(e.message(), "bad value at 7");
    lumUtil::Error copy = e;
    EXPECT_STREQ(copy.message(), "bad value at 7");
}

TEST(IntRange2d, ContainsClampWrap) {
    const lumUtil::IntRange2d r(2, 10, 4, 3); // columns 2..5, rows 10..12
    struct Case {
        int axis, v;
        bool contains;
        int clamp, wrap;
    };
    // Wrapping needs a remainder that is never negative. For column -3 the offset is -3 - 2 = -5,
    // which C++ reduces by % 4 to -1; adding the size gives 3, hence column 2 + 3 = 5. Row 13 has
    // offset 3, remainder 0, and lands on 10.
    const Case cases[] = {
        {0, 1, false, 2, 5},  {0, 2, true, 2, 2},    {0, 5, true, 5, 5},     {0, 6, false, 5, 2},
        {0, -3, false, 2, 5}, {1, 9, false, 10, 12}, {1, 13, false, 12, 10}, {1, 11, true, 11, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.contains(c.axis, c.v), c.contains) << c.axis << " " << c.v;
        EXPECT_EQ(r.clamp(c.axis, c.v), c.clamp) << c.axis << " " << c.v;
        EXPECT_EQ(r.wrap(c.axis, c.v), c.wrap) << c.axis << " " << c.v;
    }
}

TEST(IntRange2d, NearTheEndsOfTheIntRange) {
    // start + size and v - start leave the int range here.
    const lumUtil::IntRange2d high(INT_MAX - 2, 0, 3, 1); // columns INT_MAX - 2 .. INT_MAX
    EXPECT_TRUE(high.contains(0, INT_MAX));
    EXPECT_FALSE(high.contains(0, INT_MAX - 3));
    EXPECT_EQ(high.clamp(0, INT_MIN), INT_MAX - 2);
    EXPECT_EQ(high.clamp(0, INT_MAX), INT_MAX);
    // The remainder here is -1, which becomes 3 - 1 = 2 once the size is added, so the result is
    // the last column.
    EXPECT_EQ(high.wrap(0, INT_MIN), INT_MAX); // INT_MIN - start = -(3 * 1431655764 + 1)
    EXPECT_EQ(high.wrap(0, 2), INT_MAX - 2);   // 2 - start = -(3 * 715827881)
    const lumUtil::IntRange2d low(INT_MIN, 0, 2, 1);
    EXPECT_EQ(low.wrap(0, INT_MAX), INT_MIN + 1); // INT_MAX - INT_MIN = 2^32 - 1 is odd
    EXPECT_EQ(low.clamp(0, INT_MAX), INT_MIN + 1);
}

TEST(IntRange2d, EmptyRangeContainsNothingAndClampsToItsStart) {
    // With size 0 the last index would be 5 + 0 - 1 = 4, below the start, and wrapping would
    // divide by zero. Both methods must therefore give the start itself.
    const lumUtil::IntRange2d r(5, 5, 0, 0);
    for (int v : {4, 5, 6}) {
        EXPECT_FALSE(r.contains(0, v)) << v;
        EXPECT_EQ(r.clamp(0, v), 5) << v;
        EXPECT_EQ(r.wrap(1, v), 5) << v;
    }
}

TEST(ArrayN, StridesAndSize) {
    const unsigned products[4] = {21, 41, 21, 41};
    lumUtil::ArrayN<4, double> p(products);
    EXPECT_EQ(p.size, 741321u);
    // The last dimension varies fastest. Each stride is the product of the dimensions after it:
    // 41, then 21 * 41 = 861, then 41 * 861 = 35301.
    const uint32_t pStrides[4] = {35301, 861, 41, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.dims[i], products[i]) << i;
        EXPECT_EQ(p.strides[i], pStrides[i]) << i;
    }
    const unsigned samples[3] = {100, 100, 200};
    lumUtil::ArrayN<3, float> s(samples);
    EXPECT_EQ(s.size, 2000000u);
    EXPECT_EQ(s.strides[0], 20000u);
    EXPECT_EQ(s.strides[1], 200u);
    EXPECT_EQ(s.strides[2], 1u);
    // Chained subscripts address element i0 * 20000 + i1 * 200 + i2.
    s[3][7][11] = 5.0f;
    EXPECT_EQ(&s[3][7][11], s.data + 3 * 20000 + 7 * 200 + 11);
    EXPECT_EQ(s.data[3 * 20000 + 7 * 200 + 11], 5.0f);
}

TEST(ArrayN, ComplexElementsStartAtZero) {
    const unsigned dims[3] = {41, 100, 3};
    lumUtil::ArrayN<3, std::complex<double>> f(dims);
    // ASSERT stops at the first bad element, where EXPECT could print up to 41 * 100 * 3 = 12300
    // failures.
    for (uint32_t i = 0; i < f.size; ++i)
        ASSERT_EQ(f.data[i], std::complex<double>(0.0, 0.0)) << i;
}

TEST(ArrayN, OversizedShapesThrowInsteadOfGivingAShortBlock) {
    // 65536^4 is 2^64, which wraps to 0 in 64 bits; 2^32 one-byte elements
    // are one byte past the largest block.
    const unsigned wraps[4] = {65536, 65536, 65536, 65536};
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_THROW((lumUtil::ArrayN<4, unsigned char>(wraps)), std::bad_alloc);
    const unsigned fourGiB[2] = {65536, 65536};
    EXPECT_THROW((lumUtil::ArrayN<2, unsigned char>(fourGiB)), std::bad_alloc);
    // The first two factors give 2^64 - 2^33 + 1, which still fits 64 bits; the overflow comes
    // with the factor 3, so checking the first product is not enough.
    const unsigned wide[3] = {4294967295u, 4294967295u, 3};
    EXPECT_THROW((lumUtil::ArrayN<3, double>(wide)), std::bad_alloc);
    // A zero dimension is an empty array, whatever the others.
    const unsigned empty[4] = {0, 65536, 65536, 65536};
    // The other three factors alone make 2^48 elements, so the zero has to be honoured before a
    // size limit can throw.
    lumUtil::ArrayN<4, unsigned char> none(empty);
    EXPECT_EQ(none.size, 0u);
}

TEST(Linear, NormalizeKeepsLargeAndTinyVectorsInRange) {
    // In float the squares of these components overflow or vanish.
    struct Case {
        float x, y, z, ex, ey, ez;
    };
    const float h = float(1.0 / std::sqrt(2.0));
    // The second case is a 3-4-5 triangle: length 5e25 gives -0.6 and 0.8, although 9e50 is far
    // above the float maximum of about 3.4e38. The zero vector must stay zero and not become NaN
    // through 0 / 0.
    const Case cases[] = {
        {1e30f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
        {0.0f, -3e25f, 4e25f, 0.0f, -0.6f, 0.8f},
        {1e-30f, 0.0f, 1e-30f, h, 0.0f, h},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        lumLinear::VectorFlt v(c.x, c.y, c.z);
        v.normalize();
        EXPECT_FLOAT_EQ(v.x, c.ex) << c.x << " " << c.y << " " << c.z;
        EXPECT_FLOAT_EQ(v.y, c.ey) << c.x << " " << c.y << " " << c.z;
        EXPECT_FLOAT_EQ(v.z, c.ez) << c.x << " " << c.y << " " << c.z;
    }
}

TEST(Linear, NormalizeAndSet) {
    lumLinear::VectorFlt v(3.0f, 0.0f, 4.0f);
    v.normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    const float p[3] = {1, 2, 3};
    v.set(p);
    EXPECT_EQ(v.y, 2.0f);
}

// The samplers rely on the tolerance: u = 1 scaled by (1 - eps) must stay
// below 1.
static_assert(lumLinear::epsilonTolFlt >= 6e-8f && lumLinear::epsilonTolFlt <= 1e-6f);
// Evaluated at compile time, so a tolerance that rounds away next to 1 stops the build.
static_assert(1.0f * (1.0f - lumLinear::epsilonTolFlt) < 1.0f);

TEST(Irradiance, ClearZeroesAll) {
    lumImage::Irradiance irr;
    irr.red.m[1][2] = 5;
    // The last element is set as well, so a clear that stops short would be noticed.
    irr.blue.m[3][3] = -1;
    irr.clear();
    for (const auto* m : {&irr.red, &irr.green, &irr.blue})
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(m->m[i][j], 0.0);
}

TEST(Strings, FilenameAndCString) {
    lumOS::Filename f("probe.exr");
    // Starts as true so that the later check proves the call wrote the flag.
    bool failed = true;
    EXPECT_STREQ(f.asMultibyte(0, &failed).asChar(), "probe.exr");
    EXPECT_FALSE(failed);
    lumString::CString s("a");
    s.plusEqual("bc");
    EXPECT_STREQ(s.asChar(), "abc");
    lumOS::Filename g;
    g = f;
    // Null stands for a caller who does not want the failure flag.
    EXPECT_STREQ(g.asMultibyte(0, nullptr).asChar(), "probe.exr");
}
