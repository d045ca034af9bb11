// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <gtest/gtest.h>

#include <lumImage/host/ThreadPool.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using lumUtil::ThreadedAlg;
using lumUtil::ThreadPool;

namespace {

// Records which parts ran, on which thread, and the calls around them.
class Recorder : public ThreadedAlg {
public:
    // Each run appends its part count, so a list of one entry proves that initialize() ran once.
    // The counters must be sized here, before the parts index them in execute().
    void initialize(int n) override {
        initialized.push_back(n);
        seen.assign(size_t(n), 0);
    }
    void execute(int i, int n) override {
        // The sleep stays outside the lock; inside it the parts would wait for each other instead
        // of overlapping.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard<std::mutex> lock(mutex);
        // A part number outside the range is not counted here, but it still adds an entry to
        // counts, which then has the wrong length.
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

TEST(ThreadPool, DefaultIsTheHardwareThreadCount) {
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is not known; the pool must then have 1
    // thread.
    EXPECT_EQ(ThreadPool::get().threadCount(), hw == 0 ? 1 : int(hw));
    EXPECT_EQ(&ThreadPool::get(), &ThreadPool::get());
}

TEST(ThreadPool, RunsEveryPartOnceAndBlocksUntilAllReturn) {
    for (int n : {1, 2, 3, 8, 33}) {
        ThreadPool pool(n);
        Recorder alg;
        alg.delayMs = 2; // parts still running when the caller's part ends
        pool.run(alg);
        // run() has returned: every part is done and visible.
        EXPECT_EQ(alg.initialized, std::vector<int>{n});
        // For n = 3 this expects {1, 1, 1}: a skipped part would leave a 0 and a repeated one a 2.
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
    // With a count of one the only part runs on the caller's own thread.
    EXPECT_EQ(*b.threads.begin(), std::this_thread::get_id());
    // The count now rises from 1 to 6, past the 4 the pool was made with.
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
    // Equal sets of ids mean that the second run used the same threads as the first, whichever
    // part each one took.
    EXPECT_EQ(first.threads, second.threads);
}

TEST(ThreadPool, RethrowsAfterEveryPartHasReturned) {
    struct Throwing : ThreadedAlg {
        std::atomic<int> done{0};
        int finalized = 0;
        void execute(int i, int) override {
            // Part 2 throws at once while the others still sleep, so a run() that rethrew early
            // would be caught with done below 4.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 2 ? 0 : 3));
            // Counted before the throw, so that the failing part is one of the 4.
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
    // A run in which a part threw must skip finalize().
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
            // Each outer part has an Inner of its own, so the count lives in the shared Outer and
            // is reached through this pointer.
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
    // Each of the 3 outer parts makes a nested run that still has 3 parts: 3 * 3 = 9.
    EXPECT_EQ(outer.inner.load(), 9);
}

TEST(ThreadPool, RunsFromSeveralThreadsAreSerialised) {
    ThreadPool pool(3);
    struct Exclusive : ThreadedAlg {
        std::atomic<int>* active;
        std::atomic<int>* overlap;
        void initialize(int) override {
            // fetch_add() returns the value before the addition: anything but 0 means that another
            // run is between its initialize() and its finalize().
            if (active->fetch_add(1) != 0)
                overlap->fetch_add(1);
        }
        void execute(int, int) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void finalize() override { active->fetch_sub(1); }
    };
    // The 4 * 5 = 20 runs share these two counters, as each run has an algorithm object of its
    // own.
    std::atomic<int> active{0}, overlap{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int r = 0; r < 5; ++r) {
                Exclusive alg;
                alg.active = &active;
                alg.overlap = &overlap;
                pool.run(alg);
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(overlap.load(), 0);
}
