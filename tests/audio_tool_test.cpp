// The pitchshift program run from a shell, as a user would, on recordings
// made at test time by sox and espeak-ng: pitch tracks, shifted tones
// measured with a long DFT, round trips, independent channels, kept
// formats, and every kind of bad input.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pitchshift/recording_shifter.h>

#include "audio_tool/integer_pcm.h"
#include "bench/tone_measure.h"

namespace {

namespace fs = std::filesystem;

// What one command line left behind. out and err are read back from files in binary, so carriage
// returns and trailing newlines survive and a test can compare the text exactly. When the 120 s of
// run() are used up, timeout(1) ends the command and status is 124.
struct shell_run {
  int status;  // exit status; -1 when killed by a signal
  std::string out;
  std::string err;
};

// Reads the whole file byte for byte; binary mode keeps line ends as they are. A file that cannot
// be opened gives the same empty string as an empty file, so a test that cares about the
// difference has to check that the file exists, for example through listing().
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory per test, with the program's directory first on PATH
// so that commands read as a user types them.
class work_dir {
 public:
  work_dir() {
    // mkdtemp overwrites the six X characters in place, so the pattern must sit in a writable
    // buffer and must end in them. The pointer it returns is that same buffer, and assigning it to
    // path_ copies the text before the local string goes away.
    std::string pattern = (fs::temp_directory_path() / "pitchshift-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    // Open to other users: one case runs the program as nobody.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  // The destructor deletes the directory, so a copy would remove it while the first object still
  // uses it. Exactly one work_dir stands for one directory.
  work_dir(const work_dir&) = delete;
  work_dir& operator=(const work_dir&) = delete;
  // The error_code overload keeps remove_all from throwing out of a destructor, which would end
  // the whole test program. A directory that cannot be removed is left where it is.
  ~work_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  // Absolute path as a string, as libsndfile wants it. The test process does not change its own
  // working directory, so a bare name that works inside run() would not be found by read_sound().
  // The name may hold a subdirectory, as in "up/a.wav".
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Runs a command line with sh in this directory; 120 s at most.
  shell_run run(const std::string& command) const {
    // Putting the directory of the program under test in front of PATH makes the word pitchshift
    // in a command mean that program, ahead of one installed on the machine. sox, espeak-ng and
    // the other tools are still found through the rest of PATH.
    const std::string program_dir = fs::path(PITCHSHIFT_PATH).parent_path().string();
    // The command goes into a script file instead of onto the sh -c line, so commands holding
    // single quotes, double quotes, pipes and $ need no second layer of escaping. The temporary
    // stream is destroyed at the end of this statement, which flushes and closes the file before
    // the shell reads it.
    std::ofstream(path_ / "command.sh") << command << "\n";
    // Both output files lie in the scratch directory while the command runs, so a command that
    // listed its directory would see them and command.sh. The names stdout.txt, stderr.txt and
    // command.sh are taken: a test file of that name would be overwritten and then removed.
    const std::string line = "cd '" + path_.string() + "' && PATH='" + program_dir +
                             "':\"$PATH\" timeout 120 sh command.sh >stdout.txt 2>stderr.txt";
    // std::system returns a wait status, not an exit code; WIFEXITED has to hold before
    // WEXITSTATUS means anything.
    const int raw = std::system(line.c_str());
    shell_run result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(path_ / "stdout.txt"),
                     read_text(path_ / "stderr.txt")};
    // The three helper files go before run() returns, so that listing() afterwards shows just what
    // the commands themselves left. Tests that look for leftover temporary files compare against
    // exact lists and depend on this.
    fs::remove(path_ / "stdout.txt");
    fs::remove(path_ / "stderr.txt");
    fs::remove(path_ / "command.sh");
    return result;
  }

  // Runs a command that must succeed (the tools that make the test files).
  void make(const std::string& command) const {
    // ASSERT_EQ needs a function returning void, and on failure it returns from make() alone: the
    // test is marked as failed, but its body goes on with the next statement. The status is that
    // of the last command on the line, so of several commands joined by ';' the last one decides.
    const shell_run r = run(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
  }

  // Names of the files left in the directory.
  std::vector<std::string> listing() const {
    // The top level of the directory is listed, without descending; a subdirectory counts as one
    // name. directory_iterator gives entries in no defined order, hence the sort, and the lists
    // that tests compare with must be in sorted order too.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// A sound file read whole with libsndfile, interleaved.
struct sound {
  // Value-initialized because sf_open, when reading, expects the format field to be 0 and fills in
  // the rest from the file.
  SF_INFO info{};
  std::vector<float> samples;

  // Picks one channel out of the interleaved samples. c counts from 0, while the program's
  // --channel option counts from 1. With two channels and c = 1 the loop takes samples 1, 3, 5 and
  // so on. A sound that failed to open has no samples, so the loop ends at once and the step does
  // not matter.
  std::vector<float> channel(int c) const {
    std::vector<float> one;
    for (std::size_t i = static_cast<std::size_t>(c); i < samples.size();
         i += static_cast<std::size_t>(info.channels)) {
      one.push_back(samples[i]);
    }
    return one;
  }
};

// The function returns a value, so it can use EXPECT but not ASSERT. A file that does not open
// fails the test and yields a sound without samples; callers that go on must cope with an empty
// vector.
sound read_sound(const std::string& path) {
  sound s;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (f == nullptr) return s;
  // The buffer is sized from the frame count in the header, which must therefore be a real length.
  // A stream without one reports SF_COUNT_MAX frames, and the test for such streams opens its file
  // by hand instead of calling this function.
  s.samples.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
  const sf_count_t got = sf_readf_float(f, s.samples.data(), s.info.frames);
  // Shrinks the vector to the frames that could be read, so no made-up zeros follow a short read.
  // info.frames keeps the header's count, so the two can differ for a damaged file.
  s.samples.resize(static_cast<std::size_t>(got * s.info.channels));
  sf_close(f);
  return s;
}

// The raw integers of a 16-bit file, to compare without any conversion.
std::vector<short> read_shorts(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return {};
  std::vector<short> v(static_cast<std::size_t>(info.frames * info.channels));
  // For 16-bit PCM libsndfile hands the stored integers over as they are. The clipping test relies
  // on that to recognize full-scale values, and the integer output test to get its input samples.
  sf_readf_short(f, v.data(), info.frames);
  sf_close(f);
  return v;
}

// ---- Spectra -------------------------------------------------------------------

// Amplitude of the component at freq Hz: a DFT at exactly that frequency of
// the Hann-windowed signal, scaled so that a unit sine gives 1. The
// window's sidelobes fall by 18 dB an octave, so components 10 Hz away do
// not leak into a measurement over seconds.
double amplitude_at(const std::vector<float>& x, double rate, double freq) {
  const std::size_t n = x.size();
  std::complex<double> sum = 0.0;
  double weight = 0.0;
  // Rotation per sample of the reference oscillator. Multiplying by it replaces a sine and a
  // cosine call for each sample, and freq need not be a multiple of rate / n as it would in an
  // FFT.
  const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * freq / rate);
  std::complex<double> phasor = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(n));
    sum += w * static_cast<double>(x[i]) * phasor;
    weight += w;
    phasor *= step;
    // Repeated multiplication lets rounding errors change the phasor's length a little at a time.
    // Bringing it back to length 1 after each 1024 samples keeps a sum over a hundred thousand
    // samples accurate enough to measure sidebands 90 dB down.
    if (i % 1024 == 1023) phasor /= std::abs(phasor);
  }
  // A real sine of amplitude A splits into two halves at +freq and -freq, and the sum picks up one
  // of them: |sum| is about A / 2 times the window's total weight. With A = 0.5 and n = 22000 the
  // weight is 11000, |sum| about 2750, and the result 2 * 2750 / 11000 = 0.5.
  return 2.0 * std::abs(sum) / weight;
}

// Frequency of the strongest component, from a zero-padded FFT (radix 2, in
// double: the shifter measurements' own, bench/tone_measure.h) of the
// Hann-windowed signal, refined by a parabola on the log
// magnitudes around the peak bin.
double strongest_frequency(const std::vector<float>& x, double rate) {
  // Rounds four times the length up to a power of two, which the radix-2 transform needs. For
  // 22000 samples at 8000 Hz that is 88000, rounded up to 131072, so neighbouring bins lie 0.061
  // Hz apart. The padding gives a finer grid to interpolate on; it adds no resolution between
  // close tones.
  std::size_t n = 1;
  while (n < 4 * x.size()) n *= 2;
  std::vector<std::complex<double>> a(n, 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                          static_cast<double>(x.size()));
    a[i] = w * static_cast<double>(x[i]);
  }
  tone_measure::fft(a);
  // Starting at bin 1 leaves the DC bin out of the search and makes peak - 1 a valid index below.
  // Stopping before n / 2 does the same for peak + 1, and the upper half of a real signal's
  // spectrum mirrors the lower half anyway.
  std::size_t peak = 1;
  for (std::size_t k = 1; k < n / 2; ++k) {
    if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
  }
  const double before = std::log(std::abs(a[peak - 1]));
  const double at = std::log(std::abs(a[peak]));
  const double after = std::log(std::abs(a[peak + 1]));
  // Vertex of the parabola through the three log magnitudes, in bins relative to the peak. With
  // before = -1, at = 0 and after = -0.5 it gives 0.5 * (-0.5) / (-1.5) = 0.17, a small move
  // towards the larger neighbour. At a true peak the result stays within half a bin either way.
  const double offset = 0.5 * (before - after) / (before - 2 * at + after);
  return (static_cast<double>(peak) + offset) * rate / static_cast<double>(n);
}

// ---- Pitch tables --------------------------------------------------------------

struct row {
  // Centre of the pitch frame. With the default 60 ms frame the first row is at about 0.03 s, half
  // a frame in.
  double time_s;
  double pitch_hz;  // 0 when unvoiced
  bool voiced;
  double confidence;
  // Start of the block, unlike time_s, which is a centre. Tests add half a block before they
  // compare the two.
  double block_time_s;
  double block_pitch_hz;  // 0 when silent
  double peak_power;
  bool silent;
  bool nonfinite;
};

// Splits at commas without any quoting rules, which is enough for the tables here as the tests'
// file names hold no commas. getline reports no field after a comma that ends the line, so that
// empty last field is added by hand: "a,b," gives "a", "b" and "", while "a,,b" already gives
// three.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream parts(line);
  std::string field;
  while (std::getline(parts, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// Turns the program's CSV table into rows and checks its form on the way: the exact header, ten
// fields to a line, an empty pitch exactly when the frame is unvoiced, and an empty block pitch
// exactly when the block is silent. A test that calls it therefore checks the layout as well, even
// if it looks at one column. The mistuning_hz field is counted but not kept.
std::vector<row> parse_csv(const std::string& text) {
  std::vector<row> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line,
            "time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,peak_power,"
            "silent,nonfinite");
  while (std::getline(lines, line)) {
    const std::vector<std::string> f = csv_fields(line);
    EXPECT_EQ(f.size(), 10u) << line;
    // A line with another number of fields has already failed the test; skipping it keeps the
    // indexing below within range and lets the remaining lines be checked.
    if (f.size() != 10) continue;
    const bool voiced = f[2] == "1";
    const bool silent = f[8] == "1";
    EXPECT_EQ(f[1].empty(), !voiced) << line;
    EXPECT_EQ(f[5].empty(), silent) << line;
    // std::stod throws on empty text, so the two columns that may be empty are converted only when
    // their flag says there is a number, and otherwise become 0. The other converted columns must
    // hold a number in each row, silent ones included.
    rows.push_back({std::stod(f[0]), voiced ? std::stod(f[1]) : 0.0, voiced, std::stod(f[3]),
                    std::stod(f[4]), silent ? 0.0 : std::stod(f[5]), std::stod(f[7]), silent,
                    f[9] == "1"});
  }
  return rows;
}

// Takes its argument by value because it sorts. For an even count it returns the upper of the two
// middle values, 3 for {1, 2, 3, 4}, and 0 for an empty list, which then fails the range checks of
// the caller.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// ---- Sawtooth pitch at every rate and kind of file --------------------------------

struct file_kind {
  // Becomes the last part of the test's name through kind_name(), so it must be unique in its
  // table and made of letters, digits and underscores; googletest refuses other names. The same
  // holds for the name fields of the other case structs.
  const char* name;
  int rate;
  int channels;
  const char* encoding;  // sox options
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the struct. Without it a failing case would be shown as a dump of the struct's bytes,
// pointers included. The other PrintTo functions serve the same purpose.
void PrintTo(const file_kind& c, std::ostream* os) { *os << c.name; }

std::string kind_name(const testing::TestParamInfo<file_kind>& info) { return info.param.name; }

// sine_cases further down copies entries from here by index. Inserting or reordering lines would
// silently give those cases another rate or encoding while their names stay the same, so new kinds
// belong at the end. The array must also stay above sine_cases, since that table is initialized
// from it.
const file_kind file_kinds[] = {
    {"Rate8000Mono16Bit", 8000, 1, "-b 16"},
    {"Rate8000StereoFloat", 8000, 2, "-e floating-point -b 32"},
    {"Rate44100Mono16Bit", 44100, 1, "-b 16"},
    {"Rate44100StereoFloat", 44100, 2, "-e floating-point -b 32"},
    {"Rate48000Stereo16Bit", 48000, 2, "-b 16"},
    {"Rate48000MonoFloat", 48000, 1, "-e floating-point -b 32"},
};

// Builds a line such as "sox -D -n -r 8000 -c 1 -b 16 saw.wav synth 2 sawtooth 150 vol 0.8". -D
// switches dither off, which would otherwise add noise to 16-bit files; -n means no input file.
// Whatever follows the synth arguments in the last parameter, such as vol, is a further sox
// effect.
std::string sox_file(const file_kind& k, const std::string& name, const std::string& synth) {
  return "sox -D -n -r " + std::to_string(k.rate) + " -c " + std::to_string(k.channels) + " " +
         k.encoding + " " + name + " synth " + synth;
}

class PitchOfSoxSawtooth : public testing::TestWithParam<file_kind> {};

TEST_P(PitchOfSoxSawtooth, Is150HzInEveryFrameAndEveryBlock) {
  const file_kind& k = GetParam();
  work_dir dir;
  dir.make(sox_file(k, "saw.wav", "2 sawtooth 150 vol 0.8"));
  const shell_run r = dir.run("pitchshift pitch saw.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<row> rows = parse_csv(r.out);
  // 10 ms frames of 60 ms: (2 s - 60 ms) / 10 ms + 1, give or take the last.
  ASSERT_GE(rows.size(), 194u);
  ASSERT_LE(rows.size(), 196u);
  // The block size the program picks by default at these rates: 512 at 8000 Hz, 2048 at 44100 and
  // 48000 Hz. It is used just to work out where the blocks must lie.
  const int size = k.rate == 8000 ? 512 : 2048;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NEAR(rows[i].time_s, 0.03 + static_cast<double>(i) * 0.01, 1e-3) << "frame " << i;
    EXPECT_TRUE(rows[i].voiced) << "frame " << i;
    EXPECT_NEAR(rows[i].pitch_hz, 150.0, 0.1) << "frame " << i;
    EXPECT_GT(rows[i].confidence, 0.9) << "frame " << i;
    // The exact block nearest the frame's centre (the last one near the end).
    if (rows[i].time_s < 2.0 - size / 2.0 / k.rate) {
      // Blocks start half a block apart, so the centre of the nearest one is at most a quarter
      // block away: 128 samples, or 16 ms, for 512 at 8000 Hz. The extra 1e-6 covers times printed
      // with six decimals. Frames within half a block of the end are left out, as no block can be
      // centred there.
      EXPECT_LE(std::abs(rows[i].block_time_s + size / 2.0 / k.rate - rows[i].time_s),
                size / 4.0 / k.rate + 1e-6)
          << "frame " << i;
    }
    EXPECT_FALSE(rows[i].silent) << "frame " << i;
    EXPECT_NEAR(rows[i].block_pitch_hz, 150.0, 0.5) << "frame " << i;
  }
}
INSTANTIATE_TEST_SUITE_P(Files, PitchOfSoxSawtooth, testing::ValuesIn(file_kinds), kind_name);

TEST(PitchCommand, SilenceIsUnvoicedAndItsBlocksSilent) {
  work_dir dir;
  // "pad 1 0" puts one second of zeros in front of the tone, so the file is 2 s long and the sound
  // begins at sample 8000.
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 1 sawtooth 200 vol 0.5 pad 1 0");
  const shell_run r = dir.run("pitchshift pitch tone.wav --hop 512");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<row> rows = parse_csv(r.out);
  ASSERT_GT(rows.size(), 150u);
  // The time between 0.95 s and 1.05 s is left open for the voiced flag, because a 60 ms frame
  // there can hold both zeros and tone. The silent flag is exact throughout: the block from 7168
  // to 7680 is still all zeros, the next one, from 7680 to 8192, reaches into the tone and must
  // not be marked.
  for (const row& x : rows) {
    // The first 8000 samples are zeros.
    if (x.time_s < 0.95) {
      EXPECT_FALSE(x.voiced) << x.time_s;
      EXPECT_EQ(x.confidence, 0.0) << x.time_s;
    }
    if (x.time_s > 1.05) {
      EXPECT_TRUE(x.voiced) << x.time_s;
      EXPECT_NEAR(x.pitch_hz, 200.0, 0.1) << x.time_s;
    }
    // Blocks of 512 every 512: those ending by sample 8000 hold only zeros.
    EXPECT_EQ(x.silent, x.block_time_s * 8000 + 512 <= 8000) << x.time_s;
  }
  // One silent row spelled out, to fix the empty fields and the number of decimals. 0.039938 is
  // (80 + 239.5) / 8000 rounded: the second frame starts at sample 80, and the middle of its 480
  // samples is 239.5 further on.
  EXPECT_NE(r.out.find("\n0.039938,,0,0.0000,0.000000,,,0,1,0\n"), std::string::npos) << r.out;
}

TEST(PitchCommand, JsonHoldsTheSameRowsAndTheSettings) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sawtooth 120 vol 0.5 pad 0.2 0");
  const shell_run csv = dir.run("pitchshift pitch tone.wav");
  const shell_run json = dir.run("pitchshift pitch tone.wav --format json");
  ASSERT_EQ(json.status, 0) << json.err;
  const std::vector<row> rows = parse_csv(csv.out);
  ASSERT_FALSE(rows.empty());
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "begins with". It also avoids searching the whole output when the prefix is wrong.
  EXPECT_EQ(
      json.out.rfind("{\"sample_rate\": 8000, \"frame_s\": 0.060000, \"hop_s\": 0.010000, "
                     "\"min_hz\": 50, \"max_hz\": 1000, \"block_size\": 512, \"block_hop\": 256,\n",
                     0),
      0u)
      << json.out.substr(0, 200);
  // The last seven characters: the end of the last row, a line break, two spaces, the two closing
  // brackets and the final line break. There must be no comma after the last row, since JSON does
  // not allow one.
  EXPECT_EQ(json.out.substr(json.out.size() - 7), "}\n  ]}\n");
  std::size_t objects = 0;
  std::size_t unvoiced = 0;
  for (std::size_t at = json.out.find("{\"time_s\""); at != std::string::npos;
       at = json.out.find("{\"time_s\"", at + 1)) {
    ++objects;
  }
  // The search text begins with the quote, so "block_pitch_hz": null is not counted along with it:
  // there the characters in front of pitch_hz are "block_".
  for (std::size_t at = json.out.find("\"pitch_hz\": null"); at != std::string::npos;
       at = json.out.find("\"pitch_hz\": null", at + 1)) {
    ++unvoiced;
  }
  EXPECT_EQ(objects, rows.size());
  EXPECT_EQ(unvoiced, static_cast<std::size_t>(std::count_if(
                          rows.begin(), rows.end(), [](const row& r) { return !r.voiced; })));
  // The 0.2 s of padding at the start must give some unvoiced frames. Without this check the two
  // counts above could agree at zero and show nothing about how null is written.
  EXPECT_GT(unvoiced, 0u);
}

TEST(PitchCommand, JsonStaysValidForHugeAndBadSamples) {
  // A float file of a 150 Hz sine scaled by 1e30 (the block powers
  // overflow) with a NaN in it.
  work_dir dir;
  // Writes the WAV file by hand: a fmt chunk of 16 bytes with format tag 3 (IEEE float), one
  // channel, 8000 Hz, 32000 bytes a second, 4 bytes a frame and 32 bits, then the data chunk. The
  // amplitude 5e29 is within float range, but its square, about 2.5e59, is far beyond the largest
  // float of 3.4e38. Sample 2000 is the NaN.
  dir.make(
      "python3 -c \"import math,struct; n=4000; "
      "a=[1e30*0.5*math.sin(2*math.pi*150*i/8000) for i in range(n)]; a[2000]=float('nan'); "
      "d=struct.pack('<%df' % n, *a); "
      "h=b'RIFF'+struct.pack('<I',36+len(d))+b'WAVEfmt '+struct.pack('<IHHIIHH',16,3,1,8000,"
      "32000,4,32)+b'data'+struct.pack('<I',len(d)); open('big.wav','wb').write(h+d)\"");
  const shell_run json = dir.run("pitchshift pitch big.wav --format json");
  ASSERT_EQ(json.status, 0) << json.err;
  // JSON has no way to write an infinity or a NaN, so such values must appear as null. The two
  // searches look at standard output alone; the note on standard error has the word "infinite" in
  // it.
  EXPECT_EQ(json.out.find("inf"), std::string::npos);
  EXPECT_EQ(json.out.find("nan"), std::string::npos);
  EXPECT_NE(json.out.find("\"peak_power\": null"), std::string::npos);
  EXPECT_NE(json.out.find("\"nonfinite\": true"), std::string::npos);
  // The scale and the one bad sample must not spoil the contour elsewhere: some frame still has to
  // report 150 Hz.
  EXPECT_NE(json.out.find("\"pitch_hz\": 150.00"), std::string::npos);
  EXPECT_EQ(json.err,
            "pitchshift: 1 samples are NaN or infinite; the contour reads them as 0 and marks the "
            "frames holding them (nonfinite)\n");
  // A pipeline's status is that of its last command, so this is the verdict of Python's JSON
  // parser on the whole document, which the text searches above cannot give.
  const shell_run check = dir.run("pitchshift pitch big.wav --format json | python3 -m json.tool");
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST(PitchCommand, NotesChannelsThatCancelInTheMixdown) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 left.wav synth 1 sawtooth 100 vol 0.5");
  // vol -1 flips the sign and -M puts the two files side by side as channels 1 and 2, so the sum
  // of the channels is zero at each sample although neither of them is silent.
  dir.make("sox -D left.wav right.wav vol -1");
  dir.make("sox -D -M left.wav right.wav anti.wav");
  const shell_run r = dir.run("pitchshift pitch anti.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pitchshift: the channels cancel in the mixdown"), std::string::npos)
      << r.err;
  for (const row& x : parse_csv(r.out)) EXPECT_FALSE(x.voiced);
  // Reading one channel involves no mixdown, so the note about cancelling must be gone along with
  // its cause.
  const shell_run one = dir.run("pitchshift pitch anti.wav --channel 2");
  EXPECT_EQ(one.err, "");
}

TEST(PitchCommand, RangeHopAndFrameFollowTheOptions) {
  work_dir dir;
  dir.make("sox -D -n -r 16000 -b 16 high.wav synth 1 sawtooth 700 vol 0.5");
  const shell_run r =
      dir.run("pitchshift pitch high.wav --min-hz 200 --max-hz 900 --hop-ms 5 --frame-ms 20");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<row> rows = parse_csv(r.out);
  // One second in 5 ms steps with a 20 ms frame gives (1000 - 20) / 5 + 1 = 197 rows; 190 leaves
  // room for rounding at the end. The first centre lies half a frame in, at 10 ms.
  ASSERT_GT(rows.size(), 190u);
  EXPECT_NEAR(rows[0].time_s, 0.01, 1e-3);
  EXPECT_NEAR(rows[1].time_s - rows[0].time_s, 0.005, 1e-4);
  for (const row& x : rows) EXPECT_NEAR(x.pitch_hz, 700.0, 0.5) << x.time_s;
  // The true 700 Hz is now outside the range searched, so a frame may come out unvoiced or with a
  // lower pitch. What must hold is the limit itself, with 30 Hz of slack above the 500 Hz asked
  // for.
  const shell_run narrow = dir.run("pitchshift pitch high.wav --max-hz 500");
  for (const row& x : parse_csv(narrow.out)) {
    if (x.voiced) {
      EXPECT_LT(x.pitch_hz, 530.0);
    }
  }
}

// sox -M keeps the order of its inputs, so channel 1 is the 100 Hz file and channel 2 the 180 Hz
// one. The pitches are far enough apart that a swapped channel, an index off by one or a mixdown
// would miss the 0.5 Hz tolerance.
TEST(PitchCommand, OneChannelAloneIsThatChannelsPitch) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 left.wav synth 1 sawtooth 100 vol 0.5");
  dir.make("sox -D -n -r 8000 -b 16 right.wav synth 1 sawtooth 180 vol 0.5");
  dir.make("sox -D -M left.wav right.wav both.wav");
  for (const auto& [channel, pitch] : {std::pair{1, 100.0}, std::pair{2, 180.0}}) {
    const shell_run r = dir.run("pitchshift pitch both.wav --channel " + std::to_string(channel));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const row& x : parse_csv(r.out))
      EXPECT_NEAR(x.pitch_hz, pitch, 0.5) << "channel " << channel;
  }
}

