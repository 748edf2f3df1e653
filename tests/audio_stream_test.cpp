// The pitchshift program in pipelines, as a shell script uses it: sound
// streams on standard input and output between sox processes, rows that
// leave while the input is still coming, a reader that goes away, a stream
// cut in the middle of a frame, and the memory a long stream takes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct shell_run {
  int status;  // exit status of the script; -1 when killed by a signal
  std::string out;
  std::string err;
  long max_rss_kb;  // the largest resident set of the script's processes
};

// A scratch directory with the program's directory first on PATH.
class stream_dir {
 public:
  stream_dir() {
    std::string pattern = (fs::temp_directory_path() / "pitchshift-stream-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  stream_dir(const stream_dir&) = delete;
  stream_dir& operator=(const stream_dir&) = delete;
  ~stream_dir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Runs a script with bash (pipefail set, so that its status is the first
  // failing stage's), 120 s at most.
  shell_run run(const std::string& script) const {
    std::ofstream(path_ / "script.sh") << "set -o pipefail\n" << script << "\n";
    const std::string program_dir = fs::path(PITCHSHIFT_PATH).parent_path().string();
    const pid_t child = fork();
    if (child == 0) {
      const std::string line = "cd '" + path_.string() + "' && PATH='" + program_dir +
                               "':\"$PATH\" exec timeout 120 bash script.sh >stdout.txt "
                               "2>stderr.txt";
      execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int raw = 0;
    rusage usage{};
    wait4(child, &raw, 0, &usage);
    shell_run r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(path_ / "stdout.txt"),
                read_text(path_ / "stderr.txt"), 0};
    // The children's figure: the largest of the processes waited for.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    r.max_rss_kb = usage.ru_maxrss;
    return r;
  }

  void make(const std::string& script) const {
    const shell_run r = run(script);
    ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
  }

 private:
  fs::path path_;
};

std::vector<float> samples_of(const std::string& path, SF_INFO* info_out = nullptr) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  if (f == nullptr) return {};
  std::vector<float> v(static_cast<std::size_t>(info.frames * info.channels));
  v.resize(static_cast<std::size_t>(sf_readf_float(f, v.data(), info.frames) * info.channels));
  sf_close(f);
  if (info_out != nullptr) *info_out = info;
  return v;
}

TEST(AudioStream, SoxPipelineGivesTheSamplesOfTheFileCommand) {
  const stream_dir dir;
  dir.make("sox -D -n -r 44100 -c 2 -b 16 in.flac synth 3 sawtooth 150 sine 1000 vol 0.5");
  const shell_run r =
      dir.run("sox in.flac -t wav - | pitchshift shift - - --hz 5 | sox -t wav - out.flac");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wrote standard output: 132300 frames, 0 samples clipped"),
            std::string::npos)
      << r.err;
  // A stream of unknown length promises no frames it could miss.
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  dir.make("sox in.flac in.wav && pitchshift shift in.wav ref.wav --hz 5 2>/dev/null");
  SF_INFO info{};
  const std::vector<float> got = samples_of(dir.file("out.flac"), &info);
  const std::vector<float> want = samples_of(dir.file("ref.wav"));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 132300);
  EXPECT_EQ(got, want);
}

// Stream types: AU in gives AU out, --type chooses, a regular file on
// standard output gets a header with its exact length; the samples are the
// file command's every time.
TEST(AudioStream, TypesFollowTheInputOrTheTypeOption) {
  const stream_dir dir;
  dir.make(
      "sox -D -n -r 8000 -c 1 -b 16 in.wav synth 1 sawtooth 200 vol 0.5 && "
      "pitchshift shift in.wav ref.wav --hz -300 2>/dev/null");
  const std::vector<float> want = samples_of(dir.file("ref.wav"));
  struct type_case {
    const char* script;
    const char* output;
    int type;
  };
  const type_case cases[] = {
      {"sox in.wav -t au - | pitchshift shift - - --hz -300 | cat > out.au", "out.au",
       SF_FORMAT_AU},
      {"pitchshift shift in.wav - --hz -300 --type au | cat > out2.au", "out2.au", SF_FORMAT_AU},
      {"pitchshift shift in.wav - --hz -300 --type au > file.au", "file.au", SF_FORMAT_AU},
      {"sox in.wav -t au - | pitchshift shift - - --hz -300 --type wav | cat > out.wav", "out.wav",
       SF_FORMAT_WAV},
      {"pitchshift shift - - --hz -300 < in.wav > direct.wav", "direct.wav", SF_FORMAT_WAV},
      {"sox in.wav -t wav - | pitchshift shift - named.wav --hz -300", "named.wav", SF_FORMAT_WAV},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.script);
    const shell_run r = dir.run(c.script);
    ASSERT_EQ(r.status, 0) << r.err;
    SF_INFO info{};
    EXPECT_EQ(samples_of(dir.file(c.output), &info), want);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.type);
    // sox reads it without a word (an AU header without its annotation
    // field makes it warn that the header is too small).
    const shell_run read_back = dir.run(std::string("sox ") + c.output + " -n");
    EXPECT_EQ(read_back.status, 0);
    EXPECT_EQ(read_back.err, "");
  }
  // Written as a file: the header holds the exact length.
  const shell_run soxi = dir.run("soxi -s direct.wav");
  EXPECT_EQ(soxi.out, "8000\n") << soxi.err;
}

