// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The contact sheet of a bake: the probe, the irradiance as a latitude-
// longitude map, every specular map, and spheres shaded with the diffuse
// light and with each specular map, all under one tone map so that they can
// be compared by eye. With a chain, a further row of spheres, one per level
// at its roughness, shaded with the chain and the DFG table.
#pragma once

#include <lumImage/bake/Chains.h>
#include <lumImage/bake/Lighting.h>

#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Irradiance.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumImage::bake {

struct BakedMap {
    BrdfChoice brdf;
    lum::Reference<lumImage::EnvironmentMap> map;
};

/// An 8-bit RGB picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

/// Lays out the contact sheet. `probe` is a kFloat3 image (rows bottom
/// first), a latitude-longitude map or a cross or sphere map, which is
/// resampled into the probe's tile by area; `title` goes on top.
///
/// With `chain` (made from the same probe as turned for the lighting), the
/// sheet grows by a row of spheres under a line naming the chain and the side
/// the spheres are seen from: per level, a metal (f0 = 1) sphere whose pixels
/// show chainTexelAt of that level at the mirror direction times the split-sum
/// factor scale + bias of the DFG table (kDfgTableSize, read bilinearly at
/// n.v and the level's roughness). Without a chain the sheet is as before.
Picture renderPreview(const std::string& title, const lumImage::Image& probe,
                      const lumImage::Irradiance& irradiance, const std::vector<BakedMap>& maps,
                      const BakedChain* chain = nullptr);

/// The exposure, in stops, that brings the mean luminance of a latitude-
/// longitude probe (weighted by solid angle) to 0.45.
float autoExposure(const lumImage::Image& probe);

} // namespace lumImage::bake
