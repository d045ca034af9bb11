// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The files that ship with the library: the default probe and the rotation table.
#include <lumImage/bake/DataFiles.h>

#include <lumImage/file/OutputFile.h>
#include <lumImage/lighting/DataFolders.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <lumImage/file/Failure.h>

#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/host/ThreadPool.h>
#include <lumImage/lighting/IrradianceAlg.h>
#include <lumImage/lighting/ReferenceConvolution.h>
#include <lumImage/sh/RotationTable.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LUMIBL_SOURCE_DATA_DIR
#define LUMIBL_SOURCE_DATA_DIR ""
#endif

namespace lumImage::bake {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// Loads the table at `path`; `reason` says why a file that opened is not
/// one (the band and polar sample of a wrong block).
bool tryLoad(const std::string& path, const Console& console, std::string* reason = nullptr) {
    ProgressBar bar(console, "loading rotation table");
    LibraryOutputGuard quietLibrary(console);
    lumImage::ImageBasedLighting::setRotationMatrixFilename(lumOS::Filename(path.c_str()));
    return lumImage::initializeReflectance(path.c_str(), &bar, reason);
}

} // namespace

std::string defaultProbePath() {
    std::vector<std::string> candidates;
    for (const std::string& folder : lumImage::dataFolders())
        candidates.push_back(folder + "/probes/sunset-1024.exr");
    if (std::strlen(LUMIBL_SOURCE_DATA_DIR) > 0)
        candidates.push_back(std::string(LUMIBL_SOURCE_DATA_DIR) + "/sunset-1024.exr");
    for (const std::string& c : candidates) {
        if (isRegularFile(c))
            return c;
    }
    throw Failure("the default probe sunset-1024.exr is missing (looked in " +
                  (candidates.empty() ? std::string("no folder") : candidates.front()) +
                  "); name a probe file");
}

namespace {

/// loadRotationTable for the first table of the process.
std::string loadFirstRotationTable(const Console& console, const std::string& explicitPath) {
    if (!explicitPath.empty()) {
        if (!isRegularFile(explicitPath))
            throw fileFailure(explicitPath, "rotation table not found");
        std::string reason;
        if (!tryLoad(explicitPath, console, &reason))
            throw fileFailure(explicitPath, "not a complete rotation table" +
                                                (reason.empty() ? "" : ": " + reason) +
                                                " (write one with \"lumibl rotation-table PATH\")");
        return explicitPath;
    }
    for (const std::string& folder : lumImage::dataFolders()) {
        const std::string path = folder + "/rotations.txt";
        if (isRegularFile(path) && tryLoad(path, console))
            return path;
    }
    const std::string cache = lumImage::userCacheFolder();
    if (cache.empty())
        throw Failure("no rotation table next to the library and no cache folder (set HOME or "
                      "XDG_CACHE_HOME, or pass --rotation-table)");
    const std::string path = cache + "/rotations.txt";
    if (isRegularFile(path)) {
        std::string reason;
        if (tryLoad(path, console, &reason))
            return path;
        console.warn(path + ": damaged rotation table" +
                     (reason.empty() ? "" : " (" + reason + ")") + "; building it again");
    }
    console.note("no rotation table next to the library; building one in " + path +
                 " (once, it is reused from then on)");
    makeDirectories(cache);
    {
        ProgressBar bar(console, "building rotation table");
        if (!lumImage::writeRotationTable(path.c_str(), &bar))
            throw fileFailure(path, "cannot write the rotation table");
    }
    if (!tryLoad(path, console))
        throw fileFailure(path, "cannot load the rotation table just written");
    return path;
}

} // namespace

std::string loadRotationTable(const Console& console, const std::string& explicitPath) {
    // One load at a time, and the path of the table remembered: later calls of
    // the process (an embedder's lighting objects and bakes, in any order)
    // find it loaded and report where it came from.
    static std::mutex mutex;
    static std::string* loaded = new std::string(); // outlives every caller
    std::lock_guard<std::mutex> lock(mutex);
    if (lumImage::isReflectanceInitialized())
        return explicitPath.empty() ? *loaded : explicitPath;
    *loaded = loadFirstRotationTable(console, explicitPath);
    return *loaded;
}

} // namespace lumImage::bake
