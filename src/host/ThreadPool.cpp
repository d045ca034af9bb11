// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/host/ThreadPool.h>

#include <atomic>
#include <condition_variable>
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

// Runs from different threads take turns in the order they arrive: each takes
// a ticket and waits on `turn` until `serving` reaches it, and passes the turn
// on when it ends, however it ends. A thread that ends a run and starts
// another at once queues behind the threads already waiting, so concurrent
// callers (several bakes in one process) alternate step by step instead of
// one of them taking the pool again and again.
//
// Workers sleep on `wake` until the generation changes. A run publishes the
// algorithm and the part count under the mutex, bumps the generation, takes
// part 0 itself and waits on `done` until every worker part has returned.
// Worker w (1-based) takes part w when w < parts; workers beyond the count a
// run needs stay asleep, and workers beyond the configured count are stopped
// and joined at the start of the next run.
struct ThreadPool::Impl {
    std::mutex queueMutex; // guards the tickets
    std::condition_variable turn;
    unsigned long nextTicket = 0; // the ticket the next caller takes
    unsigned long serving = 0;    // the ticket whose run may go on

    std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::condition_variable done;
    std::vector<std::thread> workers;
    ThreadedAlg* alg = nullptr;
    int parts = 0;
    int pending = 0;
    int liveWorkers = 0; // workers with index <= liveWorkers keep running
    unsigned long generation = 0;
    int requested = 0; // 0: one part per CPU of the affinity mask
    std::exception_ptr failure;
    // The process that last ran or started workers; 0 before the first run.
    std::atomic<pid_t> owner{0};

    // A child made by fork() has only the thread that forked. The workers in
    // the list are the parent's: joining them would wait forever, and the
    // mutexes and condition variables may still count them as holders or
    // waiters; a ticket the parent's other threads held is never passed on.
    // The child forgets the workers unjoined (their std::thread objects are
    // kept for good in `forgotten`, as destroying a joinable one terminates),
    // starts the synchronisation and the tickets afresh and starts its own
    // workers when it needs them. Called first by every public operation;
    // the child's first call must not race with another.
    void forgetAParentsWorkers() {
        const pid_t started = owner.load(std::memory_order_relaxed);
        if (started == 0 || started == ::getpid())
            return;
        static std::vector<std::thread>* forgotten = new std::vector<std::thread>();
        for (std::thread& t : workers)
            forgotten->push_back(std::move(t));
        workers.clear();
        new (&queueMutex) std::mutex();
        new (&turn) std::condition_variable();
        nextTicket = serving = 0;
        new (&mutex) std::mutex();
        new (&wake) std::condition_variable();
        new (&done) std::condition_variable();
        liveWorkers = 0;
        parts = pending = 0;
        alg = nullptr;
        failure = nullptr;
        owner.store(0, std::memory_order_relaxed);
    }

    // `seen` is the generation when the worker was started: a run that bumps
    // it afterwards is one the worker must take part in.
    void workerLoop(int index, unsigned long seen) {
        insideRun = true;
        for (;;) {
            ThreadedAlg* job = nullptr;
            int count = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return generation != seen || index > liveWorkers; });
                if (index > liveWorkers)
                    return;
                seen = generation;
                if (index >= parts)
                    continue;
                job = alg;
                count = parts;
            }
            std::exception_ptr error;
            try {
                job->execute(index, count);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (error && !failure)
                failure = error;
            if (--pending == 0)
                done.notify_one();
        }
    }

    // Starts or stops workers so that exactly count - 1 of them exist.
    void resize(int count) {
        const int wanted = count - 1;
        if (int(workers.size()) > wanted) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                liveWorkers = wanted;
            }
            wake.notify_all();
            for (size_t i = size_t(wanted); i < workers.size(); ++i)
                workers[i].join();
            workers.resize(size_t(wanted));
        }
        if (int(workers.size()) < wanted) {
            unsigned long current = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                liveWorkers = wanted;
                current = generation;
            }
            owner.store(::getpid(), std::memory_order_relaxed);
            workers.reserve(size_t(wanted));
            while (int(workers.size()) < wanted) {
                const int index = int(workers.size()) + 1;
                workers.emplace_back([this, index, current] { workerLoop(index, current); });
            }
        }
    }

    // Waits for this caller's turn; the destructor passes it on.
    class Turn {
    public:
        explicit Turn(Impl& impl) : impl_(impl) {
            impl.owner.store(::getpid(), std::memory_order_relaxed);
            std::unique_lock<std::mutex> lock(impl.queueMutex);
            const unsigned long ticket = impl.nextTicket++;
            impl.turn.wait(lock, [&] { return impl.serving == ticket; });
        }
        ~Turn() {
            {
                std::lock_guard<std::mutex> lock(impl_.queueMutex);
                ++impl_.serving;
            }
            // Every waiter checks whether its ticket is the one served now.
            impl_.turn.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Impl& impl_;
    };

    void stopAll() {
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

    const Impl::Turn turn(*impl);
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

    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->alg = &alg;
        impl->parts = count;
        impl->pending = count - 1;
        impl->failure = nullptr;
        ++impl->generation;
    }
    impl->wake.notify_all();

    std::exception_ptr error;
    insideRun = true;
    try {
        alg.execute(0, count);
    } catch (...) {
        error = std::current_exception();
    }
    insideRun = false;

    {
        std::unique_lock<std::mutex> lock(impl->mutex);
        impl->done.wait(lock, [&] { return impl->pending == 0; });
        impl->alg = nullptr;
        if (!error)
            error = impl->failure;
        impl->failure = nullptr;
    }
    if (error)
        std::rethrow_exception(error);
    alg.finalize();
}

} // namespace lumUtil
