// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The checkpoint hook lives in the host layer because the spherical-harmonic
// and lighting code calls it; only its public header is in diag
// (host/Checkpoint.h explains the two declarations).
#include "host/Checkpoint.h"

// Deliberately empty: a profiler or a debugger breaks here. The asm statement
// keeps the call from being folded away in optimised builds of the callers.
void checkpoint(const char* step) {
    __asm__ volatile("" : : "r"(step) : "memory");
}
