// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// How bake computes: the direct convolution behind --check, the lobe spectrum
// behind the sharp-lobe warning, and the options as the executable takes and
// records them.
#include "TestFiles.h"
#include "file/Png.h"
#include <lumImage/bake/Lighting.h>
#include <lumImage/host/MathConstants.h>

#include <gtest/gtest.h>
#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/lighting/ReflectancePresets.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Tests in this part work in two ways. The first group calls the library directly on small inputs
// and compares results with a sum, an energy share or a picture built in the test. The second
// group goes through bake(), which starts the executable as a child process, waits for it and
// hands back its exit status and both output streams. storedRecord() then reads what that child
// left in the scratch folder, so it must follow a finished run. The environment declared here is
// copied for each child, with its cache folder replaced.
extern char** environ;

using lumibl_test::readText;
using lumibl_test::ScratchDir;
using lumImage::FloatPixel3;
using RgbImage = lumImage::TypedImage<FloatPixel3<float>>;

namespace {

using lumImage::numbers::kPi;

// The sum computeDirectSpecularMap promises, in double, pair by pair.
FloatPixel3<double> naiveDirect(const RgbImage& map, const lumImage::LobeReflectance& lobe,
                                int outWidth, int outHeight, int j, int i) {
    // Directions are taken at pixel centres. For a 12 x 6 output, pixel (0, 0) lies at theta = 15
    // degrees and phi = 15 degrees.
    const double th = (i + 0.5) * kPi / outHeight, ph = 2.0 * kPi * (j + 0.5) / outWidth;
    const double rx = std::sin(th) * std::cos(ph), ry = std::sin(th) * std::sin(ph),
                 rz = std::cos(th);
    FloatPixel3<double> sum(0, 0, 0);
    for (int k = 0; k < map.height; ++k) {
        const double t = (k + 0.5) * kPi / map.height;
        // The exact solid angle of a pixel in row k: column width times the integral of sin(theta)
        // over the row. Over the whole map the cosines telescope to 2, so the weights sum to 4 pi
        // at any size.
        const double omega = (2.0 * kPi / map.width) * (std::cos(k * kPi / map.height) -
                                                        std::cos((k + 1) * kPi / map.height));
        for (int c = 0; c < map.width; ++c) {
            const double p = 2.0 * kPi * (c + 0.5) / map.width;
            const double cosine =
                rx * std::sin(t) * std::cos(p) + ry * std::sin(t) * std::sin(p) + rz * std::cos(t);
            const double w = lobe.lobe(cosine) * omega;
            sum.r += w * map(c, k).r;
            sum.g += w * map(c, k).g;
            sum.b += w * map(c, k).b;
        }
    }
    return sum;
}

// Red changes with the column alone, green with the row alone and blue with both, so swapped axes
// or channels cannot cancel out. Pixel (3, 2) becomes (4, 2, 1.1), since 6 % 5 is 1.
void fillPattern(RgbImage& map, int w, int h) {
    map.allocate(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            map(x, y) =
                FloatPixel3<float>(float(x + 1), 0.5f * float(y) + 1.0f, float((x * y) % 5) + 0.1f);
}

} // namespace

TEST(DirectSpecularMap, MatchesThePairByPairSumOnEveryGrid) {
    // Output widths that divide the map's, that share a factor with it and
    // that share none: the column phases and shifts differ in each.
    struct Case {
        int mapWidth, mapHeight, outWidth, outHeight;
    };
    const lumImage::PhongReflectance phong(8);
    const lumImage::GgxReflectance ggx(0.6);
    // An output centre sits at map column (j + 0.5) * mapWidth / outWidth, and its fractional part
    // repeats after outWidth / gcd columns. That gives 1 phase for 24 to 12, 5 for 24 to 10, 7 for
    // 24 to 7 and 1 for 30 to 30.
    for (const Case& c :
         {Case{24, 12, 12, 6}, Case{24, 12, 10, 6}, Case{24, 12, 7, 5}, Case{30, 15, 30, 15}}) {
        RgbImage map;
        fillPattern(map, c.mapWidth, c.mapHeight);
        for (const lumImage::LobeReflectance* lobe :
             {static_cast<const lumImage::LobeReflectance*>(&phong),
              static_cast<const lumImage::LobeReflectance*>(&ggx)}) {
            RgbImage out;
            lumImage::computeDirectSpecularMap(map, *lobe, c.outWidth, c.outHeight, out);
            // The sizes are asserted because the loops below index the output by the requested
            // size, not by its own.
            ASSERT_EQ(out.width, c.outWidth);
            ASSERT_EQ(out.height, c.outHeight);
            for (int i = 0; i < c.outHeight; ++i)
                for (int j = 0; j < c.outWidth; ++j) {
                    const FloatPixel3<double> want =
                        naiveDirect(map, *lobe, c.outWidth, c.outHeight, j, i);
                    // The output is float and the reference double, so the bound is relative with
                    // a small floor for values near zero. A wanted value of 2 may be off by
                    // 4.1e-5.
                    for (int ch = 0; ch < 3; ++ch)
                        EXPECT_NEAR(out(j, i)[ch], want[ch], 2e-5 * std::fabs(want[ch]) + 1e-6)
                            << c.mapWidth << " -> " << c.outWidth << " at (" << j << ", " << i
                            << ") channel " << ch;
                }
        }
    }
}

TEST(DirectSpecularMap, KeepsTheLightOfAConstantProbe) {
    // The presets integrate to 1, and the map's pixels weigh their exact solid
    // angles: a constant probe comes back as that constant everywhere.
    RgbImage map;
    map.allocate(256, 128);
    for (size_t p = 0; p < map.pixelCount(); ++p)
        map.pixels[p] = FloatPixel3<float>(1.0f, 2.0f, 0.5f);
    // The loop body owns each lobe and deletes it at the end of its pass. The checks inside are
    // EXPECT, which do not return early, so the delete is reached after a mismatch too.
    for (const lumImage::LobeReflectance* lobe : std::vector<const lumImage::LobeReflectance*>{
             new lumImage::LambertReflectance(), new lumImage::PhongReflectance(32)}) {
        RgbImage out;
        lumImage::computeDirectSpecularMap(map, *lobe, 20, 10, out);
        for (size_t p = 0; p < out.pixelCount(); ++p) {
            // Each tolerance is 0.5 percent of its channel's value. Some error must be allowed
            // because the lobe is read only at pixel centres, even though the weights are exact.
            EXPECT_NEAR(out.pixels[p].r, 1.0f, 5e-3);
            EXPECT_NEAR(out.pixels[p].g, 2.0f, 1e-2);
            EXPECT_NEAR(out.pixels[p].b, 0.5f, 2.5e-3);
        }
        delete lobe;
    }
    // A map without pixels must give an output without pixels, whatever size was asked for.
    RgbImage empty, out;
    lumImage::computeDirectSpecularMap(empty, lumImage::LambertReflectance(), 20, 10, out);
    EXPECT_EQ(out.width * out.height, 0);
}

namespace {

// 1 + t everywhere: bands 0 and 1 only, f_0 = 4 pi and f_1 = 4 pi / 3 of an
// energy 16 pi / 3, so band 0 holds three quarters.
class LinearLobe : public lumImage::LobeReflectance {
public:
    // Deliberately not cut off below the horizon: a jump at c = 0 would spread energy over higher
    // bands, and the exact shares expected below would no longer hold.
    double lobe(double c) const override { return 1.0 + c; }
};

} // namespace

TEST(LobeSpectrum, ShareBeyondABandIsExactForABandLimitedLobe) {
    const LinearLobe linear;
    // What lies beyond band 0 is band 1 alone: (4 pi / 3) / (16 pi / 3) = 0.25.
    EXPECT_NEAR(lumImage::lobeEnergyBeyondBand(linear, 0), 0.25, 1e-9);
    EXPECT_NEAR(lumImage::lobeEnergyBeyondBand(linear, 1), 0.0, 1e-9);
    EXPECT_NEAR(lumImage::lobeEnergyBeyondBand(linear, 20), 0.0, 1e-9);
    // Band -1 means that no band is kept, so the whole energy lies beyond it.
    EXPECT_EQ(lumImage::lobeEnergyBeyondBand(linear, -1), 1.0);
}

TEST(LobeSpectrum, SharpLobesAreToldFromTheDefaults) {
    struct Case {
        const char* brdf;
        bool sharp;
    };
    // The default lobes are held by the maps' bands; the sharp ones are not
    // (ggx:0.1 came out dimmer than ggx:0.2 without a word).
    for (const Case& c : {Case{"lambert", false}, Case{"phong:8", false}, Case{"phong:32", false},
                          Case{"phong:64", false}, Case{"ggx:0.5", false}, Case{"ggx:0.8", false},
                          Case{"phong:256", true}, Case{"ggx:0.2", true}, Case{"ggx:0.1", true}}) {
        const lumImage::bake::BrdfChoice brdf = lumImage::bake::parseBrdf(c.brdf);
        const double share = lumImage::bake::lobeShareBeyondMapBands(brdf);
        EXPECT_EQ(share > lumImage::bake::kSharpLobeShare, c.sharp) << c.brdf << ": " << share;
        // The warning text must be empty exactly when the share is within the threshold, so the
        // text and the comparison above cannot drift apart.
        EXPECT_EQ(lumImage::bake::sharpLobeWarning(brdf, share).empty(), !c.sharp) << c.brdf;
    }
    // Sharper lobes lose more, up to nearly all of a mirror-like one.
    const double g1 = lumImage::bake::lobeShareBeyondMapBands(lumImage::bake::parseBrdf("ggx:0.1"));
    const double g2 = lumImage::bake::lobeShareBeyondMapBands(lumImage::bake::parseBrdf("ggx:0.2"));
    // 0.001 is above the 0.0001 to which GgxReflectance raises smaller roughness values, so this
    // lobe is not a clamped one.
    const double g0 =
        lumImage::bake::lobeShareBeyondMapBands(lumImage::bake::parseBrdf("ggx:0.001"));
    EXPECT_GT(g1, g2);
    EXPECT_GT(g0, 0.99);
}

TEST(PreviewPng, DecodesToThePicture) {
    // Sizes around the bands of rows compressed apart, a single pixel, and
    // content that matches far back, matches nothing, and runs long.
    struct Case {
        int width, height;
    };
    // Heights 31, 33 and 65 fall one row to either side of 32 and 64.
    for (const Case& c : {Case{1, 1}, Case{7, 31}, Case{300, 33}, Case{1016, 65}, Case{3, 200}}) {
        struct {
            int width, height;
            std::vector<uint8_t> rgb;
        } pic{c.width, c.height, {}};
        pic.rgb.resize(size_t(c.width) * size_t(c.height) * 3);
        uint32_t noise = 12345;
        for (size_t i = 0; i < pic.rgb.size(); ++i) {
            // The seed is fixed and unsigned arithmetic wraps, so each run sees the same bytes.
            // The top byte is used below because the low bits of such a generator repeat after
            // short periods.
            noise = noise * 1664525u + 1013904223u;
            // Three consecutive bytes share one pixel. At width 7, byte 25 belongs to pixel 8,
            // which is x = 1, y = 1.
            const size_t x = (i / 3) % size_t(c.width), y = i / 3 / size_t(c.width);
            // Rows cycle through noise, a ramp and a flat value. The ramp wraps at 256: x = 40, y
            // = 1 gives 281, stored as 25.
            pic.rgb[i] = y % 3 == 0   ? uint8_t(noise >> 24)
                         : y % 3 == 1 ? uint8_t(x * 7 + y)
                                      : uint8_t(200);
        }
        const std::vector<uint8_t> png = lumImage::bake::encodePng(pic.width, pic.height, pic.rgb);
        int w = 0, h = 0, channels = 0;
        unsigned char* decoded =
            stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &channels, 3);
        ASSERT_NE(decoded, nullptr) << c.width << " x " << c.height;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The decoder was asked for 3 channels, but this variable receives the count stored in the
        // file, so it shows that the PNG itself is RGB.
        EXPECT_EQ(channels, 3);
        EXPECT_TRUE(std::equal(pic.rgb.begin(), pic.rgb.end(), decoded))
            << c.width << " x " << c.height;
        stbi_image_free(decoded);
    }
}

