#include <pitchshift/band_filter.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include <pitchshift/detail/fir_block.h>
#include <pitchshift/detail/fp_environment.h>
#include <pitchshift/extended.h>

namespace pitchshift {
namespace {

constexpr float bits(std::uint32_t pattern) { return std::bit_cast<float>(pattern); }

// A record from its bound and taps 0 .. 10; taps 11 .. 20 mirror them.
constexpr band_record make_record(std::uint32_t bound, const std::array<std::uint32_t, 11>& half) {
  band_record record{bits(bound), {}};
  for (int k = 0; k <= 10; ++k) {
    record.taps[k] = bits(half[k]);
    record.taps[band_taps - 1 - k] = bits(half[k]);
  }
  return record;
}

}  // namespace

// Decimal values, record by record (bound; taps 0 .. 10, the centre last):
// 0: -0.12;  0.0348 -0.0712 -0.0334  0.0024  0.0401  0.0585  0.0321 -0.0461 -0.154  -0.2478 0.715
// 1: -0.08; -0.0613  0.0386  0.0432  0.045   0.0345  0.006  -0.04   -0.0963 -0.1507 -0.1902 0.7954
// 2: -0.04;  0.0773  0.0017 -0.0067 -0.0202 -0.0379 -0.0581 -0.079  -0.0982 -0.1139 -0.1241 0.8724
// 3:  0.04; -0.1105  0      -0.0686  0      -0.0832  0      -0.095   0      -0.1027  0      0.8946
// 4:  0.08;  0.0772 -0.0017 -0.0066  0.0202 -0.0379  0.0581 -0.079   0.0983 -0.1139  0.124  0.8724
// 5:  0.12; -0.0613 -0.0387  0.0431 -0.045   0.0346 -0.006  -0.0401  0.0963 -0.1507  0.1902 0.7954
// 6:  0.16;  0.0348  0.0712 -0.0334 -0.0024  0.0401 -0.0585  0.0321  0.0461 -0.1541  0.2478 0.7151
constexpr std::array<band_record, 7> bank = {
    make_record(0xBDF5C28F, {0x3D0E8A71, 0xBD91D14E, 0xBD08CE70, 0x3B1D4951, 0x3D243FE5, 0x3D6F9DB2,
                             0x3D037B4A, 0xBD3CD35A, 0xBE1DB22D, 0xBE7DBF48, 0x3F370A3D}),
    make_record(0xBDA3D70A, {0xBD7B15B5, 0x3D1E1B08, 0x3D30F27B, 0x3D3851EB, 0x3D0D4FDF, 0x3BC49BA5,
                             0xBD23D70A, 0xBDC538EF, 0xBE1A5119, 0xBE42C3C9, 0x3F4B9F55}),
    make_record(0xBD23D70A, {0x3D9E4F76, 0x3ADED288, 0xBBDB8BAC, 0xBCA57A78, 0xBD1B3D07, 0xBD6DFA43,
                             0xBDA1CAC0, 0xBDC91D14, 0xBDE94467, 0xBDFE2824, 0x3F5F559B}),
    make_record(0x3D23D70A, {0xBDE24DD2, 0x00000000, 0xBD8C7E28, 0x00000000, 0xBDAA64C2, 0x00000000,
                             0xBDC28F5C, 0x00000000, 0xBDD25460, 0x00000000, 0x3F650481}),
    make_record(0x3DA3D70A, {0x3D9E1B08, 0xBADED288, 0xBBD844D0, 0x3CA57A78, 0xBD1B3D07, 0x3D6DFA43,
                             0xBDA1CAC0, 0x3DC95182, 0xBDE94467, 0x3DFDF3B6, 0x3F5F559B}),
    make_record(0x3DF5C28F, {0xBD7B15B5, 0xBD1E83E4, 0x3D3089A0, 0xBD3851EB, 0x3D0DB8BA, 0xBBC49BA5,
                             0xBD243FE5, 0x3DC538EF, 0xBE1A5119, 0x3E42C3C9, 0x3F4B9F55}),
    make_record(0x3E23D70A, {0x3D0E8A71, 0x3D91D14E, 0xBD08CE70, 0xBB1D4951, 0x3D243FE5, 0xBD6F9DB2,
                             0x3D037B4A, 0x3D3CD35A, 0xBE1DCC63, 0x3E7DBF48, 0x3F3710CB}),
};

constinit const std::array<band_record, 7> filter_bank = bank;

// The fast block kernel relies on every tap being zero or of magnitude
// 2^-10 .. 1 (taps_suit_avx2_kernel checks it for any other taps).
constexpr bool taps_within_kernel_bounds() {
  for (const band_record& record : bank) {
    for (const float t : record.taps) {
      const float magnitude = t < 0 ? -t : t;
      if (!(magnitude == 0.0f || (magnitude >= 0x1p-10f && magnitude <= 1.0f))) return false;
    }
  }
  return true;
}
static_assert(taps_within_kernel_bounds());

float fir_step_reference(float x, const float* taps, int ntaps, float* state) {
  // Each state element is read once, for its product, and copied one place
  // down right after. The first two taps open the sum, then two per pass.
  const float* t = taps;
  float* s = state;
  float y = store(ext(t[0]) * ext(s[0]));
  s[0] = s[1];
  y = store(ext(t[1]) * ext(s[1]) + ext(y));
  t += 2;
  s += 2;
  for (int pairs = (ntaps - 3) / 2; pairs > 0; --pairs) {
    y = store(ext(t[0]) * ext(s[0]) + ext(y));
    s[-1] = s[0];
    y = store(ext(t[1]) * ext(s[1]) + ext(y));
    s[0] = s[1];
    t += 2;
    s += 2;
  }
  s[-1] = x;
  return store(ext(t[0]) * ext(x) + ext(y));
}

float fir_step(float x, const float* taps, std::int16_t ntaps, float* state) {
  const detail::fp_environment_guard guard;
  detail::enter(x);
  return detail::settled(fir_step_reference(x, taps, ntaps, state));
}

namespace {

std::int16_t first_record_for(float shift) {
  for (std::int16_t i = 0; i < 6; ++i) {
    // "Not below": a NaN shift is below no bound and takes record 0.
    if (!(filter_bank[i].bound < shift)) return i;
  }
  return 6;
}

}  // namespace

std::int16_t record_for_shift(float shift) {
  const detail::fp_environment_guard guard;
  detail::enter(shift);
  return first_record_for(shift);
}

void band_limiter::reset(float shift) {
  const detail::fp_environment_guard guard;
  detail::enter(shift);
  record_ = first_record_for(shift);
  delay_line_.fill(0.0f);
}

void band_limiter::process(std::span<const float> in, std::span<float> out) {
  if (out.size() < in.size()) {
    throw std::invalid_argument("band_limiter::process: out is shorter than in");
  }
  const detail::fp_environment_guard guard;
  // The kernel takes an int count; a signal splits into blocks at no cost.
  constexpr std::size_t piece = std::size_t{1} << 20;
  for (std::size_t done = 0; done < in.size(); done += piece) {
    const auto m = static_cast<int>(std::min(piece, in.size() - done));
    fir_block(filter_bank[record_].taps.data(), delay_line_.data(), m, in.data() + done,
              out.data() + done);
  }
}

void band_filter(std::int16_t resume, float shift, std::int16_t count, const float* in,
                 float* out) {
  const detail::fp_environment_guard guard;
  detail::enter(shift);
  // Record 0's bound selects record 0: the state of a filter never reset.
  static band_limiter shared{filter_bank[0].bound};
  if (resume == 0) shared.reset(shift);
  if (count > 0) {
    const auto m = static_cast<std::size_t>(count);
    shared.process({in, m}, {out, m});
  }
}

}  // namespace pitchshift
