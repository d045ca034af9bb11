// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/file/ProbeIO.h>

#include <lumImage/file/Exr.h>
#include <lumImage/file/Failure.h>

#include <stb/stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace lumImage::bake {

namespace {

bool startsWith(const std::vector<uint8_t>& b, const char* magic, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

void checkSize(const std::string& path, long long w, long long h) {
    if (w < 1 || h < 1)
        throw fileFailure(path, "image has no pixels");
    // Divided rather than multiplied: a header may claim sizes whose product
    // does not fit in 64 bits.
    if (w > kMaxPixels / h)
        throw fileFailure(path, "image too large (" + std::to_string(w) + " x " +
                                    std::to_string(h) + " pixels; at most " +
                                    std::to_string(kMaxPixels) + ")");
}

// --- PFM ----------------------------------------------------------------
// "PF" (RGB) or "Pf" (grey), width, height, scale (negative: little-endian),
// one whitespace character, then 32-bit floats, bottom row first.

/// A PFM header: the pixels' size and where they start.
struct PfmHeader {
    long long width = 0, height = 0;
    int channels = 3;
    bool little = false;
    size_t dataStart = 0; // after the single whitespace that ends the scale
};

/// Reads the header at the start of `b`. `whole`: `b` is the whole file, not
/// only its first bytes, so that running out of bytes means a cut file.
PfmHeader readPfmHeader(const std::string& path, const std::vector<uint8_t>& b, bool whole) {
    auto headerTooLong = [&]() {
        return fileFailure(path, "corrupt PFM header (longer than " + std::to_string(b.size()) +
                                     " bytes)");
    };
    size_t pos = 2;
    PfmHeader header;
    header.channels = b[1] == 'F' ? 3 : 1;
    auto token = [&](const char* what) {
        while (pos < b.size() && std::isspace(b[pos]))
            ++pos;
        std::string t;
        while (pos < b.size() && !std::isspace(b[pos]) && t.size() < 64)
            t += char(b[pos++]);
        if (!whole && pos == b.size())
            throw headerTooLong();
        if (t.empty())
            throw fileFailure(path, std::string("truncated PFM header (no ") + what + ")");
        return t;
    };
    long long w = 0, h = 0;
    double scale = 0;
    try {
        size_t used = 0;
        const std::string ws = token("width");
        w = std::stoll(ws, &used);
        if (used != ws.size())
            throw std::invalid_argument(ws);
        const std::string hs = token("height");
        h = std::stoll(hs, &used);
        if (used != hs.size())
            throw std::invalid_argument(hs);
        const std::string ss = token("scale");
        scale = std::stod(ss, &used);
        if (used != ss.size())
            throw std::invalid_argument(ss);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        throw fileFailure(path, "corrupt PFM header");
    }
    if (scale == 0 || !std::isfinite(scale))
        throw fileFailure(path, "corrupt PFM header (scale must be non-zero)");
    checkSize(path, w, h);
    if (pos >= b.size() || !std::isspace(b[pos]))
        throw fileFailure(path, "truncated PFM file (no pixel data)");
    header.width = w;
    header.height = h;
    header.little = scale < 0;
    header.dataStart = pos + 1;
    return header;
}

RawImage decodePfm(const std::string& path, const std::vector<uint8_t>& b) {
    const PfmHeader header = readPfmHeader(path, b, true);
    const long long w = header.width, h = header.height;
    const int channels = header.channels;
    const size_t pos = header.dataStart;
    const size_t count = size_t(w) * size_t(h) * size_t(channels);
    if (b.size() - pos < count * 4)
        throw fileFailure(path, "truncated PFM file (" + std::to_string(b.size() - pos) + " of " +
                                    std::to_string(count * 4) + " pixel bytes)");
    const bool little = header.little;
    RawImage out;
    out.width = int(w);
    out.height = int(h);
    out.sampleType = channels == 3 ? "float RGB" : "float Y";
    out.rgb.resize(size_t(w) * size_t(h) * 3);
    const uint8_t* data = b.data() + pos;
    for (long long y = 0; y < h; ++y) {
        // The file's first row is the bottom of the picture.
        float* row = out.rgb.data() + size_t(h - 1 - y) * size_t(w) * 3;
        for (long long x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const uint8_t* p = data + ((size_t(y) * size_t(w) + size_t(x)) * channels + c) * 4;
                const uint32_t bits = little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                                   uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                             : uint32_t(p[3]) | uint32_t(p[2]) << 8 |
                                                   uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
                float v;
                std::memcpy(&v, &bits, 4);
                row[x * 3 + c] = v;
            }
            if (channels == 1)
                row[x * 3 + 1] = row[x * 3 + 2] = row[x * 3];
        }
    }
    return out;
}

// --- Radiance HDR -----------------------------------------------------------
// Decoded here rather than by stb_image, whose decoder does not stop at the
// end of a truncated run-length stream. Every count is checked against the
// scan line and the bytes left.

/// A Radiance header: the pixels' size, their row order and where the scan
/// lines start.
struct RadianceHeader {
    long long width = 0, height = 0;
    bool bottomUp = false;
    size_t dataStart = 0;
};

/// Reads the header at the start of `b`; `whole` as for readPfmHeader.
RadianceHeader readRadianceHeader(const std::string& path, const std::vector<uint8_t>& b,
                                  bool whole) {
    size_t pos = 0;
    auto line = [&]() -> std::string {
        std::string s;
        while (pos < b.size() && b[pos] != '\n' && s.size() < 4096)
            s += char(b[pos++]);
        if (pos >= b.size())
            throw fileFailure(path, whole ? std::string("truncated Radiance HDR header")
                                          : "corrupt Radiance HDR header (longer than " +
                                                std::to_string(b.size()) + " bytes)");
        ++pos;
        return s;
    };
    line(); // "#?RADIANCE" or "#?RGBE"
    for (;;) {
        const std::string s = line();
        if (s.empty())
            break;
        if (s.rfind("FORMAT=", 0) == 0 && s != "FORMAT=32-bit_rle_rgbe")
            throw fileFailure(path, "unsupported Radiance HDR format (" + s.substr(7) + ")");
    }
    const std::string res = line();
    char ys = 0, xs = 0, ya = 0, xa = 0;
    long long h = 0, w = 0;
    char tail = 0;
    if (std::sscanf(res.c_str(), "%c%c %lld %c%c %lld%c", &ys, &ya, &h, &xs, &xa, &w, &tail) != 6 ||
        (ys != '-' && ys != '+') || ya != 'Y' || xs != '+' || xa != 'X')
        throw fileFailure(path, "unsupported Radiance HDR orientation \"" + res +
                                    "\" (expected -Y H +X W)");
    checkSize(path, w, h);
    RadianceHeader header;
    header.width = w;
    header.height = h;
    header.bottomUp = ys == '+';
    header.dataStart = pos;
    return header;
}

RawImage decodeRadiance(const std::string& path, const std::vector<uint8_t>& b) {
    const RadianceHeader header = readRadianceHeader(path, b, true);
    const long long w = header.width, h = header.height;
    const bool bottomUp = header.bottomUp;
    size_t pos = header.dataStart;

    RawImage out;
    out.width = int(w);
    out.height = int(h);
    out.sampleType = "RGBE RGB";
    // The pixels grow by a row for each scan line decoded, so that a header
    // claiming a large image without the scan lines to fill it costs no more
    // memory than the lines that are there.
    const size_t rowFloats = size_t(w) * 3;
    // The pixel block is taken at once when the bytes left could hold it:
    // a run-length scan line takes at least 2 bytes per 127 samples of each
    // of its 4 components. Beyond that it grows with what is decoded.
    {
        const size_t leastLine = 4 + 8 * (size_t(w) + 126) / 127;
        if ((b.size() - pos) / leastLine >= size_t(h))
            out.rgb.reserve(rowFloats * size_t(h));
    }
    // The scan line grows with the pixels decoded: a flat line may claim
    // more pixels than the file holds.
    std::vector<uint8_t> scan(size_t(std::min<long long>(w, 32768)) * 4);
    auto truncated = [&](long long row) {
        return fileFailure(path, "truncated Radiance HDR file (scan line " + std::to_string(row) +
                                     " of " + std::to_string(h) + ")");
    };
    for (long long y = 0; y < h; ++y) {
        if (b.size() - pos < 4)
            throw truncated(y);
        const uint8_t* p = b.data() + pos;
        if (w >= 8 && w < 32768 && p[0] == 2 && p[1] == 2 && (p[2] & 0x80) == 0) {
            if ((long long)(p[2] << 8 | p[3]) != w)
                throw fileFailure(path, "corrupt Radiance HDR file (scan line length)");
            pos += 4;
            for (int c = 0; c < 4; ++c) {
                long long x = 0;
                while (x < w) {
                    if (pos >= b.size())
                        throw truncated(y);
                    int count = b[pos++];
                    if (count > 128) {
                        count -= 128;
                        if (count > w - x)
                            throw fileFailure(path, "corrupt Radiance HDR file (run too long)");
                        if (pos >= b.size())
                            throw truncated(y);
                        const uint8_t v = b[pos++];
                        for (int i = 0; i < count; ++i)
                            scan[size_t(x++) * 4 + c] = v;
                    } else {
                        if (count == 0 || count > w - x)
                            throw fileFailure(path, "corrupt Radiance HDR file (bad run)");
                        if (b.size() - pos < size_t(count))
                            throw truncated(y);
                        for (int i = 0; i < count; ++i)
                            scan[size_t(x++) * 4 + c] = b[pos++];
                    }
                }
            }
        } else {
            // Flat pixels, with the old run-length form (1, 1, 1, n) repeating
            // the previous pixel n << shift times.
            long long x = 0;
            int shift = 0;
            while (x < w) {
                if (b.size() - pos < 4)
                    throw truncated(y);
                const uint8_t* q = b.data() + pos;
                pos += 4;
                if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
                    if (x == 0)
                        throw fileFailure(path, "corrupt Radiance HDR file (run at line start)");
                    // Each further marker in a row scales its count by 256;
                    // past four the count exceeds any scan line (and the shift
                    // would leave the integer's width).
                    if (shift > 24 && q[3] != 0)
                        throw fileFailure(path, "corrupt Radiance HDR file (run too long)");
                    const long long n = shift > 24 ? 0 : (long long)q[3] << shift;
                    if (n > w - x)
                        throw fileFailure(path, "corrupt Radiance HDR file (run too long)");
                    if (scan.size() < size_t(x + n) * 4)
                        scan.resize(std::max(scan.size() * 2, size_t(x + n) * 4));
                    for (long long i = 0; i < n; ++i, ++x)
                        std::memcpy(&scan[size_t(x) * 4], &scan[size_t(x - 1) * 4], 4);
                    shift = std::min(shift + 8, 32);
                } else {
                    if (scan.size() < size_t(x + 1) * 4)
                        scan.resize(std::min(scan.size() * 2, size_t(w) * 4));
                    std::memcpy(&scan[size_t(x) * 4], q, 4);
                    ++x;
                    shift = 0;
                }
            }
        }
        out.rgb.resize(out.rgb.size() + rowFloats);
        float* dst = out.rgb.data() + out.rgb.size() - rowFloats;
        for (long long x = 0; x < w; ++x) {
            const uint8_t* e = &scan[size_t(x) * 4];
            if (e[3] == 0) {
                dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = 0.0f;
            } else {
                const double f = std::ldexp(1.0, int(e[3]) - (128 + 8));
                for (int c = 0; c < 3; ++c)
                    dst[x * 3 + c] = float((e[c] + 0.5) * f);
            }
        }
    }
    if (bottomUp) {
        // Decoded in file order, bottom row first: put the top row first.
        for (long long y = 0; y < h / 2; ++y)
            std::swap_ranges(out.rgb.begin() + long(size_t(y) * rowFloats),
                             out.rgb.begin() + long(size_t(y + 1) * rowFloats),
                             out.rgb.begin() + long(size_t(h - 1 - y) * rowFloats));
    }
    return out;
}

