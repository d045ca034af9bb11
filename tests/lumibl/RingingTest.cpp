// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The warning for a map that its bands cut for its probe: told from the map
// against the direct convolution of the probe, not from the lobe alone, and
// naming the remedies.
#include "TestFiles.h"
#include <lumImage/bake/Bake.h>
#include <lumImage/bake/Brdfs.h>
#include <lumImage/file/ProbeIO.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace lumImage::bake;

namespace {

/// The warnings of a bake of `probe` with `brdfs` (and `window`).
std::vector<std::string> bakeWarnings(const lumibl_test::ScratchDir& dir, const std::string& probe,
                                      const std::vector<std::string>& brdfs,
                                      const std::string& window = "none") {
    std::vector<std::string> warnings;
    Console console;
    console.sink = [&](bool warning, const std::string& text) {
        if (warning)
            warnings.push_back(text);
    };
    BakeOptions options;
    options.probe = probe;
    options.outDir = dir.file("out");
    options.brdfs = brdfs;
    options.preview = false;
    options.lighting.window = window;
    bakeProbe(options, console);
    return warnings;
}

/// The warning that names `label`, or empty.
std::string warningFor(const std::vector<std::string>& warnings, const std::string& label) {
    for (const std::string& w : warnings)
        if (w.rfind(label + " is sharper than the specular maps hold for this probe", 0) == 0)
            return w;
    return std::string();
}

} // namespace

TEST(RingingWarning, SharpLobesWarnOnProbesWithSmallBrightLights) {
    // A dim room with one lamp of a single pixel at 50000, and the studio's
    // small lights: ggx:0.3 and phong:64, whose lobes alone pass (1.3 % and
    // 0.1 % of their energy beyond band 20), ring there; the broad default
    // lobes do not, there or on the forest's smooth sky.
    lumibl_test::ScratchDir dir;
    RgbImage lamp;
    lamp.allocate(256, 128);
    for (size_t i = 0; i < lamp.pixelCount(); ++i)
        lamp.pixels[i] = lumImage::FloatPixel3<float>(0.2f, 0.2f, 0.25f);
    lamp(90, 100) = lumImage::FloatPixel3<float>(5e4f, 5e4f, 4e4f);
    {
        std::ofstream out(dir.file("lamp.pfm"), std::ios::binary);
        out << "PF\n256 128\n-1.0\n";
        out.write(reinterpret_cast<const char*>(lamp.pixels),
                  std::streamsize(lamp.pixelCount() * sizeof(lamp.pixels[0])));
    }
    const std::string studio = std::string(LUMIMAGE_PROBE_DIR) + "/studio.exr";
    const std::string forest = std::string(LUMIMAGE_PROBE_DIR) + "/forest.exr";
    const std::vector<std::string> sharp = {"ggx:0.3", "phong:64"};
    const std::vector<std::string> broad = {"phong:32", "ggx:0.5", "phong:8", "ggx:0.8", "lambert"};
    struct Case {
        std::string probe;
        const std::vector<std::string>& brdfs;
        bool warns;
    } cases[] = {{dir.file("lamp.pfm"), sharp, true},
                 {studio, sharp, true},
                 {dir.file("lamp.pfm"), broad, false},
                 {studio, broad, false},
                 {forest, broad, false}};
    for (const Case& c : cases) {
        const std::vector<std::string> warnings = bakeWarnings(dir, c.probe, c.brdfs);
        for (const std::string& brdf : c.brdfs) {
            SCOPED_TRACE(c.probe + " " + brdf);
            const std::string w = warningFor(warnings, brdf);
            EXPECT_EQ(!w.empty(), c.warns) << w;
            if (c.warns) {
                EXPECT_NE(w.find("choose a broader lobe"), std::string::npos) << w;
                EXPECT_NE(w.find("--window hann or --window cesaro"), std::string::npos) << w;
            }
        }
    }
    // With a band window the rings are gone and the blur is what is left.
    const std::string windowed =
        warningFor(bakeWarnings(dir, dir.file("lamp.pfm"), {"ggx:0.3"}, "cesaro"), "ggx:0.3");
    EXPECT_NE(windowed.find("blurred; choose a broader lobe"), std::string::npos) << windowed;
    EXPECT_EQ(windowed.find("--window"), std::string::npos) << windowed;
}

TEST(RingingWarning, GoesToStandardErrorAndTheHelpSaysWhatTheRoughnessIs) {
    // The warning is a line on standard error; standard output and the maps
    // are what they are without it. The help names the roughness ggx takes.
    lumibl_test::ScratchDir dir;
    const std::string studio = std::string(LUMIMAGE_PROBE_DIR) + "/studio.exr";
    const lumibl_test::ToolRun run = runLumibl(
        dir, {"bake", studio, "-o", dir.file("out"), "--brdf", "phong:64", "--no-preview"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("lumibl: warning: phong:64 is sharper than the specular maps hold"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("sharper"), std::string::npos) << run.out;
    const lumibl_test::ToolRun help = runLumibl(dir, {"bake", "--help"});
    EXPECT_NE(help.out.find("ggx:R (R the perceptual roughness"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("alpha = R^2"), std::string::npos) << help.out;
}
