// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// How a save can end: killed half way, left behind by a killed writer, read
// back damaged. Whatever happens, the folder holds only finished outputs and
// a damaged packet is reported as damage.
#include <lumImage/host/File.h>
#include <lumImage/host/PacketContext.h>

#include "host/PacketCodec.h"

#include <gtest/gtest.h>

#include "common/TestFiles.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using ScratchDir = lumtest::TempFolder;

bool folderHasUnnamedFiles(const std::string& folder) {
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::access("/proc/self/fd", X_OK) == 0;
#else
    (void)folder;
    return false;
#endif
}

void setAge(const std::string& path, time_t seconds) {
    const timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

void touch(const std::string& path) {
    std::ofstream(path) << "partial";
}

// A process id that no process has: a child that has exited and been reaped.
pid_t goneProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

// A writer killed at any moment of a large save leaves no temporary; the next
// complete save leaves the output alone in the folder.
TEST(SaveEndings, KillsDuringLargeSavesLeaveOnlyTheOutput) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (!folderHasUnnamedFiles(dir.path()))
        GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files";
    const std::string target = dir.file("big.bin");
    const std::vector<uint8_t> bytes(size_t(48) << 20, 0x5A);
    for (int i = 0; i < 30; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // Killed while writing (or, for the last few, while committing).
            lumOS::AtomicOutputFile file(target);
            (void)!::write(ready[1], "x", 1);
            for (size_t at = 0; at < bytes.size(); at += size_t(1) << 20)
                file.write(bytes.data() + at, size_t(1) << 20);
            file.commit();
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        // 0 to 29 ms after the temporary exists.
        const timespec wait = {0, long(i) * 1000000L};
        ::nanosleep(&wait, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::vector<std::string> left = dir.list();
        for (const std::string& name : left)
            EXPECT_EQ(name, "big.bin") << "after kill " << i;
    }
    std::string error;
    ASSERT_TRUE(lumOS::writeFileAtomically(target, bytes.data(), 1000, error)) << error;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"big.bin"});
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 1000);
}

// Hidden temporaries that a killed writer left (through a writer that opens
// the temporary by name) are removed by the next save of the same target, and
// only those: never one whose process lives, nor a fresh one, nor another
// target's, nor a name that is not ours.
TEST(SaveEndings, TheNextSaveRemovesTemporariesOfKilledWritersOnly) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const pid_t gone = goneProcess();
    const std::string goneId = std::to_string(gone);
    const std::string liveId = std::to_string(::getppid());
    struct Case {
        std::string name;
        time_t age;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".out.bin.tmp-" + goneId + "-1", 3600, true},
        {".out.bin.tmp-" + goneId + "-27", 61, true},
        {".out.bin.tmp-" + goneId + "-2", 0, false},         // may still be renamed
        {".out.bin.tmp-" + liveId + "-3", 3600, false},      // its writer lives
        {".other.bin.tmp-" + goneId + "-4", 3600, false},    // another target's
        {".out.bin.tmp-" + goneId + "-5x", 3600, false},     // not our pattern
        {".out.bin.tmp-" + goneId, 3600, false},             // not our pattern
        {"out.bin.tmp-" + goneId + "-6", 3600, false},       // not hidden
        {".out.bin.tmp-" + goneId + "-7.keep", 3600, false}, // not our pattern
    };
    for (const Case& c : cases) {
        touch(dir.file(c.name));
        setAge(dir.file(c.name), c.age);
    }
    // A temporary named for a writer that opens files by name, then killed.
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            lumOS::AtomicOutputFile file(dir.file("out.bin"));
            std::ofstream(file.temporaryPath()) << "half";
            ::raise(SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    std::vector<std::string> killed;
    for (const std::string& name : dir.list())
        if (std::none_of(cases.begin(), cases.end(), [&](const Case& c) { return c.name == name; }))
            killed.push_back(name);
    ASSERT_EQ(killed.size(), 1u);
    setAge(dir.file(killed[0]), 120);

    std::string error;
    ASSERT_TRUE(lumOS::writeFileAtomically(dir.file("out.bin"), std::string("done"), error))
        << error;
    std::vector<std::string> expected = {"out.bin"};
    for (const Case& c : cases)
        if (!c.removed)
            expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.list(), expected);
}

// A writer that opens the temporary by name gets a real file beside the
// target; the commit puts its bytes in place and leaves nothing else.
TEST(SaveEndings, AWriterByNameGetsAHiddenTemporary) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    lumOS::AtomicOutputFile file(dir.file("named.txt"));
    ASSERT_TRUE(file.ok()) << file.error();
    const std::string temp = file.temporaryPath();
    EXPECT_EQ(temp.rfind(dir.file(".named.txt.tmp-"), 0), 0u) << temp;
    EXPECT_EQ(file.temporaryPath(), temp); // named once
    std::ofstream(temp) << "by name";
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(dir.list(), std::vector<std::string>{"named.txt"});
    std::ifstream in(dir.file("named.txt"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "by name");
}

// The checksum is checked before the version: a damaged version field is
// damage. An intact packet of another version says which it is.
TEST(SaveEndings, ADamagedVersionFieldIsReportedAsDamage) {
    ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("lighting.pkt");
    {
        ioFileWriteContext out(path.c_str());
        out.writeInt(7);
        ASSERT_TRUE(out.close());
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(lumOS::readWholeFile(path, bytes, error)) << error;
    ASSERT_GT(bytes.size(), 16u);

    auto store = [&](const std::vector<uint8_t>& b) {
        ASSERT_TRUE(lumOS::writeFileAtomically(path, b.data(), b.size(), error)) << error;
    };
    struct Case {
        const char* name;
        bool fixChecksum;
        const char* expect;
        const char* never;
    };
    const Case cases[] = {
        {"damaged", false, "checksum does not match", "version"},
        {"another version", true, "has packet format version 254", "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = bytes;
        b[8] = 254;
        if (c.fixChecksum) {
            const uint32_t crc = packetCodec::crc32Update(0, b.data(), b.size() - 4);
            for (int i = 0; i < 4; ++i)
                b[b.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
        }
        store(b);
        ioFileReadContext in(path.c_str());
        ASSERT_FALSE(in.ok());
        const std::string text = in.error().message();
        EXPECT_NE(text.find(c.expect), std::string::npos) << text;
        EXPECT_EQ(text.find(c.never), std::string::npos) << text;
    }
}
