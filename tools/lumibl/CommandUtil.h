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

/// Flushes standard output, keeping the reason of a failure for
/// standardOutputFailure.
void flushStandardOutput();

/// Flushes standard output; the reason the first write of it failed (a full
/// disk, a closed or full device), or empty when everything printed reached
/// it. A result cut short is a failure of the run.
std::string standardOutputFailure();

} // namespace lumibl
