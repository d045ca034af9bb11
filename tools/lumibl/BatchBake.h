// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl bake over many probes in one process: the probe list, the output
// folder of each probe, and the jobs that bake them side by side.
#pragma once

#include "Commands.h"

#include <string>
#include <vector>

namespace lumibl {

/// Whether the PROBE arguments of bake make a batch: more than one, or a
/// folder. One file (or none: the default probe) is a single bake.
bool isBatch(const std::vector<std::string>& arguments);

/// The probe files the arguments name, in order: a file as given; a folder
/// (not recursively) as the files in it whose names end in a probe
/// extension (.exr, .hdr, .pic, .pfm, .png, .jpg, .jpeg, in any case), hidden
/// ones left out, sorted by name. Throws Failure for a folder that cannot be
/// read or holds no probe file.
std::vector<std::string> expandProbeArguments(const std::vector<std::string>& arguments);

/// The jobs a batch of `probes` runs when --jobs is not given, on a pool of
/// `threads` threads: half as many as the pool has threads, at most 8.
int defaultBatchJobs(int probes, int threads);

/// Bakes every probe of `arguments` (expanded as above) with the settings of
/// `options` into <options.outDir>/<probe name>/, `jobs` probes at a time (0:
/// defaultBatchJobs) on the library's one pool. Two probes whose folders would
/// coincide are refused before anything is baked. A line on standard error
/// reports each probe as it finishes; standard output gets each probe's lines
/// (in the order of the probes) or, with --json, one summary document. A
/// probe that fails leaves the others alone; throws Failure at the end when
/// any failed.
void runBatchBake(const BakeOptions& options, const std::vector<std::string>& arguments, int jobs,
                  const Console& console);

} // namespace lumibl
