// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

using namespace lumImage;

namespace {

// The half-widths of a diameter, written out from their definition.
void halfWidths(int d, int h[4]) {
    const float r = float(double(float(d)) * 0.5 + 0.5);
    h[0] = int(double(r) * 65 + 128) >> 8;
    h[1] = int(double(r) * 122 + 128) >> 8;
    h[2] = int(double(r) * 176 + 128) >> 8;
    h[3] = int(r);
}

// A plain single-line reference of the clamped filter in float, one step per
// position from -s0, with the additions and subtractions in their documented
// order.
std::vector<float> referenceClamped(const std::vector<float>& s, int d) {
    int h[4];
    halfWidths(d, h);
    const int n = int(s.size()), s0 = int(double(float(double(float(d)) * 0.5 + 0.5)) + 1.5);
    std::vector<float> out(n);
    float S = 0.0f;
    int c = 0;
    auto in = [&](int j) { return j >= 0 && j < n; };
    for (int x = -s0; x < n; ++x) {
        if (x - h[3] >= 0 && x + h[3] <= n - 1) {
            for (int k = 0; k < 4; ++k)
                S = S + s[x + h[k]];
            out[x] = S * float(1.0 / (c + 4));
            for (int k = 3; k >= 0; --k)
                S = S - s[x - h[k]];
            continue;
        }
        for (int k = 0; k < 4; ++k)
            if (in(x + h[k])) {
                S = S + s[x + h[k]];
                ++c;
            }
        if (in(x))
            out[x] = S * float(1.0 / c);
        for (int k = 0; k < 4; ++k)
            if (in(x - h[k])) {
                S = S - s[x - h[k]];
                --c;
            }
    }
    return out;
}

TypedImage<float>* line(const std::vector<float>& v) {
    auto* img = new TypedImage<float>();
    img->allocate(int(v.size()), 1);
    std::copy(v.begin(), v.end(), img->pixels);
    return img;
}

std::vector<float> blurLine(const std::vector<float>& v, int d, bool wrap) {
    lum::Reference<Image> src(line(v));
    TypedImage<float> dst;
    imageBlur(*src, dst, d, wrap, false);
    return std::vector<float>(dst.pixels, dst.pixels + v.size());
}

} // namespace

// The impulse response of the clamped filter is the table of interior weights.
TEST(ImageBlur, InteriorWeights) {
    struct Case {
        int d;
        std::vector<int> w;
    } cases[] = {
        {0, {4}},
        {1, {2, 4, 2}},
        {2, {3, 4, 3}},
        {3, {1, 4, 4, 4, 1}},
        {6, {1, 3, 4, 4, 4, 3, 1}},
        {8, {1, 2, 3, 4, 4, 4, 3, 2, 1}},
        {20, {1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4, 4, 3, 3, 2, 2, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> impulse(61, 0.0f);
        impulse[30] = 1.0f;
        const std::vector<float> out = blurLine(impulse, c.d, false);
        const int half = int(c.w.size()) / 2;
        const float sum = float(std::accumulate(c.w.begin(), c.w.end(), 0));
        for (int x = 0; x < 61; ++x) {
            const int o = 30 - x; // out[x] weighs the impulse at offset 30 - x
            const float expect = std::abs(o) <= half ? c.w[size_t(o + half)] / sum : 0.0f;
            EXPECT_NEAR(out[size_t(x)], expect, 1e-6f) << "d " << c.d << " x " << x;
        }
    }
}

TEST(ImageBlur, EdgesOfALine) {
    const std::vector<float> s = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    // Clamped, d = 6: the boxes are cut off at the ends and renormalised.
    const std::vector<float> c = blurLine(s, 6, false);
    EXPECT_NEAR(c[0], (4 * s[0] + 4 * s[1] + 3 * s[2] + s[3]) / 12, 1e-5f);
    EXPECT_NEAR(c[4], (s[1] + 3 * s[2] + 4 * s[3] + 4 * s[4] + 4 * s[5] + 3 * s[6] + s[7]) / 20,
                1e-5f);
    // Wrapped, d = 6: the eight taps skip the sample itself.
    const std::vector<float> w = blurLine(s, 6, true);
    EXPECT_NEAR(w[0], (s[7] + 2 * s[8] + s[9] + s[1] + 2 * s[2] + s[3]) / 8, 1e-5f);
    std::vector<float> s2 = s;
    s2[0] = 1000.0f;
    EXPECT_EQ(blurLine(s2, 6, true)[0], w[0]);
    // A line shorter than the smallest box gives its plain mean everywhere.
    const std::vector<float> m = blurLine({1, 2, 6}, 20, false);
    for (float v : m)
        EXPECT_NEAR(v, 3.0f, 1e-6f);
}

// Row and column passes follow the line procedure step for step, so the
// rounding equals a per-line reference (transposed for the column pass).
TEST(ImageBlur, MatchesTheLineProcedureExactly) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 1000.0f);
    const int w = 37, h = 23;
    TypedImage<float> src, dst;
    src.allocate(w, h);
    for (int i = 0; i < w * h; ++i)
        src.pixels[i] = dist(rng) * (i % 3 ? 1.0f : 1e-3f);
    for (int d : {0, 3, 7, 20, 50}) {
        imageBlur(src, dst, d, false, false);
        std::vector<float> rows(size_t(w) * h);
        for (int y = 0; y < h; ++y) {
            std::vector<float> r = referenceClamped(
                std::vector<float>(src.pixels + y * w, src.pixels + (y + 1) * w), d);
            std::copy(r.begin(), r.end(), rows.begin() + y * w);
        }
        for (int x = 0; x < w; ++x) {
            std::vector<float> col(h);
            for (int y = 0; y < h; ++y)
                col[size_t(y)] = rows[size_t(y * w + x)];
            const std::vector<float> r = referenceClamped(col, d);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(dst(x, y), r[size_t(y)]) << "d " << d << " at " << x << "," << y;
        }
    }
}