namespace {

// The status is the child's exit code, 128 plus the signal number if a signal ended it, or -1 if
// it could not be started.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// The executable with a private cache folder, no shell.
ToolRun bake(const ScratchDir& dir, std::vector<std::string> args) {
    const std::string outPath = dir.file(".stdout"), errPath = dir.file(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent waits. Truncation lets a second run in the same folder start with empty files.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The caller's options follow the fixed part, so args holds only what comes after "bake -o
    // <dir>/out".
    args.insert(args.begin(), {LUMIBL_EXE, "bake", "-o", dir.file("out")});
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change from here until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    // rfind with position 0 is a prefix test. The inherited entry is dropped so that the one
    // appended below is the only one.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0)
            envStore.push_back(*e);
    envStore.push_back("XDG_CACHE_HOME=" + dir.file(".cache"));
    // Pointers are gathered only once envStore is complete, since a growing vector may move its
    // strings.
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    // posix_spawn reports failure by a nonzero return value; run.status then keeps its -1.
    if (posix_spawn(&pid, LUMIBL_EXE, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after waitpid, when the child has finished writing.
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

// The irradiance record bake wrote into dir/out.
nlohmann::json storedRecord(const ScratchDir& dir) {
    std::string name;
    if (DIR* d = opendir(dir.file("out").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The suffix is 16 characters long, and the size test demands a name before it. If
            // several files match, the last one listed wins, so the folder should hold a single
            // record.
            if (n.size() > 16 && n.compare(n.size() - 16, 16, ".irradiance.json") == 0)
                name = n;
        }
        closedir(d);
    }
    return nlohmann::json::parse(readText(dir.file("out/" + name)));
}

} // namespace

TEST(BakeOptions, ChoicesAreRecordedInBothJsonDocuments) {
    struct Case {
        std::vector<std::string> args;
        const char* quadrature;
        const char* window;
        int threads; // 0: the default, at least 1
    };
    for (const Case& c :
         {Case{{}, "exact", "none", 0},
          Case{{"--quadrature", "rectangle", "--threads", "2"}, "rectangle", "none", 2},
          Case{{"--window", "cesaro", "--threads", "1"}, "exact", "cesaro", 1}}) {
        // A new folder for each case keeps an earlier case's record from being picked up.
        ScratchDir dir;
        std::vector<std::string> args = {"--json", "--no-preview", "--brdf", "phong:8"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = bake(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole of standard output has to parse, so any stray line printed under --json fails
        // here.
        const nlohmann::json printed = nlohmann::json::parse(r.out);
        const nlohmann::json stored = storedRecord(dir);
        for (const nlohmann::json* j : {&printed, &stored}) {
            const nlohmann::json& l = (*j)["lighting"];
            EXPECT_EQ(l["quadrature"], c.quadrature);
            EXPECT_EQ(l["window"], c.window);
            if (c.threads > 0)
                EXPECT_EQ(l["threads"], c.threads);
            else
                EXPECT_GE(l["threads"].get<int>(), 1);
            EXPECT_FALSE((*j)["specular"][0].contains("check"));
        }
        // phong:8 is broad enough to raise no sharp-lobe warning, so standard error must be free
        // of warnings.
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
    ScratchDir dir;
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--quadrature", "simpson"},
                                                {"--window", "gauss"},
                                                {"--threads", "0"}}) {
        const ToolRun r = bake(dir, bad);
        // Both 0 and 1 are ruled out, so a bad command line needs an exit code of its own.
        EXPECT_NE(r.status, 0) << bad[0];
        EXPECT_NE(r.status, 1) << bad[0] << ": a command line that does not parse";
    }
}

TEST(BakeOptions, CheckMeasuresEveryMapAgainstTheDirectConvolution) {
    ScratchDir dir;
    const ToolRun r =
        bake(dir, {"--json", "--no-preview", "--check", "--brdf", "phong:8", "--brdf", "ggx:0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json printed = nlohmann::json::parse(r.out);
    // Read before the second run below, which writes to the same output folder.
    const nlohmann::json stored = storedRecord(dir);
    for (const nlohmann::json* j : {&printed, &stored}) {
        // Entries follow the order of the --brdf options: index 0 is phong:8 and index 1 is
        // ggx:0.1.
        const nlohmann::json& broad = (*j)["specular"][0]["check"];
        const nlohmann::json& sharp = (*j)["specular"][1]["check"];
        // A broad lobe is held by the bands; the sharp one is far off, and
        // said to be so.
        EXPECT_LT(broad["relativeRms"].get<double>(), 0.02);
        EXPECT_LT(broad["relativeMax"].get<double>(), 0.05);
        EXPECT_GT(sharp["relativeRms"].get<double>(), 0.2);
        EXPECT_GE(broad["seconds"].get<double>(), 0.0);
        EXPECT_LT((*j)["specular"][0]["energyBeyondBand20"].get<double>(), 0.03);
        EXPECT_GT((*j)["specular"][1]["energyBeyondBand20"].get<double>(), 0.5);
    }
    EXPECT_NE(r.err.find("warning: ggx:0.1 is sharper than the specular maps hold"),
              std::string::npos)
        << r.err;
    // The warning must name only the sharp lobe, although both were baked in one run.
    EXPECT_EQ(r.err.find("phong:8 is sharper"), std::string::npos) << r.err;

    // Without --json the figures are printed, one line per map.
    const ToolRun plain = bake(dir, {"--no-preview", "--check", "--brdf", "phong:8"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("check phong:8: relative RMS "), std::string::npos) << plain.out;
}
