// The Python module `pitchshift`: the signal library on NumPy arrays, with
// the library's own bits. Every routine takes and returns float32 (complex64
// for complex sequences) and refuses anything it would have to convert, so
// that no rounding happens outside the library.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pitchshift/analysis_window.h>
#include <pitchshift/extended.h>
#include <pitchshift/offset_estimator.h>
#include <pitchshift/pitchshift.h>

namespace py = pybind11;

// Any Python object passed where an array is expected. The routines check it
// themselves, so that the error names the argument and the reason, and the
// signatures in help() still show what to pass.
struct float32_array {
  // An owned reference taken in load. Nothing about the object is known until one of the checked
  // functions has looked at it, so code that reads samples goes through checked_floats first.
  py::object object;
};
struct complex64_array {
  // Holds whatever the caller passed, as float32_array does; checked_complex turns it into an
  // array or raises.
  py::object object;
};
struct float32_array_or_none {
  // May hold None, which guarded::process tests with is_none before it treats the object as an
  // output array.
  py::object object;
};

namespace pybind11::detail {
// pybind11 calls load to turn a Python argument into the C++ parameter. These three casters accept
// every object and differ in the type name they show in signatures, so a wrong argument reaches
// the routine and gets its worded error instead of pybind11's general "incompatible function
// arguments".
template <>
struct type_caster<float32_array> {
  // The macro declares the member value that load fills and the text that help() prints. The text
  // is display only and checks nothing.
  PYBIND11_TYPE_CASTER(float32_array, const_name("numpy.ndarray[numpy.float32]"));
  bool load(handle source, bool) {
    // Borrowing adds a reference of its own, so the object stays alive for as long as the
    // parameter does, whatever the caller drops meanwhile.
    value.object = reinterpret_borrow<object>(source);
    // True even for a list, a number or None: returning false here would let pybind11 raise its
    // own TypeError before checked could name the argument and the reason.
    return true;
  }
};
template <>
struct type_caster<complex64_array> {
  PYBIND11_TYPE_CASTER(complex64_array, const_name("numpy.ndarray[numpy.complex64]"));
  bool load(handle source, bool) {
    value.object = reinterpret_borrow<object>(source);
    return true;
  }
};
template <>
struct type_caster<float32_array_or_none> {
  // The signature promises None as well, and load lets it through like any other object.
  PYBIND11_TYPE_CASTER(float32_array_or_none, const_name("Optional[numpy.ndarray[numpy.float32]]"));
  bool load(handle source, bool) {
    value.object = reinterpret_borrow<object>(source);
    return true;
  }
};
}  // namespace pybind11::detail

namespace {

// The upper bound for transform lengths. The messages and docstrings below spell it out as 16384
// in plain text, so a change of the library's constant has to be carried into them by hand.
constexpr int largest_transform = pitchshift::largest_transform_size;
// The largest std::int16_t. The library takes lengths in that type, so a length checked against
// this bound survives the cast unchanged.
constexpr int largest_count = 32767;

// The bare class name without its module, for example list for [1.0] and float32 for
// numpy.float32(1).
std::string type_name(py::handle obj) { return py::str(py::type::handle_of(obj).attr("__name__")); }

// What an argument that should be an array is, for a message: a number
// (a Python one or a NumPy scalar such as numpy.float32(1)) is "a scalar",
// so that "got float32" never reads as the very type that was asked for.
std::string what_was_given(py::handle obj) {
  // The Python checks accept subclasses too, so True counts as a number (bool derives from int).
  // numpy.generic is the base class of the NumPy scalars and catches those that derive from no
  // Python number, such as numpy.float32.
  const bool scalar = PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr()) ||
                      PyComplex_Check(obj.ptr()) ||
                      py::isinstance(obj, py::module_::import("numpy").attr("generic"));
  if (scalar) return "a scalar (" + type_name(obj) + "), not an array";
  return type_name(obj);
}

// Runs a library call whose std::invalid_argument names the C++ routine
// ("recording_shifter: ..."): the ValueError raised instead names what the
// Python caller called (where), with the library's reason.
template <class Call>
auto named_errors(const std::string& where, Call&& call) -> decltype(call()) {
  // The return type is that of call, void included, so the same wrapper serves a routine that
  // returns frames and one that only sets a value. Exceptions other than std::invalid_argument
  // pass through untouched, among them the py::value_error that the checks here raise.
  try {
    return call();
  } catch (const std::invalid_argument& e) {
    std::string_view reason = e.what();
    // Cuts at the first colon and space: "recording_shifter: bad rate" called as RecordingShifter
    // becomes "RecordingShifter: bad rate". A message without that separator is kept whole behind
    // the new name.
    if (const auto colon = reason.find(": "); colon != std::string_view::npos) {
      reason.remove_prefix(colon + 2);
    }
    throw py::value_error(where + ": " + std::string(reason));
  }
}

// The shortest decimal that reads back as the same float32.
std::string shortest(float value) {
  // The shortest form of a float32 takes about 15 characters at most, as in -1.1754944e-38, so 32
  // leave room to spare.
  char text[32];
  // to_chars writes no terminating zero, hence the string is built from the two pointers. Its
  // output for 0.0025f is 0.0025, where the value widened to double would show further digits.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return {text, end};
}

std::string dtype_name(const py::array& a) { return py::str(a.dtype()); }

// The array itself, once it is a one-dimensional, contiguous, aligned array
// of exactly Element (native byte order): anything else would need a copy or
// a conversion that the caller should see.
template <class Element>
py::array checked(const py::handle& obj, const std::string& where, const char* name,
                  const char* element_name) {
  // The tests run from the general to the particular, and each relies on those before it: dtype,
  // dimensions and flags can be read only once the object is known to be an array.
  if (!py::isinstance<py::array>(obj)) {
    throw py::type_error(where + ": " + name + " must be a NumPy array of " + element_name +
                         ", got " + what_was_given(obj));
  }
  auto a = py::reinterpret_borrow<py::array>(obj);
  // Compares dtypes for equivalence and converts nothing. A float32 array in the other byte order
  // is not equivalent and is refused here; its dtype then prints with the order mark, such as >f4
  // on a little-endian machine.
  if (!py::isinstance<py::array_t<Element>>(a)) {
    throw py::type_error(where + ": " + name + " must have dtype " + element_name + ", got " +
                         dtype_name(a) + " (convert with " + name + ".astype(numpy." +
                         element_name + ") if that rounding is what you want)");
  }
  // Also refuses a zero-dimensional array such as numpy.array(1.0, numpy.float32), which is
  // reported as having 0 dimensions.
  if (a.ndim() != 1) {
    throw py::value_error(where + ": " + name + " must be one-dimensional, got " +
                          std::to_string(a.ndim()) + " dimensions");
  }
  // The callers index a plain pointer from data() and ignore strides, so x[::2] would read the
  // skipped samples and x[::-1] would run the wrong way. NumPy sets this flag on empty and
  // one-element arrays whatever their stride, so those pass.
  if ((a.flags() & py::array::c_style) == 0) {
    throw py::value_error(where + ": " + name +
                          " must be contiguous (a strided view such as x[::2] is not); pass "
                          "numpy.ascontiguousarray(" +
                          name + ")");
  }
  // A contiguous array can still start at an odd address, for example one made by numpy.frombuffer
  // with an offset of 1. The library reads through float pointers, which need addresses that are
  // multiples of alignof(Element).
  if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(Element) != 0) {
    throw py::value_error(where + ": " + name + " is not aligned to its element size");
  }
  // The same array object with one more reference, not a copy: pointers from it lead to the
  // caller's memory and hold while this handle lives.
  return a;
}

py::array checked_floats(const py::handle& obj, const std::string& where, const char* name) {
  return checked<float>(obj, where, name, "float32");
}

// An output buffer is written in place, so a conversion would write into a
// copy that the caller never sees: it must already be float32.
py::array checked_output(const py::handle& obj, const std::string& where) {
  // Catches only arrays of another dtype, whose usual advice, astype, would be wrong for an
  // output. Everything else, an object that is no array included, falls through to checked_floats
  // and gets its messages.
  if (py::isinstance<py::array>(obj) &&
      !py::isinstance<py::array_t<float>>(py::reinterpret_borrow<py::array>(obj))) {
    throw py::type_error(where + ": out must have dtype float32, got " +
                         dtype_name(py::reinterpret_borrow<py::array>(obj)) +
                         "; an output buffer is written in place, not converted: pass a float32 "
                         "array (numpy.empty(len(x), numpy.float32))");
  }
  return checked_floats(obj, where, "out");
}

// std::complex<float> is laid out as two floats, real part first, which is also the layout of
// complex64, so the elements can be read through a std::complex pointer.
py::array checked_complex(const py::handle& obj, const std::string& where, const char* name) {
  return checked<std::complex<float>>(obj, where, name, "complex64");
}

