// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Text that comes from outside: names and messages are bytes. A file name on
// this system may hold any byte but '/' and NUL, and a file's own strings (an
// OpenEXR attribute name, a PNG chunk type) any byte at all. Such text is
// shown in two ways:
// - in a message, as one printable line (printableLine): control characters
//   and bytes that are not UTF-8 are escaped, so that a file cannot break a
//   message into lines or send a terminal its own sequences;
// - in a JSON document, losslessly: every byte that is not part of valid UTF-8
//   is written as the escape of the lone surrogate U+DC00 + byte (U+DC80 ...
//   U+DCFF), the "surrogateescape" form of Python's os.fsdecode (see
//   lumImage::bake::jsonText).
#pragma once

#include <cstddef>
#include <string>

namespace lumImage::bake {

/// The length (1 to 4) of the well-formed UTF-8 sequence that starts at
/// `s[0]` of `n` bytes, or 0 when none does there: a stray continuation byte,
/// a sequence cut short, an overlong form, a surrogate (U+D800 ... U+DFFF) or
/// a code point above U+10FFFF.
inline size_t utf8SequenceLength(const unsigned char* s, size_t n) {
    if (n == 0)
        return 0;
    const unsigned char b = s[0];
    if (b < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            low = 0xA0; // overlong below U+0800
        else if (b == 0xED)
            high = 0x9F; // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            low = 0x90; // overlong below U+10000
        else if (b == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return length;
}

/// `text` as one printable line: "\n", "\r" and "\t" for those characters,
/// and "\xHH" for every other control character (C0, DEL and the C1 range
/// U+0080 ... U+009F, byte by byte) and every byte that is not part of valid
/// UTF-8. Anything else, a backslash included, is kept, so that a line passed
/// through twice is the same line.
inline std::string printableLine(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    };
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        const size_t length = utf8SequenceLength(s + i, n - i);
        if (b == '\n' || b == '\r' || b == '\t') {
            out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : "\\t";
            ++i;
        } else if (length == 0 || b < 0x20 || b == 0x7F) {
            escape(b);
            ++i;
        } else if (b == 0xC2 && s[i + 1] < 0xA0) {
            // U+0080 ... U+009F: CSI and the other C1 controls.
            escape(s[i]);
            escape(s[i + 1]);
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

} // namespace lumImage::bake
