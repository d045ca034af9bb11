// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// lumimage.Lighting: one lumImage::ImageBasedLighting set up as lumibl bake
// sets it up (the probe prepared and turned, the quadrature and the window,
// the rotation table loaded once per process), with reflectances given as
// preset strings or as Python objects.
#include "Module.h"

#include <lumImage/bake/Chains.h>
#include <lumImage/bake/Frames.h>
#include <lumImage/bake/Record.h>
#include <lumImage/file/OutputFile.h>
#include <lumImage/host/MathConstants.h>
#include <lumImage/lighting/IrradianceAlg.h>

#include <pybind11/stl.h>

#include <lumImage/host/PacketContext.h>
#include <lumImage/sh/SHReflectance.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace lumpy {

namespace {

using lumImage::FloatPixel3;

using lumImage::numbers::kPi;

// --- Reflectances from Python -----------------------------------------------

/// The first Python error raised by a reflectance's callbacks, kept until the
/// library's call returns and the caller's thread raises it.
struct CallbackError {
    // Filled by keepCurrent and emptied by raise. It may own references to Python objects, so it
    // has to be set, moved and destroyed with the GIL held; specular keeps it as a local on the
    // caller's thread for that reason.
    std::optional<py::error_already_set> error;

    // The callbacks test this before doing anything, so no further Python code of the reflectance
    // runs after the first failure.
    bool failed() const { return error.has_value(); }
    /// Call with the GIL held, from inside a catch block.
    void keepCurrent() {
        // Throws the current exception again to sort it by type. The two pybind11 cases must come
        // before std::exception, from which both derive; otherwise a Python error would lose its
        // own type and become a RuntimeError.
        try {
            throw;
        } catch (py::error_already_set& e) {
            error.emplace(std::move(e));
        } catch (py::builtin_exception& e) {
            // A C++ value_error or type_error is first made the interpreter's current error. The
            // default-constructed error_already_set then fetches it and clears the indicator, so
            // both kinds are stored in the same form.
            e.set_error();
            error.emplace();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            error.emplace();
        }
    }
    [[noreturn]] void raise() {
        // Call only when failed() is true, as dereferencing an empty optional is undefined. The
        // error is moved out and the holder emptied before the throw.
        py::error_already_set e = std::move(*error);
        error.reset();
        throw e;
    }
};

/// The key of a Python reflectance: an int below the presets' range.
int reflectanceKey(py::handle rf) {
    if (!py::hasattr(rf, "key"))
        throw py::type_error("a reflectance object needs a `key` (an int below 0x40000000) and a "
                             "`lobe(cos)` or `sample(theta_a, theta_b, phi)` method");
    py::object key = rf.attr("key");
    // bool is tested first because it is a subclass of int in Python: key = True would otherwise
    // be taken as key 1.
    if (py::isinstance<py::bool_>(key) || !py::isinstance<py::int_>(key))
        throw py::type_error("a reflectance's key must be an int, not " +
                             std::string(py::str(py::type::of(key).attr("__name__"))));
    // An int of any size: one beyond 64 bits is out of range like any other.
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    // The lower bound is that of an int and the upper bound excludes the presets' first key. A key
    // of 0x3fffffff is accepted and 0x40000000 is refused, so a caller's map can never share a
    // cache entry with a preset.
    if (overflow != 0 || k < INT_MIN || k >= lumImage::kLambertKey)
        throw py::value_error("reflectance key " + std::string(py::str(key)) +
                              " is outside the hosts' range (keys from 0x40000000 up are the "
                              "library's presets; below that, down to -2^31, are yours)");
    return int(k);
}

/// A lobe about the reflection direction, lobe(cos) in Python: the library
/// projects it exactly under the exact quadrature, as it does its presets.
/// The lobe is called once per node on the caller's thread, with the GIL
/// taken for each call.
class PythonLobe : public lumImage::LobeReflectance {
public:
    // Keeps a borrowed handle and a reference to the caller's CallbackError, owning neither. The
    // object must therefore not be called after the specular call that made it has ended.
    PythonLobe(py::handle object, int k, CallbackError& error)
        : LobeReflectance(true), object_(object), error_(error) {
        key = k;
    }

