// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The tool's data-parallel loop, on the library's thread pool.
#pragma once

#include <lumImage/host/ThreadPool.h>

#include <atomic>

namespace lumibl {

/// Runs body(i) for every i in [0, count) on the library's thread pool, the
/// indices handed out one at a time, and returns when all are done. Each call
/// must write only what belongs to its own index.
template <class F> void forEachIndex(int count, F&& body) {
    struct Items : lumUtil::ThreadedAlg {
        Items(int n, F& f) : count(n), body(f) {}
        void execute(int, int) override {
            for (int i; (i = next.fetch_add(1)) < count;)
                body(i);
        }
        int count;
        F& body;
        std::atomic<int> next{0};
    } alg(count, body);
    lumUtil::ThreadPool::get().run(alg);
}

} // namespace lumibl