std::int16_t transform_size(const py::array& a, const std::string& where, const char* name) {
  const auto n = a.size();
  // A power of two has one bit set, and n - 1 clears it: 16 & 15 = 0 passes, while 12 & 11 = 8 is
  // refused. The test n < 2 comes first because 0 and 1 would pass the bit test.
  if (n < 2 || n > largest_transform || (n & (n - 1)) != 0) {
    throw py::value_error(where + ": the length of " + name + ", " + std::to_string(n) +
                          ", is not a power of two from 2 to 16384");
  }
  // Loses nothing, since n is at most 16384 here and std::int16_t reaches 32767.
  return static_cast<std::int16_t>(n);
}

// A Python number as the float the library takes: rounded to nearest, and
// refused unless the float is finite.
float finite_float(double value, const std::string& where, const char* name) {
  // The finite test is made on the rounded value, not on the double: 1e39 is a finite double but
  // becomes infinity as a float32 and is refused. A value too small for a float32, such as 1e-50,
  // becomes 0 and is accepted.
  const auto f = static_cast<float>(value);
  if (!std::isfinite(f)) {
    throw py::value_error(where + ": " + name + " must be finite as a float32, got " +
                          std::string(py::str(py::float_(value))));
  }
  return f;
}

float sample_rate_of(double value, const std::string& where) {
  const auto f = static_cast<float>(value);
  // Written as a negation so that NaN, for which every comparison is false, is refused as well.
  // Since the test follows the rounding, 1e-50 arrives here as 0 and is refused too, which keeps a
  // zero rate out of later divisions.
  if (!(f > 0.0f) || !std::isfinite(f)) {
    throw py::value_error(where +
                          ": sample_rate must be a positive finite number of Hz (as a float32), "
                          "got " +
                          std::string(py::str(py::float_(value))));
  }
  return f;
}

// A shift in cycles per sample that the chain serves (see largest_shift).
float served_shift(double value, const std::string& where) {
  const float f = finite_float(value, where, "shift");
  // The limit applies to the rounded float32, because that is the value the chain receives; the
  // message prints the double the caller typed.
  if (!(std::fabs(static_cast<double>(f)) <= pitchshift::largest_shift)) {
    throw py::value_error(where + ": shift " + std::string(py::str(py::float_(value))) +
                          " is beyond what the chain serves: at most 0.16 cycles per sample "
                          "either way (Hz / sample rate; 1280 Hz at 8000 Hz); for a shift in Hz "
                          "use FrequencyShifter.from_hz(hz, sample_rate)");
  }
  return f;
}

// A complex64 array split into the library's pair of float arrays, and back.
struct complex_pair {
  // Both vectors have the same length from either constructor on, and to_array relies on that when
  // it indexes im by the size of re.
  std::vector<float> re;
  std::vector<float> im;

  // Zero-filled space for results that a library routine writes.
  explicit complex_pair(std::size_t n) : re(n), im(n) {}
  // Expects an array that has passed checked_complex, since it walks a plain pointer. The values
  // are copied, so a transform can run in place on the pair without touching the caller's array
  // and without the GIL.
  explicit complex_pair(const py::array& a) : re(a.size()), im(a.size()) {
    const auto* z = static_cast<const std::complex<float>*>(a.data());
    for (std::size_t i = 0; i < re.size(); ++i) {
      re[i] = z[i].real();
      im[i] = z[i].imag();
    }
  }
  // Allocates a NumPy array and so needs the GIL; the callers let their gil_scoped_release end
  // before they come here.
  py::array_t<std::complex<float>> to_array() const {
    py::array_t<std::complex<float>> out(static_cast<py::ssize_t>(re.size()));
    auto* z = out.mutable_data();
    for (std::size_t i = 0; i < re.size(); ++i) z[i] = {re[i], im[i]};
    return out;
  }
};

using transform_routine = void (*)(std::int16_t, float*, float*);

py::array_t<std::complex<float>> transformed(const complex64_array& x, const char* where,
                                             transform_routine routine) {
  // The order is check, size, copy, transform, join. The first three may raise Python errors or
  // read the caller's memory and so run with the GIL held.
  const auto a = checked_complex(x.object, where, "x");
  const auto n = transform_size(a, where, "x");
  complex_pair pair(a);
  {
    // The braces around this are needed: the destructor takes the GIL back at their end, before
    // to_array creates a Python object. Inside them the code touches the two vectors and nothing
    // of Python.
    py::gil_scoped_release release;
    routine(n, pair.re.data(), pair.im.data());
  }
  return pair.to_array();
}

// A block and its window, checked and copied, so that no other thread
// changes them while the GIL is released.
struct windowed_block {
  // Both vectors have the same length, a power of two from 2 to 16384, when they come from
  // block_of.
  std::vector<float> samples;
  std::vector<float> weights;
};

windowed_block block_of(const float32_array& x, const float32_array& window,
                        const std::string& where) {
  // Both arrays are checked before either is measured, so a window of the wrong type is reported
  // ahead of a bad length of x.
  const auto xa = checked_floats(x.object, where, "x");
  const auto wa = checked_floats(window.object, where, "window");
  const auto n = transform_size(xa, where, "x");
  // Only x went through transform_size; equality with it gives the window the same guarantees.
  if (wa.size() != xa.size()) {
    throw py::value_error(where + ": window has " + std::to_string(wa.size()) + " values for " +
                          std::to_string(xa.size()) + " samples");
  }
  const auto* xs = static_cast<const float*>(xa.data());
  const auto* ws = static_cast<const float*>(wa.data());
  // The copies are made here, with the GIL still held.
  return {std::vector<float>(xs, xs + n), std::vector<float>(ws, ws + n)};
}

py::array_t<std::complex<float>> correlation(const float32_array& x, const float32_array& window) {
  const windowed_block block = block_of(x, window, "spectral_correlation");
  // The cast is exact, since block_of has limited the length to 16384.
  const auto n = static_cast<std::int16_t>(block.samples.size());
  // The results go into buffers of their own, so the block and its window are left as they were
  // for the whole call.
  complex_pair pair(block.samples.size());
  {
    py::gil_scoped_release release;
    pitchshift::spectral_correlation(n, block.samples.data(), block.weights.data(), pair.re.data(),
                                     pair.im.data());
  }
  return pair.to_array();
}

// The plan forms of the transforms, as plain function pointers.
constexpr void (*planned_fft)(const pitchshift::transform_plan&, std::span<float>,
                              std::span<float>) = pitchshift::fft;
// The library's transforms are overloaded: one form takes a length and pointers, the other a plan
// and spans. The declared pointer type selects the plan form, which a bare function name could not
// do for a deduced parameter.
constexpr void (*planned_ifft_bitrev)(const pitchshift::transform_plan&, std::span<float>,
                                      std::span<float>) = pitchshift::ifft_bitrev;

// A transform plan shared by the Python object and its copies; it is
// immutable, so every thread may use it at once.
struct plan_handle {
  // Set by the TransformPlan constructor below, the one place that creates a handle; the methods
  // dereference it without a test.
  std::shared_ptr<const pitchshift::transform_plan> plan;

  // The array's length, checked against the plan's size.
  void check_length(const py::array& a, const std::string& where, const char* name) const {
    // The plan's size is a power of two within the limits, so equality with it settles all that
    // transform_size would test.
    if (a.size() != plan->size()) {
      throw py::value_error(where + ": " + name + " has " + std::to_string(a.size()) +
                            " entries for a plan of size " + std::to_string(plan->size()));
    }
  }

  using transform_routine = void (*)(const pitchshift::transform_plan&, std::span<float>,
                                     std::span<float>);

  py::array_t<std::complex<float>> transformed(const complex64_array& x, const char* where,
                                               transform_routine transform) const {
    const auto a = checked_complex(x.object, where, "x");
    check_length(a, where, "x");
    // The copy is transformed in place. The plan is only read, so calls in several threads share
    // it while each has a pair of its own.
    complex_pair pair(a);
    {
      py::gil_scoped_release release;
      transform(*plan, std::span<float>(pair.re), std::span<float>(pair.im));
    }
    return pair.to_array();
  }

  windowed_block block(const float32_array& x, const float32_array& window,
                       const std::string& where) const {
    const auto xa = checked_floats(x.object, where, "x");
    // Comes before block_of so that a wrong length is reported against the plan's size. A block of
    // 256 samples is a valid transform length in itself, but not for a plan of 512.
    check_length(xa, where, "x");
    // Checks x once more along with the window, then copies both while the GIL is held.
    return block_of(x, window, where);
  }
};

