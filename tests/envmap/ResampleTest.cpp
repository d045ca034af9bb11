// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/BilinearSampler.h>
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace lumImage;
using lumLinear::VectorFlt;

namespace {

template <class T> lum::Reference<Image> makeImage(int w, int h) {
    lum::Reference<Image> img(new TypedImage<T>());
    img->allocate(w, h);
    return img;
}

// Fills a map's Float3 image with the direction each pixel centre shows
// (zero where it shows none): a probe whose colours say where they look.
void paintDirections(EnvironmentMap& map) {
    auto& img = typed<FloatPixel3<float>>(*map.image);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            VectorFlt d(0, 0, 0);
            map.coordToDir(pixelCentre(x, img.invWidth), pixelCentre(y, img.invHeight), d);
            img(x, y) = FloatPixel3<float>(d.x, d.y, d.z);
        }
}

} // namespace

TEST(Resize, UnsupportedTypesGiveNull) {
    for (PixelTypeId id : {kUByte, kUInt, kInt4, kDouble3}) {
        lum::Reference<Image> img(imageCreateByType(id));
        img->allocate(4, 4);
        EXPECT_EQ(resize(*img, 2, 2), nullptr) << id;
    }
    TypedImage<SHCoeffs10> sh;
    sh.allocate(1, 1);
    EXPECT_EQ(resize(sh, 2, 2), nullptr);
}

TEST(Resize, TwoPixelsToFour) {
    const float a = 1.0f, b = 9.0f;
    for (bool wrap : {true, false}) {
        TypedImage<float> src;
        src.allocate(2, 1);
        src.pixels[0] = a;
        src.pixels[1] = b;
        src.setWrap(wrap, false);
        lum::Reference<Image> out(resize(src, 4, 1));
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->wrapU); // the flags of a new image
        const float* p = typed<float>(*out).pixels;
        // Pixel i of the source lies at its outer corner i / 2.
        const float expect[2][4] = {{0.75f * a + 0.25f * b, 0.25f * a + 0.75f * b, b, b},
                                    {0.75f * a + 0.25f * b, 0.25f * a + 0.75f * b,
                                     0.25f * a + 0.75f * b, 0.75f * a + 0.25f * b}};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(p[i], expect[wrap][i], 1e-4f) << "wrap " << wrap << " pixel " << i;
    }
}

TEST(Resize, SameSizeAveragesNeighbours) {
    TypedImage<float> src;
    src.allocate(5, 4);
    for (int i = 0; i < 20; ++i)
        src.pixels[i] = float((i * 7) % 11);
    lum::Reference<Image> out(resize(src, 5, 4));
    const auto& o = typed<float>(*out);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const int x1 = std::min(x + 1, 4), y1 = std::min(y + 1, 3);
            const float mean = 0.25f * (src(x, y) + src(x1, y) + src(x, y1) + src(x1, y1));
            EXPECT_NEAR(o(x, y), mean, 1e-4f) << x << "," << y;
        }
}

TEST(Resize, PixelTypes) {
    // Uniform images stay (nearly) uniform; Byte4 truncates and never
    // exceeds 255.
    {
        TypedImage<Byte4> src;
        src.allocate(7, 5);
        for (int i = 0; i < 35; ++i)
            src.pixels[i] = Byte4(255, 255, 255, 255);
        lum::Reference<Image> out(resize(src, 13, 3));
        const auto& o = typed<Byte4>(*out);
        int below = 0;
        for (size_t i = 0; i < o.pixelCount(); ++i)
            for (int c = 0; c < 4; ++c) {
                EXPECT_GE(o.pixels[i][c], 252);
                below += o.pixels[i][c] < 255;
            }
        EXPECT_GT(below, 0) << "each weighted product truncates";
    }
    {
        TypedImage<FloatPixel4<half>> src;
        src.allocate(6, 3);
        for (size_t i = 0; i < src.pixelCount(); ++i)
            src.pixels[i] = FloatPixel4<half>(half(0.5f), half(2.0f), half(8.0f), half(1.0f));
        lum::Reference<Image> out(resize(src, 9, 4));
        const auto& o = typed<FloatPixel4<half>>(*out);
        for (size_t i = 0; i < o.pixelCount(); ++i) {
            EXPECT_NEAR(float(o.pixels[i].r), 0.5f, 2e-3f);
            EXPECT_NEAR(float(o.pixels[i].b), 8.0f, 2e-2f);
        }
    }
    {
        TypedImage<FloatPixel4<float>> src;
        src.allocate(6, 3);
        for (size_t i = 0; i < src.pixelCount(); ++i)
            src.pixels[i] = FloatPixel4<float>(0.5f, 2.0f, 8.0f, float(i % 6));
        lum::Reference<Image> out(resize(src, 12, 3));
        const auto& o = typed<FloatPixel4<float>>(*out);
        for (int x = 0; x < 12; ++x) {
            EXPECT_NEAR(o(x, 1).g, 2.0f, 1e-6f);
            // channel 3 ramps along the row (the last output clamps at the edge)
            if (x < 10) {
                EXPECT_NEAR(o(x, 1).a, std::min(5.0f, 0.5f * (x + 0.5f)), 1e-4f) << x;
            }
        }
    }
}

