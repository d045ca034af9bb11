// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The process-wide thread pool and the threaded algorithms it runs. An
// algorithm is split by the algorithm itself: run() calls execute(i, n) once
// for every i = 0 ... n - 1, possibly in parallel, and returns when all calls
// have returned. Each call decides from (i, n) which part of the work it does.
//
// Which work runs on ThreadPool::get(): the library's data-parallel stages,
// each of which blocks its caller until the pool is done:
//
// - the rotation-table parse (initializeReflectance: chunks of about 64 KiB
//   of text, handed out one at a time) and the gather of its zonal column;
// - the light projection (computeLightCoeffs: the 41 orders);
// - the presets' BRDF sampling and the BRDF projection (computeBrdfCoeffs):
//   blocks of lighting-side polar samples;
// - the reflection map (the zonal one getSpecularMap builds and the whole
//   one of computeReflectionCoeffs: blocks of rows) and the specular map
//   evaluated from it (blocks of pixels);
// - the exact quadrature's steps (the area reduction, the projections, the
//   map at its pixel centres);
// - the brute-force convolutions (computeReferenceSpecularMap,
//   computeDirectSpecularMap), checks used by tests, benchmarks and lumibl
//   bake --check, never by the lighting itself;
// - lumOS::readWholeFileInParallel (1 MiB pieces), used for the table.
//
// Every other step (images, environment maps, resampling, irradiance,
// persistence, the dumps) runs on the caller's thread, and so do
// the host's callbacks. No result depends on the thread count, on which
// thread runs which part, or on how the runs of several calling threads share
// the workers. With
// get().setThreadCount(1) every step, those above included, runs on the
// caller's thread and the library starts no thread at all. docs/threads.md
// says the same for users of the library.
#pragma once

#include <lumImage/Export.h>

#include <memory>

namespace lumUtil {

/// Root of the threaded algorithms: construction and a virtual destructor.
class LUM_API ThreadedAlgBase {
public:
    ThreadedAlgBase();
    virtual ~ThreadedAlgBase();
};

/// An algorithm that a ThreadPool runs. Slots in order: destructor,
/// initialize, execute, finalize.
class LUM_API ThreadedAlg : public ThreadedAlgBase {
public:
    ThreadedAlg();
    ~ThreadedAlg() override;

    /// Called once on the caller's thread before any execute, with the number
    /// of execute calls that follow. The default does nothing.
    virtual void initialize(int threadCount);

    /// The work of part threadIndex of threadCount (0 <= threadIndex <
    /// threadCount). Calls for different indices may run at the same time.
    virtual void execute(int threadIndex, int threadCount) = 0;

    /// Called once on the caller's thread after every execute has returned.
    /// The default does nothing.
    virtual void finalize();
};

/// A persistent pool of worker threads. The caller's thread takes part 0 of
/// each run and each idle worker one of the others, so a pool of n threads
/// keeps n - 1 workers, started at the first run that needs them, and a run
/// from one thread at a time has each part on its own thread. A run of one
/// part runs on the caller's thread alone and leaves no worker behind. Runs
/// from several threads go on at the same time: a caller never waits for
/// another caller's run. The parts no worker was free for are taken by the
/// caller once it is done with part 0, or by the first worker to come free;
/// free workers serve the runs in the order they started. A run started from
/// inside an execute call runs its parts one after another on that thread. In
/// a child made by fork() the pool forgets the parent's workers and runs at
/// its first use (which must not race with another thread of the child) and
/// starts its own.
class LUM_API ThreadPool {
public:
    /// A pool of threadCount threads. 0 (or less) means one per CPU the
    /// calling thread may run on (its affinity mask, which it inherits from
    /// the process), read again at every run; on a system without affinity
    /// masks, the hardware's thread count.
    explicit ThreadPool(int threadCount = 0);
    /// Stops and joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The process-wide pool, created at first use with the default thread
    /// count (one part per CPU of the affinity mask). No worker exists before
    /// its first run of more than one part.
    static ThreadPool& get();

    /// initialize(n), then execute(i, n) for i = 0 ... n - 1 with n the
    /// thread count, then finalize(); returns when all of them have returned.
    /// An exception thrown by execute is rethrown here after the other parts
    /// have finished.
    void run(ThreadedAlg& alg);

    /// The number of parts the next run splits into.
    int threadCount() const;

    /// Sets the thread count (values below 1 become 1); takes effect at the
    /// next run, which starts or stops workers as needed. 1 stops every
    /// worker at the next run and starts none.
    void setThreadCount(int threadCount);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace lumUtil
