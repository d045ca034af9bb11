// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The checkpoint hook as the library's own code sees it. Its public header
// is <lumImage/diag/Checkpoint.h>, a place the interface fixes; but the
// spherical-harmonic and lighting code calls the hook, so it is implemented
// here in the host layer (Checkpoint.cpp), below every caller, and callers
// inside the library include this header instead of reaching up into diag.
// The diag tests check that the two declarations name one function.
#pragma once

#include <lumImage/Export.h>

/// Marks the start (null) and the end (the step's name) of a long step of the
/// lighting pipeline (<lumImage/diag/Checkpoint.h>).
LUM_API void checkpoint(const char* step);
