// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake over many probes in one process: the probe list, the output
// folder of each probe, and the jobs that bake them side by side.
#pragma once

#include <lumImage/bake/Bake.h>
#include <lumImage/file/ProbeHeader.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumImage::bake {

/// Whether the PROBE arguments of bake make a batch: more than one, or a
/// folder. One file (or none: the default probe) is a single bake.
bool isBatch(const std::vector<std::string>& arguments);

/// The probe files the arguments name, in order: a file as given; a folder
/// (not recursively) as the files in it whose names end in a probe
/// extension (.exr, .hdr, .pic, .pfm, .png, .jpg, .jpeg, in any case), hidden
/// ones left out, sorted by name. Throws Failure for a folder that cannot be
/// read or holds no probe file.
std::vector<std::string> expandProbeArguments(const std::vector<std::string>& arguments);

/// The jobs a batch of `probes` runs when none are asked for, on a pool of
/// `threads` threads: half as many as the pool has threads, at most 8.
int defaultBatchJobs(int probes, int threads);

/// The memory a bake of a probe holds at its peak, in bytes, estimated from
/// its header (readProbeHeader, ProbeHeader.h) on the safe side: the decoded
/// floats (12 bytes a pixel) and half as much again for a reader whose pixels
/// grow as it decodes, the file's bytes and the 8 bytes a pixel stb decodes
/// into for a probe read whole (all but OpenEXR), and kBakeWorkBytes for the
/// bake's own work (panoramas of at most kLightingPanoramaWidth, the check's
/// direct convolution, bands of sums). Measured peaks, the shared rotation
/// table left out: 840 MB for an 8192 x 8192 sphere map, 530 MB for an
/// 8192 x 4096 panorama with --check and a turn, 10 MB for 1024 x 512.
std::uint64_t estimateBakeMemory(const ProbeHeader& header);
/// The estimate's allowance for the bake's own work.
constexpr std::uint64_t kBakeWorkBytes = std::uint64_t(160) << 20;

/// The memory this process may still take, in bytes: MemAvailable of
/// /proc/meminfo, or what the cgroup's limit (cgroup v2 memory.max, or v1
/// memory.limit_in_bytes) leaves above its use when that is less; 0 when
/// neither can be read.
std::uint64_t availableMemory();

/// Lets jobs start while the estimates of those running fit a budget of
/// bytes; one job always runs, whatever its estimate. Safe to share between
/// threads.
class MemoryGate {
public:
    explicit MemoryGate(std::uint64_t budget) : budget_(budget) {}
    /// Takes `bytes` of the budget and returns true when they fit beside the
    /// jobs running (or none runs); else false, taking nothing.
    bool tryAcquire(std::uint64_t bytes);
    /// Waits until tryAcquire(bytes) succeeds. True when it had to wait.
    bool acquire(std::uint64_t bytes);
    /// Gives back what acquire or tryAcquire took.
    void release(std::uint64_t bytes);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const std::uint64_t budget_;
    std::uint64_t inUse_ = 0;
    int running_ = 0;
};

/// One probe of a batch.
struct BatchEntry {
    std::string path;
    /// The file name without folders and extension.
    std::string name;
    /// <outDir>/<name>.
    std::string outDir;
    bool baked = false;
    /// When baked.
    BakeResult result;
    /// When not: the one-line reason.
    std::string error;
    double seconds = 0.0;
};

/// Hears of a batch's progress. Calls come one at a time, from the jobs'
/// threads.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    /// The probes are known and the rotation table is loaded.
    virtual void started(const std::vector<BatchEntry>& entries) { (void)entries; }
    /// entries[index] is done (baked or failed).
    virtual void finished(size_t index, const std::vector<BatchEntry>& entries) {
        (void)index;
        (void)entries;
    }
};

/// What a batch did.
struct BatchResult {
    std::vector<BatchEntry> probes;
    /// The jobs that ran.
    int jobs = 0;
    size_t failed = 0;
    /// From the call to the end of the last job.
    double seconds = 0.0;
};

/// Bakes every probe of `arguments` (expanded as above) with the settings of
/// `options` into <options.outDir>/<probe name>/, `jobs` probes at a time (0:
/// defaultBatchJobs), fewer while their estimated memory (estimateBakeMemory)
/// would not fit in four fifths of availableMemory() (a note says so the
/// first time), on the library's one pool; a --save file name is saved in
/// each probe's folder (a --save path with a folder is refused, Failure).
/// Two probes whose folders would coincide are
/// refused (Failure) before anything is baked. Each probe's notes reach the
/// console's sink prefixed with its name; it draws no bars of its own. A
/// probe that fails leaves the others alone: its entry says why. Every file
/// is the bytes a single bake of that probe into its folder writes.
BatchResult bakeBatch(const BakeOptions& options, const std::vector<std::string>& arguments,
                      int jobs, const Console& console, BatchObserver& observer);

} // namespace lumImage::bake
