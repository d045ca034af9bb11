// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The file layer's policy: modes of new and replaced files, nothing left
// behind by a failed write or a signal, only regular files read and only
// regular files replaced.
#include <lumImage/host/File.h>
#include <lumImage/host/PacketContext.h>

#include <gtest/gtest.h>

#include "common/TestFiles.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using ScratchDir = lumtest::TempFolder;

// Sets the umask for the lifetime of the object.
class UmaskScope {
public:
    // umask() installs the new mask and returns the old one in a single call. The mask belongs to
    // the whole process, so the destructor must put the old one back or later tests would run
    // under it.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    // The mask strips the file type bits and keeps the permission bits. A failed stat gives
    // mode_t(-1), which no masked mode can equal, so a missing file fails the comparison.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, since the iterators are at their end
    // at once.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
    // The stream is a temporary, so it is closed and its text flushed before the function returns.
    // Truncating an existing file leaves its mode alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The library's writers, each writing a file at a path; all go through the
// one output class, so all follow its policy.
struct Writer {
    const char* name;
    // Returns the writer's own report of success, taken from its final step.
    std::function<bool(const std::string&)> write;
};

const std::vector<Writer>& writers() {
    static const std::vector<Writer> all = {
        {"writeFileAtomically",
         [](const std::string& path) {
             std::string error;
             return lumOS::writeFileAtomically(path, std::string("new"), error);
         }},
        {"AtomicOutputFile",
         [](const std::string& path) {
             lumOS::AtomicOutputFile file(path);
             // The text goes in as two pieces, which commit() has to publish as one file.
             file.write("ne", 2);
             file.write("w", 1);
             return file.commit();
         }},
        {"ioFileWriteContext",
         [](const std::string& path) {
             ioFileWriteContext context(path.c_str());
             context.writeInt(7);
             return context.close();
         }},
    };
    return all;
}

} // namespace

TEST(FilePolicy, NewFileGetsTheModeTheUmaskLeaves) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        for (const Writer& w : writers()) {
            // Spells the mask in octal digits, as to_string alone would print 022 as 18.
            SCOPED_TRACE(std::string(w.name) + ", umask 0" + std::to_string(mask >> 6) +
                         std::to_string((mask >> 3) & 7) + std::to_string(mask & 7));
            ScratchDir dir;
            const std::string target = dir.file("out.bin");
            {
                // The scope covers the write alone, so the scratch folder is made, listed and
                // removed under the umask the test started with.
                UmaskScope scope(mask);
                ASSERT_TRUE(w.write(target));
            }
            // Under 022 this is 0644, under 002 it is 0664. A temporary made by mkstemp has mode
            // 0600, so a writer that left it unchanged would pass only under 077.
            EXPECT_EQ(modeOf(target), 0666 & ~mask);
            // The exact listing also proves that no temporary stays beside the target.
            EXPECT_EQ(dir.list(), std::vector<std::string>{"out.bin"});
        }
    }
}

TEST(FilePolicy, ReplacedFileKeepsItsMode) {
    // Modes the umask would not give, under a umask that would take bits away.
    UmaskScope scope(077);
    // Under umask 077 a new file would get 0600, so 0640, 0604 and 0755 can only have come from
    // the replaced file.
    for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0755), mode_t(0600)}) {
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(w.name) + ", mode " + std::to_string(mode));
            ScratchDir dir;
            const std::string target = dir.file("out.bin");
            writeText(target, "old");
            // chmod ignores the umask, so the old file gets exactly this mode.
            ASSERT_EQ(::chmod(target.c_str(), mode), 0);
            ASSERT_TRUE(w.write(target));
            EXPECT_EQ(modeOf(target), mode);
            // Only a difference from the old text is checked, because the packet writer stores a
            // packet and not the word "new".
            EXPECT_NE(readText(target), "old");
            EXPECT_EQ(dir.list(), std::vector<std::string>{"out.bin"});
        }
    }
}

