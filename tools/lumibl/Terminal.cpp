// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "Terminal.h"

#include <lumImage/host/Message.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace lumibl {

void Console::note(const std::string& text) const {
    if (sink)
        sink(false, text);
    else if (!quiet)
        std::fprintf(stderr, "lumibl: %s\n", text.c_str());
}

void Console::warn(const std::string& text) const {
    if (sink)
        sink(true, text);
    else if (!quiet)
        std::fprintf(stderr, "lumibl: warning: %s\n", text.c_str());
}

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(const Console& console, std::string label)
    : enabled_(console.progress), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::set(double fraction) {
    if (!enabled_)
        return;
    if (!(fraction >= 0.0))
        fraction = 0.0;
    if (fraction > 1.0)
        fraction = 1.0;
    const int percent = int(std::floor(fraction * 100.0));
    if (percent == shown_)
        return;
    shown_ = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    std::fprintf(stderr, "\r\033[K%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn_ = false;
    }
    shown_ = -1;
}

namespace {

std::mutex guardMutex;
int guardDepth = 0;

void libraryLineToStderr(const char* line, void*) {
    std::fprintf(stderr, "%s\n", line);
}

void dropLibraryLine(const char*, void*) {}

} // namespace

LibraryOutputGuard::LibraryOutputGuard(const Console& console) : active_(!console.sink) {
    if (!active_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardDepth++ == 0)
        lumUtil::setMessageHandler(console.verbose ? libraryLineToStderr : dropLibraryLine,
                                   nullptr);
}

LibraryOutputGuard::~LibraryOutputGuard() {
    if (!active_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    if (--guardDepth == 0)
        lumUtil::setMessageHandler(nullptr, nullptr);
}

} // namespace lumibl
