// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <vector>

namespace lum {

/// The host's contiguous container.
template <class T> using vector = std::vector<T>;

} // namespace lum
