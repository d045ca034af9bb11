// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// three.js r188 in headless Chromium lights a scene with a baked `threejs`
// chain through examples/threejs/lumimage-chain.js: what its materials read
// from scene.environment (getIBLRadiance at each level's roughness,
// getIBLIrradiance) equals the chain's texels, a mirrored or turned chain
// does not; a row of spheres lit by it matches the row three lights with its
// own PMREM of the probe, and the pictures are saved; the example page renders;
// the browser logs no warning or error. Skipped, with the
// reason, without node, npm (or network for the first install) or Chromium.
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using lumibl_test::ScratchDir;
using json = nlohmann::json;

namespace {

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Chromium's own binary (Debian's `chromium` is a wrapper script around it),
/// else the one on the PATH; empty when there is none.
std::string findChromium() {
    for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

/// three, ktx-parse and puppeteer-core from npm, installed once into the
/// build folder: true when they are there, else false with the reason.
bool browserPackages(const std::string& cache, std::string& why) {
    if (shell("node --version >/dev/null 2>&1") != 0) {
        why = "node is not installed";
        return false;
    }
    const char* wanted[] = {"three", "ktx-parse", "puppeteer-core"};
    bool all = true;
    for (const char* name : wanted)
        all = all && access((cache + "/node_modules/" + name + "/package.json").c_str(), R_OK) == 0;
    if (all)
        return true;
    if (shell("npm --version >/dev/null 2>&1") != 0) {
        why = "npm is not installed";
        return false;
    }
    if (shell("npm install --silent --no-audit --no-fund --prefix '" + cache +
              "' three@0.188.0 ktx-parse@2.0.0 puppeteer-core@26.3.0 >'" + cache + ".log' 2>&1") !=
        0) {
        why = "npm could not install three, ktx-parse and puppeteer-core (no network?); see " +
              cache + ".log";
        return false;
    }
    return true;
}

} // namespace

TEST(ThreeJsBrowser, MaterialsReadTheChainAsItIs) {
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium)";
    const std::string cache = LUMIBL_BROWSER_CACHE;
    std::string why;
    if (!browserPackages(cache, why))
        GTEST_SKIP() << why;

    // The default probe, with its low sun: nothing about it is symmetric. A 64
    // chain for the texels, a 256 one (three's own PMREM size) for the spheres.
    ScratchDir dir;
    for (const char* size : {"64", "256"}) {
        const lumibl_test::ToolRun bake = lumibl_test::runLumibl(
            dir, {"bake", "--chain", "threejs", "--chain-size", size, "--no-preview", "--brdf",
                  "lambert", "-o", dir.file(size)});
        ASSERT_EQ(bake.status, 0) << bake.err;
    }
    const std::string chain = dir.file("64/sunset-1024-chain-threejs.ktx2");
    const std::string record = dir.file("64/sunset-1024.irradiance.json");
    const std::string sphereChain = dir.file("256/sunset-1024-chain-threejs.ktx2");
    const std::string images = LUMIBL_BROWSER_IMAGES;
    const std::string out = dir.file("browser.json");
    ASSERT_EQ(shell("mkdir -p '" + images +
                    "' && timeout 120 node '" LUMIBL_TEST_SOURCE_DIR "/threejs_browser.mjs' '" +
                    cache + "/node_modules' '" + chromium +
                    "' '" LUMIBL_THREEJS_EXAMPLE_DIR "' '" LUMIBL_TEST_SOURCE_DIR "' '" + chain +
                    "' '" + record + "' '" + dir.path() + "' '" LUMIBL_DEFAULT_PROBE "' '" +
                    sphereChain + "' '" + images + "' >'" + out + "' 2>'" + out + ".err'"),
              0)
        << lumibl_test::readText(out + ".err");
    const json report = json::parse(lumibl_test::readText(out));

    EXPECT_EQ(report["revision"], "188");
    EXPECT_TRUE(report["exampleRendered"].get<bool>());
    // The snippet of docs/engines.md, run as written, lights its scene with
    // the chain itself.
    ASSERT_TRUE(report.contains("snippet")) << report.dump();
    EXPECT_TRUE(report["snippet"]["pmrem"].get<bool>());
    EXPECT_EQ(report["snippet"]["objects"].get<int>(), 1);
    for (const json& entry : report["log"]) {
        const std::string type = entry["type"];
        EXPECT_TRUE(type != "warn" && type != "warning" && type != "error" && type != "assert" &&
                    type != "pageerror" && type != "requestfailed")
            << type << ": " << entry["text"].get<std::string>();
    }
    const json& ours = report["variants"]["chain"];
    // three took the texture as its PMREM (no pass made another) with the
    // chain's four levels.
    EXPECT_TRUE(ours["sameTexture"].get<bool>());
    EXPECT_EQ(ours["maxLod"], 3);
    for (size_t i = 0; i < ours["perLevel"].size(); ++i)
        EXPECT_LE(ours["perLevel"][i]["worst"].get<double>(), 0.002) << "level " << i;
    EXPECT_LE(ours["irradiance"]["worst"].get<double>(), 0.002);

    // The same light mirrored in x, or turned half about +Y, is read elsewhere.
    for (const char* name : {"mirrored", "turned"}) {
        const json& wrong = report["variants"][name];
        for (size_t i = 0; i < wrong["perLevel"].size(); ++i) {
            const json& level = wrong["perLevel"][i];
            EXPECT_GT(level["over"].get<int>(), level["count"].get<int>() / 2)
                << name << " level " << i;
        }
        EXPECT_GT(wrong["irradiance"]["over"].get<int>(),
                  wrong["irradiance"]["count"].get<int>() / 2)
            << name;
    }

    // Spheres at roughness 0 ... 1 lit by the 256 chain look like those lit by
    // three's own PMREM of the probe (itself a few per cent off the exact
    // integral); mirrored or turned, the sun and the town land elsewhere.
    const double roughness[] = {0, 0.25, 0.5, 0.75, 1};
    for (int i = 0; i < 5; ++i) {
        const json& sphere = report["spheres"]["chain"][i];
        EXPECT_GT(sphere["pixels"].get<int>(), 10000);
        EXPECT_LE(sphere["relativeRms"].get<double>(), 0.15) << "roughness " << roughness[i];
        for (const char* name : {"mirrored", "turned"})
            EXPECT_GT(report["spheres"][name][i]["relativeRms"].get<double>(), 0.15)
                << name << " roughness " << roughness[i];
    }
}
