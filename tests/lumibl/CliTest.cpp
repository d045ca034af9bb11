// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lumibl executable as a user meets it: exit codes, one-line errors,
// outputs that are never left half-written, --json and the default probe.
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb/stb_image.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>

// POSIX leaves the declaration of environ to the program. runOnTerminal hands it to posix_spawn,
// so that child inherits this process's environment unchanged.
extern char** environ;

using lumibl_test::readBytes;
using lumibl_test::readText;
using lumibl_test::ScratchDir;
using lumibl_test::writeBytes;

namespace {

using lumibl_test::ToolRun;

/// Runs lumibl with the arguments (no shell), standard error not a terminal,
/// and a private cache folder so that nothing outside `dir` is touched.
ToolRun lumibl(const ScratchDir& dir, const std::vector<std::string>& args) {
    return lumibl_test::runLumibl(dir, args);
}

// Counts newline characters, so an unfinished last line does not count: "error" gives 0 and
// "a\nb\n" gives 2. A result of 1 therefore also means that a newline was written.
int lineCount(const std::string& s) {
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

std::string probe(const char* name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name;
}

} // namespace

TEST(LumiblCli, EverySubcommandHasHelp) {
    ScratchDir dir;
    for (const char* sub : {"bake", "preview", "convert", "info", "rotation-table", "inspect"}) {
        const ToolRun r = lumibl(dir, {sub, "--help"});
        EXPECT_EQ(r.status, 0) << sub;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << ": " << r.out;
    }
    // Only a non-zero status is asked for here; the status and wording of usage errors are pinned
    // in CommandLineTest.cpp.
    EXPECT_NE(lumibl(dir, {}).status, 0);
    EXPECT_NE(lumibl(dir, {"frobnicate"}).status, 0);
    EXPECT_NE(lumibl(dir, {"bake", "--brdf", "blinn:3"}).status, 0);
}

// All the failing command lines share one scratch folder, so whatever a single run leaves behind
// or overwrites shows in the checks after the loop.
TEST(LumiblCli, BadInputsFailWithOneLineAndTouchNoOutput) {
    ScratchDir dir;
    const std::string good = probe("studio.exr");
    const std::vector<uint8_t> goodBytes = readBytes(good);
    // With an empty probe cut.exr would be empty too, and its cases would meet the "file is empty"
    // error instead of the truncation they are about.
    ASSERT_FALSE(goodBytes.empty()) << good;
    writeBytes(dir.file("empty.exr"), {});
    writeBytes(dir.file("text.exr"), {'h', 'i', '\n'});
    // The first third keeps the start of the file, so it is still recognised as OpenEXR and fails
    // for its missing data, not for its format.
    writeBytes(dir.file("cut.exr"),
               std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + goodBytes.size() / 3));
    // A PFM header of 12 bytes: colour, 30 by 20 pixels, and a negative scale, which means
    // little-endian floats.
    std::vector<uint8_t> wide = {'P', 'F', '\n', '3', '0', ' ', '2', '0', '\n', '-', '1', '\n'};
    // Adds 7200 zero bytes, three 4-byte floats for each of the 600 pixels. The file is complete,
    // so the 3:2 shape is what is left to refuse.
    wide.resize(wide.size() + 30 * 20 * 12);
    writeBytes(dir.file("wide.pfm"), wide);

    // An earlier result that must survive every failed run.
    const std::string out = dir.file("out");
    mkdir(out.c_str(), 0755);
    // This is the name a bake of studio.exr into `out` would write, so the last case, which bakes
    // that probe with a bad rotation table, would replace it if it wrote anything.
    const std::string keep = out + "/studio.irradiance.json";
    writeBytes(keep, {'{', '}', '\n'});
    const std::string converted = dir.file("converted.exr");
    writeBytes(converted, {'o', 'l', 'd'});

