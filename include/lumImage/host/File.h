// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Whole-file output and input, shared by every reader and writer of files.
//
// One permission policy holds for everything written here: a file that did
// not exist gets mode 0666 less the process's umask (what open(2) gives), and
// a file that is replaced keeps the mode it had. Output goes to a temporary
// file beside the target and is renamed over it only when complete, so a
// failed or interrupted write leaves the previous file as it was and leaves
// no temporary behind.
//
// Error texts have the form "<path>: <what failed>: <reason>", and always name
// the path the caller gave, never the temporary.
#pragma once

#include <lumImage/Export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumOS {

/// A file that appears at its target whole or not at all.
///
/// Only nothing or a regular file is replaced (checkOutputTarget): a target
/// that is a folder, FIFO, device or socket is refused by the constructor
/// and left as it is. The constructor creates a temporary file in the
/// target's folder (so the final rename stays on one file system): an
/// unnamed one (O_TMPFILE) where the file system offers it, so that a process killed while writing
/// leaves nothing behind, else a hidden ".<name>.tmp-<pid>-<n>". write() appends to it; commit()
/// flushes it, syncs it to disk, gives an unnamed one its hidden name, renames it over the target
/// and syncs the folder, so that the new name survives a power loss. Destroying the object before a
/// successful commit() removes the temporary. The constructor also removes hidden temporaries of
/// the same target that a killed writer left: those whose process is gone and that have not changed
/// for a minute.
class LUM_API AtomicOutputFile {
public:
    /// Creates the temporary for `target`. Check ok(): the target may be a
    /// folder or another file that is not regular, or its folder may be
    /// missing or not writable.
    explicit AtomicOutputFile(const std::string& target);
    /// Removes the temporary unless commit() succeeded.
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    /// False once anything has failed; error() says what.
    bool ok() const { return error_.empty(); }
    /// The first failure, naming the target; empty while ok().
    const std::string& error() const { return error_; }
    /// The path the file will have once committed.
    const std::string& target() const { return target_; }
    /// The temporary's name, for writers that can only open files by name.
    /// Such a writer must have closed its own stream before commit(), and
    /// must not be mixed with write(). Where the temporary is unnamed (see
    /// below), the first call links it under a hidden name beside the target.
    const std::string& temporaryPath() const;

    /// Appends bytes to the temporary. Returns ok(); does nothing once an
    /// error has happened.
    bool write(const void* bytes, size_t count);
    /// Flushes and syncs the temporary, renames it over the target and syncs
    /// the folder. Returns true when the file is in place under its name and
    /// on disk; false on any earlier or present error, the target then being
    /// as it was (except when only the folder sync failed: the new file is in
    /// place, committed() is true, but its name may not survive a power loss).
    /// Later calls return the same result.
    bool commit();
    /// commit(), the folder synced only when `syncFolder`: a caller putting
    /// several files in one folder syncs it once after the last (syncFolder()).
    bool commit(bool syncFolder);
    /// Flushes and syncs the temporary now, as commit() does first (which then
    /// has nothing left to sync unless more is written). Returns ok(). Several
    /// outputs may be synced at once from several threads, one each.
    bool sync();
    /// True once the temporary has been renamed over the target.
    bool committed() const { return committed_; }
    /// Removes the temporary now; the object then stays in the error state.
    void discard();

private:
    bool flushBuffer();
    void fail(const std::string& what, int err);
    void closeDescriptor();

    std::string target_;
    // Named on demand by temporaryPath(); empty while the temporary is unnamed.
    mutable std::string temp_;
    mutable std::string error_;
    std::vector<uint8_t> buffer_;
    int fd_ = -1;
    // The temporary's entry in the table removeTemporariesOnSignals clears.
    mutable int namedSlot_ = -1;
    bool committed_ = false;
    bool commitResult_ = false;
    // Synced by sync() and not written since.
    bool synced_ = false;
};

/// Syncs the folder `target` is in (so that names put there by renames
/// survive a power loss). Returns false with `error` "<target>: cannot sync
/// its folder: <why>" on failure.
LUM_API bool syncFolderOf(const std::string& target, std::string& error);

