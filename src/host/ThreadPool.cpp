// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lumUtil {

ThreadedAlgBase::ThreadedAlgBase() = default;
ThreadedAlgBase::~ThreadedAlgBase() = default;

ThreadedAlg::ThreadedAlg() = default;
ThreadedAlg::~ThreadedAlg() = default;
void ThreadedAlg::initialize(int) {}
void ThreadedAlg::finalize() {}

namespace {

// The CPUs the calling thread may run on. A process started under a reduced
// mask (taskset, a container's cpuset) gets one part per CPU it can use, not
// one per core of the machine: more parts than CPUs only take turns. The
// mask is read again at every run, so a host that narrows it later is
// followed. The fixed cpu_set_t holds 1024 CPUs; larger machines need a
// bigger set, grown until the kernel accepts it.
int availableCpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    for (int cpus = 2048; cpus <= 65536; cpus *= 2) {
        cpu_set_t* big = CPU_ALLOC(cpus);
        if (!big)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, big);
        const int n = sched_getaffinity(0, bytes, big) == 0 ? CPU_COUNT_S(bytes, big) : 0;
        CPU_FREE(big);
        if (n > 0)
            return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

// Set on the pool's worker threads and, during a run, on the calling thread:
// a run started from inside an execute call must not wait for workers that
// are busy with the outer run.
thread_local bool insideRun = false;

} // namespace

// Runs from different threads go on at the same time. A run is a list of
// parts. Its caller hands parts 1, 2, ... to the idle workers, one each, puts
// the run at the back of `queue` when parts are left over, takes part 0, then
// every part left over that nobody has taken, and waits on `done` until the
// workers' parts have returned. A worker that finishes a part and has none
// handed to it takes the next part of the oldest run in the queue, so spare
// workers serve the runs in the order they started, and no caller ever waits
// for another caller's run: with several callers (the jobs of a batch) every
// CPU keeps working while any run has parts left. With one caller, each worker
// takes one part, as the callers of a pool of idle workers expect. A run leaves
// the queue when its last part is taken; after that only its own caller and
// the workers running its parts touch it.
//
// Workers beyond the configured count are stopped and joined at the start of
// the next run (after the part they are running, if any); the worker list is
// changed by one caller at a time (`resizeMutex`).
struct ThreadPool::Impl {
    struct Run {
        ThreadedAlg* alg = nullptr;
        int parts = 0;
        int next = 0;    // the first part nobody has taken
        int pending = 0; // parts not returned yet
        std::exception_ptr failure;
    };
    // The part a caller handed to a worker.
    struct Slot {
        Run* run = nullptr;
        int part = 0;
    };

    std::mutex resizeMutex; // guards `workers`
    std::vector<std::thread> workers;

    std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<Run*> queue;  // runs with parts nobody has taken, oldest first
    std::vector<Slot> slots; // by worker index (1-based; 0 unused)
    std::vector<int> idle;   // workers waiting with no part
    int liveWorkers = 0;     // workers with index <= liveWorkers keep running
    int requested = 0;       // 0: one part per CPU of the affinity mask
    // The process that last ran or started workers; 0 before the first run.
    std::atomic<pid_t> owner{0};

    // A child made by fork() has only the thread that forked. The workers in
    // the list are the parent's: joining them would wait forever, and the
    // mutexes and condition variables may still count them as holders or
    // waiters; the runs in the queue are the parent's other threads'. The
    // child forgets the workers unjoined (their std::thread objects are kept
    // for good in `forgotten`, as destroying a joinable one terminates) and
    // the runs, starts the synchronisation afresh and starts its own workers
    // when it needs them. Called first by every public operation; the child's
    // first call must not race with another.
    void forgetAParentsWorkers() {
        const pid_t started = owner.load(std::memory_order_relaxed);
        if (started == 0 || started == ::getpid())
            return;
        static std::vector<std::thread>* forgotten = new std::vector<std::thread>();
        for (std::thread& t : workers)
            forgotten->push_back(std::move(t));
        workers.clear();
        new (&resizeMutex) std::mutex();
        new (&mutex) std::mutex();
        new (&wake) std::condition_variable();
        new (&done) std::condition_variable();
        // The parent's runs and idle workers; the slots of workers to come.
        queue.clear();
        idle.clear();
        slots.assign(slots.size(), Slot());
        liveWorkers = 0;
        owner.store(0, std::memory_order_relaxed);
    }

    // Takes the next part of `run` nobody has taken (under `mutex`); false when
    // there is none. The run leaves the queue with its last part.
    bool take(Run& run, int& part) {
        if (run.next >= run.parts)
            return false;
        part = run.next++;
        if (run.next == run.parts) {
            const auto it = std::find(queue.begin(), queue.end(), &run);
            if (it != queue.end())
                queue.erase(it);
        }
        return true;
    }

    // Hands parts of a new run to the idle workers and queues what is left
    // (under `mutex`).
    void publish(Run& run) {
        while (run.next < run.parts && !idle.empty()) {
            const int w = idle.back();
            idle.pop_back();
            slots[size_t(w)] = Slot{&run, run.next++};
        }
        if (run.next < run.parts)
            queue.push_back(&run);
    }

