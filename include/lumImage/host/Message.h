// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The library's text output. The library prints a few lines of its own: the
// order analysis of every specular map and the reason a rotation table could
// not be loaded. By default they go to standard output; a host routes them
// into its own log (or drops them) with a message handler.
#pragma once

#include <lumImage/Export.h>

namespace lumUtil {

/// Receives one line the library would print, without its newline. `user` is
/// the pointer given to setMessageHandler. Called on the thread that produced
/// the line, possibly on several threads at once.
using MessageHandler = void (*)(const char* line, void* user);

/// Sends every later line of the library's output to `handler` with `user`.
/// A null handler restores the default: each line and a newline written to
/// standard output. Takes effect for the whole process.
LUM_API void setMessageHandler(MessageHandler handler, void* user);

} // namespace lumUtil
