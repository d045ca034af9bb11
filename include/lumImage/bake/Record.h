// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Small pieces shared by the bake's records and messages: sizes and paths as
// they are written, and the packet layer's messages reworded.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace lumImage::bake {

using json = nlohmann::json;

/// The packet layer's messages start with the quoted file name; ours name the
/// file already: `message` without that prefix.
std::string packetReason(const std::string& path, const char* message);

/// "W x H".
std::string sizeText(int w, int h);

/// dir/file, or file alone for an empty or "." folder.
std::string joinPath(const std::string& dir, const std::string& file);

} // namespace lumImage::bake
