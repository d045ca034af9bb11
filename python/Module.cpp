// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// The lumimage Python module: the log, the errors, argument checks and the
// thread count; the images, the lighting object and the bake are in files of
// their own.
#include "Module.h"

#include <lumImage/bake/Chains.h>
#include <lumImage/host/Message.h>
#include <lumImage/host/ThreadPool.h>

#include <cmath>
#include <mutex>

namespace lumpy {

// --- The log ----------------------------------------------------------------

namespace {

// Lines wait here between queueLogLine, which appends from whichever thread reports, and flushLog,
// which takes the whole batch. Touch lines only while holding mutex.
struct LogQueue {
    std::mutex mutex;
    std::vector<std::pair<LogLevel, std::string>> lines;
};

LogQueue& logQueue() {
    // Never destroyed: pool threads may still report while the interpreter
    // shuts down.
    static LogQueue* queue = new LogQueue();
    return *queue;
}

// Matches the library's callback signature. A null line is queued as an empty one, because
// building a std::string from a null pointer is undefined. The second argument is ignored, as the
// queue is reached through logQueue().
void libraryLine(const char* line, void*) {
    queueLogLine(kDebug, line ? line : "");
}

} // namespace

void queueLogLine(LogLevel level, const std::string& text) {
    // One printable line of valid UTF-8 whatever names it quotes.
    std::string line = lumImage::bake::printableLine(text);
    LogQueue& q = logQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.lines.emplace_back(level, std::move(line));
}

void flushLog() {
    std::vector<std::pair<LogLevel, std::string>> lines;
    {
        LogQueue& q = logQueue();
        std::lock_guard<std::mutex> lock(q.mutex);
        // The swap empties the shared queue in one step and lets the lock go before any Python
        // runs. A logging handler may call back into code that queues a line, and with the mutex
        // still held that thread would deadlock. Lines queued during the loop below wait for the
        // next flush.
        lines.swap(q.lines);
    }
    if (lines.empty())
        return;
    // An exception on its way out (a Failure being translated) must survive
    // the logging calls.
    py::error_scope keepPending;
    // logged() calls this from a destructor, where an escaping exception would end the process, so
    // nothing may leave this block. The first line that fails also ends the loop, and the rest of
    // the batch is dropped.
    try {
        py::object logger = py::module_::import("logging").attr("getLogger")("lumimage");
        // The text goes in as an argument to "%s", not as the format, so a line such as "50% done"
        // isn't parsed for conversions.
        for (const auto& [level, text] : lines)
            logger.attr("log")(int(level), "%s", text);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("lumimage log");
    } catch (const std::exception&) {
    }
}

void installLibraryMessageHandler() {
    lumUtil::setMessageHandler(libraryLine, nullptr);
}

lumImage::bake::Console loggingConsole() {
    lumImage::bake::Console console;
    console.sink = [](bool warning, const std::string& text) {
        queueLogLine(warning ? kWarning : kInfo, text);
    };
    return console;
}

// --- Arguments --------------------------------------------------------------

std::string pathArgument(py::handle value, const char* what) {
    py::object fspath = py::module_::import("os").attr("fspath");
    py::object path;
    try {
        path = fspath(value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError))
            throw;
        throw py::type_error(std::string(what) + " must be a str, bytes or os.PathLike, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    }
    // Names are bytes: a str is encoded as os.fsencode does (the surrogates
    // of os.fsdecode back to the bytes they stand for), bytes are taken as
    // they are.
    if (py::isinstance<py::str>(path))
        path = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!path)
        throw py::error_already_set();
    const std::string text = path.cast<std::string>();
    if (text.empty())
        throw py::value_error(std::string(what) + " is an empty path");
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " holds a NUL character");
    return text;
}

py::str pathObject(const std::string& path) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), Py_ssize_t(path.size()));
    if (!text)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::string optionalPathArgument(py::handle value, const char* what) {
    // Only None gives the empty string, since pathArgument refuses an empty str. Callers can
    // therefore read an empty result as "not given".
    return value.is_none() ? std::string() : pathArgument(value, what);
}