TEST(PitchCommand, SmallerSizeIsNotedWithTheLowestPitchItReaches) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 saw.wav synth 1 sawtooth 150 vol 0.5");
  const shell_run r = dir.run("pitchshift pitch saw.wav --size 256");
  ASSERT_EQ(r.status, 0) << r.err;
  // 63.49 Hz is 8000 / 126, a period of 126 samples, a little under half the block. The whole of
  // standard error is compared, so a second note for this command would fail the test too.
  EXPECT_EQ(r.err,
            "pitchshift: a block of 256 samples reaches down to 63.49 Hz only at this rate (the "
            "default, 512, reaches 50 Hz)\n");
  for (const row& x : parse_csv(r.out)) {
    // Blocks of 256 every 128 samples, the one nearest each frame's centre.
    EXPECT_LE(std::abs(x.block_time_s + 128.0 / 8000 - x.time_s), 64.0 / 8000 + 1e-6);
  }
}

// ---- Speech ---------------------------------------------------------------------------

// espeak-ng's pitch setting runs from 0 to 99; 20 and 80 give a low and a
// high voice.
double median_voiced_pitch(const work_dir& dir, const std::string& file) {
  // Returns a value, so it checks with EXPECT and goes on after a failure. More than 40 voiced
  // frames, that is 0.4 s of voice at the 10 ms hop, are asked for so that the median does not
  // hang on a few stray frames; with no voiced frame at all median() returns 0.
  const shell_run r = dir.run("pitchshift pitch " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> voiced;
  for (const row& x : parse_csv(r.out)) {
    if (x.voiced) voiced.push_back(x.pitch_hz);
  }
  EXPECT_GT(voiced.size(), 40u);
  return median(voiced);
}

TEST(PitchOfEspeakSpeech, HigherVoiceHasHigherMedianAndBothArePlausible) {
  work_dir dir;
  // Both voices speak the same words, so the difference between the medians comes from the pitch
  // setting and not from the text.
  const std::string text =
      "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore.";
  dir.make("espeak-ng -p 20 -w low.wav '" + text + "'");
  dir.make("espeak-ng -p 80 -w high.wav '" + text + "'");
  const double low = median_voiced_pitch(dir, "low.wav");
  const double high = median_voiced_pitch(dir, "high.wav");
  // RecordProperty puts the two medians into googletest's XML report as well, where they can be
  // followed from run to run even when the test passes.
  RecordProperty("median_low_hz", std::to_string(low));
  RecordProperty("median_high_hz", std::to_string(high));
  std::printf("median voiced pitch: low voice %.2f Hz, high voice %.2f Hz\n", low, high);
  EXPECT_GT(high, low + 20.0);
  // A speaking voice: about 60 .. 250 Hz, the band the estimator searches.
  for (const double median_pitch : {low, high}) {
    EXPECT_GT(median_pitch, 60.0);
    EXPECT_LT(median_pitch, 250.0);
  }
}

// ---- Shifted sines --------------------------------------------------------------------

struct sine_case {
  const char* name;
  // A copy of one of the file_kinds entries, giving rate, channels and encoding.
  file_kind kind;
  double shift_hz;
  bool bench_chain;
};

void PrintTo(const sine_case& c, std::ostream* os) { *os << c.name; }

std::string sine_name(const testing::TestParamInfo<sine_case>& info) { return info.param.name; }

class ShiftOfSoxSine : public testing::TestWithParam<sine_case> {};

// A sine at an eighth of the rate comes out at the shifted frequency, in
// the file format it came in. On the bench chain the other sideband stays
// at or below 1.3 % (the guide's figure for inputs from 0.03 to 0.47 of the
// rate) and the gain within the band filter's 0.83 .. 1.17; the recording
// shifter keeps the level within 0.1 % and the other sideband 90 dB down
// (80 dB in 16-bit files, whose rounding noise is measured with it).
TEST_P(ShiftOfSoxSine, LandsAtShiftedFrequencyWithOtherSidebandDown) {
  const sine_case& c = GetParam();
  // An eighth of the rate: 1000 Hz at 8000, 5512.5 Hz at 44100 and 6000 Hz at 48000. That is well
  // inside both shifters' bands at the shifts used here, so the edges of the band play no part in
  // the figures.
  const double f0 = c.kind.rate / 8.0;
  work_dir dir;
  dir.make(sox_file(c.kind, "sine.wav", "3 sine " + std::to_string(f0) + " vol 0.5"));
  char hz[32];
  // %g writes 5.0 as "5" and -120.0 as "-120", the form a user would type.
  std::snprintf(hz, sizeof hz, "%g", c.shift_hz);
  const shell_run r = dir.run(std::string("pitchshift shift sine.wav out.wav --hz ") + hz +
                              (c.bench_chain ? " --bench-chain" : ""));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0 samples clipped"), std::string::npos) << r.err;

  const sound in = read_sound(dir.file("sine.wav"));
  const sound out = read_sound(dir.file("out.wav"));
  // The whole format word is compared: container, sample encoding and byte order together.
  EXPECT_EQ(out.info.format, in.info.format);
  EXPECT_EQ(out.info.samplerate, in.info.samplerate);
  EXPECT_EQ(out.info.channels, in.info.channels);
  // The output must be as long as the input; a delay in the processing may not add or drop frames.
  EXPECT_EQ(out.info.frames, in.info.frames);
  for (int ch = 0; ch < out.info.channels; ++ch) {
    std::vector<float> x = out.channel(ch);
    // Past the chain's start-up (the recording shifter's slowest poles
    // take some thousand samples).
    const auto start = static_cast<std::ptrdiff_t>(c.bench_chain ? 100 : c.kind.rate / 4);
    x.erase(x.begin(), x.begin() + start);
    const double wanted = f0 + c.shift_hz;
    // Where an incomplete shift would leave energy: the tone moved the opposite way. For 1000 Hz
    // shifted by +5 Hz the wanted tone is at 1005 Hz and the other at 995 Hz, 10 Hz apart, which
    // the window of amplitude_at() separates over these lengths.
    const double other = f0 - c.shift_hz;
    EXPECT_NEAR(strongest_frequency(x, c.kind.rate), wanted, 0.05) << "channel " << ch;
    const double wanted_amplitude = amplitude_at(x, c.kind.rate, wanted);
    const double other_amplitude = amplitude_at(x, c.kind.rate, other);
    // The bench chain's gain may vary over its pass band, so there is just a lower limit of 0.5 *
    // 0.83 * 0.98 = 0.407, the 0.98 being a margin for the measurement. The recording shifter has
    // to hold the level itself: 0.5 within 0.0005 is 0.1 %.
    if (c.bench_chain) {
      EXPECT_GT(wanted_amplitude, 0.5 * 0.83 * 0.98) << "channel " << ch;
    } else {
      EXPECT_NEAR(wanted_amplitude, 0.5, 0.0005) << "channel " << ch;
    }
    // Decided by comparing the sox options as text, so a 16-bit kind whose options were spelled
    // differently would be held to the stricter limit for floats.
    const bool pcm16 = std::string(c.kind.encoding) == "-b 16";
    // The limits as amplitude ratios: 0.013 is 1.3 %, 1e-4 is -80 dB and 3.2e-5 is -89.9 dB.
    const double residue = c.bench_chain ? 0.013 : pcm16 ? 1e-4 : 3.2e-5;
    EXPECT_LE(other_amplitude, residue * wanted_amplitude)
        << "channel " << ch << ": other sideband "
        << 20 * std::log10(other_amplitude / wanted_amplitude) << " dB";
  }
}

// The numbers in the names repeat what the indexed file_kinds entry holds, so the two must be kept
// in step by hand. The first six cases run the recording shifter once on each kind of file; the
// cases named BenchChain add --bench-chain.
const sine_case sine_cases[] = {
    {"Rate8000Mono16BitUp5Hz", file_kinds[0], 5.0, false},
    {"Rate8000StereoFloatDown120Hz", file_kinds[1], -120.0, false},
    {"Rate44100Mono16BitUp5Hz", file_kinds[2], 5.0, false},
    {"Rate44100StereoFloatDown120Hz", file_kinds[3], -120.0, false},
    {"Rate48000Stereo16BitDown120Hz", file_kinds[4], -120.0, false},
    {"Rate48000MonoFloatUp5Hz", file_kinds[5], 5.0, false},
    {"BenchChainRate8000Mono16BitUp5Hz", file_kinds[0], 5.0, true},
    {"BenchChainRate8000Mono16BitDown120Hz", file_kinds[0], -120.0, true},
    {"BenchChainRate8000StereoFloatUp5Hz", file_kinds[1], 5.0, true},
    {"BenchChainRate8000StereoFloatDown120Hz", file_kinds[1], -120.0, true},
    {"BenchChainRate44100Mono16BitUp5Hz", file_kinds[2], 5.0, true},
    {"BenchChainRate44100StereoFloatDown120Hz", file_kinds[3], -120.0, true},
    {"BenchChainRate48000Stereo16BitUp5Hz", file_kinds[4], 5.0, true},
    {"BenchChainRate48000Stereo16BitDown120Hz", file_kinds[4], -120.0, true},
    {"BenchChainRate48000MonoFloatUp5Hz", file_kinds[5], 5.0, true},
    {"BenchChainRate48000MonoFloatDown120Hz", file_kinds[5], -120.0, true},
};
INSTANTIATE_TEST_SUITE_P(Files, ShiftOfSoxSine, testing::ValuesIn(sine_cases), sine_name);

// ---- Round trip -----------------------------------------------------------------------

struct round_trip_case {
  const char* name;
  int rate;
  // Must be positive: the second pass puts a minus sign in front of the printed number, so a
  // negative value would turn into "--5" on the command line.
  double shift_hz;
};

void PrintTo(const round_trip_case& c, std::ostream* os) { *os << c.name; }

std::string round_trip_name(const testing::TestParamInfo<round_trip_case>& info) {
  return info.param.name;
}

class ShiftRoundTrip : public testing::TestWithParam<round_trip_case> {};

// On the bench chain, +F then -F gives back the sine, 50 samples late (25 per pass) and turned
// by the constant phase -2 pi 25 F / rate that the first pass's phasor
// leaves, scaled by the band filter's gain (0.83 .. 1.17 per pass). What is
// left after fitting that sine is the two passes' other sidebands: stated
// error 2 % of the amplitude (1.3 % each, at different frequencies).
TEST_P(ShiftRoundTrip, ReturnsTheSineDelayedWithinTwoPercent) {
  const round_trip_case& c = GetParam();
  const double f0 = c.rate / 8.0;
  work_dir dir;
  // Float files keep 16-bit rounding noise out of the residual, which would otherwise be added in
  // both passes.
  dir.make("sox -D -n -r " + std::to_string(c.rate) +
           " -e floating-point -b 32 sine.wav synth 2 sine " + std::to_string(f0) + " vol 0.5");
  char hz[32];
  std::snprintf(hz, sizeof hz, "%g", c.shift_hz);
  ASSERT_EQ(
      dir.run(std::string("pitchshift shift sine.wav up.wav --bench-chain --hz ") + hz).status, 0);
  ASSERT_EQ(
      dir.run(std::string("pitchshift shift up.wav back.wav --bench-chain --hz -") + hz).status, 0);
  // The file has one channel, so the interleaved samples are the signal itself.
  const std::vector<float> y = read_sound(dir.file("back.wav")).samples;

  // Least squares fit of a cos + b sin at f0 from sample 200 on.
  const double w = 2 * std::numbers::pi * f0 / c.rate;
  // Sums of the normal equations for the two unknowns a and b: cosine and sine with themselves,
  // with each other, and with the signal. Starting at sample 200 leaves out the start-up of both
  // passes, each of which delays by 25 samples.
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (std::size_t n = 200; n < y.size(); ++n) {
    const double co = std::cos(w * static_cast<double>(n));
    const double si = std::sin(w * static_cast<double>(n));
    cc += co * co;
    ss += si * si;
    cs += co * si;
    yc += y[n] * co;
    ys += y[n] * si;
  }
  // Determinant of the 2 x 2 system, solved by Cramer's rule in the next two lines. At an eighth
  // of the rate the cosine and the sine are nearly orthogonal over thousands of samples, so cs is
  // small, the determinant is close to the square of half the sample count, and the division is
  // well conditioned.
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det;
  const double b = (ys * cc - yc * cs) / det;
  const double amplitude = std::hypot(a, b);
  double residual = 0;
  for (std::size_t n = 200; n < y.size(); ++n) {
    const double e =
        y[n] - a * std::cos(w * static_cast<double>(n)) - b * std::sin(w * static_cast<double>(n));
    residual += e * e;
  }
  // Root mean square of what the fitted sine does not explain. A sine of amplitude A has an RMS of
  // A / sqrt(2), which is why the 2 % limit below is divided by sqrt(2) to compare like with like.
  const double rms_error = std::sqrt(residual / static_cast<double>(y.size() - 200));
  // Two passes multiply their gains, so the limits are squared: 0.5 * 0.83 * 0.83 = 0.344 and 0.5
  // * 1.17 * 1.17 = 0.684.
  EXPECT_GT(amplitude, 0.5 * 0.83 * 0.83);
  EXPECT_LT(amplitude, 0.5 * 1.17 * 1.17);
  EXPECT_LT(rms_error, 0.02 * amplitude / std::sqrt(2.0))
      << "relative " << rms_error * std::sqrt(2.0) / amplitude;
  // sox's sine is sin(w n) = cos(w n - pi/2), so
  // y ~ A cos(w (n - 50) - pi/2 - 2 pi 25 F / rate): the phase of a - ib.
  const double expected_phase =
      -w * 50 - std::numbers::pi / 2 - 2 * std::numbers::pi * 25 * c.shift_hz / c.rate;
  // a cos(wn) + b sin(wn) equals A cos(wn + p) with p = atan2(-b, a). The remainder brings the
  // difference into -pi .. pi, so whole turns in the expected phase do not count as an error. One
  // sample of extra delay would be pi / 4 = 0.785 rad at this frequency, far beyond the 0.01
  // allowed, so this check pins the delay as well.
  const double phase_error =
      std::remainder(std::atan2(-b, a) - expected_phase, 2 * std::numbers::pi);
  EXPECT_LT(std::fabs(phase_error), 0.01) << "phase off by " << phase_error << " rad";
}

const round_trip_case round_trip_cases[] = {
    {"Rate8000By5Hz", 8000, 5.0},
    {"Rate8000By120Hz", 8000, 120.0},
    {"Rate48000By5Hz", 48000, 5.0},
    {"Rate48000By120Hz", 48000, 120.0},
};
INSTANTIATE_TEST_SUITE_P(Shifts, ShiftRoundTrip, testing::ValuesIn(round_trip_cases),
                         round_trip_name);

// ---- Independent channels -------------------------------------------------------------

struct channels_case {
  const char* name;
  const char* encoding;
};

void PrintTo(const channels_case& c, std::ostream* os) { *os << c.name; }

std::string channels_name(const testing::TestParamInfo<channels_case>& info) {
  return info.param.name;
}

class ShiftChannels : public testing::TestWithParam<channels_case> {};

TEST_P(ShiftChannels, EachIsBitIdenticalToShiftingItAlone) {
  work_dir dir;
  const std::string make = std::string("sox -D -n -r 48000 ") + GetParam().encoding;
  dir.make(make + " left.wav synth 2 sine 700 vol 0.5");
  dir.make(make + " right.wav synth 2 sawtooth 130 vol 0.4");
  dir.make("sox -D -M left.wav right.wav stereo.wav");
  // The same shift is applied to the stereo file and to its two channels as separate mono files,
  // each in a run of its own, so no state could pass from one to another.
  for (const char* name : {"stereo", "left", "right"}) {
    const shell_run r =
        dir.run(std::string("pitchshift shift ") + name + ".wav " + name + "-out.wav --hz 37.5");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const sound stereo = read_sound(dir.file("stereo-out.wav"));
  ASSERT_EQ(stereo.info.channels, 2);
  // In channel order: sox -M was given left.wav first, so index 0 is the left channel.
  const char* alone[] = {"left-out.wav", "right-out.wav"};
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> joint = stereo.channel(c);
    const std::vector<float> single = read_sound(dir.file(alone[c])).samples;
    // Must stop the test when the lengths differ, since the loop below indexes both vectors up to
    // the first one's size.
    ASSERT_EQ(joint.size(), single.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < joint.size(); ++i) {
      // Bits are compared instead of values, as == would call 0.0 and -0.0 equal. Counting the
      // differences gives one failure line with a number in place of thousands.
      if (std::bit_cast<std::uint32_t>(joint[i]) != std::bit_cast<std::uint32_t>(single[i]))
        ++differing;
    }
    EXPECT_EQ(differing, 0u) << "channel " << c;
  }
  // The two channels really differ, so a mix-up would show.
  EXPECT_NE(stereo.channel(0), stereo.channel(1));
}

INSTANTIATE_TEST_SUITE_P(Encodings, ShiftChannels,
                         testing::Values(channels_case{"Pcm16", "-b 16"},
                                         channels_case{"Float", "-e floating-point -b 32"}),
                         channels_name);

// ---- Formats ----------------------------------------------------------------------------

struct format_case {
  const char* name;
  // The extension makes sox choose the container, and the same name with "out-" in front makes the
  // program choose the same one for the output.
  const char* file;  // made by sox from its name
  const char* sox_options;
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

std::string format_case_name(const testing::TestParamInfo<format_case>& info) {
  return info.param.name;
}

class ShiftKeepsFormat : public testing::TestWithParam<format_case> {};

TEST_P(ShiftKeepsFormat, OutputHasTheFormatRateAndChannelsOfTheInput) {
  const format_case& c = GetParam();
  work_dir dir;
  dir.make(std::string("sox -D -n -r 44100 -c 2 ") + c.sox_options + " " + c.file +
           " synth 1 sine 3000 vol 0.5");
  const std::string out = std::string("out-") + c.file;
  const shell_run r = dir.run(std::string("pitchshift shift ") + c.file + " " + out + " --hz 100");
  ASSERT_EQ(r.status, 0) << r.err;
  const sound in = read_sound(dir.file(c.file));
  const sound shifted = read_sound(dir.file(out));
  EXPECT_EQ(shifted.info.format, in.info.format);
  EXPECT_EQ(shifted.info.samplerate, 44100);
  EXPECT_EQ(shifted.info.channels, 2);
  EXPECT_EQ(shifted.info.frames, in.info.frames);
  std::vector<float> left = shifted.channel(0);
  // The first 100 samples are dropped to leave the shifter's onset out of the spectrum. Half a
  // hertz of tolerance is enough to tell 3100 Hz from the unshifted 3000 and the wrongly shifted
  // 2900, also after lossy Ogg Vorbis coding.
  left.erase(left.begin(), left.begin() + 100);
  EXPECT_NEAR(strongest_frequency(left, 44100), 3100.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Formats, ShiftKeepsFormat,
                         testing::Values(format_case{"Wav24Bit", "tone.wav", "-b 24"},
                                         format_case{"Flac16Bit", "tone.flac", "-b 16"},
                                         format_case{"Aiff16Bit", "tone.aiff", "-b 16"},
                                         format_case{"OggVorbis", "tone.ogg", ""}),
                         format_case_name);

// OUT's extension chooses the type; IN's encoding stays where the type
// holds it, else the nearest one is taken and said.
struct extension_case {
  const char* name;
  const char* sox_options;
  const char* in;
  const char* out;
  int format;  // the type and encoding expected in OUT
  bool noted;  // whether the change of encoding is noted on stderr
};

void PrintTo(const extension_case& c, std::ostream* os) { *os << c.name; }

class ShiftFollowsExtension : public testing::TestWithParam<extension_case> {};

TEST_P(ShiftFollowsExtension, WritesTheTypeOutsNameGives) {
  const extension_case& c = GetParam();
  work_dir dir;
  dir.make(std::string("sox -D -n -r 8000 ") + c.sox_options + " " + c.in +
           " synth 0.5 sine 1000 vol 0.5");
  const shell_run r = dir.run(std::string("pitchshift shift ") + c.in + " " + c.out + " --hz 50");
  ASSERT_EQ(r.status, 0) << r.err;
  const sound shifted = read_sound(dir.file(c.out));
  // The two masks keep the container and the sample encoding and drop the byte-order bits, which
  // the table does not state.
  EXPECT_EQ(shifted.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format)
      << std::hex << shifted.info.format;
  EXPECT_EQ(shifted.info.frames, 4000);
  // Compared with the expected flag in both directions: a change of encoding must be noted, and an
  // encoding that was kept must not be.
  EXPECT_EQ(r.err.find(std::string(c.out) + ": written as ") != std::string::npos, c.noted)
      << r.err;
  std::vector<float> tone = shifted.samples;
  tone.erase(tone.begin(), tone.begin() + 100);
  EXPECT_NEAR(strongest_frequency(tone, 8000), 1050.0, 0.5);
}

// FLAC holds no floating-point samples, so a float WAV file becomes 24-bit FLAC and the note
// appears; that case also writes its extension in capitals. Ogg changes the encoding to Vorbis,
// again with a note. A name without an extension falls back on the type of the input, AIFF here.
INSTANTIATE_TEST_SUITE_P(
    Names, ShiftFollowsExtension,
    testing::Values(extension_case{"WavToFlac", "-b 16", "in.wav", "out.flac",
                                   SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                    extension_case{"FlacToWav", "-b 24", "in.flac", "out.wav",
                                   SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
                    extension_case{"FloatWavToFlac", "-e floating-point -b 32", "in.wav",
                                   "out.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true},
                    extension_case{"WavToAif", "-b 16", "in.wav", "out.aif",
                                   SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
                    extension_case{"WavToOgg", "-b 16", "in.wav", "out.ogg",
                                   SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
                    extension_case{"NoExtensionKeepsInsType", "-b 16", "in.aiff", "out",
                                   SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false}),
    [](const testing::TestParamInfo<extension_case>& info) {
      return std::string(info.param.name);
    });

// libsndfile reads a mono AIFF file of 1-byte samples and an odd length one
// sample longer than it was written: such an OUT gets 16-bit samples and
// every frame of IN, no more; an even length keeps its encoding.
TEST(ShiftCommand, MonoAiffOfBytesKeepsItsLength) {
  struct byte_case {
    const char* sox_encoding;
    int frames;
    int expected_subtype;
  };
  // AIFF pads a chunk of odd length with one byte, which is where an odd count of 1-byte mono
  // samples can gain a sample. The table has that for two 1-byte encodings, linear and u-law, and
  // one even count that needs no change.
  const byte_case cases[] = {
      {"-b 8 -e signed-integer", 1001, SF_FORMAT_PCM_16},
      {"-b 8 -e u-law", 999, SF_FORMAT_PCM_16},
      {"-b 8 -e signed-integer", 1000, SF_FORMAT_PCM_S8},
  };
  for (const byte_case& c : cases) {
    SCOPED_TRACE(std::string(c.sox_encoding) + ", " + std::to_string(c.frames) + " frames");
    work_dir dir;
    // The first -r sets the rate of the empty input and the second that of the file, so sox does
    // not resample. The s after the number makes synth count samples, which is how an odd length
    // can be asked for exactly.
    dir.make("sox -D -r 8000 -n -r 8000 -c 1 " + std::string(c.sox_encoding) + " in.aiff synth " +
             std::to_string(c.frames) + "s sine 440 vol 0.5");
    // The premise of the case: libsndfile must read sox's own file with the intended length.
    // Otherwise a wrong length in the output would say nothing about the program.
    ASSERT_EQ(read_sound(dir.file("in.aiff")).info.frames, c.frames);
    const shell_run r = dir.run("pitchshift shift in.aiff out.aiff --hz 5");
    ASSERT_EQ(r.status, 0) << r.err;
    const sound out = read_sound(dir.file("out.aiff"));
    EXPECT_EQ(out.info.frames, c.frames);
    EXPECT_EQ(out.info.format, SF_FORMAT_AIFF | c.expected_subtype);
    // The inputs here are all of 1-byte samples, so a 16-bit output means that the encoding was
    // changed, and that is when the note must be printed.
    const bool widened = c.expected_subtype == SF_FORMAT_PCM_16;
    EXPECT_EQ(r.err.find("written as AIFF") != std::string::npos, widened) << r.err;
  }
}

// ---- Files cut short and files without a length ---------------------------------------

TEST(ShortInput, IsWarnedAboutAndTheSummarySaysOutHoldsWhatWasRead) {
  work_dir dir;
  // Half of a 16-bit file of 4000 frames: 44 header bytes and 2000 frames.
  dir.make(
      "sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5; head -c 4044 tone.wav > "
      "cut.wav");
  const std::string warning =
      "pitchshift: warning: cut.wav: the input ended early: 2000 of 4000 frames read (the file is "
      "cut short or damaged)\n";
  // A file cut short is still processed, with status 0 and a warning; the --strict cases in
  // bad_input_cases cover the same file treated as an error.
  const shell_run shift = dir.run("pitchshift shift cut.wav out.wav --hz 5");
  ASSERT_EQ(shift.status, 0) << shift.err;
  EXPECT_NE(shift.err.find(warning), std::string::npos) << shift.err;
  EXPECT_NE(shift.err.find("pitchshift: wrote out.wav: 2000 frames (only what was read: 2000 "
                           "promised frames missing), 0 samples clipped\n"),
            std::string::npos)
      << shift.err;
  EXPECT_EQ(read_sound(dir.file("out.wav")).info.frames, 2000);
  const shell_run pitch = dir.run("pitchshift pitch cut.wav");
  EXPECT_EQ(pitch.status, 0) << pitch.err;
  EXPECT_EQ(pitch.err, warning);
  // Frames of 480 samples every 80 over the 2000 read.
  EXPECT_EQ(std::count(pitch.out.begin(), pitch.out.end(), '\n'), 1 + (2000 - 480) / 80 + 1)
      << pitch.out;
  // The whole file: no warning.
  const shell_run whole = dir.run("pitchshift pitch tone.wav >/dev/null");
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.err, "");
}

// A FLAC stream written to a pipe has no length in its header (libsndfile
// reports 2^63 - 1 frames): both subcommands read it to its end, without
// a warning.
TEST(ShortInput, FlacStreamWithoutLengthIsReadWhole) {
  work_dir dir;
  // Sending flac's output through cat is the point of the command: flac cannot seek back in a pipe
  // to fill in the sample count, so the header keeps saying that it is unknown. 0.2 s at 8000 Hz
  // are 1600 frames of five channels.
  dir.make(
      "sox -D -n -r 8000 -c 5 -b 16 -t raw - synth 0.2 sine 300 | flac -s --force-raw-format "
      "--endian=little --sign=signed --channels=5 --bps=16 --sample-rate=8000 - -o - 2>/dev/null "
      "| cat > stream.flac");
  // Opened by hand and closed again without reading: read_sound() would take the frame count for a
  // buffer size.
  SF_INFO info{};
  SNDFILE* f = sf_open(dir.file("stream.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  // Stops the test if the stream turned out to have a length after all, since the rest would then
  // pass without touching the case it is about.
  ASSERT_EQ(info.frames, SF_COUNT_MAX) << "not a stream without a length";
  const shell_run shift = dir.run("pitchshift shift stream.flac out.flac --hz 5");
  ASSERT_EQ(shift.status, 0) << shift.err;
  EXPECT_EQ(shift.err.find("warning"), std::string::npos) << shift.err;
  EXPECT_NE(shift.err.find("wrote out.flac: 1600 frames, "), std::string::npos) << shift.err;
  const shell_run pitch = dir.run("pitchshift pitch stream.flac --channel 5");
  EXPECT_EQ(pitch.status, 0) << pitch.err;
  EXPECT_EQ(pitch.err, "");
  // Frames of 480 samples every 80 over the 1600 of the stream.
  EXPECT_EQ(std::count(pitch.out.begin(), pitch.out.end(), '\n'), 1 + (1600 - 480) / 80 + 1)
      << pitch.out;
}

// ---- Replacing OUT ------------------------------------------------------------------------

std::string mode_of(const fs::path& path) {
  // The values of fs::perms are the POSIX mode bits, so printing them in octal with four digits
  // gives the notation of chmod, such as "0640".
  const auto p = static_cast<unsigned>(fs::status(path).permissions());
  char text[8];
  std::snprintf(text, sizeof text, "%04o", p);
  return text;
}

TEST(ReplacingOut, KeepsTheModeAndNeedsForceForAReadOnlyFile) {
  work_dir dir;
  dir.make(
      "sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5; echo old > shared.wav; "
      "chmod 640 shared.wav; echo old > locked.wav; chmod 444 locked.wav");
  // The old content is the word "old", not audio: replacing a file must not depend on being able
  // to read what it held. The mode 640 differs from what a new file usually gets, so a replacement
  // that did not carry it over would show.
  ASSERT_EQ(dir.run("pitchshift shift tone.wav shared.wav --hz 5").status, 0);
  EXPECT_EQ(mode_of(dir.path() / "shared.wav"), "0640");
  EXPECT_EQ(read_sound(dir.file("shared.wav")).info.frames, 4000);
  // With --force the read-only file is replaced and is read-only again afterwards. The refusal
  // without --force is the ShiftOutReadOnly case of BadInput.
  const shell_run forced = dir.run("pitchshift shift tone.wav locked.wav --hz 5 --force");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(mode_of(dir.path() / "locked.wav"), "0444");
  EXPECT_EQ(read_sound(dir.file("locked.wav")).info.frames, 4000);
}

TEST(ReplacingOut, WritesThroughASymbolicLinkToItsTarget) {
  work_dir dir;
  dir.make(
      "sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5; mkdir takes; echo old > "
      "takes/real.wav; ln -s takes/real.wav link.wav; ln -s takes/new.wav dangling.wav");
  ASSERT_EQ(dir.run("pitchshift shift tone.wav link.wav --hz 5").status, 0);
  ASSERT_EQ(dir.run("pitchshift shift tone.wav dangling.wav --hz 5").status, 0);
  // Two kinds of link: one to a file that exists and one to a name that does not exist yet. In
  // both cases the link itself must survive and the sound must be found through it.
  for (const char* link : {"link.wav", "dangling.wav"}) {
    EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
    EXPECT_EQ(read_sound(dir.file(link)).info.frames, 4000) << link;
  }
  EXPECT_EQ(fs::read_symlink(dir.path() / "link.wav"), "takes/real.wav");
  std::vector<std::string> takes;
  for (const auto& entry : fs::directory_iterator(dir.path() / "takes"))
    takes.push_back(entry.path().filename().string());
  std::sort(takes.begin(), takes.end());
  // An exact list, so a temporary file left next to the target would be noticed, as would a
  // missing new.wav.
  EXPECT_EQ(takes, (std::vector<std::string>{"new.wav", "real.wav"}));
}

TEST(ReplacingOut, CopiesTheTagsOfIn) {
  work_dir dir;
  dir.make(
      "sox -D -n -r 8000 -b 16 tagged.flac synth 0.5 sine 1000 vol 0.5; metaflac "
      "--remove-all-tags --set-tag=TITLE=Tone --set-tag=ARTIST=Someone --set-tag=COMMENT=take "
      "tagged.flac");
  // The same tags go into another FLAC file and into a WAV file, so copying must work across
  // containers and not just within one.
  for (const char* out : {"out.flac", "out.wav"}) {
    ASSERT_EQ(dir.run(std::string("pitchshift shift tagged.flac ") + out + " --hz 5").status, 0);
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file(out).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << out;
    // The returned strings belong to the open SNDFILE handle. They have to be compared before
    // sf_close at the end of the loop body, not after it.
    const char* title = sf_get_string(f, SF_STR_TITLE);
    const char* artist = sf_get_string(f, SF_STR_ARTIST);
    const char* comment = sf_get_string(f, SF_STR_COMMENT);
    EXPECT_STREQ(title, "Tone") << out;
    EXPECT_STREQ(artist, "Someone") << out;
    EXPECT_STREQ(comment, "take") << out;
    sf_close(f);
  }
}

// A file-size limit (ulimit -f, in blocks of 512 bytes in sh) ends the run
// with a message and the file status, leaving no temporary file.
TEST(ReplacingOut, FileSizeLimitLeavesNoTemporaryFile) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 long.wav synth 10 sine 1000 vol 0.5");
  // 40 blocks of 512 bytes are 20480 bytes, while the output would need 44 + 160000 bytes for 10 s
  // of 16-bit samples, so the limit is reached in the middle of writing. The limit is set within
  // the command's own shell and ends with it.
  const shell_run r = dir.run("ulimit -f 40; pitchshift shift long.wav out.wav --hz 5");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string last =
      "pitchshift: out.wav: write failed: the file has reached the size limit of this process "
      "(ulimit -f)\n";
  // Needed before the substr call: if the text were shorter than the expected line, the unsigned
  // difference would wrap round and substr would throw. Only the end is compared because the notes
  // on the shift come first.
  ASSERT_GE(r.err.size(), last.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"long.wav"}));
}

// ---- The command line -----------------------------------------------------------------

TEST(CommandLine, PrintsTheVersion) {
  work_dir dir;
  const shell_run r = dir.run("pitchshift --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("pitchshift ") + PITCHSHIFT_VERSION + "\n");
}

// Spaces around a value count alike on either side.
TEST(CommandLine, SpacesAroundAValueAreIgnoredOnEitherSide) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5");
  for (const char* hz : {"5", "' 5'", "'5 '"}) {
    // In the first round first.wav does not exist, so cmp fails quietly and cp makes the
    // reference. In later rounds cmp compares with it: equal files end the line there, while a
    // difference makes cmp report it on standard output. That is why the empty output below is the
    // real check and the status, which may be cp's, is not enough.
    const shell_run r = dir.run(std::string("pitchshift shift tone.wav out.wav --hz ") + hz +
                                " && cmp out.wav first.wav 2>/dev/null || cp out.wav first.wav");
    EXPECT_EQ(r.status, 0) << hz << r.err;
    EXPECT_EQ(r.out, "") << hz;
  }
  const shell_run plain = dir.run("pitchshift pitch tone.wav --size 256");
  // The explicit hop of 128 is what the program takes for a size of 256 on its own, half a block,
  // so the two tables must be equal if the spaces are ignored.
  const shell_run spaced = dir.run("pitchshift pitch tone.wav --size ' 256 ' --hop '128 '");
  EXPECT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(spaced.out, plain.out);
}

// ---- Clipping ---------------------------------------------------------------------------

TEST(ShiftCommand, ClipsIntegerOutputAndCountsTheSamples) {
  work_dir dir;
  // A full-scale sawtooth: the band filter's pass-band gain (up to 1.17)
  // and the sharp edges take the output beyond full scale.
  dir.make("sox -D -n -r 8000 -b 16 saw.wav synth 1 sawtooth 150");
  const shell_run r = dir.run("pitchshift shift saw.wav out.wav --hz 5 --bench-chain");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t at = r.err.find("wrote out.wav: 8000 frames, ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // 28 is the length of the text searched for above, so strtol starts right at the number of
  // clipped samples and stops at the space after it. Both must change together if the wording
  // does.
  const long clipped = std::strtol(r.err.c_str() + at + 28, nullptr, 10);
  EXPECT_GT(clipped, 0) << r.err;
  const std::vector<short> out = read_shorts(dir.file("out.wav"));
  // A clipped sample is stored at one of the ends of the range, so there must be at least as many
  // such values as the program counted. Equality is not asked for, as a sample that merely rounds
  // to full scale counts here but was not clipped.
  const long at_full_scale =
      std::count_if(out.begin(), out.end(), [](short v) { return v >= 32767 || v <= -32767; });
  EXPECT_GE(at_full_scale, clipped);
}

TEST(ShiftCommand, KeepsFloatsBeyondFullScaleAndSaysSo) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -e floating-point -b 32 saw.wav synth 1 sawtooth 150");
  const shell_run r = dir.run("pitchshift shift saw.wav out.wav --hz 5 --bench-chain");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(", 0 samples clipped, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("samples beyond full scale kept (the file holds floats)"), std::string::npos)
      << r.err;
  const std::vector<float> out = read_sound(dir.file("out.wav")).samples;
  // The message alone would not prove that the values were kept, so the file itself must hold a
  // sample above 1.
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 1.0f);
}

TEST(ShiftCommand, NotesTheCleanBandInHertzForTheFile) {
  work_dir dir;
  dir.make("sox -D -n -r 48000 -b 16 tone.wav synth 0.2 sine 6000 vol 0.5");
  // The upper edge of 21600 Hz is 0.45 of the rate, while the lower edge is given as 20 Hz.
  const shell_run recording = dir.run("pitchshift shift tone.wav out.wav --hz 5");
  ASSERT_EQ(recording.status, 0) << recording.err;
  EXPECT_NE(recording.err.find("shifting 1 channel at 48000 Hz by +5 Hz; band 20 Hz .. 21600 Hz: "
                               "there the other sideband stays at least 100 dB down"),
            std::string::npos)
      << recording.err;
  // 5 / 48000 is 0.000104167, the shift in cycles per sample. The clean band of the bench chain
  // depends on the shift: 0.04 to 0.46 of the rate here (1920 and 22080 Hz), and 0.03 to 0.34 of
  // it (1440 and 16320 Hz) for the 7000 Hz shift below.
  const shell_run r = dir.run("pitchshift shift tone.wav out.wav --hz 5 --bench-chain");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("shifting 1 channel at 48000 Hz by +5 Hz (0.000104167 cycles per sample); clean "
                 "band for this file 1920 Hz .. 22080 Hz"),
      std::string::npos)
      << r.err;
  const shell_run far = dir.run("pitchshift shift tone.wav out.wav --hz 7000 --bench-chain");
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_NE(far.err.find("clean band for this file 1440 Hz .. 16320 Hz"), std::string::npos)
      << far.err;
}

// Every shift takes part of the band past an edge, and the tool says which
// part: upward past half the rate, downward below 0 Hz.
TEST(ShiftCommand, NotesWhatTheShiftTakesPastAnEdge) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 0.2 sine 1000 vol 0.5");
  struct edge_case {
    const char* options;
    const char* note;
  };
  // The edges follow from the shift: 4000 - 250.5 = 3749.5 Hz is the highest frequency that stays
  // below half the rate going up, and 37 Hz the lowest that stays above 0 going down. A component
  // at 30 Hz moved by -37 Hz comes out at 7 Hz. A case with an empty note checks that no such line
  // is printed.
  for (const edge_case& c :
       {edge_case{"--hz 250.5",
                  "pitchshift: components above 3749.5 Hz move past half the rate "
                  "(4000 Hz) and alias: they come back below it, mirrored\n"},
        edge_case{"--hz -37 --bench-chain",
                  "pitchshift: components below 37 Hz move below 0 Hz and fold back: they come "
                  "out mirrored, at 37 Hz less their frequency\n"},
        edge_case{"--hz 0", ""}}) {
    const shell_run r = dir.run(std::string("pitchshift shift tone.wav out.wav ") + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.note != 0) {
      EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("components"), std::string::npos) << r.err;
    }
  }
}

// ---- Progress --------------------------------------------------------------------------

TEST(ShiftCommand, ShowsProgressOnlyOnATerminal) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 1 sine 1000 vol 0.5");
  const shell_run piped = dir.run("pitchshift shift tone.wav out.wav --hz 5");
  ASSERT_EQ(piped.status, 0);
  // run() sends standard error to a file, so the program sees no terminal here. The progress line
  // is redrawn with a carriage return, which makes that character a sure sign of it.
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  // script(1) gives the program a terminal.
  const shell_run terminal =
      dir.run("script -qec 'pitchshift shift tone.wav out2.wav --hz 5' /dev/null");
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  // script passes on what the program wrote to its terminal, both streams merged, on its own
  // standard output; that is why terminal.out is searched although progress belongs to standard
  // error otherwise. The option e makes script return the program's status, which the line above
  // needs.
  EXPECT_NE(terminal.out.find("\rshift: 100 % (1.0 of 1.0 s)"), std::string::npos) << terminal.out;
}

// ---- Bad input ---------------------------------------------------------------------------

struct bad_input_case {
  // One way of misusing the program, with the exact answer expected. In the table, status 1 goes
  // with files that cannot be read, written or used, and status 2 with a command line or a setting
  // that is refused.
  const char* name;
  const char* setup;    // shell commands making the files
  const char* command;  // as the user types it
  int status;
  const char* message;  // the whole of standard error
};

void PrintTo(const bad_input_case& c, std::ostream* os) { *os << c.name; }

std::string bad_input_name(const testing::TestParamInfo<bad_input_case>& info) {
  return info.param.name;
}

class BadInput : public testing::TestWithParam<bad_input_case> {};

// Ends with its one-line message and status, prints no table, and leaves no
// output file (nor a temporary one): the directory holds what setup made.
TEST_P(BadInput, EndsWithMessageAndStatusLeavingNoOutput) {
  const bad_input_case& c = GetParam();
  work_dir dir;
  // tone.wav exists in each case, 4000 frames at 8000 Hz, and setup runs after it, so setup can
  // copy, cut or link it.
  dir.make(std::string("sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5; ") + c.setup);
  // Taken after setup and before the command. Together with the content of tone.wav it shows
  // whether the command added, removed or changed something it should have left alone.
  const std::vector<std::string> before = dir.listing();
  const std::string tone_before = read_text(dir.path() / "tone.wav");
  const shell_run r = dir.run(c.command);
  EXPECT_EQ(r.status, c.status);
  // The whole of standard error is compared, so a second line, a library's own message or a note
  // printed before the refusal fails the case just as a wrong wording does.
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.listing(), before);
  EXPECT_EQ(read_text(dir.path() / "tone.wav"), tone_before) << "the input changed";
}

// Patches the 4-byte sample rate field of a canonical WAV header.
#define SET_RATE(file, bytes)                              \
  "cp tone.wav " file "; printf '" bytes "' | dd of=" file \
  " bs=1 seek=24 conv=notrunc "                            \
  "2>/dev/null"

// The SET_RATE bytes are octal and little-endian, the order of a WAV header: \005\000\000\000 is 5
// Hz, and \000\011\075\000 is 9 * 256 + 61 * 65536 = 4000000 Hz. The other numbers in the messages
// follow from 8000 Hz in the same way: 0.05 s are 400 samples, 0.16 of the rate is 1280 Hz, one
// sample lasts 0.125 ms, and the 4044 bytes kept of tone.wav are 44 of header and 2000 frames.
const bad_input_case bad_input_cases[] = {
    // Files that cannot be read.
    {"PitchMissingFile", "", "pitchshift pitch missing.wav", 1,
     "pitchshift: missing.wav: cannot open it: No such file or directory"},
    {"ShiftMissingFile", "", "pitchshift shift missing.wav out.wav --hz 5", 1,
     "pitchshift: missing.wav: cannot open it: No such file or directory"},
    {"PitchUnreadableFile", "cp tone.wav locked.wav; chmod 000 locked.wav",
     // root reads any file, so root runs the program as nobody.
     "if [ \"$(id -u)\" -eq 0 ]; then as='setpriv --reuid=nobody --regid=nogroup --clear-groups'; "
     "fi; "
     "$as pitchshift pitch locked.wav",
     1, "pitchshift: locked.wav: cannot open it: Permission denied"},
    {"PitchDirectory", "mkdir folder.wav", "pitchshift pitch folder.wav", 1,
     "pitchshift: folder.wav: is a directory, not an audio file"},
    {"PitchNotAudio", "echo 'just some words' > notes.wav", "pitchshift pitch notes.wav", 1,
     "pitchshift: notes.wav: not an audio file in a format libsndfile reads"},
    {"ShiftNotAudio", "echo 'just some words' > notes.wav",
     "pitchshift shift notes.wav out.wav --hz 5", 1,
     "pitchshift: notes.wav: not an audio file in a format libsndfile reads"},
    {"PitchEmptyFile", ": > empty.wav", "pitchshift pitch empty.wav", 1,
     "pitchshift: empty.wav: is empty (0 bytes), not an audio file"},
    {"PitchZeroLengthAudio", "sox -D -n -r 8000 -b 16 zero.wav trim 0 0",
     "pitchshift pitch zero.wav", 1, "pitchshift: zero.wav: holds no audio samples"},
    {"ShiftZeroLengthAudio", "sox -D -n -r 8000 -b 16 zero.wav trim 0 0",
     "pitchshift shift zero.wav out.wav --hz 5", 1, "pitchshift: zero.wav: holds no audio samples"},
    {"PitchUnsupportedFormat", "sox -D -n -r 8000 -b 16 tone.txw synth 0.5 sine 1000",
     "pitchshift pitch tone.txw", 1,
     "pitchshift: tone.txw: unsupported or damaged audio: File contains data in an unimplemented "
     "format."},
    {"ShiftUnsupportedFormat", "sox -D -n -r 8000 -b 16 tone.txw synth 0.5 sine 1000",
     "pitchshift shift tone.txw out.txw --hz 5", 1,
     "pitchshift: tone.txw: unsupported or damaged audio: File contains data in an unimplemented "
     "format."},
    {"PitchRateOf5Hz", SET_RATE("slow.wav", "\\005\\000\\000\\000"), "pitchshift pitch slow.wav", 1,
     "pitchshift: slow.wav: its sample rate, 5 Hz, lies outside the 1000 .. 768000 Hz this tool "
     "works at"},
    {"ShiftRateOf4MHz", SET_RATE("fast.wav", "\\000\\011\\075\\000"),
     "pitchshift shift fast.wav out.wav --hz 5", 1,
     "pitchshift: fast.wav: its sample rate, 4000000 Hz, lies outside the 1000 .. 768000 Hz this "
     "tool works at"},
    {"PitchShorterThanOneBlock", "sox -D -n -r 8000 -b 16 short.wav synth 0.05 sine 300",
     "pitchshift pitch short.wav", 1,
     "pitchshift: short.wav: 400 samples per channel is shorter than one block of 512; nothing to "
     "analyse (a "
     "smaller --size needs fewer)"},
    // Options that do not fit.
    {"PitchChannelMissing", "sox -D -M tone.wav tone.wav stereo.wav",
     "pitchshift pitch stereo.wav --channel 3", 2,
     "pitchshift: --channel 3: the file has 2 channels, numbered from 1"},
    {"PitchChannelZero", "", "pitchshift pitch tone.wav --channel 0", 2,
     "pitchshift: --channel: Value 0 not in range 1 to 2147483647; see pitchshift --help"},
    {"PitchSizeNotNumber", "", "pitchshift pitch tone.wav --size big", 2,
     "pitchshift: --size: not a whole number; see pitchshift --help"},
    {"PitchSizeTrailingText", "", "pitchshift pitch tone.wav --size 512x", 2,
     "pitchshift: --size: not a whole number; see pitchshift --help"},
    {"PitchSizeNotPowerOfTwo", "", "pitchshift pitch tone.wav --size 1000", 2,
     "pitchshift: --size: the block size must be a power of two from 16 to 16384, got 1000; see "
     "pitchshift --help"},
    {"PitchSizeZero", "", "pitchshift pitch tone.wav --size 0", 2,
     "pitchshift: --size: the block size must be a power of two from 16 to 16384, got 0; see "
     "pitchshift --help"},
    {"PitchSizeWithLeadingZeroIsDecimal", "", "pitchshift pitch tone.wav --size 010", 2,
     "pitchshift: --size: the block size must be a power of two from 16 to 16384, got 10; see "
     "pitchshift --help"},
    {"PitchSizeBeyondTransforms", "", "pitchshift pitch tone.wav --size 32768", 2,
     "pitchshift: --size: the block size must be a power of two from 16 to 16384, got 32768; see "
     "pitchshift --help"},
    {"PitchSizeHuge", "", "pitchshift pitch tone.wav --size 99999999999999999999", 2,
     "pitchshift: --size: out of range: 99999999999999999999; see pitchshift --help"},
    {"PitchSizeSearchingNoLag", "", "pitchshift pitch tone.wav --size 64", 2,
     "pitchshift: --size 64: a block of 64 samples searches no lag at 8000 Hz (it cannot reach "
     "even 250 Hz); "
     "the smallest usable size is 128"},
    {"PitchHopZero", "", "pitchshift pitch tone.wav --hop 0", 2,
     "pitchshift: --hop: Value 0 not in range 1 to 2147483647; see pitchshift --help"},
    {"PitchHopNegative", "", "pitchshift pitch tone.wav --hop -5", 2,
     "pitchshift: --hop: Value -5 not in range 1 to 2147483647; see pitchshift --help"},
    {"PitchFormatUnknown", "", "pitchshift pitch tone.wav --format xml", 2,
     "pitchshift: --format: xml not in {csv,json,jsonl}; see pitchshift --help"},
    {"ShiftHzNotNumber", "", "pitchshift shift tone.wav out.wav --hz five", 2,
     "pitchshift: Could not convert: --hz = five; see pitchshift --help"},
    {"ShiftHzTrailingText", "", "pitchshift shift tone.wav out.wav --hz '5 Hz'", 2,
     "pitchshift: Could not convert: --hz = 5 Hz; see pitchshift --help"},
    {"ShiftHzNaN", "", "pitchshift shift tone.wav out.wav --hz nan", 2,
     "pitchshift: --hz nan: not a number; give the shift in Hz"},
    {"ShiftHzNaNBenchChain", "", "pitchshift shift tone.wav out.wav --hz nan --bench-chain", 2,
     "pitchshift: --hz nan: not a number; give the shift in Hz"},
    {"ShiftHzTooLargeForFloat", "", "pitchshift shift tone.wav out.wav --hz 1e999", 2,
     "pitchshift: --hz inf is beyond what the recording shifter serves at 8000 Hz: shifts below "
     "4000 Hz in magnitude (half the sample rate)"},
    {"ShiftHzTooLargeForFloatBenchChain", "",
     "pitchshift shift tone.wav out.wav --hz 1e999 --bench-chain", 2,
     "pitchshift: --hz inf is beyond what the band filter bank serves at 8000 Hz: shifts of up to "
     "+-1280 Hz (0.16 of the sample rate)"},
    {"ShiftHzAtHalfTheRate", "", "pitchshift shift tone.wav out.wav --hz 4000", 2,
     "pitchshift: --hz 4000 is beyond what the recording shifter serves at 8000 Hz: shifts below "
     "4000 Hz in magnitude (half the sample rate)"},
    {"ShiftHzBeyondHalfTheRateDown", "", "pitchshift shift tone.wav out.wav --hz -4100", 2,
     "pitchshift: --hz -4100 is beyond what the recording shifter serves at 8000 Hz: shifts below "
     "4000 Hz in magnitude (half the sample rate)"},
    {"ShiftHzBeyondFilterBank", "", "pitchshift shift tone.wav out.wav --hz 1300 --bench-chain", 2,
     "pitchshift: --hz 1300 is beyond what the band filter bank serves at 8000 Hz: shifts of up to "
     "+-1280 Hz "
     "(0.16 of the sample rate)"},
    {"ShiftHzBeyondFilterBankDown", "",
     "pitchshift shift tone.wav out.wav --hz -1280.5 --bench-chain", 2,
     "pitchshift: --hz -1280.5 is beyond what the band filter bank serves at 8000 Hz: shifts of up "
     "to +-1280 Hz "
     "(0.16 of the sample rate)"},
    // Output names that would overwrite the input or cannot be made.
    {"ShiftOutIsIn", "", "pitchshift shift tone.wav tone.wav --hz 5", 2,
     "pitchshift: tone.wav: is the input file itself (tone.wav); the input is never overwritten: "
     "name another "
     "output"},
    {"ShiftOutIsInByAnotherPath", "mkdir sub", "pitchshift shift tone.wav sub/../tone.wav --hz 5",
     2,
     "pitchshift: sub/../tone.wav: is the input file itself (tone.wav); the input is never "
     "overwritten: name "
     "another output"},
    {"ShiftOutIsInBySymlink", "ln -s tone.wav link.wav",
     "pitchshift shift tone.wav link.wav --hz 5", 2,
     "pitchshift: link.wav: is the input file itself (tone.wav); the input is never overwritten: "
     "name another "
     "output"},
    {"ShiftOutIsInByHardLink", "ln tone.wav hard.wav", "pitchshift shift tone.wav hard.wav --hz 5",
     2,
     "pitchshift: hard.wav: is the input file itself (tone.wav); the input is never overwritten: "
     "name another "
     "output"},
    {"ShiftOutIsDirectory", "mkdir folder", "pitchshift shift tone.wav folder --hz 5", 2,
     "pitchshift: folder: is a directory; name the output file"},
    {"ShiftOutReadOnly", "cp tone.wav locked.wav; chmod 444 locked.wav",
     "pitchshift shift tone.wav locked.wav --hz 5", 1,
     "pitchshift: locked.wav: is read-only (mode 0444); add --force to replace it"},
    {"ShiftOutTypeNotWritten", "", "pitchshift shift tone.wav out.m4a --hz 5", 2,
     "pitchshift: out.m4a: libsndfile cannot write .m4a files; name the output .wav, .flac, .ogg "
     "or another type it writes"},
    {"ShiftOutExtensionMistyped", "", "pitchshift shift tone.wav o.flca --hz 5", 2,
     "pitchshift: o.flca: no audio type has the extension .flca; name the output .wav, .flac, "
     ".aiff, .ogg, .au or another type libsndfile writes"},
    {"ShiftOutExtensionUnknownKeepsItsCase", "", "pitchshift shift tone.wav take.Final --hz 5", 2,
     "pitchshift: take.Final: no audio type has the extension .Final; name the output .wav, "
     ".flac, .aiff, .ogg, .au or another type libsndfile writes"},
    {"ShiftStreamToUnknownExtension", "", "pitchshift shift - o.xyz --hz 5 < tone.wav", 2,
     "pitchshift: o.xyz: no audio type has the extension .xyz; name the output .wav, .flac, "
     ".aiff, .ogg, .au or another type libsndfile writes"},
    {"ShiftOutInMissingDirectory", "", "pitchshift shift tone.wav nowhere/out.wav --hz 5", 1,
     "pitchshift: nowhere/out.wav: cannot create a file in nowhere: No such file or directory"},
    // The command line itself.
    {"NoSubcommand", "", "pitchshift", 2,
     "pitchshift: A subcommand is required; see pitchshift --help"},
    {"UnknownSubcommand", "", "pitchshift stretch tone.wav", 2,
     "pitchshift: 'stretch' is not a subcommand: pitch, shift, offset or retune; see pitchshift "
     "--help"},
    {"PitchStrictOnShortFile", "head -c 4044 tone.wav > cut.wav",
     "pitchshift pitch cut.wav --strict >/dev/null", 1,
     "pitchshift: cut.wav: the input ended early: 2000 of 4000 frames read (the file is cut short "
     "or damaged)"},
    {"ShiftStrictOnShortFile", "head -c 4044 tone.wav > cut.wav",
     // The notes of the shift's plan come first; the error is the last line.
     "pitchshift shift cut.wav out.wav --hz 5 --strict 2>err.txt; s=$?; grep -v -e shifting -e "
     "components err.txt >&2; rm err.txt; exit $s",
     1,
     "pitchshift: cut.wav: the input ended early: 2000 of 4000 frames read (the file is cut short "
     "or damaged)"},
    {"ShiftWithoutHz", "", "pitchshift shift tone.wav out.wav", 2,
     "pitchshift: --hz is required; see pitchshift --help"},
    {"ShiftWithoutOut", "", "pitchshift shift tone.wav --hz 5", 2,
     "pitchshift: shift takes IN and OUT (1 given), or IN... with --out-dir DIR"},
    {"PitchUnknownOption", "", "pitchshift pitch tone.wav --speed 2", 2,
     "pitchshift: --speed: unknown option of pitchshift pitch; see pitchshift pitch --help"},
    // A word with one dash is not read as -h followed by letters (the help,
    // status 0, nothing written); an unknown option is named before a
    // missing required one.
    {"ShiftOneDashHz", "", "pitchshift shift tone.wav out.wav -hz 5", 2,
     "pitchshift: -hz: unknown option of pitchshift shift (did you mean --hz?); see pitchshift "
     "shift --help"},
    {"ShiftHzInCapitals", "", "pitchshift shift tone.wav out.wav --Hz 5", 2,
     "pitchshift: --Hz: unknown option of pitchshift shift (did you mean --hz?); see pitchshift "
     "shift --help"},
    {"ShiftUnknownOptionAfterHz", "", "pitchshift shift tone.wav out.wav --hz 5 --semitones 2", 2,
     "pitchshift: --semitones: unknown option of pitchshift shift; see pitchshift shift --help"},
    {"PitchOneDashMinHz", "", "pitchshift pitch tone.wav -min-hz 60", 2,
     "pitchshift: -min-hz: unknown option of pitchshift pitch (did you mean --min-hz?); see "
     "pitchshift pitch --help"},
    {"PitchMinHzMisspelt", "", "pitchshift pitch tone.wav --min-hx 60", 2,
     "pitchshift: --min-hx: unknown option of pitchshift pitch (did you mean --min-hz?); see "
     "pitchshift pitch --help"},
    // Every setting is checked before the first note.
    {"ShiftStreamTypeUnknown", "", "pitchshift shift tone.wav - --hz 5 --type mp3", 2,
     "pitchshift: --type 'mp3': not a stream type: wav or au"},
    // Contour settings whose frame or hop would be beyond any transform or
    // integer: refused at once with the limit (they ran without end, or
    // failed in an allocation).
    {"PitchMinHzMicroHertz", "", "pitchshift pitch tone.wav --min-hz 7e-6", 2,
     "pitchshift: --min-hz: min_hz 7e-06 Hz is below the lowest pitch searched at 8000 Hz with "
     "max_hz 1000 Hz: 3.96 Hz with the default frame of 3 periods, 2.94 Hz with a frame of 2 (a "
     "frame and its lags must fit a transform of 16384 points)"},
    {"PitchMinHzOneMicroHertz", "", "pitchshift pitch tone.wav --min-hz 1e-6", 2,
     "pitchshift: --min-hz: min_hz 1e-06 Hz is below the lowest pitch searched at 8000 Hz with "
     "max_hz 1000 Hz: 3.96 Hz with the default frame of 3 periods, 2.94 Hz with a frame of 2 (a "
     "frame and its lags must fit a transform of 16384 points)"},
    {"PitchMinHzJustBelowTheLimit", "", "pitchshift pitch tone.wav --min-hz 3.95", 2,
     "pitchshift: --min-hz: min_hz 3.95 Hz is below the lowest pitch searched at 8000 Hz with "
     "max_hz 1000 Hz: 3.96 Hz with the default frame of 3 periods, 2.94 Hz with a frame of 2 (a "
     "frame and its lags must fit a transform of 16384 points)"},
    {"PitchMinHzTinyWithFrame", "", "pitchshift pitch tone.wav --min-hz 5e-6 --frame-ms 1e12", 2,
     "pitchshift: --min-hz: min_hz 5e-06 Hz is below the lowest pitch searched at 8000 Hz with "
     "max_hz 1000 Hz: 2.94 Hz with a frame of 2 (a frame and its lags must fit a transform of "
     "16384 points)"},
    {"PitchFrameOfAges", "", "pitchshift pitch tone.wav --frame-ms 1e9", 2,
     "pitchshift: --frame-ms: a frame of 1e+09 ms is longer than the 1002.75 ms served at 8000 Hz "
     "with min_hz 50 Hz (a frame and its lags must fit a transform of 16384 points)"},
    {"PitchFrameHuge", "", "pitchshift pitch tone.wav --frame-ms 1e12", 2,
     "pitchshift: --frame-ms: a frame of 1e+12 ms is longer than the 1002.75 ms served at 8000 Hz "
     "with min_hz 50 Hz (a frame and its lags must fit a transform of 16384 points)"},
    {"PitchHopHuge", "", "pitchshift pitch tone.wav --hop-ms 1e12", 2,
     "pitchshift: --hop-ms: the hop must lie between one sample (0.125 ms at this rate) and 1000 "
     "ms, not 1e+12 ms"},
    {"PitchHopTiny", "", "pitchshift pitch tone.wav --hop-ms 1e-300", 2,
     "pitchshift: --hop-ms: the hop must lie between one sample (0.125 ms at this rate) and 1000 "
     "ms, not 1e-300 ms"},
    {"PitchMaxHzHuge", "", "pitchshift pitch tone.wav --max-hz 1e300", 2,
     "pitchshift: --max-hz: max_hz 1e+300 Hz is above a quarter of the sample rate (2000 Hz)"},
    // --quiet leaves errors and warnings.
    {"ShiftQuietMissingFile", "", "pitchshift shift missing.wav out.wav --hz 5 --quiet", 1,
     "pitchshift: missing.wav: cannot open it: No such file or directory"},
    {"ShiftQuietStrictOnShortFile", "head -c 4044 tone.wav > cut.wav",
     "pitchshift shift cut.wav out.wav --hz 5 --strict -q", 1,
     "pitchshift: cut.wav: the input ended early: 2000 of 4000 frames read (the file is cut short "
     "or damaged)"},
};
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, testing::ValuesIn(bad_input_cases), bad_input_name);

