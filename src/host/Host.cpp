// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Small host-layer components: reference counts, errors, progress, vectors,
// strings and the irradiance record.
#include <lumImage/host/Error.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Irradiance.h>
#include <lumImage/host/Linear.h>
#include <lumImage/host/Progress.h>
#include <lumImage/host/ReferenceCount.h>
#include <lumImage/host/String.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace lum {

ReferenceCount::~ReferenceCount() = default;

void ReferenceCount::unref() const {
    if (--count_ <= 0)
        delete this;
}

} // namespace lum

namespace lumUtil {

Error::Error(int code, const char* format, ...) : code_(code) {
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        message_.resize(size_t(n) + 1);
        std::vsnprintf(&message_[0], message_.size(), format, args);
        message_.resize(size_t(n));
    }
    va_end(args);
}

Error::~Error() = default;

Progress::~Progress() = default;
void Progress::set(double) {}

} // namespace lumUtil

namespace lumLinear {

// The length is formed in double, so that squares of large or tiny
// components neither overflow nor vanish, and each component is divided by it
// and rounded once.
void VectorFlt::normalize() {
    const double len = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (len > 0.0 && std::isfinite(len)) {
        x = float(x / len);
        y = float(y / len);
        z = float(z / len);
    }
}

} // namespace lumLinear

namespace lumString {

IString::~IString() = default;

CString IString::asMultibyte(int, bool* failed) const {
    if (failed)
        *failed = false;
    return CString(s_.c_str());
}

} // namespace lumString

namespace lumImage {

Image::~Image() = default;

void Irradiance::clear() {
    std::memset(static_cast<void*>(&red), 0, sizeof red);
    std::memset(static_cast<void*>(&green), 0, sizeof green);
    std::memset(static_cast<void*>(&blue), 0, sizeof blue);
}

} // namespace lumImage
