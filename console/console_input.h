// Reading the numbers typed at the programs' prompts.
//
// A read keeps the meaning of the C conversions the dialogues are written
// for: read_int16 that of "%d" (optional sign, decimal digits), read_float
// that of "%f" (strtof's syntax, with nan, inf and hexadecimal forms).
// Leading white space is skipped and whatever follows the number stays for
// the next read. Unlike scanf, a number outside the target type is reported
// rather than wrapped or left undefined, and the remainder of a token is
// kept whole, not cut after one character of look-ahead.
#pragma once

#include <cstdint>
#include <cstdio>

namespace console {

enum class read_status {
  number,        // the value is valid
  out_of_range,  // a number was read but does not fit; it has been consumed
  no_number,     // end of input, or text that does not start a number
};

template <typename T>
struct answer {
  read_status status;
  T value;
};

class console_reader {
 public:
  // prompts: the stream the questions go to, flushed before each read so
  // that a prompt without a line feed shows before the program waits.
  explicit console_reader(std::FILE* source, std::FILE* prompts = stdout)
      : source_(source), prompts_(prompts) {}

  answer<std::int16_t> read_int16();
  answer<float> read_float();

 private:
  // Longest float token accepted; a longer one is refused as out of range.
  static constexpr int longest_token = 4096;

  int next();
  void put_back(int c);
  int skip_space();

  std::FILE* source_;
  std::FILE* prompts_;
  char pending_[longest_token + 1];  // put-back characters, last in first out
  int pending_count_ = 0;
};

}  // namespace console