    // Lets no Python error out into the library: a failure is stored in error_ and the value 0.0
    // is returned in its place, here and for each later node.
    double lobe(double cosAngle) const override {
        if (error_.failed())
            return 0.0;
        // Needed because specular gives up the GIL before it enters the library. It is released
        // again when the call returns, so other Python threads can run between nodes.
        py::gil_scoped_acquire gil;
        try {
            const py::object value = object_.attr("lobe")(cosAngle);
            // Anything float() takes (numpy scalars included); the cast's own
            // error would not say what was wrong.
            const double v = PyFloat_AsDouble(value.ptr());
            // -1.0 is both a legitimate lobe value and the mark of a failed conversion; only a
            // pending Python error tells the two apart.
            if (v == -1.0 && PyErr_Occurred()) {
                // Cleared before repr and str are called below, as Python code must not be run
                // while an error is pending.
                PyErr_Clear();
                const std::string what =
                    "the reflectance's lobe(" + std::to_string(cosAngle) + ") returned " +
                    std::string(py::repr(value)).substr(0, 60) + " (" +
                    std::string(py::str(py::type::of(value).attr("__name__"))) + ")";
                // Python ints convert to float unless they are too large, so a failure on an int
                // such as 10**400 is reported as a bad value and not as a bad type.
                if (py::isinstance<py::int_>(value))
                    throw py::value_error(what + ", which is too large for a float");
                throw py::type_error(what + ", which is not a number");
            }
            // Caught at the node where it appears, so that the message can name the cosine;
            // further on, a NaN would spread into the sums.
            if (!std::isfinite(v))
                throw py::value_error("the reflectance's lobe(" + std::to_string(cosAngle) +
                                      ") is not finite");
            return v;
        } catch (...) {
            error_.keepCurrent();
            // A filler to let the library finish its loop. The map built from it is evicted by
            // specular and is not returned.
            return 0.0;
        }
    }

private:
    // Borrowed: the brdf argument of specular keeps the Python object alive during the call.
    py::handle object_;
    CallbackError& error_;
};

/// A general reflectance: the whole 100 x 100 x 200 sample table from one
/// vectorised call sample(theta_a, theta_b, phi) on the caller's thread with
/// the GIL held. The angles come as arrays of shape (100, 1, 1), (1, 100, 1)
/// and (1, 1, 200) (a pi/100, b pi/100, j pi/100); the result broadcasts to
/// (100, 100, 200) for one value per sample or (100, 100, 200, 3) for RGB.
class PythonSampledReflectance : public lumImage::ReflectanceFunction {
public:
    PythonSampledReflectance(py::handle object, int k, CallbackError& error)
        : object_(object), error_(error) {
        key = k;
    }

