// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumibl rotation-table and lumibl inspect.
#include "Commands.h"

#include "CommandUtil.h"
#include "Failure.h"
#include "Lighting.h"
#include "Outputs.h"
#include "Preview.h"
#include "ProbeIO.h"

#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/ImageBlur.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/Resample.h>
#include <lumImage/envmap/SphereMap.h>
#include <lumImage/host/PacketContext.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/sh/RotationTable.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace lumibl {

using lumImage::EnvironmentMap;
using lumImage::FloatPixel3;
using lumImage::Image;

// The table is written by the library, which reports back just a bool, so the path is tried first
// with OutputFile, whose own failure can say more than the general message thrown below.
void runRotationTable(const std::string& path, const Console& console) {
    {
        // The inner scope ends this object before the library is handed the same path.
        OutputFile probe(path); // fails early, with the file name, on a bad folder
    }
    // Declared outside the block so that the bar is destroyed, and its line cleared, before the
    // error is thrown or the "wrote" line is printed.
    bool ok = false;
    {
        ProgressBar bar(console, "rotation table");
        ok = lumImage::writeRotationTable(path.c_str(), &bar);
    }
    if (!ok)
        throw fileFailure(path, "cannot write the rotation table");
    if (console.json)
        printJson({{"written", {path}}});
    else
        say(console, "wrote " + path);
}

// --- inspect ----------------------------------------------------------------

void runInspect(const std::string& path, const Console& console) {
    // The reader opens only regular files; its messages name the file, which
    // packetReason drops so that the text reads like every other input's.
    ioFileReadContext context(path.c_str());
    // Tested before parsing, so a file that cannot be opened is reported by its own reason.
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));
    lumImage::ImageBasedLighting lighting;
    lighting.readSubPacket(context);
    // Parse errors are also left in the context, so it is asked again; without this a damaged file
    // could be described from a partly filled object.
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));

    // Either the map or its image can be absent, so both are tested before each use. The pointer
    // is not freed here.
    EnvironmentMap* probe = lighting.getReflectionMap();
    // Built in text mode too, because the map lines at the end are printed from it.
    json j;
    j["file"] = path;
    j["usable"] = lighting.haveUsableLightProbe();
    if (probe && probe->image) {
        j["probe"] = {{"width", probe->image->width},
                      {"height", probe->image->height},
                      {"layout", probe->type == EnvironmentMap::kCross ? "cross" : "latlong"}};
    } else {
        // An explicit null keeps the "probe" key present for scripts.
        j["probe"] = nullptr;
    }
    j["irradiance"] = irradianceJson(lighting.storedIrradiance());
    json maps = json::array();
    for (int key : lighting.specularMapKeys()) {
        const lumImage::SpecularMapEntry* e = lighting.findSpecularMapEntry(key);
        json m = {{"key", key}, {"brdf", describeKey(key)}};
        // An entry without an image is still listed, just without width and height; the text
        // output tests for "width" for the same reason.
        if (e && e->specularMap && e->specularMap->image) {
            m["width"] = e->specularMap->image->width;
            m["height"] = e->specularMap->image->height;
        }
        maps.push_back(m);
    }
    // Copied, not moved: the text output below still counts and walks maps.
    j["specularMaps"] = maps;
    if (console.json) {
        printJson(j);
        return;
    }
    say(console, "file:        " + path);
    say(console, std::string("usable:      ") + (lighting.haveUsableLightProbe() ? "yes" : "no"));
    if (probe && probe->image)
        say(console,
            "probe:       " + sizeText(probe->image->width, probe->image->height) + " " +
                (probe->type == EnvironmentMap::kCross ? "vertical cross" : "latitude-longitude"));
    else
        say(console, "probe:       none");
    // First index is the colour channel, second the coefficient, so L00 of the three channels is
    // coeffs[0..2][0].
    double coeffs[3][9];
    irradianceCoefficients(lighting.storedIrradiance(), coeffs);
    // Ample room: a %.5g value takes at most 12 characters (-1.2345e-308), so the line needs at
    // most 19 + 3 * 12 + 2 = 57 and a terminator.
    char line[128];
    std::snprintf(line, sizeof(line), "irradiance:  L00 = %.5g %.5g %.5g", coeffs[0][0],
                  coeffs[1][0], coeffs[2][0]);
    say(console, line);
    say(console, "specular:    " + std::to_string(maps.size()) + " map(s)");
    for (const json& m : maps) {
        std::string s = "  " + m["brdf"].get<std::string>();
        if (m.contains("width"))
            s += "  " + sizeText(m["width"], m["height"]);
        say(console, s);
    }
}

} // namespace lumibl