TEST(FilePolicy, FailedWritesLeaveTheTargetAndNoTemporary) {
    ScratchDir dir;
    const std::string target = dir.file("out.txt");
    writeText(target, "old");
    const std::vector<std::string> before = dir.list();

    struct Case {
        const char* name;
        // An ASSERT inside one of these functions returns from that function only; the checks
        // after run() are still made.
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"destroyed before commit",
         [&] {
             lumOS::AtomicOutputFile file(target);
             ASSERT_TRUE(file.write("new", 3));
             // Shows that the file was in good order, so the missing commit is the only reason the
             // target stays as it was.
             ASSERT_TRUE(file.ok()) << file.error();
         }},
        {"discarded",
         [&] {
             lumOS::AtomicOutputFile file(target);
             file.write("new", 3);
             file.discard();
             // Once discarded, a file cannot be committed, even though data had been written to
             // it.
             EXPECT_FALSE(file.commit());
             EXPECT_FALSE(file.committed());
         }},
        {"packet closed with a sub-packet open",
         [&] {
             ioFileWriteContext context(target.c_str());
             context.startSubPacket();
             context.writeInt(1);
             // An unfinished sub-packet makes close() fail, and a failed close must not replace
             // the target.
             EXPECT_FALSE(context.close());
         }},
        {"packet destroyed before close",
         [&] {
             ioFileWriteContext context(target.c_str());
             context.writeInt(1);
         }},
    };
    // The cases share one target and run in turn, so each must leave "old" and the listing as it
    // found them for the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        EXPECT_EQ(readText(target), "old");
        EXPECT_EQ(dir.list(), before);
    }
}

