// Writes the inputs and outputs of the library's routines and objects to one
// file, for the Python module's tests to compare with bit for bit.
//
// The file is a sequence of records: a 32-bit name length, the name, a type
// letter ('f' float32, 'd' float64, 'i' int32), a 32-bit count and the
// values, all in the machine's byte order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <pitchshift/analysis_window.h>
#include <pitchshift/pitchshift.h>

#include "../test_values.h"

namespace {

// Owns the open file, so copying is deleted: two owners would close it twice. Write errors are
// remembered rather than reported one by one, and close() gives the verdict for the whole file.
// The destructor closes the file when close() was not reached.
class fixture_file {
 public:
  explicit fixture_file(const char* path) : file_(std::fopen(path, "wb")) {}
  fixture_file(const fixture_file&) = delete;
  fixture_file& operator=(const fixture_file&) = delete;
  ~fixture_file() {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool is_open() const { return file_ != nullptr; }
  bool close() {
    // The fclose comes first in the expression so that the file is closed even after a failed
    // write. Its own result counts too, because buffered data may reach the disk only now.
    const bool ok = std::fclose(file_) == 0 && !failed_;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    return ok;
  }

  void add(const std::string& name, std::span<const float> values) { put(name, 'f', values); }
  void add(const std::string& name, std::span<const double> values) { put(name, 'd', values); }
  void add(const std::string& name, std::span<const std::int32_t> values) {
    put(name, 'i', values);
  }

 private:
  // Writes one record without padding: the name "ab" with two floats takes 4 + 2 + 1 + 4 + 8 = 19
  // bytes. The letter is the reader's only clue to the width of a value, so it must match T, which
  // the add overloads see to. An empty list is valid and writes a count of 0.
  template <class T>
  void put(const std::string& name, char type, std::span<const T> values) {
    const auto name_length = static_cast<std::uint32_t>(name.size());
    const auto count = static_cast<std::uint32_t>(values.size());
    // Once set, the flag stays set, so a later write that succeeds cannot hide an earlier failure.
    failed_ |= std::fwrite(&name_length, sizeof name_length, 1, file_) != 1;
    failed_ |= std::fwrite(name.data(), 1, name.size(), file_) != name.size();
    failed_ |= std::fwrite(&type, 1, 1, file_) != 1;
    failed_ |= std::fwrite(&count, sizeof count, 1, file_) != 1;
    failed_ |= std::fwrite(values.data(), sizeof(T), values.size(), file_) != values.size();
  }

  std::FILE* file_;
  bool failed_ = false;
};

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> out(n);
  for (auto& v : out) v = values.next();
  return out;
}

// A falling sawtooth of the given period with a little noise on top.
std::vector<float> noisy_sawtooth(std::size_t n, int period, std::uint32_t seed) {
  test_values values(seed);
  std::vector<float> out(n);
  for (std::size_t t = 0; t < n; ++t) {
    // The phase runs from 0 to just under 1, so with period 40 the tone falls from 0.5 to -0.475
    // and then jumps back. The period must be positive, as it is a divisor.
    const auto phase = static_cast<float>(t % period) / static_cast<float>(period);
    out[t] = 0.5f - phase + 0.01f * values.next();
  }
  return out;
}

// Divides by n and not n - 1, which makes the window periodic: it is 0 at the start and 1 at n/2,
// but the last value is not 0. For n = 16 it is about 0.038, the same as the second.
std::vector<float> hann_window(std::size_t n) {
  std::vector<float> w(n);
  for (std::size_t t = 0; t < n; ++t) {
    w[t] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(t) /
                                                   static_cast<double>(n)));
  }
  return w;
}

using transform_routine = void (*)(std::int16_t, float*, float*);

