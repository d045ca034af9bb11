// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A host that names no rotation table gets the one of the library's install
// (here: of the build tree); a table the host names is used as it is.
#include "lighting/DefaultRotationTable.h"

#include <lumImage/image/ImageFill.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace lumImage;

TEST(DefaultRotationTable, WithoutAHostNameTheBuiltTableIsLoaded) {
    EXPECT_EQ(rotationTableToLoad("/elsewhere/rotations.txt"), "/elsewhere/rotations.txt");
    const std::string found = rotationTableToLoad("");
    struct stat st;
    ASSERT_EQ(::stat(found.c_str(), &st), 0) << found;
    EXPECT_NE(found.find("share/lumImage/rotations.txt"), std::string::npos) << found;

    // No setRotationMatrixFilename: the lighting still comes up.
    // The lighting object takes a counted reference on the probe.
    lum::Reference<TypedImage<FloatPixel3<float>>> sky(new TypedImage<FloatPixel3<float>>());
    sky->allocate(64, 32);
    fillWhite(*sky);
    ImageBasedLighting lighting;
    lumUtil::Error error;
    lighting.setLightProbe(sky.get(), error);
    ASSERT_TRUE(lighting.haveUsableLightProbe()) << error.message();
    Irradiance irradiance;
    lighting.getIrradiance(irradiance, nullptr);
    EXPECT_TRUE(lighting.hasLightCoeffs());
}
