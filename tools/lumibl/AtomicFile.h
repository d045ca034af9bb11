// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Output files that appear whole or not at all. An AtomicFile creates a
// temporary file beside its target (same folder, so the final rename stays on
// one file system), lets the caller fill it, and renames it over the target in
// commit(). A file that is never committed is removed, so a failure at any
// point leaves the previous target untouched.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumibl {

class AtomicFile {
public:
    /// Creates the temporary; throws Failure naming `target` when its folder
    /// does not exist or is not writable.
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& target() const { return target_; }
    /// The temporary's name, for writers that open files by name.
    const std::string& tempPath() const { return temp_; }

    /// Appends bytes to the temporary (through its descriptor).
    void write(const void* bytes, size_t count);
    /// Flushes the temporary to disk and renames it over the target.
    void commit();
    bool committed() const { return committed_; }

private:
    void closeDescriptor();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

/// Several outputs that are staged first and committed together, so that a
/// failure while producing any of them leaves every target untouched.
class OutputSet {
public:
    /// A new staged output for `target`.
    AtomicFile& add(const std::string& target);
    /// Commits every staged output in the order they were added.
    void commitAll();
    /// The targets, in the order they were added.
    std::vector<std::string> targets() const;

private:
    std::vector<std::unique_ptr<AtomicFile>> files_;
};

/// Writes `text` to `target` through an AtomicFile.
void writeFileAtomically(const std::string& target, const std::string& text);

/// Creates `dir` and its missing parents; throws Failure naming it on error.
void makeDirectories(const std::string& dir);

/// The permission bits a new file gets under the process's umask.
unsigned defaultFileMode();

} // namespace lumibl
