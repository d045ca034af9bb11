// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Cube maps made from a latitude-longitude map for other programs: six
// separate faces in the OpenGL cube-map orientation, or a vertical cross in
// this library's layout (CrossMap.h), each in a frame of the caller's choice.
// The frame is given as a function from the cube's directions to map
// directions (EnvironmentMap.h); lumImage/lighting/EngineFrame.h has those of
// the engines. Images are kFloat3, bottom row first like every image of the
// library, with the wrap flags of a new image.
#pragma once

#include <lumImage/Export.h>
#include <lumImage/envmap/EnvironmentMap.h>
#include <lumImage/host/Image.h>
#include <lumImage/host/Linear.h>

#include <functional>

namespace lumImage {

/// The cube faces in the order +X, -X, +Y, -Y, +Z, -Z, as short keys for
/// file names.
inline constexpr const char* kCubeFaceKeys[6] = {"px", "nx", "py", "ny", "pz", "nz"};

/// The OpenGL cube-map direction of face `face` (0 ... 5 for +X ... -Z) at
/// sc, tc in [-1, 1], sc growing to the right and tc down the picture of the
/// face; not normalised.
LUM_API lumLinear::VectorFlt cubeFaceDirection(int face, float sc, float tc);

/// The map direction that a cube direction shows.
using CubeToMap = std::function<lumLinear::VectorFlt(const lumLinear::VectorFlt& cube)>;

/// A new faceSize x faceSize image (count 0; faceSize held at 1 or more) of
/// face `face` (0 ... 5) from `latLong`, a latitude-longitude map with a
/// kFloat3 image of at least one pixel: the pixel in column i and row jTop
/// counted from the top of the picture shows the normalised
/// cubeFaceDirection(face, 2 (i + 0.5) / faceSize - 1, 2 (jTop + 0.5) /
/// faceSize - 1), turned by `toMap` and read with sampleLatLong
/// (LatLongLookup.h).
LUM_API Image* cubeFaceFromLatLong(const EnvironmentMap& latLong, int face, int faceSize,
                                   const CubeToMap& toMap);

/// A new 3 faceSize x 4 faceSize vertical cross (count 0; faceSize held at 1
/// or more) from `latLong` as cubeFaceFromLatLong takes it: every pixel of a
/// face, at its centre (pixelCentre), shows the direction d that the cross's
/// layout (CrossMap) gives it, turned by `toMap`; so the cell of axis A shows
/// the cube's axis A. The pixels beside the faces are zero.
LUM_API Image* crossFromLatLong(const EnvironmentMap& latLong, int faceSize,
                                const CubeToMap& toMap);

} // namespace lumImage