TEST(ShiftCommand, FailureKeepsAnEarlierOutputFileAsItWas) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 0.5 sine 1000 vol 0.5; echo earlier > out.wav");
  // 99999 Hz is far beyond half of the 8000 Hz rate, so the shift is refused. The refusal must
  // come before the output is opened for writing, or the earlier file would already be emptied.
  const shell_run r = dir.run("pitchshift shift tone.wav out.wav --hz 99999");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_text(dir.path() / "out.wav"), "earlier\n");
  const shell_run ok = dir.run("pitchshift shift tone.wav out.wav --hz 10");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_sound(dir.file("out.wav")).info.frames, 4000);
  // After the successful run there are the two files and nothing else, so a temporary file used
  // for replacing out.wav has been renamed or removed.
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"out.wav", "tone.wav"}));
}

// An interrupt or a termination, while the input is still arriving (from a
// pipe that stalls) or while the work is under way, ends the run with status
// 130 and leaves neither OUT nor a temporary file.
struct interrupt_case {
  const char* name;
  // For a pipeline the shell's $! is the process of its last command, so pitchshift has to come
  // last to be the one that gets the signal.
  const char* command;    // run in the background, signalled after 1 s
  const char* signal;     // for kill
  const char* last_line;  // of standard error
};

void PrintTo(const interrupt_case& c, std::ostream* os) { *os << c.name; }