// The routines work in place, so the inputs have to be recorded before the call. The size is part
// of the record names, which keeps the runs of one routine apart.
void add_transform(fixture_file& file, const char* name, transform_routine routine, int n,
                   std::uint32_t seed) {
  const std::string prefix = std::string(name) + "/" + std::to_string(n);
  auto re = noise(n, seed);
  auto im = noise(n, seed + 1);
  file.add(prefix + "/re_in", re);
  file.add(prefix + "/im_in", im);
  routine(static_cast<std::int16_t>(n), re.data(), im.data());
  file.add(prefix + "/re_out", re);
  file.add(prefix + "/im_out", im);
}

void add_magnitudes(fixture_file& file) {
  auto a = noise(256, 11);
  auto b = noise(256, 12);
  // Equal sizes, zeros and large values take their own branches.
  for (int i = 0; i < 16; ++i) b[i] = -a[i];
  for (int i = 16; i < 24; ++i) a[i] = 0.0f;
  // The square of a value near 1e30 is about 1e60, far above the largest float of about 3.4e38.
  for (int i = 24; i < 40; ++i) a[i] *= 1e30f;
  std::vector<float> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = pitchshift::approx_magnitude(a[i], b[i]);
  file.add("approx_magnitude/a", a);
  file.add("approx_magnitude/b", b);
  file.add("approx_magnitude/out", out);
}

// The correlation of a noisy tone and the estimate read from it.
void add_correlation(fixture_file& file, int n, int period, float sample_rate) {
  const std::string prefix = "spectral_correlation/" + std::to_string(n);
  const auto x = noisy_sawtooth(n, period, 21);
  const auto w = hann_window(n);
  std::vector<float> re(n);
  std::vector<float> im(n);
  pitchshift::spectral_correlation(static_cast<std::int16_t>(n), x.data(), w.data(), re.data(),
                                   im.data());
  file.add(prefix + "/x", x);
  file.add(prefix + "/window", w);
  file.add(prefix + "/re_out", re);
  file.add(prefix + "/im_out", im);

  // Holds the power, the pitch and the mistuning, in the order of the output arguments.
  float estimate[3];
  pitchshift::estimate_pitch(static_cast<std::int16_t>(n), re.data(), im.data(), sample_rate,
                             &estimate[0], &estimate[1], &estimate[2]);
  // A record takes a list of values, so a single number goes in as an array of one.
  const float rate[] = {sample_rate};
  file.add(prefix + "/sample_rate", rate);
  file.add(prefix + "/estimate", estimate);
}

// Sequences of noise: the peak falls anywhere, in any quadrant.
void add_noise_estimates(fixture_file& file) {
  const int n = 512;
  for (std::uint32_t seed = 31; seed < 39; ++seed) {
    const std::string prefix = "estimate_pitch/noise" + std::to_string(seed);
    const auto re = noise(n, seed);
    const auto im = noise(n, seed + 100);
    float estimate[3];
    pitchshift::estimate_pitch(n, re.data(), im.data(), 8000.0f, &estimate[0], &estimate[1],
                               &estimate[2]);
    file.add(prefix + "/re", re);
    file.add(prefix + "/im", im);
    file.add(prefix + "/estimate", estimate);
  }
}

// Feeds an object a signal in uneven blocks, as a streaming caller would.
template <class Object>
std::vector<float> in_blocks(Object& object, const std::vector<float>& in) {
  static constexpr std::size_t block_sizes[] = {1, 1023, 1024, 1025, 7, 300};
  std::vector<float> out(in.size());
  std::size_t done = 0;
  for (std::size_t i = 0; done < in.size(); ++i) {
    const auto m = std::min(block_sizes[i % std::size(block_sizes)], in.size() - done);
    object.process(std::span<const float>(in).subspan(done, m), std::span(out).subspan(done, m));
    done += m;
  }
  return out;
}

constexpr std::size_t signal_length = 5000;

