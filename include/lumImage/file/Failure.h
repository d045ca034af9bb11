// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Errors of the file and bake layer. Every failure it can meet (a bad input
// file, an output that cannot be written, a refused probe) is thrown as a
// Failure whose message is one line that starts with the file name (lumibl
// prints it as "lumibl: error: <message>", the Python module raises it).
// Messages quote names and strings read from files: a Failure keeps them on
// one printable line whatever bytes they hold (printableLine).
#pragma once

#include <lumImage/file/Text.h>

#include <stdexcept>
#include <string>

namespace lumImage::bake {

/// A failure of the file and bake layer: one line, naming the file at fault.
class Failure : public std::runtime_error {
public:
    /// `message`: starting with the file's name. Its control characters and
    /// bytes that are not UTF-8 are escaped (printableLine): what() is one
    /// line of valid UTF-8.
    explicit Failure(const std::string& message) : std::runtime_error(printableLine(message)) {}
};

/// The failure "<path>: <what>".
inline Failure fileFailure(const std::string& path, const std::string& what) {
    return Failure(path + ": " + what);
}

} // namespace lumImage::bake
