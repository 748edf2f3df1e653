// The floating-point environment every public entry of the library runs in.
//
// The results are defined by round-to-nearest arithmetic on normal and
// subnormal numbers, in the 80-bit extended format where an expression is
// evaluated and in float where it is stored. Both units that do this work
// have modes a caller may have set for its own code: MXCSR (rounding
// direction, flush-to-zero, denormals-are-zero, exception masks) and the x87
// control word (precision, rounding direction, exception masks). Each public
// entry opens an fp_environment_guard, which sets the default state of both
// for the call when the caller's differs and puts the caller's back when the
// call leaves, by return or by exception:
//
//   MXCSR  0x1F80: round to nearest, no FTZ, no DAZ, every exception masked
//   x87    0x037F: 64-bit significand, round to nearest, every exception
//          masked
//
// The common case costs two reads of the control registers and a compare:
// nothing is written when the caller's state is already the default.
//
// The compiler does not model these registers, so it could move arithmetic
// across the writes. Every entry therefore passes its float arguments
// through enter() after the guard is opened and its float result through
// settled() before it returns; computations on memory stay in place because
// the register writes are ordered with every memory access.
//
// Status flags: exceptions raised during a call stay raised when they are
// masked in the caller's state (the flags a caller tests with fetestexcept
// after a call keep their meaning); those the caller unmasked are not
// carried back, since a raised unmasked x87 flag would trap in the caller's
// next x87 instruction.
//
// Internal: not installed; the public headers state the rule in words.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define PITCHSHIFT_X86_ENVIRONMENT 1
#else
#include <cfenv>
#define PITCHSHIFT_X86_ENVIRONMENT 0
#endif

namespace pitchshift::detail {

#if PITCHSHIFT_X86_ENVIRONMENT

// MXCSR: bits 0-5 are status flags, 6 DAZ, 7-12 exception masks, 13-14 the
// rounding direction, 15 FTZ.
inline constexpr std::uint32_t mxcsr_flag_bits = 0x003Fu;
inline constexpr std::uint32_t mxcsr_control_bits = 0xFFC0u;
inline constexpr std::uint32_t mxcsr_default_controls = 0x1F80u;

// x87 control word: bits 0-5 exception masks, 8-9 precision, 10-11 the
// rounding direction; bit 6 is reserved and bit 12 has no effect.
inline constexpr std::uint16_t x87_control_bits = 0x0F3Fu;
inline constexpr std::uint16_t x87_default_controls = 0x033Fu;
inline constexpr std::uint16_t x87_default_word = 0x037Fu;

inline std::uint32_t read_mxcsr() {
  std::uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}

inline void write_mxcsr(std::uint32_t value) {
  __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory");
}

inline std::uint16_t read_x87_control() {
  std::uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}

// The x87 environment as fnstenv stores it in 32-bit and 64-bit modes.
struct x87_environment {
  std::uint32_t control;
  std::uint32_t status;
  std::uint32_t tags;
  std::uint32_t pointers[4];
};

class fp_environment_guard {
 public:
  fp_environment_guard() noexcept : mxcsr_(read_mxcsr()), x87_control_(read_x87_control()) {
    mxcsr_differs_ = (mxcsr_ & mxcsr_control_bits) != mxcsr_default_controls;
    x87_differs_ = (x87_control_ & x87_control_bits) != x87_default_controls;
    if (__builtin_expect(static_cast<int>(mxcsr_differs_ || x87_differs_), 0) != 0) set_default();
  }

  ~fp_environment_guard() {
    if (__builtin_expect(static_cast<int>(mxcsr_differs_ || x87_differs_), 0) != 0) restore();
  }

  fp_environment_guard(const fp_environment_guard&) = delete;
  fp_environment_guard& operator=(const fp_environment_guard&) = delete;

 private:
  [[gnu::cold]] void set_default() noexcept {
    if (mxcsr_differs_) {
      write_mxcsr((mxcsr_ & ~mxcsr_control_bits) | mxcsr_default_controls);
    }
    if (x87_differs_) {
      // The word is written with fldcw: a whole environment (fldenv) would
      // also reload the register tags the compiler may rely on.
      const std::uint16_t word =
          static_cast<std::uint16_t>((x87_control_ & ~x87_control_bits) | x87_default_controls);
      __asm__ volatile("fldcw %0" : : "m"(word) : "memory");
    }
  }

  [[gnu::cold]] void restore() noexcept {
    if (mxcsr_differs_) {
      const std::uint32_t now = read_mxcsr();
      write_mxcsr(mxcsr_ | (now & mxcsr_flag_bits & (mxcsr_ >> 7)));
    }
    if (x87_differs_) {
      // Flags raised during the call whose exceptions the caller unmasked
      // are cleared first, so that the restored word leaves none pending.
      const std::uint16_t unmasked = static_cast<std::uint16_t>(~x87_control_ & 0x3Fu);
      std::uint16_t status;
      __asm__ volatile("fnstsw %0" : "=m"(status));
      if ((status & unmasked) != 0) {
        x87_environment env;
        __asm__ volatile("fnstenv %0" : "=m"(env));
        env.status &= ~static_cast<std::uint32_t>(unmasked | 0x80u);  // and the summary bit
        __asm__ volatile("fldenv %0" : : "m"(env) : "memory");
      }
      __asm__ volatile("fldcw %0" : : "m"(x87_control_) : "memory");
    }
  }

  std::uint32_t mxcsr_;
  std::uint16_t x87_control_;
  bool mxcsr_differs_;
  bool x87_differs_;
};

#else

// Elsewhere the rounding direction is the part of the environment that the
// language lets a caller set portably; it is set to nearest for the call.
class fp_environment_guard {
 public:
  fp_environment_guard() noexcept : rounding_(std::fegetround()) {
    if (rounding_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~fp_environment_guard() {
    if (rounding_ != FE_TONEAREST) std::fesetround(rounding_);
  }
  fp_environment_guard(const fp_environment_guard&) = delete;
  fp_environment_guard& operator=(const fp_environment_guard&) = delete;

 private:
  int rounding_;
};

#endif

// Holds float (and other scalar) values in place until this point: the
// arithmetic on them cannot start before the guard set the environment.
template <class T>
inline void hold(T& value) {
  __asm__ volatile("" : "+mx"(value));
}
template <class... T>
inline void enter(T&... values) {
  (hold(values), ...);
}

// A float result, computed before this point: before the guard restores the
// caller's environment on the way out.
template <class T>
inline T settled(T value) {
  __asm__ volatile("" : "+mx"(value));
  return value;
}

}  // namespace pitchshift::detail