// Every encoding sox writes to a pipe, in WAV (the extensible header for
// more than 16 bits or two channels) and AU, comes out of a stream as the
// file command shifts it.
TEST(AudioStream, EncodingsPassThroughStreams) {
  const stream_dir dir;
  const char* const encodings[] = {"-t wav -c 2 -b 24",       "-t wav -c 4 -b 16",
                                   "-t wav -b 8 -e unsigned", "-t wav -e u-law",
                                   "-t au -c 2 -b 24",        "-t au -e float -b 32"};
  for (const char* encoding : encodings) {
    SCOPED_TRACE(encoding);
    const std::string type = std::string(encoding).substr(3, 2) == "au" ? "au" : "wav";
    dir.make(std::string("sox -D -n -r 16000 ") + encoding +
             " - synth 0.5 sawtooth 300 2>/dev/null > in." + type + " && pitchshift shift in." +
             type + " ref." + type + " --hz 40 2>/dev/null");
    const shell_run r =
        dir.run("cat in." + type + " | pitchshift shift - - --hz 40 | cat > out." + type);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    SF_INFO in_info{};
    SF_INFO out_info{};
    samples_of(dir.file("in." + type), &in_info);
    const std::vector<float> got = samples_of(dir.file("out." + type), &out_info);
    EXPECT_EQ(got, samples_of(dir.file("ref." + type)));
    EXPECT_EQ(got.size(), 8000u * static_cast<std::size_t>(in_info.channels));
    EXPECT_EQ(out_info.format, in_info.format);
  }
}

