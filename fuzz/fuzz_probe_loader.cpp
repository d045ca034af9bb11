// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Feeds arbitrary bytes to the file layer's probe loader
// (lumImage::bake::loadProbe), through a file as `lumibl info` and `bake` read
// them: OpenEXR (readExrFile), Radiance HDR, PFM, PNG and JPEG (decodeProbe)
// are told apart by their first bytes, so one harness reaches every decoder;
// fuzz/corpus/probe_loader has seeds of each. A refused file is a Failure; any
// other exception, a crash, a hang, a leak or a sanitizer report is a bug in
// the loader.
#include <lumImage/file/Failure.h>
#include <lumImage/file/ProbeIO.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

/// The folder for the temporary files: $TMPDIR, else /tmp.
std::string tempFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && env[0] ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

/// Writes the input to a new file of a unique name; returns its path.
std::string writeInput(const uint8_t* data, size_t size) {
    static const std::string folder = tempFolder();
    std::string path = folder + "/lumibl-fuzz-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("fuzz_probe_loader: mkstemp");
        std::abort();
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror("fuzz_probe_loader: write");
            close(fd);
            unlink(path.c_str());
            std::abort();
        }
        done += size_t(n);
    }
    close(fd);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = writeInput(data, size);
    try {
        const lumImage::bake::ProbeFile probe = lumImage::bake::loadProbe(path);
        // A loaded probe has pixels of the size it claims; touch them all.
        const lumImage::bake::RgbImage& img = probe.rgb();
        if (img.width < 1 || img.height < 1)
            std::abort();
        float sum = 0.0f;
        for (size_t i = 0; i < size_t(img.width) * size_t(img.height); ++i)
            sum += img.pixels[i].r + img.pixels[i].g + img.pixels[i].b;
        volatile float sink = sum;
        (void)sink;
    } catch (const lumImage::bake::Failure&) {
        // A refused file: the expected outcome for most inputs.
    } catch (...) {
        // Anything else escapes to libFuzzer as a crash, without leaving the
        // file behind.
        unlink(path.c_str());
        throw;
    }
    unlink(path.c_str());
    return 0;
}
