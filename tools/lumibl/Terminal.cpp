// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "Terminal.h"

#include <lumImage/file/Text.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace lumibl {

namespace {

// Standard error's lines and the bar drawn below them.
struct ErrorStream {
    // Held for every write to the stream in this file as well as for access to bar, so text and
    // stored state stay in step.
    std::mutex mutex;
    // What the bar on the last line shows; empty when none is drawn.
    std::string bar;
};

// Built on first use, which the language makes thread-safe, and never deleted, so it stays usable
// while other statics are destroyed.
ErrorStream& errorStream() {
    static ErrorStream* stream = new ErrorStream(); // outlives every bar
    return *stream;
}

} // namespace

void errorLine(const std::string& line) {
    ErrorStream& s = errorStream();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.bar.empty())
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", lumImage::bake::printableLine(line).c_str());
    if (!s.bar.empty())
        std::fputs(s.bar.c_str(), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {

/// One bar on the last line of standard error, below the lines of errorLine.
class TerminalDisplay : public lumImage::bake::ProgressDisplay {
public:
    void show(const std::string& label, int percent) override {
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        char percentText[8];
        std::snprintf(percentText, sizeof(percentText), "%3d%%", percent);
        ErrorStream& s = errorStream();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.bar = label + " [" + bar + "] " + percentText;
        std::fprintf(stderr, "\r\033[K%s", s.bar.c_str());
        std::fflush(stderr);
    }

    void clear() override {
        ErrorStream& s = errorStream();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.bar.clear();
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
};

} // namespace

void Console::connect() {
    const bool q = quiet;
    sink = [q](bool warning, const std::string& text) {
        if (!q)
            errorLine(std::string("lumibl: ") + (warning ? "warning: " : "") + text);
    };
    display = progress ? std::make_shared<TerminalDisplay>() : nullptr;
    routeLibraryLines = true;
    libraryLines = nullptr;
    if (verbose)
        libraryLines = [](const std::string& line) { errorLine(line); };
}

} // namespace lumibl