// Every encoding a stream accepts decodes as the file does, past the first
// reads of 16 KiB: `shift - OUT` gives the samples of `shift FILE OUT` bit
// for bit and `pitch -` the rows of `pitch FILE`, through a pipe and a
// redirect, whole or in two parts. Each file is longer than 16 KiB.
TEST(AudioStream, EveryEncodingOnStandardInputDecodesAsTheFile) {
  const stream_dir dir;
  struct encoding_case {
    const char* name;
    const char* make;  // writes in.<ext> from tone.wav
    const char* ext;
  };
  const encoding_case cases[] = {
      {"IMA ADPCM", "sox tone.wav -e ima-adpcm in.wav", "wav"},
      {"MS ADPCM", "sox tone.wav -e ms-adpcm in.wav", "wav"},
      {"GSM 6.10", "sox tone.wav -c 1 -e gsm-full-rate in.wav repeat 1", "wav"},
      {"u-law", "sox tone.wav -e u-law in.wav", "wav"},
      {"A-law", "sox tone.wav -e a-law in.wav", "wav"},
      {"8-bit PCM", "sox tone.wav -b 8 -e unsigned in.wav", "wav"},
      {"16-bit PCM", "cp tone.wav in.wav", "wav"},
      {"24-bit PCM", "sox tone.wav -b 24 in.wav", "wav"},
      {"32-bit PCM", "sox tone.wav -b 32 in.wav", "wav"},
      {"32-bit float", "sox tone.wav -e float -b 32 in.wav", "wav"},
      {"64-bit float", "sox tone.wav -e float -b 64 in.wav", "wav"},
      {"AU u-law", "sox tone.wav -e u-law in.au", "au"},
      {"AU A-law", "sox tone.wav -e a-law in.au", "au"},
      {"AU 8-bit PCM", "sox tone.wav -b 8 in.au", "au"},
      {"AU 24-bit PCM", "sox tone.wav -b 24 in.au", "au"},
      {"AU float", "sox tone.wav -e float -b 32 in.au", "au"},
      {"FLAC by sox", "sox tone.wav in.flac", "flac"},
      {"FLAC 24-bit", "sox tone.wav -b 24 in.flac", "flac"},
      // flac(1) writing to a pipe cannot seek back to its header.
      {"FLAC by flac -c", "flac -s -c tone.wav > in.flac", "flac"},
  };
  dir.make(
      "sox -D -n -r 8000 -c 2 -b 16 tone.wav synth 6 sawtooth 150 sine 1250 vol 0.5 "
      "tremolo 3 40");
  for (const encoding_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("in.") + c.ext;
    dir.make(std::string("rm -f in.* && ") + c.make + " 2>/dev/null");
    ASSERT_GT(fs::file_size(dir.file(in)), std::uintmax_t{16384});
    dir.make("pitchshift shift " + in + " ref.wav --hz 7 2>/dev/null");
    const std::vector<float> want = samples_of(dir.file("ref.wav"));
    ASSERT_GT(want.size(), 40000u);
    const shell_run rows = dir.run("pitchshift pitch " + in);
    ASSERT_EQ(rows.status, 0) << rows.err;
    // A pipe, a redirect, and a writer that sends the header and the first
    // bytes of the samples before the rest.
    const std::string in_parts = "(head -c 100 " + in + "; sleep 0.1; tail -c +101 " += in;
    for (const std::string& feed : {"cat " + in + " | ", "< " + in + " ", in_parts + ") | "}) {
      SCOPED_TRACE(feed);
      const shell_run shifted = dir.run(feed + "pitchshift shift - out.wav --hz 7");
      ASSERT_EQ(shifted.status, 0) << shifted.err;
      EXPECT_EQ(shifted.err.find("warning"), std::string::npos) << shifted.err;
      EXPECT_EQ(samples_of(dir.file("out.wav")), want);
      const shell_run streamed = dir.run(feed + "pitchshift pitch -");
      ASSERT_EQ(streamed.status, 0) << streamed.err;
      EXPECT_EQ(streamed.out, rows.out);
    }
  }
}

TEST(AudioStream, RefusesWhatAStreamCannotCarry) {
  const stream_dir dir;
  dir.make("sox -D -n -r 8000 -c 1 -b 16 in.flac synth 0.5 sine 300");
  struct refusal {
    const char* script;
    int status;
    const char* message;
  };
  const refusal cases[] = {
      {"pitchshift shift in.flac - --hz 5 >/dev/null", 2, "give --type wav or --type au"},
      {"pitchshift shift in.flac out.wav --hz 5 --type au", 2, "--type is the format of a stream"},
      {"pitchshift shift in.flac - --hz 5 --type flac >/dev/null", 2, "not a stream type"},
      {"echo 'not a sound' | pitchshift shift - - --hz 5 >/dev/null", 1,
       "standard input: not an audio file"},
      {"pitchshift pitch - < /dev/null", 1, "standard input: not an audio file"},
      {"pitchshift pitch - <&-", 1, "standard input: read failed: Bad file descriptor"},
      {"pitchshift shift in.flac - --hz 5 --type wav > /dev/full", 1,
       "standard output: write failed: No space left on device"},
      // Types other than WAV, AU and FLAC, whose parsers may seek back.
      {"sox in.flac -t aiff - | pitchshift pitch -", 1,
       "standard input: a stream of AIFF (Apple/SGI), Signed 16 bit PCM is not read: pipe WAV, "
       "AU or FLAC, or name a file"},
      // libsndfile's GSM decoder would go on past the end of the stream.
      {"sox -D -n -r 8000 -e gsm-full-rate -t wav - synth 1 sine 300 2>/dev/null | "
       "pitchshift pitch -",
       1, "whose header gives no length cannot be read to its end"},
      // A float WAV whose fact chunk claims 0xfffffff7 bytes, which turns
      // libsndfile's parser back onto that chunk for ever (it held 23 GB
      // before it was stopped).
      {"printf 'RIFF\\362\\3\\0\\0WAVEfmt \\22\\0\\0\\0\\3\\0\\1\\0@\\37\\0\\0\\0}\\0\\0"
       "\\4\\0 \\0\\0\\0fact\\367\\377\\377\\377\\360\\0\\0\\0data\\300\\3\\0\\0' | "
       "timeout 20 pitchshift pitch -",
       1, "standard input: damaged audio: its header does not end"},
      // script(1) gives the program a terminal as standard input.
      {"script -qec 'pitchshift pitch -' /dev/null < /dev/null >&2", 2,
       "standard input is a terminal"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.script);
    const shell_run r = dir.run(c.script);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The accepted form of the first case.
  EXPECT_EQ(dir.run("pitchshift shift in.flac - --hz 5 --type wav | sox -t wav - out.wav").status,
            0);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;)
    text.replace(at, from.size(), to);
  return text;
}

