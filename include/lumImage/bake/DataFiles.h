// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The files that ship with the library: the default probe and the rotation table.
#pragma once

#include <lumImage/bake/Console.h>

#include <memory>
#include <string>
#include <vector>

namespace lumImage::bake {

/// The default probe that ships with the library (in a data folder,
/// lumImage::dataFolders, or the source tree it was built from); throws Failure if it is gone.
std::string defaultProbePath();
/// Finds the rotation table next to the installed library (or in the build
/// tree), else in the user's cache folder, building it there on first use
/// with a note. `explicitPath` (from --rotation-table) wins when given. Loads
/// it into the library and returns its path; throws Failure when no table can
/// be loaded. A process holds one table: once it is loaded, an
/// `explicitPath` that is another table (neither that file nor a copy of it)
/// throws Failure rather than being ignored.
std::string loadRotationTable(const Console& console, const std::string& explicitPath);

} // namespace lumImage::bake