/// Whether an output may be written at `target`: nothing is there, or a
/// regular file (through a link or not), which the output replaces. A
/// folder, FIFO, device node or socket, or a link to one, is never replaced:
/// false with `error` "<target>: cannot write: is a directory" or "...: not a
/// regular file (a named pipe)" and the like. AtomicOutputFile checks this
/// when it is made and again just before its rename; callers that do long
/// work before writing ask first, so that a refused output costs nothing.
LUM_API bool checkOutputTarget(const std::string& target, std::string& error);

/// Makes SIGHUP, SIGINT and SIGTERM remove the named temporaries of this
/// process's AtomicOutputFiles before the process ends by the signal as it
/// would have (exit status and core rules unchanged). A signal that is
/// ignored (as under nohup) or already handled is left alone. For programs
/// that own their signals, such as the tool; the library never installs it.
/// Unnamed temporaries need no handler: the kernel drops them with the
/// process. SIGKILL, which no handler sees, can leave a named one only in the
/// instant between its naming and its rename; the next writer of the same
/// target removes it (see AtomicOutputFile).
LUM_API void removeTemporariesOnSignals();

/// Removes the file at `path` if one is there (a link itself, not what it
/// names) and syncs its folder, so that the removal reaches the disk before
/// anything written after it. Returns true when nothing is left at `path`;
/// false with `error` "<path>: cannot remove: <reason>" (or "...: cannot sync
/// its folder: ...") otherwise.
LUM_API bool removeOutput(const std::string& path, std::string& error);

/// Writes `size` bytes to `path` through an AtomicOutputFile. Returns false
/// with `error` set (naming `path`) on failure, the previous file untouched.
LUM_API bool writeFileAtomically(const std::string& path, const void* bytes, size_t size,
                                 std::string& error);

/// Writes `bytes` to `path` through an AtomicOutputFile (see above).
LUM_API bool writeFileAtomically(const std::string& path, const std::string& bytes,
                                 std::string& error);

/// Where readWholeFile stopped.
enum class ReadFailure {
    kNone,       ///< the whole file was read
    kCannotOpen, ///< the file does not exist or cannot be opened
    kNotRegular, ///< a folder, FIFO, device or socket: not read at all
    kTooLarge,   ///< larger than this process can hold
    kCannotRead, ///< a read failed part way
};

/// Reads the whole regular file at `path` into `bytes`, at most as many bytes
/// as the file held when it was opened (a file that grows meanwhile is not
/// chased). Anything but a regular file is refused at once, without waiting
/// for a writer of a FIFO or reading a device forever. Returns false with
/// `error` set (naming `path`), `bytes` empty and `*failure` (when given)
/// saying where it stopped.
LUM_API bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                           ReadFailure* failure = nullptr);

/// Reads up to `count` bytes at `offset` of the regular file at `path` into
/// `bytes` (fewer where the file ends first) and gives the file's size, with
/// the checks and errors of readWholeFile: for looking at a file's header or
/// trailer before reading it whole.
LUM_API bool readFileRange(const std::string& path, uint64_t offset, size_t count,
                           std::vector<uint8_t>& bytes, uint64_t& fileSize, std::string& error,
                           ReadFailure* failure = nullptr);

/// readWholeFile for a file whose format bounds its size: a file larger than
/// `maxSize` bytes when opened is refused before anything is read or
/// allocated (ReadFailure::kTooLarge), so that the memory a reader takes
/// follows what a valid file can hold, not what the file holds.
LUM_API bool readWholeFile(const std::string& path, uint64_t maxSize, std::vector<uint8_t>& bytes,
                           std::string& error, ReadFailure* failure = nullptr);

/// A whole file in a block of its own, as readWholeFile reads it.
struct FileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

/// readWholeFile for large files: the block is not cleared first, and the
/// file is read in pieces on the process-wide pool, so that the pages of the
/// block are faulted in and filled by all its threads. Same checks, bounds
/// and errors as readWholeFile.
LUM_API bool readWholeFileInParallel(const std::string& path, FileBytes& bytes, std::string& error,
                                     ReadFailure* failure = nullptr);

/// readWholeFileInParallel refusing, before reading, a file larger than
/// `maxSize` bytes (ReadFailure::kTooLarge), as the bounded readWholeFile.
LUM_API bool readWholeFileInParallel(const std::string& path, uint64_t maxSize, FileBytes& bytes,
                                     std::string& error, ReadFailure* failure = nullptr);

} // namespace lumOS
