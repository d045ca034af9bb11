// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Build-time generator of the rotation-matrix table: gen_rotation_table PATH.
#include <lumImage/sh/RotationTable.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    if (!lumImage::writeRotationTable(argv[1], nullptr)) {
        std::fprintf(stderr, "%s: cannot write the rotation table to %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