    // Runs one part and reports it; the run must not be touched afterwards.
    // `worker` is the index of the worker running it, which is idle again
    // once it has reported, or 0 for a caller.
    void runPart(Run& run, int part, int worker) {
        std::exception_ptr error;
        try {
            run.alg->execute(part, run.parts);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (error && !run.failure)
            run.failure = error;
        if (--run.pending == 0)
            done.notify_all();
        if (worker > 0 && worker <= liveWorkers)
            idle.push_back(worker);
    }

    // Idle from its start (resize lists it).
    void workerLoop(int index) {
        insideRun = true;
        for (;;) {
            Slot job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] {
                    return slots[size_t(index)].run || !queue.empty() || index > liveWorkers;
                });
                if (slots[size_t(index)].run) {
                    job = slots[size_t(index)];
                    slots[size_t(index)] = Slot();
                } else {
                    const auto it = std::find(idle.begin(), idle.end(), index);
                    if (it != idle.end())
                        idle.erase(it);
                    if (index > liveWorkers)
                        return;
                    job.run = queue.front();
                    take(*job.run, job.part);
                }
            }
            runPart(*job.run, job.part, index);
        }
    }

    // Starts or stops workers so that exactly count - 1 of them exist.
    void resize(int count) {
        std::lock_guard<std::mutex> listLock(resizeMutex);
        const int wanted = count - 1;
        if (int(workers.size()) > wanted) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                liveWorkers = wanted;
                idle.erase(
                    std::remove_if(idle.begin(), idle.end(), [&](int w) { return w > wanted; }),
                    idle.end());
            }
            wake.notify_all();
            for (size_t i = size_t(wanted); i < workers.size(); ++i)
                workers[i].join();
            workers.resize(size_t(wanted));
        }
        if (int(workers.size()) < wanted) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                liveWorkers = wanted;
                if (slots.size() < size_t(wanted) + 1)
                    slots.resize(size_t(wanted) + 1);
                for (int w = int(workers.size()) + 1; w <= wanted; ++w)
                    idle.push_back(w);
            }
            workers.reserve(size_t(wanted));
            while (int(workers.size()) < wanted) {
                const int index = int(workers.size()) + 1;
                workers.emplace_back([this, index] { workerLoop(index); });
            }
        }
    }

    void stopAll() {
        std::lock_guard<std::mutex> listLock(resizeMutex);
        {
            std::lock_guard<std::mutex> lock(mutex);
            liveWorkers = 0;
        }
        wake.notify_all();
        for (std::thread& t : workers)
            t.join();
        workers.clear();
    }
};

ThreadPool::ThreadPool(int threadCount) : impl(new Impl) {
    impl->requested = threadCount > 0 ? threadCount : 0;
}

ThreadPool::~ThreadPool() {
    impl->forgetAParentsWorkers();
    impl->stopAll();
}

ThreadPool& ThreadPool::get() {
    static ThreadPool pool;
    return pool;
}

int ThreadPool::threadCount() const {
    impl->forgetAParentsWorkers();
    int requested = 0;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        requested = impl->requested;
    }
    return requested > 0 ? requested : availableCpus();
}

void ThreadPool::setThreadCount(int threadCount) {
    impl->forgetAParentsWorkers();
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->requested = threadCount < 1 ? 1 : threadCount;
}

void ThreadPool::run(ThreadedAlg& alg) {
    impl->forgetAParentsWorkers();
    if (insideRun) {
        // Nested run: the workers are busy with the outer one.
        const int count = threadCount();
        alg.initialize(count);
        for (int i = 0; i < count; ++i)
            alg.execute(i, count);
        alg.finalize();
        return;
    }

    impl->owner.store(::getpid(), std::memory_order_relaxed);
    const int count = threadCount();
    impl->resize(count);
    alg.initialize(count);
    if (count == 1) {
        // resize(1) has stopped every worker: the one part runs here, and
        // no thread exists besides the caller's.
        insideRun = true;
        try {
            alg.execute(0, 1);
        } catch (...) {
            insideRun = false;
            throw;
        }
        insideRun = false;
        alg.finalize();
        return;
    }

    Impl::Run run;
    run.alg = &alg;
    run.parts = count;
    run.next = 1; // part 0 is the caller's
    run.pending = count;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->publish(run);
    }
    impl->wake.notify_all();

    insideRun = true;
    std::exception_ptr error;
    try {
        alg.execute(0, count);
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        --run.pending;
    }
    // Then whatever no worker has taken.
    for (;;) {
        int part = 0;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            if (!impl->take(run, part))
                break;
        }
        impl->runPart(run, part, 0);
    }
    insideRun = false;

    {
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->done.wait(lock, [&] { return run.pending == 0; });
        if (!error)
            error = run.failure;
    }
    if (error)
        std::rethrow_exception(error);
    alg.finalize();
}

} // namespace lumUtil
