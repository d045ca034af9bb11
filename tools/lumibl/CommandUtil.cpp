// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "CommandUtil.h"

#include <lumImage/bake/Record.h>

#include <cstdio>

namespace lumibl {

void printJson(const json& j) {
    std::printf("%s\n", lumImage::bake::jsonText(j).c_str());
    std::fflush(stdout);
}

void say(const Console& console, const std::string& line) {
    if (!console.quiet && !console.json)
        std::printf("%s\n", line.c_str());
}

} // namespace lumibl
