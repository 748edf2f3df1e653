// Names for the cases of parameterised tests. A case name may hold only
// letters, digits and underscores, so numbers and phrases are spelt out:
// 0.05 -> 0_05, -0.2 -> Minus0_2, 1e-40 -> 1eMinus40, "three taps, signs"
// -> ThreeTapsSigns. The names depend on the case values alone, so they are
// the same in every run.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Text made fit for a case name, in the CamelCase of the names around it: a
// minus sign becomes "Minus", a plus sign goes, any other character that is
// not a letter or digit becomes an underscore, and a word that starts the
// name or follows a sign starts with a capital (nan -> Nan, -inf -> MinusInf).
inline std::string name_safe(std::string_view text) {
  std::string name;
  bool word_start = true;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '-') {
      name += "Minus";
      word_start = true;
    } else if (ch == '+') {
      word_start = true;
    } else if (std::isalnum(byte) == 0) {
      name += '_';
      word_start = false;
    } else {
      name += word_start ? static_cast<char>(std::toupper(byte)) : ch;
      word_start = false;
    }
  }
  return name;
}

// A number in its shortest exact decimal form, made fit for a case name, so
// that different values never share a name.
template <typename Number>
std::string number_name(Number value) {
  if constexpr (std::is_floating_point_v<Number>) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return name_safe(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
  } else {
    return name_safe(std::to_string(value));
  }
}

// Parts of a name one after the other, as in joined("Shift", number_name(shift)).
template <typename... Parts>
std::string joined(const Parts&... parts) {
  std::string name;
  (name.append(parts), ...);
  return name;
}

// A phrase in CamelCase: "three taps, signs" -> ThreeTapsSigns.
inline std::string camel_name(std::string_view phrase) {
  std::string name;
  bool word_start = true;
  for (const char ch : phrase) {
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
      word_start = true;
    } else if (word_start) {
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      word_start = false;
    } else {
      name += ch;
    }
  }
  return name;
}

// A cut of a signal into blocks: the sizes themselves when there are a few,
// "BlocksOf15" for equal blocks (the last one may be shorter), else the
// range of the sizes and their number, as in "Blocks15To198_Count9".
inline std::string blocks_name(const std::vector<int>& blocks) {
  constexpr std::size_t listed = 8;
  if (blocks.size() >= 3 &&
      std::all_of(blocks.begin(), blocks.end() - 1,
                  [&](int size) { return size == blocks.front(); }) &&
      blocks.back() <= blocks.front()) {
    return joined("BlocksOf", number_name(blocks.front()));
  }
  if (blocks.size() <= listed) {
    std::string name = "Blocks";
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (b != 0) name += '_';
      name += number_name(blocks[b]);
    }
    return name;
  }
  const auto [smallest, largest] = std::minmax_element(blocks.begin(), blocks.end());
  return joined("Blocks", number_name(*smallest), "To", number_name(*largest), "_Count",
                number_name(blocks.size()));
}

// Name generator for tables whose entries carry their `name` as a phrase or
// as a ready case name.
struct name_field_in_camel_case {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return camel_name(info.param.name);
  }
};

// Name generator for suites over plain numbers: a prefix and the number,
// as in Shift0_05.
class prefixed_number {
 public:
  explicit prefixed_number(std::string prefix) : prefix_(std::move(prefix)) {}
  template <typename Info>
  std::string operator()(const Info& info) const {
    return joined(prefix_, number_name(info.param));
  }

 private:
  std::string prefix_;
};
