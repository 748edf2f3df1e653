#include "audio_tool/output_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <utility>
#include <vector>

#include "audio_tool/audio_io.h"
#include "audio_tool/sound_stream.h"

namespace audio_tool {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The extension of the name as it is written; empty when it has none.
std::string extension_of_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  // ".wav" alone is a hidden file's name, not an extension.
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";
  return path.substr(dot + 1);
}

std::string extension_of(const std::string& path) { return lower(extension_of_name(path)); }

// libsndfile's major types whose extension this is, in its order.
std::vector<int> types_named(const std::string& extension) {
  std::vector<int> majors;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
    if (info.extension != nullptr && lower(info.extension) == extension) {
      majors.push_back(info.format);
    }
  }
  return majors;
}

// Major type and a subtype that goes with it (0: decided by IN), for the
// extension; 0 when libsndfile has no type of that name.
std::pair<int, int> type_for_extension(const std::string& extension) {
  if (extension.empty()) return {0, 0};
  // Common names that libsndfile lists under another one.
  if (extension == "aif" || extension == "aifc") return {SF_FORMAT_AIFF, 0};
  if (extension == "ogg") return {SF_FORMAT_OGG, 0};
  if (extension == "opus") return {SF_FORMAT_OGG, SF_FORMAT_OPUS};
  if (extension == "snd") return {SF_FORMAT_AU, 0};
  // The first type of an extension is its plain form (WAV before WAVEX).
  const std::vector<int> majors = types_named(extension);
  return {majors.empty() ? 0 : majors.front(), 0};
}

bool fits(SF_INFO format) {
  format.frames = 0;
  return sf_format_check(&format) != 0;
}

// libsndfile (1.2) counts the pad byte that follows an odd-sized AIFF sound
// chunk as a sample: a mono AIFF file of 1-byte samples (8-bit PCM, u-law,
// A-law) and an odd length reads back one sample longer than written. Such a
// file is written with 16-bit samples instead, which hold every value of the
// 1-byte encodings; so is one whose length is not known before it is read.
output_choice avoid_padded_mono_bytes(output_choice choice, const SF_INFO& in,
                                      const std::string& in_name, const std::string& out_path) {
  const SF_INFO& format = choice.format;
  const bool odd_or_unknown = in.frames <= 0 || in.frames % 2 != 0 || in.frames == SF_COUNT_MAX;
  if ((format.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF || format.channels != 1 ||
      sample_bytes(format) != 1 || !odd_or_unknown) {
    return choice;
  }
  SF_INFO wider = format;
  wider.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
  if (!fits(wider)) return choice;
  choice.format = wider;
  const bool known = in.frames > 0 && in.frames != SF_COUNT_MAX;
  choice.note =
      out_path + ": written as " + format_name(wider) + ": libsndfile reads a mono AIFF " +
      "file of 1-byte samples and an odd length one sample longer than written, and " + in_name +
      (known ? " has " + std::to_string(in.frames) + " frames"
             : " does not give its length in advance");
  return choice;
}

}  // namespace

