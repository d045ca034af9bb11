// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/file/Exr.h>

#include <lumImage/file/Failure.h>

#include <lumImage/host/ThreadPool.h>

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <ImfXdr.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumImage::bake {

namespace {

// The process that allowed OpenEXR threads; 0 until one has.
std::atomic<pid_t> exrThreadsOwner{0};

// OpenEXR decodes and encodes the blocks of a file on threads of its own: as
// many as the library's pool has (--threads), once allowExrThreads() has been
// called, OpenEXR's default being none. A child made by fork() has no threads
// behind the pool it inherits, so it keeps to its own thread.
void useExrThreads() {
    if (exrThreadsOwner.load() != getpid())
        return;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const int n = std::max(1, lumUtil::ThreadPool::get().threadCount());
    if (Imf::globalThreadCount() != n)
        Imf::setGlobalThreadCount(n);
}

const char* sampleName(Imf::PixelType t) {
    switch (t) {
    case Imf::HALF:
        return "half";
    case Imf::FLOAT:
        return "float";
    case Imf::UINT:
        return "uint";
    default:
        return "unknown";
    }
}

} // namespace

void allowExrThreads() {
    exrThreadsOwner.store(getpid());
}

namespace {

// A Failure for an exception of OpenEXR's, whose messages repeat the file
// name: only the reason is kept.
Failure exrFailure(const std::string& path, const std::exception& e) {
    // OpenEXR's messages repeat the file name; keep only the reason.
    std::string what = e.what();
    const std::string quoted = "\"" + path + "\"";
    for (size_t p; (p = what.find(quoted)) != std::string::npos;)
        what.erase(p,
                   quoted.size() +
                       (p + quoted.size() < what.size() && what[p + quoted.size()] == '.' ? 1 : 0));
    std::string tidy;
    for (char c : what) {
        if (c == '\n')
            c = ' ';
        if (c == ' ' && !tidy.empty() && tidy.back() == ' ')
            continue;
        tidy += c;
    }
    what = tidy;
    return fileFailure(path, "truncated or corrupt OpenEXR file (" + what + ")");
}

// Bit 12 of the version field: the file has several parts.
bool isMultiPart(const std::string& path) {
    unsigned char head[8] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const size_t n = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    return n == sizeof(head) && (head[5] & 0x10) != 0;
}

RawImage readExrPart(const std::string& path, const Imf::Header& header, int part, int parts,
                     const std::function<void(const Imf::FrameBuffer&, int, int)>& read);

/// A header's data and display windows and their sizes.
struct Windows {
    Imath::Box2i data, display;
    long long w = 0, h = 0;   // the data window's
    long long pw = 0, ph = 0; // the display window's, the picture's
};
/// The windows of a header; throws a Failure naming `path` for windows the
/// tool does not read.
Windows checkWindows(const std::string& path, const Imf::Header& header);

// Every attribute of every header declares the size of its value, and OpenEXR
// makes room for that many bytes before it reads them: a few hundred bytes
// could claim gigabytes. A value larger than what is left of the file is
// refused here, before OpenEXR sees the header. Anything else that is wrong
// with the header is left to OpenEXR to say.
void checkAttributeSizes(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat st;
    if (!f || fstat(fileno(f.get()), &st) != 0)
        return;
    unsigned char head[8];
    if (std::fread(head, 1, sizeof(head), f.get()) != sizeof(head))
        return;
    const bool multiPart = (head[5] & 0x10) != 0;
    // A name or a type name: at most 255 characters and a NUL.
    const auto readName = [&](std::string& out) {
        out.clear();
        for (int c; (c = std::fgetc(f.get())) != EOF;) {
            if (c == 0)
                return true;
            if (out.size() == 255)
                return false;
            out.push_back(char(c));
        }
        return false;
    };
    // A header is its attributes and a NUL; a multi-part file has headers
    // until an empty one.
    for (;;) {
        std::string name, type;
        if (!readName(name))
            return;
        const bool empty = name.empty();
        while (!name.empty()) {
            unsigned char size[4];
            if (!readName(type) || std::fread(size, 1, 4, f.get()) != 4)
                return;
            const int64_t bytes = int32_t(uint32_t(size[0]) | uint32_t(size[1]) << 8 |
                                          uint32_t(size[2]) << 16 | uint32_t(size[3]) << 24);
            const long at = std::ftell(f.get());
            if (at < 0)
                return;
            const int64_t left = int64_t(st.st_size) - at;
            if (bytes < 0 || bytes > left)
                throw fileFailure(path, "truncated or corrupt OpenEXR file (attribute \"" + name +
                                            "\" of " + std::to_string(bytes) + " bytes, with " +
                                            std::to_string(left) + " bytes left in the file)");
            if (std::fseek(f.get(), long(bytes), SEEK_CUR) != 0 || !readName(name))
                return;
        }
        if (!multiPart || empty)
            return;
    }
}

// The windows of the first header, checked before OpenEXR reads the tables of
// line offsets that a large window implies: a file larger than the tool reads
// is "too large", not short of offsets.
void checkFirstHeader(const std::string& path) {
    Imf::StdIFStream in(path.c_str());
    int magic = 0, version = 0;
    Imf::Xdr::read<Imf::StreamIO>(in, magic);
    Imf::Xdr::read<Imf::StreamIO>(in, version);
    if (magic != Imf::MAGIC)
        return; // OpenEXR says what is wrong
    Imf::Header header;
    header.readFrom(in, version);
    checkWindows(path, header);
}

} // namespace

RawImage readExrFile(const std::string& path) {
    try {
        // A forked child has none of the threads behind OpenEXR's pool.
        useExrThreads();
        const int threads = exrThreadsOwner.load() == getpid() ? Imf::globalThreadCount() : 0;
        checkAttributeSizes(path);
        checkFirstHeader(path);
        if (!isMultiPart(path)) {
            Imf::InputFile file(path.c_str(), threads);
            return readExrPart(path, file.header(), 0, 1,
                               [&](const Imf::FrameBuffer& fb, int y0, int y1) {
                                   file.setFrameBuffer(fb);
                                   file.readPixels(y0, y1);
                               });
        }
        Imf::MultiPartInputFile multi(path.c_str(), threads);
        // A multi-part file: the first part with R, G and B (else the first
        // with Y) holds the picture; which one is said.
        const int parts = multi.parts();
        int part = -1;
        for (int want = 0; want < 2 && part < 0; ++want)
            for (int i = 0; i < parts && part < 0; ++i) {
                const Imf::Header& h = multi.header(i);
                if (h.hasType() && Imf::isDeepData(h.type()))
                    continue;
                const Imf::ChannelList& c = h.channels();
                if (want == 0 ? c.findChannel("R") && c.findChannel("G") && c.findChannel("B")
                              : c.findChannel("Y") != nullptr)
                    part = i;
            }
        if (part < 0)
            part = 0;
        Imf::InputPart file(multi, part);
        return readExrPart(path, file.header(), part, parts,
                           [&](const Imf::FrameBuffer& fb, int y0, int y1) {
                               file.setFrameBuffer(fb);
                               file.readPixels(y0, y1);
                           });
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Not the file's fault: say so, rather than call it corrupt.
        throw fileFailure(path, "out of memory while reading this OpenEXR file");
    } catch (const std::exception& e) {
        throw exrFailure(path, e);
    }
}

namespace {

Windows checkWindows(const std::string& path, const Imf::Header& header) {
    Windows win;
    win.data = header.dataWindow();
    win.display = header.displayWindow();
    const Imath::Box2i& dw = win.data;
    const Imath::Box2i& disp = win.display;
    const long long w = win.w = (long long)dw.max.x - dw.min.x + 1;
    const long long h = win.h = (long long)dw.max.y - dw.min.y + 1;
    const long long pw = win.pw = (long long)disp.max.x - disp.min.x + 1;
    const long long ph = win.ph = (long long)disp.max.y - disp.min.y + 1;
    if (w < 1 || h < 1)
        throw fileFailure(path, "OpenEXR file has an empty data window");
    if (pw < 1 || ph < 1)
        throw fileFailure(path, "OpenEXR file has an empty display window");
    for (const auto& [sw, sh] : {std::pair<long long, long long>{w, h}, {pw, ph}})
        if (sw > kMaxPixels / sh)
            throw fileFailure(path, "image too large (" + std::to_string(sw) + " x " +
                                        std::to_string(sh) + " pixels; at most " +
                                        std::to_string(kMaxPixels) + ")");
    // Windows with no pixel in common would make a black picture of the
    // display window's size out of a file that holds none of its pixels.
    if (dw.max.x < disp.min.x || disp.max.x < dw.min.x || dw.max.y < disp.min.y ||
        disp.max.y < dw.min.y)
        throw fileFailure(path, "OpenEXR data window lies outside the display window");
    return win;
}

RawImage readExrPart(const std::string& path, const Imf::Header& header, int part, int parts,
                     const std::function<void(const Imf::FrameBuffer&, int, int)>& read) {
    {
        RawImage out;
        if (parts > 1) {
            const std::string name = header.hasName() ? " \"" + header.name() + "\"" : "";
            out.warnings.push_back(path + ": multi-part OpenEXR file; reading part " +
                                   std::to_string(part) + name + " of " + std::to_string(parts) +
                                   ", the first with RGB channels");
        }
        const Windows win = checkWindows(path, header);
        const Imath::Box2i& dw = win.data;
        const Imath::Box2i& disp = win.display;
        const long long w = win.w, h = win.h, pw = win.pw, ph = win.ph;
        // The picture is the display window. A data window that differs is
        // placed in it: pixels it leaves out are black, and pixels outside the
        // display window are dropped.
        const bool placed = dw != disp;
        if (placed)
            out.warnings.push_back(path + ": OpenEXR data window " + std::to_string(w) + " x " +
                                   std::to_string(h) + " at (" + std::to_string(dw.min.x) + ", " +
                                   std::to_string(dw.min.y) + ") differs from the display window " +
                                   std::to_string(pw) + " x " + std::to_string(ph) + " at (" +
                                   std::to_string(disp.min.x) + ", " + std::to_string(disp.min.y) +
                                   "); the pixels outside the data window are black");

        const Imf::ChannelList& channels = header.channels();
        const Imf::Channel* r = channels.findChannel("R");
        const Imf::Channel* g = channels.findChannel("G");
        const Imf::Channel* b = channels.findChannel("B");
        const Imf::Channel* y = channels.findChannel("Y");
        const Imf::Channel* a = channels.findChannel("A");
        const bool rgb = r && g && b;
        if (!rgb && !y) {
            std::string names;
            for (auto it = channels.begin(); it != channels.end(); ++it)
                names += std::string(names.empty() ? "" : ", ") + it.name();
            throw fileFailure(path, "unsupported OpenEXR channels (need R, G, B or Y; found " +
                                        (names.empty() ? std::string("none") : names) + ")");
        }
        const Imf::Channel* first = rgb ? r : y;
        for (const Imf::Channel* c : {r, g, b, y}) {
            if (c && (c->xSampling != 1 || c->ySampling != 1))
                throw fileFailure(path, "unsupported OpenEXR file: subsampled channels");
        }

        out.width = int(pw);
        out.height = int(ph);
        out.sampleType =
            std::string(sampleName(first->type)) + (rgb ? " RGB" : " Y") + (a ? "A" : "");
        const size_t xs = 3 * sizeof(float);
        const size_t ys = xs * size_t(w);
        // Reads data-window rows r0 ... r1 into `into` (w samples a row).
        auto readRows = [&](long long r0, long long r1, float* into) {
            char* base = reinterpret_cast<char*>(into);
            const Imath::Box2i rows(Imath::V2i(dw.min.x, int(r0)), Imath::V2i(dw.max.x, int(r1)));
            auto slice = [&](int channel) {
                return Imf::Slice::Make(Imf::FLOAT, base + channel * sizeof(float), rows, xs, ys);
            };
            Imf::FrameBuffer fb;
            if (rgb) {
                fb.insert("R", slice(0));
                fb.insert("G", slice(1));
                fb.insert("B", slice(2));
            } else {
                fb.insert("Y", slice(0));
            }
            read(fb, int(r0), int(r1));
        };
        // The columns and rows of the data window inside the display window.
        const long long x0 = std::max<long long>(dw.min.x, disp.min.x);
        const long long x1 = std::min<long long>(dw.max.x, disp.max.x);
        const long long y0 = std::max<long long>(dw.min.y, disp.min.y);
        const long long y1 = std::min<long long>(dw.max.y, disp.max.y);
        if (placed) {
            // The rows the file holds first, growing a strip at a time, then
            // the picture: a damaged file fails before the black of a large
            // display window is made (a few hundred bytes can claim one of
            // tens of millions of pixels).
            const long long inW = x1 - x0 + 1;
            const long long stripRows = std::max(1LL, (1LL << 20) / w);
            std::vector<float> inside, strip;
            for (long long top = y0; top <= y1; top += stripRows) {
                const long long bottom = std::min<long long>(top + stripRows - 1, y1);
                strip.assign(size_t(bottom - top + 1) * size_t(w) * 3, 0.0f);
                readRows(top, bottom, strip.data());
                for (long long row = 0; row <= bottom - top; ++row) {
                    const float* from =
                        strip.data() + (size_t(row) * size_t(w) + size_t(x0 - dw.min.x)) * 3;
                    inside.insert(inside.end(), from, from + size_t(inW) * 3);
                }
            }
            out.rgb.assign(size_t(pw) * size_t(ph) * 3, 0.0f);
            for (long long row = y0; row <= y1; ++row)
                std::copy_n(inside.data() + size_t(row - y0) * size_t(inW) * 3, size_t(inW) * 3,
                            out.rgb.data() +
                                (size_t(row - disp.min.y) * size_t(pw) + size_t(x0 - disp.min.x)) *
                                    3);
            if (!rgb)
                for (size_t i = 0; i < size_t(pw * ph); ++i)
                    out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = out.rgb[3 * i];
            return out;
        }
        // The pixels grow by a strip at a time: a header may claim a large
        // window over a file that holds none of its lines, and should cost no
        // more memory than the lines that are there. A file large enough to
        // hold the whole picture at a plausible compression gets its block at
        // once, without the copies of a growing one.
        const size_t total = size_t(pw) * size_t(ph) * 3;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) * 1024 >= total * sizeof(float))
            out.rgb.reserve(total);
        // Once an eighth of the picture has been read, the file holds real
        // lines: the rest gets its block at once too, so that a highly
        // compressed picture does not peak at twice its size while its
        // pixels double their way up.
        const long long stripRows = std::max(1LL, (1LL << 20) / pw);
        for (long long top = disp.min.y; top <= disp.max.y; top += stripRows) {
            const long long bottom = std::min<long long>(top + stripRows - 1, disp.max.y);
            const size_t done = out.rgb.size();
            if (out.rgb.capacity() < total && done >= total / 8)
                out.rgb.reserve(total);
            out.rgb.resize(done + size_t(bottom - top + 1) * size_t(pw) * 3, 0.0f);
            readRows(top, bottom, out.rgb.data() + done);
        }
        if (!rgb) {
            for (size_t i = 0; i < size_t(pw * ph); ++i)
                out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = out.rgb[3 * i];
        }
        return out;
    }
}

} // namespace

