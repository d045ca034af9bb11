// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "host/Message.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace lumUtil {

namespace {

// Splits printf-style text into lines and hands each to a process-wide handler, or to standard
// output while none is set. setMessageHandler stores the handler and its user pointer under one
// mutex, and postMessage copies both under the same mutex, so that a handler is not called with
// the pointer of another.
struct Route {
    MessageHandler handler = nullptr;
    void* user = nullptr;
};

std::mutex& routeMutex() {
    static std::mutex m;
    return m;
}

Route& route() {
    static Route r;
    return r;
}

void toStandardOutput(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

void setMessageHandler(MessageHandler handler, void* user) {
    std::lock_guard<std::mutex> lock(routeMutex());
    route().handler = handler;
    route().user = handler ? user : nullptr;
}

void postMessage(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? size_t(n) + 1 : 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);

    Route r;
    {
        std::lock_guard<std::mutex> lock(routeMutex());
        r = route();
    }
    // The handler runs outside the lock, so that it may itself set a handler.
    const std::string all(text.data());
    size_t start = 0;
    // An empty text sends nothing, and inner empty lines are kept: "a\n\nb\n" gives "a", "" and
    // "b", after which start is 5, the size, and the loop ends.
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        if (r.handler)
            r.handler(line.c_str(), r.user);
        else
            toStandardOutput(line.c_str());
        start = end + 1;
    }
}

} // namespace lumUtil
