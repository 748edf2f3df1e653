// The fast transforms and correlation pipeline against their references,
// bit for bit: every size, every kind of value, and constructed inputs that
// reach each fallback of the AVX2 kernels.
#include <pitchshift/detail/transform_kernels.h>

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <pitchshift/detail/kernel_selection.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transform_plan.h>
#include <pitchshift/transforms.h>

#include "kernel_exactness.h"

namespace {

using kernel_exactness::value_kind;

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

bool avx2_here() {
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  return pitchshift::avx2_kernels_available();
#else
  return false;
#endif
}

bool avx512_here() { return pitchshift::avx512_kernels_available(); }

void skip_without_avx2() {
  if (!avx2_here()) GTEST_SKIP() << "no AVX2 kernels on this build or CPU";
}

// The kinds of the shared test values, and finite values of every exponent
// from the subnormals up to the kernels' input bound 2^64, which run in the
// fast lanes (most wild bit patterns lie beyond and take the reference).
enum class input_kind { audio, wild_bits, subnormal, small_integer, few_bits, wide_exponents };

const char* name_of(input_kind kind) {
  switch (kind) {
    case input_kind::audio:
      return "audio";
    case input_kind::wild_bits:
      return "wild_bits";
    case input_kind::subnormal:
      return "subnormal";
    case input_kind::small_integer:
      return "small_integer";
    case input_kind::few_bits:
      return "few_bits";
    case input_kind::wide_exponents:
      return "wide_exponents";
  }
  return "?";
}

float draw(std::mt19937_64& random, input_kind kind) {
  switch (kind) {
    case input_kind::audio:
      return kernel_exactness::draw(random, value_kind::audio);
    case input_kind::wild_bits:
      return kernel_exactness::draw(random, value_kind::wild_bits);
    case input_kind::subnormal:
      return kernel_exactness::draw(random, value_kind::subnormal);
    case input_kind::small_integer:
      return kernel_exactness::draw(random, value_kind::small_integer);
    case input_kind::few_bits:
      return kernel_exactness::draw(random, value_kind::few_bits);
    case input_kind::wide_exponents: {
      const std::uint64_t r = random();
      const auto exponent = static_cast<std::uint32_t>(r % 191);  // up to 2^63.99
      return from_bits((exponent << 23) | static_cast<std::uint32_t>((r >> 8) & 0x7FFFFF) |
                       (((r >> 40) & 1) != 0 ? 0x80000000u : 0u));
    }
  }
  return 0.0f;
}

const input_kind all_kinds[] = {input_kind::audio,     input_kind::wild_bits,
                                input_kind::subnormal, input_kind::small_integer,
                                input_kind::few_bits,  input_kind::wide_exponents};

// Joins the printed forms of the parts into one string.
template <typename... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first position where two results differ, for the failure message.
std::string first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (bits(a[i]) != bits(b[i])) {
      return text("at ", i, ": 0x", std::hex, bits(a[i]), " vs reference 0x", bits(b[i]));
    }
  }
  return "none";
}

using transform = void (*)(std::int16_t, float*, float*);
using correlation = void (*)(std::int16_t, const float*, const float*, float*, float*);

struct named_transform {
  const char* name;
  transform run;
  transform reference;
};

struct named_correlation {
  const char* name;
  correlation run;
};

// The plan forms: a plan of the size, made for the call.
std::span<float> entries(float* v, std::int16_t n) { return {v, static_cast<std::size_t>(n)}; }

void planned_fft(std::int16_t n, float* re, float* im) {
  if (!pitchshift::is_transform_size(n)) return pitchshift::fft(n, re, im);
  pitchshift::fft(pitchshift::transform_plan(n), entries(re, n), entries(im, n));
}

void planned_ifft_bitrev(std::int16_t n, float* re, float* im) {
  if (!pitchshift::is_transform_size(n)) return pitchshift::ifft_bitrev(n, re, im);
  pitchshift::ifft_bitrev(pitchshift::transform_plan(n), entries(re, n), entries(im, n));
}

