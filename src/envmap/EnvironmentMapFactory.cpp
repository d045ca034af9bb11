// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/CrossMap.h>
#include <lumImage/envmap/EnvironmentMapFactory.h>
#include <lumImage/envmap/LatLongMap.h>
#include <lumImage/envmap/SphereMap.h>

namespace lumImage {

EnvironmentMap* newEnvironmentMap(Image& image) {
    const int w = image.width, h = image.height;
    if (w < 1 || h < 1)
        return nullptr;
    EnvironmentMap* map = nullptr;
    // The shapes are tried in this order: a square is always a sphere map.
    if (w == h) {
        map = new SphereMap(w);
        image.setWrap(true, true);
    } else if (w / 2 == h && w % 2 == 0) {
        map = new LatLongMap(w, h);
        image.setWrap(true, false);
    } else if (w > h) {
        return nullptr; // a horizontal cross is not recognised
    } else if (w % 3 == 0 && h % 4 == 0 && w / 3 == h / 4) {
        map = new CrossMap(w / 3, false);
        image.setWrap(true, true);
    } else {
        return nullptr;
    }
    map->image = &image;
    return map;
}

} // namespace lumImage
