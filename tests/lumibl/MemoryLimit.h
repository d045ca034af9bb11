// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Loading a probe with a bound on memory: the loaders' allocations must be
// bounded by what a file holds, not by what its header claims.
#pragma once

#include <lumImage/file/Failure.h>
#include <lumImage/file/ProbeIO.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumibl_test {

/// Loads `path` in a child whose address space may grow by `megabytes` at
/// most. 0 when the load failed with a message holding `expected`; else 2:
/// loaded, 3: another exception, 4: another failure, 5: out of memory, -1:
/// the child could not be run.
inline int loadWithinMemory(const std::string& path, const char* expected, long megabytes) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    if (pages <= 0)
        return -1;
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(megabytes) << 20);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit lim{limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        int status = 3;
        try {
            lumImage::bake::loadProbe(path);
            status = 2;
        } catch (const lumImage::bake::Failure& f) {
            // The tool says "out of memory" for a std::bad_alloc it caught.
            status = std::strstr(f.what(), expected)          ? 0
                     : std::strstr(f.what(), "out of memory") ? 5
                                                              : 4;
        } catch (const std::bad_alloc&) {
            status = 5;
        } catch (...) {
        }
        _exit(status);
    }
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace lumibl_test
