// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The process's first spherical-harmonic calls, from several threads at once
// and from threads with small stacks. CTest runs every test in a process of
// its own, so each test below makes the first calls of its process; the
// thread sanitizer sees any table that is read before it is complete.
#include "LightingTestUtil.h"

#include "sh/SHTables.h"

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/sh/SHContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

using namespace lumImage;

namespace {

using Float3Image = TypedImage<FloatPixel3<float>>;
using Samples = lumUtil::ArrayN<3, FloatPixel3<double>>;

std::unique_ptr<Samples> sample(const ReflectanceFunction& rf, FloatPixel3<double>& norm) {
    const unsigned dims[3] = {100, 100, 200};
    std::unique_ptr<Samples> samples(new Samples(dims));
    rf.sampleBrdf(*samples, norm);
    return samples;
}

bool sameSamples(const Samples& a, const Samples& b) {
    return std::memcmp(a.data, b.data, a.size * sizeof(*a.data)) == 0;
}

// A lighting object over the test probe, with a reference on the probe.
struct Lit {
    lum::Reference<Image> probe;
    ImageBasedLighting ibl;
    Lit() {
        Float3Image* image = lighttest::makeProbe(400, 200);
        probe = image;
        lumUtil::Error error;
        ibl.setLightProbe(image, error);
    }
    const Float3Image* specular(const ReflectanceFunction& rf) {
        EnvironmentMap* map = ibl.getSpecularMap(rf, nullptr);
        return map ? static_cast<const Float3Image*>(map->image.get()) : nullptr;
    }
};

// Runs f on a new thread whose stack is `bytes` long and waits for it.
void runOnStack(size_t bytes, std::function<void()> f) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

TEST(ReflectancePresetsThreads, FirstSamplingFromTwoThreadsAtOnce) {
    // Two presets make the process's first projections at the same time;
    // each must see the whole basis, so each gives the bits it gives alone.
    const PhongReflectance phong(16);
    const GgxReflectance ggx(0.4);
    std::unique_ptr<Samples> first[2];
    FloatPixel3<double> norms[2];
    std::thread a([&] { first[0] = sample(phong, norms[0]); });
    std::thread b([&] { first[1] = sample(ggx, norms[1]); });
    a.join();
    b.join();

    FloatPixel3<double> norm;
    EXPECT_TRUE(sameSamples(*first[0], *sample(PhongReflectance(16), norm)));
    EXPECT_EQ(norm.r, norms[0].r);
    EXPECT_TRUE(sameSamples(*first[1], *sample(GgxReflectance(0.4), norm)));
    EXPECT_EQ(norm.g, norms[1].g);
}

TEST(ReflectionMapThreads, TwoLightingObjectsBakeTheirFirstMapsAtOnce) {
    // Both threads reach the table load and the basis set-up together; the
    // table is read once and published whole.
    lighttest::useRotationTable();
    const PhongReflectance phong(8);
    Lit one, two;
    const Float3Image* maps[2] = {nullptr, nullptr};
    std::thread a([&] { maps[0] = one.specular(phong); });
    std::thread b([&] { maps[1] = two.specular(phong); });
    a.join();
    b.join();
    ASSERT_TRUE(maps[0] && maps[1]);
    ASSERT_EQ(maps[0]->width, 200);

    Lit alone;
    const Float3Image* expected = alone.specular(phong);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(lighttest::sameImage(*maps[0], *expected));
    EXPECT_TRUE(lighttest::sameImage(*maps[1], *expected));
}

TEST(ReflectionMapStack, MapsAreBuiltOnAThreadWithA64KiBStack) {
    // A host's worker thread may have a small stack, and the caller's thread
    // always computes a share of the reflection-map rows.
    lighttest::useRotationTable();
    const PhongReflectance phong(8);
    const Float3Image* onSmallStack = nullptr;
    Lit small;
    runOnStack(64 * 1024, [&] { onSmallStack = small.specular(phong); });
    ASSERT_TRUE(onSmallStack);

    // computeReflectionCoeffs on its own, from coefficients made beforehand.
    Lit big;
    ASSERT_TRUE(big.specular(phong));
    LightCoeffs light(20);
    lum::Reference<Image> working(lighttest::makeProbe(200, 100));
    computeLightCoeffs(static_cast<const Float3Image&>(*working), light);
    const unsigned dims[3] = {21, 21, 21};
    BrdfArray brdf(dims);
    FloatPixel3<double> norm;
    computeBrdfCoeffs(*sample(phong, norm), brdf, 10);
    SHRMImage shrm, reference;
    runOnStack(64 * 1024, [&] { computeReflectionCoeffs(light, brdf, 20, 10, shrm, nullptr); });
    computeReflectionCoeffs(light, brdf, 20, 10, reference, nullptr);
    EXPECT_TRUE(lighttest::sameImage(shrm, reference));
    EXPECT_TRUE(lighttest::sameImage(*onSmallStack, *big.specular(phong)));
}

TEST(SHContext, AContextKeepsItsTableAfterTheProcessUnloadsIt) {
    lighttest::useRotationTable();
    ASSERT_TRUE(initializeReflectance(lighttest::rotationTable().c_str(), nullptr));
    const SHContext held = SHContext::current();
    ASSERT_TRUE(held.hasRotationTable());
    const double entry = held.rotationCoeff(3, 1, -2, 40);

    finalizeReflectance();
    EXPECT_FALSE(isReflectanceInitialized());
    EXPECT_FALSE(SHContext::current().hasRotationTable());
    // The block is still the context's: reading it is no use after free.
    EXPECT_EQ(held.rotationCoeff(3, 1, -2, 40), entry);
    EXPECT_EQ(held.rotationCoeff(21, 0, 0, 0), 0.0);
}

TEST(SHContext, AnInMemoryTableDrivesTheReflectionMap) {
    // A table whose every band matrix is the identity rotates nothing: each
    // row then holds the unrotated band products, whatever the process loaded.
    std::shared_ptr<double[]> identity(new double[size_t(SHContext::kRotationTableSize)]());
    for (int k = 0; k < 100; ++k)
        for (int l = 0; l <= 20; ++l)
            for (int m = -l; m <= l; ++m)
                identity[size_t(sh::rotationIndex(l, m, m, k))] = 1.0;
    const SHContext context(identity);

    LightCoeffs light(20);
    for (int i = 0; i < light.numCoeffs; ++i)
        light.coeffs[i] = FloatPixel3<double>(0.0, 0.0, 0.0);
    light.coeffs[coeffIndex(1, 0)] = FloatPixel3<double>(1.0, 2.0, 3.0);
    const unsigned dims[3] = {21, 21, 21};
    BrdfArray brdf(dims);
    std::memset(static_cast<void*>(brdf.data), 0, brdf.size * sizeof(*brdf.data));
    brdf[1][1][0] = FloatPixel3<double>(0.5, 0.5, 0.5);
    SHRMImage shrm;
    computeReflectionCoeffs(context, light, brdf, 20, 10, shrm, nullptr);
    ASSERT_EQ(shrm.width, 200);
    // Only (p, q) = (1, 0) is lit: sqrt(pi) sqrt 2 * light * rho, in every pixel.
    const double f = std::sqrt(lighttest::kPi) * std::sqrt(2.0) * 0.5;
    for (int pixel : {0, 777, 19999}) {
        const SHCoeffs10& record = shrm.pixels[pixel];
        EXPECT_DOUBLE_EQ(record.coeffs[coeffIndex(1, 0)].r, f * 1.0) << pixel;
        EXPECT_DOUBLE_EQ(record.coeffs[coeffIndex(1, 0)].b, f * 3.0) << pixel;
        EXPECT_EQ(record.coeffs[coeffIndex(1, 1)].r, 0.0) << pixel;
        EXPECT_EQ(record.coeffs[coeffIndex(0, 0)].g, 0.0) << pixel;
    }
}
