// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the tool does with the files and streams it writes to: only regular
// files are replaced, and refused targets cost no work; standard output that
// cannot be written fails the run; a set of outputs commits its record last;
// a batch never follows a link planted at a probe's folder; empty names and
// the probe itself are refused as outputs.
#include "TestFiles.h"

#include <lumImage/file/Failure.h>
#include <lumImage/file/OutputFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using lumibl_test::listFolder;
using lumibl_test::readText;
using lumibl_test::ScratchDir;
using lumibl_test::ToolRun;
using lumibl_test::writeBytes;

namespace {

std::string probe(const char* name) {
    return std::string(LUMIMAGE_PROBE_DIR) + "/" + name;
}

ToolRun runTool(const ScratchDir& dir, const std::vector<std::string>& args,
                const std::function<void()>& limit = nullptr) {
    lumibl_test::ToolRunOptions options;
    options.cwd = dir.path();
    options.seconds = 120;
    options.limit = limit;
    return lumibl_test::runLumibl(dir, args, options);
}

int lineCount(const std::string& s) {
    return int(std::count(s.begin(), s.end(), '\n'));
}

// The names in `folder` but the runs' own cache folder.
std::vector<std::string> outputsIn(const std::string& folder) {
    std::vector<std::string> names = listFolder(folder);
    names.erase(std::remove(names.begin(), names.end(), std::string(".cache")), names.end());
    return names;
}

// The type bits of what stands at `path`, links not followed.
mode_t nodeType(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Each command whose output is `target`; the probe is a damaged file, so that
// a refusal that came after the work would name the probe instead.
void expectNodeRefusedBeforeAnyWork(const ScratchDir& dir, const std::string& target,
                                    const char* reason) {
    const std::string broken = dir.file("broken.exr");
    writeBytes(broken, {'v', '/', '1', 1, 'x'});
    const std::string out = dir.file("out");
    ::mkdir(out.c_str(), 0755);
    // The record of a bake of broken.exr into out/ is out/broken.irradiance.json.
    const std::string record = out + "/broken.irradiance.json";
    ASSERT_EQ(::symlink(target.c_str(), record.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{"rotation-table", target}, target},
        {{"bake", broken, "-o", dir.file("elsewhere"), "--save", target}, target},
        {{"bake", broken, "-o", out}, record},
        {{"preview", broken, "-o", target}, target},
    };
    const mode_t type = nodeType(target);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ToolRun r = runTool(dir, c.args);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_EQ(r.err, "lumibl: error: " + c.named + ": cannot write: " + reason + "\n");
        EXPECT_EQ(nodeType(target), type) << "the node was replaced";
        EXPECT_EQ(nodeType(record), mode_t(S_IFLNK));
        EXPECT_EQ(listFolder(out), std::vector<std::string>{"broken.irradiance.json"});
        EXPECT_EQ(nodeType(dir.file("elsewhere")), mode_t(0)) << "made a folder first";
    }
}

} // namespace

// `lumibl rotation-table /dev/full` as root removed the system's /dev/full:
// a FIFO or a device, or a link to one, is refused before any work and stays.
TEST(OutputTargets, FifosAndLinksToThemAreRefusedBeforeAnyWork) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    expectNodeRefusedBeforeAnyWork(dir, fifo, "not a regular file (a named pipe)");
}

TEST(OutputTargets, DeviceNodesAreRefusedBeforeAnyWork) {
    ScratchDir dir;
    const std::string device = dir.file("device");
    // Made in the scratch folder, never under /dev, with the numbers of
    // /dev/null; mknod needs root.
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                     << "; it needs root)";
    expectNodeRefusedBeforeAnyWork(dir, device, "not a regular file (a device)");
}

// A result that does not reach standard output (a full disk, /dev/full) is
// a failed run, not exit 0 with the text cut short.
TEST(StandardOutput, AFailedWriteFailsTheRun) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full to write to";
    ScratchDir dir;
    const std::string in = dir.file("in");
    ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
    for (const char* name : {"a.exr", "b.exr"})
        ASSERT_EQ(::symlink(probe("studio.exr").c_str(), (in + "/" + name).c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"info", probe("studio.exr")},
        {"--json", "info", probe("studio.exr")},
        {"bake", probe("studio.exr"), "-o", dir.file("one"), "--brdf", "lambert", "--no-preview"},
        {"--json", "bake", probe("studio.exr"), "-o", dir.file("one"), "--brdf", "lambert",
         "--no-preview"},
        // The batch's summary is longer than a stream's buffer.
        {"--json", "bake", in, "-o", dir.file("batch"), "--brdf", "lambert", "--no-preview"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ToolRun r = runTool(dir, args, [] {
            const int full = ::open("/dev/full", O_WRONLY);
            if (full >= 0)
                ::dup2(full, 1);
        });
        EXPECT_EQ(r.status, 1);
        const size_t last = r.err.rfind('\n', r.err.size() - 2);
        EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1),
                  "lumibl: error: cannot write standard output: " +
                      std::string(std::strerror(ENOSPC)) + "\n")
            << r.err;
    }
}