// --- PNG and JPEG (stb_image) -----------------------------------------------

/// Whether a JPEG stream ends: an end-of-image marker after the start of its
/// last scan. stb_image decodes a cut scan without complaint, filling the
/// missing blocks; inside a scan every 0xFF byte is stuffed (0xFF 0x00), so
/// the marker bytes appear only as the real marker.
bool jpegIsComplete(const std::vector<uint8_t>& b) {
    size_t lastScan = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA)
            lastScan = i;
    for (size_t i = lastScan; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD9)
            return lastScan > 0;
    return false;
}

/// Why stb_image must not be given a JPEG stream, or "" when it may. Walks the
/// markers as stb_image does, and refuses
/// - a scan that uses a Huffman table no earlier segment defined: stb_image
///   would decode with whatever its freshly allocated tables hold;
/// - a frame of `w` x `h` pixels that the file is too short to hold: every
///   8 x 8 block of every component codes its DC term with a Huffman code of
///   at least one bit. stb_image fills in the blocks a short stream leaves
///   out, so a file of a few hundred bytes could claim tens of millions of
///   pixels and keep the decoder busy for seconds.
/// - a scan without entropy-coded data: every block of a scan codes at least
///   one bit (a DC difference, or an end-of-block), so a scan marker followed
///   at once by another marker is a damaged file, which stb_image would
///   decode as uniform grey.
/// Anything else it cannot follow is left to stb_image to refuse.
std::string jpegProblem(const std::vector<uint8_t>& b, long long w, long long h) {
    bool dcDefined[4] = {}, acDefined[4] = {};
    bool progressive = false;
    unsigned long long leastBytes = 0;
    int scans = 0;
    bool inScan = false, scanHasData = false;
    size_t pos = 2; // after the start-of-image marker
    while (pos + 2 <= b.size()) {
        // Stray bytes, fill bytes and the entropy-coded data between segments.
        if (b[pos] != 0xFF || b[pos + 1] == 0xFF) {
            scanHasData = scanHasData || b[pos] != 0xFF;
            ++pos;
            continue;
        }
        const uint8_t marker = b[pos + 1];
        if (marker == 0x00) {
            scanHasData = true; // a stuffed 0xFF
            pos += 2;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2; // a marker without a segment
            continue;
        }
        // Any other marker ends the scan before it.
        if (inScan && !scanHasData)
            return "scan " + std::to_string(scans) + " holds no coded data";
        inScan = false;
        if (marker == 0xD9 || pos + 4 > b.size()) // end of image
            break;
        const size_t length = size_t(b[pos + 2]) << 8 | b[pos + 3];
        const size_t seg = pos + 4, end = pos + 2 + length;
        if (length < 2 || end > b.size())
            break;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && leastBytes == 0) {
            // Precision, height, width, component count, then for each
            // component: id, sampling factors (horizontal << 4 | vertical),
            // quantisation table.
            progressive = marker == 0xC2;
            const size_t n = length >= 8 ? b[seg + 5] : 0;
            if (n == 0 || length < 8 + 3 * n)
                break;
            int hMax = 1, vMax = 1;
            for (size_t c = 0; c < n; ++c) {
                hMax = std::max(hMax, b[seg + 7 + 3 * c] >> 4);
                vMax = std::max(vMax, b[seg + 7 + 3 * c] & 15);
            }
            unsigned long long bits = 0;
            for (size_t c = 0; c < n; ++c) {
                const uint8_t f = b[seg + 7 + 3 * c];
                const long long cw = (w * std::max(1, f >> 4) + hMax - 1) / hMax;
                const long long ch = (h * std::max(1, f & 15) + vMax - 1) / vMax;
                bits += (unsigned long long)((cw + 7) / 8) * (unsigned long long)((ch + 7) / 8);
            }
            leastBytes = std::max(1ULL, bits / 8);
        } else if (marker == 0xC4) {
            // Tables: class << 4 | id, sixteen code counts, the symbols.
            for (size_t p = seg; p + 17 <= end;) {
                const int cls = b[p] >> 4, id = b[p] & 15;
                size_t symbols = 0;
                for (size_t i = 1; i <= 16; ++i)
                    symbols += b[p + i];
                if (cls <= 1 && id <= 3)
                    (cls == 0 ? dcDefined : acDefined)[id] = true;
                p += 17 + symbols;
            }
        } else if (marker == 0xDA && length >= 3) {
            // Component count, then (id, DC table << 4 | AC table) for each,
            // then the first and last coefficient and the approximation bits.
            const size_t n = b[seg];
            if (length < 6 + 2 * n)
                break;
            const bool dcScan = b[seg + 1 + 2 * n] == 0;
            const bool refining = (b[seg + 3 + 2 * n] >> 4) != 0;
            for (size_t c = 0; c < n; ++c) {
                const int dc = b[seg + 2 + 2 * c] >> 4, ac = b[seg + 2 + 2 * c] & 15;
                if (dc > 3 || ac > 3)
                    break; // stb_image refuses these itself
                const bool needDc = !progressive || (dcScan && !refining);
                const bool needAc = !progressive || !dcScan;
                if ((needDc && !dcDefined[dc]) || (needAc && !acDefined[ac]))
                    return "scan uses an undefined Huffman table";
            }
            ++scans;
            inScan = true;
            scanHasData = false;
        }
        pos = end;
    }
    if (inScan && !scanHasData)
        return "scan " + std::to_string(scans) + " holds no coded data";
    if (b.size() < leastBytes)
        return std::to_string(b.size()) + " bytes cannot hold " + std::to_string(w) + " x " +
               std::to_string(h) + " pixels; at least " + std::to_string(leastBytes);
    return "";
}