// Damaged input meets one rule whether it comes as a file or a stream
// (through a pipe): the same exit status, the same message (NAME: the
// file's name or "standard input"; KIND: "file" or "stream"), and a named
// OUT written or not alike. An input of which no frame can be read is
// refused; a last frame cut short is dropped with a warning, like frames
// the header promised and the input ended before (--strict: an error).
TEST(AudioStream, FileAndStreamFormsAgreeOnDamagedInput) {
  const stream_dir dir;
  dir.make(
      "sox -D -n -r 8000 -c 2 -b 16 tone.wav synth 2 sawtooth 150 && sox tone.wav tone.flac && "
      "sox tone.wav tone.au && sox tone.wav -t wav - | cat > unknown.wav && "
      "sox tone.wav -e ima-adpcm ima.wav && sox tone.wav -e ms-adpcm ms.wav && "
      "sox tone.wav -c 1 -e gsm-full-rate gsm.wav");
  struct damage_case {
    const char* make;  // writes x.<ext>
    const char* ext;
    const char* options;
    const char* message;
    int status;
    bool written;  // OUT exists
  };
  const damage_case cases[] = {
      {"head -c 44 tone.wav", "wav", "", "NAME: holds no audio samples", 1, false},
      // Less than the first 4-byte frame.
      {"head -c 47 tone.wav", "wav", "", "NAME: holds no audio samples", 1, false},
      // fLaC and the stream information: no frame.
      {"head -c 42 tone.flac", "flac", "", "NAME: holds no audio samples", 1, false},
      // A 44-byte header of unknown length, 2489 whole 4-byte frames and 1 byte.
      {"head -c 10001 unknown.wav", "wav", "",
       "warning: NAME: the KIND ends in the middle of a frame (1 of its 4 bytes, dropped); the "
       "2489 whole frames before it were read",
       0, true},
      {"head -c 10001 unknown.wav", "wav", "--strict",
       "NAME: the KIND ends in the middle of a frame (1 of its 4 bytes, dropped)", 1, false},
      {"head -c 10001 tone.wav", "wav", "",
       "warning: NAME: the input ended early: 2489 of 16000 frames read", 0, true},
      {"head -c 10001 tone.au", "au", "",
       "warning: NAME: the input ended early: 2489 of 16000 frames read", 0, true},
      {"head -c 10001 tone.au", "au", "--strict", "NAME: the KIND ends in the middle of a frame", 1,
       false},
      // Blocks of compressed samples, the last one cut short: the samples
      // end with it (the decoder fills its rest from the block before).
      {"head -c 9000 ima.wav", "wav", "", "warning: NAME: the input ended early: ", 0, true},
      {"head -c 9000 ms.wav", "wav", "", "warning: NAME: the input ended early: ", 0, true},
      {"head -c 2000 gsm.wav", "wav", "", "warning: NAME: the input ended early: ", 0, true},
      {"head -c 2000 gsm.wav", "wav", "--strict", "NAME: the input ended early: ", 1, false},
  };
  for (const damage_case& c : cases) {
    const std::string x = std::string("x.") + c.ext;
    SCOPED_TRACE(std::string(c.make) + " " + c.options);
    dir.make(std::string("rm -f x.* out*.wav && ") + c.make + " > " + x);
    struct form {
      std::string shift;
      std::string pitch;
      std::string name;
      std::string kind;
      std::string out;
    };
    const form forms[] = {
        {"pitchshift shift " + x + " out.wav --hz 5 ", "pitchshift pitch " + x + " ", x, "file",
         "out_file.wav"},
        {"cat " + x + " | pitchshift shift - out.wav --hz 5 ",
         "cat " + x + " | pitchshift pitch - ", "standard input", "stream", "out_stream.wav"}};
    std::vector<std::string> shift_said;
    std::vector<std::string> pitch_said;
    for (const form& f : forms) {
      SCOPED_TRACE(f.kind);
      const std::string message =
          "pitchshift: " + replaced(replaced(c.message, "NAME", f.name), "KIND", f.kind);
      // One OUT name, so that the summaries compare.
      const shell_run shifted = dir.run(f.shift + c.options + " && mv out.wav " + f.out);
      EXPECT_EQ(shifted.status, c.status) << shifted.err;
      EXPECT_NE(shifted.err.find(message), std::string::npos) << shifted.err;
      EXPECT_EQ(fs::exists(dir.file(f.out)), c.written);
      shift_said.push_back(
          replaced(replaced(shifted.err, f.name + ":", "NAME:"), "the " + f.kind, "the KIND"));
      // pitch says it in its own words where it has no frame to analyse,
      // the same in both forms.
      const shell_run tracked = dir.run(f.pitch + c.options + " >/dev/null");
      EXPECT_EQ(tracked.status, c.status) << tracked.err;
      pitch_said.push_back(
          replaced(replaced(tracked.err, f.name + ":", "NAME:"), "the " + f.kind, "the KIND"));
    }
    EXPECT_EQ(shift_said[0], shift_said[1]);
    EXPECT_EQ(pitch_said[0], pitch_said[1]);
    if (c.written) {
      EXPECT_EQ(samples_of(dir.file("out_stream.wav")), samples_of(dir.file("out_file.wav")));
    }
  }
  // The whole frames before a cut reach standard output.
  const shell_run piped =
      dir.run("head -c 10001 unknown.wav | pitchshift shift - - --hz 5 | cat > piped.wav");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(samples_of(dir.file("piped.wav")).size(), 2u * 2489u);
  // Refused before any output: standard output gets no byte.
  const shell_run empty = dir.run("head -c 44 tone.wav | pitchshift shift - - --hz 5 | wc -c");
  EXPECT_EQ(empty.status, 1) << empty.err;
  EXPECT_EQ(empty.out, "0\n");
}

