// lumImage: image-based lighting library. Licensed under the MIT licence.
#include "Terminal.h"

#include <lumImage/host/Message.h>

#include <cmath>
#include <cstdio>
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
    // The bar has no newline, so the cursor is still on its line: \r goes to column one and \033[K
    // erases to the end.
    if (!s.bar.empty())
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!s.bar.empty())
        std::fputs(s.bar.c_str(), stderr);
    std::fflush(stderr);
}

void Console::note(const std::string& text) const {
    if (sink)
        sink(false, text);
    else if (!quiet)
        errorLine("lumibl: " + text);
}

void Console::warn(const std::string& text) const {
    if (sink)
        sink(true, text);
    else if (!quiet)
        errorLine("lumibl: warning: " + text);
}

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(const Console& console, std::string label)
    : enabled_(console.progress), label_(std::move(label)) {}

// Runs on exceptions too, so an error message never lands behind a half-drawn bar.
ProgressBar::~ProgressBar() {
    finish();
}

// The members are used outside the lock, so calls on one bar must not overlap.
void ProgressBar::set(double fraction) {
    if (!enabled_)
        return;
    // Written as a negation so that NaN also becomes 0; converting NaN to int below would be
    // undefined.
    if (!(fraction >= 0.0))
        fraction = 0.0;
    if (fraction > 1.0)
        fraction = 1.0;
    const int percent = int(std::floor(fraction * 100.0));
    if (percent == shown_)
        return;
    shown_ = percent;
    constexpr int kWidth = 30;
    // Rounds down: 50% gives 15 of 30 marks, 99% gives 29, and just 100% fills the bar.
    const int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kWidth - filled), '.');
    char percentText[8];
    std::snprintf(percentText, sizeof(percentText), "%3d%%", percent);
    ErrorStream& s = errorStream();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Stored before drawing, so errorLine can put back the same text.
    s.bar = label_ + " [" + bar + "] " + percentText;
    std::fprintf(stderr, "\r\033[K%s", s.bar.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::setLabel(std::string label) {
    label_ = std::move(label);
    // No percentage equals -1, so the next set() redraws even if the number has not moved.
    shown_ = -1;
}

void ProgressBar::finish() {
    // A bar that drew nothing must not erase another's line; this also makes repeated calls
    // harmless.
    if (drawn_) {
        ErrorStream& s = errorStream();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.bar.clear();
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
    errorLine(line);
}

// Needed because a null handler means the library's default, not silence.
void dropLibraryLine(const char*, void*) {}

} // namespace

// Decided once, so the destructor undoes exactly what was counted here.
LibraryOutputGuard::LibraryOutputGuard(const Console& console) : active_(!console.sink) {
    if (!active_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    // Only the step from 0 to 1 installs a handler: a verbose guard inside a non-verbose one
    // changes nothing.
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