std::string stbReason() {
    const char* r = stbi_failure_reason();
    return std::string(" (") + (r && r[0] ? r : "incomplete data") + ")";
}

/// The size a PNG's header chunk claims, which stb_image refuses past its own
/// limit with the same words as a damaged file.
bool pngSize(const std::vector<uint8_t>& b, long long& w, long long& h) {
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](size_t at) {
        return (long long)(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 |
                           uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]));
    };
    w = be32(16);
    h = be32(20);
    return true;
}

/// Why a PNG stream is damaged, or "" when every chunk up to IEND is whole
/// and passes its CRC and the IDAT chunks joined hold one zlib stream that
/// inflates to its end and passes its Adler-32 check. stb_image checks
/// neither sum: a damaged file would decode to other pixels. The stream is
/// inflated in pieces and let go, so the check costs no memory beyond zlib's
/// own.
std::string pngProblem(const std::vector<uint8_t>& b) {
    auto be32 = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               uint32_t(b[at + 3]);
    };
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    std::vector<uint8_t> scratch(size_t(1) << 16);
    bool sawData = false, streamEnded = false;
    for (size_t pos = 8;;) {
        const std::string where = " at byte " + std::to_string(pos);
        if (b.size() - pos < 12)
            return "no IEND chunk";
        const uint32_t length = be32(pos);
        std::string type(reinterpret_cast<const char*>(&b[pos + 4]), 4);
        if (!std::all_of(type.begin(), type.end(),
                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
            return "chunk" + where + " has an invalid type";
        if (length > 0x7FFFFFFFu || b.size() - pos - 12 < length)
            return "chunk " + type + where + " runs past the end of the file";
        const uint8_t* data = &b[pos + 8];
        if (uint32_t(crc32(0, &b[pos + 4], 4 + length)) != be32(pos + 8 + length))
            return "chunk " + type + where + " fails its CRC check";
        if (type == "IDAT" && !streamEnded) {
            sawData = true;
            zs.next_in = const_cast<Bytef*>(data);
            zs.avail_in = length;
            while (zs.avail_in > 0) {
                zs.next_out = scratch.data();
                zs.avail_out = uInt(scratch.size());
                const int r = inflate(&zs, Z_NO_FLUSH);
                if (r == Z_STREAM_END) {
                    streamEnded = true;
                    break;
                }
                if (r == Z_MEM_ERROR)
                    throw std::bad_alloc();
                if (r != Z_OK)
                    return std::string("the zlib stream in IDAT is corrupt: ") +
                           (zs.msg ? zs.msg : "inflate failed");
            }
        }
        if (type == "IEND")
            break;
        pos += 12 + size_t(length);
    }
    if (!sawData)
        return "no IDAT chunk";
    if (!streamEnded)
        return "the zlib stream in IDAT ends early";
    return "";
}

RawImage decodeStb(const std::string& path, const std::vector<uint8_t>& b, const char* kind) {
    if (b.size() > size_t(0x7FFFFFFF))
        throw fileFailure(path, "file too large");
    long long claimedW = 0, claimedH = 0;
    if (std::strcmp(kind, "PNG") == 0 && pngSize(b, claimedW, claimedH) && claimedW > 0 &&
        claimedH > 0)
        checkSize(path, claimedW, claimedH);
    if (std::strcmp(kind, "JPEG") == 0 && !jpegIsComplete(b))
        throw fileFailure(path, "truncated or corrupt JPEG file (no end of image)");
    if (std::strcmp(kind, "PNG") == 0) {
        const std::string problem = pngProblem(b);
        if (!problem.empty())
            throw fileFailure(path, "truncated or corrupt PNG file (" + problem + ")");
    }
    const int len = int(b.size());
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(b.data(), len, &w, &h, &channels))
        throw fileFailure(path,
                          std::string("truncated or corrupt ") + kind + " file" + stbReason());
    checkSize(path, w, h);
    if (std::strcmp(kind, "JPEG") == 0) {
        const std::string problem = jpegProblem(b, w, h);
        if (!problem.empty())
            throw fileFailure(path, "truncated or corrupt JPEG file (" + problem + ")");
    }
    const bool wide = stbi_is_16_bit_from_memory(b.data(), len);
    RawImage out;
    out.width = w;
    out.height = h;
    out.sampleType = std::string(wide ? "16-bit" : "8-bit") + " sRGB " +
                     (channels >= 3 ? "RGB" : "Y") + (channels == 2 || channels == 4 ? "A" : "");
    // The pixels are allocated once stb_image has decoded the file: a header
    // alone may claim the largest size the tool reads.
    const size_t count = size_t(w) * size_t(h) * 3;
    int rw = 0, rh = 0, rc = 0;
    if (wide) {
        stbi_us* px = stbi_load_16_from_memory(b.data(), len, &rw, &rh, &rc, 3);
        if (!px || rw != w || rh != h) {
            stbi_image_free(px);
            throw fileFailure(path,
                              std::string("truncated or corrupt ") + kind + " file" + stbReason());
        }
        out.rgb.resize(count);
        for (size_t i = 0; i < count; ++i)
            out.rgb[i] = srgbToLinear(float(px[i] / 65535.0));
        stbi_image_free(px);
    } else {
        stbi_uc* px = stbi_load_from_memory(b.data(), len, &rw, &rh, &rc, 3);
        if (!px || rw != w || rh != h) {
            stbi_image_free(px);
            throw fileFailure(path,
                              std::string("truncated or corrupt ") + kind + " file" + stbReason());
        }
        float table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = srgbToLinear(float(i / 255.0));
        out.rgb.resize(count);
        for (size_t i = 0; i < count; ++i)
            out.rgb[i] = table[px[i]];
        stbi_image_free(px);
    }
    return out;
}

} // namespace

