// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Where the data files installed with the library lie (the rotation table,
// the default probe): the folder share/lumImage of an install or of a build
// tree, found from the file that holds the library's code and from the
// running program. One search for the lighting's own table
// (ImageBasedLighting, when the host names none) and for programs that ship
// more files beside it.
#pragma once

#include <lumImage/Export.h>

#include <string>
#include <vector>

namespace lumImage {

/// The folder of the file that holds the library's code: the shared library,
/// or the program when the library is linked statically. Empty when unknown,
/// "." for a file name without a folder.
LUM_API std::string libraryFolder();

/// The folder of the running program. Empty when unknown.
LUM_API std::string executableFolder();

/// Which places the data-folder search looks at.
enum class DataFolderPlaces {
    /// Beside the library only: what the lighting uses for its table.
    kBesideLibrary,
    /// Beside the library, then beside the running program.
    kBesideLibraryAndProgram,
};

/// The folders that may be a data folder, best first, as paths made from the
/// two folders above and not checked:
/// - beside the library: the install's data folder seen from its library
///   folder (<prefix>/share/lumImage for <prefix>/lib, as the build was
///   configured), then share/lumImage in the library's own folder (a build
///   tree);
/// - beside the program (kBesideLibraryAndProgram): ../share/lumImage
///   (<prefix>/bin) and ../../share/lumImage (a tool two folders down a build
///   tree).
/// A folder that is unknown adds nothing.
LUM_API std::vector<std::string> dataFolderCandidates(DataFolderPlaces places);

/// The candidates that exist, best first, each as its canonical path and
/// listed once.
LUM_API std::vector<std::string>
dataFolders(DataFolderPlaces places = DataFolderPlaces::kBesideLibraryAndProgram);

/// The user's cache folder for files the library or a tool makes once and
/// reuses: $XDG_CACHE_HOME/lumImage, else $HOME/.cache/lumImage, each only
/// when the variable is an absolute path; empty when neither is. Not created.
LUM_API std::string userCacheFolder();

} // namespace lumImage