// Wrapped in both directions the blur is the 8 x 8 tap mean taken around the
// image; with small integers every sum is exact, so the result must match the
// direct double sum exactly, in both passes.
TEST(ImageBlur, WrappedIsTheEightTapMeanAroundTheImage) {
    const int w = 13, h = 9;
    TypedImage<float> src, dst;
    src.allocate(w, h);
    std::mt19937 rng(5);
    for (int i = 0; i < w * h; ++i)
        src.pixels[i] = float(rng() % 100);
    for (int d : {1, 6, 20, 41}) {
        int hw[4];
        halfWidths(d, hw);
        const int taps[8] = {hw[0], hw[1], hw[2], hw[3], -hw[3], -hw[2], -hw[1], -hw[0]};
        imageBlur(src, dst, d, true, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int a : taps)
                    for (int b : taps)
                        sum += src(((x + a) % w + w) % w, ((y + b) % h + h) % h);
                ASSERT_EQ(dst(x, y), float(sum / 64)) << "d " << d << " at " << x << "," << y;
            }
    }
}

TEST(ImageBlur, DiameterZeroIsTheIdentity) {
    // Values of a few significant bits, so that every running sum is exact
    // in every type, half included.
    std::mt19937 rng(3);
    auto fill = [&](Image& img) {
        const size_t n = size_t(img.width) * img.height;
        for (size_t i = 0; i < n; ++i) {
            const unsigned b = rng() & 255;
            const float f = float(b) / 4.0f;
            switch (img.pixelType) {
            case kUByte:
                typed<unsigned char>(img).pixels[i] = (unsigned char)b;
                break;
            case kByte4:
                typed<Byte4>(img).pixels[i] = Byte4(b, 255 - b, b / 2, 255);
                break;
            case kHalf4:
                typed<FloatPixel4<half>>(img).pixels[i] =
                    FloatPixel4<half>(half(f), half(-1.0f - f), half(0.5f * f), half(1.0f));
                break;
            case kFloat:
                typed<float>(img).pixels[i] = f;
                break;
            default:
                typed<FloatPixel3<float>>(img).pixels[i] = FloatPixel3<float>(f, 64 - f, 0.0f);
            }
        }
    };
    for (PixelTypeId id : {kUByte, kByte4, kHalf4, kFloat, kFloat3})
        for (int mode = 0; mode < 4; ++mode)
            for (int d : {0, -1, -2, -7}) {
                lum::Reference<Image> src(imageCreateByType(id));
                src->allocate(9, 6);
                fill(*src);
                lum::Reference<Image> dst(imageCreateByType(id));
                imageBlur(*src, *dst, d, mode & 1, mode & 2);
                ASSERT_EQ(dst->width, 9);
                ASSERT_EQ(dst->height, 6);
                EXPECT_EQ(std::memcmp(src->data(), dst->data(), 9 * 6 * src->pixelSize()), 0)
                    << "type " << id << " mode " << mode << " d " << d;
            }
}

TEST(ImageBlur, ConstantImagesStayConstant) {
    for (int d : {1, 2, 5, 13, 64})
        for (int mode = 0; mode < 4; ++mode) {
            TypedImage<FloatPixel3<float>> img;
            img.allocate(40, 30);
            for (size_t i = 0; i < img.pixelCount(); ++i)
                img.pixels[i] = FloatPixel3<float>(0.3f, 7.0f, 1234.5f);
            imageBlur(img, img, d, mode & 1, mode & 2); // in place
            for (size_t i = 0; i < img.pixelCount(); ++i) {
                ASSERT_NEAR(img.pixels[i].r, 0.3f, 1e-5f) << d << " " << mode << " " << i;
                ASSERT_NEAR(img.pixels[i].b, 1234.5f, 2e-2f) << d << " " << mode << " " << i;
            }
        }
    // Half images are summed in float: bright constant images stay finite
    // and constant under wide blurs in both modes (a half running sum would
    // overflow at 65504: 1000 x 158 taps already does).
    for (float value : {1.0f, 1000.0f, 60000.0f})
        for (int mode = 0; mode < 4; ++mode) {
            TypedImage<FloatPixel4<half>> img;
            img.allocate(300, 3);
            for (size_t i = 0; i < img.pixelCount(); ++i)
                img.pixels[i] = FloatPixel4<half>(half(value));
            TypedImage<FloatPixel4<half>> out;
            imageBlur(img, out, 64, mode & 1, mode & 2);
            for (size_t i = 0; i < out.pixelCount(); ++i) {
                ASSERT_TRUE(out.pixels[i].r.isFinite()) << value << " " << mode << " " << i;
                ASSERT_NEAR(float(out.pixels[i].g), value, value * 2e-3f) << value << " " << i;
            }
        }
}