float srgbToLinear(float v) {
    if (v <= 0.04045f)
        return float(v / 12.92);
    return float(std::pow((v + 0.055) / 1.055, 2.4));
}

float linearToSrgb(float v) {
    if (!(v > 0.0f))
        return 0.0f;
    if (v >= 1.0f)
        return 1.0f;
    if (v <= 0.0031308f)
        return float(v * 12.92);
    return float(1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055);
}

std::string fileStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base = base.substr(0, dot);
    return base.empty() ? std::string("probe") : base;
}

namespace {

/// A probe image over the decoded block itself: the rows are turned bottom
/// first in place, so that a large probe is never held twice.
class DecodedImage final : public RgbImage {
public:
    explicit DecodedImage(RawImage&& raw) : store_(std::move(raw.rgb)) {
        static_assert(sizeof(lumImage::FloatPixel3<float>) == 3 * sizeof(float),
                      "a pixel is three packed floats");
        const size_t row = size_t(raw.width) * 3;
        for (int y = 0; y < raw.height / 2; ++y)
            std::swap_ranges(store_.begin() + long(size_t(y) * row),
                             store_.begin() + long(size_t(y + 1) * row),
                             store_.begin() + long(size_t(raw.height - 1 - y) * row));
        pixels = reinterpret_cast<lumImage::FloatPixel3<float>*>(store_.data());
        ownsPixels = false;
        width = raw.width;
        height = raw.height;
        invWidth = float(1.0 / double(float(width)));
        invHeight = float(1.0 / double(float(height)));
    }

private:
    std::vector<float> store_;
};

} // namespace

