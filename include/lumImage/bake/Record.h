// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Small pieces shared by the bake's records and messages: sizes and paths as
// they are written, the packet layer's messages reworded, and the one writer
// of every JSON document the bake layer and its faces print or save.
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

/// Where a bake into `outDir` saves its packet for the --save value `save`
/// (empty: none). A file name alone lands in the output folder, beside the
/// maps, as in a batch (each probe's folder); a path with a folder, relative
/// or absolute, is the caller's and used as given.
std::string packetPath(const std::string& outDir, const std::string& save);

/// The text of a document, as `j.dump(indent)` writes it (indent < 0: all on
/// one line), except that strings may hold any bytes: names are bytes on this
/// system, and the document keeps them as they are. Each byte that is not
/// part of valid UTF-8 is written as the escape of the lone surrogate U+DC00
/// + byte ("\udce9" for the byte E9), as Python's os.fsdecode reads it:
/// json.load then os.fsencode give the bytes back. Documents whose strings
/// are all UTF-8 are the bytes of `j.dump(indent)`. Never throws for a
/// string's bytes (nlohmann's dump throws on invalid UTF-8).
std::string jsonText(const json& j, int indent = 2);

} // namespace lumImage::bake