void add_shifters(fixture_file& file) {
  // 0.15 takes the outermost record (above 0.12) within the module's limit.
  const float shifts[] = {0.0125f, -0.03f, 0.15f, -0.004f};
  for (std::size_t c = 0; c < std::size(shifts); ++c) {
    const std::string prefix = "frequency_shifter/" + std::to_string(c);
    const auto x = noise(signal_length, 41 + c);
    pitchshift::frequency_shifter shifter(shifts[c]);
    const float shift[] = {shifts[c]};
    file.add(prefix + "/shift", shift);
    file.add(prefix + "/x", x);
    file.add(prefix + "/out", in_blocks(shifter, x));
  }

  // A change of shift halfway, then a reset to a third shift with a new signal.
  const float first = 0.01f;
  const float second = -0.02f;
  const float third = 0.05f;
  const std::size_t change_at = 2345;
  const auto x = noise(signal_length, 51);
  pitchshift::frequency_shifter shifter(first);
  std::vector<float> out(signal_length);
  shifter.process(std::span(x).first(change_at), std::span(out).first(change_at));
  shifter.set_shift(second);
  shifter.process(std::span(x).subspan(change_at), std::span(out).subspan(change_at));
  // The position of the change is stored as a float beside the shifts. This is exact, as float
  // holds whole numbers up to 2^24 exactly.
  const float changes[] = {first, second, third, static_cast<float>(change_at)};
  file.add("frequency_shifter/change/shifts", changes);
  file.add("frequency_shifter/change/x", x);
  file.add("frequency_shifter/change/out", out);
  // Reuses the shifter that has already run instead of making a new one, so the next output also
  // shows anything a reset would leave behind.
  shifter.reset(third);
  const auto after = noise(signal_length, 52);
  file.add("frequency_shifter/change/x_after_reset", after);
  file.add("frequency_shifter/change/out_after_reset", in_blocks(shifter, after));
}

// The recording shifter: 44100 Hz shifted by -123.5 Hz, in the fixture's
// blocks.
void add_recording(fixture_file& file) {
  const auto x = noise(signal_length, 71);
  pitchshift::recording_shifter shifter(-123.5, 44100.0);
  file.add("recording_shifter/x", x);
  file.add("recording_shifter/out", in_blocks(shifter, x));
}

void add_hilbert(fixture_file& file) {
  const auto x = noise(signal_length, 61);
  pitchshift::hilbert_transformer hilbert;
  file.add("hilbert_transformer/x", x);
  file.add("hilbert_transformer/out", in_blocks(hilbert, x));
}

// One signal per record: each record's bound chooses it exactly; a shift
// beyond the last bound chooses record 6, one below all bounds record 0.
void add_band_filters(fixture_file& file) {
  std::vector<float> shifts;
  shifts.reserve(pitchshift::filter_bank.size() + 2);
  for (const auto& record : pitchshift::filter_bank) shifts.push_back(record.bound);
  shifts.push_back(0.3f);
  shifts.push_back(-0.4f);
  std::vector<std::int32_t> records;
  for (std::size_t c = 0; c < shifts.size(); ++c) {
    const std::string prefix = "band_filter/" + std::to_string(c);
    const auto x = noise(signal_length, 71 + c);
    pitchshift::band_limiter band(shifts[c]);
    // Asks the object which record it chose, so the fixture holds the actual choice and not an
    // index worked out here.
    records.push_back(band.record());
    file.add(prefix + "/x", x);
    file.add(prefix + "/out", in_blocks(band, x));
  }
  file.add("band_filter/shifts", shifts);
  file.add("band_filter/records", records);
}

void add_windows(fixture_file& file) {
  for (const int n : {16, 512, 2048}) {
    std::vector<float> w(n);
    pitchshift::fill_analysis_window(static_cast<std::int16_t>(n), w.data());
    file.add("analysis_window/" + std::to_string(n), w);
  }
}