lumImage::Image* imageFromRaw(const RawImage& raw) {
    auto* image = new RgbImage();
    try {
        image->allocate(raw.width, raw.height);
    } catch (...) {
        delete image;
        throw;
    }
    for (int y = 0; y < raw.height; ++y) {
        const float* src = raw.rgb.data() + size_t(y) * size_t(raw.width) * 3;
        lumImage::FloatPixel3<float>* dst =
            image->pixels + size_t(raw.height - 1 - y) * size_t(raw.width);
        for (int x = 0; x < raw.width; ++x)
            dst[x] = lumImage::FloatPixel3<float>(src[x * 3], src[x * 3 + 1], src[x * 3 + 2]);
    }
    return image;
}

namespace {

bool isExr(const std::vector<uint8_t>& bytes) {
    return startsWith(bytes, "\x76\x2f\x31\x01", 4);
}

ProbeFile finishProbe(ProbeFile probe, RawImage&& raw) {
    for (float& v : raw.rgb) {
        if (!std::isfinite(v)) {
            v = 0.0f;
            ++probe.nonFinite;
        }
    }
    probe.sampleType = raw.sampleType;
    probe.warnings = std::move(raw.warnings);
    if (raw.rgb.size() != size_t(raw.width) * size_t(raw.height) * 3)
        throw fileFailure(probe.path, "internal error: decoded pixel count");
    probe.image = new DecodedImage(std::move(raw));
    return probe;
}

} // namespace

