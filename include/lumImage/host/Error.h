// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define LUM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define LUM_PRINTF_FORMAT(f, a)
#endif

namespace lumUtil {

/// An error code with a formatted message. Code 0 with an empty message means
/// no error.
class LUM_API Error {
public:
    Error() : code_(0) {}
    /// printf-style message. (The implicit this is argument 1 of the format
    /// check.)
    Error(int code, const char* format, ...) LUM_PRINTF_FORMAT(3, 4);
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