// Default block sizes across the tracker's range and beyond its ends.
void add_default_sizes(fixture_file& file) {
  const float rates[] = {999.0f,   1000.0f,  6400.0f,   8000.0f,   22050.0f,  44100.0f,
                         48000.0f, 96000.0f, 409000.0f, 500000.0f, 768000.0f, 768001.0f};
  std::vector<std::int32_t> sizes;
  sizes.reserve(std::size(rates));
  for (const float rate : rates) sizes.push_back(pitchshift::default_pitch_block_size(rate));
  file.add("default_pitch_block_size/rates", rates);
  file.add("default_pitch_block_size/sizes", sizes);
}

// Tracks of a tone with a silent stretch in the middle, with the default
// settings, overlapping blocks and blocks with gaps between them.
void add_tracks(fixture_file& file) {
  auto x = noisy_sawtooth(12000, 53, 81);
  // The 2000 zeros are longer than size + hop - 1 for each setting, at most 1024 + 300 - 1 = 1323,
  // so each track contains a block of nothing but zeros.
  std::fill(x.begin() + 5000, x.begin() + 7000, 0.0f);
  file.add("pitch_track/x", x);
  struct setting {
    int size;
    int hop;
  };
  // Zeros ask for the defaults, 512 and 256 at 8000 Hz. The second setting overlaps its blocks by
  // 724 samples, and the third leaves 188 samples unread between blocks.
  const setting settings[] = {{0, 0}, {1024, 300}, {512, 700}};
  for (std::size_t c = 0; c < std::size(settings); ++c) {
    const auto frames = pitchshift::track_pitch(x, 8000.0f, settings[c].size, settings[c].hop);
    // A record has one value type, so the frames are split into five lists of equal length in
    // which index i belongs to frame i. The silent flag becomes 0 or 1 as an int32, since the
    // format has no letter for a bool.
    std::vector<double> time;
    std::vector<float> pitch;
    std::vector<float> mistuning;
    std::vector<float> peak_power;
    std::vector<std::int32_t> silent;
    for (const auto& frame : frames) {
      time.push_back(frame.time_s);
      pitch.push_back(frame.pitch_hz);
      mistuning.push_back(frame.mistuning_hz);
      peak_power.push_back(frame.peak_power);
      silent.push_back(frame.silent ? 1 : 0);
    }
    const std::string prefix = "pitch_track/" + std::to_string(c);
    // Stores the settings as passed, zeros included, so a reader can make the same call.
    const std::int32_t size_and_hop[] = {settings[c].size, settings[c].hop};
    file.add(prefix + "/size_and_hop", size_and_hop);
    file.add(prefix + "/time", time);
    file.add(prefix + "/pitch", pitch);
    file.add(prefix + "/mistuning", mistuning);
    file.add(prefix + "/peak_power", peak_power);
    file.add(prefix + "/silent", silent);
  }
}

}  // namespace

// Returns 2 for wrong usage and 1 when the file cannot be opened or written. The sections do not
// depend on each other, so their order decides only the order of the records.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  fixture_file file(argv[1]);
  if (!file.is_open()) {
    std::perror(argv[1]);
    return 1;
  }
  // 16384 is the largest power of two that the routines' 16-bit size argument can hold.
  for (const int n : {2, 4, 16, 512, 16384}) {
    add_transform(file, "fft", pitchshift::fft, n, 1 + n);
    add_transform(file, "ifft_bitrev", pitchshift::ifft_bitrev, n, 2 + n);
    add_transform(file, "bit_reverse", pitchshift::bit_reverse, n, 3 + n);
  }
  add_magnitudes(file);
  add_correlation(file, 512, 40, 8000.0f);
  add_correlation(file, 2048, 32, 6400.0f);
  add_noise_estimates(file);
  add_shifters(file);
  add_recording(file);
  add_hilbert(file);
  add_band_filters(file);
  add_windows(file);
  add_default_sizes(file);
  add_tracks(file);
  // The one place where a failed write from any section above comes to light, so success must not
  // be returned before it.
  if (!file.close()) {
    std::fprintf(stderr, "%s: could not write the fixture\n", argv[1]);
    return 1;
  }
  return 0;
}