void planned_correlation(std::int16_t n, const float* x, const float* w, float* re, float* im) {
  if (!pitchshift::is_transform_size(n)) return pitchshift::spectral_correlation(n, x, w, re, im);
  const auto size = static_cast<std::size_t>(n);
  pitchshift::spectral_correlation(pitchshift::transform_plan(n), {x, size}, {w, size},
                                   entries(re, n), entries(im, n));
}

std::vector<named_transform> transforms_on_this_cpu() {
  std::vector<named_transform> found{
      {"fft", pitchshift::fft, pitchshift::fft_reference},
      {"ifft_bitrev", pitchshift::ifft_bitrev, pitchshift::ifft_bitrev_reference},
      {"fft with a plan", planned_fft, pitchshift::fft_reference},
      {"ifft_bitrev with a plan", planned_ifft_bitrev, pitchshift::ifft_bitrev_reference}};
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  if (avx2_here()) {
    found.push_back({"fft_avx2", pitchshift::fft_avx2, pitchshift::fft_reference});
    found.push_back(
        {"ifft_bitrev_avx2", pitchshift::ifft_bitrev_avx2, pitchshift::ifft_bitrev_reference});
  }
#endif
#if PITCHSHIFT_HAVE_AVX512_KERNELS
  if (avx512_here()) {
    found.push_back({"fft_avx512", pitchshift::fft_avx512, pitchshift::fft_reference});
    found.push_back(
        {"ifft_bitrev_avx512", pitchshift::ifft_bitrev_avx512, pitchshift::ifft_bitrev_reference});
  }
#endif
  return found;
}

std::vector<named_correlation> correlations_on_this_cpu() {
  std::vector<named_correlation> found{{"spectral_correlation", pitchshift::spectral_correlation},
                                       {"spectral_correlation with a plan", planned_correlation}};
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  if (avx2_here())
    found.push_back({"spectral_correlation_avx2", pitchshift::spectral_correlation_avx2});
#endif
#if PITCHSHIFT_HAVE_AVX512_KERNELS
  if (avx512_here())
    found.push_back({"spectral_correlation_avx512", pitchshift::spectral_correlation_avx512});
#endif
  return found;
}

void expect_transform_exact(const named_transform& t, int n, const std::vector<float>& re,
                            const std::vector<float>& im, const std::string& what) {
  std::vector<float> re_fast = re, im_fast = im, re_ref = re, im_ref = im;
  t.run(static_cast<std::int16_t>(n), re_fast.data(), im_fast.data());
  t.reference(static_cast<std::int16_t>(n), re_ref.data(), im_ref.data());
  ASSERT_TRUE(same_bits(re_fast, re_ref)) << t.name << ", n = " << n << ", " << what
                                          << ", re differs " << first_difference(re_fast, re_ref);
  ASSERT_TRUE(same_bits(im_fast, im_ref)) << t.name << ", n = " << n << ", " << what
                                          << ", im differs " << first_difference(im_fast, im_ref);
}

void expect_correlation_exact(const named_correlation& c, int n, const std::vector<float>& x,
                              const std::vector<float>& w, const std::string& what) {
  const std::size_t size = static_cast<std::size_t>(n < 2 ? 2 : n);
  std::vector<float> re(size, 1.0f), im(size, 1.0f), re_ref(size, 1.0f), im_ref(size, 1.0f);
  c.run(static_cast<std::int16_t>(n), x.data(), w.data(), re.data(), im.data());
  pitchshift::spectral_correlation_reference(static_cast<std::int16_t>(n), x.data(), w.data(),
                                             re_ref.data(), im_ref.data());
  ASSERT_TRUE(same_bits(re, re_ref))
      << c.name << ", n = " << n << ", " << what << ", re differs " << first_difference(re, re_ref);
  ASSERT_TRUE(same_bits(im, im_ref))
      << c.name << ", n = " << n << ", " << what << ", im differs " << first_difference(im, im_ref);
}

