// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include <lumImage/host/ThreadPool.h>
#include <lumImage/image/TypedImage.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using lumUtil::ThreadedAlg;
using lumUtil::ThreadPool;

namespace {

// Records which parts ran, on which thread, and the calls around them.
class Recorder : public ThreadedAlg {
public:
    void initialize(int n) override {
        initialized.push_back(n);
        seen.assign(size_t(n), 0);
    }
    void execute(int i, int n) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard<std::mutex> lock(mutex);
        if (i >= 0 && i < int(seen.size()))
            ++seen[size_t(i)];
        counts.push_back(n);
        threads.insert(std::this_thread::get_id());
    }
    void finalize() override { ++finalized; }

    int delayMs = 0;
    std::mutex mutex;
    std::vector<int> initialized;
    std::vector<int> seen;
    std::vector<int> counts;
    std::set<std::thread::id> threads;
    int finalized = 0;
};

} // namespace

namespace {

int cpusOfMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Leaves the first `keep` CPUs of the calling thread's mask in it.
bool narrowMask(int keep) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return false;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &narrow);
            ++kept;
        }
    return sched_setaffinity(0, sizeof(narrow), &narrow) == 0;
}

// Fails the child of a death test: prints what went wrong and exits with 1.
#define CHILD_EXPECT_EQ(a, b)                                                                      \
    do {                                                                                           \
        const long got_ = long(a), want_ = long(b);                                                \
        if (got_ != want_) {                                                                       \
            std::fprintf(stderr, "%s is %ld, expected %ld\n", #a, got_, want_);                    \
            std::fflush(stderr);                                                                   \
            std::_Exit(1);                                                                         \
        }                                                                                          \
    } while (0)

// The child of DefaultFollowsAReducedAffinityMask: exits with 0 when the
// pool's default follows a mask of `keep` CPUs.
[[noreturn]] void defaultUnderANarrowMask(int keep) {
    if (!narrowMask(keep)) {
        std::fprintf(stderr, "sched_setaffinity failed\n");
        std::_Exit(2);
    }
    CHILD_EXPECT_EQ(cpusOfMask(), keep);
    CHILD_EXPECT_EQ(ThreadPool::get().threadCount(), keep);
    CHILD_EXPECT_EQ(ThreadPool().threadCount(), keep);
    Recorder alg;
    ThreadPool::get().run(alg);
    CHILD_EXPECT_EQ(alg.seen.size(), keep);
    CHILD_EXPECT_EQ(alg.threads.size(), keep);
    // An explicit count still wins over the mask.
    ThreadPool::get().setThreadCount(keep + 2);
    Recorder more;
    ThreadPool::get().run(more);
    CHILD_EXPECT_EQ(more.seen.size(), keep + 2);
    std::_Exit(0);
}

// The child of ForkedChildStartsItsOwnWorkers: starts workers, forks, and
// lets the grandchild run the pool and exit through the static destructors.
[[noreturn, maybe_unused]] void runInAForkedChild() {
    ThreadPool::get().setThreadCount(3);
    Recorder parent;
    ThreadPool::get().run(parent); // two workers wait for the next run
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30); // a hang ends as a signal, not as a stuck test
        Recorder alg;
        ThreadPool::get().run(alg);
        CHILD_EXPECT_EQ(alg.seen.size(), 3);
        CHILD_EXPECT_EQ(alg.threads.size(), 3);
        ThreadPool::get().setThreadCount(1);
        Recorder alone;
        ThreadPool::get().run(alone);
        CHILD_EXPECT_EQ(alone.threads.size(), 1);
        std::exit(0); // destroys the pool
    }
    int status = 0;
    CHILD_EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "the forked child died of signal %d\n",
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        std::_Exit(1);
    }
    CHILD_EXPECT_EQ(WEXITSTATUS(status), 0);
    std::_Exit(0);
}

} // namespace

