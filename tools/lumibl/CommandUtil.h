// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the subcommands print on standard output.
#pragma once

#include "Terminal.h"

#include <nlohmann/json.hpp>

#include <string>

namespace lumibl {

using json = nlohmann::json;

/// Prints a JSON document on standard output.
void printJson(const json& j);

/// Human-readable result lines go to standard output unless quiet or json.
void say(const Console& console, const std::string& line);

} // namespace lumibl