// Values fed per kind and size: the full run (PITCHSHIFT_EXHAUSTIVE=1) feeds
// each of the three kernels more than 10^8 values in the sizes its fast
// lanes take (8 .. 4096), 1.7 * 10^8 in all; about a minute.
std::size_t values_per_size() { return kernel_exactness::exhaustive() ? 2'000'000 : 16'384; }

struct size_and_kind {
  int n;
  input_kind kind;
};

void PrintTo(const size_and_kind& c, std::ostream* os) {
  *os << "n" << c.n << "_" << name_of(c.kind);
}

std::vector<size_and_kind> every_size_and_kind() {
  std::vector<size_and_kind> cases;
  for (int n = 2; n <= 16384; n *= 2) {
    for (const input_kind kind : all_kinds) cases.push_back({n, kind});
  }
  return cases;
}

std::string case_name(const testing::TestParamInfo<size_and_kind>& info) {
  return text("n", info.param.n, "_", name_of(info.param.kind));
}

class TransformKernels : public testing::TestWithParam<size_and_kind> {};

TEST_P(TransformKernels, MatchTheReferenceBitForBit) {
  const auto [n, kind] = GetParam();
  std::mt19937_64 random(static_cast<std::uint64_t>(n) * 131 + static_cast<int>(kind));
  const std::size_t trials = values_per_size() / (2 * static_cast<std::size_t>(n)) + 1;
  for (const named_transform& t : transforms_on_this_cpu()) {
    for (std::size_t trial = 0; trial < trials; ++trial) {
      std::vector<float> re(n), im(n);
      for (int i = 0; i < n; ++i) {
        re[i] = draw(random, kind);
        im[i] = draw(random, kind);
      }
      // Every fourth trial has the zero imaginary part of a real signal.
      if (trial % 4 == 1) std::fill(im.begin(), im.end(), 0.0f);
      expect_transform_exact(t, n, re, im, text("trial ", trial));
    }
  }
}

TEST_P(TransformKernels, CorrelationMatchesTheReferencePipeline) {
  const auto [n, kind] = GetParam();
  std::mt19937_64 random(static_cast<std::uint64_t>(n) * 977 + static_cast<int>(kind));
  const std::size_t trials = values_per_size() / (2 * static_cast<std::size_t>(n)) + 1;
  for (const named_correlation& c : correlations_on_this_cpu()) {
    for (std::size_t trial = 0; trial < trials; ++trial) {
      std::vector<float> x(n), w(n);
      for (int i = 0; i < n; ++i) {
        x[i] = draw(random, kind);
        // Windows of the same kind, or audio-like ones.
        w[i] = trial % 2 == 0 ? draw(random, kind) : draw(random, input_kind::audio);
      }
      expect_correlation_exact(c, n, x, w, text("trial ", trial));
    }
  }
}

using correlation_batch = void (*)(std::int16_t, std::size_t, const float* const*, const float*,
                                   float* const*, float* const*);

void public_batch(std::int16_t n, std::size_t blocks, const float* const* x, const float* w,
                  float* const* re, float* const* im) {
  pitchshift::spectral_correlation_together(n, {x, blocks}, w, {re, blocks}, {im, blocks});
}

void planned_batch(std::int16_t n, std::size_t blocks, const float* const* x, const float* w,
                   float* const* re, float* const* im) {
  const pitchshift::transform_plan plan(n);
  pitchshift::spectral_correlation_together(plan, {x, blocks}, {w, static_cast<std::size_t>(n)},
                                            {re, blocks}, {im, blocks});
}

struct named_batch {
  const char* name;
  correlation_batch run;
};

std::vector<named_batch> batches_on_this_cpu() {
  std::vector<named_batch> found{{"spectral_correlation_together", public_batch}};
  found.push_back({"spectral_correlation_together with a plan", planned_batch});
  return found;
}

// Blocks side by side reuse the twiddles that the first block in the lanes
// formed. The batch mixes blocks that take the reference (a NaN; values
// that the window leaves beyond the lanes' range) with blocks in the lanes,
// the first block being one of the former, and one block is windowed in
// place; each must come out as the reference pipeline gives it alone.
TEST_P(TransformKernels, CorrelationsTogetherMatchTheReferencePipeline) {
  const auto [n, kind] = GetParam();
  constexpr int blocks = 6;
  std::mt19937_64 random(static_cast<std::uint64_t>(n) * 613 + static_cast<int>(kind));
  const std::size_t size = static_cast<std::size_t>(n < 2 ? 2 : n);
  const std::size_t trials = values_per_size() / (blocks * 2 * static_cast<std::size_t>(n)) + 1;
  for (const named_batch& b : batches_on_this_cpu()) {
    for (std::size_t trial = 0; trial < trials; ++trial) {
      std::vector<float> w(n);
      for (float& v : w) v = trial % 2 == 0 ? draw(random, kind) : draw(random, input_kind::audio);
      std::vector<std::vector<float>> x(blocks, std::vector<float>(size));
      for (int j = 0; j < blocks; ++j) {
        for (int i = 0; i < n; ++i) {
          x[j][i] = draw(random, j == 2 ? input_kind::audio : kind);
          if (j == 4) x[j][i] *= 0x1p100f;
        }
      }
      x[0][0] = std::numeric_limits<float>::quiet_NaN();
      std::vector<std::vector<float>> re(blocks, std::vector<float>(size, 1.0f));
      std::vector<std::vector<float>> im(blocks, std::vector<float>(size, 1.0f));
      re[3] = x[3];  // block 3 is windowed in place
      std::vector<const float*> in(blocks);
      std::vector<float*> re_out(blocks), im_out(blocks);
      for (int j = 0; j < blocks; ++j) {
        in[j] = j == 3 ? re[3].data() : x[j].data();
        re_out[j] = re[j].data();
        im_out[j] = im[j].data();
      }
      b.run(static_cast<std::int16_t>(n), blocks, in.data(), w.data(), re_out.data(),
            im_out.data());
      for (int j = 0; j < blocks; ++j) {
        std::vector<float> re_ref(size, 1.0f), im_ref(size, 1.0f);
        pitchshift::spectral_correlation_reference(static_cast<std::int16_t>(n), x[j].data(),
                                                   w.data(), re_ref.data(), im_ref.data());
        ASSERT_TRUE(same_bits(re[j], re_ref))
            << b.name << ", n = " << n << ", trial " << trial << ", block " << j << ", re differs "
            << first_difference(re[j], re_ref);
        ASSERT_TRUE(same_bits(im[j], im_ref))
            << b.name << ", n = " << n << ", trial " << trial << ", block " << j << ", im differs "
            << first_difference(im[j], im_ref);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySize, TransformKernels, testing::ValuesIn(every_size_and_kind()),
                         case_name);

// The AVX-512 kernels are compared in every test above where this CPU
// runs them; where it does, they are also the ones chosen unless the
// environment asks for another level. Where it does not, this says so.
TEST(Avx512Kernels, AreChosenWhereTheCpuHasThem) {
  if (!avx512_here()) {
    GTEST_SKIP() << "no AVX-512 kernels on this build or CPU: only the AVX2 and portable "
                    "kernels were compared";
  }
  if (std::getenv("PITCHSHIFT_KERNELS") == nullptr) {
    EXPECT_STREQ(pitchshift::selected_kernel_level(), "avx512");
  }
}

// ---- Constructed inputs that reach each fallback -----------------------------
//
// Each case was found by a search over random operands for a product whose
// double evaluation rounds to a different float than the extended one; the
// kernels give the reference's bits only by recomputing it.

// The twiddle of group 1 in the first stage of an 8-point forward
// transform, 0x3F3504F4 - 0x3F3504F3 i.
TEST(TransformFallbacks, TwiddleOfTheConstructedCasesIsTheChainsValue) {
  float wr[4], wi[4];
  pitchshift::twiddle_chain_reference(4, true, wr, wi);
  EXPECT_EQ(bits(wr[1]), 0x3F3504F4u);
  EXPECT_EQ(bits(wi[1]), 0xBF3504F3u);
}

struct product_case {
  const char* name;
  std::uint32_t tr, ti;
};

void PrintTo(const product_case& c, std::ostream* os) { *os << c.name; }

// tr * wr - ti * wi lands, in double, exactly on a float midpoint that the
// exact value misses.
const product_case midpoint_cases[] = {
    {"rounds_down_in_double", 0xBFD9AA54u, 0xB4326F0Eu},
    {"rounds_up_in_double", 0xBFA097D0u, 0x36F77C77u},
    {"small_second_product", 0xBF9AF36Bu, 0x3995FC50u},
};

class MidpointProduct : public testing::TestWithParam<product_case> {};

TEST_P(MidpointProduct, DoubleAloneWouldRoundOtherwise) {
  const float tr = from_bits(GetParam().tr), ti = from_bits(GetParam().ti);
  const float wr = from_bits(0x3F3504F4u), wi = from_bits(0xBF3504F3u);
  const double in_double = static_cast<double>(tr) * wr - static_cast<double>(ti) * wi;
  float re_ref, im_ref;
  pitchshift::rotated_reference(tr, ti, wr, wi, &re_ref, &im_ref);
  ASSERT_NE(bits(static_cast<float>(in_double)), bits(re_ref));
}

// In an 8-point forward transform, x[1] = tr + i ti alone: the first
// stage's butterfly (1, 5) stores tr*wr - ti*wi at position 5. In 16 and
// 32 points the stages before pass x[1] on unchanged (its partners are
// zeros), and the stage with half span 4 meets the same product, there in
// the kernels' eight-wide stages.
TEST_P(MidpointProduct, ForwardTransformRecomputesIt) {
  skip_without_avx2();
  for (const int n : {8, 16, 32}) {
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    re[1] = from_bits(GetParam().tr);
    im[1] = from_bits(GetParam().ti);
    for (const named_transform& t : transforms_on_this_cpu()) {
      if (t.reference == pitchshift::fft_reference) expect_transform_exact(t, n, re, im, "");
    }
  }
}

// The inverse transform meets the same product in its stage with half
// span 4, from x[5] = -tr + i ti: its first two stages turn that into
// tr - i ti, and group 1's inverse twiddle is the conjugate of the forward
// one (the stages after it, in 16 and 32 points, pair it with zeros).
TEST_P(MidpointProduct, InverseTransformRecomputesIt) {
  skip_without_avx2();
  for (const int n : {8, 16, 32}) {
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    re[5] = -from_bits(GetParam().tr);
    im[5] = from_bits(GetParam().ti);
    for (const named_transform& t : transforms_on_this_cpu()) {
      if (t.reference == pitchshift::ifft_bitrev_reference)
        expect_transform_exact(t, n, re, im, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Found, MidpointProduct, testing::ValuesIn(midpoint_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Below 2^-126 the float grid is coarser than the midpoint test sees: here
// tr * wi + ti * wr, with the twiddle of group 4 in the first stage of a
// 16-point transform, lands in double on a midpoint of the subnormal floats
// that the exact value misses.
TEST(TransformFallbacks, SubnormalProductIsRecomputed) {
  float wr[8], wi[8];
  pitchshift::twiddle_chain_reference(8, true, wr, wi);
  ASSERT_EQ(bits(wr[4]), 0x33B16287u);
  ASSERT_EQ(bits(wi[4]), 0xBF800001u);
  const float tr = from_bits(0x801FC899u), ti = from_bits(0x808A3BDFu);
  const double in_double = static_cast<double>(tr) * wi[4] + static_cast<double>(ti) * wr[4];
  float re_ref, im_ref;
  pitchshift::rotated_reference(tr, ti, wr[4], wi[4], &re_ref, &im_ref);
  ASSERT_NE(bits(static_cast<float>(in_double)), bits(im_ref));
  skip_without_avx2();
  // x[4] = tr + i ti alone: butterfly (4, 12) of the first stage.
  std::vector<float> re(16, 0.0f), im(16, 0.0f);
  re[4] = tr;
  im[4] = ti;
  for (const named_transform& t : transforms_on_this_cpu()) {
    if (t.reference == pitchshift::fft_reference) expect_transform_exact(t, 16, re, im, "");
  }
}

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// The chain from 1 by u: its second rotation u * u lands on a midpoint in
// double.
TEST(TransformFallbacks, TwiddleChainRecomputesAMidpointRotation) {
  skip_without_avx2();
  const float ur = from_bits(0x3F1917C9u), ui = from_bits(0xBC72E805u);
  const double in_double = static_cast<double>(ur) * ur - static_cast<double>(ui) * ui;
  float expected_re[4], expected_im[4];
  expected_re[0] = 1.0f;
  expected_im[0] = 0.0f;
  for (int j = 1; j < 4; ++j) {
    pitchshift::rotated_reference(expected_re[j - 1], expected_im[j - 1], ur, ui, &expected_re[j],
                                  &expected_im[j]);
  }
  ASSERT_NE(bits(static_cast<float>(in_double)), bits(expected_re[2]));
  double wr[4], wi[4];
  pitchshift::rotation_chain_avx2(ur, ui, 4, wr, wi);
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(bits(static_cast<float>(wr[j])), bits(expected_re[j])) << "group " << j;
    EXPECT_EQ(bits(static_cast<float>(wi[j])), bits(expected_im[j])) << "group " << j;
    EXPECT_EQ(wr[j], static_cast<float>(wr[j])) << "every twiddle is a float";
  }
}
#endif

// approx_magnitude pairs whose double value lies on (or within two units of)
// a float midpoint, on the other side of it from the extended value.
struct magnitude_case {
  const char* name;
  std::uint32_t larger, smaller;
};

void PrintTo(const magnitude_case& c, std::ostream* os) { *os << c.name; }

const magnitude_case magnitude_cases[] = {
    // 19 L + 8 S = 20 D: settled in the lanes (rounds up).
    {"short_rational_1", 0x3F9F7B9Eu, 0x3EAC55A8u},
    {"short_rational_2", 0x3FD08AE4u, 0x3EE7F82Bu},
    {"short_rational_3", 0x3F8574A2u, 0x3E85B82Eu},
    // S far below L's last place: the reference decides.
    {"tiny_smaller_part_1", 0x3F98FA4Eu, 0x245C9281u},
    {"tiny_smaller_part_2", 0x3FAB9186u, 0x2547304Cu},
    {"tiny_smaller_part_3", 0x3F8EC4DEu, 0x2279B303u},
    // D below 2^-126, where the float grid is coarser.
    {"subnormal_result", 0x00229596u, 0x00008A49u},
};

class MagnitudeNearMidpoint : public testing::TestWithParam<magnitude_case> {};

TEST_P(MagnitudeNearMidpoint, IsTheReferenceValue) {
  const float larger = from_bits(GetParam().larger), smaller = from_bits(GetParam().smaller);
  const double in_double = static_cast<double>(larger) * pitchshift::magnitude_larger_weight +
                           static_cast<double>(smaller) * pitchshift::magnitude_smaller_weight;
  ASSERT_NE(bits(static_cast<float>(in_double)),
            bits(pitchshift::approx_magnitude(larger, smaller)));
  skip_without_avx2();
#if PITCHSHIFT_HAVE_AVX2_KERNELS
  // The pair both ways round and with signs, in every lane, as spectra hold it.
  std::vector<float> a(8), b(8), out(8);
  for (int i = 0; i < 4; ++i) {
    a[i] = i % 2 == 0 ? larger : -larger;
    b[i] = i < 2 ? smaller : -smaller;
    a[i + 4] = b[i];
    b[i + 4] = a[i];
  }
  pitchshift::approx_magnitudes_avx2(8, a.data(), b.data(), out.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits(out[i]), bits(pitchshift::approx_magnitude(a[i], b[i]))) << "lane " << i;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Found, MagnitudeNearMidpoint, testing::ValuesIn(magnitude_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// NaNs in both operands of a sum: the extended format returns the one with
// the larger significand, float lanes the first operand. Inputs that are
// not finite, or beyond 2^64, take the reference.
TEST(TransformFallbacks, NonFiniteAndHugeInputsTakeTheReference) {
  skip_without_avx2();
  std::vector<float> re(16, 0.5f), im(16, 0.25f);
  re[0] = from_bits(0x7FC00001u);
  re[8] = from_bits(0x7FC00002u);
  for (const named_transform& t : transforms_on_this_cpu()) {
    expect_transform_exact(t, 16, re, im, "two NaNs");
  }
  std::vector<float> x(16, 0.5f), w(16, 1.0f);
  x[3] = from_bits(0x7FC00001u);
  x[11] = from_bits(0x7FC00002u);
  for (const named_correlation& c : correlations_on_this_cpu()) {
    expect_correlation_exact(c, 16, x, w, "two NaNs");
  }
  std::vector<float> huge(16, 0x1p126f), huge_im(16, -0x1p126f);
  for (const named_transform& t : transforms_on_this_cpu()) {
    expect_transform_exact(t, 16, huge, huge_im, "values overflowing in the first stage");
  }
}

// A block windowed in place (x the same buffer as re) whose values take the
// reference after the window: the window is applied once.
TEST(TransformFallbacks, CorrelationInPlaceWindowsOnceOnTheReferencePath) {
  std::vector<float> x(32), w(32, 2.0f);
  for (int i = 0; i < 32; ++i) x[i] = static_cast<float>(i % 5) * 0x1p70f;
  std::vector<float> re_ref(32), im_ref(32);
  pitchshift::spectral_correlation_reference(32, x.data(), w.data(), re_ref.data(), im_ref.data());
  for (const named_correlation& c : correlations_on_this_cpu()) {
    std::vector<float> buffer = x, im(32);
    c.run(32, buffer.data(), w.data(), buffer.data(), im.data());
    EXPECT_TRUE(same_bits(buffer, re_ref)) << c.name << " " << first_difference(buffer, re_ref);
    EXPECT_TRUE(same_bits(im, im_ref)) << c.name;
  }
}

#if PITCHSHIFT_HAVE_AVX2_KERNELS && defined(__x86_64__)
// Restores the caller's MXCSR when it goes out of scope.
class lane_mode {
 public:
  explicit lane_mode(unsigned bits) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | bits); }
  ~lane_mode() { _mm_setcsr(saved_); }
  lane_mode(const lane_mode&) = delete;
  lane_mode& operator=(const lane_mode&) = delete;

 private:
  unsigned saved_;
};

// Flush-to-zero and denormals-are-zero change float lanes, not the
// extended format: the kernels then take the reference. Only the kernels
// themselves meet such a state: the public entries set the default one for
// every call (fp_environment_test.cpp).
TEST(TransformFallbacks, FlushingSubnormalsInTheLanesTakesTheReference) {
  skip_without_avx2();
  std::mt19937_64 random(11);
  std::vector<float> re(64), im(64), x(64), w(64, 1.0f);
  for (int i = 0; i < 64; ++i) {
    re[i] = draw(random, input_kind::subnormal);
    im[i] = draw(random, input_kind::subnormal);
    x[i] = draw(random, input_kind::subnormal);
  }
  for (const unsigned mode : {0x8040u, 0x2000u}) {  // FTZ + DAZ; rounding down
    const lane_mode flushing(mode);
    for (const named_transform& t : transforms_on_this_cpu()) {
      if (!std::string_view(t.name).ends_with("_avx2")) continue;
      expect_transform_exact(t, 64, re, im, text("MXCSR bits 0x", std::hex, mode));
    }
    for (const named_correlation& c : correlations_on_this_cpu()) {
      if (!std::string_view(c.name).ends_with("_avx2")) continue;
      expect_correlation_exact(c, 64, x, w, text("MXCSR bits 0x", std::hex, mode));
    }
  }
}
#endif

// ---- The twiddle chains --------------------------------------------------------

class TwiddleChains : public testing::TestWithParam<int> {};

#if PITCHSHIFT_HAVE_AVX2_KERNELS
// Index h + j holds group j of the stage with half span h.
void expect_chains_are_the_references(int n, bool forward, const std::vector<double>& wr,
                                      const std::vector<double>& wi) {
  for (int h = 1; h < n; h *= 2) {
    std::vector<float> ref_re(h), ref_im(h);
    pitchshift::twiddle_chain_reference(h, forward, ref_re.data(), ref_im.data());
    for (int j = 0; j < h; ++j) {
      ASSERT_EQ(wr[h + j], static_cast<float>(wr[h + j]));
      ASSERT_EQ(bits(static_cast<float>(wr[h + j])), bits(ref_re[j]))
          << (forward ? "forward" : "inverse") << " h = " << h << ", j = " << j;
      ASSERT_EQ(bits(static_cast<float>(wi[h + j])), bits(ref_im[j]))
          << (forward ? "forward" : "inverse") << " h = " << h << ", j = " << j;
    }
  }
}

TEST_P(TwiddleChains, AreThoseOfTheReferenceInBothDirections) {
  skip_without_avx2();
  const int n = GetParam();
  for (const bool forward : {true, false}) {
    std::vector<double> wr(n), wi(n);
    pitchshift::twiddle_chains_avx2(n, forward, wr.data(), wi.data());
    expect_chains_are_the_references(n, forward, wr, wi);
  }
}

// The inverse chains are the conjugated forward ones, zeros' signs included.
TEST_P(TwiddleChains, ConjugatedForwardChainsAreTheInverseOnes) {
  skip_without_avx2();
  const int n = GetParam();
  std::vector<double> wr(n), wi(n);
  pitchshift::twiddle_chains_avx2(n, true, wr.data(), wi.data());
  pitchshift::conjugate_twiddle_chains_avx2(n, wr.data(), wi.data());
  expect_chains_are_the_references(n, false, wr, wi);
}

#endif

// The correlation's second inverse stage runs in float lanes because its
// twiddles 1 + 0i and (c, s) have no negative part.
TEST(TwiddleSigns, InverseStageWithHalfSpanTwoHasNoNegativePart) {
  float wr[2], wi[2];
  pitchshift::twiddle_chain_reference(2, false, wr, wi);
  EXPECT_EQ(bits(wr[0]), bits(1.0f));
  EXPECT_EQ(bits(wi[0]), bits(0.0f));
  EXPECT_GT(wr[1], 0.0f);
  EXPECT_GT(wi[1], 0.0f);
}

// The kernels' overflow bound rests on this.
TEST_P(TwiddleChains, HavePartsOfMagnitudeAtMostOnePointZeroZeroOne) {
  const int n = GetParam();
  for (int h = 1; h < n; h *= 2) {
    std::vector<float> wr(h), wi(h);
    pitchshift::twiddle_chain_reference(h, true, wr.data(), wi.data());
    for (int j = 0; j < h; ++j) {
      ASSERT_LE(std::fabs(wr[j]), 1.001f) << "h = " << h << ", j = " << j;
      ASSERT_LE(std::fabs(wi[j]), 1.001f) << "h = " << h << ", j = " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFastSize, TwiddleChains,
                         testing::Values(8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096),
                         [](const auto& info) { return text("n", info.param); });

}  // namespace