TEST(Resize, DegenerateSizes) {
    TypedImage<float> src;
    src.allocate(4, 4);
    for (auto wh : {std::pair<int, int>{0, 5}, {5, 0}, {-3, 2}}) {
        lum::Reference<Image> out(resize(src, wh.first, wh.second));
        ASSERT_TRUE(out);
        EXPECT_EQ(size_t(out->width) * size_t(out->height), 0u);
    }
    // Nothing to sample from: zero pixels, not garbage.
    TypedImage<FloatPixel3<float>> empty;
    lum::Reference<Image> out(resize(empty, 3, 2));
    ASSERT_TRUE(out);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(typed<FloatPixel3<float>>(*out).pixels[i].g, 0.0f);
}

TEST(BilinearSampler, HeldInsideTheImage) {
    TypedImage<float> src;
    src.allocate(3, 2);
    for (int i = 0; i < 6; ++i)
        src.pixels[i] = float(i + 1);
    BilinearSampler<float> s(src);
    float out;
    s.sample(1.0f, 1.0f, out); // the last column and row, not beyond
    EXPECT_NEAR(out, 6.0f, 1e-4f);
    s.sample(0.0f, 0.0f, out);
    EXPECT_EQ(out, 1.0f);
    for (float bad : {-5.0f, 40.0f, NAN, INFINITY}) {
        s.sample(bad, 0.5f, out); // held at an edge, never read outside
        EXPECT_FALSE(std::isnan(out)) << bad;
    }
    // Held means the edge pixel itself, also just outside the first column
    // where truncation toward zero would extrapolate with negative weights.
    struct Held {
        float u, value;
    } held[] = {{-5.0f, 1.0f}, {-0.1f, 1.0f},    {-1e-3f, 1.0f},   {40.0f, 3.0f},
                {NAN, 1.0f},   {INFINITY, 3.0f}, {-INFINITY, 1.0f}};
    for (const Held& h : held) {
        s.sample(h.u, 0.0f, out);
        EXPECT_EQ(out, h.value) << "u " << h.u;
        s.sample(0.0f, h.u, out); // the same across the rows
        EXPECT_EQ(out, h.value == 1.0f ? 1.0f : 4.0f) << "v " << h.u;
    }
}

