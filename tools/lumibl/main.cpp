// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl: bakes image-based lighting from light probes.
#include "CommandUtil.h"
#include "Commands.h"

#include <lumImage/bake/BatchBake.h>
#include <lumImage/file/ProbeIO.h>
#include <lumImage/file/Text.h>
#include <lumImage/host/File.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

/// The exit status of a command line that does not parse.
constexpr int kUsageStatus = 2;

/// Insertions, deletions and substitutions that turn `a` into `b`.
size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the usual edit-distance table is enough. After pass i, row[j] is the number of
    // edits between the first i letters of `a` and the first j letters of `b`. For "inf" and
    // "info" the last pass leaves row[3] = 0 and row[4] = 1, the one missing letter.
    std::vector<size_t> row(b.size() + 1);
    // Before any letter of `a` is used, reaching the first j letters of `b` takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` carries the previous pass's row[j - 1], which the loop below has already
        // overwritten by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Read before the assignment below replaces it, since it is also the diagonal of the
            // next column.
            const size_t above = row[j];
            // The three choices are dropping a letter of `a`, inserting a letter of `b`, or
            // pairing the two letters, which costs 1 when they differ and nothing when they match.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

/// The one line, without the "lumibl: error: " prefix, for a command line
/// that CLI11 refused with `error`. A word where the subcommand belongs
/// (the first argument that is not an option: the options before the
/// subcommand are flags) is named with the nearest subcommand, which CLI11
/// would only call a missing subcommand.
std::string usageError(const CLI::App& app, int argc, char** argv, const CLI::ParseError& error) {
    // The empty filter makes CLI11 list the subcommands defined on the app; without an argument it
    // would list those that were parsed.
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({}))
        names.push_back(sub->get_name());
    // Holds the first unknown option until the scan ends, because a word found later gives a more
    // useful message and returns from inside the loop.
    std::string unknownOption;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            break;
        // A lone "-" also lands here. It has one character, so it is neither looked up nor taken
        // for a subcommand.
        if (!word.empty() && word[0] == '-') {
            // "-qv" is two flags; "--name" and "-x" are one option each.
            const bool single = word.rfind("--", 0) == 0 || word.size() == 2;
            if (unknownOption.empty() && single && !app.get_option_no_throw(word))
                unknownOption = word;
            continue;
        }
        // With a valid subcommand named, the mistake lies elsewhere, as in "bake --jobs 0", so
        // CLI11's own reason is kept and the reader is sent to that subcommand's help.
        if (std::find(names.begin(), names.end(), word) != names.end())
            return std::string(error.what()) + " (see lumibl " + word + " --help)";
        // The nearest name, if it is near: a typo (at most a third of the
        // name's letters wrong, and at most 2) or the start of one name.
        std::string nearest, prefixOf;
        // npos is the largest size_t, so the first name always replaces it. The strict comparison
        // below keeps the earlier name when two are equally near.
        size_t best = std::string::npos;
        int prefixes = 0;
        for (const std::string& name : names) {
            const size_t d = editDistance(word, name);
            if (d < best) {
                best = d;
                nearest = name;
            }
            // An empty word is a prefix of every name. The count then exceeds 1 and no name is
            // suggested for it.
            if (name.rfind(word, 0) == 0) {
                ++prefixes;
                prefixOf = name;
            }
        }
        // The limit is 1 edit for "bake" (4 / 3) and 2 for "preview" (7 / 3) and longer names.
        // "pre" is 3 edits from "bake" and 4 from "preview", so distance suggests nothing, but it
        // begins one name and gives "preview". "in" begins both "info" and "inspect" and gets the
        // full list.
        if (best > std::min<size_t>(2, std::max<size_t>(1, nearest.size() / 3)))
            nearest = prefixes == 1 ? prefixOf : std::string();
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : ", ") + name;
        return "unknown subcommand '" + word + "'" +
               (nearest.empty() ? " (expected " + list + ")" : "; did you mean '" + nearest + "'?");
    }
    // Reached when the arguments hold no word that could be a subcommand, for example "lumibl
    // --colour".
    if (!unknownOption.empty())
        return "unknown option '" + unknownOption + "' before the subcommand (see lumibl --help)";
    // What remains is mostly a missing subcommand, as with no arguments at all, and CLI11's
    // message already says so.
    return std::string(error.what()) + " (see lumibl --help)";
}

} // namespace

