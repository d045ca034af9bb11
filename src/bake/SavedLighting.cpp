// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Rotation-table files and the packet files a bake saved.
#include <lumImage/bake/Convert.h>

#include <lumImage/bake/Lighting.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/host/PacketContext.h>
#include <lumImage/lighting/ImageBasedLighting.h>
#include <lumImage/sh/RotationTable.h>

namespace lumImage::bake {

void writeRotationTableFile(const std::string& path, const Console& console) {
    {
        OutputFile probe(path); // fails early, with the file name, on a bad folder
    }
    bool ok = false;
    {
        ProgressBar bar(console, "rotation table");
        ok = lumImage::writeRotationTable(path.c_str(), &bar);
    }
    if (!ok)
        throw fileFailure(path, "cannot write the rotation table");
}

SavedLighting inspectSavedLighting(const std::string& path) {
    // The reader opens only regular files; its messages name the file, which
    // packetReason drops so that the text reads like every other input's.
    ioFileReadContext context(path.c_str());
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));
    lumImage::ImageBasedLighting lighting;
    lighting.readSubPacket(context);
    if (!context.ok())
        throw fileFailure(path, packetReason(path, context.error().message()));

    SavedLighting saved;
    saved.usable = lighting.haveUsableLightProbe();
    const lumImage::EnvironmentMap* probe = lighting.getReflectionMap();
    if (probe && probe->image) {
        saved.probeWidth = probe->image->width;
        saved.probeHeight = probe->image->height;
        saved.probeIsCross = probe->type == lumImage::EnvironmentMap::kCross;
    }
    saved.irradiance = lighting.storedIrradiance();
    for (int key : lighting.specularMapKeys()) {
        const lumImage::SpecularMapEntry* e = lighting.findSpecularMapEntry(key);
        SavedLighting::Map m;
        m.key = key;
        m.brdf = describeKey(key);
        if (e && e->specularMap && e->specularMap->image) {
            m.width = e->specularMap->image->width;
            m.height = e->specularMap->image->height;
        }
        saved.maps.push_back(m);
    }
    return saved;
}

} // namespace lumImage::bake