// A stream whose header gives its length and that ends early on a whole
// frame is worked on as far as it goes with a warning, as a file is; with
// --strict it is an error.
TEST(AudioStream, StreamShorterThanItsHeaderWarnsOrFailsWithStrict) {
  const stream_dir dir;
  dir.make("sox -D -n -r 8000 -c 2 -b 16 known.wav synth 1 sawtooth 150");
  // 44 header bytes and 2000 frames of the 8000 the header gives.
  const shell_run warned =
      dir.run("head -c 8044 known.wav | pitchshift shift - - --hz 5 | cat > a.wav");
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.err.find("warning: standard input: the input ended early: 2000 of 8000 frames"),
            std::string::npos)
      << warned.err;
  EXPECT_EQ(samples_of(dir.file("a.wav")).size(), 2u * 2000u);
  const shell_run strict =
      dir.run("head -c 8044 known.wav | pitchshift shift - named.wav --hz 5 --strict");
  EXPECT_EQ(strict.status, 1) << strict.err;
  EXPECT_FALSE(fs::exists(dir.file("named.wav")));
}

// A reader that goes away ends the program quietly with its own status
// (141), while its input still flows.
TEST(AudioStream, ClosedPipeDownstreamEndsQuietly) {
  const stream_dir dir;
  const char* const scripts[] = {
      "sox -D -n -r 44100 -c 1 -b 16 -t wav - synth 600 sawtooth 150 | "
      "pitchshift shift - - --hz 5 | head -c 1000 >/dev/null",
      "sox -D -n -r 44100 -c 1 -b 16 -t wav - synth 600 sawtooth 150 | "
      "pitchshift pitch - --format jsonl | head -n 1 >/dev/null"};
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const std::string shown =
        std::string("set +o pipefail\n") + script + "\necho \"${PIPESTATUS[1]}\"";
    const shell_run r = dir.run(shown);
    EXPECT_EQ(r.out, "141\n") << r.err;
    EXPECT_EQ(r.err.find("write failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pitchshift: standard output"), std::string::npos) << r.err;
  }
}

