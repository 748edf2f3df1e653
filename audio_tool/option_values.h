// The numbers and words of the command line, with the meaning of C's
// strtol and strtof: each option's whole text must be one number in range.
// A bad value is a tool_error with the usage status naming the option.
#pragma once

#include <string>

#include "audio_tool/pitch_command.h"

namespace audio_tool {

// A decimal integer from minimum up to 2^31 - 1.
int parse_count(const std::string& option, const std::string& text, int minimum);

// A finite float in hertz.
float parse_hz(const std::string& option, const std::string& text);

// "csv", "json" or "jsonl".
table_format parse_table_format(const std::string& text);

}  // namespace audio_tool
