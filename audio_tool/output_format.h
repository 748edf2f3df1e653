// The format of the file `pitchshift shift` writes: the type that OUT's
// extension names, holding IN's samples as closely as the type allows.
#pragma once

#include <sndfile.h>

#include <string>

namespace audio_tool {

struct output_choice {
  SF_INFO format;    // rate and channels of IN, frames 0
  std::string note;  // for standard error when the encoding had to change; else empty
};

// The type comes from the extension of out_path as libsndfile names its
// types (wav, flac, aiff, au, caf, w64, rf64, oga, ...; also aif, aifc,
// ogg, opus and snd), in any letter case; a name without an extension
// takes IN's type. Any other extension is refused (usage status), naming
// it: a mistyped one (.flca) as much as an audio type that libsndfile
// does not write (.mp3 where it lacks MPEG, .m4a, ...). The encoding is
// IN's when the type can hold it, else the nearest the type offers
// (24-bit PCM for float samples in FLAC, Vorbis in Ogg, ...). Throws
// tool_error (file status) when libsndfile cannot write IN's rate and
// channels in that type.
output_choice choose_output_format(const SF_INFO& in, const std::string& in_name,
                                   const std::string& out_path);

// The format of the stream written into a device or FIFO named out_path
// (kind says which, for the messages: "a FIFO", ...), always with a note
// saying so: the stream type ("wav" or "au") when given, else the type of
// a .wav, .au or .snd extension of the name, else IN's type when it is WAV
// or AU, as standard output takes it (stream_format, sound_stream.h).
// Refuses (usage status) an extension of another type (.flac: such a type
// needs to seek back, which a stream cannot), and IN of another type with
// no type given.
output_choice choose_stream_format(const SF_INFO& in, const std::string& in_name,
                                   const std::string& out_path, const std::string& kind,
                                   const std::string& type);

}  // namespace audio_tool
