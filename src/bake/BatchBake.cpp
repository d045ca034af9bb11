// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/BatchBake.h>

#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/file/ProbeHeader.h>
#include <lumImage/file/ProbeIO.h>

#include <lumImage/host/ThreadPool.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

namespace lumImage::bake {

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasProbeExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {"exr", "hdr", "pic", "pfm", "png", "jpg", "jpeg"})
        if (ext == known)
            return true;
    return false;
}

std::vector<std::string> probesInFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        throw fileFailure(folder, std::string("cannot read folder: ") + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !hasProbeExtension(name))
            continue;
        if (isFile(joinPath(folder, name)))
            names.push_back(name);
    }
    closedir(dir);
    if (names.empty())
        throw fileFailure(
            folder, "no probe files in this folder (.exr, .hdr, .pic, .pfm, .png, .jpg, .jpeg)");
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(joinPath(folder, name));
    return paths;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// One probe of the batch and what became of it.
std::string describeFailure() {
    try {
        throw;
    } catch (const Failure& f) {
        return f.what();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

/// What the jobs report as probes finish: the lines on standard error, the
/// overall bar, and each probe's results on standard output in the order of
/// the probes, as soon as the earlier ones are done.
} // namespace

std::uint64_t estimateBakeMemory(const ProbeHeader& header) {
    const std::uint64_t pixels =
        std::uint64_t(std::max(header.width, 0)) * std::uint64_t(std::max(header.height, 0));
    std::uint64_t bytes = 12 * pixels + 6 * pixels + kBakeWorkBytes;
    if (header.format != "OpenEXR")
        bytes += header.fileBytes + 8 * pixels;
    return bytes;
}

namespace {

/// The first number of the line of `path` that starts with `key`, times
/// `unit`; 0 when there is none.
std::uint64_t numberAfter(const std::string& path, const char* key, std::uint64_t unit) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return 0;
    char text[256];
    std::uint64_t value = 0;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(text, sizeof(text), f))
        if (std::strncmp(text, key, keyLength) == 0) {
            value = std::strtoull(text + keyLength, nullptr, 10) * unit;
            break;
        }
    std::fclose(f);
    return value;
}

/// This process's cgroup folder (v2: the "0::" line of /proc/self/cgroup;
/// v1: the memory controller's), relative to its mount; empty when unknown.
std::string cgroupPath(bool& v2) {
    std::FILE* f = std::fopen("/proc/self/cgroup", "re");
    if (!f)
        return std::string();
    char text[1024];
    std::string path;
    while (std::fgets(text, sizeof(text), f)) {
        std::string line(text);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (line.rfind("0::", 0) == 0) {
            v2 = true;
            path = line.substr(3);
        } else {
            const size_t a = line.find(':'), b = line.find(':', a + 1);
            if (a != std::string::npos && b != std::string::npos &&
                (line.substr(a + 1, b - a - 1) + ",").find("memory,") != std::string::npos) {
                v2 = false;
                path = line.substr(b + 1);
                break;
            }
        }
    }
    std::fclose(f);
    return path;
}

/// A file's whole text as a number ("max" and unreadable files: none).
bool readNumber(const std::string& path, std::uint64_t& value) {
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    char text[64] = {0};
    const bool got = std::fgets(text, sizeof(text), f) && std::isdigit((unsigned char)text[0]);
    std::fclose(f);
    if (got)
        value = std::strtoull(text, nullptr, 10);
    return got;
}

} // namespace

std::uint64_t availableMemory() {
    std::uint64_t available = numberAfter("/proc/meminfo", "MemAvailable:", 1024);
    bool v2 = false;
    const std::string group = cgroupPath(v2);
    if (group.empty())
        return available;
    // The limit of the process's own cgroup (a container's is usually the
    // root of what it sees).
    for (const std::string& folder :
         {std::string("/sys/fs/cgroup") + group, std::string("/sys/fs/cgroup"),
          std::string("/sys/fs/cgroup/memory") + group, std::string("/sys/fs/cgroup/memory")}) {
        std::uint64_t limit = 0, used = 0;
        const bool read = v2 ? readNumber(folder + "/memory.max", limit) &&
                                   readNumber(folder + "/memory.current", used)
                             : readNumber(folder + "/memory.limit_in_bytes", limit) &&
                                   readNumber(folder + "/memory.usage_in_bytes", used);
        if (!read)
            continue;
        const std::uint64_t left = limit > used ? limit - used : 0;
        if (available == 0 || left < available)
            available = left;
        break;
    }
    return available;
}

bool MemoryGate::tryAcquire(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_ > 0 && (bytes > budget_ || inUse_ > budget_ - bytes))
        return false;
    inUse_ += bytes;
    ++running_;
    return true;
}

bool MemoryGate::acquire(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool waited = false;
    while (running_ > 0 && (bytes > budget_ || inUse_ > budget_ - bytes)) {
        waited = true;
        freed_.wait(lock);
    }
    inUse_ += bytes;
    ++running_;
    return waited;
}

void MemoryGate::release(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= std::min(inUse_, bytes);
        --running_;
    }
    freed_.notify_all();
}

