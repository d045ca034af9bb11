// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Helpers shared by the subcommands of lumibl.
#pragma once

#include "Terminal.h"

#include <lumImage/host/Irradiance.h>

#include <nlohmann/json.hpp>

#include <string>

namespace lumibl {

using json = nlohmann::json;

/// The packet layer's messages start with the quoted file name; ours name the
/// file already.
std::string packetReason(const std::string& path, const char* message);

/// Prints a JSON document on standard output.
void printJson(const json& j);

/// Human-readable result lines go to standard output unless quiet or json.
void say(const Console& console, const std::string& line);

/// "W x H".
std::string sizeText(int w, int h);

/// dir/file, or file alone for an empty or "." folder.
std::string joinPath(const std::string& dir, const std::string& file);

/// The nine coefficients and the three matrices of an irradiance record.
json irradianceJson(const lumImage::Irradiance& irr);

} // namespace lumibl