py::object estimate(const complex64_array& corr, double sample_rate,
                    const py::object& result_type) {
  const std::string where = "estimate_pitch";
  const auto a = checked_complex(corr.object, where, "corr");
  // The lower bound is there because the estimate may read six entries whatever the length; the
  // upper one keeps the cast to std::int16_t exact. The length need not be a power of two.
  if (a.size() < 6 || a.size() > largest_count) {
    throw py::value_error(where + ": the length of corr, " + std::to_string(a.size()) +
                          ", is outside 6 to 32767");
  }
  const float rate = sample_rate_of(sample_rate, where);
  // A copy split into two float arrays, the form the library reads, made before the GIL is
  // released.
  const complex_pair pair(a);
  float peak_power = 0.0f;
  float pitch = 0.0f;
  float mistuning = 0.0f;
  {
    py::gil_scoped_release release;
    pitchshift::estimate_pitch(static_cast<std::int16_t>(a.size()), pair.re.data(), pair.im.data(),
                               rate, &peak_power, &pitch, &mistuning);
  }
  // Calls the Python class and so comes after the GIL is back. The arguments go by position and
  // must keep the order of the namedtuple's fields: peak_power, pitch, mistuning.
  return result_type(peak_power, pitch, mistuning);
}

// A packed structured array of count rows with the given (name, type)
// fields, to be filled row by row.
template <std::size_t fields_count>
py::array packed_rows(const char* const (&fields)[fields_count][2], std::size_t count) {
  // A dtype built from a list of (name, type) pairs has no padding: each field starts where the
  // one before it ends. The fixed byte offsets in frames_array and contour_array depend on this.
  py::list list;
  for (const auto& [name, type] : fields) list.append(py::make_tuple(name, type));
  return py::array(py::dtype::from_args(list),
                   std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
}

// The frames of a track as a packed structured array, one row per frame.
constexpr const char* frame_fields[][2] = {{"time", "<f8"},
                                           {"pitch", "<f4"},
                                           {"mistuning", "<f4"},
                                           {"peak_power", "<f4"},
                                           {"silent", "?"}};

// The offsets follow from frame_fields: time takes bytes 0 to 7, pitch starts at 8, mistuning at
// 12, peak_power at 16 and silent at 20, which makes a row of 21 bytes. A field added, moved or
// resized there must be followed here.
py::array frames_array(const std::vector<pitchshift::pitch_frame>& frames) {
  py::array rows = packed_rows(frame_fields, frames.size());
  auto* row = static_cast<char*>(rows.mutable_data());
  const auto row_size = static_cast<std::size_t>(rows.dtype().itemsize());
  for (const auto& frame : frames) {
    // memcpy rather than an assignment through a double pointer: rows are 21 bytes long, so the
    // second one starts at byte 21, where no double is aligned.
    std::memcpy(row, &frame.time_s, sizeof(double));
    std::memcpy(row + 8, &frame.pitch_hz, sizeof(float));
    std::memcpy(row + 12, &frame.mistuning_hz, sizeof(float));
    std::memcpy(row + 16, &frame.peak_power, sizeof(float));
    row[20] = frame.silent ? 1 : 0;
    row += row_size;
  }
  return rows;
}

// The exact blocks' size and hop as given: None is the only way to ask for
// the defaults, since the library's 0 is not a size or a hop.
void exact_block_settings(std::optional<int> size, std::optional<int> hop,
                          const std::string& where) {
  // Only the sign is tested here. Whether a positive size is a power of two and fits the rate is
  // left to the library, whose std::invalid_argument named_errors turns into a ValueError.
  if (size && *size <= 0) {
    throw py::value_error(where + ": size must be a power of two from 16 to 16384, not " +
                          std::to_string(*size) + " (None for the default)");
  }
  // Without this test an explicit hop of 0 would reach the library as its mark for "use the
  // default" and quietly give half the size instead of an error.
  if (hop && *hop <= 0) {
    throw py::value_error(where + ": hop must be 1 or more samples, not " + std::to_string(*hop) +
                          " (None for half the size)");
  }
}

py::array track(const float32_array& x, double sample_rate, std::optional<int> size,
                std::optional<int> hop) {
  const std::string where = "block_track";
  const auto a = checked_floats(x.object, where, "x");
  const float rate = sample_rate_of(sample_rate, where);
  exact_block_settings(size, hop, where);
  // A view of the caller's samples, not a copy. The local a holds a reference that keeps their
  // memory in place until the function returns.
  const std::span<const float> samples(static_cast<const float*>(a.data()),
                                       static_cast<std::size_t>(a.size()));
  // std::invalid_argument, naming the setting, becomes ValueError.
  const auto frames = named_errors(where, [&] {
    // Released inside the lambda, not around named_errors: the GIL is taken back when the lambda
    // ends, also by an exception, and so before the catch block there runs.
    py::gil_scoped_release release;
    // An empty optional becomes 0, which asks the library for its default size or hop.
    // exact_block_settings has made sure that no caller's own number turns into that 0.
    return pitchshift::track_pitch(samples, rate, size.value_or(0), hop.value_or(0));
  });
  // Runs after the lambda has given the GIL back, as it creates the NumPy array.
  return frames_array(frames);
}

// The frames of a contour as a packed structured array: the fields and
// their order are those of the pitchshift program's table.
constexpr const char* contour_fields[][2] = {
    {"time", "<f8"},       {"pitch", "<f4"},       {"voiced", "?"},      {"confidence", "<f4"},
    {"block_time", "<f8"}, {"block_pitch", "<f4"}, {"mistuning", "<f4"}, {"peak_power", "<f4"},
    {"silent", "?"},       {"nonfinite", "?"}};

// The rows follow contour_fields, packed: voiced is the single byte 12, so confidence starts at
// 13, block_time at 17, block_pitch at 25, mistuning at 29, peak_power at 33, and the two flags
// are bytes 37 and 38 of a row of 39. Fields and offsets have to change together.
py::array contour_array(const std::vector<pitchshift::contour_frame>& frames) {
  py::array rows = packed_rows(contour_fields, frames.size());
  auto* row = static_cast<char*>(rows.mutable_data());
  const auto row_size = static_cast<std::size_t>(rows.dtype().itemsize());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  for (const auto& f : frames) {
    const pitchshift::pitch_frame& b = f.exact;
    // Separates three cases. With no exact block beside the frame, the four block values are NaN;
    // with a silent one, its time and power are kept but pitch and mistuning are NaN; with any
    // other, all four are its own numbers.
    const bool estimate = f.has_exact && !b.silent;
    const double block_time = f.has_exact ? b.time_s : nan;
    // The pitch of an unvoiced frame is replaced by NaN whatever the library left in it, so that a
    // plot or a mean cannot take it for a measurement.
    const float pitch = f.voiced ? f.pitch_hz : nanf;
    const float block_pitch = estimate ? b.pitch_hz : nanf;
    const float mistuning = estimate ? b.mistuning_hz : nanf;
    const float power = f.has_exact ? b.peak_power : nanf;
    std::memcpy(row, &f.time_s, sizeof(double));
    std::memcpy(row + 8, &pitch, sizeof(float));
    row[12] = f.voiced ? 1 : 0;
    std::memcpy(row + 13, &f.confidence, sizeof(float));
    std::memcpy(row + 17, &block_time, sizeof(double));
    std::memcpy(row + 25, &block_pitch, sizeof(float));
    std::memcpy(row + 29, &mistuning, sizeof(float));
    std::memcpy(row + 33, &power, sizeof(float));
    // False for a frame that has no exact block as well; a NaN in block_time is what tells that
    // case from a block with sound in it.
    row[37] = f.has_exact && b.silent ? 1 : 0;
    row[38] = f.nonfinite ? 1 : 0;
    row += row_size;
  }
  return rows;
}

py::array contour(const float32_array& x, double sample_rate, double min_hz,
                  std::optional<double> max_hz, double hop_ms, std::optional<double> frame_ms,
                  std::optional<int> size, std::optional<int> hop) {
  const std::string where = "pitch_track";
  const auto a = checked_floats(x.object, where, "x");
  const float rate = sample_rate_of(sample_rate, where);
  // Runs before the settings are filled in, since value_or(0) further down makes a given 0 and a
  // missing value look the same.
  exact_block_settings(size, hop, where);
  pitchshift::contour_settings s;
  s.min_hz = min_hz;
  // The default follows the rate: at 8000 Hz a quarter is 2000, so 1000 is taken; at 2000 Hz it is
  // 500. It is worked out from the rounded rate, the one the library is given.
  s.max_hz = max_hz.value_or(std::min(1000.0, static_cast<double>(rate) / 4.0));
  s.hop_s = hop_ms / 1000.0;
  if (frame_ms) {
    // The negated comparison refuses NaN along with 0 and negative lengths. When frame_ms is None,
    // frame_s keeps the value that contour_settings starts with.
    if (!(*frame_ms > 0.0)) {
      throw py::value_error(where + ": frame_ms must be above 0 (None for 3 periods of min_hz)");
    }
    s.frame_s = *frame_ms / 1000.0;
  }
  // As in track, 0 stands for a setting the caller left out.
  s.exact_size = size.value_or(0);
  s.exact_hop = hop.value_or(0);
  const std::span<const float> samples(static_cast<const float*>(a.data()),
                                       static_cast<std::size_t>(a.size()));
  // std::invalid_argument, naming the setting, becomes ValueError.
  const auto frames = named_errors(where, [&] {
    // The scope of the release is the library call alone, for the reason given in track:
    // named_errors and contour_array run with the GIL held.
    py::gil_scoped_release release;
    return pitchshift::track_contour(samples, rate, s);
  });
  return contour_array(frames);
}

// One of the library's signal objects with a flag that keeps a second
// thread out while the first one processes without the GIL: the object
// serves one thread at a time, and Python code cannot be trusted to know.
template <class Object>
class guarded {
 public:
  guarded() = default;
  // The wrapped object is copied in and the flag starts as false.
  explicit guarded(const Object& object) : object_(object) {}
  // Written by hand because std::atomic cannot be copied. Only the signal state is taken over, and
  // the new object starts out free. pybind11 also uses this constructor to store the object an
  // init function returns by value, so it has to stay public.
  guarded(const guarded& other) : object_(other.locked_copy()) {}
  guarded& operator=(const guarded&) = delete;
  ~guarded() = default;

  // Runs f on the object, refusing if another thread is inside.
  template <class F>
  decltype(auto) with(const char* where, F&& f) {
    // compare_exchange_strong writes the value it found into this variable when it fails, so it
    // has to be a fresh local for each call.
    bool expected = false;
    // Test and set in one step, so of two threads arriving together just one gets in. The other is
    // refused rather than made to wait: it holds the GIL, which the first thread needs to finish,
    // and waiting here would block both.
    if (!busy_.compare_exchange_strong(expected, true)) {
      throw std::runtime_error(std::string(where) +
                               ": the object is processing in another thread; one object "
                               "serves one signal from one thread at a time");
    }
    // Clears the flag when with is left, by return or by exception. Without it a shift refused
    // inside f would leave the object marked as busy for good.
    struct release_flag {
      std::atomic<bool>& flag;
      ~release_flag() { flag.store(false); }
    } release{busy_};
    // The result of f is formed before release is destroyed, so the flag still stands while f
    // returns, including the moment in which process takes the GIL back.
    return std::forward<F>(f)(object_);
  }

  const Object& peek() const { return object_; }

  // Input x filtered into out (a new array when out is None).
  py::array_t<float> process(const float32_array& x, const float32_array_or_none& out,
                             const std::string& where) {
    // All checks of x and out come before the flag is taken and before a sample is processed, so a
    // refused call leaves the signal's state where it was.
    const auto in = checked_floats(x.object, where, "x");
    py::array result;
    if (out.object.is_none()) {
      // The new array is not initialised; object.process writes the output samples.
      result = py::array_t<float>(in.size());
    } else {
      result = checked_output(out.object, where);
      // Asked before mutable_data below, so the error names out instead of coming from pybind11.
      if (!result.writeable()) throw py::value_error(where + ": out is read-only");
      if (result.size() != in.size()) {
        throw py::value_error(where + ": out has " + std::to_string(result.size()) +
                              " entries for " + std::to_string(in.size()) + " samples");
      }
      const auto* a = static_cast<const char*>(in.data());
      const auto* b = static_cast<const char*>(result.data());
      const auto bytes = static_cast<std::size_t>(in.size()) * sizeof(float);
      // Two ranges overlap when each starts before the other ends. For x = b[0:100] and out =
      // b[1:101] the starts are 4 bytes apart and the lengths 400, so the call is refused; out =
      // b[100:200] starts just where x ends and passes. Equal starts are the in-place case. One
      // length serves both because the sizes were compared above.
      if (a != b && a < b + bytes && b < a + bytes) {
        throw py::value_error(where + ": out overlaps x without being the same memory");
      }
    }
    // The spans are made before the GIL is released, so the processing below works on plain memory
    // and asks nothing of the Python objects.
    const std::span<const float> samples(static_cast<const float*>(in.data()),
                                         static_cast<std::size_t>(in.size()));
    const std::span<float> outputs(static_cast<float*>(result.mutable_data()),
                                   static_cast<std::size_t>(result.size()));
    with(where.c_str(), [&](Object& object) {
      // Lies within with, so the flag is set before the GIL is released and cleared after it is
      // back. Other Python threads run meanwhile, and a second call on this object meets the flag.
      py::gil_scoped_release release;
      object.process(samples, outputs);
    });
    // When out was given, this is the same Python object with one more reference, so y =
    // s.process(x, out=x) makes y and x one array.
    return py::reinterpret_borrow<py::array_t<float>>(result);
  }

 private:
  Object locked_copy() const {
    // Reads the flag without taking it. That is enough under the GIL, which the caller holds: with
    // sets the flag while holding the GIL, so no other Python call can enter between this test and
    // the copy.
    if (busy_.load()) {
      throw std::runtime_error(
          "copy: the object is processing in another thread; copy it between calls");
    }
    return object_;
  }

  // The library object with the signal's state: what earlier blocks left behind and the next one
  // continues from.
  Object object_;
  // True from the moment a call enters with until it leaves; a copy gets a flag of its own.
  std::atomic<bool> busy_{false};
};

using shifter = guarded<pitchshift::frequency_shifter>;
using recording = guarded<pitchshift::recording_shifter>;
using hilbert = guarded<pitchshift::hilbert_transformer>;
using band = guarded<pitchshift::band_limiter>;

// __copy__ and __deepcopy__: the state holds no Python objects, so both are
// a plain copy of the library object.
template <class Wrapped, class Class>
void add_copies(Class& cls) {
  // pybind11 classes cannot be pickled unless told how, and copy.copy falls back on that
  // mechanism, so without these methods it would raise TypeError. Copying an object that is
  // processing in another thread raises RuntimeError from locked_copy.
  cls.def(
      "__copy__", [](const Wrapped& self) { return Wrapped(self); },
      "A copy that continues the signal exactly as this object would.");
  // memo, in which deepcopy records the objects already copied, is accepted because the protocol
  // passes it and is otherwise ignored.
  cls.def(
      "__deepcopy__", [](const Wrapped& self, const py::object&) { return Wrapped(self); },
      py::arg("memo"), "The same as __copy__: the object holds no Python references.");
}

// The text of help(pitchshift). Limits, delays and the example's printed numbers are written out
// in it, so a change to any of them in the code needs the same change here.
constexpr const char* module_doc = R"doc(
The pitchshift signal library on NumPy arrays, with the library's exact bits.

Every result is the C++ library's, bit for bit, on any machine: the same
float32 values as a C++ program calling the same routines.

Arrays
    Samples are float32 and complex sequences complex64, in native byte
    order, one-dimensional and contiguous. Nothing is converted: an array of
    another dtype (float64 included) raises TypeError, a strided view or an
    array of more dimensions raises ValueError. Convert explicitly, e.g.
    x.astype(numpy.float32), when that rounding is what you want.
    Python numbers (shifts, sample rates) are rounded to the nearest float32
    and must stay finite; sample rates must be positive.
    Inputs are never modified; results are new arrays unless out= is given.

Functions
    fft, ifft_bitrev, bit_reverse   radix-2 transforms, 2 to 16384 points
    approx_magnitude                max-plus-min magnitude estimate
    spectral_correlation            windowed block -> correlation sequence
    estimate_pitch                  correlation sequence -> PitchEstimate
    pitch_track                     a whole signal -> voiced pitch contour
    block_track                     a whole signal -> exact block estimates
    analysis_window, default_pitch_block_size   block_track's settings

Classes (one signal each; copy.copy continues a signal identically)
    RecordingShifter   single-sideband shift in Hz over the whole audio band
                       at any rate: the bits of `pitchshift shift --hz F`
    FrequencyShifter   the bench programs' single-sideband shift, in cycles
                       per sample, 25 samples of delay: the bits of
                       `pitchshift shift --hz F --bench-chain` (from_hz)
    HilbertTransformer negative Hilbert transform, 15 samples of delay
    BandFilter         band limiting before a shift, 10 samples of delay
    TransformPlan      one transform size's twiddles formed once, shared by
                       any number of threads

Example: a 200 Hz sawtooth at 8000 Hz, shifted 20 Hz up, then tracked
    >>> import numpy as np, pitchshift
    >>> x = (0.5 - np.arange(8000) % 40 / 40).astype(np.float32)
    >>> y = pitchshift.FrequencyShifter(20 / 8000).process(x)
    >>> track = pitchshift.block_track(y, 8000)
    >>> print(track[["time", "pitch", "mistuning"]][1:4])
    [(0.032, 200.04091, 19.706226) (0.064, 200.03867, 19.692757)
     (0.096, 200.03738, 19.701502)]
)doc";