TEST(ThreadPool, DefaultIsTheCpuCountOfTheAffinityMask) {
    EXPECT_EQ(ThreadPool::get().threadCount(), cpusOfMask());
    EXPECT_EQ(ThreadPool().threadCount(), cpusOfMask());
    EXPECT_EQ(&ThreadPool::get(), &ThreadPool::get());
}

TEST(ThreadPool, DefaultFollowsAReducedAffinityMask) {
    // The mask is narrowed in a child process of its own: the pool is
    // process-wide and the mask would outlive the test.
    const int available = cpusOfMask();
    if (available < 2)
        GTEST_SKIP() << "one CPU only: no mask to narrow";
    const int keep = available > 3 ? 3 : 1;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(defaultUnderANarrowMask(keep), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPool, RunsEveryPartOnceAndBlocksUntilAllReturn) {
    for (int n : {1, 2, 3, 8, 33}) {
        ThreadPool pool(n);
        Recorder alg;
        alg.delayMs = 2; // parts still running when the caller's part ends
        pool.run(alg);
        // run() has returned: every part is done and visible.
        EXPECT_EQ(alg.initialized, std::vector<int>{n});
        EXPECT_EQ(alg.seen, std::vector<int>(size_t(n), 1)) << n;
        EXPECT_EQ(alg.counts, std::vector<int>(size_t(n), n));
        EXPECT_EQ(alg.finalized, 1);
        EXPECT_EQ(int(alg.threads.size()), n) << "parts run on distinct threads";
    }
}

TEST(ThreadPool, ThreadCountTakesEffectAtTheNextRun) {
    ThreadPool pool(4);
    pool.setThreadCount(2);
    EXPECT_EQ(pool.threadCount(), 2);
    Recorder a;
    pool.run(a);
    EXPECT_EQ(a.seen.size(), 2u);
    pool.setThreadCount(0); // below 1 becomes 1
    EXPECT_EQ(pool.threadCount(), 1);
    Recorder b;
    pool.run(b);
    EXPECT_EQ(b.seen, std::vector<int>{1});
    EXPECT_EQ(*b.threads.begin(), std::this_thread::get_id());
    pool.setThreadCount(6);
    Recorder c;
    pool.run(c);
    EXPECT_EQ(c.seen, std::vector<int>(6, 1));
}

TEST(ThreadPool, WorkersPersistAcrossRuns) {
    ThreadPool pool(5);
    Recorder first, second;
    first.delayMs = second.delayMs = 1;
    pool.run(first);
    pool.run(second);
    EXPECT_EQ(first.threads, second.threads);
}

TEST(ThreadPool, RethrowsAfterEveryPartHasReturned) {
    struct Throwing : ThreadedAlg {
        std::atomic<int> done{0};
        int finalized = 0;
        void execute(int i, int) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 2 ? 0 : 3));
            done.fetch_add(1);
            if (i == 2)
                throw std::runtime_error("part 2");
        }
        void finalize() override { ++finalized; }
    };
    ThreadPool pool(4);
    Throwing alg;
    EXPECT_THROW(pool.run(alg), std::runtime_error);
    EXPECT_EQ(alg.done.load(), 4);
    EXPECT_EQ(alg.finalized, 0);
    // The pool is still usable.
    Recorder after;
    pool.run(after);
    EXPECT_EQ(after.seen, std::vector<int>(4, 1));
}

TEST(ThreadPool, NestedRunFromAPartRunsInline) {
    struct Outer : ThreadedAlg {
        ThreadPool* pool;
        std::atomic<int> inner{0};
        struct Inner : ThreadedAlg {
            std::atomic<int>* counter;
            void execute(int, int) override { counter->fetch_add(1); }
        };
        void execute(int, int) override {
            Inner alg;
            alg.counter = &inner;
            pool->run(alg);
        }
    };
    ThreadPool pool(3);
    Outer outer;
    outer.pool = &pool;
    pool.run(outer);
    EXPECT_EQ(outer.inner.load(), 9);
}