namespace {

enum class ProbeFormat { kExr, kRadiance, kPfm, kPng, kJpeg, kUnknown };

/// The format by the file's first bytes: the only place formats are told
/// apart.
ProbeFormat probeFormatOf(const std::vector<uint8_t>& bytes) {
    if (isExr(bytes))
        return ProbeFormat::kExr;
    if (startsWith(bytes, "#?", 2))
        return ProbeFormat::kRadiance;
    if (bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == 'F' || bytes[1] == 'f') &&
        std::isspace(bytes[2]))
        return ProbeFormat::kPfm;
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        return ProbeFormat::kPng;
    if (startsWith(bytes, "\xff\xd8\xff", 3))
        return ProbeFormat::kJpeg;
    return ProbeFormat::kUnknown;
}

/// Decodes `bytes` of a known format; OpenEXR reads `path` itself.
ProbeFile decodeAs(const std::string& path, ProbeFormat format, const std::vector<uint8_t>& bytes) {
    ProbeFile probe;
    probe.path = path;
    probe.name = fileStem(path);
    RawImage raw;
    switch (format) {
    case ProbeFormat::kExr:
        probe.format = "OpenEXR";
        raw = readExrFile(path);
        break;
    case ProbeFormat::kRadiance:
        probe.format = "Radiance HDR";
        raw = decodeRadiance(path, bytes);
        break;
    case ProbeFormat::kPfm:
        probe.format = "PFM";
        raw = decodePfm(path, bytes);
        break;
    case ProbeFormat::kPng:
        probe.format = "PNG";
        raw = decodeStb(path, bytes, "PNG");
        break;
    case ProbeFormat::kJpeg:
        probe.format = "JPEG";
        raw = decodeStb(path, bytes, "JPEG");
        break;
    case ProbeFormat::kUnknown:
        throw fileFailure(path, "unsupported file format (not OpenEXR, Radiance HDR, PFM, PNG "
                                "or JPEG)");
    }
    return finishProbe(std::move(probe), std::move(raw));
}

} // namespace

