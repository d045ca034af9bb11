// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/DefaultRotationTable.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <vector>

// Set by the build (cmake/rules/RotationTable.cmake): the data folder seen
// from the library folder of an install, and the build tree's own table.
#ifndef LUMIMAGE_LIBDIR_TO_DATADIR
#define LUMIMAGE_LIBDIR_TO_DATADIR "../share"
#endif
#ifndef LUMIMAGE_BUILD_ROTATION_TABLE
#define LUMIMAGE_BUILD_ROTATION_TABLE ""
#endif

namespace lumImage {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// The folder of the file that holds this code: the shared library, or the
/// program when the code is linked statically. Empty when unknown.
std::string codeFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&rotationTableToLoad), &info) == 0 || !info.dli_fname)
        return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::string rotationTableToLoad(const char* hostName) {
    if (hostName && hostName[0] != '\0')
        return hostName;
    std::vector<std::string> candidates;
    const std::string folder = codeFolder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" LUMIMAGE_LIBDIR_TO_DATADIR "/lumImage/rotations.txt");
        candidates.push_back(folder + "/share/lumImage/rotations.txt");
    }
    candidates.push_back(LUMIMAGE_BUILD_ROTATION_TABLE);
    for (const std::string& c : candidates)
        if (isRegularFile(c))
            return c;
    return candidates.front();
}

} // namespace lumImage