TEST(ThreadPool, RunsFromSeveralThreadsAtOnceEachRunEveryPartOnce) {
    // Four callers run at the same time, step after step: every run sees its
    // initialize, each of its parts exactly once, then its finalize, and the
    // sum its parts compute is the one a lone run computes.
    ThreadPool pool(3);
    struct Sum : ThreadedAlg {
        int parts = 0;
        std::vector<int> seen;
        std::vector<long long> partial;
        bool finalizedAfterAll = false;
        void initialize(int n) override {
            parts = n;
            seen.assign(size_t(n), 0);
            partial.assign(size_t(n), 0);
        }
        void execute(int i, int n) override {
            ++seen[size_t(i)];
            for (long long k = i; k < 100000; k += n)
                partial[size_t(i)] += k * k % 7919;
        }
        void finalize() override {
            finalizedAfterAll = true;
            for (int c : seen)
                finalizedAfterAll = finalizedAfterAll && c == 1;
        }
        long long total() const {
            long long t = 0;
            for (long long p : partial)
                t += p;
            return t;
        }
    };
    Sum lone;
    pool.run(lone);
    const long long expected = lone.total();
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int r = 0; r < 25; ++r) {
                Sum alg;
                pool.run(alg);
                if (alg.parts != 3 || !alg.finalizedAfterAll || alg.total() != expected)
                    wrong.fetch_add(1);
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ThreadPool, ARunDoesNotWaitForAnotherCallersRun) {
    // One caller's run is held inside its parts (part 0 alone, or every part,
    // so that no worker is free); a run from another thread still finishes,
    // its caller taking the parts no worker takes.
    struct Case {
        int threads;
        bool holdEveryPart;
    };
    for (const Case c : {Case{3, false}, Case{3, true}, Case{1, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.threads << " threads, every part held " << c.holdEveryPart);
        ThreadPool pool(c.threads);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> held{0};
        struct Holder : ThreadedAlg {
            std::shared_future<void> released;
            std::atomic<int>* held = nullptr;
            bool every = false;
            void execute(int i, int) override {
                if (i != 0 && !every)
                    return;
                held->fetch_add(1);
                released.wait();
            }
        } holder;
        holder.released = released;
        holder.held = &held;
        holder.every = c.holdEveryPart;
        std::thread busy([&] { pool.run(holder); });
        const int toHold = c.holdEveryPart ? c.threads : 1;
        while (held.load() < toHold)
            std::this_thread::yield();

        auto other = std::async(std::launch::async, [&] {
            Recorder r;
            pool.run(r);
            return r.seen == std::vector<int>(size_t(c.threads), 1) && r.finalized == 1;
        });
        const bool finished = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        release.set_value();
        busy.join();
        EXPECT_TRUE(finished) << "the run waited for the other caller's";
        EXPECT_TRUE(other.get());
    }
}

TEST(ThreadPool, AFreeWorkerServesTheRunsInTheOrderTheyStarted) {
    // One worker. A's part 1 keeps it busy while B and then C start, their
    // callers held in part 0; once free, the worker takes B's part 1 before
    // C's.
    ThreadPool pool(2);
    std::promise<void> releaseWorker, releaseCallers;
    std::shared_future<void> workerReleased = releaseWorker.get_future().share();
    std::shared_future<void> callersReleased = releaseCallers.get_future().share();
    std::mutex mutex;
    std::vector<std::string> workerOrder;
    struct Step : ThreadedAlg {
        std::string name;
        std::promise<void> started;
        std::shared_future<void> part0Released, part1Released;
        std::thread::id caller;
        std::mutex* mutex = nullptr;
        std::vector<std::string>* order = nullptr;
        void execute(int i, int) override {
            if (i == 0) {
                started.set_value();
                part0Released.wait();
                return;
            }
            if (std::this_thread::get_id() != caller) {
                std::lock_guard<std::mutex> lock(*mutex);
                order->push_back(name);
            }
            if (part1Released.valid())
                part1Released.wait();
        }
    };
    Step steps[3];
    const char* names[3] = {"A", "B", "C"};
    std::vector<std::thread> callers;
    for (int k = 0; k < 3; ++k) {
        Step& s = steps[k];
        s.name = names[k];
        s.part0Released = callersReleased;
        if (k == 0)
            s.part1Released = workerReleased;
        s.mutex = &mutex;
        s.order = &workerOrder;
        std::future<void> started = s.started.get_future();
        callers.emplace_back([&pool, &s] {
            s.caller = std::this_thread::get_id();
            pool.run(s);
        });
        started.wait(); // published before the next one starts
        if (k == 0) {
            // The worker holds A's part 1.
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!workerOrder.empty())
                        break;
                }
                std::this_thread::yield();
            }
        }
    }
    releaseWorker.set_value();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (workerOrder.size() == 3)
                break;
        }
        std::this_thread::yield();
    }
    releaseCallers.set_value();
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(workerOrder, (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ThreadPool, OneThreadRunsEverythingOnTheCaller) {
    ThreadPool pool(4);
    Recorder warm;
    pool.run(warm); // three workers now exist
    EXPECT_EQ(warm.threads.size(), 4u);
    pool.setThreadCount(1);
    struct Nested : ThreadedAlg {
        ThreadPool* pool;
        std::set<std::thread::id> threads;
        int inner = 0;
        void execute(int, int) override {
            threads.insert(std::this_thread::get_id());
            struct Inner : ThreadedAlg {
                Nested* outer;
                void execute(int, int) override {
                    outer->threads.insert(std::this_thread::get_id());
                    ++outer->inner;
                }
            } alg;
            alg.outer = this;
            pool->run(alg); // must not wait for itself
        }
    } alg;
    alg.pool = &pool;
    pool.run(alg);
    EXPECT_EQ(alg.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(alg.inner, 1);
}

TEST(ThreadPool, AllocateDoesNotWaitForABusyPool) {
    // One caller holds the process-wide pool inside a run while another
    // allocates images whose pixels are constructed (halves and reflection
    // map records, 8 MiB and more): the allocation runs on its own thread
    // and finishes while the pool is still busy.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    struct Blocker : ThreadedAlg {
        std::promise<void>* started;
        std::shared_future<void> released;
        void execute(int i, int) override {
            if (i != 0)
                return;
            started->set_value();
            released.wait();
        }
    };
    Blocker blocker;
    blocker.started = &started;
    blocker.released = released;
    std::thread busy([&] { ThreadPool::get().run(blocker); });
    started.get_future().wait();

    auto allocation = std::async(std::launch::async, [] {
        lumImage::TypedImage<lumImage::SHCoeffs10> records;
        records.allocate(64, 64); // 11.9 MB
        lumImage::TypedImage<lumImage::FloatPixel4<lumImage::half>> halves;
        halves.allocate(1024, 1024); // 8 MiB
        const lumImage::SHCoeffs10& last = records(63, 63);
        return last.order == 10 && last.numCoeffs == 121 && last.coeffs[120].b == 0.0 &&
               halves(1023, 1023).a.bits() == 0;
    });
    const bool finished =
        allocation.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    release.set_value();
    busy.join();
    EXPECT_TRUE(finished) << "allocate waited for the pool";
    EXPECT_TRUE(allocation.get()) << "pixels not constructed";
}

TEST(ThreadPool, ForkedChildStartsItsOwnWorkers) {
    // fork() copies only the calling thread: a child of a process whose pool
    // has workers must neither wait for them nor join them when it exits.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not support threads after a multi-threaded fork";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runInAForkedChild(), ::testing::ExitedWithCode(0), "");
#endif
}