    bool sampleBrdf(lumImage::BrdfArray& table, FloatPixel3<double>& referenceNorm) const override {
        // The memcpy in fill depends on this: three consecutive doubles of the numpy array have to
        // be exactly one pixel.
        static_assert(sizeof(FloatPixel3<double>) == 3 * sizeof(double), "packed pixels");
        // Zeroed first, so that a failed fill leaves a zero norm behind along with the false
        // result.
        referenceNorm = FloatPixel3<double>(0.0, 0.0, 0.0);
        if (!fill(table))
            return false; // a zero norm: the library refuses the reflectance
        // Computed from the table just filled, so it has to come after fill has succeeded.
        referenceNorm = lumImage::brdfReferenceNorm(table);
        return true;
    }

private:
    // Fills the table in one Python call. All checks on shape and values come before the first
    // write, so the table is untouched when false is returned. Like PythonLobe::lobe, it stores
    // errors instead of throwing them.
    bool fill(lumImage::BrdfArray& table) const {
        if (error_.failed())
            return false;
        const py::ssize_t n[3] = {table.dims[0], table.dims[1], table.dims[2]};
        py::gil_scoped_acquire gil;
        try {
            // Puts the samples along one axis and leaves the other two at length 1, so numpy
            // combines the three arrays by broadcasting. Entry i is i pi/100, so entry 50 is pi/2.
            // On the azimuth axis, the last entry, 199, is 1.99 pi.
            auto angles = [&](int axis) {
                std::vector<py::ssize_t> shape = {1, 1, 1};
                shape[size_t(axis)] = n[axis];
                py::array_t<double> a(shape);
                double* d = a.mutable_data();
                for (py::ssize_t i = 0; i < n[axis]; ++i)
                    d[i] = double(i) * (kPi / 100.0);
                return a;
            };
            py::object result = object_.attr("sample")(angles(0), angles(1), angles(2));
            py::module_ np = py::module_::import("numpy");
            // Also takes plain Python numbers, lists and other numeric types. A scalar becomes an
            // array without axes, which the broadcast below spreads over the table.
            py::array values = np.attr("asarray")(result, "float64");
            // The number of axes alone decides this: a result of shape (1, 1, 1, 3) is one colour
            // for the whole table, while a result of shape (3,) is read as one value per sample
            // and fails to broadcast to 200.
            const bool rgb = values.ndim() == 4;
            py::tuple shape =
                rgb ? py::make_tuple(n[0], n[1], n[2], 3) : py::make_tuple(n[0], n[1], n[2]);
            if (values.ndim() > 4)
                throw py::value_error("sample() returned an array of " +
                                      std::to_string(values.ndim()) +
                                      " dimensions; expected one broadcasting to (100, 100, "
                                      "200) or (100, 100, 200, 3)");
            try {
                // broadcast_to gives a view that repeats values through zero strides. The
                // contiguous copy turns it into real C-ordered memory, which the raw pointer reads
                // below need.
                values = np.attr("ascontiguousarray")(np.attr("broadcast_to")(values, shape));
            } catch (py::error_already_set& e) {
                // Only the ValueError of a shape mismatch is reworded; other errors, such as
                // running out of memory, keep their own type and text.
                if (!e.matches(PyExc_ValueError))
                    throw;
                throw py::value_error(
                    "sample() returned shape " + std::string(py::str(values.attr("shape"))) +
                    ", which does not broadcast to " + std::string(py::str(shape)));
            }
            if (!np.attr("isfinite")(values).attr("all")().cast<bool>())
                throw py::value_error("sample() returned NaN or infinite values");
            const double* src = static_cast<const double*>(values.data());
            // Both copies rely on the table being stored as [a][b][j] with j running fastest, the
            // same order as the C-ordered array.
            FloatPixel3<double>* dst = table.data;
            const size_t count = size_t(n[0]) * size_t(n[1]) * size_t(n[2]);
            if (rgb) {
                // For the full table these are 2000000 pixels of 24 bytes, or 48 MB, copied in one
                // go.
                std::memcpy(static_cast<void*>(dst), src, count * sizeof(FloatPixel3<double>));
            } else {
                // A single value per sample is repeated in red, green and blue, which makes the
                // reflectance grey.
                for (size_t i = 0; i < count; ++i)
                    dst[i] = FloatPixel3<double>(src[i], src[i], src[i]);
            }
            return true;
        } catch (...) {
            error_.keepCurrent();
            return false;
        }
    }

