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
#include <thread>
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
    /// commit(), the folder synced only when `syncFolder` (OutputSet syncs
    /// each folder once).
    void commit(bool syncFolder) { check(file_.commit(syncFolder)); }
    /// Flushes and syncs the temporary now; throws a Failure naming the
    /// target.
    void sync() { check(file_.sync()); }
    /// Whether commit() has put the output in place.
    bool committed() const { return file_.committed(); }
    /// The file itself, for writers that take a lumOS::AtomicOutputFile (the
    /// packet writer): what they write lands in the unnamed temporary, and a
    /// failure of theirs shows when commit() throws.
    lumOS::AtomicOutputFile& file() { return file_; }

private:
    void check(bool ok) const {
        if (!ok)
            throw Failure(file_.error());
    }

    lumOS::AtomicOutputFile file_;
};

/// Several outputs that are staged first and committed together, so that a
/// failure while producing any of them leaves every target untouched.
///
/// One of them may be the set's record, the file that vouches for the others
/// (a bake's NAME.irradiance.json). The commit removes any earlier file at
/// the record's path first, then puts the other outputs in place, and the
/// record last: at every moment a record present stands beside the whole set
/// it describes, and a process killed during the commit leaves no record
/// beside a mix of old and new files. Only a failure of the commit itself
/// (a rename refused) can leave the set without its record.
class OutputSet {
public:
    /// A new staged output for `target`.
    OutputFile& add(const std::string& target) {
        files_.push_back(std::make_unique<OutputFile>(target));
        return *files_.back();
    }
    /// A new staged output for `target` that is the set's record (at most
    /// one per set).
    OutputFile& addRecord(const std::string& target) {
        record_ = files_.size();
        return add(target);
    }
    /// Commits every staged output in the order they were added, the
    /// record's removal first and the record itself last. The outputs' bytes
    /// are synced first, all at once (the disk's waits overlap), and a
    /// failure there leaves every target as it was; each folder is synced
    /// once, after its renames and before the record's.
    void commitAll() {
        syncAll();
        if (record_ < files_.size()) {
            std::string error;
            if (!lumOS::removeOutput(files_[record_]->target(), error))
                throw Failure(error);
        }
        std::vector<std::string> folders;
        for (size_t i = 0; i < files_.size(); ++i)
            if (i != record_) {
                files_[i]->commit(false);
                folders.push_back(files_[i]->target());
            }
        for (size_t i = 0; i < folders.size(); ++i) {
            bool seen = false;
            for (size_t j = 0; j < i && !seen; ++j)
                seen = folderOf(folders[j]) == folderOf(folders[i]);
            std::string error;
            if (!seen && !lumOS::syncFolderOf(folders[i], error))
                throw Failure(error);
        }
        if (record_ < files_.size())
            files_[record_]->commit();
    }
    /// The targets, in the order they were added.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& f : files_)
            out.push_back(f->target());
        return out;
    }

private:
    static std::string folderOf(const std::string& path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    }
    /// Syncs every staged output, one thread each; throws the first failure.
    void syncAll() {
        std::vector<std::string> errors(files_.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < files_.size(); ++i)
            threads.emplace_back([this, i, &errors] {
                try {
                    files_[i]->sync();
                } catch (const Failure& e) {
                    errors[i] = e.what();
                }
            });
        for (std::thread& t : threads)
            t.join();
        for (const std::string& e : errors)
            if (!e.empty())
                throw Failure(e);
    }

    std::vector<std::unique_ptr<OutputFile>> files_;
    size_t record_ = size_t(-1);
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

/// Refuses an output folder that is a symbolic link, for the folders whose
/// names a bake makes up itself (a batch's OUTPUT/<probe>): one planted
/// there would send the outputs wherever it points. A folder the caller
/// names is the caller's path and is followed like any other.
inline void refuseLinkedFolder(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw fileFailure(dir, "is a symbolic link, which a batch does not follow to fill a "
                               "probe's folder; remove it or bake into another folder");
}

} // namespace lumImage::bake