bool isBatch(const std::vector<std::string>& arguments) {
    return arguments.size() > 1 || (arguments.size() == 1 && isFolder(arguments[0]));
}

std::vector<std::string> expandProbeArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> probes;
    for (const std::string& a : arguments) {
        if (isFolder(a)) {
            const std::vector<std::string> inside = probesInFolder(a);
            probes.insert(probes.end(), inside.begin(), inside.end());
        } else {
            probes.push_back(a);
        }
    }
    return probes;
}

int defaultBatchJobs(int probes, int threads) {
    // A bake spends a good part of its time in steps that run on one thread
    // (decoding the probe, the irradiance, encoding the maps and the preview),
    // which the other jobs' pool steps fill in. On 15 CPUs shared with other
    // work, 64 probes of 1024 x 512 (bench/batch_bake.sh): 1.7x the probes per
    // second of one process per probe with one job, 2.3x with 2, 3.1x with 4,
    // 3.2x to 3.6x from 6 to 15. Each job holds about 45 MB.
    return std::max(1, std::min({probes, threads / 2, 8}));
}

BatchResult bakeBatch(const BakeOptions& options, const std::vector<std::string>& arguments,
                      int jobs, const Console& console, BatchObserver& observer) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<BatchEntry> probes;
    for (const std::string& path : expandProbeArguments(arguments)) {
        BatchEntry job;
        job.path = path;
        job.name = fileStem(path);
        job.outDir = joinPath(options.outDir, job.name);
        probes.push_back(std::move(job));
    }
    // Refused before anything is baked: a folder two probes share would hold
    // the outputs of the one that finished last.
    if (options.outDir.empty())
        throw Failure("the output folder is an empty name (use . for the current folder)");
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < probes.size(); ++i) {
        const BatchEntry& p = probes[i];
        if (p.name == "." || p.name == "..")
            throw fileFailure(p.path, "has no name for its output folder; rename the file");
        refuseLinkedFolder(p.outDir);
        const auto [it, added] = byName.emplace(p.name, i);
        if (!added)
            throw fileFailure(p.path, "would share the output folder " + p.outDir + " with " +
                                          probes[it->second].path +
                                          "; rename one of them or bake them separately");
    }
    // A file name alone, which each probe's bake saves in its own folder
    // (packetPath); a path with a folder would be every probe's file.
    if (!options.save.empty() && (options.save.find('/') != std::string::npos ||
                                  options.save == "." || options.save == ".."))
        throw fileFailure(options.save, "--save in a batch needs a file name (each probe's "
                                        "packet is saved under that name in its folder)");

    // Shared by every job: the pool's thread count, the library's lines, and
    // the rotation table, loaded once here.
    applyThreadCount(options.lighting);
    LibraryOutputGuard quietLibrary(console);
    const std::string table = loadRotationTable(console, options.rotationTable);

    const int count = int(probes.size());
    const int jobCount = std::min(
        count, jobs > 0 ? jobs : defaultBatchJobs(count, lumUtil::ThreadPool::get().threadCount()));
    std::mutex reportMutex;
    // Jobs wait for memory: each probe's estimate from its header against
    // four fifths of what is available once the table is loaded.
    const std::uint64_t available = availableMemory();
    MemoryGate gate(available > 0 ? available / 5 * 4 : UINT64_MAX);
    std::atomic<bool> told{false};
    observer.started(probes);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < probes.size();) {
            BatchEntry& job = probes[i];
            const std::uint64_t estimate = estimateBakeMemory(readProbeHeader(job.path));
            if (gate.acquire(estimate) && !told.exchange(true))
                console.note("fewer probes at a time than --jobs asks: " + job.name +
                             " waits for memory (about " + std::to_string(estimate >> 20) +
                             " MB of the " + std::to_string(available >> 20) + " MB available)");
            BakeOptions o = options;
            o.probe = job.path;
            o.outDir = job.outDir;
            o.rotationTable = table;
            Console c = console;
            c.display = nullptr;
            const std::string name = job.name;
            const auto parentSink = console.sink;
            c.sink = [name, parentSink](bool warning, const std::string& text) {
                if (parentSink)
                    parentSink(warning, name + ": " + text);
            };
            const auto began = std::chrono::steady_clock::now();
            try {
                refuseLinkedFolder(o.outDir); // planted since the batch began
                job.result = bakeProbe(o, c);
                job.baked = true;
            } catch (...) {
                job.error = describeFailure();
            }
            job.seconds = secondsSince(began);
            gate.release(estimate);
            std::lock_guard<std::mutex> lock(reportMutex);
            observer.finished(i, probes);
        }
    };
    // The calling thread is one of the jobs: --jobs 1 starts no thread.
    std::vector<std::thread> helpers;
    for (int j = 1; j < jobCount; ++j) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer jobs, the same results
        }
    }
    work();
    for (std::thread& t : helpers)
        t.join();
    BatchResult result;
    result.jobs = jobCount;
    for (const BatchEntry& p : probes)
        result.failed += p.baked ? 0 : 1;
    result.probes = std::move(probes);
    result.seconds = secondsSince(start);
    return result;
}

} // namespace lumImage::bake