// ---- Carrier offset ----------------------------------------------------------
// estimate_offset and OffsetEstimator: the library's offset estimator, with
// the numbers `pitchshift offset` prints.
namespace offset_binding {

// Only the rate is checked here; range_hz and track_s go to the library as they are. A track_s of
// 0 means that old evidence is not forgotten, which is what estimate_offset passes.
pitchshift::offset_settings settings_of(double sample_rate, double range_hz, double track_s,
                                        const std::string& where) {
  pitchshift::offset_settings s;
  s.sample_rate = sample_rate_of(sample_rate, where);
  s.range_hz = range_hz;
  s.track_seconds = track_s;
  return s;
}

py::dict as_dict(const pitchshift::offset_estimate& e) {
  py::dict d;
  // An empty optional becomes None. Both branches are spelled as py::object because the
  // conditional operator needs one common type, and a Python float and None have none of their
  // own.
  d["offset_hz"] = e.offset_hz ? py::object(py::float_(*e.offset_hz)) : py::object(py::none());
  d["confidence"] = e.confidence;
  d["voiced_seconds"] = e.voiced_seconds;
  d["pitch_hz"] = e.pitch_hz;
  d["runner_up_hz"] =
      e.runner_up_hz ? py::object(py::float_(*e.runner_up_hz)) : py::object(py::none());
  d["runner_up_ratio"] = e.runner_up_ratio;
  d["significance"] = e.significance;
  d["nonfinite_samples"] = e.nonfinite_samples;
  return d;
}

// A view without a copy: the array has to outlive the span, which is why the callers keep it in a
// local variable. It must have passed checked_floats, since the pointer is read as float with no
// gaps.
std::span<const float> samples_of(const py::array& a) {
  return {static_cast<const float*>(a.data()), static_cast<std::size_t>(a.size())};
}

}  // namespace offset_binding

