// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/SphereMap.h>

namespace lumImage {

namespace {

// True when w x h splits into across x down square cells.
bool isCross(int w, int h, int across, int down) {
    return w % across == 0 && h % down == 0 && w / across == h / down;
}

} // namespace

const char* mapShapeName(MapShape shape) {
    switch (shape) {
    case MapShape::kLatLong:
        return "latitude-longitude";
    case MapShape::kVerticalCross:
        return "vertical cross";
    case MapShape::kHorizontalCross:
        return "horizontal cross";
    case MapShape::kSphere:
        return "sphere";
    default:
        return "unrecognised";
    }
}

const char* mapShapeKey(MapShape shape) {
    switch (shape) {
    case MapShape::kLatLong:
        return "latlong";
    case MapShape::kVerticalCross:
        return "cross";
    case MapShape::kHorizontalCross:
        return "hcross";
    case MapShape::kSphere:
        return "sphere";
    default:
        return "unknown";
    }
}

MapShape classifyMapShape(int w, int h) {
    if (w < 1 || h < 1)
        return MapShape::kUnknown;
    // The shapes are tried in this order: a square is always a sphere map.
    // w / 2 == h rather than w == 2 h, which could overflow.
    if (w == h)
        return MapShape::kSphere;
    if (w % 2 == 0 && w / 2 == h)
        return MapShape::kLatLong;
    if (w > h)
        return isCross(w, h, 4, 3) ? MapShape::kHorizontalCross : MapShape::kUnknown;
    return isCross(w, h, 3, 4) ? MapShape::kVerticalCross : MapShape::kUnknown;
}

EnvironmentMap* newEnvironmentMap(Image& image, MapShape shape) {
    const int w = image.width, h = image.height;
    if (shape == MapShape::kUnknown || classifyMapShape(w, h) != shape)
        return nullptr;
    EnvironmentMap* map = nullptr;
    switch (shape) {
    case MapShape::kSphere:
        map = new SphereMap(w);
        image.setWrap(true, true);
        break;
    case MapShape::kLatLong:
        map = new LatLongMap(w, h);
        image.setWrap(true, false);
        break;
    case MapShape::kVerticalCross:
        map = new CrossMap(w / 3, false);
        image.setWrap(true, true);
        break;
    case MapShape::kHorizontalCross:
        map = new CrossMap(w / 4, true);
        image.setWrap(true, true);
        break;
    case MapShape::kUnknown:
        return nullptr;
    }
    map->image = &image;
    return map;
}

EnvironmentMap* newEnvironmentMap(Image& image) {
    // The horizontal cross is recognised by shape but not taken.
    const MapShape shape = classifyMapShape(image.width, image.height);
    if (shape == MapShape::kHorizontalCross)
        return nullptr;
    return newEnvironmentMap(image, shape);
}

} // namespace lumImage