// One sample of a 2 x 2 image, P(0, 0), P(1, 0), P(0, 1), P(1, 1) =
// corners[0 ... 3], at (0.3, 0.2): weights ax = 0.6 and ay = 0.4 less a hair,
// as u and v are scaled by 1 - eps. The expected bits follow each type's
// stated arithmetic; each row differs from what plain float or double
// arithmetic gives (Byte4 truncates every weighted corner and row, about 2
// below the exact blend; half rounds after every step).
template <class T> struct ExactSample;
template <> struct ExactSample<float> {
    static constexpr int kChannels = 1;
    static double channel(const float& p, int) { return p; }
    static std::vector<float> corners() { return {0.1f, 3.7f, -2.3f, 1e3f}; }
    static std::vector<double> expected() { return {0x1.e1f9ap+7}; }
};
template <> struct ExactSample<FloatPixel3<float>> {
    static constexpr int kChannels = 3;
    static double channel(const FloatPixel3<float>& p, int c) { return p[c]; }
    static std::vector<FloatPixel3<float>> corners() {
        return {
            {0.1f, -7.25f, 3.3f}, {3.7f, 0.2f, 1e4f}, {-2.3f, 9.9f, 0.01f}, {1e3f, 1.1f, -4.0f}};
    }
    static std::vector<double> expected() { return {0x1.e1f9a2p+7, 0x1.70a2p-3, 0x1.c1faa2p+11}; }
};
template <> struct ExactSample<FloatPixel4<float>> {
    static constexpr int kChannels = 4;
    static double channel(const FloatPixel4<float>& p, int c) { return p[c]; }
    static std::vector<FloatPixel4<float>> corners() {
        return {{0.1f, -7.25f, 3.3f, 1e-3f},
                {3.7f, 0.2f, 1e4f, 0.5f},
                {-2.3f, 9.9f, 0.01f, 2.0f},
                {1e3f, 1.1f, -4.0f, 0.3f}};
    }
    static std::vector<double> expected() {
        return {0x1.e1f9a2p+7, 0x1.70a2p-3, 0x1.c1faa2p+11, 0x1.24fca4p-1};
    }
};
template <> struct ExactSample<FloatPixel4<half>> {
    static constexpr int kChannels = 4;
    static double channel(const FloatPixel4<half>& p, int c) { return float(p[c]); }
    static std::vector<FloatPixel4<half>> corners() {
        auto h = [](float r, float g, float b, float a) {
            return FloatPixel4<half>(half(r), half(g), half(b), half(a));
        };
        return {h(0.1f, -7.25f, 3.3f, 1000.0f), h(3.7f, 0.2f, 100.0f, 0.5f),
                h(-2.3f, 9.9f, 0.01f, 2.0f), h(60.0f, 1.1f, -4.0f, 0.3f)};
    }
    // Bits 0x4bb2, 0x31b8, 0x507a, 0x5b84; in float throughout, the last
    // three would round to 0x31c0, 0x507b and 0x5b85.
    static std::vector<double> expected() { return {0x1.ec8p+3, 0x1.6ep-3, 0x1.1e8p+5, 0x1.e1p+7}; }
};
template <> struct ExactSample<Byte4> {
    static constexpr int kChannels = 4;
    static double channel(const Int4& p, int c) { return p[c]; }
    static std::vector<Byte4> corners() {
        return {Byte4(200, 17, 255, 3), Byte4(99, 250, 1, 128), Byte4(7, 255, 254, 77),
                Byte4(180, 33, 255, 255)};
    }
    // The exact blends are 127.96, 142.80, 163.40 and 120.32.
    static std::vector<double> expected() { return {126, 141, 162, 118}; }
};

template <class T> class BilinearSamplerExact : public testing::Test {};
using SampledTypes =
    testing::Types<float, FloatPixel3<float>, FloatPixel4<float>, FloatPixel4<half>, Byte4>;
TYPED_TEST_SUITE(BilinearSamplerExact, SampledTypes);

TYPED_TEST(BilinearSamplerExact, OneSampleHasTheStatedBits) {
    using Row = ExactSample<TypeParam>;
    const std::vector<TypeParam> corners = Row::corners();
    TypedImage<TypeParam> img;
    img.allocate(2, 2);
    img(0, 0) = corners[0];
    img(1, 0) = corners[1];
    img(0, 1) = corners[2];
    img(1, 1) = corners[3];
    typename BilinearSampler<TypeParam>::Result out;
    BilinearSampler<TypeParam>(img).sample(0.3f, 0.2f, out);
    const std::vector<double> expected = Row::expected();
    for (int c = 0; c < Row::kChannels; ++c)
        EXPECT_EQ(Row::channel(out, c), expected[size_t(c)]) << "channel " << c;
}

// Remapping a probe whose colours are its own directions must give every
// destination pixel the colour of the direction it shows: this catches
// mirrored or rotated layouts, which no round trip inside one map can.
TEST(Remap, DirectionsSurviveEveryLayoutPair) {
    struct Layout {
        const char* name;
        std::function<EnvironmentMap*()> make;
        int w, h;
    } layouts[] = {
        {"latlong", [] { return new LatLongMap(256, 128); }, 256, 128},
        {"sphere", [] { return new SphereMap(192); }, 192, 192},
        {"vcross", [] { return new CrossMap(64, false); }, 192, 256},
        {"hcross", [] { return new CrossMap(64, true); }, 256, 192},
    };
    for (const auto& from : layouts)
        for (const auto& to : layouts) {
            std::unique_ptr<EnvironmentMap> src(from.make()), dst(to.make());
            src->image = makeImage<FloatPixel3<float>>(from.w, from.h);
            src->image->setWrap(true, from.w != 2 * from.h ? true : false);
            dst->image = makeImage<FloatPixel3<float>>(to.w, to.h);
            paintDirections(*src);
            remap(*src, *dst);
            const auto& img = typed<FloatPixel3<float>>(*dst->image);
            int shown = 0, good = 0, close = 0;
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x) {
                    VectorFlt d;
                    const FloatPixel3<float>& p = img(x, y);
                    if (!dst->coordToDir(pixelCentre(x, img.invWidth),
                                         pixelCentre(y, img.invHeight), d)) {
                        EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0);
                        continue;
                    }
                    ++shown;
                    const double len =
                        std::sqrt(double(p.r) * p.r + double(p.g) * p.g + double(p.b) * p.b);
                    const double dot = len > 0 ? (p.r * d.x + p.g * d.y + p.b * d.z) / len : -1.0;
                    good += dot > std::cos(0.06);  // about three source pixels
                    close += dot > std::cos(0.03); // about one and a half
                }
            const std::string pair = std::string(from.name) + " -> " + to.name;
            // Only pixels whose sample blends across a seam, a disc rim or an
            // empty cell may miss (the horizontal cross has the most seams:
            // its neighbouring cells do not continue each other).
            EXPECT_GT(double(good) / shown, 0.97) << pair;
            EXPECT_GT(double(close) / shown, 0.9) << pair;
        }
}