TEST(ImageBlur, InPlaceEqualsOutOfPlace) {
    TypedImage<Byte4> a, b;
    a.allocate(31, 17);
    std::mt19937 rng(11);
    for (size_t i = 0; i < a.pixelCount(); ++i)
        a.pixels[i] = Byte4(rng() & 255, rng() & 255, rng() & 255, 255);
    imageBlur(a, b, 9, true, false);
    imageBlur(a, a, 9, true, false);
    EXPECT_EQ(std::memcmp(a.pixels, b.pixels, a.pixelCount() * 4), 0);
}

TEST(ImageBlur, TypeMismatchAndUnsupportedTypes) {
    TypedImage<float> src;
    src.allocate(4, 4);
    TypedImage<FloatPixel3<float>> other;
    other.allocate(2, 3);
    imageBlur(src, other, 4, false, false);
    EXPECT_EQ(other.width, 2); // untouched, size included
    EXPECT_EQ(other.height, 3);

    TypedImage<FloatPixel4<float>> s4, d4;
    s4.allocate(5, 2);
    d4.allocate(2, 5); // same pixel count: allocate keeps the array
    for (size_t i = 0; i < 10; ++i)
        d4.pixels[i] = FloatPixel4<float>(-1, -1, -1, -1);
    imageBlur(s4, d4, 4, false, false);
    EXPECT_EQ(d4.width, 5);
    EXPECT_EQ(d4.height, 2);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(d4.pixels[i].r, -1.0f); // sized, not written

    // An empty image and a huge diameter are harmless.
    TypedImage<float> empty, out;
    imageBlur(empty, out, 5, true, true);
    EXPECT_EQ(out.width, 0);
    TypedImage<float> small;
    small.allocate(8, 4);
    for (int i = 0; i < 32; ++i)
        small.pixels[i] = float(i % 8);
    imageBlur(small, out, INT_MAX, false, false);
    for (int i = 0; i < 32; ++i)
        EXPECT_NEAR(out.pixels[i], 3.5f, 1e-5f); // the mean of every row
    imageBlur(small, out, INT_MAX, true, true);
    EXPECT_EQ(out.width, 8);
}

TEST(SuggestFilterDiameter, Table) {
    struct Case {
        int sw, sh, tw, th, d;
    } cases[] = {
        {1000, 500, 200, 100, 6}, {640, 480, 200, 100, 5}, {300, 100, 200, 100, 2},
        {200, 100, 200, 100, 2},  {100, 100, 200, 100, 0}, {1024, 512, 0, 100, 0},
        {1024, 512, 200, -1, 0},  {1024, 512, 1, 1, 1025},
    };
    for (const Case& c : cases) {
        TypedImage<float> img;
        img.allocate(c.sw, c.sh);
        EXPECT_EQ(suggestFilterDiamater(img, c.tw, c.th), c.d)
            << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

// The clamped byte blurs scale by the float reciprocal of the count and
// truncate. At d = 9 a box sum of 25 samples (x = 4 from either end of the
// line) meets 1/25, whose float lies below it: Byte4 forms the product in
// double and a uniform 255 comes out 254 there; kUByte's float product rounds
// back to 255. The float blur gives 255 up to its rounding.
TEST(ImageBlur, ByteBlursTruncateWhereTheReciprocalRoundsDown) {
    const int n = 20;
    TypedImage<unsigned char> bytes, bytesOut;
    TypedImage<Byte4> quads, quadsOut;
    TypedImage<float> floats, floatsOut;
    bytes.allocate(n, 1);
    quads.allocate(n, 1);
    floats.allocate(n, 1);
    for (int x = 0; x < n; ++x) {
        bytes.pixels[x] = 255;
        quads.pixels[x] = Byte4(255, 255, 255, 255);
        floats.pixels[x] = 255.0f;
    }
    imageBlur(bytes, bytesOut, 9, false, false);
    imageBlur(quads, quadsOut, 9, false, false);
    imageBlur(floats, floatsOut, 9, false, false);
    for (int x = 0; x < n; ++x) {
        const int expected = x == 4 || x == n - 5 ? 254 : 255;
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(quadsOut.pixels[x][c], expected) << "Byte4, x " << x << " channel " << c;
        EXPECT_EQ(bytesOut.pixels[x], 255) << "UByte, x " << x;
        EXPECT_NEAR(floatsOut.pixels[x], 255.0f, 2e-5f) << "float, x " << x;
    }
    // Wrapped, the scale is 1/8, exact: nothing is lost.
    imageBlur(quads, quadsOut, 9, true, false);
    for (int x = 0; x < n; ++x)
        EXPECT_EQ(quadsOut.pixels[x].g, 255) << "wrapped, x " << x;
}
