// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the tool says while it works: notes, warnings and progress bars on
// standard error, results on standard output.
#pragma once

#include <lumImage/bake/Console.h>

#include <string>

namespace lumibl {

/// The bake layer's console with the tool's output settings. After the
/// command line is parsed, connect() points its hooks at the terminal.
struct Console : lumImage::bake::Console {
    /// --quiet: nothing but errors (and --json output, which was asked for).
    bool quiet = false;
    /// --json: results as one JSON document on standard output.
    bool json = false;
    /// --verbose: the library's own diagnostic lines on standard error.
    bool verbose = false;
    /// Progress bars are drawn: standard error is a terminal and not quiet.
    bool progress = false;

    /// Notes as "lumibl: <text>" and warnings as "lumibl: warning: <text>" on
    /// standard error unless quiet, bars when `progress`, and the library's
    /// lines on standard error when verbose (dropped otherwise).
    void connect();
};

/// Writes `line` and a newline on standard error in one piece, as one
/// printable line (lumImage::bake::printableLine: names and strings from files
/// cannot add lines or terminal sequences of their own). A progress bar
/// being drawn is cleared first and drawn again below the line, so that lines
/// from several threads (the jobs of a batch) neither mix nor cut the bar.
void errorLine(const std::string& line);

/// Whether standard error is a terminal.
bool stderrIsTerminal();

} // namespace lumibl