void add_offset_estimator(py::module_& m) {
  using namespace offset_binding;
  m.def(
      "estimate_offset",
      [](const py::handle& x, double sample_rate, double range_hz) {
        const py::array a = checked_floats(x, "estimate_offset", "x");
        const pitchshift::offset_settings settings =
            settings_of(sample_rate, range_hz, 0.0, "estimate_offset");
        const std::span<const float> samples = samples_of(a);
        // Declared outside the inner block so that the result outlives it: the estimate is
        // computed without the GIL, and the dict is built from it after the GIL is back.
        pitchshift::offset_estimate e;
        {
          py::gil_scoped_release release;
          e = pitchshift::estimate_offset(samples, settings);
        }
        return as_dict(e);
      },
      py::arg("x"), py::arg("sample_rate"), py::arg("range_hz") = 500.0,
      R"doc(The carrier offset of a harmonic signal: the Hz by which every partial was moved.

x: float32 samples at sample_rate (8000 .. 48000 Hz); range_hz: the search
runs from -range_hz to +range_hz (20 .. 1500). Returns a dict: offset_hz
(None when it cannot tell: noise, too little harmonic sound, one steady
pitch), confidence (0 .. 1), voiced_seconds, pitch_hz, runner_up_hz and
runner_up_ratio (the best other candidate, as a rule an alias offset +- j
f0, and its score over the best), significance, nonfinite_samples (NaN or
infinite samples, read as 0). The same numbers as `pitchshift offset` on a
file holding x. ValueError for settings out of range.)doc");

  py::class_<pitchshift::offset_estimator>(m, "OffsetEstimator", R"doc(
The carrier offset of one signal fed in pieces: any split gives the same
numbers. OffsetEstimator(sample_rate, range_hz=500, track_s=0): with track_s
(0.5 .. 3600) the current estimate forgets old evidence with that time
constant and follows a drifting offset; final_estimate() uses it all.
Estimates lag the pushed samples by up to frame_size samples.
)doc")
      .def(py::init([](double sample_rate, double range_hz, double track_s) {
             // The library's std::invalid_argument for a range or time constant out of bounds
             // needs no wrapper here, as pybind11 itself translates that type into ValueError.
             return pitchshift::offset_estimator(
                 settings_of(sample_rate, range_hz, track_s, "OffsetEstimator"));
           }),
           py::arg("sample_rate"), py::arg("range_hz") = 500.0, py::arg("track_s") = 0.0)
      .def(
          "push",
          [](pitchshift::offset_estimator& self, const py::handle& x) {
            const py::array a = checked_floats(x, "OffsetEstimator.push", "x");
            const std::span<const float> samples = samples_of(a);
            // Locals are destroyed in reverse order, so the GIL is taken back before a gives up
            // its reference to the array. With the two declared the other way round, a reference
            // count would change without the GIL.
            py::gil_scoped_release release;
            self.push(samples);
          },
          py::arg("x"), "Appends float32 samples to the signal.")
      .def(
          "current_estimate",
          [](const pitchshift::offset_estimator& self) { return as_dict(self.current_estimate()); },
          "The estimate from the evidence so far (decayed when tracking), as estimate_offset's "
          "dict.")
      .def(
          "final_estimate",
          [](const pitchshift::offset_estimator& self) { return as_dict(self.final_estimate()); },
          "The estimate from all the evidence, as estimate_offset's dict.")
      .def("reset", &pitchshift::offset_estimator::reset, "Starts a new signal.")
      .def_property_readonly("frame_size", &pitchshift::offset_estimator::frame_size,
                             "Samples a frame holds.")
      .def_property_readonly("samples_pushed", &pitchshift::offset_estimator::samples_pushed,
                             "Samples pushed since the start or the last reset.");
}

}  // namespace

