// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the tool says while it works: notes and progress on standard error,
// results on standard output.
#pragma once

#include <lumImage/host/Progress.h>

#include <chrono>
#include <functional>
#include <string>

namespace lumibl {

/// Output settings shared by every command.
struct Console {
    /// --quiet: nothing but errors (and --json output, which was asked for).
    bool quiet = false;
    /// --json: results as one JSON document on standard output.
    bool json = false;
    /// --verbose: the library's own diagnostic lines on standard error.
    bool verbose = false;
    /// Progress bars are drawn: standard error is a terminal and not quiet.
    bool progress = false;
    /// When set, notes and warnings go here (with `warning` telling which)
    /// instead of standard error, quiet or not, and the library's own lines
    /// stay with whatever message handler the host installed: for embedders
    /// that have a log of their own.
    std::function<void(bool warning, const std::string& text)> sink;

    /// "lumibl: <text>" on standard error, unless quiet.
    void note(const std::string& text) const;
    /// "lumibl: warning: <text>" on standard error, unless quiet.
    void warn(const std::string& text) const;
};

/// Writes `line` and a newline on standard error in one piece. A progress bar
/// being drawn is cleared first and drawn again below the line, so that lines
/// from several threads (the jobs of a batch) neither mix nor cut the bar.
void errorLine(const std::string& line);

/// A one-line progress bar on standard error, drawn only when enabled. The
/// library reports fractions through lumUtil::Progress; the bar redraws when
/// the shown percentage changes and clears its line when it is finished. One
/// bar is drawn at a time.
class ProgressBar : public lumUtil::Progress {
public:
    ProgressBar(const Console& console, std::string label);
    ~ProgressBar() override;
    void set(double fraction) override;
    /// Changes the text before the bar; shown at the next set().
    void setLabel(std::string label);
    /// Clears the bar's line.
    void finish();

private:
    bool enabled_;
    std::string label_;
    int shown_ = -1;
    bool drawn_ = false;
};

/// While alive, the library's lines (order analysis, table load messages),
/// which it would print on standard output, go through its message handler to
/// standard error when verbose and nowhere otherwise, so that standard output
/// holds only the tool's results. Guards nest; the outermost one restores the
/// library's default when it ends. With a console sink it leaves the
/// library's handler alone.
class LibraryOutputGuard {
public:
    explicit LibraryOutputGuard(const Console& console);
    ~LibraryOutputGuard();
    LibraryOutputGuard(const LibraryOutputGuard&) = delete;
    LibraryOutputGuard& operator=(const LibraryOutputGuard&) = delete;

private:
    bool active_;
};

/// Whether standard error is a terminal.
bool stderrIsTerminal();

} // namespace lumibl
