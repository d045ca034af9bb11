// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Errors of the lumibl tool. Every failure the tool can meet (a bad input
// file, an output that cannot be written, a refused probe) is thrown as a
// Failure whose message is one line that starts with the file name; main()
// prints it as "lumibl: error: <message>" and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace lumibl {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

/// "<path>: <what>".
inline Failure fileFailure(const std::string& path, const std::string& what) {
    return Failure(path + ": " + what);
}

} // namespace lumibl
