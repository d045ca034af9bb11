// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

/// The layout an image has by its width and height alone.
enum class MapShape : int32_t {
    kUnknown = 0,         ///< no layout of this library has this shape
    kSphere = 1,          ///< square: a SphereMap
    kLatLong = 2,         ///< width = 2 height: a LatLongMap
    kVerticalCross = 3,   ///< 3:4 of square faces: a vertical CrossMap
    kHorizontalCross = 4, ///< 4:3 of square faces: a horizontal CrossMap
};

/// The layout's name for messages: "latitude-longitude", "vertical cross",
/// "horizontal cross", "sphere", or "unrecognised" for kUnknown.
LUM_API const char* mapShapeName(MapShape shape);

/// The layout's short key for files and options: "latlong", "cross",
/// "hcross", "sphere", or "unknown" for kUnknown.
LUM_API const char* mapShapeKey(MapShape shape);

/// Classifies a width x height image by shape. The shapes are tried in this
/// order, so a square is always a sphere (1 x 1 included) and 2 x 1 is a
/// latitude-longitude map: square, width = 2 height, then, for a wider image,
/// a 4:3 horizontal cross whose width and height divide by 4 and 3 into equal
/// faces, and for a taller one a 3:4 vertical cross likewise. A size below 1
/// is kUnknown. This is the rule newEnvironmentMap follows.
LUM_API MapShape classifyMapShape(int width, int height);

/// A new map of the given shape over `image` (count 0, taking a reference on
/// the image), with the image's wrap flags set as the layout wraps: u and v
/// for a sphere and both crosses, u only for a latitude-longitude map. Null,
/// with the image untouched, when the image does not have that shape
/// (classifyMapShape) or the shape is kUnknown. Unlike newEnvironmentMap this
/// takes horizontal crosses.
LUM_API EnvironmentMap* newEnvironmentMap(Image& image, MapShape shape);

/// Recognises the layout of `image` from its size alone (classifyMapShape):
/// square -> SphereMap (wrap u and v), width = 2 height -> LatLongMap (wrap u
/// only), a 3:4 vertical cross of square faces -> CrossMap (wrap u and v).
/// Sets the image's wrap flags, attaches it (taking a reference) and returns
/// the map with count 0; returns null with the image untouched for any other
/// shape, an empty image and the 4:3 horizontal cross included.
LUM_API EnvironmentMap* newEnvironmentMap(Image& image);

} // namespace lumImage
