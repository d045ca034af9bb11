// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Where the lighting finds the rotation-matrix table when the host named none.
#pragma once

#include <string>

namespace lumImage {

/// The table file the lighting loads: `hostName` when the host set one
/// (ImageBasedLighting::setRotationMatrixFilename), otherwise the first table
/// that exists of (rotations.txt in each data folder beside the library,
/// dataFolderCandidates in DataFolders.h, then the build's own table)
/// - the installed one, <prefix>/share/lumImage/rotations.txt, found from the
///   folder of the library itself (<prefix>/lib),
/// - share/lumImage/rotations.txt beside the library (a build tree),
/// - the table of the build tree this library was built in, for programs that
///   link its code statically (the tests).
/// When none exists, the installed path, so that the load failure names it.
std::string rotationTableToLoad(const char* hostName);

} // namespace lumImage