    py::handle object_;
    CallbackError& error_;
};

std::string keyText(int key) {
    char buffer[32];
    // The cast to unsigned prints a negative key as its 32-bit pattern: -1 gives "key 0xffffffff".
    std::snprintf(buffer, sizeof(buffer), "key 0x%08x", unsigned(key));
    return buffer;
}

// --- The lighting object ----------------------------------------------------

class Lighting {
public:
    /// From a probe file or an (H, W, 3) array.
    Lighting(py::object probe, const std::string& up, double rotate, const std::string& quadrature,
             const std::string& window, const std::string& rotationTable) {
        // The option strings are checked before the probe is looked at, so a wrong name is
        // reported without reading a file.
        checkChoice(up, "up", {"+Z", "+Y"});
        checkChoice(quadrature, "quadrature", {"exact", "rectangle"});
        checkChoice(window, "window", {"none", "hann", "cesaro"});
        lumImage::bake::ProbeFile file;
        TopFirstPixels pixels;
        std::string path;
        const bool isArray = py::isinstance<py::array>(probe);
        // Python objects are used up to this point only: an array is copied into pixels and a path
        // becomes a string, so the block below works on C++ data.
        if (isArray)
            pixels = pixelsFromArray(probe, "probe");
        else if (py::isinstance<py::str>(probe) || py::isinstance<py::bytes>(probe) ||
                 py::hasattr(probe, "__fspath__"))
            path = pathArgument(probe, "probe");
        else
            throw py::type_error("probe must be a path or a numpy array of shape (H, W, 3), not " +
                                 std::string(py::str(py::type::of(probe).attr("__name__"))));
        released([&] {
            const lumImage::bake::Console console = loggingConsole();
            if (isArray) {
                // Replaces non-finite samples and queues its own warning, so only the file branch
                // has to report them here.
                file = probeFromPixels(std::move(pixels));
            } else {
                file = lumImage::bake::loadProbe(path);
                if (file.nonFinite > 0)
                    console.warn(path + ": " + std::to_string(file.nonFinite) +
                                 " NaN or infinite samples replaced by 0");
                for (const std::string& w : file.warnings)
                    console.warn(w);
            }
            // Copied before the file is moved from on the next line.
            source_ = file.path;
            probe_ = lumImage::bake::prepareProbe(std::move(file), console);
            lumImage::ProbeTurn turn;
            turn.upIsY = up == "+Y";
            turn.degrees = rotate;
            // Turns the stored probe in place, before the lighting receives it. chain reads the
            // same probe_, so its chains follow the same turn.
            lumImage::bake::turnLightingProbe(probe_, turn);
            lumImage::bake::loadRotationTable(console, rotationTable);
            lighting_ = std::make_unique<lumImage::ImageBasedLighting>();
            lumImage::bake::LightingOptions options;
            options.quadrature = quadrature;
            options.window = window;
            lumImage::bake::configureLighting(*lighting_, options);
            lumUtil::Error error;
            // The image passed here stays a member of this object; specular and chain read it
            // again later.
            lighting_->setLightProbe(&static_cast<lumImage::bake::RgbImage&>(*probe_.image), error);
            // Usability is asked separately after the call, and the error object supplies the
            // reason for the message.
            if (!lighting_->haveUsableLightProbe())
                throw lumImage::bake::fileFailure(source_, error.message());
            return 0;
        });
    }

    /// From a packet file.
    explicit Lighting(const std::string& path) : source_(path) {
        // Leaves probe_ without an image. The other methods recognise a loaded object by that:
        // chain refuses it, and specular skips the check for ringing.
        released([&] {
            ioFileReadContext context(path.c_str());
            if (!context.ok())
                throw lumImage::bake::fileFailure(
                    path, lumImage::bake::packetReason(path, context.error().message()));
            auto lighting = std::make_unique<lumImage::ImageBasedLighting>();
            lighting->readSubPacket(context);
            // The context collects a read error instead of throwing it, so it has to be asked
            // again after the packet is read; the first test covers only the opening.
            if (!context.ok())
                throw lumImage::bake::fileFailure(
                    path, lumImage::bake::packetReason(path, context.error().message()));
            lumImage::bake::loadRotationTable(loggingConsole(), std::string());
            lighting_ = std::move(lighting);
            return 0;
        });
    }

    py::array_t<double> sh9(const std::string& frameName) {
        lumImage::EngineFrame frame;
        try {
            // Parsed apart from the computation so that an unknown frame name becomes a
            // ValueError, while a Failure from the lighting keeps its own type.
            frame = lumImage::bake::parseFrame(frameName);
        } catch (const lumImage::bake::Failure& f) {
            throw py::value_error(f.what());
        }
        double out[3][9];
        released([&] {
            // irradiance() takes the lock and returns a copy, so the conversion works on values
            // that no other thread can change.
            lumImage::engineIrradianceCoefficients(frame, irradiance(), out);
            return 0;
        });
        py::array_t<double> result({9, 3});
        auto r = result.mutable_unchecked<2>();
        // The library fills [channel][coefficient] and Python gets [coefficient][channel], so the
        // indices are swapped: out[2][0], the first blue coefficient, lands in row 0, column 2.
        for (int i = 0; i < 9; ++i)
            for (int c = 0; c < 3; ++c)
                r(i, c) = out[c][i];
        return result;
    }

