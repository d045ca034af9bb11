// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/lighting/DataFolders.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

// Set by the build (cmake/rules/RotationTable.cmake): the data folder seen
// from the library folder of an install.
#ifndef LUMIMAGE_LIBDIR_TO_DATADIR
#define LUMIMAGE_LIBDIR_TO_DATADIR "../share"
#endif

namespace lumImage {

namespace {

// The slash itself is dropped, so "/opt/lib/libx.so" gives "/opt/lib"; a path with no slash gives
// `withoutFolder`, which lets each caller choose between a usable folder and an empty "not found".
std::string folderOf(const std::string& path, const char* withoutFolder) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(withoutFolder) : path.substr(0, slash);
}

} // namespace

std::string libraryFolder() {
    Dl_info info{};
    // The address of this very function makes dladdr report the binary that holds this code: the
    // shared library, or the program when linked statically. dladdr returns 0 on failure, not on
    // success.
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return std::string();
    return folderOf(info.dli_fname, ".");
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminating null, so the string must be built from the returned length.
    return folderOf(std::string(buffer, size_t(n)), "");
}

// Lists paths in order of preference without checking that they exist. An unknown base folder is
// skipped, since an empty prefix would turn its entries into paths from the root.
std::vector<std::string> dataFolderCandidates(DataFolderPlaces places) {
    std::vector<std::string> folders;
    const std::string library = libraryFolder();
    if (!library.empty()) {
        folders.push_back(library + "/" LUMIMAGE_LIBDIR_TO_DATADIR "/lumImage");
        folders.push_back(library + "/share/lumImage");
    }
    if (places == DataFolderPlaces::kBesideLibraryAndProgram) {
        const std::string program = executableFolder();
        if (!program.empty()) {
            folders.push_back(program + "/../share/lumImage");
            folders.push_back(program + "/../../share/lumImage");
        }
    }
    return folders;
}

std::vector<std::string> dataFolders(DataFolderPlaces places) {
    std::vector<std::string> folders;
    for (const std::string& candidate : dataFolderCandidates(places)) {
        char resolved[PATH_MAX];
        // realpath fails for a path that does not exist, which drops that candidate, and resolves
        // ".." and symbolic links, so two spellings of one folder compare equal and the earlier
        // position is kept.
        if (::realpath(candidate.c_str(), resolved) &&
            std::find(folders.begin(), folders.end(), resolved) == folders.end())
            folders.push_back(resolved);
    }
    return folders;
}

std::string userCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // A relative or empty value is passed over and HOME is tried next; with neither absolute, the
    // result is empty.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/lumImage";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/lumImage";
    return std::string();
}

} // namespace lumImage
