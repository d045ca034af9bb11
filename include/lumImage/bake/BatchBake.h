// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake over many probes in one process: the probe list, the output
// folder of each probe, and the jobs that bake them side by side.
#pragma once

#include <lumImage/bake/Bake.h>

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
/// defaultBatchJobs) on the library's one pool; a --save file name is saved
/// in each probe's folder (a --save path with a folder is refused, Failure).
/// Two probes whose folders would coincide are
/// refused (Failure) before anything is baked. Each probe's notes reach the
/// console's sink prefixed with its name; it draws no bars of its own. A
/// probe that fails leaves the others alone: its entry says why. Every file
/// is the bytes a single bake of that probe into its folder writes.
BatchResult bakeBatch(const BakeOptions& options, const std::vector<std::string>& arguments,
                      int jobs, const Console& console, BatchObserver& observer);

} // namespace lumImage::bake
