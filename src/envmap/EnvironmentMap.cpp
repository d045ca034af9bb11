// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/envmap/EnvironmentMap.h>

namespace lumImage {

EnvironmentMap::EnvironmentMap(Type t) : type(t), image(nullptr) {}

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other)
    : lum::ReferenceCount(other), type(other.type), image(other.image) {}

EnvironmentMap::~EnvironmentMap() {
    image = nullptr;
}

} // namespace lumImage
