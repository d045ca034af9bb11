// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "AtomicFile.h"

#include "Failure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumibl {

namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

// Gives "out" for "out/a.exr", "." for "a.exr" and "/" for "/a.exr", where cutting at the slash
// would leave an empty name.
std::string parentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

unsigned defaultFileMode() {
    // umask can only be read by setting it; main() calls this first, before
    // any thread runs.
    static const unsigned mode = [] {
        // Between the two calls the process has no mask at all, so a file made by another thread
        // at that moment would get wider permissions. A mask of 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        return unsigned(0666 & ~mask);
    }();
    return mode;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    if (target_.empty())
        throw Failure("empty output file name");
    struct stat st;
    // rename() cannot put a file in the place of a folder, so this is refused now rather than in
    // commit(), after all the work.
    if (stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw fileFailure(target_, "cannot write: is a directory");
    const std::string folder = parentFolder(target_);
    const size_t slash = target_.find_last_of('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // For "out/a.exr" the pattern is "out/.a.exr.tmp-XXXXXX".
    std::string pattern =
        (folder == "/" ? std::string("/") : folder + "/") + "." + base + ".tmp-XXXXXX";
    // mkstemp() replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkstemp(buffer.data());
    if (fd_ < 0) {
        const int err = errno;
        throw fileFailure(target_, "cannot write: " + errnoText(err));
    }
    temp_ = buffer.data();
    // mkstemp() gives access to the owner only, and the rename would carry that mode over to the
    // target.
    fchmod(fd_, mode_t(defaultFileMode()));
}

AtomicFile::~AtomicFile() {
    closeDescriptor();
    if (!committed_ && !temp_.empty())
        unlink(temp_.c_str());
}

// A failing close is ignored here; commit() closes the file itself so that it can report one. The
// -1 makes a second call do nothing.
void AtomicFile::closeDescriptor() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void AtomicFile::write(const void* bytes, size_t count) {
    if (fd_ < 0)
        throw fileFailure(target_, "cannot write: file already closed");
    const char* p = static_cast<const char*>(bytes);
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            throw fileFailure(target_, "cannot write: " + errnoText(err));
        }
        p += n;
        count -= size_t(n);
    }
}

void AtomicFile::commit() {
    if (committed_)
        return;
    // Writers that open the temporary by name have closed their own stream;
    // the descriptor still names the same file, so syncing it covers both.
    if (fd_ >= 0) {
        // EINVAL means that the descriptor does not support syncing, which does not spoil the
        // output.
        if (fsync(fd_) != 0 && errno != EINVAL) {
            const int err = errno;
            throw fileFailure(target_, "cannot write: " + errnoText(err));
        }
        if (close(fd_) != 0) {
            // Cleared before the throw, or the destructor would close the same number again.
            fd_ = -1;
            const int err = errno;
            throw fileFailure(target_, "cannot write: " + errnoText(err));
        }
        fd_ = -1;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        throw fileFailure(target_, "cannot write: " + errnoText(err));
    }
    committed_ = true;
}

AtomicFile& OutputSet::add(const std::string& target) {
    // Held by pointer, so the returned reference stays valid when the vector grows.
    files_.push_back(std::make_unique<AtomicFile>(target));
    return *files_.back();
}

void OutputSet::commitAll() {
    for (auto& f : files_)
        f->commit();
}

std::vector<std::string> OutputSet::targets() const {
    std::vector<std::string> out;
    for (const auto& f : files_)
        out.push_back(f->target());
    return out;
}

void writeFileAtomically(const std::string& target, const std::string& text) {
    AtomicFile file(target);
    file.write(text.data(), text.size());
    file.commit();
}

void makeDirectories(const std::string& dir) {
    if (dir.empty())
        return;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" is tried as "/a" and then, when
        // find() returns npos, as the whole "/a/b".
        const size_t next = dir.find('/', pos + 1);
        partial = dir.substr(0, next);
        pos = next;
        if (partial.empty() || partial == "/")
            continue;
        struct stat st;
        if (stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw fileFailure(partial, "cannot create folder: a file of that name exists");
            continue;
        }
        // EEXIST is accepted because another process may make the folder between stat() and
        // mkdir().
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            throw fileFailure(partial, "cannot create folder: " + errnoText(err));
        }
    }
}

} // namespace lumibl