namespace {

// Header attributes that OpenEXR gives a meaning of its own.
const std::set<std::string>& reservedAttributes() {
    static const std::set<std::string> names = {"channels",
                                                "chunkCount",
                                                "compression",
                                                "dataWindow",
                                                "displayWindow",
                                                "lineOrder",
                                                "maxSamplesPerPixel",
                                                "name",
                                                "pixelAspectRatio",
                                                "screenWindowCenter",
                                                "screenWindowWidth",
                                                "tiles",
                                                "type",
                                                "version",
                                                "view",
                                                "multiView"};
    return names;
}

} // namespace

std::string exrAttributeNameProblem(const std::string& name) {
    if (name.empty())
        return "bad attribute name: it is empty";
    if (name.find('\0') != std::string::npos)
        return "bad attribute name: it holds a NUL character";
    if (reservedAttributes().count(name))
        return "attribute name \"" + name +
               "\" is one of OpenEXR's own header attributes; choose another (e.g. \"myapp:" +
               name + "\")";
    return std::string();
}

namespace {

// Writes the image through OpenEXR into `stream`.
void writeExrStream(Imf::OStream& stream, int width, int height, const float* rgbTopFirst,
                    bool half, const std::vector<std::pair<std::string, std::string>>& attributes) {
    Imf::Header header(width, height);
    header.compression() = Imf::ZIP_COMPRESSION;
    for (const auto& a : attributes) {
        const std::string problem = exrAttributeNameProblem(a.first);
        if (!problem.empty())
            throw Failure(problem);
        header.insert(a.first, Imf::StringAttribute(a.second));
    }
    const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
    header.channels().insert("R", Imf::Channel(type));
    header.channels().insert("G", Imf::Channel(type));
    header.channels().insert("B", Imf::Channel(type));
    useExrThreads();
    Imf::OutputFile file(stream, header);
    // OpenEXR converts samples on reading but not on writing: halves are
    // converted here.
    std::vector<Imath::half> halves;
    const size_t sample = half ? sizeof(Imath::half) : sizeof(float);
    char* base = const_cast<char*>(reinterpret_cast<const char*>(rgbTopFirst));
    if (half) {
        halves.resize(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < halves.size(); ++i)
            halves[i] = Imath::half(rgbTopFirst[i]);
        base = reinterpret_cast<char*>(halves.data());
    }
    Imf::FrameBuffer fb;
    const size_t xs = 3 * sample;
    const size_t ys = xs * size_t(width);
    fb.insert("R", Imf::Slice(type, base, xs, ys));
    fb.insert("G", Imf::Slice(type, base + sample, xs, ys));
    fb.insert("B", Imf::Slice(type, base + 2 * sample, xs, ys));
    file.setFrameBuffer(fb);
    file.writePixels(height);
}

} // namespace

void writeExrFile(const std::string& path, int width, int height, const float* rgbTopFirst,
                  bool half, const std::vector<std::pair<std::string, std::string>>& attributes) {
    try {
        Imf::StdOFStream stream(path.c_str());
        writeExrStream(stream, width, height, rgbTopFirst, half, attributes);
    } catch (const std::exception& e) {
        throw Failure(std::string("cannot write OpenEXR file: ") + e.what());
    }
}

std::string encodeExr(int width, int height, const float* rgbTopFirst, bool half,
                      const std::vector<std::pair<std::string, std::string>>& attributes) {
    try {
        Imf::StdOSStream stream;
        writeExrStream(stream, width, height, rgbTopFirst, half, attributes);
        return stream.str();
    } catch (const std::exception& e) {
        throw Failure(std::string("cannot write OpenEXR file: ") + e.what());
    }
}

} // namespace lumImage::bake