    py::array_t<double> irradianceMatrices() {
        // Held by value. The matrix pointers below point into this local copy, so filling the
        // array needs no lock.
        const lumImage::Irradiance irr = released([&] { return irradiance(); });
        py::array_t<double> result({3, 4, 4});
        auto r = result.mutable_unchecked<3>();
        const lumLinear::ProjMatrix* mats[3] = {&irr.red, &irr.green, &irr.blue};
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    r(c, i, j) = mats[c]->m[i][j];
        return result;
    }

    py::array_t<float> specular(py::object brdf) {
        // Declared before rf and so destroyed after it, since a Python reflectance keeps a
        // reference to this holder.
        CallbackError callbackError;
        std::shared_ptr<lumImage::ReflectanceFunction> rf;
        std::string label;
        std::string sharpWarning;
        std::optional<lumImage::bake::BrdfChoice> preset;
        if (py::isinstance<py::str>(brdf)) {
            const lumImage::bake::BrdfChoice choice = parseBrdfArgument(brdf.cast<std::string>());
            // Remembered for the check for ringing below, which applies to presets alone; it stays
            // empty for Python objects.
            preset = choice;
            label = choice.label;
            rf = choice.reflectance;
            sharpWarning = lumImage::bake::sharpLobeWarning(
                choice, lumImage::bake::lobeShareBeyondMapBands(choice));
        } else {
            const int key = reflectanceKey(brdf);
            label = "the reflectance of " + keyText(key);
            // An object that has both methods is used through lobe, and its sample is never
            // called.
            if (py::hasattr(brdf, "lobe"))
                rf = std::make_shared<PythonLobe>(brdf, key, callbackError);
            else if (py::hasattr(brdf, "sample"))
                rf = std::make_shared<PythonSampledReflectance>(brdf, key, callbackError);
            else
                throw py::type_error("a reflectance object needs a `lobe(cos)` or a "
                                     "`sample(theta_a, theta_b, phi)` method");
        }
        if (!sharpWarning.empty())
            queueLogLine(kWarning, sharpWarning);

        // These locals carry everything out of the locked block. The code after it reads only
        // them, so the lighting is not touched without the lock.
        bool lit = false, usable = false;
        int width = 0, height = 0;
        std::vector<FloatPixel3<float>> pixels;
        logged([&] {
            py::gil_scoped_release release;
            // Taken after the GIL is released, and given back before the GIL is taken again,
            // because destruction runs in reverse order. A thread that waited for this lock with
            // the GIL held would block the holder as soon as its callback needed the GIL.
            std::lock_guard<std::mutex> lock(mutex_);
            // The lighting owns the map, so the pointer may be used only while the lock is held.
            lumImage::EnvironmentMap* map = lighting_->getSpecularMap(*rf, nullptr);
            lit = lighting_->hasLightCoeffs();
            usable = lighting_->haveUsableLightProbe();
            if (callbackError.failed()) {
                // Not kept: the map of a reflectance whose callback failed is
                // not that reflectance's.
                evict(rf->getKey());
                // Width stays 0 and no pixels are copied; the stored error is raised once the GIL
                // is held again.
                return 0;
            }
            // The pixel type is tested because the static_cast below is valid only for a float RGB
            // image.
            if (map && map->image && map->image->pixelType == lumImage::kFloat3) {
                // As a bake warns: a preset within the bands' reach can
                // still ring on this probe's small bright lights.
                if (preset && sharpWarning.empty() && probe_.image) {
                    const lumImage::bake::MapBandLimit bandLimit(*probe_.image);
                    // window() takes no lock and so may be called here. irradiance() may not: it
                    // would lock the same non-recursive mutex a second time.
                    const std::string rings = lumImage::bake::ringingWarning(
                        *preset, bandLimit.cutOff(*preset, *map->image), window());
                    if (!rings.empty())
                        queueLogLine(kWarning, rings);
                }
                const auto& img = static_cast<const lumImage::bake::RgbImage&>(*map->image);
                width = img.width;
                height = img.height;
                // Copied while the lock is held, as another thread could change the cache or evict
                // the map as soon as it is free.
                pixels.assign(img.pixels, img.pixels + img.pixelCount());
            }
            return 0;
        });
        // Comes before the other checks because a failed callback also leaves width at 0, and the
        // caller should see the error that caused it.
        if (callbackError.failed())
            callbackError.raise();
        // A cached map (a loaded object's too) needs no lighting computed.
        if (width < 1 && !usable)
            throw lumImage::bake::Failure(source_ + ": no usable light probe");
        // Width 0 means that no map was made. The tests go from the probe to the lighting to the
        // reflectance, so the message names the first thing that was lacking.
        if (width < 1 && !lit)
            throw lumImage::bake::Failure(
                "the lighting could not be computed (no rotation table loaded)");
        // With a usable probe and computed lighting, the reflectance itself is what remains to
        // blame.
        if (width < 1)
            throw lumImage::bake::Failure(
                "the specular map for " + label +
                " could not be computed: the library refused the reflectance "
                "(a zero reference norm in some channel, or a lobe that is "
                "zero everywhere)");
        py::array_t<float> out({py::ssize_t(height), py::ssize_t(width), py::ssize_t(3)});
        float* dst = out.mutable_data();
        for (int y = 0; y < height; ++y) {
            // The copy has its bottom row first and the array its top row first: for a height of
            // 100, output row 0 reads row 99.
            const FloatPixel3<float>* src = pixels.data() + size_t(height - 1 - y) * size_t(width);
            for (int x = 0; x < width; ++x, dst += 3) {
                dst[0] = src[x].r;
                dst[1] = src[x].g;
                dst[2] = src[x].b;
            }
        }
        return out;
    }

