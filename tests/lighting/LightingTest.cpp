// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "LightingTestUtil.h"
#include "lighting/WorkingMap.h"

#include "ExrProbe.h"

#include <lumImage/envmap/AreaResample.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace lumImage;
using lighttest::CountingReflectance;
using lighttest::ProgressRecorder;

namespace {

using Float3Image = TypedImage<FloatPixel3<float>>;

// Runs a test body without a loadable rotation table: the table is unloaded
// and the file name points nowhere, so every update fails and misses take the
// fast path that builds maps without pixels.
struct NoRotationTable {
    // Both steps are needed. Unloading alone would let the next update load the real file again,
    // and changing the name alone would leave a table that is already in memory in use.
    NoRotationTable() {
        finalizeReflectance();
        ImageBasedLighting::setRotationMatrixFilename(
            lumOS::Filename("/nonexistent/rotations.txt"));
    }
    // The table and its file name belong to the process, not to a lighting object, so they have to
    // be put back for tests that run later in the same process.
    ~NoRotationTable() { lighttest::useRotationTable(); }
};

// Compares bits, not numbers: an element of -0.0 where clear() wrote 0.0 counts as not cleared.
bool isCleared(const Irradiance& irr) {
    Irradiance zero;
    zero.clear();
    return std::memcmp(&irr, &zero, sizeof zero) == 0;
}

// A usable object over a small latitude-longitude probe, held by `probe`.
void setProbe(ImageBasedLighting& ibl, lum::Reference<Image>& probe, int w = 200, int h = 100) {
    // The raw pointer goes into the caller's reference before the lighting object sees it, so the
    // image outlives this function whatever the object does with it.
    Float3Image* image = lighttest::makeProbe(w, h);
    probe = image;
    lumUtil::Error error;
    ibl.setLightProbe(image, error);
    // A fatal assertion in a helper returns only from the helper. After a failure here the calling
    // test still runs on, with an object that has no usable probe.
    ASSERT_TRUE(ibl.haveUsableLightProbe()) << error.message();
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". An empty search text gives the length of the text plus one.
int countOccurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ImageBasedLighting, ProbesAreAcceptedOrRefusedByShape) {
    struct Case {
        int w, h;
        bool accepted;
        EnvironmentMap::Type type;
        const char* message;
        bool wrapU, wrapV;
    };
    // The shape follows from the proportions: 200 x 100 is 2:1, 96 x 128 is 3:4 (three faces by
    // four of 32 pixels). A square is recognized as a sphere but not supported, while 300 x 200
    // matches no shape at all, hence the two different messages. The wrap flags are checked for
    // refused images too.
    const Case cases[] = {
        {200, 100, true, EnvironmentMap::kLatLong, "", true, false},
        {96, 128, true, EnvironmentMap::kCross, "", true, true},
        {64, 64, false, EnvironmentMap::kSphere,
         "Image based lighting only supports vertical cross and latitude-longitude environment "
         "maps.",
         true, true},
        {300, 200, false, EnvironmentMap::kSphere,
         "The image you have specified is not a recognized environment map shape.Please consult "
         "the documentation for descriptions of the supported types.",
         false, false},
    };
    for (const Case& c : cases) {
        lum::Reference<Image> image(
            lighttest::makeImage(c.w, c.h, [](int, int) { return FloatPixel3<float>(1, 1, 1); }));
        ImageBasedLighting ibl;
        lumUtil::Error error;
        ibl.setLightProbe(static_cast<Float3Image*>(image.get()), error);
        EXPECT_EQ(ibl.haveUsableLightProbe(), c.accepted) << c.w << "x" << c.h;
        EXPECT_EQ(image->wrapU, c.wrapU) << c.w << "x" << c.h;
        EXPECT_EQ(image->wrapV, c.wrapV) << c.w << "x" << c.h;
        if (c.accepted) {
            ASSERT_NE(ibl.getReflectionMap(), nullptr);
            EXPECT_EQ(ibl.getReflectionMap()->type, c.type);
            // The map refers to the caller's own image; no copy of the pixels is made when a probe
            // is set.
            EXPECT_EQ(ibl.getReflectionMap()->image.get(), image.get());
            EXPECT_EQ(error.code(), 0);
        } else {
            EXPECT_EQ(ibl.getReflectionMap(), nullptr);
            EXPECT_EQ(error.code(), 1);
            EXPECT_STREQ(error.message(), c.message);
            EXPECT_EQ(image->refCount(), 1) << "the refused map released the image";
        }
    }
    ImageBasedLighting ibl;
    // Clearing the probe with null is no error, but it does overwrite the error object: code 5 and
    // its text become 0 and empty. An accepted probe leaves the object as it was, which
    // LightingIsComputedOnceWithProgress checks with the same code 5.
    lumUtil::Error error(5, "stale");
    ibl.setLightProbe(nullptr, error);
    EXPECT_FALSE(ibl.haveUsableLightProbe());
    EXPECT_EQ(error.code(), 0);
    EXPECT_STREQ(error.message(), "");
}

TEST(ImageBasedLighting, WithoutAProbeNothingIsComputed) {
    // With the table out of reach, an attempt to load it would print a failure message. That is
    // what makes the empty output below a proof that the loader was not reached.
    NoRotationTable noTable;
    ImageBasedLighting ibl;
    ProgressRecorder progress;
    Irradiance irr;
    // Values other than zero make the later check meaningful: getIrradiance has to clear the
    // record itself, even when there is no probe. Index 6, for example, lands in m[1][2].
    for (int i = 0; i < 16; ++i)
        irr.red.m[i / 4][i % 4] = 3.0;
    CountingReflectance rf(1);
    testing::internal::CaptureStdout();
    ibl.getIrradiance(irr, &progress);
    EXPECT_EQ(ibl.getSpecularMap(rf, &progress), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(isCleared(irr));
    EXPECT_TRUE(progress.values.empty());
    EXPECT_EQ(out, "") << "the table loader is not called";
    EXPECT_EQ(rf.calls, 0);
    // The null result is not cached, so a probe set later does not meet an entry left over from
    // this call.
    EXPECT_EQ(ibl.specularMapCount(), 0);
}

TEST(ImageBasedLighting, MissingRotationTableLeavesTheProbeUnlit) {
    NoRotationTable noTable;
    ImageBasedLighting ibl;
    lum::Reference<Image> probe;
    setProbe(ibl, probe);
    Irradiance irr;
    // Two calls in a row show that a failed load is not remembered: each prints the message once,
    // and the coefficients stay uncomputed.
    testing::internal::CaptureStdout();
    ibl.getIrradiance(irr, nullptr);
    ibl.getIrradiance(irr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(isCleared(irr));
    EXPECT_FALSE(ibl.hasLightCoeffs());
    EXPECT_EQ(countOccurrences(out, "Failed to load spherical harmonic matrix file "
                                    "/nonexistent/rotations.txt."),
              2)
        << "every update tries the loader again:\n"
        << out;

    // A miss still samples the BRDF and caches a map without pixels.
    CountingReflectance rf(4);
    ProgressRecorder progress;
    testing::internal::CaptureStdout();
    // One recorder serves both calls. The miss reports its three steps and the hit adds none, so
    // the list below holds the steps of a single build; the steps 0.5, 0.75 and 0.9 of a full
    // build are absent.
    EnvironmentMap* map = ibl.getSpecularMap(rf, &progress);
    EnvironmentMap* again = ibl.getSpecularMap(rf, &progress);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(again, map);
    EXPECT_EQ(rf.calls, 1);
    EXPECT_EQ(map->type, EnvironmentMap::kLatLong);
    ASSERT_TRUE(map->image);
    // The image object exists but has no pixels. Code that uses a specular map must look at its
    // size as well as test the pointer for null.
    EXPECT_EQ(map->image->width, 0);
    EXPECT_EQ(map->image->height, 0);
    EXPECT_EQ(progress.values, (std::vector<double>{0.1, 0.4, 1.0}));
}

TEST(ImageBasedLighting, CacheReturnsOneMapPerKey) {
    NoRotationTable noTable;
    ImageBasedLighting ibl;
    lum::Reference<Image> probe;
    setProbe(ibl, probe);
    // a and b share key 3 although they are built with different arguments, so only the key can
    // make them equal to the cache. The negative key of c is as valid as any other.
    CountingReflectance a(3), b(3, 32), c(-2);
    testing::internal::CaptureStdout();
    EnvironmentMap* first = ibl.getSpecularMap(a, nullptr);
    // Entries start out as used, so the marks are cleared first; otherwise the check of the used
    // flag below would pass even if a hit did not set it.
    ibl.markAllSpecularMapsUnused();
    ProgressRecorder hitProgress;
    EnvironmentMap* second = ibl.getSpecularMap(b, &hitProgress);
    EnvironmentMap* other = ibl.getSpecularMap(c, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, second) << "equal keys are one BRDF";
    EXPECT_NE(first, other);
    EXPECT_EQ(a.calls + b.calls, 1);
    EXPECT_TRUE(hitProgress.values.empty()) << "a hit reports nothing";
    EXPECT_TRUE(ibl.findSpecularMapEntry(3)->used) << "a hit marks the entry";
    // The keys come back in ascending order, not in order of insertion: -2 was added after 3.
    EXPECT_EQ(ibl.specularMapKeys(), (std::vector<int>{-2, 3}));
}

// The cache is cleaned in a cycle: unmark everything, let lookups and explicit marks flag what is
// still wanted, then sweep the rest. Each case runs a part of this cycle and lists the keys that
// must survive.
TEST(ImageBasedLighting, MarkAndSweep) {
    NoRotationTable noTable;
    struct Case {
        const char* name;
        void (*cycle)(ImageBasedLighting&, const std::vector<CountingReflectance>&);
        std::vector<int> remaining;
    };
    const Case cases[] = {
        {"sweep all",
         [](ImageBasedLighting& ibl, const std::vector<CountingReflectance>&) {
             ibl.markAllSpecularMapsUnused();
             ibl.deleteUnusedSpecularMaps();
         },
         {}},
        {"hit on 3, mark 7",
         [](ImageBasedLighting& ibl, const std::vector<CountingReflectance>& rf) {
             ibl.markAllSpecularMapsUnused();
             // rf[2] has key 3, by its place in the list 1, 2, 3, 4, 7. The lookup is a hit and
             // marks the entry, just as markSpecularMapUsed does for 7.
             ibl.getSpecularMap(rf[2], nullptr);
             ibl.markSpecularMapUsed(7);
             ibl.deleteUnusedSpecularMaps();
         },
         {3, 7}},
        {"marking an unknown key creates nothing",
         [](ImageBasedLighting& ibl, const std::vector<CountingReflectance>&) {
             ibl.markSpecularMapUsed(99);
         },
         {1, 2, 3, 4, 7}},
        {"sweep without unmarking keeps all",
         [](ImageBasedLighting& ibl, const std::vector<CountingReflectance>&) {
             ibl.deleteUnusedSpecularMaps();
         },
         {1, 2, 3, 4, 7}},
        {"neighbours of removed entries",
         [](ImageBasedLighting& ibl, const std::vector<CountingReflectance>&) {
             // Key 4 lies between removed entries on both sides, so a sweep that loses its place
             // when it erases an entry would drop it or leave a neighbour behind.
             ibl.markAllSpecularMapsUnused();
             ibl.markSpecularMapUsed(4);
             ibl.deleteUnusedSpecularMaps();
         },
         {4}},
    };
    // One cache for all cases: copies of the object share its maps and marks.
    ImageBasedLighting filled;
    lum::Reference<Image> probe;
    setProbe(filled, probe);
    std::vector<CountingReflectance> rf;
    for (int key : {1, 2, 3, 4, 7})
        rf.emplace_back(key);
    testing::internal::CaptureStdout();
    for (const auto& r : rf)
        filled.getSpecularMap(r, nullptr);
    testing::internal::GetCapturedStdout();
    for (const Case& c : cases) {
        // Each case works on its own copy, so entries swept in one case are there again in the
        // next. The fourth case also relies on filled still having all five marks set, although
        // earlier cases cleared marks through their copies.
        ImageBasedLighting ibl(filled);
        c.cycle(ibl, rf);
        EXPECT_EQ(ibl.specularMapKeys(), c.remaining) << c.name;
    }
}

TEST(ImageBasedLighting, HostReferencesOutliveTheCache) {
    NoRotationTable noTable;
    ImageBasedLighting ibl;
    lum::Reference<Image> probe;
    setProbe(ibl, probe);
    CountingReflectance rf(5);
    testing::internal::CaptureStdout();
    // getSpecularMap returns a plain pointer that is good only while the cache holds the map.
    // Taking a reference here gives a count of two, one for the cache and one for the host.
    lum::Reference<EnvironmentMap> kept(ibl.getSpecularMap(rf, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refCount(), 2);
    ibl.markAllSpecularMapsUnused();
    ibl.deleteUnusedSpecularMaps();
    EXPECT_EQ(ibl.specularMapCount(), 0);
    EXPECT_EQ(kept->refCount(), 1);

    // A new probe drops the cache too; the host's reference keeps its map.
    testing::internal::CaptureStdout();
    // The sweep emptied the cache, so this is a miss that builds a new map. The assignment drops
    // the last reference to the earlier map, which kept alone was holding.
    kept = ibl.getSpecularMap(rf, nullptr);
    testing::internal::GetCapturedStdout();
    lum::Reference<Image> probe2;
    setProbe(ibl, probe2, 400, 200);
    EXPECT_EQ(ibl.specularMapCount(), 0);
    EXPECT_EQ(kept->refCount(), 1);
    EXPECT_EQ(kept->type, EnvironmentMap::kLatLong);
}

TEST(ImageBasedLighting, RefusedReflectanceIsRemembered) {
    NoRotationTable noTable;
    ImageBasedLighting ibl;
    lum::Reference<Image> probe;
    setProbe(ibl, probe);
    // One zero channel is enough to refuse the BRDF, even though red and green have usable norms.
    CountingReflectance zeroBlue(8);
    zeroBlue.overrideNorm = true;
    zeroBlue.forcedNorm = FloatPixel3<double>(1.0, 2.0, 0.0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ibl.getSpecularMap(zeroBlue, nullptr), nullptr);
    EXPECT_EQ(ibl.getSpecularMap(zeroBlue, nullptr), nullptr);
    EXPECT_EQ(zeroBlue.calls, 1) << "a failed key is not retried";
    ASSERT_NE(ibl.findSpecularMapEntry(8), nullptr);
    // The refusal is stored as an entry with a null map. That is how the second lookup can return
    // null without sampling, and why sweeping the entry allows a new attempt.
    EXPECT_FALSE(ibl.findSpecularMapEntry(8)->specularMap);
    ibl.markAllSpecularMapsUnused();
    ibl.deleteUnusedSpecularMaps();
    EXPECT_EQ(ibl.getSpecularMap(zeroBlue, nullptr), nullptr);
    EXPECT_EQ(zeroBlue.calls, 2) << "after the sweep the BRDF is sampled again";

    // NaN is not zero: the BRDF goes on to the analysis.
    CountingReflectance nanNorm(9);
    nanNorm.overrideNorm = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    nanNorm.forcedNorm = FloatPixel3<double>(nan, nan, nan);
    EXPECT_NE(ibl.getSpecularMap(nanNorm, nullptr), nullptr);
    testing::internal::GetCapturedStdout();
}

TEST(ImageBasedLighting, BlurDiameterFollowsTheReductionRatio) {
    // Up to 400, twice the working width of 200, the diameter is 0; at 401 it starts at 3. From
    // there it grows with the ratio: 4096 / 200 = 20.48 gives 21. It is not simply the ratio
    // rounded up, since 800 / 200 = 4 gives 5.
    const int cases[][2] = {{200, 0}, {400, 0},  {100, 0},  {401, 3},   {600, 3},
                            {800, 5}, {1000, 5}, {1024, 6}, {2048, 11}, {4096, 21}};
    for (const auto& c : cases)
        EXPECT_EQ(workingMapBlurDiameter(c[0]), c[1]) << "width " << c[0];
}

TEST(ImageBasedLighting, WorkingMapIsA200By100LatLongMap) {
    // The three sizes take different routes to 200 x 100: a panorama to be reduced, one to be
    // enlarged, and a cross that must change its shape.
    for (const auto& size : {std::pair<int, int>(1024, 512), {100, 50}, {96, 128}}) {
        lum::Reference<Image> image(lighttest::makeImage(
            size.first, size.second, [](int, int) { return FloatPixel3<float>(2, 2, 2); }));
        lum::Reference<EnvironmentMap> probe(newEnvironmentMap(*image));
        ASSERT_TRUE(probe);
        lum::Reference<EnvironmentMap> working = makeWorkingMap(*probe);
        ASSERT_TRUE(working) << size.first;
        EXPECT_EQ(working->type, EnvironmentMap::kLatLong);
        ASSERT_TRUE(working->image);
        const Image& w = *working->image;
        EXPECT_EQ(w.pixelType, kFloat3);
        EXPECT_EQ(w.width, 200);
        EXPECT_EQ(w.height, 100);
        EXPECT_TRUE(w.wrapU);
        EXPECT_FALSE(w.wrapV);
        // Uniform light stays uniform through blur, resize and remap.
        const auto& px = typed<FloatPixel3<float>>(w);
        // The step of 331 shares no factor with the width of 200, so the 61 samples fall in 61
        // different columns while they move down the picture.
        for (int i = 0; i < 200 * 100; i += 331)
            EXPECT_NEAR(px.pixels[i].r, 2.0f, 1e-4f) << size.first << " pixel " << i;
    }
}

namespace {

// The light a latitude-longitude map holds: sum of red times solid angle.
double totalLight(const EnvironmentMap& map) {
    // Only red is summed, which is enough for the grey test skies. The sum is a double because a
    // 1024 x 512 map adds over half a million terms, with sun pixels 10000 times brighter than the
    // sky. The function is used on cross maps as well.
    const auto& px = typed<FloatPixel3<float>>(*map.image);
    double sum = 0.0;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            lumLinear::VectorFlt dir;
            // Declared inside the loop so that a pixel for which no solid angle is written adds
            // nothing, instead of the weight of the pixel before it.
            float omega = 0.0f;
            map.coordToDir(float((x + 0.5) * px.invWidth), float((y + 0.5) * px.invHeight), dir,
                           omega, true);
            sum += double(px(x, y).r) * omega;
        }
    return sum;
}

} // namespace

TEST(ImageBasedLighting, LargeCrossesKeepASmallSunInTheWorkingMap) {
    // A dim sky with a sun of 6 x 6 pixels in a 1024 x 512 panorama, and the
    // same light as a cross of 256-pixel faces. Remapped straight to 200 x 100
    // the cross would be point-sampled and the sun would be missed or counted
    // several times over; through its own panorama it keeps its light.
    const int suns[][2] = {{300, 330}, {517, 261}, {801, 400}, {40, 150}};
    // The sun holds a large share of the light. Near the equator its 36 pixels cover about 36 * (2
    // pi / 1024) * (pi / 512) = 0.00136 steradians, which at 2000 gives 2.7, against 0.2 * 4 pi =
    // 2.5 for the whole sky. Missing it or counting it twice goes far beyond the tolerances of 2
    // and 3 %.
    for (const auto& sun : suns) {
        lum::Reference<Image> pano(lighttest::makeImage(1024, 512, [&](int x, int y) {
            const bool inSun = x >= sun[0] && x < sun[0] + 6 && y >= sun[1] && y < sun[1] + 6;
            return inSun ? FloatPixel3<float>(2000, 2000, 2000)
                         : FloatPixel3<float>(0.2f, 0.2f, 0.2f);
        }));
        lum::Reference<EnvironmentMap> panoMap(newEnvironmentMap(*pano));
        lum::Reference<Image> crossImage(new Float3Image());
        // The size must be set before the map is made, because newEnvironmentMap takes the shape
        // from it: 768 x 1024 is 3:4, a cross of 256-pixel faces.
        crossImage->allocate(768, 1024);
        lum::Reference<EnvironmentMap> crossMap(newEnvironmentMap(*crossImage));
        ASSERT_TRUE(panoMap && crossMap);
        remap(*panoMap, *crossMap);

        lum::Reference<EnvironmentMap> fromPano = makeWorkingMap(*panoMap);
        lum::Reference<EnvironmentMap> fromCross = makeWorkingMap(*crossMap);
        ASSERT_TRUE(fromPano && fromCross);
        // The panorama is the measure for both results, so the wider tolerance of the cross also
        // has to cover what the remap into the cross changed.
        const double expected = totalLight(*panoMap);
        EXPECT_NEAR(totalLight(*fromPano), expected, 0.02 * expected) << sun[0] << "," << sun[1];
        EXPECT_NEAR(totalLight(*fromCross), expected, 0.03 * expected) << sun[0] << "," << sun[1];
    }
}

TEST(ImageBasedLighting, CrossesKeepTheirLightInTheExactWorkingMap) {
    // The exact quadrature's working map of a cross holds the cross's light:
    // a sun of a few pixels wherever it falls, and the city's sun of 30000
    // times its sky in a cross of 128-pixel faces (through a panorama of
    // point samples it moved the city's light by 2.7 %).
    const int suns[][2] = {{300, 330}, {517, 261}, {801, 400}, {40, 150}, {512, 500}};
    std::vector<lum::Reference<Image>> crosses;
    for (const auto& sun : suns) {
        lum::Reference<Image> pano(lighttest::makeImage(1024, 512, [&](int x, int y) {
            const bool inSun = x >= sun[0] && x < sun[0] + 6 && y >= sun[1] && y < sun[1] + 6;
            return inSun ? FloatPixel3<float>(2000, 2000, 2000)
                         : FloatPixel3<float>(0.2f, 0.2f, 0.2f);
        }));
        crosses.push_back(resampleByArea(typed<FloatPixel3<float>>(*pano), MapShape::kLatLong,
                                         MapShape::kVerticalCross, 768, 1024));
    }
    // loadProbe returns null when the file cannot be read, and the new image has no owner until
    // this reference takes it.
    lum::Reference<Float3Image> city(lighttest::loadProbe("city"));
    ASSERT_TRUE(city);
    crosses.push_back(
        resampleByArea(*city, MapShape::kLatLong, MapShape::kVerticalCross, 384, 512));
    for (const lum::Reference<Image>& cross : crosses) {
        ASSERT_TRUE(cross);
        // The trace shows the index of the cross: 0 to 4 are the suns in the order of the table, 5
        // is the city. The subtraction works only because the loop variable is a reference to the
        // element, not a copy.
        SCOPED_TRACE(std::to_string(&cross - crosses.data()));
        lum::Reference<EnvironmentMap> crossMap(newEnvironmentMap(*cross));
        ASSERT_TRUE(crossMap);
        lum::Reference<EnvironmentMap> working = makeExactWorkingMap(*crossMap);
        ASSERT_TRUE(working);
        // Both sums take the solid angle at pixel centres, the working map's
        // short of the exact band areas by a constant (sin h / h, h half a
        // row's angle) of 4e-5.
        const double expected = totalLight(*crossMap);
        // The cross itself is the measure here, so losses from making it do not count. With h = pi
        // / 200 = 0.0157 the constant is h * h / 6 = 4.1e-5, about a fifth of the tolerance.
        EXPECT_NEAR(totalLight(*working), expected, 2e-4 * expected);
    }
}

// The remaining tests load the real rotation table.

TEST(ImageBasedLighting, LightingIsComputedOnceWithProgress) {
    lighttest::useRotationTable();
    // A table left in memory by an earlier test would be used without a load, and the load's
    // progress steps would be missing from the list below.
    finalizeReflectance(); // so that this test sees the load
    ImageBasedLighting ibl;
    lum::Reference<Image> probe;
    setProbe(ibl, probe);
    ProgressRecorder progress;
    Irradiance first, second;
    ibl.getIrradiance(first, &progress);
    ASSERT_TRUE(ibl.hasLightCoeffs());
    const std::vector<double> load = {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.0};
    // The size must be a fatal check, since the loop indexes the recorded values by the length of
    // the expected list.
    ASSERT_EQ(progress.values.size(), load.size());
    // Compared with a tolerance because tenths are not exact in binary: 3 * 0.1 differs from 0.3
    // in the last bit.
    for (size_t i = 0; i < load.size(); ++i)
        EXPECT_NEAR(progress.values[i], load[i], 1e-12);
    progress.values.clear();
    ibl.getIrradiance(second, &progress);
    EXPECT_TRUE(progress.values.empty()) << "the second call only copies";
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
    EXPECT_FALSE(isCleared(first));
    EXPECT_GT(first.red.m[3][3], 0.0);

    // A miss after the update: BRDF, reflection map, evaluation.
    CountingReflectance rf(11);
    testing::internal::CaptureStdout();
    EnvironmentMap* map = ibl.getSpecularMap(rf, &progress);
    const std::string analysis = testing::internal::GetCapturedStdout();
    EXPECT_EQ(progress.values, (std::vector<double>{0.1, 0.4, 0.5, 0.75, 0.9, 1.0}));
    EXPECT_EQ(countOccurrences(analysis, "\n"), 5) << analysis;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->type, EnvironmentMap::kLatLong);
    ASSERT_TRUE(map->image);
    EXPECT_EQ(map->image->pixelType, kFloat3);
    EXPECT_EQ(map->image->width, 200);
    EXPECT_EQ(map->image->height, 100);

    // A new probe, a refused one or none: whatever was derived from the old
    // probe is gone before the new one is looked at.
    lum::Reference<Image> other(lighttest::makeProbe(400, 200));
    lum::Reference<Image> sphere(
        lighttest::makeImage(64, 64, [](int, int) { return FloatPixel3<float>(1, 1, 1); }));
    struct Case {
        const char* name;
        Image* image;
        bool usable;
        int code;
    };
    // The code passed in is 5. It stays 5 when the probe is accepted, becomes 1 when it is refused
    // and 0 when there is none.
    const Case cases[] = {{"accepted", other.get(), true, 5},
                          {"refused", sphere.get(), false, 1},
                          {"none", nullptr, false, 0}};
    for (const Case& c : cases) {
        // Setting a probe discards the derived data, so each case spends a copy and leaves ibl
        // with its coefficients and its one map for the next.
        ImageBasedLighting lit(ibl);
        ASSERT_TRUE(lit.hasLightCoeffs());
        ASSERT_EQ(lit.specularMapCount(), 1);
        lumUtil::Error error(5, "kept on success");
        lit.setLightProbe(static_cast<Float3Image*>(c.image), error);
        EXPECT_EQ(lit.haveUsableLightProbe(), c.usable) << c.name;
        EXPECT_EQ(lit.getReflectionMap() != nullptr, c.usable) << c.name;
        EXPECT_FALSE(lit.hasLightCoeffs()) << c.name;
        EXPECT_TRUE(isCleared(lit.storedIrradiance())) << c.name;
        EXPECT_EQ(lit.specularMapCount(), 0) << c.name;
        EXPECT_EQ(error.code(), c.code) << c.name;
    }
}

TEST(ImageBasedLighting, CopiesShareMapsAndOwnCoefficients) {
    lighttest::useRotationTable();
    // Created on the heap so that it can be destroyed before its copies are used.
    ImageBasedLighting* source = new ImageBasedLighting();
    lum::Reference<Image> probe;
    setProbe(*source, probe);
    Irradiance irr;
    source->getIrradiance(irr, nullptr);
    CountingReflectance rf(2);
    testing::internal::CaptureStdout();
    EnvironmentMap* map = source->getSpecularMap(rf, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(map, nullptr);

    ImageBasedLighting copy(*source);
    ImageBasedLighting assigned;
    assigned = *source;
    // An assignment that released its own maps before taking over those of the right-hand side
    // would lose them here.
    assigned = assigned; // self-assignment keeps everything
    delete source;
    for (ImageBasedLighting* ibl : {&copy, &assigned}) {
        EXPECT_TRUE(ibl->haveUsableLightProbe());
        EXPECT_TRUE(ibl->hasLightCoeffs());
        EXPECT_EQ(ibl->getSpecularMap(rf, nullptr), map);
        Irradiance again;
        ibl->getIrradiance(again, nullptr);
        EXPECT_EQ(std::memcmp(&again, &irr, sizeof irr), 0);
    }
    EXPECT_EQ(rf.calls, 1);
    // One reference each for copy and assigned; the source gave up its own when it was deleted. No
    // second map was built, as the single BRDF sampling above shows.
    EXPECT_EQ(map->refCount(), 2);
}

TEST(ImageBasedLighting, CrossProbeIsRemappedIntoTheWorkingMap) {
    lighttest::useRotationTable();
    lum::Reference<Image> cross(
        lighttest::makeImage(96, 128, [](int, int) { return FloatPixel3<float>(1, 1, 1); }));
    ImageBasedLighting ibl;
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<Float3Image*>(cross.get()), error);
    ASSERT_TRUE(ibl.haveUsableLightProbe());
    Irradiance irr;
    // The record holds irradiance divided by pi: uniform radiance 1 gives an irradiance of pi, yet
    // the constant term m[3][3] is expected to be 1.
    ibl.getIrradiance(irr, nullptr);
    // Uniform light of radiance 1: the diffuse light is 1 for every normal.
    EXPECT_NEAR(irr.red.m[3][3], 1.0, 0.01);
    // m[0][3] weights the x component of the normal. It vanishes because opposite directions
    // receive the same light.
    EXPECT_NEAR(irr.green.m[0][3], 0.0, 0.01);
}