std::string stringArgument(py::handle value, const char* what) {
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(what) + " must be a str, not " +
                             std::string(py::str(py::type::of(value).attr("__name__"))));
    return value.cast<std::string>();
}

void checkChoice(const std::string& value, const char* what,
                 const std::vector<const char*>& choices) {
    // Built while searching, so it is complete only when nothing matched. With choices "a" and
    // "b", the value "x" ends in: (expected a, b).
    std::string list;
    for (const char* c : choices) {
        if (value == c)
            return;
        list += list.empty() ? "" : ", ";
        list += c;
    }
    throw py::value_error("bad " + std::string(what) + " \"" + value + "\" (expected " + list +
                          ")");
}

double checkRotate(py::handle value) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
        throw py::type_error("rotate must be a number of degrees");
    // An int too large for a double is out of range, not a failed cast.
    double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        v = HUGE_VAL;
    }
    // A range check alone lets NaN through.
    if (!std::isfinite(v) || std::fabs(v) > 3600.0)
        throw py::value_error("rotate is not a number of degrees from -3600 to 3600: " +
                              std::string(py::str(value)));
    return v;
}

lumImage::bake::BrdfChoice parseBrdfArgument(const std::string& text, const char* what) {
    try {
        return lumImage::bake::parseBrdf(text, what);
    } catch (const lumImage::bake::Failure& f) {
        throw py::value_error(f.what());
    }
}

} // namespace lumpy

PYBIND11_MODULE(lumimage, m) {
    using namespace lumpy;
    m.doc() = "Image-based lighting from HDR light probes: irradiance, specular maps and "
              "whole bakes, by the lumImage library and its bake layer, as lumibl bakes them.";

    // Every failure of the tool (a bad or missing file, an output that cannot
    // be written, a refused probe) is one line naming the file.
    py::register_exception<lumImage::bake::Failure>(m, "Error", PyExc_RuntimeError);
    m.attr("Error").attr("__doc__") =
        "A failure of the library or the tool, with its one-line message (which names the file "
        "concerned).";

    installLibraryMessageHandler();

    m.def(
        "set_threads",
        [](int n) {
            if (n < 1 || n > 1024)
                throw py::value_error("set_threads takes 1 to 1024 threads, not " +
                                      std::to_string(n));
            lumUtil::ThreadPool::get().setThreadCount(n);
        },
        py::arg("n"),
        "Sets the number of threads of the library's pool (process-wide), from the next "
        "computation on.");
    m.def(
        "threads", [] { return lumUtil::ThreadPool::get().threadCount(); },
        "The number of threads the library's next computation runs on.");
    m.def(
        "dfg",
        [](int size) {
            lumImage::bake::RgbImage table;
            try {
                released([&] {
                    lumImage::bake::dfgTable(size, table);
                    return 0;
                });
            } catch (const lumImage::bake::Failure& f) {
                throw py::value_error(f.what());
            }
            py::array_t<float> out({py::ssize_t(size), py::ssize_t(size), py::ssize_t(3)});
            float* dst = out.mutable_data();
            for (size_t p = 0; p < table.pixelCount(); ++p) {
                dst[3 * p + 0] = table.pixels[p].r;
                dst[3 * p + 1] = table.pixels[p].g;
                dst[3 * p + 2] = table.pixels[p].b;
            }
            return out;
        },
        py::arg("size") = lumImage::bake::kDfgTableSize,
        "The split-sum DFG table as a (size, size, 3) float32 array (size 1 to 4096): "
        "[j, i] holds scale, bias and the multiple-scattering albedo at n.v = (i + 0.5) / size "
        "and perceptual roughness (j + 0.5) / size, row 0 the smoothest, in the order of "
        "dfg.ktx2's rows.");
    m.attr("PRESET_KEY_BASE") = 0x40000000;
    m.attr("__version__") = "0.1.0";

    defineImages(m);
    defineLighting(m);
    defineBake(m);
}
