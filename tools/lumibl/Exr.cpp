// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "Exr.h"

#include "Failure.h"

#include <lumImage/host/ThreadPool.h>

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lumibl {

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

RawImage readExrFile(const std::string& path) {
    try {
        useExrThreads();
        Imf::InputFile file(path.c_str());
        const Imf::Header& header = file.header();
        const Imath::Box2i dw = header.dataWindow();
        const long long w = (long long)dw.max.x - dw.min.x + 1;
        const long long h = (long long)dw.max.y - dw.min.y + 1;
        if (w < 1 || h < 1)
            throw fileFailure(path, "OpenEXR file has an empty data window");
        if (w > kMaxPixels / h)
            throw fileFailure(path, "image too large (" + std::to_string(w) + " x " +
                                        std::to_string(h) + " pixels)");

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

        RawImage out;
        out.width = int(w);
        out.height = int(h);
        out.sampleType =
            std::string(sampleName(first->type)) + (rgb ? " RGB" : " Y") + (a ? "A" : "");
        // Read in strips, the pixels growing by a strip at a time: a header
        // may claim a large data window over a file that holds none of its
        // lines, and should cost no more memory than the lines that are there.
        const long long stripRows = std::max(1LL, (1LL << 20) / w);
        const size_t xs = 3 * sizeof(float);
        const size_t ys = xs * size_t(w);
        for (long long y0 = dw.min.y; y0 <= dw.max.y; y0 += stripRows) {
            const int y1 = int(std::min<long long>(y0 + stripRows - 1, dw.max.y));
            const size_t done = out.rgb.size();
            out.rgb.resize(done + size_t(y1 - y0 + 1) * size_t(w) * 3, 0.0f);
            // The strip's first sample is pixel (dw.min.x, y0).
            char* base = reinterpret_cast<char*>(out.rgb.data() + done);
            const Imath::Box2i strip(Imath::V2i(dw.min.x, int(y0)), Imath::V2i(dw.max.x, y1));
            auto slice = [&](int channel) {
                return Imf::Slice::Make(Imf::FLOAT, base + channel * sizeof(float), strip, xs, ys);
            };
            Imf::FrameBuffer fb;
            if (rgb) {
                fb.insert("R", slice(0));
                fb.insert("G", slice(1));
                fb.insert("B", slice(2));
            } else {
                fb.insert("Y", slice(0));
            }
            file.setFrameBuffer(fb);
            file.readPixels(int(y0), y1);
        }
        if (!rgb) {
            for (size_t i = 0; i < size_t(w * h); ++i)
                out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = out.rgb[3 * i];
        }
        return out;
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        // OpenEXR's messages repeat the file name; keep only the reason.
        std::string what = e.what();
        const std::string quoted = "\"" + path + "\"";
        for (size_t p; (p = what.find(quoted)) != std::string::npos;)
            what.erase(
                p, quoted.size() +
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
        throw fileFailure(path, "truncated or corrupt OpenEXR file (" + what + ")");
    }
}

void writeExrFile(const std::string& path, int width, int height, const float* rgbTopFirst,
                  bool half, const std::vector<std::pair<std::string, std::string>>& attributes) {
    try {
        Imf::Header header(width, height);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const auto& a : attributes)
            header.insert(a.first, Imf::StringAttribute(a.second));
        const Imf::PixelType type = half ? Imf::HALF : Imf::FLOAT;
        header.channels().insert("R", Imf::Channel(type));
        header.channels().insert("G", Imf::Channel(type));
        header.channels().insert("B", Imf::Channel(type));
        useExrThreads();
        Imf::OutputFile file(path.c_str(), header);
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
    } catch (const std::exception& e) {
        throw Failure(std::string("cannot write OpenEXR file: ") + e.what());
    }
}

} // namespace lumibl
