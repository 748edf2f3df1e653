#include "audio_tool/option_values.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "audio_tool/audio_io.h"

namespace audio_tool {
namespace {

[[noreturn]] void refuse(const std::string& option, const std::string& text,
                         const std::string& why) {
  throw tool_error{status_usage, option + " '" + text + "': " + why};
}

}  // namespace

int parse_count(const std::string& option, const std::string& text, int minimum) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || *end != '\0') refuse(option, text, "not a whole number");
  if (errno == ERANGE || value > INT_MAX || value < minimum) {
    refuse(option, text,
           "out of range: from " + std::to_string(minimum) + " up to " + std::to_string(INT_MAX));
  }
  return static_cast<int>(value);
}

float parse_hz(const std::string& option, const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(start, &end);
  if (end == start || *end != '\0') refuse(option, text, "not a number");
  if (!std::isfinite(value) || (errno == ERANGE && std::fabs(value) > 1.0f)) {
    refuse(option, text, "out of range: a finite number of hertz");
  }
  return value;
}

table_format parse_table_format(const std::string& text) {
  if (text == "csv") return table_format::csv;
  if (text == "json") return table_format::json;
  if (text == "jsonl") return table_format::jsonl;
  refuse("--format", text, "not a table format: csv, json or jsonl");
}

}  // namespace audio_tool
