// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake over several probes in one process: each probe's files are the
// bytes a bake of that probe alone writes, whatever the number of jobs; a
// probe that fails leaves the others alone; folders stand for the probes in
// them; outputs that would share a folder are refused before anything is
// baked.
#include "TestFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using lumibl_test::readText;
using lumibl_test::ScratchDir;
using nlohmann::json;

namespace {

using lumibl_test::ToolRun;

/// Runs lumibl (no shell) in `cwd`, with the table cache inside `dir`.
ToolRun runTool(const ScratchDir& dir, const std::string& cwd,
                const std::vector<std::string>& args) {
    lumibl_test::ToolRunOptions options;
    options.cwd = cwd;
    return lumibl_test::runLumibl(dir, args, options);
}

/// The names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> names(const std::string& folder) {
    return lumibl_test::listFolder(folder);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/// Every file of folder `a` has the bytes of the same file in `b`, and they
/// hold the same names.
void expectSameFiles(const std::string& a, const std::string& b) {
    SCOPED_TRACE(a + " against " + b);
    ASSERT_FALSE(names(a).empty());
    EXPECT_EQ(names(a), names(b));
    for (const std::string& n : names(a))
        EXPECT_TRUE(readText(a + "/" + n) == readText(b + "/" + n)) << n << " differs";
}

const char* const kProbes[] = {"city", "courtyard", "forest", "studio", "sunset"};

/// Small copies of the repository's probes (64 x 32), made once: in/NAME.exr.
class BatchBake : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ScratchDir();
        mkdir(dir_->file("in").c_str(), 0755);
        for (const char* p : kProbes) {
            const ToolRun r =
                runTool(*dir_, dir_->path(),
                        {"convert", std::string(LUMIMAGE_PROBE_DIR) + "/" + p + ".exr",
                         "in/" + std::string(p) + ".exr", "--size", "64"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    /// A fresh working folder in the scratch folder, beside in/.
    static std::string workFolder(const std::string& name) {
        const std::string path = dir_->file(name);
        mkdir(path.c_str(), 0755);
        return path;
    }

    static ScratchDir* dir_;
};

ScratchDir* BatchBake::dir_ = nullptr;

} // namespace

TEST_F(BatchBake, ACorruptProbeFailsAloneAndTheOthersAreTheBytesOfSingleBakes) {
    // A truncated OpenEXR file between two good probes. The batch and the
    // single bakes run in sibling folders with the same relative paths, so
    // that their lines, documents and files can be compared whole.
    const std::string good = readText(dir_->file("in/city.exr"));
    lumibl_test::writeBytes(dir_->file("in-broken.exr"),
                            std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    const std::string batch = workFolder("corrupt-batch"), single = workFolder("corrupt-single");
    const std::vector<std::string> common = {"--brdf",  "phong:8", "--brdf",
                                             "lambert", "--save",  "lighting.pkt"};
    std::vector<std::string> args = {
        "bake", "../in/city.exr", "../in-broken.exr", "../in/studio.exr", "-o", "out", "--jobs",
        "2"};
    args.insert(args.end(), common.begin(), common.end());

    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    const ToolRun summaryRun = runTool(*dir_, batch, jsonArgs);
    EXPECT_EQ(summaryRun.status, 1) << summaryRun.err;
    const json summary = json::parse(summaryRun.out);
    EXPECT_EQ(summary["baked"], 2);
    EXPECT_EQ(summary["failed"], 1);
    ASSERT_EQ(summary["probes"].size(), 3u);
    const json& broken = summary["probes"][1];
    EXPECT_EQ(broken["path"], "../in-broken.exr");
    EXPECT_EQ(broken["status"], "failed");
    EXPECT_NE(broken["error"].get<std::string>().find("../in-broken.exr: truncated or corrupt"),
              std::string::npos)
        << broken["error"];
    EXPECT_NE(summaryRun.err.find("in-broken: failed: ../in-broken.exr: truncated or corrupt"),
              std::string::npos)
        << summaryRun.err;
    EXPECT_NE(summaryRun.err.find("lumibl: error: 1 of 3 probes failed (in-broken)"),
              std::string::npos)
        << summaryRun.err;
    // Nothing of the failed probe is left behind.
    EXPECT_TRUE(names(batch + "/out/in-broken").empty());

    // The same batch without --json: each probe's lines in the order of the
    // probes, as its own bake prints them.
    const ToolRun linesRun = runTool(*dir_, batch, args);
    EXPECT_EQ(linesRun.status, 1);
    std::string expectedLines;
    for (const char* name : {"city", "studio"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> one = {"bake", std::string("../in/") + name + ".exr", "-o",
                                        std::string("out/") + name};
        one.insert(one.end(), common.begin(), common.end());
        one[one.size() - 1] = std::string("out/") + name + "/lighting.pkt";
        const ToolRun lines = runTool(*dir_, single, one);
        ASSERT_EQ(lines.status, 0) << lines.err;
        expectedLines += lines.out;
        one.push_back("--json");
        const ToolRun doc = runTool(*dir_, single, one);
        ASSERT_EQ(doc.status, 0) << doc.err;
        const json& entry = summary["probes"][name == std::string("city") ? 0 : 2];
        EXPECT_EQ(entry["status"], "baked");
        EXPECT_EQ(entry["output"], std::string("out/") + name);
        EXPECT_EQ(entry["result"], json::parse(doc.out));
        expectSameFiles(batch + "/out/" + name, single + "/out/" + name);
    }
    EXPECT_EQ(linesRun.out, expectedLines);
}

TEST_F(BatchBake, AFolderStandsForItsProbesAndTheJobCountChangesNoByte) {
    // The folder holds the five probes, a file that is not a probe, a hidden
    // file and a folder of its own: only the probes are baked, in the order
    // of their names, and the bytes do not depend on --jobs.
    const std::string folder = workFolder("mixed");
    for (const char* p : kProbes)
        lumibl_test::writeBytes(folder + "/" + p + ".exr",
                                lumibl_test::readBytes(dir_->file("in/") + p + ".exr"));
    lumibl_test::writeBytes(folder + "/notes.txt", {'h', 'i'});
    lumibl_test::writeBytes(folder + "/.hidden.exr", lumibl_test::readBytes(folder + "/city.exr"));
    mkdir((folder + "/inner.exr").c_str(), 0755);
    lumibl_test::writeBytes(folder + "/inner.exr/deep.exr",
                            lumibl_test::readBytes(folder + "/city.exr"));

    std::string firstLines;
    for (const char* jobs : {"1", "4", "default"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string work = workFolder(std::string("jobs-") + jobs);
        std::vector<std::string> args = {"bake", "../mixed/", "-o", "out", "--brdf", "ggx:0.5"};
        if (std::string(jobs) != "default")
            args.insert(args.end(), {"--jobs", jobs});
        const ToolRun r = runTool(*dir_, work, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names(work + "/out"),
                  (std::vector<std::string>{"city", "courtyard", "forest", "studio", "sunset"}));
        // Each probe's summary line comes first in its group, in name order.
        size_t at = 0;
        for (const char* p : kProbes) {
            const size_t found = r.out.find(std::string("probe ") + p + ":", at);
            EXPECT_NE(found, std::string::npos) << p;
            at = found == std::string::npos ? at : found;
        }
        EXPECT_NE(r.err.find("lumibl: [5/5] "), std::string::npos) << r.err;
        if (firstLines.empty()) {
            firstLines = r.out;
            continue;
        }
        EXPECT_EQ(r.out, firstLines);
        for (const char* p : kProbes)
            expectSameFiles(work + "/out/" + p, dir_->file("jobs-1/out/") + p);
    }

    // A folder of one probe is still a batch: the probe gets its folder.
    const std::string lone = workFolder("lone");
    lumibl_test::writeBytes(lone + "/sky.exr", lumibl_test::readBytes(folder + "/city.exr"));
    const ToolRun r =
        runTool(*dir_, dir_->path(), {"bake", "lone", "-o", "lone-out", "--brdf", "lambert"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(dir_->file("lone-out")), std::vector<std::string>{"sky"});
}

TEST_F(BatchBake, RefusesBeforeBakingAnything) {
    const std::string work = workFolder("refusals");
    mkdir((work + "/empty").c_str(), 0755);
    mkdir((work + "/other").c_str(), 0755);
    lumibl_test::writeBytes(work + "/other/city.hdr", {'x'});
    lumibl_test::writeBytes(work + "/empty/readme.txt", {'x'});
    struct Case {
        std::vector<std::string> args;
        const char* message; // in standard error
        bool parseError = false;
    };
    const std::vector<Case> cases = {
        {{"../in/city.exr", "other/city.hdr"},
         "other/city.hdr: would share the output folder out/city with ../in/city.exr"},
        {{"../in/city.exr", "../in/studio.exr", "../in/city.exr"},
         "would share the output folder out/city"},
        {{"../in/", "../in/studio.exr"}, "would share the output folder out/studio"},
        {{"empty"}, "empty: no probe files in this folder"},
        {{"../in/city.exr", "../in/studio.exr", "--jobs", "0"}, "--jobs", true},
        {{"../in/city.exr", "../in/studio.exr", "--jobs", "-3"}, "--jobs", true},
        {{"../in/city.exr", "../in/studio.exr", "--save", "packets/"}, "needs a file name"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"bake", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = runTool(*dir_, work, args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (!c.parseError) {
            // One line, as every error of the tool.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("lumibl: error: ", 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(exists(work + "/out")) << "something was baked";
    }
}
