// The rules of the command line's values, as CLI11 validators: the typed
// options convert the text, these trim it and check what the type alone
// does not say. Each failure names the rule.
#pragma once

#include <CLI/CLI.hpp>

namespace audio_tool {

// Spaces and tabs around a value are ignored, on either side alike.
extern const CLI::Validator trimmed;

// A decimal whole number (leading zeros are not octal, no hexadecimal),
// trimmed like any value.
extern const CLI::Validator decimal_number;

// A finite decimal number above 0 (hertz, milliseconds), trimmed.
extern const CLI::Validator positive_number;

// A power of two that the pitch tracker takes as its block size.
extern const CLI::Validator block_size_rule;

}  // namespace audio_tool