ProbeFile decodeProbe(const std::string& path, const std::vector<uint8_t>& bytes) {
    return decodeAs(path, probeFormatOf(bytes), bytes);
}

namespace {

// The bytes loadProbe reads first: every header the limits below need fits
// (a Radiance header longer than this is refused as corrupt).
constexpr size_t kHeadBytes = size_t(1) << 16;

// What a PFM or Radiance file may hold after its last pixel (a newline some
// writers add, a comment): more is not a file of the size its header gives.
constexpr uint64_t kTrailingSlack = 4096;

// The ancillary chunks or segments a PNG or JPEG may carry besides its pixels
// (colour profiles, text, thumbnails).
constexpr uint64_t kMetadataSlack = uint64_t(64) << 20;

// stb_image takes a buffer of at most this many bytes.
constexpr uint64_t kStbLimit = 0x7FFFFFFF;

/// The largest file a valid probe of the header in `head` (the file's first
/// bytes, `whole` when they are all of it) can be, so that a larger file is
/// refused before it is read. Throws the header's own Failure, a size beyond
/// kMaxPixels included.
uint64_t largestFile(const std::string& path, ProbeFormat format, const std::vector<uint8_t>& head,
                     bool whole) {
    switch (format) {
    case ProbeFormat::kPfm: {
        // Exactly the header and the samples.
        const PfmHeader h = readPfmHeader(path, head, whole);
        return h.dataStart + uint64_t(h.width) * uint64_t(h.height) * uint64_t(h.channels) * 4 +
               kTrailingSlack;
    }
    case ProbeFormat::kRadiance: {
        // The longest scan line the decoder reads: run-length coded with every
        // sample a run of one (2 bytes a sample of each of the 4 components)
        // after its 4-byte marker; a flat line takes 4 bytes a pixel.
        const RadianceHeader h = readRadianceHeader(path, head, whole);
        return h.dataStart + uint64_t(h.height) * (4 + 8 * uint64_t(h.width)) + kTrailingSlack;
    }
    case ProbeFormat::kPng: {
        // The filtered rows (a filter byte and at most 8 bytes a pixel, with
        // a filter byte more for each of the 7 passes of an interlaced file)
        // in stored deflate blocks (5 bytes per 65535), split into chunks of
        // 12 bytes' overhead, and the metadata.
        long long w = 0, h = 0;
        if (!pngSize(head, w, h) || w < 1 || h < 1)
            return kStbLimit; // stb_image refuses it with its own words
        checkSize(path, w, h);
        const uint64_t rows = uint64_t(h) * (8 + 8 * uint64_t(w));
        return std::min(kStbLimit, rows + rows / 16 + kMetadataSlack);
    }
    case ProbeFormat::kJpeg: {
        // At most 4 KiB of coded data for each 8 x 8 block of each component
        // over all scans (a block's 64 coefficients cost at most a few
        // hundred bytes in one scan, byte stuffing doubles that, and
        // progressive scans refine them), and the metadata.
        int w = 0, h = 0, channels = 0;
        if (!stbi_info_from_memory(head.data(), int(head.size()), &w, &h, &channels) || w < 1 ||
            h < 1)
            return kStbLimit;
        checkSize(path, w, h);
        const uint64_t blocks = uint64_t((w + 7) / 8) * uint64_t((h + 7) / 8);
        return std::min(kStbLimit, blocks * uint64_t(channels) * 4096 + kMetadataSlack);
    }
    case ProbeFormat::kExr:
    case ProbeFormat::kUnknown:
        break;
    }
    return kStbLimit;
}

} // namespace

