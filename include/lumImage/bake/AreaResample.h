// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The resampler of lumibl convert. Every result pixel stands for the area it
// covers: at the same size and layout the probe is copied unchanged; a
// latitude-longitude map is resized with box weights over the source pixels
// each result pixel covers, weighted by solid angle, so that the light of
// every row and column is kept; other layouts are sampled at sub-pixel
// centres across each result pixel from a panorama reduced (by area) to
// about the result's detail. Pixel values sit at pixel centres throughout.
// (The library's own resize and remap keep their sampler; see Resample.h.)
#pragma once

#include <lumImage/bake/Lighting.h>
#include <lumImage/file/ProbeIO.h>

#include <array>

namespace lumImage::bake {

/// src, a latitude-longitude map, resized to width x height by area: each
/// result pixel is the solid-angle-weighted mean of the part of every source
/// pixel it covers. Sizes below 1 give an empty image.
lum::Reference<lumImage::Image> areaResizeLatLong(const RgbImage& src, int width, int height);

/// src, a map in layout `from`, as a new width x height map in layout `to`.
/// Result pixels that show no direction (outside a sphere map's disc, beside
/// a cross's faces) are zero. Null when either size does not fit its layout.
lum::Reference<lumImage::Image> resampleByArea(const RgbImage& src, Layout from, Layout to,
                                               int width, int height);

/// The solid-angle-weighted mean radiance of a map, per channel, over the
/// pixels that show a direction.
std::array<double, 3> meanRadiance(const RgbImage& image, Layout layout);

} // namespace lumImage::bake
