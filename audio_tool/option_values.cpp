/*
 * Checks option text before CLI11 converts it: a returned message refuses the value, an empty one
 * accepts it. Validators that take the text by non-const reference also rewrite it, so the
 * conversion sees the trimmed form. The block size check leaves it as it is.
 */
#include "audio_tool/option_values.h"

#include <pitchshift/pitch_tracker.h>
#include <pitchshift/transforms.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace audio_tool {
namespace {

void trim(std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

const CLI::Validator trimmed(
    [](std::string& text) {
      trim(text);
      return std::string();
    },
    "", "trimmed");

const CLI::Validator decimal_number(
    [](std::string& text) {
      trim(text);
      const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
      if (text.size() == sign || text.find_first_not_of("0123456789", sign) != std::string::npos) {
        return std::string("not a whole number");
      }
      // CLI11 reads a leading 0 as octal; the user means decimal.
      const std::size_t digits = text.find_first_not_of('0', sign);
      // Keeps the sign and at least one digit: "-007" becomes "-7", and "000" becomes "0".
      text.erase(sign, (digits == std::string::npos ? text.size() - 1 : digits) - sign);
      // Beyond any int: the range checks would not be reached.
      if (text.size() - sign > 10) return std::string("out of range: " + text);
      return std::string();
    },
    "", "decimal");

const CLI::Validator positive_number(
    [](std::string& text) {
      trim(text);
      char* end = nullptr;
      // strtod sets errno only on failure, so an ERANGE left from earlier would refuse a good
      // value.
      errno = 0;
      const double value = std::strtod(text.c_str(), &end);
      // Empty text needs its own test: strtod then stops at the terminator, just as after a full
      // number.
      if (text.empty() || *end != '\0') return std::string("not a number");
      if (!std::isfinite(value) || !(value > 0.0) || errno == ERANGE) {
        return std::string("out of range: a finite number above 0");
      }
      return std::string();
    },
    "", "positive number");

const CLI::Validator block_size_rule(
    [](const std::string& text) {
      // std::stol throws on text without a number, so a digits check must come before this one.
      // The range is tested in long, ahead of the cast to int.
      const long size = std::stol(text);
      if (size >= pitchshift::smallest_pitch_block && size <= pitchshift::largest_pitch_block &&
          pitchshift::is_transform_size(static_cast<int>(size))) {
        return std::string();
      }
      return "the block size must be a power of two from " +
             std::to_string(pitchshift::smallest_pitch_block) + " to " +
             std::to_string(pitchshift::largest_pitch_block) + ", got " + text;
    },
    "", "block size");

}  // namespace audio_tool
