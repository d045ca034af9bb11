// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

#include <string>

namespace lumUtil {

/// An error code with a formatted message. Code 0 with an empty message means
/// no error.
class LUM_API Error {
public:
    Error() : code_(0) {}
    /// printf-style message.
    Error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    virtual ~Error();

    int code() const { return code_; }
    const char* message() const { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

} // namespace lumUtil
