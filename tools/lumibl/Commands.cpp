// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The subcommands: a call of the bake layer each, and what it prints.
#include "Commands.h"

#include "CommandUtil.h"

#include <lumImage/bake/Record.h>

#include <cstdio>

namespace lumibl {

using lumImage::bake::sizeText;

void runBake(const BakeOptions& options, const Console& console) {
    // Nothing is printed until the bake has returned, so a bake that throws leaves no partial
    // result on standard output.
    const lumImage::bake::BakeResult result = lumImage::bake::bakeProbe(options, console);
    // A JSON document is printed even on a quiet console, whereas say() drops its lines when the
    // console is quiet or in JSON mode.
    if (console.json) {
        printJson(result.document);
    } else {
        for (const std::string& line : result.lines)
            say(console, line);
    }
}

void runPreview(const PreviewOptions& options, const Console& console) {
    const lumImage::bake::PreviewResult result = lumImage::bake::bakePreview(options, console);
    if (console.json) {
        // The inner braces around the path make "written" an array with one element, not a plain
        // string.
        printJson(
            {{"written", {result.written}}, {"width", result.width}, {"height", result.height}});
    } else {
        say(console, result.summary);
        say(console, "wrote " + result.written);
    }
}

void runConvert(const ConvertOptions& options, const Console& console) {
    const lumImage::bake::ConvertResult r = lumImage::bake::convertProbe(options, console);
    // JSON carries the layout's key, while the text line shows its name.
    if (console.json)
        printJson({{"written", {r.written}},
                   {"layout", r.layoutKey},
                   {"width", r.width},
                   {"height", r.height}});
    else
        say(console,
            "wrote " + r.written + " (" + r.layoutName + ", " + sizeText(r.width, r.height) + ")");
}

void runInfo(const std::string& probePath, const Console& console) {
    const lumImage::bake::ProbeInfo info = lumImage::bake::describeProbe(probePath, console);
    // Points into `info` and copies nothing, so it is valid only as long as `info` is.
    const double* avg = info.averageColour;
    const char* weighting = info.weightedBySolidAngle ? "solid angle" : "pixel";
    if (console.json) {
        printJson({{"file", info.path},
                   {"format", info.format},
                   {"samples", info.sampleType},
                   {"width", info.width},
                   {"height", info.height},
                   {"layout", info.layoutKey},
                   {"lightingAccepts", info.lightingAccepts},
                   {"luminance",
                    {{"min", info.minLuminance},
                     {"max", info.maxLuminance},
                     {"minPositive", info.minPositiveLuminance}}},
                   {"dynamicRangeStops", info.dynamicRangeStops},
                   {"averageColour", {avg[0], avg[1], avg[2]}},
                   {"averageWeighting", weighting},
                   {"negativePixels", info.negativePixels},
                   {"nonFiniteSamples", info.nonFiniteSamples}});
        return;
    }
    // Holds only lines of formatted numbers, which snprintf would cut rather than overrun. The
    // path and format are joined as strings, so their length is not limited by it.
    char line[256];
    say(console, "file:           " + info.path);
    say(console, "format:         " + info.format + ", " + info.sampleType);
    say(console, "size:           " + sizeText(info.width, info.height));
    // The remapping note appears only for a layout that is known but that lighting does not
    // accept. An unknown layout gets no note.
    say(console, "layout:         " + info.layoutName +
                     (!info.layoutKnown || info.lightingAccepts
                          ? ""
                          : " (remapped to latitude-longitude for lighting)"));
    std::snprintf(line, sizeof(line), "luminance:      %.6g to %.6g", double(info.minLuminance),
                  double(info.maxLuminance));
    say(console, line);
    std::snprintf(line, sizeof(line), "dynamic range:  %.1f stops (brightest / dimmest non-zero)",
                  info.dynamicRangeStops);
    say(console, line);
    std::snprintf(line, sizeof(line), "average colour: %.6g %.6g %.6g (weighted by %s)", avg[0],
                  avg[1], avg[2], weighting);
    say(console, line);
    // The text mentions these two counts only when they are above zero; the JSON document includes
    // them even at 0.
    if (info.negativePixels > 0)
        say(console, "negative pixels: " + std::to_string(info.negativePixels));
    if (info.nonFiniteSamples > 0)
        say(console,
            "NaN or infinite samples (read as 0): " + std::to_string(info.nonFiniteSamples));
}

void runRotationTable(const std::string& path, const Console& console) {
    // Runs before any output, so "wrote" is not printed if writing the table throws.
    lumImage::bake::writeRotationTableFile(path, console);
    if (console.json)
        printJson({{"written", {path}}});
    else
        say(console, "wrote " + path);
}

void runInspect(const std::string& path, const Console& console) {
    const lumImage::bake::SavedLighting saved = lumImage::bake::inspectSavedLighting(path);
    // The document is built in both modes, because the text output below reads the irradiance and
    // the maps back from it.
    json j;
    j["file"] = path;
    j["usable"] = saved.usable;
    // A width of 0 means that the saved lighting has no probe. JSON then gets an explicit null, so
    // the "probe" key is present either way.
    const bool haveProbe = saved.probeWidth > 0;
    if (haveProbe) {
        j["probe"] = {{"width", saved.probeWidth},
                      {"height", saved.probeHeight},
                      {"layout", saved.probeIsCross ? "cross" : "latlong"}};
    } else {
        j["probe"] = nullptr;
    }
    j["irradiance"] = lumImage::bake::irradianceJson(saved.irradiance);
    json maps = json::array();
    for (const auto& map : saved.maps) {
        json m = {{"key", map.key}, {"brdf", map.brdf}};
        // The size keys are left out when the width is not positive. The text loop at the end
        // tests for "width" to decide whether to print a size.
        if (map.width > 0) {
            m["width"] = map.width;
            m["height"] = map.height;
        }
        maps.push_back(m);
    }
    // Assigning copies the array, so `maps` is still intact for the count and the loop in the text
    // output.
    j["specularMaps"] = maps;
    if (console.json) {
        printJson(j);
        return;
    }
    say(console, "file:        " + path);
    say(console, std::string("usable:      ") + (saved.usable ? "yes" : "no"));
    if (haveProbe)
        say(console, "probe:       " + sizeText(saved.probeWidth, saved.probeHeight) + " " +
                         (saved.probeIsCross ? "vertical cross" : "latitude-longitude"));
    else
        say(console, "probe:       none");
    // Refers to the whole coefficients object inside `j`, not to one number, so `j` must not be
    // changed while it is used. Element 0 of each colour's array is the band-0 coefficient.
    const json& l00 = j["irradiance"]["coefficients"];
    char line[128];
    // Each %.5g number takes at most 12 characters, as in -1.2345e-308, so the line fits the
    // buffer easily.
    std::snprintf(line, sizeof(line), "irradiance:  L00 = %.5g %.5g %.5g",
                  l00["red"][0].get<double>(), l00["green"][0].get<double>(),
                  l00["blue"][0].get<double>());
    say(console, line);
    // The count is printed even when it is 0, in which case the loop adds no lines.
    say(console, "specular:    " + std::to_string(maps.size()) + " map(s)");
    for (const json& m : maps) {
        std::string s = "  " + m["brdf"].get<std::string>();
        if (m.contains("width"))
            s += "  " + sizeText(m["width"], m["height"]);
        say(console, s);
    }
}

} // namespace lumibl
