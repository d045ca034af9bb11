// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The one implementation of atomic output and whole-file input (see File.h
// for the permission policy and the form of the error texts).
#include <lumImage/host/File.h>
#include <lumImage/host/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lumOS {

namespace {

// Small writes gather here; a larger one goes straight to the descriptor.
constexpr size_t kBufferSize = size_t(1) << 16;

// A named temporary whose process is gone is left alone for this long after
// its last change.
constexpr time_t kStaleSeconds = 60;

std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const uint8_t* p, size_t count, int& err) {
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += n;
        count -= size_t(n);
    }
    return true;
}

// Named temporaries are ".<name>.tmp-<pid>-<n>" beside the target (the name
// shortened so that the temporary's name stays legal).
std::string temporaryStem(const std::string& target) {
    return "." + baseName(target).substr(0, 200) + ".tmp-";
}

std::string folderPrefix(const std::string& target) {
    const std::string folder = parentFolder(target);
    return folder == "/" ? std::string("/") : folder + "/";
}

// Atomic: several threads may write files beside the same target.
std::atomic<unsigned> temporaryCounter{0};

// The named temporaries of this process, for the signal handler of
// removeTemporariesOnSignals: a fixed table, since a handler may neither
// allocate nor lock. A slot is 0 (free), 1 (being filled) or 2 (holds the
// name of a file to remove).
constexpr int kNamedSlots = 64;
struct NamedSlot {
    std::atomic<int> state{0};
    char path[4096];
};
NamedSlot namedSlots[kNamedSlots];

// Enters `path` in the table; the slot, or -1 when the table is full or the
// name too long (the file is then only removed by a later writer's sweep of
// stale temporaries).
int rememberNamed(const std::string& path) {
    if (path.size() >= sizeof(NamedSlot::path))
        return -1;
    for (int i = 0; i < kNamedSlots; ++i) {
        int expected = 0;
        if (namedSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(namedSlots[i].path, path.c_str(), path.size() + 1);
            namedSlots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void forgetNamed(int& slot) {
    if (slot >= 0)
        namedSlots[slot].state.store(0);
    slot = -1;
}

// Gives a named temporary a fresh unique name: `make(name)` creates the file
// under the name and returns false with errno set when it cannot (EEXIST: try
// another). The name is entered in the signal handler's table (`slot`) before
// the file exists under it, so that a signal at any moment after its creation
// finds it; a signal before it only fails to remove a name not yet there.
template <class Make>
bool nameTemporary(const std::string& target, std::string& temp, int& slot, Make make) {
    const std::string prefix =
        folderPrefix(target) + temporaryStem(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = prefix + std::to_string(++temporaryCounter);
        slot = rememberNamed(temp);
        if (make(temp))
            return true;
        const int err = errno;
        forgetNamed(slot);
        errno = err;
        if (err != EEXIST)
            break;
    }
    temp.clear();
    return false;
}

// A name in the target's folder that nobody else uses. O_EXCL makes sure the
// file is ours and not a link planted under that name, and creating it with
// 0666 lets the kernel apply the umask (reading the umask means setting it,
// which would race with other threads).
int createTemporary(const std::string& target, std::string& temp, int& slot, int& err) {
    int fd = -1;
    if (!nameTemporary(target, temp, slot, [&](const std::string& name) {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            return fd >= 0;
        })) {
        err = errno;
        return -1;
    }
    return fd;
}

// An unnamed file in the target's folder (O_TMPFILE): a process killed while
// writing it leaves nothing behind. -1 where the file system or the kernel
// does not offer it, or /proc (through which it is given a name) is missing.
int createUnnamedTemporary(const std::string& target) {
#ifdef O_TMPFILE
    static const bool haveProc = ::access("/proc/self/fd", X_OK) == 0;
    if (!haveProc)
        return -1;
    return ::open(parentFolder(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)target;
    return -1;
#endif
}

// Links the unnamed file open as `fd` into the target's folder under a fresh
// temporary name.
bool linkUnnamed(int fd, const std::string& target, std::string& temp, int& slot, int& err) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (nameTemporary(target, temp, slot, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }))
        return true;
    err = errno;
    return false;
}

// Removes the named temporaries of `target` that a writer killed before its
// rename left behind: a name of ours for this target whose process is gone
// and which has not changed for a minute. A live writer's temporary, here or
// in a process this one cannot see, keeps changing or keeps its process.
void removeStaleTemporaries(const std::string& target) {
    const std::string folder = parentFolder(target);
    const std::string stem = temporaryStem(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, stem.size(), stem) != 0)
            continue;
        // <pid>-<n>, digits only.
        const std::string rest = name.substr(stem.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string::npos ||
            rest.find('-', dash + 1) != std::string::npos || dash > 9)
            continue;
        const long pid = std::stol(rest.substr(0, dash));
        if (pid <= 0 || pid == long(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // the process lives (or is not ours to ask about)
        struct stat info;
        const std::string path = folderPrefix(target) + name;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            now - info.st_mtime < kStaleSeconds)
            continue;
        ::unlink(path.c_str());
    }
    ::closedir(dir);
}

// Why `info` (what a path names, links followed) may not be replaced by an
// output; empty for a regular file. Renaming over a FIFO or a device node
// would remove the node itself (as root, a /dev entry) and leave a plain file
// in its place.
std::string unreplaceable(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return std::string();
    if (S_ISDIR(info.st_mode))
        return "is a directory";
    if (S_ISFIFO(info.st_mode))
        return "not a regular file (a named pipe)";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "not a regular file (a device)";
    if (S_ISSOCK(info.st_mode))
        return "not a regular file (a socket)";
    return "not a regular file";
}

extern "C" void removeTemporariesAndEnd(int signal) {
    const int savedErrno = errno;
    for (NamedSlot& slot : namedSlots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    errno = savedErrno;
    // SA_RESETHAND has restored the default action, and the signal is blocked
    // until the handler returns: it then ends the process as it would have.
    ::raise(signal);
}

} // namespace

bool checkOutputTarget(const std::string& target, std::string& error) {
    error.clear();
    if (target.empty()) {
        error = "cannot write a file: no file name given";
        return false;
    }
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0) {
        const std::string why = unreplaceable(existing);
        if (!why.empty()) {
            error = target + ": cannot write: " + why;
            return false;
        }
    }
    return true;
}

