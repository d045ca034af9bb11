// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/diag/Checkpoint.h>

// Deliberately empty: a profiler or a debugger breaks here. The asm statement
// keeps the call from being folded away in optimised builds of the callers.
void checkpoint(const char* step) {
    __asm__ volatile("" : : "r"(step) : "memory");
}