TEST(FilePolicy, ErrorsNameTheTargetNotTheTemporary) {
    ScratchDir dir;
    struct Case {
        std::string target;
        const char* reason;
    };
    // The first target lies in a folder that does not exist; the second is the scratch folder
    // itself.
    const std::vector<Case> cases = {
        {dir.file("no/such/folder/out.txt"), "cannot write: No such file or directory"},
        {dir.file(""), "cannot write: is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        EXPECT_FALSE(lumOS::writeFileAtomically(c.target, std::string("x"), error));
        EXPECT_EQ(error, c.target + ": " + c.reason);
        lumOS::AtomicOutputFile file(c.target);
        // Opening fails in the constructor. The later write and commit then return false too, and
        // error() still gives the first reason.
        EXPECT_FALSE(file.ok());
        EXPECT_FALSE(file.write("x", 1));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(file.error(), c.target + ": " + c.reason);
        ioFileWriteContext context(c.target.c_str());
        EXPECT_FALSE(context.close());
        EXPECT_EQ(context.error().code(), packetFile::kIOError);
        // The packet writer passes on the same text under its own error code.
        EXPECT_EQ(std::string(context.error().message()), c.target + ": " + c.reason);
    }
    EXPECT_TRUE(dir.list().empty());

    // A rename that fails (the target became a folder after the temporary was
    // made) reports the target and removes the temporary.
    const std::string target = dir.file("late");
    {
        lumOS::AtomicOutputFile file(target);
        ASSERT_TRUE(file.ok()) << file.error();
        file.write("x", 1);
        // The folder is made after the constructor has accepted the path, so the failure can only
        // come up in commit(), where a file cannot be renamed over a folder.
        ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
        EXPECT_FALSE(file.commit());
        // rfind with position 0 tests for a prefix. The rest of the message is the system's
        // reason, which is left open.
        EXPECT_EQ(file.error().rfind(target + ": cannot write: ", 0), 0u) << file.error();
        EXPECT_EQ(file.error().find(".tmp"), std::string::npos) << file.error();
        EXPECT_EQ(dir.list(), std::vector<std::string>{"late"});
    }
    ::rmdir(target.c_str());
}

TEST(FileRead, ReadsRegularFilesWholeAndRefusesOthersAtOnce) {
    ScratchDir dir;
    const std::string text = dir.file("text");
    // Several of the parallel reader's 1 MiB pieces, the last one short.
    std::string content((5 << 19) + 123, 'a');
    // The size is 2.5 MiB and 123 bytes. 1 MiB is not a multiple of 26, so the second piece starts
    // at 'w' and the third at 's'; pieces put in the wrong order would show.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    writeText(text, content);
    writeText(dir.file("empty"), "");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::vector<uint8_t> bytes;
    std::string error;
    // Starts as a failure, so a successful read has to reset it to kNone.
    lumOS::ReadFailure failure = lumOS::ReadFailure::kCannotRead;
    ASSERT_TRUE(lumOS::readWholeFile(text, bytes, error, &failure)) << error;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    EXPECT_EQ(failure, lumOS::ReadFailure::kNone);
    EXPECT_TRUE(error.empty());
    lumOS::FileBytes block;
    ASSERT_TRUE(lumOS::readWholeFileInParallel(text, block, error)) << error;
    EXPECT_EQ(std::string(block.data.get(), block.size), content);
    // An empty file is a success without bytes. The vector still holds the large text here, so the
    // read must also clear it.
    ASSERT_TRUE(lumOS::readWholeFile(dir.file("empty"), bytes, error));
    EXPECT_TRUE(bytes.empty());

    struct Case {
        std::string path;
        lumOS::ReadFailure failure;
        const char* reason;
    };
    // Without the check a FIFO waits for a writer and /dev/zero never ends:
    // either would hang this test.
    const std::vector<Case> cases = {
        {fifo, lumOS::ReadFailure::kNotRegular, "cannot open: not a regular file"},
        {"/dev/zero", lumOS::ReadFailure::kNotRegular, "cannot open: not a regular file"},
        {dir.file(""), lumOS::ReadFailure::kNotRegular, "cannot open: is a directory"},
        {dir.file("missing"), lumOS::ReadFailure::kCannotOpen,
         "cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The outputs are filled with stale values before each call, here and for block.size
        // below, so the checks prove that a refused read empties them.
        bytes.assign(3, 1);
        EXPECT_FALSE(lumOS::readWholeFile(c.path, bytes, error, &failure));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(error, c.path + ": " + c.reason);
        EXPECT_TRUE(bytes.empty());
        block.size = 7;
        EXPECT_FALSE(lumOS::readWholeFileInParallel(c.path, block, error, &failure));
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(error, c.path + ": " + c.reason);
        EXPECT_EQ(block.size, 0u);
        // The packet reader goes through the same check.
        ioFileReadContext context(c.path.c_str());
        // The packet reader opens its file in the constructor, so the refusal shows before
        // anything is read.
        EXPECT_FALSE(context.ok());
        EXPECT_EQ(context.error().code(), packetFile::kIOError);
        EXPECT_EQ(std::string(context.error().message()), c.path + ": " + c.reason);
    }
}

namespace {

// What stands at a path: its type bits, links not followed, and where a link
// points.
struct NodeState {
    mode_t type = 0;
    std::string linkTarget;
    bool operator==(const NodeState& o) const {
        return type == o.type && linkTarget == o.linkTarget;
    }
};

NodeState nodeAt(const std::string& path) {
    NodeState s;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        s.type = st.st_mode & S_IFMT;
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof(buffer));
    if (n > 0)
        s.linkTarget.assign(buffer, size_t(n));
    return s;
}

// Every writer and checkOutputTarget refuse `target` with `reason`, and leave
// it as it was.
void expectRefusedByEveryWriter(const std::string& target, const std::string& reason) {
    const NodeState before = nodeAt(target);
    std::string error;
    EXPECT_FALSE(lumOS::checkOutputTarget(target, error));
    EXPECT_EQ(error, target + ": " + reason);
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        EXPECT_FALSE(w.write(target));
        EXPECT_TRUE(nodeAt(target) == before) << "the node was replaced";
    }
    lumOS::AtomicOutputFile file(target);
    EXPECT_EQ(file.error(), target + ": " + reason);
}

} // namespace

