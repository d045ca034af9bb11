// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "lighting/DefaultRotationTable.h"

#include <lumImage/lighting/DataFolders.h>

#include <sys/stat.h>

#include <vector>

// Set by the build (cmake/rules/RotationTable.cmake): the build tree's own
// table.
#ifndef LUMIMAGE_BUILD_ROTATION_TABLE
#define LUMIMAGE_BUILD_ROTATION_TABLE ""
#endif

namespace lumImage {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string rotationTableToLoad(const char* hostName) {
    if (hostName && hostName[0] != '\0')
        return hostName;
    std::vector<std::string> candidates;
    for (const std::string& folder : dataFolderCandidates(DataFolderPlaces::kBesideLibrary))
        candidates.push_back(folder + "/rotations.txt");
    candidates.push_back(LUMIMAGE_BUILD_ROTATION_TABLE);
    for (const std::string& c : candidates)
        if (isRegularFile(c))
            return c;
    return candidates.front();
}

} // namespace lumImage
