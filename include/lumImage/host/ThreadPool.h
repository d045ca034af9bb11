// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The process-wide thread pool and the threaded algorithms it runs. An
// algorithm is split by the algorithm itself: run() calls execute(i, n) once
// for every i = 0 ... n - 1, possibly in parallel, and returns when all calls
// have returned. Each call decides from (i, n) which part of the work it does.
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
/// each run and the workers the others, so a pool of n threads keeps n - 1
/// workers. Runs from several threads are serialised; a run started from
/// inside an execute call runs its parts one after another on that thread.
class LUM_API ThreadPool {
public:
    /// A pool of threadCount threads (at least 1); 0 means the hardware's
    /// thread count.
    explicit ThreadPool(int threadCount = 0);
    /// Stops and joins the workers.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The process-wide pool, created at first use with the hardware's thread
    /// count.
    static ThreadPool& get();

    /// initialize(n), then execute(i, n) for i = 0 ... n - 1 with n the
    /// thread count, then finalize(); returns when all of them have returned.
    /// An exception thrown by execute is rethrown here after the other parts
    /// have finished.
    void run(ThreadedAlg& alg);

    /// The number of parts the next run splits into.
    int threadCount() const;

    /// Sets the thread count (values below 1 become 1); takes effect at the
    /// next run, which starts or stops workers as needed.
    void setThreadCount(int threadCount);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace lumUtil