ProbeFile loadProbe(const std::string& path) {
    // The first bytes tell the format and its header the largest file a
    // valid probe of its size can be: a larger file is refused before it is
    // read, so that what the load costs follows the image, not the file.
    std::vector<uint8_t> head;
    uint64_t fileSize = 0;
    std::string error;
    if (!lumOS::readFileRange(path, 0, kHeadBytes, head, fileSize, error))
        throw Failure(error);
    if (head.empty())
        throw fileFailure(path, "file is empty");
    const ProbeFormat format = probeFormatOf(head);
    // OpenEXR reads the file itself.
    if (format == ProbeFormat::kExr || format == ProbeFormat::kUnknown)
        return decodeAs(path, format, {});
    const bool whole = fileSize <= head.size();
    const uint64_t largest = largestFile(path, format, head, whole);
    if (fileSize > largest)
        throw fileFailure(path, "file too large for its header (" + std::to_string(fileSize) +
                                    " bytes; a valid one holds at most " + std::to_string(largest) +
                                    ")");
    if (whole)
        return decodeAs(path, format, head);
    std::vector<uint8_t> bytes;
    if (!lumOS::readWholeFile(path, largest, bytes, error))
        throw Failure(error);
    // Told apart again: the file may have changed since its first bytes.
    return decodeAs(path, probeFormatOf(bytes), bytes);
}

void writeExr(OutputFile& out, const RgbImage& image, bool half,
              const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::vector<float> top(image.pixelCount() * 3);
    for (int y = 0; y < image.height; ++y) {
        const lumImage::FloatPixel3<float>* src =
            image.pixels + size_t(image.height - 1 - y) * size_t(image.width);
        float* dst = top.data() + size_t(y) * size_t(image.width) * 3;
        for (int x = 0; x < image.width; ++x) {
            dst[x * 3] = src[x].r;
            dst[x * 3 + 1] = src[x].g;
            dst[x * 3 + 2] = src[x].b;
        }
    }
    // Encoded in memory and written through the output's own temporary, which
    // has no name until it is committed.
    std::string bytes;
    try {
        bytes = encodeExr(image.width, image.height, top.data(), half, attributes);
    } catch (const Failure& f) {
        throw fileFailure(out.target(), f.what());
    }
    out.write(bytes.data(), bytes.size());
}

} // namespace lumImage::bake
