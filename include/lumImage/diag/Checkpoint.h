// lumImage: image-based lighting library. Licensed under the MIT licence.
#pragma once

#include <lumImage/Export.h>

/// Marks the start (null) and the end (the step's name) of each long step of
/// the lighting pipeline. It does nothing: it is the fixed place where a
/// diagnostic build or a profiler can observe the pipeline. (The library
/// implements it in its lowest layer, host, because its spherical-harmonic and
/// lighting code calls it.)
LUM_API void checkpoint(const char* step);
