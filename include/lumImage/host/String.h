// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

#include <string>

namespace lumString {

/// A narrow, multibyte string.
class LUM_API CString {
public:
    CString() = default;
    CString(const char* s) : s_(s ? s : "") {}
    const char* asChar() const { return s_.c_str(); }
    void plusEqual(const char* s) {
        if (s)
            s_ += s;
    }
    bool empty() const { return s_.empty(); }

private:
    std::string s_;
};

/// A string in the host's internal encoding (UTF-8 here).
class LUM_API IString {
public:
    IString() = default;
    IString(const char* s) : s_(s ? s : "") {}
    virtual ~IString();
    /// The text in a multibyte encoding; encoding 0 is the system's. Sets
    /// *failed (when given) to false: every string converts.
    CString asMultibyte(int encoding, bool* failed) const;
    bool empty() const { return s_.empty(); }

protected:
    std::string s_;
};

} // namespace lumString

namespace lumOS {

/// A file name.
class LUM_API Filename : public lumString::IString {
public:
    Filename() = default;
    Filename(const char* s) : IString(s) {}
    Filename(const Filename&) = default;
    Filename& operator=(const Filename&) = default;
    Filename& operator=(const char* s) {
        s_ = s ? s : "";
        return *this;
    }
};

} // namespace lumOS