// Memory stays bounded: six minutes of sound (32 MB of stream) through the
// shifter take no more than one minute does (the largest resident set of
// the pipeline's processes, which includes sox's), give or take 4 MB.
TEST(AudioStream, LongStreamTakesBoundedMemory) {
  const stream_dir dir;
  long rss_kb[2] = {0, 0};
  const int seconds[2] = {60, 360};
  for (int k = 0; k < 2; ++k) {
    const shell_run r =
        dir.run("sox -D -n -r 44100 -c 1 -b 16 -t wav - synth " + std::to_string(seconds[k]) +
                " sawtooth 150 2>/dev/null | pitchshift shift - - --hz 5 "
                "2>/dev/null | wc -c");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(std::stoll(r.out), 88'200LL * seconds[k]);
    rss_kb[k] = r.max_rss_kb;
  }
  EXPECT_LT(rss_kb[1], rss_kb[0] + 4096) << "one minute: " << rss_kb[0] << " kB";
}

// file as from a stream.
TEST(AudioStream, JsonLinesHoldTheRowsOfTheJsonTable) {
  const stream_dir dir;
  dir.make(
      "sox -D -n -r 8000 -c 1 -b 16 tone.wav synth 1 sawtooth 200 vol 0.5 : "
      "synth 0.2 sine 0 vol 0");
  const shell_run table = dir.run("pitchshift pitch tone.wav --format json");
  const shell_run lines = dir.run("pitchshift pitch tone.wav --format jsonl");
  const shell_run streamed = dir.run("sox tone.wav -t wav - | pitchshift pitch - --format jsonl");
  ASSERT_EQ(table.status, 0) << table.err;
  ASSERT_EQ(lines.status, 0) << lines.err;
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  // The table's rows without their indents and commas.
  std::string rows;
  std::istringstream in(table.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    {", 0) != 0) continue;
    line = line.substr(4);
    if (line.back() == ',') line.pop_back();
    rows += line + "\n";
  }
  EXPECT_EQ(lines.out, rows);
  EXPECT_EQ(streamed.out, rows);
  EXPECT_NE(rows.find("\"silent\": true,"), std::string::npos);
}

// Feeds a WAV stream to `pitchshift pitch - --format jsonl`: a header and
// half a second of samples in small pieces, then waits for the first row
// before it writes the rest and ends the stream; all_rows is what the
// command prints for the whole stream at once.
void expect_live_rows(const std::string& stream, const std::string& all_rows) {
  ASSERT_GT(stream.size(), 44u + 2u * 8000u);

  int to_child[2];
  int from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(PITCHSHIFT_PATH, "pitchshift", "pitch", "-", "--format", "jsonl",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  signal(SIGPIPE, SIG_IGN);
  // The header and 4000 samples (0.5 s at 8000 Hz), in small pieces.
  const std::size_t first_part = 44 + 2 * 4000;
  for (std::size_t at = 0; at < first_part; at += 400) {
    const std::size_t n = std::min<std::size_t>(400, first_part - at);
    ASSERT_EQ(write(to_child[1], stream.data() + at, n), static_cast<ssize_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The first row arrives while the input is still open.
  std::string row;
  pollfd ready{from_child[0], POLLIN, 0};
  while (row.find('\n') == std::string::npos && poll(&ready, 1, 10000) == 1) {
    char buffer[256];
    const ssize_t n = read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    row.append(buffer, static_cast<std::size_t>(n));
  }
  // The first row, as the whole stream's first.
  ASSERT_NE(row.find('\n'), std::string::npos) << row;
  EXPECT_EQ(row.substr(0, row.find('\n') + 1), all_rows.substr(0, all_rows.find('\n') + 1));
  // The rest of the stream, then the end of it.
  const std::size_t rest = stream.size() - first_part;
  ASSERT_EQ(write(to_child[1], stream.data() + first_part, rest), static_cast<ssize_t>(rest));
  close(to_child[1]);
  std::string all = row;
  char buffer[4096];
  for (ssize_t n; (n = read(from_child[0], buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(all, all_rows);
  EXPECT_GT(all.size(), 100u * row.find('\n'));
}

// `pitchshift pitch - --format jsonl` prints its first row while the input
// is still open: the test writes a WAV header and one block's worth of
// samples, reads the first row back, and only then ends the stream.
TEST(AudioStream, PitchRowsLeaveBeforeTheInputEnds) {
  const stream_dir dir;
  // A stream of unknown length, as sox writes to a pipe, and the same
  // with the length in its header.
  dir.make(
      "sox -D -n -r 8000 -c 1 -b 16 -t wav - synth 2 sawtooth 200 vol 0.5 2>/dev/null | "
      "cat > stream.wav");
  dir.make("sox -D -n -r 8000 -c 1 -b 16 -t wav tone.wav synth 2 sawtooth 200 vol 0.5");
  for (const std::string name : {"stream.wav", "tone.wav"}) {
    SCOPED_TRACE(name);
    const shell_run whole = dir.run("pitchshift pitch - --format jsonl < " + name);
    ASSERT_EQ(whole.status, 0) << whole.err;
    expect_live_rows(read_text(dir.file(name)), whole.out);
  }
}

// ---- A device, a FIFO or a terminal named as OUT ----------------------------------

// The type of each name in the directory (symbolic links not followed).
std::vector<std::pair<std::string, fs::file_type>> entries_of(const std::string& dir) {
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    entries.emplace_back(entry.path().filename().string(), entry.symlink_status().type());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A FIFO named as OUT carries the stream to the process reading it (sox,
// here), the samples of the file command each time; the FIFO stays a FIFO
// and nothing else appears beside it. Every stage has a time limit, so
// that an OUT that never opens the FIFO cannot hang the test.
TEST(NodeAsOut, FifoCarriesTheStreamToItsReader) {
  const stream_dir dir;
  dir.make(
      "sox -D -n -r 8000 -c 2 -b 16 in.wav synth 0.5 sawtooth 200 sine 700 vol 0.5 && "
      "pitchshift shift in.wav ref.wav --hz -30 2>/dev/null && mkfifo pipe pipe.au");
  const std::vector<float> want = samples_of(dir.file("ref.wav"));
  ASSERT_EQ(want.size(), 2u * 4000u);
  const auto before = entries_of(dir.file(""));
  struct fifo_case {
    const char* fifo;
    const char* reader_type;  // what sox reads from the FIFO
    const char* writer;       // the command writing into it
    int type;
  };
  const fifo_case cases[] = {
      {"pipe", "wav", "pitchshift shift in.wav pipe --hz -30", SF_FORMAT_WAV},
      {"pipe.au", "au", "pitchshift shift in.wav pipe.au --hz -30", SF_FORMAT_AU},
      {"pipe", "au", "pitchshift shift in.wav pipe --hz -30 --type au", SF_FORMAT_AU},
      {"pipe", "wav", "cat in.wav | pitchshift shift - pipe --hz -30", SF_FORMAT_WAV},
      {"pipe", "wav", "pitchshift retune in.wav pipe --hz -30", SF_FORMAT_WAV},
  };
  for (const fifo_case& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::string script = std::string("timeout 20 sox -t ") + c.reader_type + " " + c.fifo +
                               " -t " + c.reader_type + " got." + c.reader_type +
                               " & reader=$!\ntimeout 20 " + c.writer +
                               "; s=$?\nwait $reader || exit 99\nexit $s";
    const shell_run r = dir.run(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.err.find(std::string("pitchshift: ") + c.fifo + ": is a FIFO: written into as a stream"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::string("wrote ") + c.fifo + ": 4000 frames"), std::string::npos)
        << r.err;
    SF_INFO info{};
    const std::string got = dir.file(std::string("got.") + c.reader_type);
    EXPECT_EQ(samples_of(got, &info), want);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.type);
    fs::remove(got);
    EXPECT_EQ(entries_of(dir.file("")), before);
  }
}

// Devices (made here with mknod: the null and the full device) and FIFOs
// named as OUT are written into and stay what they were, whatever the
// outcome; nothing is left beside them.
TEST(NodeAsOut, StaysWhatItWasAndReportsWhatHappened) {
  const stream_dir dir;
  dir.make(
      "sox -D -n -r 8000 -c 1 -b 16 in.wav synth 0.5 sine 300 && "
      "sox -D -n -r 8000 -c 1 -b 16 in.flac synth 0.5 sine 300 && "
      "sox -D -n -r 8000 -c 1 -b 16 long.wav synth 20 sine 300 && "
      "mknod mynull c 1 3 && mknod myfull c 1 7 && mkfifo pipe out.flac");
  const auto before = entries_of(dir.file(""));
  struct node_case {
    const char* command;
    int status;
    const char* message;  // a line of standard error, or "" for none at all
  };
  const node_case cases[] = {
      {"pitchshift shift in.wav mynull --hz 5", 0,
       "pitchshift: wrote mynull: 4000 frames, 0 samples clipped"},
      {"pitchshift shift in.wav mynull --hz 5", 0,
       "pitchshift: mynull: is a character device: written into as a stream, WAV (Microsoft), "
       "Signed 16 bit PCM"},
      {"pitchshift shift in.flac mynull --hz 5 --type au", 0,
       "pitchshift: mynull: is a character device: written into as a stream, AU (Sun/NeXT), "
       "Signed 16 bit PCM"},
      {"pitchshift shift in.wav myfull --hz 5", 1,
       "pitchshift: myfull: write failed: No space left on device"},
      {"pitchshift shift in.flac mynull --hz 5", 2,
       "pitchshift: mynull: is a character device, which takes a WAV or AU stream, and in.flac "
       "is FLAC (Free Lossless Audio Codec), Signed 16 bit PCM: give --type wav or --type au"},
      {"timeout 20 pitchshift shift in.wav out.flac --hz 5", 2,
       "pitchshift: out.flac: is a FIFO, which takes a WAV or AU stream; the type its name gives "
       "(FLAC (Free Lossless Audio Codec)) is written only to a file: give --type wav or --type "
       "au"},
      {"pitchshift shift in.wav mynull --hz 5 --type flac", 2,
       "pitchshift: --type 'flac': not a stream type: wav or au"},
      // No process reads the FIFO: the program waits for one until
      // interrupted.
      {"pitchshift shift in.wav pipe --hz 5 & pid=$!; sleep 1; kill -INT $pid; wait $pid", 130,
       "pitchshift: pipe: is a FIFO: waiting for a process to read it\n"
       "pitchshift: interrupted; nothing was written to pipe"},
      // Its reader goes away: the program ends quietly, as on standard
      // output, after the notes on the FIFO (the wait for the reader to
      // open it, when it comes late, and the stream) and on the shift.
      {"timeout 20 head -c 100 pipe >/dev/null & timeout 20 pitchshift shift long.wav pipe --hz 5 "
       "2>err.txt; s=$?; grep -v -e 'pipe: is a FIFO: ' -e shifting -e components err.txt >&2; "
       "rm err.txt; exit $s",
       141, ""},
  };
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.command);
    const shell_run r = dir.run(c.command);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.message == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries_of(dir.file("")), before);
  }
}

// A terminal as OUT, on standard output or by its name, is refused as a
// terminal on standard input is, before any sample is shifted; none of the
// stream's bytes reach it. script(1) gives the program a terminal.
TEST(NodeAsOut, TerminalIsRefused) {
  const stream_dir dir;
  dir.make("sox -D -n -r 8000 -c 1 -b 16 in.wav synth 0.5 sine 300");
  struct terminal_case {
    const char* command;
    const char* message;
  };
  const terminal_case cases[] = {
      {"script -qec 'pitchshift shift in.wav - --hz 5' /dev/null < /dev/null",
       "pitchshift: standard output is a terminal: pipe '-' into a program that reads a WAV or "
       "AU stream, or name a file"},
      {"script -qec 'pitchshift shift - - --hz 5 < in.wav' /dev/null < /dev/null",
       "pitchshift: standard output is a terminal: pipe '-' into a program that reads a WAV or "
       "AU stream, or name a file"},
      // The terminal by its name (under /dev/pts, where no file can be
      // made, whatever the program did).
      {"script -qec 'pitchshift shift in.wav \"$(tty)\" --hz 5' /dev/null < /dev/null",
       ": is a terminal: name a file, or pipe '-' into a program that reads a WAV or AU stream"},
  };
  for (const terminal_case& c : cases) {
    SCOPED_TRACE(c.command);
    // The terminal's output (the program's standard output and error)
    // comes out of script on its standard output.
    const shell_run r = dir.run(c.command);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("RIFF"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
  }
}

}  // namespace