TEST(Remap, FillsAndZeroes) {
    // A cross into a sphere map: zero outside the disc, filled inside.
    CrossMap cross(8, false);
    cross.image = makeImage<float>(24, 32);
    for (size_t i = 0; i < 24 * 32; ++i)
        typed<float>(*cross.image).pixels[i] = 1.0f;
    SphereMap sphere(16);
    sphere.image = makeImage<float>(16, 16);
    remap(cross, sphere);
    const auto& s = typed<float>(*sphere.image);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside =
                sphere.isValidCoord(pixelCentre(x, s.invWidth), pixelCentre(y, s.invHeight));
            EXPECT_EQ(s(x, y) != 0.0f, inside) << x << "," << y;
        }
    // A latitude-longitude map into one of twice the size leaves no zeros.
    LatLongMap small(16, 8), big(32, 16);
    small.image = makeImage<FloatPixel4<half>>(16, 8);
    for (size_t i = 0; i < 128; ++i)
        typed<FloatPixel4<half>>(*small.image).pixels[i] = FloatPixel4<half>(half(1.0f + i));
    small.image->setWrap(true, false);
    big.image = makeImage<FloatPixel4<half>>(32, 16);
    remap(small, big);
    for (size_t i = 0; i < 512; ++i)
        EXPECT_GE(float(typed<FloatPixel4<half>>(*big.image).pixels[i].r), 1.0f) << i;
}

TEST(Remap, RefusesWhatItCannotDo) {
    auto sentinel = [](Image& img) {
        auto* p = static_cast<unsigned char*>(img.data());
        for (size_t i = 0; i < size_t(img.width) * img.height * img.pixelSize(); ++i)
            p[i] = 0x5A;
    };
    auto intact = [](const Image& img) {
        auto* p = static_cast<const unsigned char*>(img.data());
        for (size_t i = 0; i < size_t(img.width) * img.height * img.pixelSize(); ++i)
            if (p[i] != 0x5A)
                return false;
        return true;
    };
    LatLongMap src(8, 4), dst(8, 4);
    // Byte pixel types are not remapped.
    for (PixelTypeId id : {kUByte, kByte4}) {
        src.image = imageCreateByType(id);
        src.image->allocate(8, 4);
        dst.image = imageCreateByType(id);
        dst.image->allocate(8, 4);
        sentinel(*dst.image);
        remap(src, dst);
        EXPECT_TRUE(intact(*dst.image)) << id;
    }
    // Mismatched pixel types and missing images leave everything alone.
    src.image = makeImage<float>(8, 4);
    dst.image = makeImage<FloatPixel3<float>>(8, 4);
    sentinel(*dst.image);
    remap(src, dst);
    EXPECT_TRUE(intact(*dst.image));
    LatLongMap none(8, 4);
    remap(none, dst);
    EXPECT_TRUE(intact(*dst.image));
    remap(src, none);
    EXPECT_FALSE(none.image);
}

TEST(Remap, IntoItsOwnImage) {
    // Remapping a map onto its own image samples the original pixels, not
    // the ones already overwritten.
    LatLongMap a(32, 16);
    a.image = makeImage<float>(32, 16);
    a.image->setWrap(true, false);
    for (int i = 0; i < 512; ++i)
        typed<float>(*a.image).pixels[i] = float((i * 37) % 101);
    LatLongMap copy(32, 16);
    copy.image = a.image->clone();
    LatLongMap expected(32, 16);
    expected.image = makeImage<float>(32, 16);
    remap(copy, expected);
    remap(a, a);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(typed<float>(*a.image).pixels[i], typed<float>(*expected.image).pixels[i]) << i;
}