class Interrupt : public testing::TestWithParam<interrupt_case> {};

TEST_P(Interrupt, EndsWithStatus130LeavingNoOutput) {
  const interrupt_case& c = GetParam();
  work_dir dir;
  // 60 s at one frame per sample keeps the tracker busy for longer than the
  // second before the signal.
  dir.make("sox -D -n -r 8000 -b 16 long.wav synth 60 sine 300 vol 0.5");
  // The status is printed by the script because the script itself ends with echo's status. A
  // program simply killed by TERM would show as 143, so 130 means that it caught the signal and
  // ended by itself. A shell without job control starts background commands with INT ignored, so
  // the INT cases also need the program to set a handler of its own.
  const shell_run r = dir.run(std::string(c.command) + " & pid=$!; sleep 1; kill -" + c.signal +
                              " $pid; wait $pid; echo \"status $?\"");
  EXPECT_EQ(r.out, "status 130\n") << r.err;
  const std::string last_line = std::string(c.last_line) + "\n";
  ASSERT_GE(r.err.size(), last_line.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - last_line.size()), last_line) << r.err;
  // No summary may claim that a file was written, in whichever phase the signal arrived.
  EXPECT_EQ(r.err.find("wrote"), std::string::npos) << r.err;
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"long.wav"});
}

