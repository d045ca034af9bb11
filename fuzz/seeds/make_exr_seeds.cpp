// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Writes small OpenEXR seeds for fuzz_probe_loader into the folder given as
// the only argument: scan-line and tiled files in every compression, each
// sample type, a data window inside a larger display window and a multi-part
// file whose first part is not RGB. Built and run by make_probe_seeds.py.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputFile.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Generates synthetic samples and writes them through the OpenEXR library as a fixed set of tiny
// images. For each file, one helper builds the header, another lays a frame buffer over the
// samples, and the writer then pulls the pixels through it. Header and frame buffer must be given
// the same sample type and channel names. Nothing is copied into the frame buffer, so the samples
// have to stay alive until the pixels are written. An exception from any writer ends the whole
// run.
const int kW = 16, kH = 8;

struct Compression {
    Imf::Compression c;
    const char* name;
};

const Compression kCompressions[] = {
    {Imf::NO_COMPRESSION, "none"},   {Imf::RLE_COMPRESSION, "rle"},
    {Imf::ZIPS_COMPRESSION, "zips"}, {Imf::ZIP_COMPRESSION, "zip"},
    {Imf::PIZ_COMPRESSION, "piz"},   {Imf::PXR24_COMPRESSION, "pxr24"},
    {Imf::B44_COMPRESSION, "b44"},   {Imf::B44A_COMPRESSION, "b44a"},
    {Imf::DWAA_COMPRESSION, "dwaa"}, {Imf::DWAB_COMPRESSION, "dwab"},
};

// Samples of every channel, as floats, halves and unsigned ints.
struct Samples {
    std::vector<float> f;
    std::vector<Imath::half> h;
    std::vector<unsigned> u;
    // The count covers all channels together. The three vectors are filled in parallel, so an
    // offset in samples is valid for each type.
    explicit Samples(int count) {
        // For i = 9 the float is 0.5 + 0.25 * 2 = 1.0, the half is the same value and the unsigned
        // int is 63. The floats repeat after 20 samples.
        for (int i = 0; i < count; ++i) {
            // Runs of equal samples, so that every compression has work.
            f.push_back(0.5f + 0.25f * float((i / 4) % 5));
            h.push_back(Imath::half(f.back()));
            u.push_back(unsigned(i * 7));
        }
    }
};

// A frame buffer over `samples` for `names`, one plane per channel, for the
// pixels of `window`.
Imf::FrameBuffer frame(Imf::PixelType type, Samples& s, const std::vector<const char*>& names,
                       const Imath::Box2i& window) {
    // Both corners of a Box2i belong to the window, hence the + 1: x from -2 to 9 is 12 pixels
    // wide.
    const int w = window.max.x - window.min.x + 1, h = window.max.y - window.min.y + 1;
    Imf::FrameBuffer fb;
    for (size_t c = 0; c < names.size(); ++c) {
        // Plane c starts c * w * h samples into the vector: for a 16 x 8 window the second channel
        // begins at sample 128.
        char* base = type == Imf::FLOAT  ? reinterpret_cast<char*>(s.f.data() + c * size_t(w * h))
                     : type == Imf::HALF ? reinterpret_cast<char*>(s.h.data() + c * size_t(w * h))
                                         : reinterpret_cast<char*>(s.u.data() + c * size_t(w * h));
        const size_t size = type == Imf::HALF ? 2 : 4;
        // Make takes the address of the window's first pixel and shifts the origin itself, so
        // windows that don't start at (0, 0) need no correction here. The strides are in bytes: 2
        // and 32 for halves 16 pixels wide.
        fb.insert(names[c], Imf::Slice::Make(type, base, window, size, size * size_t(w)));
    }
    return fb;
}

// Gives every channel the one sample type; the frame buffer must use it too, because OpenEXR
// refuses to write from a slice of another type.
Imf::Header header(const Imath::Box2i& display, const Imath::Box2i& data, Imf::Compression c,
                   Imf::PixelType type, const std::vector<const char*>& names) {
    Imf::Header h(display, data);
    h.compression() = c;
    for (const char* n : names)
        h.channels().insert(n, Imf::Channel(type));
    return h;
}