    /// The chain of `scheduleKey` at base size `size` from the probe as
    /// turned, level 0 first, each level (6, N, N, 3) with rows top first.
    py::list chain(const std::string& scheduleKey, int size) {
        // The arguments are checked before the loaded-object test and outside the computation, so
        // a wrong schedule or size raises ValueError for loaded objects too.
        std::vector<lumImage::ChainSchedule> schedules;
        try {
            schedules = lumImage::bake::parseChainSchedules({scheduleKey});
            lumImage::bake::checkChainSize(size);
            if (probe_.image)
                lumImage::bake::checkChainProbe(probe_, size);
        } catch (const lumImage::bake::Failure& f) {
            throw py::value_error(f.what());
        }
        if (!probe_.image)
            throw lumImage::bake::Failure(source_ +
                                          ": a loaded lighting object keeps no full-resolution "
                                          "probe to make a chain from; make the object from "
                                          "the probe");
        const lumImage::bake::BakedChain baked = released([&] {
            // Held while the whole chain is made, so other calls on this object wait for it.
            std::lock_guard<std::mutex> lock(mutex_);
            // Kept in a local so that the panorama lives until makeChain has returned.
            const auto panorama = lumImage::bake::chainPanorama(probe_);
            return lumImage::bake::makeChain(*panorama, schedules.front(), size, false);
        });
        py::list out;
        for (const lumImage::PrefilteredCube& level : baked.levels) {
            const py::ssize_t n = level.size;
            py::array_t<float> array({py::ssize_t(6), n, n, py::ssize_t(3)});
            float* dst = array.mutable_data();
            for (int f = 0; f < 6; ++f) {
                const std::vector<float> face = lumImage::bake::faceTopFirst(level, f);
                // Faces lie one after another in the array. Each must hold n * n * 3 floats for
                // the offsets to fit: with n = 16 a face has 768 floats and face 2 starts at 1536.
                std::copy(face.begin(), face.end(), dst + size_t(f) * face.size());
            }
            out.append(array);
        }
        return out;
    }

    std::vector<int> cachedKeys() {
        // The lock is taken without the GIL: its holder may need the GIL for
        // a reflectance's callback.
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is built before the lock is given up, so the caller gets a snapshot that later
        // calls do not change.
        return lighting_->specularMapKeys();
    }

    void save(const std::string& path) {
        released([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            // The irradiance first, so that the file holds it as a bake's does.
            lumImage::Irradiance irr;
            // Called for what it computes and stores in the lighting; irr itself is not used.
            lighting_->getIrradiance(irr, nullptr);
            // Into the output's unnamed temporary: a killed save leaves nothing.
            lumImage::bake::OutputFile out(path);
            ioFileWriteContext context(out.file());
            lighting_->writeSubPacket(context);
            // Closing comes before the commit because a write error may show only here. On failure
            // the throw skips commit().
            if (!context.close())
                throw lumImage::bake::fileFailure(
                    path, lumImage::bake::packetReason(path, context.error().message()));
            out.commit();
            return 0;
        });
    }