void removeTemporariesOnSignals() {
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO) != 0)
            continue; // ignored (nohup) or handled by someone else: left as it is
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = removeTemporariesAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

AtomicOutputFile::AtomicOutputFile(const std::string& target) : target_(target) {
    if (!checkOutputTarget(target_, error_))
        return;
    struct stat existing;
    const bool replacing = ::stat(target_.c_str(), &existing) == 0;
    removeStaleTemporaries(target_);
    int err = 0;
    fd_ = createUnnamedTemporary(target_);
    if (fd_ < 0) {
        fd_ = createTemporary(target_, temp_, namedSlot_, err);
    }
    if (fd_ < 0) {
        fail("cannot write", err);
        return;
    }
    // A replaced file keeps its permission bits.
    if (replacing && S_ISREG(existing.st_mode) &&
        ::fchmod(fd_, existing.st_mode &
                          (S_IRWXU | S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX)) != 0) {
        fail("cannot keep the mode of the file", errno);
        return;
    }
    buffer_.reserve(kBufferSize);
}

AtomicOutputFile::~AtomicOutputFile() {
    closeDescriptor();
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
    forgetNamed(namedSlot_);
}

void AtomicOutputFile::fail(const std::string& what, int err) {
    if (error_.empty())
        error_ = target_ + ": " + what + ": " + std::strerror(err);
}

void AtomicOutputFile::closeDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void AtomicOutputFile::discard() {
    closeDescriptor();
    if (!committed_ && !temp_.empty())
        ::unlink(temp_.c_str());
    forgetNamed(namedSlot_);
    temp_.clear();
    buffer_.clear();
    if (error_.empty())
        error_ = target_ + ": cannot write: the output was discarded";
}

const std::string& AtomicOutputFile::temporaryPath() const {
    // A writer that opens the file by name needs one: the unnamed temporary is
    // linked under a temporary name now.
    if (temp_.empty() && fd_ >= 0 && ok() && !committed_) {
        int err = 0;
        if (!linkUnnamed(fd_, target_, temp_, namedSlot_, err) && error_.empty())
            error_ = target_ + ": cannot write: " + std::strerror(err);
    }
    return temp_;
}

bool AtomicOutputFile::flushBuffer() {
    if (buffer_.empty())
        return true;
    int err = 0;
    if (!writeAll(fd_, buffer_.data(), buffer_.size(), err)) {
        fail("cannot write", err);
        return false;
    }
    buffer_.clear();
    return true;
}

bool AtomicOutputFile::write(const void* bytes, size_t count) {
    if (!ok() || committed_ || fd_ < 0) {
        if (ok())
            error_ = target_ + ": cannot write: the file is already closed";
        return false;
    }
    if (count == 0)
        return true;
    synced_ = false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (buffer_.size() + count <= kBufferSize) {
        buffer_.insert(buffer_.end(), p, p + count);
        return true;
    }
    if (!flushBuffer())
        return false;
    if (count < kBufferSize) {
        buffer_.insert(buffer_.end(), p, p + count);
        return true;
    }
    int err = 0;
    if (!writeAll(fd_, p, count, err)) {
        fail("cannot write", err);
        return false;
    }
    return true;
}

