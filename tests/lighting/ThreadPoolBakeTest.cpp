// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// How many threads a whole bake starts: none besides the caller's with a
// thread count of 1, and count - 1 pool workers otherwise. Each bake runs in
// a child process of its own (a fresh process started by the death-test
// machinery), so the process-wide pool, the rotation table and the threads
// of earlier tests are not there to blur the count.
#include "LightingTestUtil.h"

#include <lumImage/host/ThreadPool.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

using namespace lumImage;

namespace {

// The threads of this process, as listed by the kernel.
int taskCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++n;
    ::closedir(dir);
    return n;
}

// A bake from a fresh process: the table load, the irradiance and a specular
// map. Returns the number of threads it started, or -1 (with a message on
// standard error) when the bake itself failed.
int threadsStartedByABake(int threadCount) {
    lumUtil::ThreadPool::get().setThreadCount(threadCount);
    lighttest::useRotationTable();
    const int before = taskCount();

    ImageBasedLighting ibl;
    lum::Reference<Image> probe(lighttest::makeProbe(200, 100));
    lumUtil::Error error;
    ibl.setLightProbe(static_cast<TypedImage<FloatPixel3<float>>*>(probe.get()), error);
    Irradiance irradiance;
    ibl.getIrradiance(irradiance, nullptr);
    const GgxReflectance ggx(0.3);
    const EnvironmentMap* map = ibl.getSpecularMap(ggx, nullptr);
    if (!ibl.hasLightCoeffs()) {
        std::fprintf(stderr, "no lighting computed: %s\n", error.message());
        return -1;
    }
    if (!map || !map->image || !map->image->data()) {
        std::fprintf(stderr, "the specular map has no pixels\n");
        return -1;
    }
    return taskCount() - before;
}

// Exits the child with 0 when the bake started between atLeast and atMost
// threads, with 1 and a message otherwise.
[[noreturn]] void bakeAndExit(int threadCount, int atLeast, int atMost) {
    const int started = threadsStartedByABake(threadCount);
    if (started < atLeast || started > atMost) {
        std::fprintf(stderr, "thread count %d: the bake started %d threads, expected %d to %d\n",
                     threadCount, started, atLeast, atMost);
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

} // namespace

TEST(ThreadPoolBake, OneThreadRunsEveryStepOnTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bakeAndExit(1, 0, 0), ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPoolBake, MoreThreadsStartThePoolWorkers) {
    // The other side of the count above: the same bake with three parts per
    // run keeps two workers, so a count of 0 means no thread was started
    // rather than none seen. The thread sanitizer starts a thread of its own
    // along with the first one a program starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bakeAndExit(3, 2, 3), ::testing::ExitedWithCode(0), "");
}