namespace {

output_choice choose_type_and_encoding(const SF_INFO& in, const std::string& in_name,
                                       const std::string& out_path) {
  output_choice choice{in, ""};
  choice.format.frames = 0;
  choice.format.sections = 0;
  choice.format.seekable = 0;
  const std::string extension = extension_of(out_path);
  const auto [major, subtype] = type_for_extension(extension);
  if (major == 0 && !extension.empty()) {
    // A file of another type under a name that promises this one (or a
    // mistyped name) would mislead every program that opens it.
    for (const char* other : {"mp3", "m4a", "mp4", "aac", "wma", "ape", "wv", "alac"}) {
      if (extension == other) {
        std::string text = out_path;
        text += ": libsndfile cannot write .";
        text += extension;
        text += " files; name the output .wav, .flac, .ogg or another type it writes";
        throw tool_error{status_usage, text};
      }
    }
    throw tool_error{status_usage, out_path + ": no audio type has the extension ." +
                                       extension_of_name(out_path) +
                                       "; name the output .wav, .flac, .aiff, .ogg, .au or "
                                       "another type libsndfile writes"};
  }
  const int in_major = in.format & SF_FORMAT_TYPEMASK;
  const int in_subtype = in.format & SF_FORMAT_SUBMASK;
  // IN's type when the name fits it too (a WAVE_FORMAT_EXTENSIBLE file,
  // which libsndfile also names .wav, stays one).
  const std::vector<int> same_name = types_named(extension);
  const bool names_in_type = major == in_major || std::find(same_name.begin(), same_name.end(),
                                                            in_major) != same_name.end();
  if (major == 0 || (names_in_type && subtype == 0)) {
    if (!fits(choice.format)) {
      throw tool_error{status_file_error,
                       in_name + ": unsupported format for writing: libsndfile reads " +
                           format_name(in) + " but cannot write it"};
    }
    return choice;
  }

  // IN's encoding first, then the nearest by precision, then whatever the
  // type offers.
  static constexpr std::array<int, 4> deep = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT,
                                              SF_FORMAT_PCM_16};
  static constexpr std::array<int, 4> floats = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                                                SF_FORMAT_PCM_16};
  static constexpr std::array<int, 4> shallow = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                                                 SF_FORMAT_FLOAT, SF_FORMAT_PCM_32};
  const std::array<int, 4>& nearest =
      in_subtype == SF_FORMAT_PCM_24 || in_subtype == SF_FORMAT_PCM_32 ? deep
      : float_samples(in)                                              ? floats
                                                                       : shallow;
  std::vector<int> candidates;
  if (subtype != 0) candidates.push_back(subtype);
  candidates.push_back(in_subtype);
  for (const int c : nearest) candidates.push_back(c);
  candidates.push_back(SF_FORMAT_VORBIS);
  candidates.push_back(SF_FORMAT_MPEG_LAYER_III);
  for (const int candidate : candidates) {
    SF_INFO format = choice.format;
    format.format = major | candidate;
    if (!fits(format)) continue;
    choice.format = format;
    if (candidate != in_subtype) {
      const std::string in_format = format_name(in);
      choice.note = out_path;
      choice.note += ": written as ";
      choice.note += format_name(format);
      choice.note += ", the type its name gives, which cannot hold the ";
      choice.note += in_format.substr(in_format.find(", ") + 2);
      choice.note += " samples of ";
      choice.note += in_name;
    }
    return choice;
  }
  SF_INFO format = choice.format;
  format.format = major;
  throw tool_error{status_file_error,
                   out_path + ": libsndfile cannot write the type its name gives (" +
                       format_name(format).substr(0, format_name(format).find(',')) + ") with " +
                       std::to_string(in.channels) + " channels at " +
                       std::to_string(in.samplerate) + " Hz"};
}

}  // namespace

output_choice choose_output_format(const SF_INFO& in, const std::string& in_name,
                                   const std::string& out_path) {
  return avoid_padded_mono_bytes(choose_type_and_encoding(in, in_name, out_path), in, in_name,
                                 out_path);
}

output_choice choose_stream_format(const SF_INFO& in, const std::string& in_name,
                                   const std::string& out_path, const std::string& kind,
                                   const std::string& type) {
  const int in_major = in.format & SF_FORMAT_TYPEMASK;
  int major = type.empty() ? 0 : parse_stream_type(type);
  if (major == 0) {
    const std::string extension = extension_of(out_path);
    const int named = type_for_extension(extension).first;
    if (named == SF_FORMAT_WAV || named == SF_FORMAT_AU) {
      // A .wav name keeps the extensible header of such an IN, as a file
      // of that name does.
      major = named == SF_FORMAT_WAV && in_major == SF_FORMAT_WAVEX ? in_major : named;
    } else if (named != 0) {
      SF_INFO format{};
      format.format = named;
      const std::string type_name = format_name(format).substr(0, format_name(format).find(','));
      throw tool_error{status_usage, out_path + ": is " + kind + ", which takes a WAV or AU " +
                                         "stream; the type its name gives (" + type_name +
                                         ") is written only to a file: give --type wav or "
                                         "--type au"};
    } else if (in_major != SF_FORMAT_WAV && in_major != SF_FORMAT_WAVEX &&
               in_major != SF_FORMAT_AU) {
      throw tool_error{status_usage, out_path + ": is " + kind + ", which takes a WAV or AU " +
                                         "stream, and " + in_name + " is " + format_name(in) +
                                         ": give --type wav or --type au"};
    }
  }
  output_choice choice{stream_format(in, major), ""};
  choice.note =
      out_path + ": is " + kind + ": written into as a stream, " + format_name(choice.format);
  return choice;
}

}  // namespace audio_tool