// The options are bound by reference to locals of this function, so parsing fills them in and they
// must outlive it. The order is: declare options, parse, set up signals and console, then run one
// command. The status is 0 on success, kUsageStatus for a bad command line and 1 when the work or
// its output fails.
int main(int argc, char** argv) {
    using namespace lumibl;
    CLI::App app{"lumibl: bakes diffuse irradiance and glossy specular maps from HDR light "
                 "probes, and converts and inspects probes and saved lighting.",
                 "lumibl"};
    // Exactly one subcommand must be given, which the dispatch at the end relies on.
    app.require_subcommand(1);
    // Lets a flag of the app follow the subcommand, as in "lumibl bake -q". Subcommands take this
    // setting over when they are created, so it must come before the first add_subcommand.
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
        // capture_default_str copies the variable's present value into the help text, so the
        // defaults must already be in `lighting` when this runs.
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

    // An empty name is refused rather than read as "none" (--save,
    // --rotation-table), as the default (PROBE, preview -o) or as the current
    // folder (-o).
    const CLI::Validator named(
        [](std::string& text) {
            // A CLI11 validator accepts by returning an empty string; any other text is the error
            // shown to the user.
            return text.empty() ? std::string("an empty name names no file or folder")
                                : std::string();
        },
        "");

    BakeOptions bake;
    std::vector<std::string> bakeProbes;
    // Stays 0 when --jobs is absent. The range check refuses a typed 0, so the two cases cannot be
    // confused.
    int bakeJobs = 0;
    CLI::App* bakeCmd = app.add_subcommand(
        "bake", "Compute the irradiance (JSON) and specular maps (.exr) of a probe, with a "
                "preview; without PROBE, bakes the default probe that ships with lumibl; "
                "several probes (or a folder of them) are baked in one run, each into "
                "OUTPUT/<probe name>/");
    bakeCmd
        ->add_option("PROBE", bakeProbes,
                     "Light probe: OpenEXR, Radiance .hdr, PFM, PNG or JPEG; "
                     "latitude-longitude, cube cross or sphere map; a folder stands for "
                     "the probe files in it")
        ->check(named);
    bakeCmd->add_option("-o,--output", bake.outDir, "Folder for the results (created if needed)")
        ->check(named)
        ->capture_default_str();
    bakeCmd
        ->add_option("--jobs", bakeJobs,
                     "Probes baked at a time when there are several (default: half the "
                     "threads, at most 8)")
        ->check(CLI::Range(1, 1024));
    // Each --brdf takes one value and repeats add up. Without these limits a vector option would
    // go on taking words, and in "bake --brdf ggx:0.5 probe.exr" the probe would be read as a
    // second BRDF.
    bakeCmd->add_option("--brdf", bake.brdfs, brdfHelp)
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false);
    bakeCmd
        ->add_option("--save", bake.save,
                     "Also save the lighting object to this packet file: a file name alone in "
                     "the output folder (with several probes: in each probe's folder), a path "
                     "with a folder as given")
        ->check(named);
    bool noPreview = false;
    bakeCmd->add_flag("--no-preview", noPreview, "Do not write the preview picture");
    bakeCmd
        ->add_option("--rotation-table", bake.rotationTable,
                     "Rotation-matrix table to use instead of the installed one")
        ->check(named);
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
                // The test asks whether the value is inside the range, and every comparison with
                // NaN is false, so NaN is refused. Asking whether it is outside would let NaN
                // pass. Both ends, -3600 and 3600, are accepted.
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
    // One value per --chain, as for --brdf, so that a probe named after it is not taken for an
    // engine.
    bakeCmd
        ->add_option("--chain", bake.chains,
                     "Also write the prefiltered specular chain of an engine (KTX 2 cube, "
                     "every level), its irradiance cube and the DFG table: filament, threejs "
                     "or gltf; repeat for several")
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"filament", "threejs", "gltf"}));
    bakeCmd
        ->add_option("--chain-size", bake.chainSize,
                     "Face size of the chains' level 0: a power of two from 16 to 2048")
        ->check(CLI::Validator(
            [](std::string& text) {
                // The bake layer's own check, so that the line is the same
                // here as from the library.
                try {
                    // stoi stops at the first character that is not part of the number and reports
                    // how many it read. "256px" yields 256 with 3 of 5 characters used, and the
                    // comparison below refuses it.
                    std::size_t used = 0;
                    const int size = std::stoi(text, &used);
                    if (used != text.size())
                        return "not a whole number: " + text;
                    lumImage::bake::checkChainSize(size);
                    return std::string();
                } catch (const lumImage::bake::Failure& f) {
                    // Caught ahead of the general handler so that the reason given by
                    // checkChainSize reaches the user unchanged.
                    return std::string(f.what());
                } catch (const std::exception&) {
                    // stoi throws both for text without a number and for one too large for int;
                    // both get this message.
                    return "not a whole number: " + text;
                }
            },
            "N"))
        ->capture_default_str();

    PreviewOptions preview;
    CLI::App* previewCmd = app.add_subcommand(
        "preview", "Write a PNG contact sheet of a probe's lighting: the probe, the irradiance, "
                   "each specular map and shaded spheres");
    previewCmd->add_option("PROBE", preview.probe, "Light probe (default: the shipped probe)")
        ->check(named);
    previewCmd
        ->add_option("-o,--output", preview.output, "PNG file to write (default: NAME.preview.png)")
        ->check(named);
    // The same one-value-per-flag rule as on bake, here protecting preview's PROBE.
    previewCmd->add_option("--brdf", preview.brdfs, brdfHelp)
        ->expected(1)
        ->take_all()
        ->allow_extra_args(false);
    previewCmd
        ->add_option("--rotation-table", preview.rotationTable,
                     "Rotation-matrix table to use instead of the installed one")
        ->check(named);
    addLightingOptions(previewCmd, preview.lighting);

    ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand(
        "convert", "Convert a probe between layouts and sizes (a copy at the same size and "
                   "layout, otherwise each pixel the light of the area it covers)");
    // Positional arguments are filled in the order they are added, so PROBE must be declared
    // before OUT.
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

    // Parsing has its own try block so that a bad command line ends with a different status from a
    // failed run.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // CLI11 reports these requests by throwing. Success derives from ParseError, so its
        // handler must come first or --help would end as a usage error.
        return app.exit(e); // --help and --version: on standard output, status 0
    } catch (const CLI::ParseError& e) {
        // The message can quote words from the command line, so it is made printable before it
        // reaches the terminal.
        std::fprintf(stderr, "lumibl: error: %s\n",
                     lumImage::bake::printableLine(usageError(app, argc, argv, e)).c_str());
        return kUsageStatus;
    }
    // A hang-up, Ctrl-C or kill ends the run without leaving temporaries.
    lumOS::removeTemporariesOnSignals();
    // Must follow parsing, which sets `quiet`, and precede connect(), which reads `quiet`,
    // `progress` and `verbose` once to build its hooks. Changing these fields afterwards would not
    // alter the hooks.
    console.progress = !console.quiet && stderrIsTerminal();
    console.connect();
    lumImage::bake::allowExrThreads();
    // The flag is stated in the negative on the command line and turned round here.
    bake.preview = !noPreview;

    try {
        // A subcommand converts to true when it was parsed, so one branch of this chain runs. The
        // batch test comes first because a plain bake takes a single probe.
        if (*bakeCmd && lumImage::bake::isBatch(bakeProbes)) {
            runBatchBake(bake, bakeProbes, bakeJobs, console);
        } else if (*bakeCmd) {
            // An empty name stands for the default probe. The `named` check refuses an empty
            // PROBE, so it can only mean that none was given.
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
        // Results still buffered go out first, so that they appear before the error when both
        // streams share a terminal or a log.
        std::fflush(stdout);
        std::fprintf(stderr, "lumibl: error: %s\n", f.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        // A fixed text, since building a message could itself need memory.
        std::fprintf(stderr, "lumibl: error: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "lumibl: error: %s\n",
                     lumImage::bake::printableLine(e.what()).c_str());
        return 1;
    }
    // Checked after the command has finished, so that results lost on the way out, for example to
    // a full disk, end in status 1 and a script does not take a cut-off document for a complete
    // one.
    const std::string lost = standardOutputFailure();
    if (!lost.empty()) {
        std::fprintf(stderr, "lumibl: error: cannot write standard output: %s\n", lost.c_str());
        return 1;
    }
    return 0;
}