const interrupt_case interrupt_cases[] = {
    {"ShiftStalledPipeInt",
     "(sox -D -n -r 8000 -b 16 -t wav - synth 1 sine 1000 vol 0.5; sleep 3) | "
     "pitchshift shift /dev/stdin out.wav --hz 5",
     "INT", "pitchshift: interrupted; out.wav is not written"},
    {"ShiftStalledPipeTerm",
     "(sox -D -n -r 8000 -b 16 -t wav - synth 1 sine 1000 vol 0.5; sleep 3) | "
     "pitchshift shift /dev/stdin out.wav --hz 5",
     "TERM", "pitchshift: interrupted; out.wav is not written"},
    {"PitchStalledPipeInt",
     "(sox -D -n -r 8000 -b 16 -t wav - synth 1 sine 200 vol 0.5; sleep 3) | "
     "pitchshift pitch /dev/stdin >/dev/null",
     "INT", "pitchshift: interrupted"},
    {"PitchBusyTerm", "pitchshift pitch long.wav --hop-ms 0.125 >/dev/null", "TERM",
     "pitchshift: interrupted"},
    {"PitchBusyInt", "pitchshift pitch long.wav --hop-ms 0.125 --frame-ms 1000 >/dev/null", "INT",
     "pitchshift: interrupted"},
};
INSTANTIATE_TEST_SUITE_P(Cases, Interrupt, testing::ValuesIn(interrupt_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --quiet: the output as without it, and nothing on standard error, on a
// terminal too (no progress line).
TEST(CommandLine, QuietPrintsNoNotesAndNoProgress) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 1 saw 200 vol 0.5");
  const shell_run loud = dir.run("pitchshift shift tone.wav loud.wav --hz -5");
  ASSERT_EQ(loud.status, 0) << loud.err;
  // The loud run has to print notes, or the silence of the other runs would prove nothing about
  // --quiet.
  ASSERT_NE(loud.err.find("shifting"), std::string::npos) << loud.err;
  // The first and third command write to files and pipes, the other two run on a terminal provided
  // by script, where the progress line would normally appear. Both spellings of the option,
  // --quiet and -q, are used.
  const std::string commands[] = {
      "pitchshift shift tone.wav quiet.wav --hz -5 --quiet",
      "script -qec 'pitchshift shift tone.wav quiet.wav --hz -5 -q' /dev/null",
      "pitchshift pitch tone.wav --size 256 --quiet >/dev/null",
      "script -qec 'pitchshift pitch tone.wav --quiet >/dev/null' /dev/null",
  };
  for (const std::string& command : commands) {
    const shell_run r = dir.run(command);
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.err, "") << command;
    // Under script the program's standard error arrives in r.out, so the check of r.err cannot see
    // it there. A terminal turns each line end into a carriage return and a line feed, so this
    // search finds a note as well as a progress line.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << command << ": " << r.out;
  }
  // Compared byte for byte, header included: being quiet may not change the sound. quiet.wav was
  // written twice by then, and the version from the terminal run is the one compared.
  EXPECT_EQ(read_text(dir.path() / "quiet.wav"), read_text(dir.path() / "loud.wav"));
}

