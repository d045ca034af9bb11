// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl: bakes image-based lighting from light probes.
#include "Commands.h"

#include <lumImage/bake/BatchBake.h>
#include <lumImage/file/ProbeIO.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lumibl;
    CLI::App app{"lumibl: bakes diffuse irradiance and glossy specular maps from HDR light "
                 "probes, and converts and inspects probes and saved lighting.",
                 "lumibl"};
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "lumibl 0.1.0");

    Console console;
    app.add_flag("-q,--quiet", console.quiet, "Print nothing but errors (and --json output)");
    app.add_flag("--json", console.json, "Print results as one JSON document on standard output");
    app.add_flag("-v,--verbose", console.verbose,
                 "Show the library's diagnostic lines (order analysis) on standard error");

    const std::string brdfHelp =
        "BRDF to bake a specular map for: lambert, phong:EXPONENT or ggx:R (R the perceptual "
        "roughness, 0 < R <= 1: alpha = R^2); repeat for several (default: phong:32 ggx:0.5 "
        "phong:8 ggx:0.8 lambert)";

    // --quadrature, --window and --threads, on bake and preview alike.
    auto addLightingOptions = [](CLI::App* cmd, LightingOptions& lighting) {
        cmd->add_option("--quadrature", lighting.quadrature,
                        "How the lighting integrates: exact (each step exact to its "
                        "representation) or rectangle (the rectangle rules of the host's "
                        "stated results)")
            ->check(CLI::IsMember({"exact", "rectangle"}))
            ->capture_default_str();
        cmd->add_option("--window", lighting.window,
                        "Band window of the specular maps against the ringing of sharp lobes: "
                        "none, hann or cesaro (no negative values)")
            ->check(CLI::IsMember({"none", "hann", "cesaro"}))
            ->capture_default_str();
        cmd->add_option("--threads", lighting.threads,
                        "Threads for the computation (default: one per CPU the process may run "
                        "on)")
            ->check(CLI::Range(1, 1024));
    };

    BakeOptions bake;
    std::vector<std::string> bakeProbes;
    int bakeJobs = 0;
    CLI::App* bakeCmd = app.add_subcommand(
        "bake", "Compute the irradiance (JSON) and specular maps (.exr) of a probe, with a "
                "preview; without PROBE, bakes the default probe that ships with lumibl; "
                "several probes (or a folder of them) are baked in one run, each into "
                "OUTPUT/<probe name>/");
    bakeCmd->add_option("PROBE", bakeProbes,
                        "Light probe: OpenEXR, Radiance .hdr, PFM, PNG or JPEG; "
                        "latitude-longitude, cube cross or sphere map; a folder stands for "
                        "the probe files in it");
    bakeCmd->add_option("-o,--output", bake.outDir, "Folder for the results (created if needed)")
        ->capture_default_str();
    bakeCmd
        ->add_option("--jobs", bakeJobs,
                     "Probes baked at a time when there are several (default: half the "
                     "threads, at most 8)")
        ->check(CLI::Range(1, 1024));
    bakeCmd->add_option("--brdf", bake.brdfs, brdfHelp)
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false);
    bakeCmd->add_option("--save", bake.save,
                        "Also save the lighting object to this packet file (with several "
                        "probes: under this file name in each probe's folder)");
    bool noPreview = false;
    bakeCmd->add_flag("--no-preview", noPreview, "Do not write the preview picture");
    bakeCmd->add_option("--rotation-table", bake.rotationTable,
                        "Rotation-matrix table to use instead of the installed one");
    addLightingOptions(bakeCmd, bake.lighting);
    bakeCmd->add_flag("--check", bake.check,
                      "Compare every map with the direct convolution of the probe at full "
                      "resolution: relative RMS and largest error, and the time each took");
    bakeCmd
        ->add_option("--frame", bake.frame,
                     "Engine convention of the coefficients and cube maps (docs/engines.md)")
        ->check(CLI::IsMember({"lumimage", "threejs", "gltf", "filament"}))
        ->capture_default_str();
    bakeCmd->add_option("--up", bake.up, "The probe's up axis; +Y is turned to +Z before baking")
        ->check(CLI::IsMember({"+Z", "+Y"}))
        ->capture_default_str();
    bakeCmd
        ->add_option("--rotate", bake.rotate,
                     "Turn the probe about its up axis before baking, counter-clockwise seen "
                     "from above (the panorama moves left)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // A range check lets NaN through.
                const double v = std::strtod(text.c_str(), nullptr);
                return std::isfinite(v) && std::fabs(v) <= 3600.0
                           ? std::string()
                           : "not a number of degrees from -3600 to 3600: " + text;
            },
            "DEGREES"));
    bakeCmd
        ->add_option("--cube", bake.cube,
                     "Also write each specular map as a vertical cross and six faces of FACE "
                     "pixels in the --frame engine's axes")
        ->check(CLI::Range(1, 1024));

    PreviewOptions preview;
    CLI::App* previewCmd = app.add_subcommand(
        "preview", "Write a PNG contact sheet of a probe's lighting: the probe, the irradiance, "
                   "each specular map and shaded spheres");
    previewCmd->add_option("PROBE", preview.probe, "Light probe (default: the shipped probe)");
    previewCmd->add_option("-o,--output", preview.output,
                           "PNG file to write (default: NAME.preview.png)");
    previewCmd->add_option("--brdf", preview.brdfs, brdfHelp)
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false);
    previewCmd->add_option("--rotation-table", preview.rotationTable,
                           "Rotation-matrix table to use instead of the installed one");
    addLightingOptions(previewCmd, preview.lighting);

    ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand(
        "convert", "Convert a probe between layouts and sizes (a copy at the same size and "
                   "layout, otherwise each pixel the light of the area it covers)");
    convertCmd->add_option("PROBE", convert.probe, "Light probe to read")->required();
    convertCmd->add_option("OUT", convert.output, "File to write: .exr, .hdr or .pfm")->required();
    convertCmd
        ->add_option("--layout", convert.layout, "Layout of the result (default: the probe's)")
        ->check(CLI::IsMember({"latlong", "cross", "sphere"}));
    convertCmd->add_option("--size", convert.size, "Width of the result in pixels")
        ->check(CLI::Range(1, 8192));
    convertCmd->add_flag("--half", convert.half, "Write 16-bit half floats to an .exr file");

    std::string infoProbe;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "Describe a probe: size, pixel type, layout, dynamic range, average colour");
    infoCmd->add_option("PROBE", infoProbe, "Light probe to describe")->required();

    std::string tablePath;
    CLI::App* tableCmd = app.add_subcommand(
        "rotation-table", "Write the spherical-harmonic rotation-matrix table the lighting needs");
    tableCmd->add_option("PATH", tablePath, "File to write")->required();

    std::string inspectPath;
    CLI::App* inspectCmd =
        app.add_subcommand("inspect", "Show what a saved lighting packet file holds");
    inspectCmd->add_option("FILE", inspectPath, "Packet file written by bake --save")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    console.progress = !console.quiet && stderrIsTerminal();
    console.connect();
    lumImage::bake::allowExrThreads();
    bake.preview = !noPreview;

    try {
        if (*bakeCmd && lumImage::bake::isBatch(bakeProbes)) {
            runBatchBake(bake, bakeProbes, bakeJobs, console);
        } else if (*bakeCmd) {
            bake.probe = bakeProbes.empty() ? std::string() : bakeProbes.front();
            runBake(bake, console);
        } else if (*previewCmd)
            runPreview(preview, console);
        else if (*convertCmd)
            runConvert(convert, console);
        else if (*infoCmd)
            runInfo(infoProbe, console);
        else if (*tableCmd)
            runRotationTable(tablePath, console);
        else if (*inspectCmd)
            runInspect(inspectPath, console);
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "lumibl: error: %s\n", f.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "lumibl: error: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "lumibl: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
