// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The tool's output files: lumOS::AtomicOutputFile with failures thrown as a
// Failure that names the target, sets of outputs staged together, and the
// output folders.
#pragma once

#include <lumImage/file/Failure.h>

#include <lumImage/host/File.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lumImage::bake {

/// An output that appears whole or not at all (lumOS::AtomicOutputFile).
class OutputFile {
public:
    /// Creates the temporary; throws a Failure naming `target` when its folder
    /// does not exist or is not writable, or `target` is a folder.
    explicit OutputFile(const std::string& target) : file_(target) { check(file_.ok()); }

    /// The file the output becomes on commit().
    const std::string& target() const { return file_.target(); }
    /// The temporary's name, for writers that open files by name.
    const std::string& tempPath() const { return file_.temporaryPath(); }

    /// Appends bytes to the temporary; throws a Failure naming the target.
    void write(const void* bytes, size_t count) { check(file_.write(bytes, count)); }
    /// Syncs the temporary and renames it over the target; throws a Failure
    /// naming the target.
    void commit() { check(file_.commit()); }
    /// Whether commit() has put the output in place.
    bool committed() const { return file_.committed(); }

private:
    void check(bool ok) const {
        if (!ok)
            throw Failure(file_.error());
    }

    lumOS::AtomicOutputFile file_;
};

/// Several outputs that are staged first and committed together, so that a
/// failure while producing any of them leaves every target untouched.
class OutputSet {
public:
    /// A new staged output for `target`.
    OutputFile& add(const std::string& target) {
        files_.push_back(std::make_unique<OutputFile>(target));
        return *files_.back();
    }
    /// Commits every staged output in the order they were added.
    void commitAll() {
        for (auto& f : files_)
            f->commit();
    }
    /// The targets, in the order they were added.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& f : files_)
            out.push_back(f->target());
        return out;
    }

private:
    std::vector<std::unique_ptr<OutputFile>> files_;
};

/// Creates `dir` and its missing parents; throws a Failure naming it on error.
inline void makeDirectories(const std::string& dir) {
    if (dir.empty())
        return;
    size_t pos = 0;
    while (pos != std::string::npos) {
        const size_t next = dir.find('/', pos + 1);
        const std::string partial = dir.substr(0, next);
        pos = next;
        if (partial.empty() || partial == "/")
            continue;
        struct stat st;
        if (stat(partial.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw fileFailure(partial, "cannot create folder: a file of that name exists");
            continue;
        }
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            const int err = errno;
            throw fileFailure(partial, std::string("cannot create folder: ") + std::strerror(err));
        }
    }
}

} // namespace lumImage::bake