bool AtomicOutputFile::sync() {
    if (committed_ || synced_)
        return ok();
    if (ok() && fd_ < 0)
        error_ = target_ + ": cannot write: the file is already closed";
    if (ok())
        flushBuffer();
    // Writers that opened the temporary by name have closed their own stream;
    // the descriptor names the same file, so syncing it covers their bytes.
    if (ok() && ::fsync(fd_) != 0 && errno != EINVAL)
        fail("cannot write", errno);
    synced_ = ok();
    return ok();
}

bool AtomicOutputFile::commit() {
    return commit(true);
}

bool AtomicOutputFile::commit(bool syncFolder) {
    if (committed_)
        return commitResult_;
    sync();
    // An unnamed temporary gets its name only now, complete and on disk.
    if (ok() && temp_.empty()) {
        int err = 0;
        if (!linkUnnamed(fd_, target_, temp_, namedSlot_, err))
            fail("cannot write", err);
    }
    if (fd_ >= 0) {
        const int closed = ::close(fd_);
        const int err = errno;
        fd_ = -1;
        if (closed != 0)
            fail("cannot write", err);
    }
    // Checked again: what stands at the target may have changed while the
    // output was written.
    if (ok()) {
        std::string refused;
        if (!checkOutputTarget(target_, refused))
            error_ = refused;
    }
    if (ok() && std::rename(temp_.c_str(), target_.c_str()) != 0)
        fail("cannot write", errno);
    if (!ok()) {
        discard();
        return false;
    }
    committed_ = true;
    forgetNamed(namedSlot_);
    // The rename is an entry of the folder: only a sync of the folder makes
    // the new name, rather than the old file, survive a power loss.
    if (syncFolder) {
        std::string error;
        if (!syncFolderOf(target_, error))
            error_ = error;
    }
    return commitResult_ = ok();
}

bool syncFolderOf(const std::string& target, std::string& error) {
    error.clear();
    const int dir = ::open(parentFolder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = target + ": cannot sync its folder: " + std::strerror(errno);
        return false;
    }
    if (::fsync(dir) != 0 && errno != EINVAL)
        error = target + ": cannot sync its folder: " + std::strerror(errno);
    ::close(dir);
    return error.empty();
}

