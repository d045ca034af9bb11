// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Resampling a real light probe must keep the light it holds: the solid-angle
// weighted sum of every channel survives remapping into each layout and the
// blur-and-reduce path of the lighting code, and the sky stays up.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/image/TypedImage.h>

#include <gtest/gtest.h>

#include <array>
#include <exception>
#include <string>

#if LUMIMAGE_HAVE_FILE_LAYER
#include <lumImage/file/Exr.h>
#include <lumImage/file/ProbeIO.h>
#endif

using namespace lumImage;

namespace {

using Energy = std::array<double, 3>;

// The light of a map: per channel, the sum of pixel value times solid angle.
Energy energy(const EnvironmentMap& map) {
    const auto& img = typed<FloatPixel3<float>>(*map.image);
    Energy e = {0, 0, 0};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            lumLinear::VectorFlt d;
            float sa = 0;
            if (!map.coordToDir(pixelCentre(x, img.invWidth), pixelCentre(y, img.invHeight), d, sa,
                                true))
                continue;
            for (int c = 0; c < 3; ++c)
                e[size_t(c)] += double(img(x, y)[c]) * sa;
        }
    return e;
}

// Loads a probe into a kFloat3 image through the file layer's OpenEXR reader,
// the file's top row into the last row; null when it cannot be read.
TypedImage<FloatPixel3<float>>* loadProbe(const std::string& path) {
#if LUMIMAGE_HAVE_FILE_LAYER
    try {
        return static_cast<TypedImage<FloatPixel3<float>>*>(
            lumImage::bake::imageFromRaw(lumImage::bake::readExrFile(path)));
    } catch (const std::exception&) {
        return nullptr;
    }
#else
    (void)path;
    return nullptr;
#endif
}

} // namespace

TEST(Probe, ResamplingKeepsTheLight) {
    for (const char* name : {"city.exr", "studio.exr"}) {
#if !LUMIMAGE_HAVE_FILE_LAYER
        GTEST_SKIP() << "built without the file layer: the probes cannot be read";
#endif
        lum::Reference<Image> img(loadProbe(std::string(LUMIMAGE_PROBE_DIR) + "/" + name));
        ASSERT_TRUE(img) << "cannot read probe " << LUMIMAGE_PROBE_DIR << "/" << name;
        lum::Reference<EnvironmentMap> probe(newEnvironmentMap(*img));
        ASSERT_TRUE(probe);
        ASSERT_EQ(probe->type, EnvironmentMap::kLatLong);
        const Energy ref = energy(*probe);

        // Remapping samples each destination pixel once, so the probe is
        // blurred first (as the lighting code does) to keep its tiny, very
        // bright sun from aliasing into a coarser layout.
        LatLongMap soft(img->width, img->height);
        soft.image = imageCreateByType(kFloat3);
        imageBlur(*img, *soft.image, 8, true, false);
        soft.image->setWrap(true, false);
        const Energy softRef = energy(soft);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(softRef[size_t(c)] / ref[size_t(c)], 1.0, 0.01) << name << " blur " << c;

        CrossMap cross(256, false);
        cross.image = imageCreateByType(kFloat3);
        cross.image->allocate(768, 1024);
        SphereMap sphere(512);
        sphere.image = imageCreateByType(kFloat3);
        sphere.image->allocate(512, 512);
        EnvironmentMap* targets[] = {&cross, &sphere};
        for (EnvironmentMap* t : targets) {
            remap(soft, *t);
            const Energy e = energy(*t);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(e[size_t(c)] / softRef[size_t(c)], 1.0, 0.01)
                    << name << " layout " << t->type << " channel " << c;
        }

        // The reduction of the lighting code: blur, then resize to 200 x 100.
        const int d = suggestFilterDiamater(*img, 200, 100);
        EXPECT_EQ(d, 6);
        TypedImage<FloatPixel3<float>> blurred;
        imageBlur(*img, blurred, d, false, false);
        LatLongMap small(200, 100);
        small.image = resize(blurred, 200, 100);
        const Energy e = energy(small);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(e[size_t(c)] / ref[size_t(c)], 1.0, 0.01) << name << " reduced " << c;

        // Z is up: in the city the +Z face of the cross (the sky) collects
        // more light than the -Z face (the street). (The studio's ceiling is
        // darker than its floor.)
        if (std::string(name) != "city.exr")
            continue;
        TypedImage<FloatPixel3<float>> up, down;
        cross.copyFace(*cross.image, up, 3);
        cross.copyFace(*cross.image, down, 2);
        double su = 0, sd = 0;
        for (size_t i = 0; i < up.pixelCount(); ++i) {
            su += up.pixels[i].g;
            sd += down.pixels[i].g;
        }
        EXPECT_GT(su, sd) << name;
    }
}
