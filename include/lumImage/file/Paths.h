// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Paths as the bake's records name them.
#pragma once

#include <string>

namespace lumImage::bake {

/// The path of `target` relative to the folder `fromDir` (both may be
/// relative to the current folder; links in the folders that exist are
/// resolved); `target` made absolute when the two share nothing but the root.
std::string relativePath(const std::string& fromDir, const std::string& target);

} // namespace lumImage::bake
