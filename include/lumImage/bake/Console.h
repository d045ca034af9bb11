// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What a bake says while it works. The bake layer never writes to a terminal
// itself: its notes, warnings, progress and the core library's own lines go
// to hooks that the caller sets (the command-line tool draws them on standard
// error, the Python module hands them to logging, a host to its own log).
// Without hooks a bake is silent.
#pragma once

#include <lumImage/host/Progress.h>

#include <functional>
#include <memory>
#include <string>

namespace lumImage::bake {

/// Draws one labelled progress bar: shown at a whole percentage, cleared when
/// the work is over. One bar is shown at a time.
class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    /// Shows `label` at `percent` (0 ... 100).
    virtual void show(const std::string& label, int percent) = 0;
    /// Removes the bar shown last.
    virtual void clear() = 0;
};

/// Where a bake reports. Copies share the hooks.
struct Console {
    /// Notes (`warning` false) and warnings, one line each without a
    /// trailing newline; null drops them.
    std::function<void(bool warning, const std::string& text)> sink;
    /// Progress bars; null draws none.
    std::shared_ptr<ProgressDisplay> display;
    /// True: while a bake calls the core library, the library's own lines
    /// (order analysis, table messages) go to `libraryLines` (null: nowhere)
    /// instead of the library's message handler. False leaves whatever
    /// handler the host installed (lumUtil::setMessageHandler) alone.
    bool routeLibraryLines = false;
    std::function<void(const std::string& line)> libraryLines;

    /// Hands `text` to the sink as a note.
    void note(const std::string& text) const;
    /// Hands `text` to the sink as a warning.
    void warn(const std::string& text) const;
};

/// A lumUtil::Progress that shows its fraction on the console's display (if
/// any) under a label, redrawing when the whole percentage changes, and
/// clears it when finished or destroyed.
class ProgressBar : public lumUtil::Progress {
public:
    ProgressBar(const Console& console, std::string label);
    ~ProgressBar() override;
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void set(double fraction) override;
    /// Changes the text before the bar; shown at the next set().
    void setLabel(std::string label);
    /// Clears the bar.
    void finish();

private:
    std::shared_ptr<ProgressDisplay> display_;
    std::string label_;
    int shown_ = -1;
    bool drawn_ = false;
};

/// While alive, and when the console routes them, the core library's lines
/// go to the console's `libraryLines` hook. Guards nest across threads; the
/// outermost one restores the library's default handler when it ends.
class LibraryOutputGuard {
public:
    explicit LibraryOutputGuard(const Console& console);
    ~LibraryOutputGuard();
    LibraryOutputGuard(const LibraryOutputGuard&) = delete;
    LibraryOutputGuard& operator=(const LibraryOutputGuard&) = delete;

private:
    bool active_;
};

} // namespace lumImage::bake
