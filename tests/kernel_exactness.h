// Shared pieces of the tests that hold fast kernels to their references.
#pragma once

#include <gtest/gtest.h>

#include <pitchshift/config.h>
#include <pitchshift/detail/kernel_selection.h>
#include <pitchshift/detail/kernel_table.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace kernel_exactness {

// Random values are drawn in the bounded form of a test by default; set
// PITCHSHIFT_EXHAUSTIVE=1 for the full run (at least 10^8 values).
inline bool exhaustive() {
  const char* setting = std::getenv("PITCHSHIFT_EXHAUSTIVE");
  return setting != nullptr && setting[0] == '1';
}

// Kinds of float a kernel must treat exactly as its reference does.
enum class value_kind { audio, wild_bits, subnormal, small_integer, few_bits };

inline float draw(std::mt19937_64& random, value_kind kind) {
  switch (kind) {
    case value_kind::audio:
      return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
    case value_kind::wild_bits:  // NaN and infinities included
      return std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    case value_kind::subnormal:
      return std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x00800000u) |
                                  (random() % 2 != 0 ? 0x80000000u : 0u));
    case value_kind::small_integer:
      return static_cast<float>(static_cast<int>(random() % 65) - 32);
    case value_kind::few_bits:  // dyadic values whose sums often fall halfway
      return static_cast<float>(static_cast<int>(random() % 33) - 16) / 16.0f;
  }
  return 0.0f;
}

inline const char* kind_name(value_kind kind) {
  switch (kind) {
    case value_kind::audio:
      return "audio";
    case value_kind::wild_bits:
      return "wild bits";
    case value_kind::subnormal:
      return "subnormal";
    case value_kind::small_integer:
      return "small integers";
    case value_kind::few_bits:
      return "dyadic";
  }
  return "?";
}

template <typename Kernel>
struct named_kernel {
  const char* name;
  Kernel run;
};

// The dispatched form of a kernel followed by its form at every vector level
// that this copy and this CPU run (the level's entry of the kernel table,
// whatever PITCHSHIFT_KERNELS asks).
template <typename Kernel>
std::vector<named_kernel<Kernel>> kernels_of_every_level(
    Kernel dispatched, Kernel pitchshift::detail::kernel_table::*entry) {
  std::vector<named_kernel<Kernel>> kernels{{"dispatched", dispatched}};
  for (const auto level :
       {pitchshift::detail::kernel_level::avx2, pitchshift::detail::kernel_level::avx512}) {
    if (const auto* table = pitchshift::detail::kernels_of_level(level)) {
      kernels.push_back({table->name, table->*entry});
    }
  }
  return kernels;
}

// The name of a test of one value kind: its kind, spaces as underscores.
inline std::string kind_test_name(const testing::TestParamInfo<value_kind>& info) {
  std::string name = kind_name(info.param);
  for (char& c : name) c = c == ' ' ? '_' : c;
  return name;
}

// Closes a test whose comparisons could not include the AVX2 kernels.
inline void note_when_avx2_is_missing() {
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  if (!pitchshift::avx2_kernels_available()) {
    GTEST_SKIP() << "this CPU lacks AVX2: only the dispatched kernels were compared";
  }
#else
  GTEST_SKIP() << "built without the AVX2 kernels: only the dispatched kernels were compared";
#endif
}

}  // namespace kernel_exactness
