// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Resampling by area: every result pixel stands for the area it covers, and
// its value is the mean, weighted by solid angle, of the probe over that area,
// each source pixel being constant over its own area. A latitude-longitude map
// is resized with box weights over the source pixels each result pixel
// covers, so that the light of every row and column is kept. A cross or a
// sphere map goes into a panorama by the areas its pixels share with the
// panorama's (found by clipping, AreaResample.cpp), so that every source
// pixel's light is kept whole, a small bright sun included. A result in
// another layout is sampled at sub-pixel centres across each of its pixels
// from a panorama reduced (by area) to about the result's detail. Pixel
// values sit at pixel centres throughout. (resize and remap in Resample.h
// take one bilinear sample per pixel instead.) Images are kFloat3;
// arithmetic is double from the float pixels, each result rounded to float.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/image/TypedImage.h>

#include <array>

namespace lumImage {

/// `src`, a latitude-longitude image, resized by area into a new width x
/// height image (count 0, the wrap flags of a new image): each result pixel
/// is the solid-angle-weighted mean of the part of every source pixel it
/// covers, source pixels being constant over their cells. The columns are
/// reduced first, then the rows, each with weights that sum to 1 per result
/// pixel; near a pole, where a band's solid angle rounds to nothing, a row
/// falls back to length weights. A size below 1 gives an image of no pixels
/// (a negative size counting as 0); an empty `src` gives zeros.
LUM_API TypedImage<FloatPixel3<float>>* areaResizeLatLong(const TypedImage<FloatPixel3<float>>& src,
                                                          int width, int height);

/// `src`, a map in layout `from`, as a new width x height map image in layout
/// `to` (count 0, the wrap flags newEnvironmentMap gives that layout). The
/// same layout at the same size is a copy; latitude-longitude to latitude-
/// longitude is areaResizeLatLong. A cross or sphere map into a latitude-
/// longitude map is exact by area: each result pixel is the mean of the
/// source pixels (those whose centre shows a direction) weighted by the solid
/// angle each shares with it, the source pixels cut into parts of at most
/// about 0.01 rad whose edges are taken as straight in (azimuth, sin
/// latitude), which keeps every pixel's share of the light to about 1e-5 and
/// a constant map constant. For another target layout the source goes into a
/// panorama so (at the source's detail, at most twice the result's), a
/// latitude-longitude source is reduced by area to twice the result's detail,
/// and the panorama is sampled across each result pixel: k x k samples at
/// sub-pixel centres, k (2 ... 32) enough to put them about 0.7 panorama
/// pixels apart, each read with the pixel-centre bilinear blend. Result
/// pixels that show no direction (outside a sphere map's disc, beside a
/// cross's faces) are zero. Null when the sizes of `src` or of the result do
/// not have their layout's shape (classifyMapShape).
LUM_API TypedImage<FloatPixel3<float>>* resampleByArea(const TypedImage<FloatPixel3<float>>& src,
                                                       MapShape from, MapShape to, int width,
                                                       int height);

/// The solid-angle-weighted mean radiance of `image` in layout `layout`, per
/// channel, over the pixels whose centre shows a direction, each weighted by
/// the solid angle its layout gives it. Zero when the image does not have the
/// layout's shape.
LUM_API std::array<double, 3> meanRadiance(const TypedImage<FloatPixel3<float>>& image,
                                           MapShape layout);

} // namespace lumImage