// Renaming over a FIFO, a device or a socket would delete the node (as root,
// a /dev entry) and put a plain file in its place: such targets, and links
// to them, are refused and stay as they were.
TEST(FilePolicy, OnlyRegularFilesAreReplaced) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", dir.file("to-fifo").c_str()), 0);
    const std::string socketPath = dir.file("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    struct Case {
        std::string target;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {fifo, "cannot write: not a regular file (a named pipe)"},
        {dir.file("to-fifo"), "cannot write: not a regular file (a named pipe)"},
        {socketPath, "cannot write: not a regular file (a socket)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        expectRefusedByEveryWriter(c.target, c.reason);
    }
    ::close(sock);

    // A regular file, a link to one and a dangling link are replaced.
    writeText(dir.file("plain"), "old");
    ASSERT_EQ(::symlink("plain", dir.file("to-plain").c_str()), 0);
    ASSERT_EQ(::symlink("gone", dir.file("dangling").c_str()), 0);
    for (const char* name : {"plain", "to-plain", "dangling"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_TRUE(lumOS::checkOutputTarget(dir.file(name), error)) << error;
        EXPECT_TRUE(lumOS::writeFileAtomically(dir.file(name), std::string("new"), error)) << error;
        EXPECT_EQ(readText(dir.file(name)), "new");
    }

    // A node that appears while the output is written is refused at the
    // commit, and the temporary goes.
    const std::string late = dir.file("late");
    lumOS::AtomicOutputFile file(late);
    ASSERT_TRUE(file.write("x", 1));
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), late + ": cannot write: not a regular file (a named pipe)");
    EXPECT_EQ(nodeAt(late).type, mode_t(S_IFIFO));
}

// A device node, made in the scratch folder (never under /dev): creating one
// needs root.
TEST(FilePolicy, DeviceNodesAreNotReplaced) {
    ScratchDir dir;
    const std::string device = dir.file("device");
    // The numbers of /dev/null: a write that got through would go nowhere.
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                     << "; it needs root)";
    ASSERT_EQ(::symlink("device", dir.file("to-device").c_str()), 0);
    for (const std::string& target : {device, dir.file("to-device")}) {
        SCOPED_TRACE(target);
        expectRefusedByEveryWriter(target, "cannot write: not a regular file (a device)");
    }
    EXPECT_EQ(nodeAt(device).type, mode_t(S_IFCHR));
}

// The packet writer over a caller's output writes into its unnamed
// temporary: nothing has a name in the folder until the caller commits, and
// the bytes are those of a packet written by path.
TEST(FilePolicy, APacketWrittenIntoAnOutputHasNoNameBeforeItsCommit) {
    ScratchDir dir;
    auto write = [](ioFileWriteContext& context) {
        context.startSubPacket();
        context.writeInt(7);
        context.writeDouble(0.25);
        context.endSubPacket();
    };
    {
        ioFileWriteContext byPath(dir.file("by-path").c_str());
        write(byPath);
        ASSERT_TRUE(byPath.close()) << byPath.error().message();
    }
    const std::string target = dir.file("into-output");
    {
        lumOS::AtomicOutputFile out(target);
        ioFileWriteContext context(out);
        write(context);
        ASSERT_TRUE(context.close()) << context.error().message();
        EXPECT_EQ(dir.list(), std::vector<std::string>{"by-path"});
        ASSERT_TRUE(out.commit()) << out.error();
    }
    EXPECT_EQ(readText(target), readText(dir.file("by-path")));

    // A packet that cannot be completed leaves the caller's output
    // uncommitted, and the caller's discard leaves nothing.
    {
        lumOS::AtomicOutputFile out(dir.file("failed"));
        ioFileWriteContext context(out);
        context.startSubPacket();
        EXPECT_FALSE(context.close());
        EXPECT_FALSE(out.committed());
    }
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"by-path", "into-output"}));
}

// A hang-up, an interrupt or a termination ends the process by the same
// signal, its named temporaries removed; an ignored signal (nohup) stays
// ignored.
TEST(FilePolicy, SignalsEndTheProcessWithoutNamedTemporaries) {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        for (const bool ignored : {false, true}) {
            ScratchDir dir;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::signal(signal, ignored ? SIG_IGN : SIG_DFL);
                lumOS::removeTemporariesOnSignals();
                lumOS::AtomicOutputFile file(dir.file("out"));
                file.write("x", 1);
                // Named as between the naming and the rename of a commit.
                if (file.temporaryPath().empty())
                    ::_exit(3);
                ::raise(signal);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
                EXPECT_TRUE(dir.list().empty()) << dir.list().front();
            }
        }
    }
}
