// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake --chain: the chain, irradiance and DFG files hold the library's
// results bit for bit (after rounding to half) in the layout the record
// gives, the record's matrix takes the files' directions to the probe as the
// user gave it, bad options are one line before any work, --check measures
// every level, npm's ktx-parse reads the files as the record describes
// them, and the gltf chain's dfg-gltf.png holds the table as the glTF sample
// viewer samples its lut_ggx.png.
#include "TestFiles.h"
#include <lumImage/bake/Chains.h>
#include <lumImage/bake/Frames.h>
#include <lumImage/envmap/CubeFaces.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/Ktx2.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/host/Half.h>
#include <lumImage/lighting/DfgTable.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using lumibl_test::ScratchDir;
using lumImage::ChainSchedule;
using lumImage::FloatPixel3;
using lumImage::half;
using lumImage::bake::Ktx2Texture;
using lumImage::bake::RgbImage;
using json = nlohmann::json;

namespace {

/// The direction of the probe's bright spot, in the probe's own map frame.
const double kSpot[3] = {0.3, -0.8, 0.52};

/// A w x w/2 latitude-longitude probe: a dim sky brighter toward +Z, and a
/// bright spot of 0.25 radians around kSpot; written as OpenEXR.
void writeSpotProbe(const std::string& path, int w) {
    const int h = w / 2;
    const double len = std::sqrt(kSpot[0] * kSpot[0] + kSpot[1] * kSpot[1] + kSpot[2] * kSpot[2]);
    lumImage::LatLongMap map(w, h);
    std::vector<float> top(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            lumLinear::VectorFlt d;
            // Row y from the top is image row h - 1 - y (images are bottom first).
            map.coordToDir((x + 0.5f) / float(w), (h - 1 - y + 0.5f) / float(h), d);
            const double c = (d.x * kSpot[0] + d.y * kSpot[1] + d.z * kSpot[2]) / len;
            const bool spot = c > std::cos(0.25);
            float* p = &top[(size_t(y) * size_t(w) + size_t(x)) * 3];
            p[0] = spot ? 50.0f : float(0.2 + 0.1 * d.z);
            p[1] = spot ? 25.0f : float(0.3 + 0.05 * d.x);
            p[2] = spot ? 10.0f : 0.4f;
        }
    lumImage::bake::writeExrFile(path, w, h, top.data());
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/// Runs lumibl in `dir` with `args`; the status, standard output in
/// dir/out.txt and standard error in dir/err.txt.
int lumibl(const ScratchDir& dir, const std::string& args) {
    return run("cd '" + dir.path() + "' && XDG_CACHE_HOME='" + dir.file(".cache") +
               "' '" LUMIBL_EXE "' " + args + " >out.txt 2>err.txt");
}

/// The probe as the bake turns it, and the panorama its chains come from.
struct TurnedProbe {
    lumImage::bake::LightingProbe probe;
    lum::Reference<lumImage::EnvironmentMap> panorama;
};

TurnedProbe turnedProbe(const std::string& path, const lumImage::ProbeTurn& turn) {
    lumImage::bake::Console console;
    TurnedProbe t;
    t.probe = lumImage::bake::prepareProbe(lumImage::bake::loadProbe(path), console);
    lumImage::bake::turnLightingProbe(t.probe, turn);
    t.panorama = lumImage::bake::chainPanorama(t.probe);
    return t;
}

/// Every texel of the decoded file is the library's cube texel rounded to half,
/// rows top first, alpha 1.
void expectSameTexels(const Ktx2Texture& file, const std::vector<lumImage::PrefilteredCube>& cubes,
                      const std::string& what) {
    ASSERT_EQ(file.levels.size(), cubes.size()) << what;
    for (size_t l = 0; l < cubes.size(); ++l) {
        const int n = cubes[l].size;
        ASSERT_EQ(file.levels[l].size(), 6u) << what;
        size_t differ = 0;
        for (int f = 0; f < 6; ++f) {
            const auto& image = static_cast<const RgbImage&>(*cubes[l].faces[f]);
            const std::vector<float>& rgba = file.levels[l][size_t(f)].rgba;
            ASSERT_EQ(rgba.size(), size_t(n) * size_t(n) * 4) << what;
            for (int jTop = 0; jTop < n; ++jTop)
                for (int i = 0; i < n; ++i) {
                    const FloatPixel3<float>& p = image.pixels[size_t(n - 1 - jTop) * n + i];
                    const float* q = &rgba[(size_t(jTop) * n + i) * 4];
                    differ += float(half(p.r)) != q[0] || float(half(p.g)) != q[1] ||
                              float(half(p.b)) != q[2] || q[3] != 1.0f;
                }
        }
        EXPECT_EQ(differ, 0u) << what << " level " << l;
    }
}

/// m * d for the record's 3 x 3 matrix.
void apply(const json& m, const double d[3], double out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[r][0].get<double>() * d[0] + m[r][1].get<double>() * d[1] +
                 m[r][2].get<double>() * d[2];
}

double angleToSpot(const double d[3]) {
    const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double ss = std::sqrt(kSpot[0] * kSpot[0] + kSpot[1] * kSpot[1] + kSpot[2] * kSpot[2]);
    return std::acos(
        std::min(1.0, (d[0] * kSpot[0] + d[1] * kSpot[1] + d[2] * kSpot[2]) / (dd * ss)));
}

/// The direction of the file's brightest texel (red) of level 0.
void brightestDirection(const Ktx2Texture& file, double d[3]) {
    const int n = file.width;
    float best = -1;
    for (int f = 0; f < 6; ++f)
        for (int jTop = 0; jTop < n; ++jTop)
            for (int i = 0; i < n; ++i) {
                const float v = file.levels[0][size_t(f)].rgba[(size_t(jTop) * n + i) * 4];
                if (v <= best)
                    continue;
                best = v;
                const lumLinear::VectorFlt e = lumImage::cubeFaceDirection(
                    f, 2 * (i + 0.5f) / float(n) - 1, 2 * (jTop + 0.5f) / float(n) - 1);
                d[0] = e.x, d[1] = e.y, d[2] = e.z;
            }
}

TEST(ChainOutputs, FilesHoldTheLibrarysChainsWhereTheRecordSays) {
    ScratchDir dir;
    writeSpotProbe(dir.file("spot.exr"), 128);
    struct Case {
        const char* turnArgs;
        bool upIsY;
        double degrees;
    };
    for (const Case& c : {Case{"", false, 0.0}, Case{"--up +Y --rotate 30", true, 30.0}}) {
        SCOPED_TRACE(c.turnArgs);
        ASSERT_EQ(lumibl(dir, std::string("--quiet bake spot.exr -o out --brdf lambert "
                                          "--no-preview --chain gltf --chain filament "
                                          "--chain-size 16 ") +
                                  c.turnArgs),
                  0)
            << lumibl_test::readText(dir.file("err.txt"));
        const std::string folder = dir.file("out");
        const json record = json::parse(lumibl_test::readText(folder + "/spot.irradiance.json"));
        lumImage::ProbeTurn turn;
        turn.upIsY = c.upIsY;
        turn.degrees = c.degrees;
        const TurnedProbe probe = turnedProbe(dir.file("spot.exr"), turn);

        ASSERT_EQ(record["chains"].size(), 2u);
        const ChainSchedule schedules[2] = {ChainSchedule::kGltf, ChainSchedule::kFilament};
        for (size_t k = 0; k < 2; ++k) {
            const json& entry = record["chains"][k];
            const std::string key = lumImage::chainScheduleKey(schedules[k]);
            SCOPED_TRACE(key);
            EXPECT_EQ(entry["schedule"], key);
            EXPECT_EQ(entry["file"], "spot-chain-" + key + ".ktx2");
            EXPECT_EQ(entry["frame"], lumImage::engineFrameKey(lumImage::chainFrame(schedules[k])));
            EXPECT_EQ(entry["format"], "VK_FORMAT_R16G16B16A16_SFLOAT");

            // The levels are the schedule's, and the file holds the library's
            // chain of the turned probe.
            std::vector<lumImage::ChainLevel> expected;
            ASSERT_EQ(lumImage::chainLevels(schedules[k], 16, expected).code(), 0);
            ASSERT_EQ(entry["levels"].size(), expected.size());
            for (size_t l = 0; l < expected.size(); ++l) {
                EXPECT_EQ(entry["levels"][l]["size"], expected[l].size) << l;
                EXPECT_EQ(entry["levels"][l]["roughness"].get<double>(), expected[l].roughness);
                EXPECT_EQ(entry["levels"][l]["alpha"].get<double>(), expected[l].alpha);
            }
            const Ktx2Texture chainFile =
                lumImage::bake::readKtx2File(folder + "/" + entry["file"].get<std::string>());
            EXPECT_TRUE(chainFile.cube);
            EXPECT_EQ(chainFile.width, 16);
            std::vector<lumImage::PrefilteredCube> levels;
            ASSERT_EQ(lumImage::prefilterChain(*probe.panorama, schedules[k], 16, levels,
                                               lumImage::chainFrame(schedules[k]))
                          .code(),
                      0);
            expectSameTexels(chainFile, levels, "chain");

            const json& irr = entry["irradiance"];
            EXPECT_EQ(irr["file"], "spot-irradiance-" + key + ".ktx2");
            EXPECT_EQ(irr["frame"], entry["frame"]);
            EXPECT_EQ(irr["toMap"], entry["toMap"]);
            EXPECT_EQ(irr["size"], 32);
            lumImage::PrefilteredCube irradiance;
            ASSERT_EQ(lumImage::irradianceCube(*probe.panorama, 32, irradiance,
                                               lumImage::chainFrame(schedules[k]))
                          .code(),
                      0);
            expectSameTexels(
                lumImage::bake::readKtx2File(folder + "/" + irr["file"].get<std::string>()),
                {irradiance}, "irradiance");

            // The matrix takes the file's brightest mirror texel to the spot
            // as the probe file shows it (a texel is 0.1 radians across).
            double file[3] = {0, 0, 0}, map[3];
            brightestDirection(chainFile, file);
            apply(entry["toMap"], file, map);
            EXPECT_LT(angleToSpot(map), 0.25 + 0.1);
            // Without a turn it is the frame's own signed permutation.
            if (!c.upIsY) {
                double m[3][3];
                lumImage::cubeFileToMap(lumImage::chainFrame(schedules[k]), m);
                for (int r = 0; r < 3; ++r)
                    for (int q = 0; q < 3; ++q)
                        EXPECT_EQ(entry["toMap"][r][q].get<double>(), m[r][q]) << r << q;
            }
        }

        // The DFG table: the KTX 2 image's first row is the table's first
        // (smoothest), the OpenEXR file's top row its last.
        EXPECT_EQ(record["dfg"]["ktx2"], "dfg.ktx2");
        EXPECT_EQ(record["dfg"]["exr"], "dfg.exr");
        EXPECT_EQ(record["dfg"]["size"], 128);
        RgbImage table;
        lumImage::computeDfgTable(128, table);
        const Ktx2Texture dfg = lumImage::bake::readKtx2File(folder + "/dfg.ktx2");
        EXPECT_FALSE(dfg.cube);
        ASSERT_EQ(dfg.width, 128);
        ASSERT_EQ(dfg.height, 128);
        ASSERT_EQ(dfg.levels.size(), 1u);
        const lumImage::bake::RawImage exr = lumImage::bake::readExrFile(folder + "/dfg.exr");
        ASSERT_EQ(exr.width, 128);
        ASSERT_EQ(exr.height, 128);
        size_t ktxDiffer = 0, exrDiffer = 0;
        for (size_t p = 0; p < table.pixelCount(); ++p) {
            const FloatPixel3<float>& t = table.pixels[p];
            const float* k = &dfg.levels[0][0].rgba[p * 4];
            ktxDiffer += float(half(t.r)) != k[0] || float(half(t.g)) != k[1] ||
                         float(half(t.b)) != k[2] || k[3] != 1.0f;
            const size_t row = p / 128, column = p % 128;
            const float* e = &exr.rgb[((127 - row) * 128 + column) * 3];
            exrDiffer += t.r != e[0] || t.g != e[1] || t.b != e[2];
        }
        EXPECT_EQ(ktxDiffer, 0u);
        EXPECT_EQ(exrDiffer, 0u);
    }

    // A bake without --chain records no chain.
    ASSERT_EQ(lumibl(dir, "--quiet bake spot.exr -o plain --brdf lambert --no-preview"), 0);
    const json plain = json::parse(lumibl_test::readText(dir.file("plain/spot.irradiance.json")));
    EXPECT_FALSE(plain.contains("chains"));
    EXPECT_FALSE(plain.contains("dfg"));
    EXPECT_EQ(lumibl_test::listFolder(dir.file("plain")),
              std::vector<std::string>({"spot.irradiance.json", "spot.lambert.exr"}));
}

/// The byte b of an 8-bit PNG that loadProbe decoded to `linear` (it takes
/// the bytes as sRGB and converts them); -1 when none does.
int pngByte(float linear) {
    for (int b = 0; b < 256; ++b)
        if (lumImage::bake::srgbToLinear(float(b / 255.0)) == linear)
            return b;
    return -1;
}

TEST(ChainOutputs, GltfDfgPngIsTheViewersLayout) {
    ScratchDir dir;
    writeSpotProbe(dir.file("spot.exr"), 64);
    ASSERT_EQ(lumibl(dir, "--quiet bake spot.exr -o out --brdf lambert --no-preview "
                          "--chain gltf --chain-size 16"),
              0)
        << lumibl_test::readText(dir.file("err.txt"));
    const json record = json::parse(lumibl_test::readText(dir.file("out/spot.irradiance.json")));
    ASSERT_EQ(record["dfg"]["gltf"]["png"], "dfg-gltf.png");
    EXPECT_EQ(record["dfg"]["gltf"]["size"], 128);
    const std::string path = dir.file("out/dfg-gltf.png");

    // 8-bit RGB, and no sRGB or gAMA chunk: a browser uploads the bytes as
    // they are (the IHDR chunk is followed by the pixels).
    const std::string bytes = lumibl_test::readText(path);
    ASSERT_GT(bytes.size(), 41u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(int(uint8_t(bytes[24])), 8);
    EXPECT_EQ(int(uint8_t(bytes[25])), 2);
    EXPECT_EQ(bytes.substr(37, 4), "IDAT");
    EXPECT_EQ(bytes.find("sRGB"), std::string::npos);
    EXPECT_EQ(bytes.find("gAMA"), std::string::npos);

    const lumImage::bake::ProbeFile png = lumImage::bake::loadProbe(path);
    const RgbImage& image = png.rgb();
    ASSERT_EQ(image.width, 128);
    ASSERT_EQ(image.height, 128);
    // The viewer uploads the PNG without a flip, so its first (top) row is
    // the texture's t = 0 row, and reads texture(lut, vec2(NdotV,
    // roughness)).rg: the texel of (mu, r) is column floor(mu 128) of the
    // file's row floor(r 128) from the top, which loadProbe (bottom row
    // first) holds in its row 127 - floor(r 128).
    const auto texel = [&](double mu, double r) {
        const int column = std::min(127, int(mu * 128)), row = std::min(127, int(r * 128));
        return image.pixels[size_t(127 - row) * 128 + size_t(column)];
    };
    RgbImage table;
    lumImage::computeDfgTable(128, table);
    const auto rounded = [](double v) { return int(std::lround(std::min(1.0, v) * 255.0)); };
    struct Sample {
        double mu, roughness;
    };
    for (const Sample& s : {Sample{0.02, 0.02}, Sample{0.95, 0.03}, Sample{0.5, 0.5},
                            Sample{0.1, 0.9}, Sample{0.99, 0.99}, Sample{0.3, 0.7}}) {
        SCOPED_TRACE(std::to_string(s.mu) + ", " + std::to_string(s.roughness));
        const FloatPixel3<float>& got = texel(s.mu, s.roughness);
        const int i = std::min(127, int(s.mu * 128)), j = std::min(127, int(s.roughness * 128));
        const FloatPixel3<float>& want = table.pixels[size_t(j) * 128 + size_t(i)];
        EXPECT_EQ(pngByte(got.r), rounded(want.r));
        EXPECT_EQ(pngByte(got.g), rounded(want.g));
        EXPECT_EQ(pngByte(got.b), 0);
        // And the integral itself at the texel's centre, within the rounding.
        const lumImage::DfgValue v = lumImage::evaluateDfg((i + 0.5) / 128, (j + 0.5) / 128);
        EXPECT_NEAR(pngByte(got.r) / 255.0, v.scale, 0.5 / 255 + 1e-6);
        EXPECT_NEAR(pngByte(got.g) / 255.0, v.bias, 0.5 / 255 + 1e-6);
    }
    // Every texel, the same way.
    size_t differ = 0;
    for (int j = 0; j < 128; ++j)
        for (int i = 0; i < 128; ++i) {
            const FloatPixel3<float>& got = image.pixels[size_t(127 - j) * 128 + size_t(i)];
            const FloatPixel3<float>& want = table.pixels[size_t(j) * 128 + size_t(i)];
            differ += pngByte(got.r) != rounded(want.r) || pngByte(got.g) != rounded(want.g) ||
                      pngByte(got.b) != 0;
        }
    EXPECT_EQ(differ, 0u);

    // Only the gltf chain writes it.
    ASSERT_EQ(lumibl(dir, "--quiet bake spot.exr -o fil --brdf lambert --no-preview "
                          "--chain filament --chain-size 16"),
              0);
    const json other = json::parse(lumibl_test::readText(dir.file("fil/spot.irradiance.json")));
    EXPECT_FALSE(other["dfg"].contains("gltf"));
    struct stat st;
    EXPECT_NE(stat(dir.file("fil/dfg-gltf.png").c_str(), &st), 0);
}

TEST(ChainOutputs, BadChainOptionsAreOneLineAndWriteNothing) {
    ScratchDir dir;
    writeSpotProbe(dir.file("spot.exr"), 64);
    struct Case {
        const char* args;
        const char* message;
        int status; // 2: the command line does not parse; 1: the bake refuses
    };
    const Case cases[] = {
        {"--chain gltf --chain-size 100", "chain size 100 is not a power of two from 16 to 2048",
         2},
        {"--chain gltf --chain-size 4096", "chain size 4096 is not a power of two from 16 to 2048",
         2},
        {"--chain gltf --chain-size 8", "chain size 8 is not a power of two from 16 to 2048", 2},
        {"--chain unity", "--chain: unity not in {filament,threejs,gltf}", 2},
        {"--chain gltf --chain threejs --chain gltf", "chain schedule gltf is given twice", 1},
        {"--chain gltf --chain-size 32",
         "spot.exr: the probe is 64 x 32 (latitude-longitude): a chain of base size 32 needs at "
         "least 128 pixels around the horizon and it has 64; use a chain size of at most 16",
         1},
    };
    for (const Case& c : cases) {
        const int status =
            lumibl(dir, std::string("bake spot.exr -o out --brdf lambert ") + c.args);
        const std::string err = lumibl_test::readText(dir.file("err.txt"));
        EXPECT_EQ(status, c.status) << c.args << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.args << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.args << ": " << err;
        EXPECT_EQ(lumibl_test::readText(dir.file("out.txt")), "") << c.args;
        EXPECT_FALSE(exists(dir.file("out"))) << c.args << ": something was written";
    }

    // The bake layer itself refuses the same, for hosts and the Python module.
    for (const std::vector<std::string>& keys :
         {std::vector<std::string>{"gltf", "gltf"}, std::vector<std::string>{"unity"}}) {
        std::string message;
        try {
            lumImage::bake::parseChainSchedules(keys);
        } catch (const lumImage::bake::Failure& f) {
            message = f.what();
        }
        EXPECT_FALSE(message.empty()) << keys.back();
    }
}

TEST(ChainOutputs, PanoramaWidthIsTheOneTheChainsAreMadeFrom) {
    // Told before the probe is turned; checked against the panorama made
    // after the turn.
    struct Case {
        int width, height;
        bool upIsY;
        double degrees;
    };
    const Case cases[] = {{128, 64, false, 0.0},
                          {128, 64, true, 0.0},
                          {96, 128, false, 0.0},
                          {96, 128, false, 45.0},
                          {4100, 2050, false, 10.0}};
    for (const Case& c : cases) {
        lumImage::bake::RawImage raw;
        raw.width = c.width;
        raw.height = c.height;
        raw.rgb.assign(size_t(c.width) * size_t(c.height) * 3, 1.0f);
        lumImage::bake::ProbeFile file;
        file.path = file.name = "probe";
        file.image = lumImage::bake::imageFromRaw(raw);
        lumImage::bake::Console console;
        lumImage::bake::LightingProbe probe = lumImage::bake::prepareProbe(file, console);
        lumImage::ProbeTurn turn;
        turn.upIsY = c.upIsY;
        turn.degrees = c.degrees;
        const int told = lumImage::bake::chainPanoramaWidth(probe, turn);
        lumImage::bake::turnLightingProbe(probe, turn);
        EXPECT_EQ(told, lumImage::bake::chainPanorama(probe)->image->width)
            << c.width << " x " << c.height << " turned " << c.upIsY << " " << c.degrees;
    }
}

TEST(ChainOutputs, CheckMeasuresEveryLevel) {
    ScratchDir dir;
    writeSpotProbe(dir.file("spot.exr"), 128);
    ASSERT_EQ(lumibl(dir, "bake spot.exr -o out --brdf lambert --no-preview --check --chain "
                          "threejs --chain-size 16"),
              0)
        << lumibl_test::readText(dir.file("err.txt"));
    const std::string out = lumibl_test::readText(dir.file("out.txt"));
    const json record = json::parse(lumibl_test::readText(dir.file("out/spot.irradiance.json")));
    const json& levels = record["chains"][0]["levels"];
    ASSERT_EQ(levels.size(), 2u); // three.js: mips down to 8 x 8
    EXPECT_GE(record["chains"][0]["checkSeconds"].get<double>(), 0.0);
    for (size_t l = 0; l < levels.size(); ++l) {
        const int size = levels[l]["size"];
        const std::string line = "check chain threejs level " + std::to_string(l) + " (" +
                                 std::to_string(size) + " px, roughness ";
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        const json& check = levels[l]["check"];
        EXPECT_EQ(check["texels"], std::min(lumImage::bake::kChainCheckTexels, 6 * size * size));
        // The figures compare the texels the file holds with the convolution at
        // their own directions: a level read in another frame or order would
        // be off by about the spot's whole light. (The chain's accuracy is
        // measured in the lighting tests.)
        EXPECT_LT(check["relativeRms"].get<double>(), 5e-2) << l;
        EXPECT_GE(check["relativeRms"].get<double>(), 0.0) << l;
        EXPECT_LT(check["relativeMax"].get<double>(), 0.5) << l;
    }
}

TEST(ChainOutputs, KtxParseReadsWhatTheRecordSays) {
    const std::string cache = LUMIBL_KTX_PARSE_CACHE;
    std::string why;
    if (!lumibl_test::ktxParseInstalled(cache, why))
        GTEST_SKIP() << why;
    ScratchDir dir;
    writeSpotProbe(dir.file("spot.exr"), 128);
    ASSERT_EQ(lumibl(dir, "--quiet bake spot.exr -o out --brdf lambert --no-preview --chain "
                          "gltf --chain filament --chain threejs --chain-size 16"),
              0)
        << lumibl_test::readText(dir.file("err.txt"));
    const json record = json::parse(lumibl_test::readText(dir.file("out/spot.irradiance.json")));
    struct File {
        std::string name;
        std::vector<int> sizes;
        int faces;
        std::string schedule; // empty for the DFG table
    };
    std::vector<File> files = {{"dfg.ktx2", {128}, 1, ""}};
    for (const json& chain : record["chains"]) {
        File f{chain["file"], {}, 6, chain["schedule"]};
        for (const json& level : chain["levels"])
            f.sizes.push_back(level["size"]);
        files.push_back(f);
        files.push_back(
            {chain["irradiance"]["file"], {chain["irradiance"]["size"]}, 6, chain["schedule"]});
    }
    ASSERT_EQ(files.size(), 7u);
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const std::string json = dir.file("k.json");
        ASSERT_EQ(run("node '" LUMIBL_KTX_PARSE_SCRIPT "' '" + cache + "' '" +
                      dir.file("out/" + f.name) + "' >'" + json + "' 2>'" + json + ".err'"),
                  0)
            << lumibl_test::readText(json + ".err");
        const nlohmann::json k = nlohmann::json::parse(lumibl_test::readText(json));
        const nlohmann::json& h = k["header"];
        EXPECT_EQ(h["vkFormat"], 97);
        EXPECT_EQ(h["pixelWidth"], f.sizes[0]);
        EXPECT_EQ(h["pixelHeight"], f.sizes[0]);
        EXPECT_EQ(h["faceCount"], f.faces);
        EXPECT_EQ(h["layerCount"], 0);
        EXPECT_EQ(h["levelCount"], f.sizes.size());
        ASSERT_EQ(k["levels"].size(), f.sizes.size());
        for (size_t l = 0; l < f.sizes.size(); ++l)
            EXPECT_EQ(k["levels"][l]["byteLength"],
                      size_t(f.faces) * size_t(f.sizes[l]) * size_t(f.sizes[l]) * 8)
                << l;
        EXPECT_EQ(k["keyValue"]["KTXorientation"], "rd");
        if (!f.schedule.empty()) {
            EXPECT_EQ(k["keyValue"]["lumImage.schedule"], f.schedule + std::string(1, '\0'));
        }
        EXPECT_TRUE(k["rewrittenSame"].get<bool>());
    }
}

} // namespace
