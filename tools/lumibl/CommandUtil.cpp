// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "CommandUtil.h"

#include <lumImage/bake/Record.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumibl {

namespace {

// The first failed write of standard output (an errno value), 0 while none
// has failed. A batch prints from its jobs under the reporter's lock.
int stdoutError = 0;

void writeOut(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && stdoutError == 0)
        stdoutError = errno != 0 ? errno : EIO;
}

} // namespace

void printJson(const json& j) {
    writeOut(lumImage::bake::jsonText(j) + "\n");
    flushStandardOutput();
}

void flushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && stdoutError == 0)
        stdoutError = errno != 0 ? errno : EIO;
}

void say(const Console& console, const std::string& line) {
    if (!console.quiet && !console.json)
        writeOut(line + "\n");
}

std::string standardOutputFailure() {
    flushStandardOutput();
    if (stdoutError == 0 && std::ferror(stdout))
        stdoutError = EIO;
    return stdoutError == 0 ? std::string() : std::strerror(stdoutError);
}

} // namespace lumibl
