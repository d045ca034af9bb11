// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The size of a probe from the first bytes of its file. Each format states it
// near the start: OpenEXR in the header's displayWindow attribute (box2i),
// Radiance after the header's blank line ("-Y H +X W"), PFM on its second
// line ("W H"), PNG in the IHDR chunk that must come first, JPEG in the first
// start-of-frame segment.
#include <lumImage/file/ProbeHeader.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumImage::bake {

namespace {

constexpr size_t kHeaderBytes = size_t(256) << 10;

uint32_t bigEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

int32_t littleEndian32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

/// The size of a box2i [xMin, yMin, xMax, yMax], 0 when it is empty.
void boxSize(const uint8_t* p, int& width, int& height) {
    const long long w = (long long)littleEndian32(p + 8) - littleEndian32(p) + 1;
    const long long h = (long long)littleEndian32(p + 12) - littleEndian32(p + 4) + 1;
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
        width = int(w);
        height = int(h);
    }
}

void exrSize(const std::vector<uint8_t>& b, int& width, int& height) {
    // Magic and version, then attributes: name NUL, type NUL, int32 size,
    // value; a NUL name ends the header.
    size_t at = 8;
    while (at < b.size() && b[at] != 0) {
        const void* nameEnd = std::memchr(&b[at], 0, b.size() - at);
        if (!nameEnd)
            return;
        const std::string name(reinterpret_cast<const char*>(&b[at]));
        at = size_t(static_cast<const uint8_t*>(nameEnd) - b.data()) + 1;
        const void* typeEnd = at < b.size() ? std::memchr(&b[at], 0, b.size() - at) : nullptr;
        if (!typeEnd)
            return;
        at = size_t(static_cast<const uint8_t*>(typeEnd) - b.data()) + 1;
        if (at + 4 > b.size())
            return;
        const int32_t size = littleEndian32(&b[at]);
        at += 4;
        if (size < 0 || size_t(size) > b.size() - at)
            return;
        if (name == "displayWindow" && size == 16) {
            boxSize(&b[at], width, height);
            return;
        }
        at += size_t(size);
    }
}

/// The text of `b` from `at` to the end of its line, and `at` moved past it.
std::string line(const std::vector<uint8_t>& b, size_t& at) {
    std::string text;
    while (at < b.size() && b[at] != '\n')
        text += char(b[at++]);
    ++at;
    return text;
}

void radianceSize(const std::vector<uint8_t>& b, int& width, int& height) {
    size_t at = 0;
    while (at < b.size() && !line(b, at).empty()) {
    }
    const std::string resolution = line(b, at);
    char ya[3] = {0}, xa[3] = {0};
    int h = 0, w = 0;
    if (std::sscanf(resolution.c_str(), "%2s %d %2s %d", ya, &h, xa, &w) == 4 && w > 0 && h > 0 &&
        (ya[1] == 'Y' && xa[1] == 'X')) {
        width = w;
        height = h;
    }
}

void pfmSize(const std::vector<uint8_t>& b, int& width, int& height) {
    const std::string text(b.begin() + 2, b.begin() + long(std::min<size_t>(b.size(), 256)));
    long w = 0, h = 0;
    char* end = nullptr;
    w = std::strtol(text.c_str(), &end, 10);
    h = std::strtol(end, nullptr, 10);
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
        width = int(w);
        height = int(h);
    }
}

void pngSize(const std::vector<uint8_t>& b, int& width, int& height) {
    if (b.size() < 24 || std::memcmp(&b[12], "IHDR", 4) != 0)
        return;
    const uint32_t w = bigEndian(&b[16], 4), h = bigEndian(&b[20], 4);
    if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX) {
        width = int(w);
        height = int(h);
    }
}

void jpegSize(const std::vector<uint8_t>& b, int& width, int& height) {
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF)
            return;
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const size_t length = bigEndian(&b[at + 2], 2);
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size())
                return;
            height = int(bigEndian(&b[at + 5], 2));
            width = int(bigEndian(&b[at + 7], 2));
            if (width < 1 || height < 1)
                width = height = 0;
            return;
        }
        if (length < 2)
            return;
        at += 2 + length;
    }
}

} // namespace

ProbeHeader readProbeHeader(const std::string& path) {
    ProbeHeader header;
    // Opened without waiting (a FIFO has no writer), and read only when it
    // is a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return header;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return header;
    }
    header.fileBytes = uint64_t(st.st_size);
    std::vector<uint8_t> b(std::min<uint64_t>(kHeaderBytes, uint64_t(st.st_size)));
    size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::read(fd, b.data() + got, b.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    b.resize(got);
    const auto starts = [&](const char* magic, size_t n) {
        return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
    };
    if (starts("\x76\x2f\x31\x01", 4)) {
        header.format = "OpenEXR";
        exrSize(b, header.width, header.height);
    } else if (starts("#?", 2)) {
        header.format = "Radiance HDR";
        radianceSize(b, header.width, header.height);
    } else if (b.size() >= 3 && b[0] == 'P' && (b[1] == 'F' || b[1] == 'f') && std::isspace(b[2])) {
        header.format = "PFM";
        pfmSize(b, header.width, header.height);
    } else if (starts("\x89PNG\r\n\x1a\n", 8)) {
        header.format = "PNG";
        pngSize(b, header.width, header.height);
    } else if (starts("\xff\xd8\xff", 3)) {
        header.format = "JPEG";
        jpegSize(b, header.width, header.height);
    }
    return header;
}

} // namespace lumImage::bake
