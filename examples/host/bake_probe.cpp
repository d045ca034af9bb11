// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// A host of the file and bake layer (lumImage::bake, liblumImageBake). It
//   1. reads a light probe file with the layer's reader (loadProbe) and says
//      what the file holds,
//   2. bakes it with the bake API (bakeProbe): the specular maps (.exr), the
//      irradiance record (.json) and the preview (.png) go into an output
//      folder, the same files `lumibl bake PROBE -o OUT_DIR --brdf ...` writes,
//   3. hears the bake through its own Console hooks: notes and warnings, the
//      progress of each step and the core library's lines all reach the
//      host's log (here standard error); the bake itself never prints.
// Every failure of the layer is one Failure whose message names the file.
//
// Usage: bake_probe PROBE OUT_DIR [BRDF...]   (BRDF: lambert, phong:N, ggx:R;
//        none: the default set of `lumibl bake`)
#include <lumImage/lumImageBake.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace {

/// Says when each step of the bake is over; a host with a window would draw
/// a bar from the percentages instead.
class StepLog : public lumImage::bake::ProgressDisplay {
public:
    void show(const std::string& label, int) override { label_ = label; }
    void clear() override {
        std::fprintf(stderr, "  %s done\n", label_.c_str());
        label_.clear();
    }

private:
    std::string label_;
};

int fail(const std::string& what) {
    std::fprintf(stderr, "bake_probe: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return fail("usage: bake_probe PROBE OUT_DIR [BRDF...]");
    namespace bake = lumImage::bake;

    // The host's log takes the bake's notes and the core library's own lines
    // (the order analysis of each specular map).
    int libraryLines = 0;
    bake::Console console;
    console.sink = [](bool warning, const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", warning ? "warning" : "note", text.c_str());
    };
    console.display = std::make_shared<StepLog>();
    console.routeLibraryLines = true;
    console.libraryLines = [&libraryLines](const std::string& line) {
        ++libraryLines;
        std::fprintf(stderr, "[lumImage] %s\n", line.c_str());
    };
    // OpenEXR may use the library's threads, as in lumibl.
    bake::allowExrThreads();

    try {
        // 1. The host's own look at the file. bakeProbe reads it again itself:
        //    it takes a path, so that the record can name the probe.
        const bake::ProbeFile probe = bake::loadProbe(argv[1]);
        std::printf("read %s: %s, %s, %d x %d\n", probe.path.c_str(), probe.format.c_str(),
                    probe.sampleType.c_str(), probe.image->width, probe.image->height);
        for (const std::string& w : probe.warnings)
            std::fprintf(stderr, "warning: %s\n", w.c_str());

        // 2. The bake, with the tool's defaults for everything not set here.
        bake::BakeOptions options;
        options.probe = probe.path;
        options.outDir = argv[2];
        for (int i = 3; i < argc; ++i)
            options.brdfs.push_back(argv[i]);
        const bake::BakeResult result = bake::bakeProbe(options, console);

        // 3. What was written, in the words `lumibl bake` prints.
        for (const std::string& line : result.lines)
            std::printf("%s\n", line.c_str());
        const auto& green = result.document["irradiance"]["coefficients"]["green"];
        std::printf("green irradiance coefficient (0,0): %.6f\n", green[0].get<double>());
        std::printf("rotation table %s; the library sent %d lines to the host's log\n",
                    result.rotationTable.c_str(), libraryLines);
    } catch (const bake::Failure& f) {
        return fail(f.what());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