// A set's record is removed first and committed last: a commit that fails
// part way leaves no record, old or new, beside the mixed files.
TEST(OutputSets, ARecordIsPresentOnlyBesideItsWholeSet) {
    ScratchDir dir;
    const std::string a = dir.file("a.exr"), b = dir.file("b.exr"), record = dir.file("r.json");
    writeBytes(a, {'o', 'l', 'd'});
    writeBytes(b, {'o', 'l', 'd'});
    writeBytes(record, {'o', 'l', 'd'});
    {
        lumImage::bake::OutputSet set;
        set.add(a).write("new", 3);
        set.addRecord(record).write("new", 3);
        set.add(b).write("new", 3);
        // b cannot be replaced any more once a is in place.
        ASSERT_EQ(::unlink(b.c_str()), 0);
        ASSERT_EQ(::mkdir(b.c_str(), 0755), 0);
        EXPECT_THROW(set.commitAll(), lumImage::bake::Failure);
    }
    EXPECT_EQ(readText(a), "new");
    EXPECT_EQ(nodeType(record), mode_t(0)) << "a record beside a mixed set";
    ASSERT_EQ(::rmdir(b.c_str()), 0);
    {
        lumImage::bake::OutputSet set;
        set.add(a).write("2nd", 3);
        set.addRecord(record).write("2nd", 3);
        set.add(b).write("2nd", 3);
        set.commitAll();
        EXPECT_EQ(set.targets(), (std::vector<std::string>{a, record, b}));
    }
    for (const std::string& f : {a, b, record})
        EXPECT_EQ(readText(f), "2nd") << f;
    EXPECT_EQ(listFolder(dir.path()).size(), 3u) << "a temporary is left";
}

// OUT/p01 -> ../victim planted before a batch: the batch would fill the
// victim. It is refused before anything is baked, naming the link.
TEST(BatchFolders, APlantedFolderLinkIsNotFollowed) {
    ScratchDir dir;
    const std::string in = dir.file("in"), out = dir.file("out"), victim = dir.file("victim");
    for (const std::string& folder : {in, out, victim})
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const char* name : {"p01.exr", "p02.exr"})
        ASSERT_EQ(::symlink(probe("studio.exr").c_str(), (in + "/" + name).c_str()), 0);
    ASSERT_EQ(::symlink("../victim", (out + "/p01").c_str()), 0);
    const ToolRun r = runTool(dir, {"bake", in, "-o", out, "--brdf", "lambert", "--no-preview"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("lumibl: error: " + out + "/p01: is a symbolic link", 0), 0u) << r.err;
    EXPECT_TRUE(listFolder(victim).empty());
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"p01"});
}

// An empty name meant "none", the default probe or the current folder; the
// probe itself as an output was overwritten by the packet.
TEST(OutputNames, EmptyNamesAndTheProbeItselfAreRefused) {
    ScratchDir dir;
    const std::string studio = dir.file("studio.exr");
    writeBytes(studio, lumibl_test::readBytes(probe("studio.exr")));
    ASSERT_EQ(::link(studio.c_str(), dir.file("hard.exr").c_str()), 0);
    const std::vector<std::string> bake = {"bake",   studio,    "-o",          dir.file("out"),
                                           "--brdf", "lambert", "--no-preview"};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = bake;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::vector<Case> cases = {
        {with({"--save", ""}), "--save: an empty name"},
        {{"bake", studio, "-o", "", "--brdf", "lambert"}, "--output: an empty name"},
        {{"bake", "", "-o", dir.file("out")}, "PROBE: an empty name"},
        {{"preview", studio, "-o", ""}, "--output: an empty name"},
        {with({"--rotation-table", ""}), "--rotation-table: an empty name"},
        {with({"--save", studio}), "lumibl: error: " + studio + ": is the probe being baked"},
        {with({"--save", dir.file("out/../studio.exr")}), "is the probe being baked"},
        {with({"--save", dir.file("hard.exr")}), "is the probe being baked"},
        {{"preview", studio, "-o", studio}, "is the probe being baked"},
    };
    const std::vector<uint8_t> bytes = lumibl_test::readBytes(studio);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const ToolRun r = runTool(dir, c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(lumibl_test::readBytes(studio) == bytes) << "the probe was overwritten";
        EXPECT_EQ(outputsIn(dir.path()), (std::vector<std::string>{"hard.exr", "studio.exr"}));
    }
}
