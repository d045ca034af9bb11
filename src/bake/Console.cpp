// lumImage: image-based lighting library. Licensed under the MIT licence.
#include <lumImage/bake/Console.h>

#include <lumImage/host/Message.h>

#include <cmath>
#include <mutex>

namespace lumImage::bake {

void Console::note(const std::string& text) const {
    if (sink)
        sink(false, text);
}

void Console::warn(const std::string& text) const {
    if (sink)
        sink(true, text);
}

ProgressBar::ProgressBar(const Console& console, std::string label)
    : display_(console.display), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::set(double fraction) {
    if (!display_)
        return;
    if (!(fraction >= 0.0))
        fraction = 0.0;
    if (fraction > 1.0)
        fraction = 1.0;
    const int percent = int(std::floor(fraction * 100.0));
    if (percent == shown_)
        return;
    shown_ = percent;
    display_->show(label_, percent);
    drawn_ = true;
}

void ProgressBar::setLabel(std::string label) {
    label_ = std::move(label);
    shown_ = -1;
}

void ProgressBar::finish() {
    if (drawn_) {
        display_->clear();
        drawn_ = false;
    }
    shown_ = -1;
}

namespace {

// The library's handler is process-wide: the first guard installs the route
// of its console, the last one restores the default. The route is read under
// its own lock, since the library calls handlers outside of its lock.
std::mutex guardMutex;
int guardDepth = 0;

struct Route {
    std::mutex mutex;
    std::function<void(const std::string&)> lines;
};

Route& route() {
    static Route* r = new Route(); // outlives every guard and thread
    return *r;
}

void forwardLibraryLine(const char* line, void*) {
    std::function<void(const std::string&)> lines;
    {
        std::lock_guard<std::mutex> lock(route().mutex);
        lines = route().lines;
    }
    if (lines)
        lines(line);
}

void setRoute(std::function<void(const std::string&)> lines) {
    std::lock_guard<std::mutex> lock(route().mutex);
    route().lines = std::move(lines);
}

} // namespace

LibraryOutputGuard::LibraryOutputGuard(const Console& console)
    : active_(console.routeLibraryLines) {
    if (!active_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    if (guardDepth++ == 0) {
        setRoute(console.libraryLines);
        lumUtil::setMessageHandler(forwardLibraryLine, nullptr);
    }
}

LibraryOutputGuard::~LibraryOutputGuard() {
    if (!active_)
        return;
    std::lock_guard<std::mutex> lock(guardMutex);
    if (--guardDepth == 0) {
        lumUtil::setMessageHandler(nullptr, nullptr);
        setRoute(nullptr);
    }
}

} // namespace lumImage::bake