    std::string quadrature() const {
        // Read without the lock, since the quadrature is set up by the constructors and no other
        // method here changes it.
        return lighting_->quadrature() == lumImage::Quadrature::kExact ? "exact" : "rectangle";
    }

    std::string window() const {
        switch (lighting_->bandWindow()) {
        case lumImage::BandWindow::kHann:
            return "hann";
        case lumImage::BandWindow::kCesaro:
            return "cesaro";
        // Covers the case of no window as well as any value not listed above.
        default:
            return "none";
        }
    }

    const std::string& source() const { return source_; }

private:
    // Gives an array the same form as a loaded file, so that the constructor treats both alike
    // from there on. The fixed strings take the place of a path and format; the first becomes the
    // text of source().
    static lumImage::bake::ProbeFile probeFromPixels(TopFirstPixels pixels) {
        lumImage::bake::ProbeFile file;
        file.path = "probe array";
        file.name = "array";
        file.format = "array";
        file.sampleType = "float RGB";
        lumImage::bake::RawImage raw;
        raw.width = pixels.width;
        raw.height = pixels.height;
        raw.rgb = std::move(pixels.rgb);
        // As the file readers do: a NaN would spread through every result.
        for (float& v : raw.rgb)
            if (!std::isfinite(v)) {
                // Replaced and counted one float at a time: a pixel with a NaN only in its red
                // channel keeps green and blue and counts as one.
                v = 0.0f;
                ++file.nonFinite;
            }
        if (file.nonFinite > 0)
            queueLogLine(kWarning, file.path + ": " + std::to_string(file.nonFinite) +
                                       " NaN or infinite samples replaced by 0");
        file.image = lumImage::bake::imageFromRaw(raw);
        return file;
    }

    /// The irradiance, computing the lighting first if needed.
    lumImage::Irradiance irradiance() {
        // Callers must not hold the lock already, since std::mutex cannot be locked twice by one
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        lumImage::Irradiance irr;
        lighting_->getIrradiance(irr, nullptr);
        if (!lighting_->haveUsableLightProbe())
            throw lumImage::bake::Failure(source_ + ": no usable light probe");
        // Meaningful only after getIrradiance has run, because before that the coefficients may be
        // absent simply for not having been computed yet.
        if (!lighting_->hasLightCoeffs())
            throw lumImage::bake::Failure(
                "the lighting could not be computed (no rotation table loaded)");
        return irr;
    }

    /// Drops the cache entry for `key`, leaving the marks of the others.
    void evict(int key) {
        // The caller holds the lock. The cache can drop only unused entries, so the marks are
        // borrowed and then restored. With keys 5, 7 and 9, of which 5 and 7 are marked, evict(7)
        // remembers 5, marks 5 and 9, deletes 7, clears the marks and marks 5 again.
        std::vector<int> marked;
        const std::vector<int> keys = lighting_->specularMapKeys();
        for (int k : keys) {
            const lumImage::SpecularMapEntry* e = lighting_->findSpecularMapEntry(k);
            if (k != key && e && e->used)
                marked.push_back(k);
        }
        lighting_->markAllSpecularMapsUnused();
        // Every other key is marked here, even those that were unmarked before, or the deletion
        // would take them as well.
        for (int k : keys)
            if (k != key)
                lighting_->markSpecularMapUsed(k);
        lighting_->deleteUnusedSpecularMaps();
        // Clears the temporary marks, so that only the entries remembered above end up marked.
        lighting_->markAllSpecularMapsUnused();
        for (int k : marked)
            lighting_->markSpecularMapUsed(k);
    }

    // One thread at a time uses a lighting object.
    std::mutex mutex_;
    std::string source_;
    lumImage::bake::LightingProbe probe_;
    // Declared after probe_ and so destroyed first, while the probe image it was given still
    // exists.
    std::unique_ptr<lumImage::ImageBasedLighting> lighting_;
};

} // namespace

