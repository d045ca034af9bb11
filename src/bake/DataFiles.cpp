// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The files that ship with the library: the default probe and the rotation table.
#include <lumImage/bake/DataFiles.h>

#include <lumImage/file/OutputFile.h>
#include <lumImage/lighting/DataFolders.h>
#include <lumImage/lighting/ImageBasedLighting.h>

#include <lumImage/file/Failure.h>

#include <lumImage/sh/RotationTable.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef LUMIBL_SOURCE_DATA_DIR
#define LUMIBL_SOURCE_DATA_DIR ""
#endif

namespace lumImage::bake {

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

/// Whether the files at `a` and `b` are one table: one file, or two of the
/// same bytes.
bool sameTable(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (sa.st_size != sb.st_size)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(size_t(1) << 16), bb(ba.size());
    while (fa && fb) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

} // namespace

std::string loadRotationTable(const Console& console, const std::string& explicitPath) {
    // One load at a time, and the path of the table remembered: later calls of
    // the process (an embedder's lighting objects and bakes, in any order)
    // find it loaded and report where it came from.
    static std::mutex mutex;
    static std::string* loaded = new std::string(); // outlives every caller
    std::lock_guard<std::mutex> lock(mutex);
    if (lumImage::isReflectanceInitialized()) {
        // A process holds one table: another one asked for later would be
        // silently ignored.
        if (!explicitPath.empty() && !sameTable(explicitPath, *loaded))
            throw fileFailure(explicitPath,
                              "is not the rotation table this process has loaded (" +
                                  (loaded->empty() ? std::string("by its host") : *loaded) +
                                  "); a process uses one table: pass that one, or none");
        return explicitPath.empty() ? *loaded : explicitPath;
    }
    *loaded = loadFirstRotationTable(console, explicitPath);
    return *loaded;
}

} // namespace lumImage::bake
