// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// What the parts of the Python module share: the log that the library's
// lines and the tool's notes go to, the console that feeds it, the errors,
// and the conversions between numpy arrays and the library's images.
#pragma once

#include <lumImage/bake/Console.h>
#include <lumImage/bake/Lighting.h>
#include <lumImage/file/Failure.h>
#include <lumImage/file/ProbeIO.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace lumpy {

namespace py = pybind11;

// --- The log ----------------------------------------------------------------

/// Levels of Python's logging module.
enum LogLevel { kDebug = 10, kInfo = 20, kWarning = 30 };

/// Queues one line for the "lumimage" logger. Safe from any thread, with or
/// without the GIL: the line waits until the thread that made the call hands
/// it to logging (flushLog).
void queueLogLine(LogLevel level, const std::string& text);
/// Hands the queued lines to logging.getLogger("lumimage"). Needs the GIL.
/// Never throws: a failing handler is reported as unraisable.
void flushLog();
/// Routes the library's own lines (the order analysis, table messages) into
/// the queue, at debug level.
void installLibraryMessageHandler();

/// A console whose notes and warnings go to the log.
lumImage::bake::Console loggingConsole();

/// Runs `work` and hands whatever it logged to logging once it is over,
/// whether it returned or threw. Call with the GIL held.
template <class Work> auto logged(Work&& work) {
    struct Flush {
        ~Flush() { flushLog(); }
    } flush;
    return work();
}

/// Runs `work` with the GIL released, then flushes the log with it held.
template <class Work> auto released(Work&& work) {
    return logged([&] {
        py::gil_scoped_release release;
        return work();
    });
}

// --- Arguments --------------------------------------------------------------

/// A str, bytes or os.PathLike as a path, as os.fsencode gives its bytes (a
/// name from os.fsdecode holds its bytes that are not UTF-8 as surrogates);
/// TypeError otherwise. `what` names the argument in the message.
std::string pathArgument(py::handle value, const char* what);
/// A path's bytes as os.fsdecode gives them: the str that pathArgument takes
/// back to the same bytes.
py::str pathObject(const std::string& path);
/// The same, with None as the empty string.
std::string optionalPathArgument(py::handle value, const char* what);
/// A str; TypeError otherwise.
std::string stringArgument(py::handle value, const char* what);

/// Checks a value against the choices the tool offers; ValueError otherwise.
void checkChoice(const std::string& value, const char* what,
                 const std::vector<const char*>& choices);
/// Degrees of turn about the up axis: finite, at most 3600 either way.
double checkRotate(py::handle value);

/// lumImage::bake::parseBrdf with its refusal as ValueError, naming the
/// keyword argument `what`.
lumImage::bake::BrdfChoice parseBrdfArgument(const std::string& text, const char* what = "brdf");

// --- Images -----------------------------------------------------------------

/// An (H, W, 3) array of floats as top-first RGB floats; ValueError for any
/// other shape or type. `what` names the argument.
struct TopFirstPixels {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;
};
TopFirstPixels pixelsFromArray(py::handle array, const char* what);

/// A kFloat3 image (bottom row first) as an (H, W, 3) float32 array, top row
/// first.
py::array_t<float> arrayFromImage(const lumImage::bake::RgbImage& image);

void defineImages(py::module_& m);
void defineLighting(py::module_& m);
void defineBake(py::module_& m);

} // namespace lumpy