void defineLighting(py::module_& m) {
    py::class_<Lighting>(m, "Lighting",
                         "The lighting of one light probe: irradiance, nine spherical-harmonic "
                         "coefficients per channel and specular maps, cached per reflectance.")
        .def(py::init([](py::object probe, py::object up, py::object rotate, py::object quadrature,
                         py::object window, py::object rotationTable) {
                 // Made on the heap because the mutex member makes a Lighting neither copyable nor
                 // movable. The arguments arrive as plain objects and go through the module's own
                 // checks, whose messages name the parameter.
                 return std::make_unique<Lighting>(
                     probe, stringArgument(up, "up"), checkRotate(rotate),
                     stringArgument(quadrature, "quadrature"), stringArgument(window, "window"),
                     optionalPathArgument(rotationTable, "rotation_table"));
             }),
             py::arg("probe"), py::arg("up") = "+Z", py::kw_only(), py::arg("rotate") = 0.0,
             py::arg("quadrature") = "exact", py::arg("window") = "none",
             py::arg("rotation_table") = py::none(),
             "A probe file (any format load_probe reads) or an (H, W, 3) float array, top row "
             "first; up is the probe's up axis (\"+Z\" or \"+Y\"), rotate degrees about it; "
             "quadrature \"exact\" or \"rectangle\", window \"none\", \"hann\" or \"cesaro\", as "
             "lumibl bake takes them.")
        .def_static(
            "load",
            [](py::object path) { return std::make_unique<Lighting>(pathArgument(path, "path")); },
            py::arg("path"),
            "A lighting object saved by save() or lumibl bake --save; damaged files raise "
            "lumimage.Error with the reason.")
        .def("sh9", &Lighting::sh9, py::arg("frame") = "lumimage",
             "The nine irradiance coefficients per channel as a (9, 3) float64 array, basis order "
             "(0,0), (1,-1), (1,0), (1,1), (2,-2), (2,-1), (2,0), (2,1), (2,2), in the convention "
             "of the frame: lumimage, threejs, gltf or filament.")
        .def("irradiance_matrices", &Lighting::irradianceMatrices,
             "The red, green and blue 4 x 4 irradiance matrices as a (3, 4, 4) float64 array.")
        .def("specular", &Lighting::specular, py::arg("brdf"),
             "The 200 x 100 latitude-longitude specular map as a (100, 200, 3) float32 array, top "
             "row first, for a preset (\"ggx:0.5\", \"phong:32\", \"lambert\") or a reflectance "
             "object with an int `key` below 0x40000000 and either lobe(cos) or "
             "sample(theta_a, theta_b, phi). Maps are cached by key.")
        .def("chain", &Lighting::chain, py::arg("schedule"),
             py::arg("size") = lumImage::bake::kDefaultChainSize,
             "The prefiltered specular chain of an engine (\"filament\", \"threejs\" or "
             "\"gltf\") with level 0 of size x size pixels a face (a power of two from 16 to "
             "2048), from the probe as turned: a list of (6, N, N, 3) float32 arrays, level 0 "
             "first, faces +X, -X, +Y, -Y, +Z, -Z of the engine's cube frame, each face's rows "
             "top first as lumibl bake --chain writes them (before rounding to half).")
        .def("cached_keys", &Lighting::cachedKeys,
             "The keys of the cached specular maps, in ascending order.")
        .def(
            "save", [](Lighting& l, py::object path) { l.save(pathArgument(path, "path")); },
            py::arg("path"),
            "Saves the object (probe, irradiance, cached maps) as a packet file, atomically, as "
            "lumibl bake --save does.")
        .def_property_readonly("quadrature", &Lighting::quadrature)
        .def_property_readonly("window", &Lighting::window)
        .def_property_readonly(
            "source", [](const Lighting& l) { return pathObject(l.source()); },
            "The probe's file, \"probe array\", or the packet file.")
        .def("__repr__", [](const Lighting& l) {
            // Takes no lock: source_ and the quadrature stay as the constructor left them.
            return "<lumimage.Lighting of " + lumImage::bake::printableLine(l.source()) + ", " +
                   l.quadrature() + " quadrature>";
        });
}

} // namespace lumpy