bool removeOutput(const std::string& path, std::string& error) {
    error.clear();
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return true;
        error = path + ": cannot remove: " + std::strerror(errno);
        return false;
    }
    const int dir = ::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || (::fsync(dir) != 0 && errno != EINVAL))
        error = path + ": cannot sync its folder: " + std::strerror(errno);
    if (dir >= 0)
        ::close(dir);
    return error.empty();
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t size,
                         std::string& error) {
    AtomicOutputFile file(path);
    file.write(bytes, size);
    const bool done = file.commit();
    error = file.error();
    return done;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

namespace {

// Opens `path` for reading if it is a regular file and gives its size then.
bool openRegular(const std::string& path, int& fd, uint64_t& size, std::string& error,
                 ReadFailure* failure,
                 uint64_t limit = uint64_t(std::numeric_limits<ptrdiff_t>::max())) {
    auto fail = [&](ReadFailure why, const std::string& what) {
        error = path + ": " + what;
        if (failure)
            *failure = why;
        return false;
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer; what was opened
    // is checked before anything is read.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(ReadFailure::kCannotOpen, std::string("cannot open: ") + std::strerror(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(ReadFailure::kCannotOpen, std::string("cannot open: ") + std::strerror(err));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(ReadFailure::kNotRegular, S_ISDIR(info.st_mode)
                                                  ? "cannot open: is a directory"
                                                  : "cannot open: not a regular file");
    }
    size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    if (size > uint64_t(std::numeric_limits<ptrdiff_t>::max())) {
        ::close(fd);
        return fail(ReadFailure::kTooLarge, "cannot read: the file is too large");
    }
    if (size > limit) {
        ::close(fd);
        return fail(ReadFailure::kTooLarge, "cannot read: " + std::to_string(size) +
                                                " bytes, more than the " + std::to_string(limit) +
                                                " such a file can hold");
    }
    return true;
}

// Reads up to `count` bytes at `offset`; the bytes read, or -1 with errno.
long long readAt(int fd, char* into, size_t count, uint64_t offset) {
    size_t used = 0;
    while (used < count) {
        const ssize_t n = ::pread(fd, into + used, count - used, off_t(offset + used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        used += size_t(n);
    }
    return (long long)used;
}

// Reads `count` bytes at `offset` of a regular file no larger than `limit`.
bool readRange(const std::string& path, uint64_t offset, size_t count, uint64_t limit,
               std::vector<uint8_t>& bytes, uint64_t& fileSize, std::string& error,
               ReadFailure* failure) {
    bytes.clear();
    error.clear();
    fileSize = 0;
    int fd = -1;
    uint64_t size = 0;
    if (!openRegular(path, fd, size, error, failure, limit))
        return false;
    fileSize = size;
    const size_t want = offset >= size ? 0 : size_t(std::min<uint64_t>(count, size - offset));
    bytes.resize(want);
    const long long used = readAt(fd, reinterpret_cast<char*>(bytes.data()), want, offset);
    const int err = errno;
    ::close(fd);
    if (used < 0) {
        bytes.clear();
        bytes.shrink_to_fit();
        error = path + ": cannot read: " + std::strerror(err);
        if (failure)
            *failure = ReadFailure::kCannotRead;
        return false;
    }
    bytes.resize(size_t(used));
    if (failure)
        *failure = ReadFailure::kNone;
    return true;
}

} // namespace

bool readFileRange(const std::string& path, uint64_t offset, size_t count,
                   std::vector<uint8_t>& bytes, uint64_t& fileSize, std::string& error,
                   ReadFailure* failure) {
    return readRange(path, offset, count, uint64_t(std::numeric_limits<ptrdiff_t>::max()), bytes,
                     fileSize, error, failure);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   ReadFailure* failure) {
    // The size when opened bounds the read: a file that grows meanwhile is not
    // chased, one that shrinks gives what it still holds.
    uint64_t size = 0;
    return readFileRange(path, 0, std::numeric_limits<size_t>::max(), bytes, size, error, failure);
}

bool readWholeFileInParallel(const std::string& path, FileBytes& bytes, std::string& error,
                             ReadFailure* failure) {
    return readWholeFileInParallel(path, uint64_t(std::numeric_limits<ptrdiff_t>::max()), bytes,
                                   error, failure);
}

bool readWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& bytes,
                   std::string& error, ReadFailure* failure) {
    uint64_t size = 0;
    return readRange(path, 0, std::numeric_limits<size_t>::max(), maxSize, bytes, size, error,
                     failure);
}

bool readWholeFileInParallel(const std::string& path, uint64_t maxSize, FileBytes& bytes,
                             std::string& error, ReadFailure* failure) {
    bytes.data.reset();
    bytes.size = 0;
    error.clear();
    int fd = -1;
    uint64_t size = 0;
    if (!openRegular(path, fd, size, error, failure, maxSize))
        return false;
    std::unique_ptr<char[]> data(new char[size_t(size) + 1]);
    // Pieces of 1 MiB handed out one at a time; a piece that comes back short
    // (the file shrank) ends the file there.
    const size_t piece = size_t(1) << 20;
    const size_t pieces = size_t((size + piece - 1) / piece);
    struct ReadPieces : lumUtil::ThreadedAlg {
        int fd;
        char* data;
        uint64_t size;
        size_t piece, pieces;
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> end;
        std::atomic<int> error{0};
        void execute(int, int) override {
            for (size_t i = next.fetch_add(1); i < pieces; i = next.fetch_add(1)) {
                const uint64_t offset = uint64_t(i) * piece;
                const size_t want = size_t(std::min<uint64_t>(piece, size - offset));
                const long long got = readAt(fd, data + offset, want, offset);
                if (got < 0) {
                    int expected = 0;
                    error.compare_exchange_strong(expected, errno);
                } else if (size_t(got) < want) {
                    uint64_t current = end.load();
                    const uint64_t shorter = offset + uint64_t(got);
                    while (shorter < current && !end.compare_exchange_weak(current, shorter)) {
                    }
                }
            }
        }
    } alg;
    alg.fd = fd;
    alg.data = data.get();
    alg.size = size;
    alg.piece = piece;
    alg.pieces = pieces;
    alg.end.store(size);
    if (pieces > 1)
        lumUtil::ThreadPool::get().run(alg);
    else if (pieces == 1)
        alg.execute(0, 1);
    ::close(fd);
    if (alg.error.load() != 0) {
        error = path + ": cannot read: " + std::strerror(alg.error.load());
        if (failure)
            *failure = ReadFailure::kCannotRead;
        return false;
    }
    bytes.data = std::move(data);
    bytes.size = size_t(alg.end.load());
    if (failure)
        *failure = ReadFailure::kNone;
    return true;
}

} // namespace lumOS