// Each command's help is short: one line per option, a pointer to the guide
// for the rest, and it names --quiet.
TEST(CommandLine, HelpIsOneLinePerOptionAndPointsToTheGuide) {
  work_dir dir;
  for (const char* command : {"pitch", "shift"}) {
    const shell_run r = dir.run(std::string("pitchshift ") + command + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--quiet"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("docs/guide.md"), std::string::npos) << r.out;
    std::istringstream lines(r.out);
    // 100 characters is the limit for a line of help, so a longer description has to go into the
    // guide the help points to.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 100u) << command << ": " << line;
    }
  }
}

}  // namespace

namespace {

// The shift command reads 16-bit files as integers and scales them by
// 1/32768 itself: libsndfile's own floats for every 16-bit value, in each
// type that holds 16-bit PCM.
TEST(SixteenBitInput, IntegersScaledGiveLibsndfilesFloats) {
  // All 65536 values a 16-bit sample can have, in rising order: index 0 holds -32768, index 32768
  // holds 0 and index 65535 holds 32767.
  std::vector<short> all(65536);
  for (int v = -32768; v <= 32767; ++v)
    all[static_cast<std::size_t>(v + 32768)] = static_cast<short>(v);
  // The process id in the name keeps two test runs on one machine out of each other's files. No
  // program is run here, so the test does without a work_dir.
  const fs::path dir = fs::temp_directory_path() / ("pitchshift_s16_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& [name, major] :
       {std::pair{"a.wav", SF_FORMAT_WAV}, std::pair{"a.aiff", SF_FORMAT_AIFF},
        std::pair{"a.flac", SF_FORMAT_FLAC}, std::pair{"a.caf", SF_FORMAT_CAF}}) {
    const std::string path = (dir / name).string();
    SF_INFO format{};
    format.samplerate = 48000;
    format.channels = 1;
    format.format = major | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &format);
    ASSERT_NE(out, nullptr) << name;
    ASSERT_EQ(sf_write_short(out, all.data(), static_cast<sf_count_t>(all.size())), 65536);
    sf_close(out);
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << name;
    std::vector<float> floats(all.size());
    ASSERT_EQ(sf_read_float(in, floats.data(), static_cast<sf_count_t>(floats.size())), 65536);
    // Both reads go through one handle, and the first has left it at the end of the file; without
    // the seek the second would read nothing.
    sf_seek(in, 0, SEEK_SET);
    std::vector<short> shorts(all.size());
    ASSERT_EQ(sf_read_short(in, shorts.data(), static_cast<sf_count_t>(shorts.size())), 65536);
    sf_close(in);
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(shorts[i], all[i]) << name;
      // The factor is a power of two and a 16-bit integer fits a float's 24-bit mantissa, so the
      // product is exact and can be compared bit for bit. -32768 becomes -1.0 and 32767 becomes
      // 0.999969482421875.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(shorts[i]) * (1.0f / 32768.0f)),
                std::bit_cast<std::uint32_t>(floats[i]))
          << name << ", sample " << all[i];
    }
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The shift command writes integer PCM files as integers of its own making:
// the float times 2^(bits - 1) rounded to nearest, ties to even, full scale
// 2^(bits - 1) - 1, in the top bits of a 32-bit integer. Checked against
// nearbyint in long double where the rounding turns (each step and each
// half step, a few ulps either way, for the widths whose steps can all be
// visited), at full scale, near 0 (where rounding down would give -1 for a
// tiny negative value) and on a million random floats in [-1, 1].
TEST(IntegerOutput, SamplesAreRoundedToNearest) {
  // The first values are the ends of the range, both zeros, the smallest denormals and two values
  // far below half a step of the common widths. The two signs are there because a conversion that
  // rounds down treats them differently.
  std::vector<float> values = {1.0f,      -1.0f,      0.0f,     -0.0f,
                               0x1p-149f, -0x1p-149f, 0x1p-32f, -0x1p-32f};
  // Adds x and its four nearest floats on either side: the first loop steps down four times, the
  // second stores nine values going up. Rounding mistakes show right next to a half step, one
  // float away from a correct result. Values beyond full scale are left out, as the conversion is
  // tested on [-1, 1].
  const auto around = [&values](double x) {
    float v = static_cast<float>(x);
    for (int i = 0; i < 4; ++i) v = std::nextafter(v, -2.0f);
    for (int i = 0; i < 9; ++i) {
      if (std::fabs(v) <= 1.0f) values.push_back(v);
      v = std::nextafter(v, 2.0f);
    }
  };
  for (const int bits : {8, 16}) {
    const int half = 1 << (bits - 1);
    // For 16 bits this visits 65536 steps and as many half steps, nine floats at each, a bit over
    // a million values. At 8 bits the point for k = 1 is 1/128 = 0.0078125 and its half step
    // 1.5/128.
    for (int k = -half; k < half; ++k) {
      around(static_cast<double>(k) / half);
      around((k + 0.5) / half);
    }
  }
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 gen(7);
  for (int i = 0; i < 1000000; ++i) {
    // 0x3F800000 is the bit pattern of 1.0f, so the remainder covers each pattern from 0 to 1.0f
    // inclusive, and the top bit of a second draw gives the sign. Drawing patterns instead of
    // values spreads the numbers evenly over the exponents, so very small magnitudes are well
    // covered; a uniform draw from [-1, 1] would hardly reach them.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(gen() % 0x3F800001u) | (gen() & 0x80000000u);
    values.push_back(std::bit_cast<float>(bits));
  }
  for (const int bits : {8, 16, 20, 24, 32}) {
    SCOPED_TRACE(bits);
    // 2^(bits - 1), the steps from 0 to full scale: 128 for 8 bits, 32768 for 16. In long double
    // the product with a float is exact, as it changes just the exponent.
    const long double steps = std::ldexp(1.0L, bits - 1);
    for (const float v : values) {
      // nearbyint follows the current rounding mode, by default to nearest with ties to even. The
      // minimum takes care of +1.0, which would be one step too high: 32768 for 16 bits becomes
      // 32767. -1.0 gives -32768, which fits, so no limit is needed at the lower end.
      const long double nearest = std::min(std::nearbyint(v * steps), steps - 1);
      // Moves the value into the top bits of 32, the layout pcm_of() returns: for 16 bits 32767
      // becomes 32767 * 65536 = 2147418112. The 64-bit type leaves room while this is worked out.
      const auto want = static_cast<std::int64_t>(nearest) * (std::int64_t{1} << (32 - bits));
      ASSERT_EQ(audio_tool::pcm_of(v, bits), want) << std::hexfloat << v;
    }
    // A tie goes to the even step.
    EXPECT_EQ(audio_tool::pcm_of(static_cast<float>(0.5L / steps), bits), 0);
    // Half a step goes down to 0 and one and a half go up to 2, so rounding ties away from zero,
    // or down, would fail one of the pair.
    EXPECT_EQ(audio_tool::pcm_of(static_cast<float>(1.5L / steps), bits),
              2 * (std::int64_t{1} << (32 - bits)));
  }
  // pcm16_of() gives plain 16-bit values, not moved into the top bits of a wider integer. The tiny
  // negative value must give 0, not -1.
  EXPECT_EQ(audio_tool::pcm16_of(-0x1p-32f), 0);
  EXPECT_EQ(audio_tool::pcm16_of(1.0f), 32767);
  EXPECT_EQ(audio_tool::pcm16_of(-1.0f), -32768);
}