    // `file` is the text that must directly follow "lumibl: error: ". It is usually a path, but
    // can be an option with its value, or a path with the whole message.
    struct Case {
        std::vector<std::string> args;
        std::string file;
        // Searched for anywhere in the error. An empty string is found in every text, so the case
        // that has one rests on `file` alone.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"bake", dir.file("missing.exr"), "-o", out}, dir.file("missing.exr"), "cannot open"},
        {{"bake", dir.file("empty.exr"), "-o", out}, dir.file("empty.exr"), "file is empty"},
        // --brdf takes one value each time: the probe after it stays the probe.
        {{"bake", "--brdf", "phong:8", dir.file("missing.exr")},
         dir.file("missing.exr"),
         "cannot open"},
        {{"bake", dir.file("text.exr"), "-o", out},
         dir.file("text.exr"),
         "unsupported file format"},
        {{"bake", dir.file("cut.exr"), "-o", out}, dir.file("cut.exr"), "truncated or corrupt"},
        {{"bake", dir.file("wide.pfm"), "-o", out},
         dir.file("wide.pfm"),
         "unsupported probe shape"},
        {{"info", dir.file("cut.exr")}, dir.file("cut.exr"), "truncated or corrupt"},
        {{"convert", dir.file("cut.exr"), converted}, dir.file("cut.exr"), "truncated"},
        {{"convert", good, dir.file("out.tiff")},
         dir.file("out.tiff"),
         "unsupported output format"},
        {{"convert", good, converted, "--layout", "cross", "--size", "100"},
         "--size 100",
         "divisible by 3"},
        {{"inspect", dir.file("text.exr")}, dir.file("text.exr") + ": is not a packet file", ""},
        {{"inspect", dir.file("missing.lum")}, dir.file("missing.lum"), "cannot open"},
        {{"rotation-table", out}, out, "is a directory"},
        {{"rotation-table", dir.file("no/such/table.txt")},
         dir.file("no/such/table.txt"),
         "cannot write"},
        {{"bake", good, "-o", out, "--rotation-table", dir.file("text.exr")},
         dir.file("text.exr"),
         "rotation table"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        // The checks below are the same lines for every case; the trace adds the command line to a
        // failure so that the case can be told.
        SCOPED_TRACE(shown);
        const ToolRun r = lumibl(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        // rfind with position 0 can match only at the start of the text, so this is a prefix test:
        // 0 on a match, npos otherwise.
        EXPECT_EQ(r.err.rfind("lumibl: error: " + c.file, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_EQ(readText(keep), "{}\n");
    EXPECT_EQ(readText(converted), "old");
    std::vector<std::string> left = dir.list();
    std::sort(left.begin(), left.end());
    // Only what the test itself created may remain: neither out.tiff nor the folder `no` from the
    // failing cases.
    EXPECT_EQ(left, (std::vector<std::string>{"converted.exr", "cut.exr", "empty.exr", "out",
                                              "text.exr", "wide.pfm"}));
}

// Follows one bake through all its results: the summary on standard output, the irradiance record
// on disk, and the packet, which is read back with inspect and compared with the record.
TEST(LumiblCli, BakesTheDefaultProbeSavesAndInspects) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    const std::string packet = dir.file("light.lum");
    const ToolRun bake =
        lumibl(dir, {"--json", "bake", "-o", out, "--brdf", "phong:8", "--save", packet});
    ASSERT_EQ(bake.status, 0) << bake.err;
    EXPECT_EQ(bake.err.find('\r'), std::string::npos) << "a progress bar on a file: " << bake.err;
    // parse throws on text before or after the document, which fails the test, so standard output
    // must hold the JSON and nothing else.
    const nlohmann::json summary = nlohmann::json::parse(bake.out);
    EXPECT_EQ(summary["probe"]["width"], 1024);
    EXPECT_EQ(summary["probe"]["layout"], "latlong");
    const std::vector<std::string> written = summary["written"];
    // The order counts, because whole vectors are compared: the packet comes last. The colon of
    // "phong:8" becomes a dash in the file name.
    const std::vector<std::string> expected = {out + "/sunset-1024.phong-8.exr",
                                               out + "/sunset-1024.irradiance.json",
                                               out + "/sunset-1024.preview.png", packet};
    EXPECT_EQ(written, expected);

    const nlohmann::json record =
        nlohmann::json::parse(readText(out + "/sunset-1024.irradiance.json"));
    EXPECT_EQ(record["probe"]["name"], "sunset-1024");
    for (const char* c : {"red", "green", "blue"}) {
        // Nine coefficients are the spherical harmonic bands 0 to 2: 1 + 3 + 5.
        EXPECT_EQ(record["irradiance"]["coefficients"][c].size(), 9u);
        EXPECT_EQ(record["irradiance"]["matrices"][c].size(), 4u);
        // L00 of radiance / pi over a probe whose mean is about 0.5.
        const double l00 = record["irradiance"]["coefficients"][c][0];
        // For a constant radiance of 0.5 the value would be 0.5 * 4 pi * 0.2821 / pi, about 0.56.
        // The wide limits catch a lost or doubled factor of pi, not small changes.
        EXPECT_GT(l00, 0.2);
        EXPECT_LT(l00, 2.0);
    }
    EXPECT_EQ(record["specular"][0]["brdf"], "phong:8");

    const ToolRun inspect = lumibl(dir, {"--json", "inspect", packet});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    const nlohmann::json held = nlohmann::json::parse(inspect.out);
    EXPECT_TRUE(held["usable"].get<bool>());
    EXPECT_EQ(held["probe"]["width"], 1024);
    // An assertion that stops the test, because `held` is const and indexing a const JSON array
    // past its end is undefined.
    ASSERT_EQ(held["specularMaps"].size(), 1u);
    EXPECT_EQ(held["specularMaps"][0]["brdf"], "phong:8");
    EXPECT_EQ(held["specularMaps"][0]["width"], 200);
    // Compares the numbers exactly, without a tolerance: the matrices must come through the packet
    // unchanged.
    EXPECT_EQ(held["irradiance"]["matrices"], record["irradiance"]["matrices"]);

    // A packet cut short is refused with one line, not half read.
    const std::vector<uint8_t> bytes = readBytes(packet);
    writeBytes(dir.file("cut.lum"),
               std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    const ToolRun cut = lumibl(dir, {"inspect", dir.file("cut.lum")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(lineCount(cut.err), 1) << cut.err;
    EXPECT_EQ(cut.err.rfind("lumibl: error: " + dir.file("cut.lum") + ": is truncated", 0), 0u)
        << cut.err;
    EXPECT_TRUE(cut.out.empty());
}

TEST(LumiblCli, AFailedSaveLeavesEveryEarlierOutputAsItWas) {
    ScratchDir dir;
    const std::string out = dir.file("out");
    mkdir(out.c_str(), 0755);
    // The default probe's bake would write this very file, so its old content shows whether
    // outputs were put in place before the last one was known to succeed.
    const std::string json = out + "/sunset-1024.irradiance.json";
    writeBytes(json, {'o', 'l', 'd'});
    // The packet's folder does not exist: the bake computes everything and
    // then cannot stage its last output.
    const ToolRun r = lumibl(dir, {"bake", "-o", out, "--brdf", "lambert", "--no-preview", "--save",
                                   dir.file("nowhere/light.lum")});
    EXPECT_EQ(r.status, 1);
    // Notes (the default probe) may come first; the error is the last line.
    const size_t last = r.err.rfind('\n', r.err.size() - 2);
    // The search above starts before the final newline, so `last` is the newline that ends the
    // previous line, or npos if the error stands alone. For "note\nerror\n" it starts at index 9,
    // finds 4, and the last line is "error\n".
    const std::string lastLine = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(lastLine.rfind("lumibl: error: " + dir.file("nowhere/light.lum"), 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(readText(json), "old");
    std::vector<std::string> names;
    if (DIR* d = opendir(out.c_str())) {
        // Names with a leading dot are kept when longer than two characters, so a hidden temporary
        // file left in the folder would fail the comparison below.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                names.push_back(e->d_name);
        closedir(d);
    }
    names.erase(std::remove(names.begin(), names.end(), std::string("..")), names.end());
    names.erase(std::remove(names.begin(), names.end(), std::string(".")), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"sunset-1024.irradiance.json"});
}

TEST(LumiblCli, InfoReportsTheProbe) {
    ScratchDir dir;
    const ToolRun r = lumibl(dir, {"--json", "info", probe("city.exr")});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["width"], 1024);
    EXPECT_EQ(j["height"], 512);
    EXPECT_EQ(j["layout"], "latlong");
    EXPECT_EQ(j["samples"], "float RGB");
    // A stop is a factor of two, so more than 10 stops is a contrast above 1024 to 1, beyond what
    // 8-bit samples hold linearly.
    EXPECT_GT(j["dynamicRangeStops"].get<double>(), 10.0);
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(LumiblCli, PreviewOfTheDefaultProbeMatchesItsGoldenPicture) {
    // The preview is the one output judged by eye; its golden copy was checked
    // by looking at it (sky above, sun right of the centre on the horizon,
    // the rougher sphere blurrier). Set LUMIBL_UPDATE_GOLDEN=1 to replace it
    // after a deliberate change, and look at the new one.
    const std::string golden =
        std::string(LUMIMAGE_SOURCE_DIR) + "/tests/lumibl/golden/default-preview.png";
    ScratchDir dir;
    const std::string made = dir.file("preview.png");
    const ToolRun r =
        lumibl(dir, {"-q", "preview", "--brdf", "phong:8", "--brdf", "ggx:0.8", "-o", made});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the presence of the variable counts, so even the value 0 replaces the picture. This
    // comes before the golden file is read, so it also works when there is none yet.
    if (std::getenv("LUMIBL_UPDATE_GOLDEN")) {
        writeBytes(golden, readBytes(made));
        GTEST_SKIP() << "golden picture replaced: " << golden;
    }
    const std::vector<uint8_t> a = readBytes(made), b = readBytes(golden);
    int wa = 0, ha = 0, ca = 0, wb = 0, hb = 0, cb = 0;
    // The last argument asks for three channels whatever the file stores, so both buffers hold
    // width * height * 3 bytes; `ca` and `cb` only receive the files' own channel counts.
    unsigned char* pa = stbi_load_from_memory(a.data(), int(a.size()), &wa, &ha, &ca, 3);
    unsigned char* pb = stbi_load_from_memory(b.data(), int(b.size()), &wb, &hb, &cb, 3);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(ha, hb);
    // The size checks above do not stop the test, so without this condition the loop could read
    // past the end of the smaller picture.
    if (wa == wb && ha == hb) {
        const size_t n = size_t(wa) * size_t(ha) * 3;
        double total = 0;
        size_t far = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = std::abs(int(pa[i]) - int(pb[i]));
            total += d;
            far += d > 16;
        }
        // The two limits catch different faults. A shift of 2 levels everywhere has a mean of 2
        // and fails here, though no sample is off by more than 16. A patch of 2% of the samples
        // off by 20 has a mean of only 0.4, but fails the share below.
        EXPECT_LT(total / double(n), 1.5) << "mean difference in 8-bit levels";
        EXPECT_LT(double(far) / double(n), 0.01) << "share of samples off by more than 16";
    }
    stbi_image_free(pa);
    stbi_image_free(pb);
}

namespace {

/// Runs lumibl with standard error on a pseudo-terminal; returns what the
/// terminal showed, or "exit N" text when it failed.
std::string runOnTerminal(const std::vector<std::string>& extra) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must both succeed before the other side of the terminal can be opened,
    // which the child does when it starts.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no pseudo-terminal";
    // ptsname returns a buffer that a later call may overwrite, so the name is copied.
    const std::string slave = ptsname(master);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded, so what is read from the terminal comes from standard error
    // alone.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    std::vector<std::string> args = {LUMIBL_EXE};
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers refer to the strings in `args`, which must not change or go away before the
    // spawn; the null added at the end marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, and `pid` is meaningful only
    // when it returns 0.
    const int spawned = posix_spawn(&pid, LUMIBL_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        close(master);
        return "cannot start lumibl";
    }
    // Drain the terminal while the tool runs, so that it never blocks on it.
    std::string seen;
    char buffer[4096];
    int status = 0;
    bool exited = false;
    // Output goes first: as long as bytes arrive the loop reads on, and only a pass without any
    // looks at the process.
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        // The timeout also paces the check for exit: up to 200 ms while the tool runs, 50 ms for
        // what remains afterwards. poll also returns for a hang-up, where read gives no bytes and
        // the pass falls through.
        if (poll(&p, 1, exited ? 50 : 200) > 0) {
            const ssize_t n = read(master, buffer, sizeof(buffer));
            if (n > 0) {
                seen.append(buffer, size_t(n));
                continue;
            }
        }
        // The exit is noticed at the end of one pass and acted on here in a later one, so text
        // written just before the exit is still polled for and read.
        if (exited)
            break;
        // With WNOHANG waitpid returns 0 while the tool runs and its pid once it has ended,
        // filling `status`. It is not called again after that, as the process is already reaped.
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(master);
    // The number printed is the raw wait status, not the exit code; on Linux an exit code of 1
    // reads as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit " + std::to_string(status) + ": " + seen;
    return seen;
}

} // namespace

TEST(LumiblCli, ProgressIsDrawnOnATerminalOnly) {
    ScratchDir dir;
    const std::vector<std::string> bake = {"bake",   "-o",      dir.file("out"),
                                           "--brdf", "lambert", "--no-preview"};
    const std::string shown = runOnTerminal(bake);
    EXPECT_NE(shown.find("specular lambert ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    // The bar clears its line when it is done.
    EXPECT_NE(shown.find("\r\033[K"), std::string::npos) << shown;

    std::vector<std::string> quiet = {"--quiet"};
    quiet.insert(quiet.end(), bake.begin(), bake.end());
    // An empty string also means success, because a failed run returns text beginning with "exit".
    EXPECT_EQ(runOnTerminal(quiet), "");
}

// A table whose block is the wrong rotation is refused in one line that names
// the band and the polar sample, without --verbose.
TEST(LumiblCli, ADamagedRotationTableIsNamedByBandAndSample) {
    ScratchDir dir;
    // The table comes from the build folder, so the build must have produced it before this test
    // runs.
    const std::string good =
        readText(std::string(LUMIMAGE_BINARY_DIR) + "/share/lumImage/rotations.txt");
    // The writer puts each block's header on a line of its own, then its rows:
    // the rows of band 2's samples 5 and 6 exchanged.
    const size_t five = good.find("\n2 5\n") + 5, six = good.find("\n2 6\n") + 5;
    const size_t fiveEnd = good.find("\n2 6\n") + 1, sixEnd = good.find("\n2 7\n") + 1;
    // A header that is not found gives npos, and npos + 1 wraps to 0; without "2 6" `fiveEnd` is
    // therefore 0 and the test stops before cutting the text.
    ASSERT_LT(five, fiveEnd);
    // Puts sample 6's rows under the header of 5 and the reverse. Headers, their order and the
    // total length stay the same, so the table still reads as complete and only the values can
    // give the exchange away.
    const std::string swapped = good.substr(0, five) + good.substr(six, sixEnd - six) + "2 6\n" +
                                good.substr(five, fiveEnd - five) + good.substr(sixEnd);
    const std::string table = dir.file("swapped.txt");
    writeBytes(table, std::vector<uint8_t>(swapped.begin(), swapped.end()));
    const ToolRun r = lumibl(
        dir, {"bake", probe("studio.exr"), "-o", dir.file("out"), "--rotation-table", table});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    // Samples 5 and 6 are both wrong, but the one line names just the first, together with the
    // sample whose rotation was found in its place.
    EXPECT_NE(r.err.find(table + ": not a complete rotation table: band 2 is not the rotation of "
                                 "polar sample 5 (by 5 pi/100 about +y): it is that of polar "
                                 "sample 6"),
              std::string::npos)
        << r.err;
}