// Runs once, at the first import. The name given here becomes part of the initialisation function
// Python looks for, so it has to match the file name of the built extension.
PYBIND11_MODULE(pitchshift, m) {
  m.doc() = module_doc;

  // The name pitchshift::fft stands for several overloads; the parameter type transform_routine
  // selects the one with a length and two float pointers. The same holds for ifft_bitrev below.
  m.def(
      "fft", [](const complex64_array& x) { return transformed(x, "fft", pitchshift::fft); },
      py::arg("x"),
      R"doc(Forward DFT of a complex64 sequence: X[k] = sum_t x[t] e^(-2 pi i k t / n).

x is natural order; the result is in BIT-REVERSED order: position p holds
bin r(p), r reversing the log2(n) bits of p. Position 0 holds bin 0 and
position 1 bin n/2; even positions hold bins 0 .. n/2-1, odd positions
bins n/2 .. n-1. bit_reverse(fft(x)) is the spectrum in natural order.
Nothing is scaled. Twiddles derive from the float32 pi 0x40490FDA, slightly
below the true pi, by one cos and one sin per stage and repeated rotation.

len(x) must be a power of two from 2 to 16384 (ValueError otherwise).
Returns a new complex64 array; x is not modified.)doc");

  m.def(
      "ifft_bitrev",
      [](const complex64_array& x) {
        return transformed(x, "ifft_bitrev", pitchshift::ifft_bitrev);
      },
      py::arg("x"),
      R"doc(Inverse DFT without 1/n scaling, sum_k X[k] e^(+2 pi i k t / n).

x is a complex64 spectrum in BIT-REVERSED order (as fft leaves it); the
result is in natural order. ifft_bitrev(fft(x)) is n times x, up to
rounding. len(x) must be a power of two from 2 to 16384. Returns a new
complex64 array.)doc");

  m.def(
      "bit_reverse",
      [](const complex64_array& x) {
        return transformed(x, "bit_reverse", pitchshift::bit_reverse);
      },
      py::arg("x"),
      R"doc(Exchanges the entries whose positions are bit reversals of each other.

Its own inverse: turns fft's output into natural order and a natural-order
spectrum into ifft_bitrev's input order. The values move unchanged.
len(x) must be a power of two from 2 to 16384. Returns a new complex64 array.)doc");

  m.def(
      "approx_magnitude",
      [](double a, double b) {
        // For a = 3 and b = 4 the estimate is 0.95 x 4 + 0.4 x 3 = 3.8 + 1.2 = 5, the true
        // magnitude up to rounding; for a = 1 and b = 0 it is 0.95, the low end of the range given
        // below.
        return pitchshift::approx_magnitude(static_cast<float>(a), static_cast<float>(b));
      },
      py::arg("a"), py::arg("b"),
      R"doc(Max-plus-min estimate of sqrt(a^2 + b^2), as a float32 value.

0.95 times the larger of |a| and |b| plus 0.4 times the smaller, between 0.95
and 1.0308 times the true magnitude. The 0.95 is 0x3FEE666666666667, one unit
in the last place above the double nearest to 0.95. a and b are rounded to
the nearest float32 first; the result is a Python float holding the float32
exactly.)doc");

  m.def("spectral_correlation", &correlation, py::arg("x"), py::arg("window"),
        R"doc(The one-sided, magnitude-based correlation sequence of a windowed block.

    s[t] = sum_{k=1}^{n/2-1} A[k] e^(+2 pi i k t / n),

A[k] = approx_magnitude of bin k of the DFT of x[t] * window[t]. The result
is complex64, in natural order, unscaled and analytic (no negative
frequencies; bins 0 and n/2 removed): its real part peaks at lags that are
whole periods of a harmonic tone.

x and window are float32 arrays of the same length n, a power of two from 2
to 16384. Returns a new complex64 array of n entries.)doc");

  // One class, made at import and captured by the lambdas of estimate_pitch and
  // TransformPlan.pitch_of_block, so both return the same type. The order of the field names is
  // the order in which those two pass their values.
  const auto result_type = py::module_::import("collections")
                               .attr("namedtuple")("PitchEstimate", "peak_power pitch mistuning");
  // pickle finds a class by its module and its name. Together with the attribute PitchEstimate set
  // on the module below, this lets results be pickled and sent to other processes.
  result_type.attr("__module__") = "pitchshift";
  result_type.attr("__doc__") =
      R"doc(Result of estimate_pitch; each field a float32 value as a Python float.

peak_power  |s|^2 of the sequence interpolated at the peak
pitch       Hz, sample_rate / fractional peak lag
mistuning   Hz, the common offset of the partials from the harmonics of the
            pitch, in [-pitch/4, 3 pitch/4))doc";
  m.attr("PitchEstimate") = result_type;

  m.def(
      "estimate_pitch",
      [result_type](const complex64_array& corr, double sample_rate) {
        return estimate(corr, sample_rate, result_type);
      },
      py::arg("corr"), py::arg("sample_rate"),
      R"doc(Pitch and mistuning of a tone from its correlation sequence.

corr is a complex64 sequence as spectral_correlation returns it, of 6 to
32767 entries (its length is the transform size n); sample_rate in Hz,
positive and finite, rounded to float32. Lags from sample_rate/250 (at least
4) to sample_rate/50 (at most n/2 - 2) are searched, i.e. pitches 250 Hz
down to 50 Hz; the peak is refined by a parabola through the powers.
When no lag holds any power, the peak is taken at lag 3: pitch =
sample_rate / 3.

Returns PitchEstimate(peak_power, pitch, mistuning), mistuning in
[-pitch/4, 3 pitch/4).)doc");

  m.def(
      "analysis_window",
      [](int n) {
        // Any length in this range is allowed, not just powers of two; the upper bound keeps the
        // cast below exact.
        if (n < 1 || n > largest_count) {
          throw py::value_error("analysis_window: n must be 1 to 32767, not " + std::to_string(n));
        }
        // Created uninitialised and filled in place by the library. For n = 4 the values are 0, 1,
        // 2, 1 up to rounding, from 1 - cos(pi i / 2).
        py::array_t<float> window(n);
        pitchshift::fill_analysis_window(static_cast<std::int16_t>(n), window.mutable_data());
        return window;
      },
      py::arg("n"),
      R"doc(The window block_track weighs its blocks with, n float32 values:

    w[i] = 1 - cos(pi * 2.0 * i / n),

a periodic Hann window at twice the usual height (w[0] = 0, w[n/2] = 2),
with the float32 pi 0x40490FDA. spectral_correlation(block,
analysis_window(len(block))) is the sequence block_track estimates from.)doc");

  m.def(
      "default_pitch_block_size",
      [](double sample_rate) {
        // At 8000 Hz a pitch of 50 Hz has a lag of 160 samples. Lags go up to n/2 - 2, which is
        // 126 for n = 256 and 254 for n = 512, so 512 is the answer. A rate that is positive and
        // finite but out of range gives 0, not an error.
        return pitchshift::default_pitch_block_size(
            sample_rate_of(sample_rate, "default_pitch_block_size"));
      },
      py::arg("sample_rate"),
      R"doc(The block size block_track takes when size is None: the smallest power of
two whose lag band reaches down to 50 Hz at this rate (512 at 8000 Hz, 2048
at 44100 and 48000 Hz); 0 outside 1000 .. 768000 Hz or when no size up to
16384 reaches 50 Hz.)doc");

  // The py::arg entries are matched to the parameters of contour by position, so both lists have
  // to keep the same order. A None for an optional parameter arrives as an empty optional.
  m.def("pitch_track", &contour, py::arg("x"), py::arg("sample_rate"), py::arg("min_hz") = 50.0,
        py::arg("max_hz") = py::none(), py::arg("hop_ms") = 10.0, py::arg("frame_ms") = py::none(),
        py::arg("size") = py::none(), py::arg("hop") = py::none(),
        R"doc(The pitch contour of a whole signal, the rows of the pitchshift program.

x            float32 samples
sample_rate  Hz, 1000 .. 768000 (rounded to float32)
min_hz       lowest pitch searched
max_hz       highest; None: 1000 Hz, or a quarter of the rate if lower
hop_ms       frame to frame, rounded to whole samples
frame_ms     frame length; None: 3 periods of min_hz (at least 2)
size, hop    the exact blocks beside the contour, as for block_track

Every hop, a frame of normalised autocorrelation candidates; a path through
them over time, in which octave jumps and voicing changes cost, gives the
voicing and the pitch. Beside each frame: the block of block_track whose
centre is nearest the frame's centre.

Returns a structured array with one row per frame and the fields
    time         float64, s: the frame's centre
    pitch        float32, Hz; NaN when unvoiced
    voiced       bool
    confidence   float32, 0 .. 1: normalised correlation at the period
    block_time   float64, s: the exact block's first sample
    block_pitch  float32, Hz; NaN when the block is silent
    mistuning    float32, Hz; NaN when the block is silent
    peak_power   float32
    silent       bool, the exact block has no power at any searched lag
    nonfinite    bool, the frame holds NaN or infinite samples (read as 0)
Bad settings raise ValueError naming the setting and the reason.)doc");

  // Bound to the function track above; the Python name block_track is also the one its error
  // messages use.
  m.def("block_track", &track, py::arg("x"), py::arg("sample_rate"), py::arg("size") = py::none(),
        py::arg("hop") = py::none(),
        R"doc(The exact block track of a whole signal: spectral_correlation with
analysis_window and estimate_pitch on successive blocks.

x            float32 samples
sample_rate  Hz, 1000 .. 768000 (rounded to float32)
size         samples per block, a power of two from 16 to 16384 whose lag
             band holds at least one lag; None: default_pitch_block_size
hop          samples from one block's start to the next, 1 or more;
             None: size // 2. A hop above size skips the samples between.

One frame per whole block; a last block the signal does not fill is not
analysed. Pitches of 250 Hz down to 50 Hz are searched (lags sample_rate/250,
at least 4, to sample_rate/50, at most size/2 - 2), one per block. A block
with no power at any searched lag (digital silence) is marked silent, with
pitch, mistuning and peak power 0.

Returns a structured array with one row per frame and the fields
    time        float64, s: the block's first sample / sample_rate
    pitch       float32, Hz
    mistuning   float32, Hz, in [-pitch/4, 3 pitch/4)
    peak_power  float32, |s|^2 at the interpolated peak
    silent      bool
Bad settings raise ValueError naming the setting and the reason.)doc");

  // ---- TransformPlan -------------------------------------------------------
  py::class_<plan_handle> transform_plan(m, "TransformPlan", R"doc(
One transform size with its twiddles formed once, for many blocks of that
size: the same bits as fft, ifft_bitrev, spectral_correlation and
estimate_pitch, without forming the twiddles anew in every call.

A plan never changes once made: one plan may serve any number of threads
at once (every method releases the GIL).
)doc");
  transform_plan
      .def(py::init([](int n) {
             // The same rule as transform_size, applied to a plain number. Testing n < 2 first
             // also keeps 0 and negative numbers away from the bit test.
             if (n < 2 || n > largest_transform || (n & (n - 1)) != 0) {
               throw py::value_error(
                   "TransformPlan: n must be a power of two from 2 to 16384, "
                   "not " +
                   std::to_string(n));
             }
             // The twiddles are formed here, once. Copies of the handle share the plan through the
             // pointer, and const keeps it unchanged while several threads read it.
             return plan_handle{std::make_shared<const pitchshift::transform_plan>(n)};
           }),
           py::arg("n"), "A plan for transforms of n points, a power of two from 2 to 16384.")
      .def_property_readonly(
          "size", [](const plan_handle& self) { return self.plan->size(); },
          "The transform size n.")
      .def(
          "fft",
          [](const plan_handle& self, const complex64_array& x) {
            return self.transformed(x, "TransformPlan.fft", planned_fft);
          },
          py::arg("x"),
          "fft(x) for a complex64 array of the plan's size: a new array in bit-reversed order.")
      .def(
          "ifft_bitrev",
          [](const plan_handle& self, const complex64_array& x) {
            return self.transformed(x, "TransformPlan.ifft_bitrev", planned_ifft_bitrev);
          },
          py::arg("x"),
          "ifft_bitrev(x) for a complex64 spectrum of the plan's size in bit-reversed order.")
      .def(
          "spectral_correlation",
          [](const plan_handle& self, const float32_array& x, const float32_array& window) {
            const windowed_block block =
                self.block(x, window, "TransformPlan.spectral_correlation");
            // Buffers apart from the samples, each of the plan's size. The AVX-512 correlation can
            // run the window inside its first stage only when the output does not overlay the
            // block.
            complex_pair pair(block.samples.size());
            {
              py::gil_scoped_release release;
              // The vectors convert to spans, so no pointer or length is passed by hand; the
              // lengths agree because block checked them against the plan.
              pitchshift::spectral_correlation(*self.plan, block.samples, block.weights, pair.re,
                                               pair.im);
            }
            return pair.to_array();
          },
          py::arg("x"), py::arg("window"),
          "spectral_correlation(x, window) for float32 arrays of the plan's size.")
      .def(
          "pitch_of_block",
          [result_type](const plan_handle& self, const float32_array& x,
                        const float32_array& window, double sample_rate) {
            const std::string where = "TransformPlan.pitch_of_block";
            const windowed_block block = self.block(x, window, where);
            // Checked after the block, while the GIL is held, so a bad rate raises before any
            // transform is run.
            const float rate = sample_rate_of(sample_rate, where);
            // The estimate may read six entries of a shorter sequence.
            complex_pair pair(std::max<std::size_t>(block.samples.size(), 6));
            pitchshift::pitch_estimate found{};
            {
              py::gil_scoped_release release;
              // For plans of 2 and 4 points the two work arrays have 6 entries and so are longer
              // than the block; from 8 points on they have the plan's size.
              found = pitchshift::pitch_of_block(*self.plan, block.samples, block.weights, rate,
                                                 pair.re, pair.im);
            }
            // Only the estimate is returned. The sequence in pair is dropped, because entries the
            // estimate does not read may be left unfinished in it.
            return result_type(found.peak_power, found.pitch, found.mistuning);
          },
          py::arg("x"), py::arg("window"), py::arg("sample_rate"),
          R"doc(estimate_pitch(spectral_correlation(x, window), sample_rate), in one call
that skips the entries of the sequence the estimate never reads; the same
PitchEstimate. x and window are float32 arrays of the plan's size.)doc")
      .def("__repr__", [](const plan_handle& self) {
        return "TransformPlan(" + std::to_string(self.plan->size()) + ")";
      });

  // ---- FrequencyShifter ----------------------------------------------------
  py::class_<shifter> frequency_shifter(m, "FrequencyShifter", R"doc(
Single-sideband frequency shifter of one signal: every component moves by
the same number of cycles per sample.

shift is in cycles per sample (Hz / sample rate); positive moves up. The
band filter's record follows the shift of the last reset, the phase step
the latest shift set. Chain: band filter (10 samples), in-phase path
delayed 15 samples and Hilbert quadrature path (15 samples), mixed by a
phasor turning 2 pi shift radians per sample.

Delay: the output lags the input by 25 samples (FrequencyShifter.delay);
from sample 50 after a reset it no longer depends on the cleared state.
Blocks of any length give the same bits as one call over the whole
signal. copy.copy(s) continues the signal exactly as s would. process
releases the GIL; one object serves one thread at a time (a second
thread's call raises RuntimeError), distinct objects run in parallel.
)doc");
  // Set on the class, so FrequencyShifter.delay can be read without making an object.
  frequency_shifter.attr("delay") = pitchshift::shifter_delay;
  frequency_shifter
      .def(py::init([](double shift) {
             // served_shift comes first: a shift that is not finite or too large raises before a
             // shifter exists.
             return shifter(pitchshift::frequency_shifter(served_shift(shift, "FrequencyShifter")));
           }),
           py::arg("shift") = 0.0,
           "A new signal shifted by shift cycles per sample (Hz / sample rate), at most 0.16\n"
           "either way; a larger one raises ValueError.")
      .def_static(
          "from_hz",
          [](double hz, double sample_rate) {
            const std::string where = "FrequencyShifter.from_hz";
            // Hz and rate are checked apart from each other, so the error names the argument that
            // is wrong rather than their quotient.
            const float f = finite_float(hz, where, "hz");
            const float rate = sample_rate_of(sample_rate, where);
            // The division is done in the extended type and stored as a float afterwards. For 20
            // Hz at 8000 Hz this gives 0.0025 cycles per sample.
            const float cycles = pitchshift::store(pitchshift::ext(f) / pitchshift::ext(rate));
            // served_shift is not used here because its message speaks of cycles per sample, while
            // this one gives the limit in Hz at the caller's rate: 0.16 x 8000 = 1280. The negated
            // form refuses a quotient that is infinite too.
            if (!(std::fabs(static_cast<double>(cycles)) <= pitchshift::largest_shift)) {
              throw py::value_error(where + ": hz " + std::string(py::str(py::float_(hz))) +
                                    " is beyond what the chain serves at " +
                                    std::string(py::str(py::float_(rate))) + " Hz: up to " +
                                    shortest(static_cast<float>(pitchshift::largest_shift *
                                                                static_cast<double>(rate))) +
                                    " Hz either way (0.16 of the sample rate)");
            }
            return shifter(pitchshift::frequency_shifter(cycles));
          },
          py::arg("hz"), py::arg("sample_rate"),
          R"doc(A new signal shifted by hz at sample_rate: shift = hz / sample_rate, both
rounded to float32 first and divided in extended precision, as the
pitchshift program's --hz does with --bench-chain (its default shifter is
RecordingShifter). Shifts beyond 0.16 of the rate raise ValueError.)doc")
      .def(
          "reset",
          [](shifter& self, std::optional<double> shift) {
            self.with("FrequencyShifter.reset", [&](pitchshift::frequency_shifter& s) {
              // With None the present shift is used, the one from the latest set_shift included,
              // so the band filter's record catches up with it. A shift that is refused raises
              // before s.reset is reached, and the object keeps its state.
              s.reset(shift ? served_shift(*shift, "FrequencyShifter.reset") : s.shift());
            });
          },
          py::arg("shift") = std::nullopt,
          R"doc(Starts a new signal: clears the delays, turns the phasor back to (1, 0),
chooses the band filter's record and the phase step from shift (the current
shift when None).)doc")
      .def(
          "set_shift",
          [](shifter& self, double shift) {
            // Checked before the object is entered, so a refused value neither takes the flag nor
            // changes the running signal.
            const float f = served_shift(shift, "FrequencyShifter.set_shift");
            self.with("FrequencyShifter.set_shift",
                      [&](pitchshift::frequency_shifter& s) { s.set_shift(f); });
          },
          py::arg("shift"),
          "Changes the phase step for the samples that follow; the band filter keeps the\n"
          "record of the last reset.")
      .def_property_readonly(
          "shift", [](const shifter& self) { return self.peek().shift(); },
          "The latest shift set, cycles per sample (a float32 value).")
      .def(
          "process",
          [](shifter& self, const float32_array& x, const float32_array_or_none& out) {
            return self.process(x, out, "FrequencyShifter.process");
          },
          py::arg("x"), py::arg("out") = py::none(),
          R"doc(Shifts the float32 samples x, any length, continuing the signal.

Returns the shifted samples, 25 samples behind the input: a new float32
array, or out (float32, same length, writable; it may be x itself for
in-place work, but may not overlap it otherwise).)doc")
      .def("__repr__", [](const shifter& self) {
        // Prints the float32 in its shortest form, so a shift given as 0.0025 reads 0.0025 here
        // and not as the longer decimal of its double.
        return "FrequencyShifter(shift=" + shortest(self.peek().shift()) + ")";
      });
  add_copies<shifter>(frequency_shifter);

  // ---- RecordingShifter ----------------------------------------------------
  py::class_<recording> recording_shifter(m, "RecordingShifter", R"doc(
Single-sideband frequency shifter for recordings: every component of one
signal moves by shift_hz Hz, over the whole audio band, at any rate.

RecordingShifter(shift_hz, sample_rate): sample_rate finite and positive,
|shift_hz| below sample_rate / 2 (ValueError otherwise). An allpass pair
with 90 degrees between its branches and a 64-bit phase accumulator, in
double: the other sideband stays at least other_sideband_db (100 dB) down
from band_low_hz(rate) = max(20, 0.0002 rate) to band_high_hz(rate) =
0.45 rate, the wanted tone keeps its level, and the level does not drift
over any length of signal. Components moved below 0 Hz fold back, those
moved above half the rate alias.

Delay: depends on the frequency (group_delay(frequency_hz, rate) gives it
in samples: about 32 at 0.02 of the rate, 1030 at 0.0005). Blocks of any
length give the same bits as one call over the whole signal. copy.copy(s)
continues the signal exactly as s would. process releases the GIL; one
object serves one thread at a time, distinct objects run in parallel.
)doc");
  recording_shifter.attr("other_sideband_db") = pitchshift::recording_shifter::other_sideband_db;
  recording_shifter
      .def(py::init([](double shift_hz, double sample_rate) {
             // The library itself tests the rate and the shift against it; named_errors puts the
             // Python class name in front of its reason.
             return named_errors("RecordingShifter", [&] {
               return recording(pitchshift::recording_shifter(shift_hz, sample_rate));
             });
           }),
           py::arg("shift_hz"), py::arg("sample_rate"),
           "A new signal at sample_rate shifted by shift_hz.")
      .def_static("band_low_hz", &pitchshift::recording_shifter::band_low_hz,
                  py::arg("sample_rate"), "Lower edge of the band, Hz.")
      .def_static("band_high_hz", &pitchshift::recording_shifter::band_high_hz,
                  py::arg("sample_rate"), "Upper edge of the band, Hz.")
      .def_static("group_delay", &pitchshift::recording_shifter::group_delay,
                  py::arg("frequency_hz"), py::arg("sample_rate"),
                  "Group delay in samples at a frequency.")
      .def(
          "reset",
          [](recording& self) {
            // with also guards calls this short: a reset in the middle of another thread's process
            // would clear filters that are in use.
            self.with("RecordingShifter.reset",
                      [](pitchshift::recording_shifter& s) { s.reset(); });
          },
          "Starts a new signal: clears the filters, turns the phase back to 0.")
      .def(
          "set_shift",
          [](recording& self, double shift_hz) {
            const char* const where = "RecordingShifter.set_shift";
            self.with(where, [&](pitchshift::recording_shifter& s) {
              // named_errors sits inside with, so the ValueError it raises passes through with,
              // whose guard then clears the flag; the object stays usable after a refused shift.
              named_errors(where, [&] { s.set_shift(shift_hz); });
            });
          },
          py::arg("shift_hz"), "Changes the shift for the samples that follow; the phase goes on.")
      .def_property_readonly(
          "shift_hz", [](const recording& self) { return self.peek().shift_hz(); },
          "The shift, Hz.")
      .def_property_readonly(
          "sample_rate", [](const recording& self) { return self.peek().sample_rate(); },
          "The sample rate, Hz.")
      .def(
          "process",
          [](recording& self, const float32_array& x, const float32_array_or_none& out) {
            return self.process(x, out, "RecordingShifter.process");
          },
          py::arg("x"), py::arg("out") = py::none(),
          R"doc(Shifts the float32 samples x, any length, continuing the signal.

Returns the shifted samples: a new float32 array, or out (float32, same
length, writable; it may be x itself, but may not overlap it otherwise).)doc")
      .def("__repr__", [](const recording& self) {
        return "RecordingShifter(shift_hz=" + std::to_string(self.peek().shift_hz()) +
               ", sample_rate=" + std::to_string(self.peek().sample_rate()) + ")";
      });
  add_copies<recording>(recording_shifter);

  // ---- HilbertTransformer --------------------------------------------------
  py::class_<hilbert> hilbert_transformer(m, "HilbertTransformer", R"doc(
Hilbert transformer of one signal: a 31-tap antisymmetric FIR filter whose
non-zero taps lie at the odd distances 1, 3, ..., 15 from its centre.

For cos(2 pi f n) it yields -A(f) sin(2 pi f (n - 15)): the NEGATIVE of the
ideal transform, delayed by 15 samples (HilbertTransformer.delay), with
A(f) within 1 +- 0.025 for 0.03 <= f <= 0.47 cycles per sample and 0 at
f = 0 and f = 0.5. Blocks of any length give the same bits as one call.
copy.copy continues identically; process releases the GIL; one object
serves one thread at a time.
)doc");
  hilbert_transformer.attr("delay") = pitchshift::hilbert_delay;
  // Uses the default constructor of guarded, which needs a wrapped type that can be made without
  // arguments. The other three classes are built from a shift and go through the explicit
  // constructor.
  hilbert_transformer.def(py::init<>(), "A new signal: the 30 kept samples are zeros.")
      .def(
          "reset",
          [](hilbert& self) {
            self.with("HilbertTransformer.reset",
                      [](pitchshift::hilbert_transformer& h) { h.reset(); });
          },
          "Starts a new signal: the kept samples become zeros.")
      .def(
          "process",
          [](hilbert& self, const float32_array& x, const float32_array_or_none& out) {
            return self.process(x, out, "HilbertTransformer.process");
          },
          py::arg("x"), py::arg("out") = py::none(),
          R"doc(Filters the float32 samples x, any length, continuing the signal.

Returns the negative Hilbert transform delayed by 15 samples: a new float32
array, or out (float32, same length, writable; x itself allowed).)doc")
      .def("__repr__", [](const hilbert&) { return std::string("HilbertTransformer()"); });
  add_copies<hilbert>(hilbert_transformer);

  // ---- BandFilter ----------------------------------------------------------
  py::class_<band> band_filter(m, "BandFilter", R"doc(
Band filter of one signal: one of seven 21-tap linear-phase FIR filters,
chosen at the start of the signal from the frequency shift that will follow.

High-pass records serve downward shifts, low-pass records upward ones and a
band-pass record small shifts of either sign, so that the pass band, moved
by the shift, stays inside 0 .. 0.5 cycles per sample. The record is the
first whose bound is not below shift (cycles per sample, compared as
float32), record 6 above 0.12. Every record delays by exactly 10 samples
(BandFilter.delay). Blocks of any length give the same bits as one call.
copy.copy continues identically; process releases the GIL; one object
serves one thread at a time.
)doc");
  band_filter.attr("delay") = pitchshift::band_delay;
  band_filter
      .def(py::init([](double shift) {
             // Only finiteness is asked for, with no limit of 0.16 as in FrequencyShifter, because
             // every finite shift has a record: those above 0.12 get record 6.
             return band(pitchshift::band_limiter(finite_float(shift, "BandFilter", "shift")));
           }),
           py::arg("shift") = 0.0,
           "A new signal for a shift of shift cycles per sample: its record, a cleared\n"
           "delay line.")
      .def(
          "reset",
          [](band& self, std::optional<double> shift) {
            const bool keep = !shift;
            // The shift is checked before the object is entered. The 0 stands in when the record
            // is to be kept and is not used on that path.
            const float f = keep ? 0.0f : finite_float(*shift, "BandFilter.reset", "shift");
            self.with("BandFilter.reset", [&](pitchshift::band_limiter& b) {
              if (keep) {
                const auto record = b.record();
                // Without a shift the filter is made anew from the bound of its present record.
                // The record chosen is the first whose bound is not below the shift, so the bound
                // itself leads back to the same record, and the new object starts with a cleared
                // delay line.
                b = pitchshift::band_limiter(pitchshift::filter_bank[record].bound);
              } else {
                b.reset(f);
              }
            });
          },
          py::arg("shift") = std::nullopt,
          R"doc(Starts a new signal: chooses the record for shift and clears the delay
line. With shift None the record stays as it is.)doc")
      .def_property_readonly(
          "record", [](const band& self) { return self.peek().record(); },
          "Index 0 .. 6 of the record chosen at the last reset.")
      .def(
          "process",
          [](band& self, const float32_array& x, const float32_array_or_none& out) {
            return self.process(x, out, "BandFilter.process");
          },
          py::arg("x"), py::arg("out") = py::none(),
          R"doc(Filters the float32 samples x, any length, continuing the signal.

Returns the filtered samples, delayed by 10: a new float32 array, or out
(float32, same length, writable; x itself allowed).)doc")
      .def("__repr__", [](const band& self) {
        // Shows the record and not the shift, since the record is what the filter works with from
        // its last reset on.
        return "BandFilter(record=" + std::to_string(self.peek().record()) + ")";
      });
  add_copies<band>(band_filter);

  // ---- Carrier offset ------------------------------------------------------
  // Kept in one block: estimate_offset and OffsetEstimator.
  add_offset_estimator(m);
}