// Every type of integer file holds those integers: the shifted samples of
// the library's shifter, clipped and rounded, in WAV, AIFF, FLAC, CAF and
// the other containers alike, at each width the type offers.
TEST(IntegerOutput, EveryTypeHoldsTheRoundedSamples) {
  work_dir dir;
  dir.make("sox -D -r 8000 -n -r 8000 -c 1 -b 16 in.wav synth 0.5 sine 1000 vol 0.99");
  // One set of samples serves as the source for the input file of each case below.
  const std::vector<short> in = read_shorts(dir.file("in.wav"));
  struct output_case {
    const char* name;
    int format;
    int bits;
  };
  // The name's extension has to agree with the container in format, as the program picks the
  // output type by it. The widths 8, 16, 20, 24 and 32 all occur.
  const output_case cases[] = {
      {"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
      {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
      {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
      {"out.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 16},
      {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
      {"s8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 8},
      {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
      {"s24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
      {"s32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32},
      {"alac20.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_20, 20},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input in the encoding wanted, so that the output keeps it.
    const std::string typed = std::string("in-") + c.name;
    {
      // Positional: frames, samplerate, channels, format, sections, seekable. libsndfile fills in
      // the frame count itself when it writes.
      SF_INFO info{0, 8000, 1, c.format, 0, 0};
      SNDFILE* f = sf_open(dir.file(typed).c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      ASSERT_EQ(sf_writef_short(f, in.data(), static_cast<sf_count_t>(in.size())),
                static_cast<sf_count_t>(in.size()));
      // Closing completes the header and flushes the samples. The block ends here so that the file
      // is finished before it is opened again below and by the program.
      sf_close(f);
    }
    // The samples the tool reads from it, shifted.
    std::vector<float> y;
    {
      SF_INFO info{};
      SNDFILE* f = sf_open(dir.file(typed).c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      // The expected values start from the samples as read back, not from the ones written: in an
      // 8-bit file they have already lost their lower bits, and the program sees what the file
      // holds.
      std::vector<float> x(static_cast<std::size_t>(info.frames));
      EXPECT_EQ(sf_readf_float(f, x.data(), info.frames), info.frames);
      sf_close(f);
      y.resize(x.size());
      // The library's shifter called directly, with the same shift and rate as the command line
      // below and the whole signal in one call. The output of the program must equal this after
      // clipping and rounding, however it divides the work.
      pitchshift::recording_shifter(37.0, 8000.0).process(x, y);
    }
    const shell_run r = dir.run("pitchshift shift " + typed + " " + c.name + " --hz 37");
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    SNDFILE* f = sf_open(dir.file(c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format, c.format);
    std::vector<int> got(static_cast<std::size_t>(info.frames));
    // Reading as int gives narrower samples in the top bits of 32, the layout of pcm_of(), so one
    // comparison serves all the widths, unsigned 8-bit WAV included.
    EXPECT_EQ(sf_readf_int(f, got.data(), info.frames), info.frames);
    sf_close(f);
    ASSERT_EQ(got.size(), y.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      // Clipping comes first because the shifted signal may go beyond full scale and pcm_of() is
      // tested for values in [-1, 1]. The comparison yields 0 or 1 and is added up, so a failure
      // shows how many samples are off.
      differ += got[i] != audio_tool::pcm_of(std::clamp(y[i], -1.0f, 1.0f), c.bits);
    }
    EXPECT_EQ(differ, 0u);
  }
}

// The offset table's rows by file: the fields after the file name.
std::map<std::string, std::vector<std::string>> offset_rows(const std::string& csv) {
  // Keyed by file name, so the order of the rows is lost, and a second row for a file would
  // replace the first; the --track table, with many rows to a file, is therefore checked as text.
  // With the name removed, field 0 is the offset in Hz and field 2 the voiced seconds.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    if (!fields.empty()) rows[fields[0]] = {fields.begin() + 1, fields.end()};
  }
  return rows;
}

// Speech from espeak-ng, band-limited by sox as a radio channel would and
// moved by a known offset: the offset is found, and retune undoes it.
TEST(OffsetCommand, FindsTheOffsetOfSpeechAndRetuneUndoesIt) {
  work_dir dir;
  dir.make(
      "espeak-ng -v en+f3 -w speech.wav 'Radio check, this is station four calling. The "
      "weather here is clear, winds from the north at ten knots. Please repeat the last "
      "message slowly, the signal is weak and fading.'");
  dir.make("sox speech.wav -r 8000 band.wav sinc 300-2700");
  // The program under test makes its own input here: its shift command moves the speech by a known
  // amount up and down, and band.wav itself serves as the third case with offset 0. An error in
  // the size or the sign of the shift would show up as a wrong offset.
  dir.make("pitchshift shift band.wav moved.wav --hz 140 2>/dev/null");
  dir.make("pitchshift shift band.wav lowered.wav --hz -230 2>/dev/null");
  shell_run r = dir.run("pitchshift offset moved.wav band.wav lowered.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = offset_rows(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  const std::pair<const char*, double> expected[] = {
      {"moved.wav", 140.0}, {"band.wav", 0.0}, {"lowered.wav", -230.0}};
  for (const auto& [name, hz] : expected) {
    // operator[] adds an empty entry for a name that is absent, and at(0) then throws, which fails
    // the test instead of reading past the end.
    ASSERT_FALSE(rows[name].at(0).empty()) << name << "\n" << r.out;
    EXPECT_NEAR(std::stod(rows[name][0]), hz, 5.0) << name;
    EXPECT_GT(std::stod(rows[name][2]), 1.0) << name << ": voiced seconds";
  }

  r = dir.run("pitchshift offset --format json moved.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  // Just the first digit is compared: an offset between 135 and 145, the tolerance used above,
  // begins with 1. The same holds for the message of retune below.
  EXPECT_NE(r.out.find("\"file\": \"moved.wav\", \"offset_hz\": 1"), std::string::npos) << r.out;

  r = dir.run("pitchshift retune moved.wav back.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("estimated offset 1"), std::string::npos) << r.err;
  // The corrected file goes through the estimator again. This closes the circle: retune must shift
  // by the negative of what was found, for the wrong sign would leave an offset of about 280 Hz.
  r = dir.run("pitchshift offset back.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  rows = offset_rows(r.out);
  ASSERT_FALSE(rows["back.wav"].at(0).empty()) << r.out;
  EXPECT_NEAR(std::stod(rows["back.wav"][0]), 0.0, 5.0);

  // --track: a row every second, each with its time.
  r = dir.run("pitchshift offset --track 1 moved.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  // With --track the table gets a time column after the file name. The row at 3.000 s shows that
  // the rows go on past the start and that the time has three decimals.
  EXPECT_EQ(r.out.rfind("file,time_s,offset_hz,", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("moved.wav,3.000,"), std::string::npos) << r.out;
}

TEST(OffsetCommand, NoiseHasNoEstimateAndRetuneThenWritesNothing) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 noise.wav synth 4 whitenoise vol 0.3");
  shell_run r = dir.run("pitchshift offset noise.wav");
  // Finding no offset is a valid answer for offset: status 0, a row for the file and an empty
  // field. For retune the same result is an error, since there is nothing to shift by.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = offset_rows(r.out);
  ASSERT_EQ(rows.count("noise.wav"), 1u) << r.out;
  EXPECT_EQ(rows.at("noise.wav").at(0), "") << r.out;
  r = dir.run("pitchshift offset --format json noise.wav");
  EXPECT_NE(r.out.find("\"offset_hz\": null"), std::string::npos) << r.out;

  r = dir.run("pitchshift retune noise.wav out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no offset estimate"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("out.wav")));
  // With --force retune writes its output even without an estimate, and with --hz it takes the
  // shift given and does not need one. Different output names keep the checks for each file's
  // existence apart.
  r = dir.run("pitchshift retune noise.wav out.wav --force");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.file("out.wav")));
  r = dir.run("pitchshift retune noise.wav hand.wav --hz 25");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("shifting by 25.00 Hz as given"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.file("hand.wav")));
  // --quiet leaves only what went wrong.
  r = dir.run("pitchshift retune -q noise.wav quiet.wav --hz 25");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The same failure as above but under -q: the reason must still be printed, as it is an error
  // and not a note.
  r = dir.run("pitchshift retune -q noise.wav quiet.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no offset estimate"), std::string::npos) << r.err;
}

TEST(OffsetCommand, BadInputGetsAMessageAndADefinedStatus) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 1 sawtooth 150 vol 0.5");
  dir.make("sox -D -n -r 96000 -b 16 fast.wav synth 1 sawtooth 150 vol 0.5");
  // 0.01 s at 8000 Hz are 80 samples, too few for one frame of the estimator. The 96000 Hz file
  // above lies beyond the 48000 Hz it accepts.
  dir.make("sox -D -n -r 8000 -b 16 short.wav synth 0.01 sawtooth 150 vol 0.5");
  dir.make("echo 'not sound' > text.wav");
  struct bad_case {
    const char* command;
    int status;
    const char* message;
    bool tone_row;  // tone.wav, given too, still has its row
  };
  // In the first four cases the bad file is named first and tone.wav second: the row for tone.wav
  // shows that one failure does not stop the files after it, while status 1 still reports it. In
  // the others the command line or the one input is refused and no table row may appear.
  const bad_case cases[] = {
      {"pitchshift offset missing.wav tone.wav", 1, "missing.wav", true},
      {"pitchshift offset text.wav tone.wav", 1, "text.wav", true},
      {"pitchshift offset fast.wav tone.wav", 1, "8000 .. 48000 Hz", true},
      {"pitchshift offset short.wav tone.wav", 1, "shorter than one frame", true},
      {"pitchshift offset --range 5000 tone.wav", 2, "--range: range 5000 Hz is outside 20 .. 1500",
       false},
      {"pitchshift retune --range 10 tone.wav out.wav", 2, "--range: range 10 Hz", false},
      {"pitchshift offset --range -3 tone.wav", 2, "--range", false},
      {"pitchshift offset --track 0 tone.wav", 2, "--track", false},
      {"pitchshift offset - < tone.wav", 2, "not streams", false},
      {"pitchshift offset", 2, "FILE is required", false},
      {"pitchshift retune missing.wav out.wav", 1, "missing.wav", false},
      {"pitchshift retune tone.wav", 2, "OUT is required", false},
  };
  for (const bad_case& c : cases) {
    const shell_run r = dir.run(c.command);
    EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.command << "\n" << r.err;
    EXPECT_EQ(offset_rows(r.out).count("tone.wav"), c.tone_row ? 1u : 0u) << c.command << "\n"
                                                                          << r.out;
  }
  // Three of the cases are retune commands; none of them may leave an output behind.
  EXPECT_FALSE(fs::exists(dir.file("out.wav")));
}

}  // namespace

namespace {

// ---- Many files at once ------------------------------------------------------

// Four recordings at different rates and pitches and one damaged file.
void make_corpus(const work_dir& dir) {
  // Rates, lengths, channel counts and encodings differ from file to file, so state carried over
  // from one file to the next would show, and files worked on at the same time need not finish in
  // the order given. The names sort in the order in which the tests pass them.
  dir.make("sox -D -n -r 8000 -b 16 a.wav synth 1.5 sawtooth 110 vol 0.5");
  dir.make("sox -D -n -r 16000 -b 16 b.wav synth 1 sawtooth 220 vol 0.5");
  dir.make("sox -D -n -r 44100 -c 2 -b 16 c.wav synth 0.7 sawtooth 330 sine 990 vol 0.5");
  dir.make("sox -D -n -r 22050 -e float -b 32 d.wav synth 1.2 square 95 vol 0.4");
  // Begins with the letters of a WAV file's first chunk but has no valid header after them, so the
  // first four bytes alone do not settle that it is a sound. The temporary stream closes the file
  // at the end of the statement.
  std::ofstream(dir.path() / "bad.wav") << "RIFF, but not a sound file";
}

// Each CSV line of a single file's table, its header left out, with the
// file's name in front.
std::string rows_named(const std::string& table, const std::string& name) {
  // Builds what the combined table must hold for one file: a row "0.030,..." of a.wav's own table
  // becomes "a.wav,0.030,...". The header is read and dropped, as the combined table has a single
  // one of its own.
  std::istringstream lines(table);
  std::string line;
  std::string out;
  std::getline(lines, line);
  while (std::getline(lines, line)) out += name + "," + line + "\n";
  return out;
}

// A pipe named as FILE can be read only once: it is tracked whole, as the
// same stream on standard input is, not read twice (the second time from
// where the first left off).
TEST(PitchCommand, APipeNamedAsAFileIsReadOnceAsAStream) {
  work_dir dir;
  dir.make("sox -D -n -r 8000 -b 16 tone.wav synth 1 sawtooth 150 vol 0.5");
  const shell_run named = dir.run("cat tone.wav | pitchshift pitch /dev/stdin");
  const shell_run stream = dir.run("cat tone.wav | pitchshift pitch -");
  ASSERT_EQ(named.status, 0) << named.err;
  ASSERT_EQ(stream.status, 0) << stream.err;
  EXPECT_EQ(named.out, stream.out);
  // One second gives about (1000 - 60) / 10 + 1 = 95 frames. Without this check the two outputs
  // could agree by both being empty or cut off early.
  EXPECT_GT(parse_csv(named.out).size(), 90u);
}

TEST(ManyFiles, CombinedTableIsEachFilesOwnRowsUnderItsName) {
  work_dir dir;
  make_corpus(dir);
  std::string expected =
      "file,time_s,pitch_hz,voiced,confidence,block_time_s,block_pitch_hz,mistuning_hz,"
      "peak_power,silent,nonfinite\n";
  // The expected table is put together from separate runs on the good files, in the order in which
  // they are named later. bad.wav stands between b.wav and c.wav on the combined command line and
  // must leave no trace in the table.
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    const shell_run one = dir.run(std::string("pitchshift pitch ") + name);
    ASSERT_EQ(one.status, 0) << one.err;
    expected += rows_named(one.out, name);
  }
  // One worker, fewer workers than files, and more workers than files. The table must be the same
  // text in all three cases, so rows may not come out in the order in which the files happen to be
  // finished.
  for (const char* jobs : {"1", "3", "16"}) {
    const shell_run r =
        dir.run(std::string("pitchshift pitch a.wav b.wav bad.wav c.wav d.wav --jobs ") + jobs);
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, expected) << jobs;
    EXPECT_NE(r.err.find("pitchshift: bad.wav: not an audio file"), std::string::npos) << r.err;
    // The failures are summed up in the last line, so a user of a long run sees them without
    // searching. The status is 1 although four of the five files went through.
    const std::string summary = "pitchshift: 1 of 5 files failed: bad.wav\n";
    ASSERT_GE(r.err.size(), summary.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
  }
}

TEST(ManyFiles, OutDirHoldsEachFilesWholeTableAndNothingForAFailure) {
  work_dir dir;
  make_corpus(dir);
  for (const char* format : {"csv", "json", "jsonl"}) {
    const std::string tables = std::string("tables-") + format;
    const shell_run r = dir.run("pitchshift pitch a.wav b.wav bad.wav c.wav d.wav --out-dir " +
                                tables + " --format " + format);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    std::vector<std::string> expected;
    // The stems are in alphabetical order, so expected needs no sorting before it is compared with
    // the sorted listing.
    for (const char* stem : {"a", "b", "c", "d"}) {
      const std::string name = std::string(stem) + "." + format;
      expected.push_back(name);
      const shell_run one =
          dir.run(std::string("pitchshift pitch ") + stem + ".wav --format " + format);
      ASSERT_EQ(one.status, 0) << one.err;
      // The table in the directory must be the very text that the command prints for that file
      // alone, without the file column of the combined table.
      EXPECT_EQ(read_text(dir.path() / tables / name), one.out) << name;
    }
    std::vector<std::string> present;
    for (const auto& entry : fs::directory_iterator(dir.path() / tables)) {
      present.push_back(entry.path().filename().string());
    }
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, expected) << r.err;  // no table and no temporary file for bad.wav
  }
}

TEST(ManyFiles, ShiftOutDirGivesEachFileTheSamplesOfShiftingItAlone) {
  work_dir dir;
  make_corpus(dir);
  const shell_run r = dir.run("pitchshift shift a.wav b.wav c.wav d.wav --out-dir up --hz 20");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pitchshift: c.wav: wrote up/c.wav"), std::string::npos) << r.err;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    // The reference is written next to the inputs and the batch output into up/, under the input's
    // own name, so the two do not get in each other's way. The directory up is not made
    // beforehand.
    const std::string alone = std::string("alone-") + name;
    dir.make(std::string("pitchshift shift ") + name + " " + alone + " --hz 20");
    const sound together = read_sound(dir.file(std::string("up/") + name));
    const sound single = read_sound(dir.file(alone));
    EXPECT_EQ(together.info.format, single.info.format) << name;
    // The samples are compared as floats for equality, without tolerance: working on several files
    // at once may not change a result in the last digit.
    EXPECT_EQ(together.samples, single.samples) << name;
  }
}

// offset over many files runs on the batch pool: whatever the number of
// jobs, the combined table is each file's own rows in input order, a bad
// file is named and the rest go on; --out-dir holds each file's own table;
// the combined JSON is one array of every file's objects.
TEST(ManyFiles, OffsetTablesAreEachFilesOwnRowsInInputOrder) {
  work_dir dir;
  make_corpus(dir);
  std::string expected;
  std::string header;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
    const shell_run one = dir.run(std::string("pitchshift offset ") + name);
    ASSERT_EQ(one.status, 0) << one.err;
    // The offset table has the file column even for a single file, so the rows can be taken over
    // as they are, without rows_named(). The text is cut at the first line end into the header,
    // kept once, and the rows.
    const std::size_t end = one.out.find('\n');
    header = one.out.substr(0, end + 1);
    expected += one.out.substr(end + 1);
    // The rest must begin with the file's name, which also catches an empty table: the comparison
    // of the combined output could not tell if both sides lacked the same rows.
    ASSERT_EQ(one.out.substr(end + 1).rfind(std::string(name) + ",", 0), 0u) << one.out;
  }
  for (const char* jobs : {"1", "3", "16"}) {
    const shell_run r =
        dir.run(std::string("pitchshift offset a.wav b.wav bad.wav c.wav d.wav --jobs ") + jobs);
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, header + expected) << jobs;
    EXPECT_NE(r.err.find("pitchshift: bad.wav: "), std::string::npos) << r.err;
    const std::string summary = "pitchshift: 1 of 5 files failed: bad.wav\n";
    ASSERT_GE(r.err.size(), summary.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
  }
  for (const char* format : {"csv", "json"}) {
    const std::string tables = std::string("offsets-") + format;
    const shell_run r = dir.run("pitchshift offset a.wav bad.wav c.wav --out-dir " + tables +
                                " --format " + format);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    for (const char* stem : {"a", "c"}) {
      const shell_run one =
          dir.run(std::string("pitchshift offset ") + stem + ".wav --format " + format);
      ASSERT_EQ(one.status, 0) << one.err;
      EXPECT_EQ(read_text(dir.path() / tables / (std::string(stem) + "." + format)), one.out);
    }
    EXPECT_FALSE(fs::exists(dir.path() / tables / (std::string("bad.") + format)));
  }
  // Python loads the whole output as one document and prints the file names in order, so the check
  // covers three things: the JSON is valid, it is a single array, and bad.wav is left out without
  // breaking the sequence.
  const shell_run json = dir.run(
      "pitchshift offset a.wav b.wav bad.wav c.wav d.wav --format json --jobs 2 | python3 -c "
      "\"import json,sys; print(' '.join(o['file'] for o in json.load(sys.stdin)))\"");
  EXPECT_EQ(json.out, "a.wav b.wav c.wav d.wav\n") << json.err;
}

struct batch_refusal {
  const char* name;
  const char* command;
  int status;
  // Part of standard error to be found there, not the whole of it as in bad_input_case.
  const char* message;
};

void PrintTo(const batch_refusal& c, std::ostream* os) { *os << c.name; }

class ManyFilesRefused : public testing::TestWithParam<batch_refusal> {};

TEST_P(ManyFilesRefused, BeforeAnyOutputIsWritten) {
  const batch_refusal& c = GetParam();
  work_dir dir;
  make_corpus(dir);
  // other/a.wav has the name of a.wav but other content, and taken is a plain file where a case
  // asks for a directory. They are made for all the cases, so each one starts from the same
  // listing.
  dir.make("mkdir other && cp b.wav other/a.wav && echo text > taken");
  const std::vector<std::string> before = dir.listing();
  const shell_run r = dir.run(c.command);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The listing counts directories too, so a refused command may not even have created the
  // directory named with --out-dir.
  EXPECT_EQ(dir.listing(), before);
}

// The first case collides by stem: the tables of a.wav and other/a.wav would both be named
// t/a.csv, and the later one would replace the earlier. It has to be noticed from the names alone,
// before work begins. The rest are refused for what the command line combines or for a value out
// of range.
const batch_refusal batch_refusals[] = {
    {"SameNameTwice", "pitchshift pitch a.wav other/a.wav --out-dir t", 2,
     "a.wav and other/a.wav would both be written to t/a.csv"},
    {"StreamAmongFiles", "pitchshift pitch a.wav - < b.wav", 2,
     "'-' (standard input) cannot be one of several inputs"},
    {"OutDirIsAFile", "pitchshift shift a.wav b.wav --out-dir taken --hz 5", 2,
     "taken: --out-dir names a file, not a directory"},
    {"ThreePathsWithoutOutDir", "pitchshift shift a.wav b.wav c.wav --hz 5", 2,
     "shift takes IN and OUT (3 given), or IN... with --out-dir DIR"},
    {"NoJobs", "pitchshift pitch a.wav b.wav --jobs 0", 2,
     "--jobs: Value 0 not in range 1 to 4096"},
    {"TypeWithOutDir", "pitchshift shift a.wav b.wav --out-dir up --hz 5 --type au", 2,
     "--out-dir writes files"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ManyFilesRefused, testing::ValuesIn(batch_refusals),
                         [](const testing::TestParamInfo<batch_refusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