void scanLine(const std::string& path, Imf::Compression c, Imf::PixelType type,
              const std::vector<const char*>& names, const Imath::Box2i& display,
              const Imath::Box2i& data) {
    // One plane for each channel, sized by the data window, not the display window: three channels
    // of 12 x 9 pixels need 324 samples.
    Samples s(int(names.size()) * (data.max.x - data.min.x + 1) * (data.max.y - data.min.y + 1));
    Imf::OutputFile file(path.c_str(), header(display, data, c, type, names));
    file.setFrameBuffer(frame(type, s, names, data));
    file.writePixels(data.max.y - data.min.y + 1);
}

void tiled(const std::string& path, Imf::Compression c, Imf::PixelType type,
           const std::vector<const char*>& names, Imf::LevelMode levels) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(kW - 1, kH - 1));
    Imf::Header h = header(window, window, c, type, names);
    // Tiles of 4 x 4 split the 16 x 8 image into 4 x 2 tiles at full size.
    h.setTileDescription(Imf::TileDescription(4, 4, levels));
    Imf::TiledOutputFile file(path.c_str(), h);
    Samples s(int(names.size()) * kW * kH);
    file.setFrameBuffer(frame(type, s, names, window));
    // ONE_LEVEL gives a single pass. With mipmaps the 16 x 8 image has five levels, the longer
    // side going 16, 8, 4, 2, 1.
    for (int l = 0; l < file.numLevels(); ++l) {
        // Coarser levels are written from the same samples, cut to size.
        file.writeTiles(0, file.numXTiles(l) - 1, 0, file.numYTiles(l) - 1, l);
    }
}

void multiPart(const std::string& path) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(kW - 1, kH - 1));
    std::vector<Imf::Header> headers;
    headers.push_back(header(window, window, Imf::ZIP_COMPRESSION, Imf::FLOAT, {"Z"}));
    // A multi-part file needs a distinct name and a type in each part's header, so both are set
    // before the file is opened.
    headers.back().setName("depth");
    headers.back().setType(Imf::SCANLINEIMAGE);
    headers.push_back(header(window, window, Imf::ZIP_COMPRESSION, Imf::HALF, {"B", "G", "R"}));
    headers.back().setName("beauty");
    headers.back().setType(Imf::SCANLINEIMAGE);
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), int(headers.size()));
    Samples z(kW * kH), rgb(3 * kW * kH);
    // Part numbers follow the order of the headers: 0 is depth, 1 is beauty.
    Imf::OutputPart depth(file, 0);
    depth.setFrameBuffer(frame(Imf::FLOAT, z, {"Z"}, window));
    depth.writePixels(kH);
    Imf::OutputPart beauty(file, 1);
    beauty.setFrameBuffer(frame(Imf::HALF, rgb, {"B", "G", "R"}, window));
    beauty.writePixels(kH);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_exr_seeds FOLDER\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(kW - 1, kH - 1));
    // The position of a name selects the sample plane that channel reads.
    const std::vector<const char*> rgb = {"B", "G", "R"};
    try {
        for (const Compression& c : kCompressions) {
            scanLine(dir + "scanline-" + c.name + "-half.exr", c.c, Imf::HALF, rgb, window, window);
            tiled(dir + "tiled-" + c.name + "-half.exr", c.c, Imf::HALF, rgb, Imf::ONE_LEVEL);
        }
        scanLine(dir + "scanline-zip-float.exr", Imf::ZIP_COMPRESSION, Imf::FLOAT, rgb, window,
                 window);
        scanLine(dir + "scanline-piz-uint-y.exr", Imf::PIZ_COMPRESSION, Imf::UINT, {"Y"}, window,
                 window);
        scanLine(dir + "scanline-rle-rgba.exr", Imf::RLE_COMPRESSION, Imf::HALF,
                 {"A", "B", "G", "R"}, window, window);
        // The data window is 12 x 9 and overhangs the display window by two columns on the left
        // and two rows at the bottom, while row 0 and columns 10 to 15 have no data.
        scanLine(dir + "scanline-none-window.exr", Imf::NO_COMPRESSION, Imf::HALF, rgb,
                 Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(15, 7)),
                 Imath::Box2i(Imath::V2i(-2, 1), Imath::V2i(9, 9)));
        tiled(dir + "tiled-zip-mipmap-float.exr", Imf::ZIP_COMPRESSION, Imf::FLOAT, rgb,
              Imf::MIPMAP_LEVELS);
        multiPart(dir + "multipart-zip.exr");
    } catch (const std::exception& e) {
        // Files finished before the exception stay in the folder.
        std::fprintf(stderr, "make_exr_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
