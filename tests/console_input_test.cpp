// Number entry: each case feeds bytes to a console_reader and checks every
// read in turn, so that what a read leaves behind is checked by the next.
#include <console/console_input.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace console {

// Readable failure messages.
void PrintTo(read_status status, std::ostream* os) {
  // There is no default branch: each named status returns, and a value outside the three falls
  // through to the line after the switch, which prints it as a number. The overload lives in the
  // namespace of read_status because googletest finds PrintTo by argument-dependent lookup.
  switch (status) {
    case read_status::number:
      *os << "number";
      return;
    case read_status::out_of_range:
      *os << "out_of_range";
      return;
    case read_status::no_number:
      *os << "no_number";
      return;
  }
  *os << "read_status(" << static_cast<int>(status) << ")";
}

}  // namespace console

namespace {

using namespace std::string_literals;
using console::read_status;

// One expected read. The helper functions below fill the fields by position, so the order of the
// members matters; the defaults let a failing step name only its kind and status, since the test
// looks at a value only when the status is number.
struct read_step {
  bool integer;  // read_int16, else read_float
  read_status status;
  std::int16_t int_value = 0;
  // Bits are compared because == would accept 0.0 for -0.0, and the case "-1e-50" expects the
  // minus sign to survive.
  float float_value = 0.0f;  // compared bit for bit
  // Needed because the sign and payload bits of a NaN may vary. When it is set, float_value is
  // ignored.
  bool nan = false;          // any NaN will do
};

read_step int_number(std::int16_t v) { return {true, read_status::number, v}; }
read_step int_fails() { return {true, read_status::no_number}; }
read_step int_out_of_range() { return {true, read_status::out_of_range}; }
// The 0 only fills the slot of int_value so that v lands in float_value.
read_step float_number(float v) { return {false, read_status::number, 0, v}; }
read_step float_nan() { return {false, read_status::number, 0, 0.0f, true}; }
read_step float_fails() { return {false, read_status::no_number}; }
read_step float_out_of_range() { return {false, read_status::out_of_range}; }

// One input and the reads made on it in order. The reads need not use up the input, and nothing
// checks what is left after the last one.
struct reader_case {
  // Used unchanged as the googletest case name, so it may hold only letters, digits and
  // underscores and must be unique within its table. Plain or Empty can appear in two tables
  // because the suite prefix tells them apart.
  const char* name;
  // A std::string rather than a C string, so that a NUL can be part of the input. Such entries
  // need the s suffix: "7\0 8"s holds four bytes, while the bare literal would end after the 7.
  std::string input;
  std::vector<read_step> reads;
};

std::string case_name(const testing::TestParamInfo<reader_case>& info) { return info.param.name; }

void PrintTo(const reader_case& c, std::ostream* os) { *os << c.name; }

// A stream holding exactly the given bytes, NULs included.
class ConsoleReader : public testing::TestWithParam<reader_case> {
 protected:
  // A failed assertion here makes googletest skip the test body, but TearDown still runs.
  void SetUp() override {
    // The stream is opened for binary update, so bytes such as \r and \n are not translated, and
    // the file is removed when it is closed.
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    const std::string& bytes = GetParam().input;
    // With an element size of 1 the result counts bytes. For the Empty cases both sides are 0.
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file_), bytes.size());
    // An update stream must be repositioned between writing and reading; this also puts the first
    // read at byte 0.
    std::rewind(file_);
  }
  void TearDown() override {
    // The reader is local to the test body, so it is already destroyed when the stream is closed.
    // The null check covers a tmpfile that failed.
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file_ = nullptr;
};

TEST_P(ConsoleReader, ReadsInTurn) {
  // One reader serves all the steps, so each step starts where the one before stopped.
  console::console_reader reader(file_);
  const std::vector<read_step>& reads = GetParam().reads;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    const read_step& want = reads[i];
    if (want.integer) {
      const console::answer<std::int16_t> got = reader.read_int16();
      // A wrong status ends the case, because later expectations depend on where this read left
      // the input. A wrong value below is only recorded and the remaining reads still run.
      ASSERT_EQ(got.status, want.status);
      if (want.status == read_status::number) {
        EXPECT_EQ(got.value, want.int_value);
      }
    } else {
      const console::answer<float> got = reader.read_float();
      ASSERT_EQ(got.status, want.status);
      if (want.status != read_status::number) continue;
      if (want.nan) {
        EXPECT_TRUE(std::isnan(got.value)) << got.value;
      } else {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.value),
                  std::bit_cast<std::uint32_t>(want.float_value))
            << got.value << " instead of " << want.float_value;
      }
    }
  }
}

// "%d": optional sign and decimal digits after white space; the rest stays.
const reader_case int_cases[] = {
    {"Plain", "42", {int_number(42), int_fails()}},
    {"LeadingWhiteSpace", " \n\t\r\v\f 42\n", {int_number(42), int_fails()}},
    {"Sequence", "1 2\n\n3", {int_number(1), int_number(2), int_number(3), int_fails()}},
    {"PlusSign", "+7", {int_number(7)}},
    {"MinusSign", "-7", {int_number(-7)}},
    {"MinusZero", "-0", {int_number(0)}},
    {"LeadingZeros", "007 -0009", {int_number(7), int_number(-9)}},
    {"Largest", "32767", {int_number(32767), int_fails()}},
    {"Smallest", "-32768", {int_number(-32768), int_fails()}},
    {"JustAboveRange", "32768 5", {int_out_of_range(), int_number(5)}},
    {"JustBelowRange", "-32769 -5", {int_out_of_range(), int_number(-5)}},
    {"WouldWrapToZero", "65536 1", {int_out_of_range(), int_number(1)}},
    {"WouldWrapToMinusOne", "65535 1", {int_out_of_range(), int_number(1)}},
    {"HugeDigitString", "123456789012345678901234567890 3", {int_out_of_range(), int_number(3)}},
    {"HugeNegativeDigitString",
     "-99999999999999999999999999999 -3",
     {int_out_of_range(), int_number(-3)}},
    {"LongRunOfZeros", std::string(5000, '0') + "12 4", {int_number(12), int_number(4)}},
    {"LettersAfterNumber", "12abc", {int_number(12), int_fails(), int_fails()}},
    {"HexPrefix", "0x10", {int_number(0), int_fails()}},
    {"DecimalPoint", "12.5", {int_number(12), int_fails()}},
    {"Exponent", "1e3", {int_number(1), int_fails()}},
    {"Letters", "abc 5", {int_fails(), int_fails()}},
    {"MinusAlone", "-", {int_fails()}},
    {"PlusAlone", "+", {int_fails()}},
    {"SignBeforeSpace", "- 5", {int_fails()}},
    {"TwoSigns", "+-5", {int_fails()}},
    {"Empty", "", {int_fails(), int_fails()}},
    {"OnlyWhiteSpace", "  \n \n", {int_fails()}},
    {"NulBeforeNumber", "\0 7"s, {int_fails()}},
    {"NulAfterNumber", "7\0 8"s, {int_number(7), int_fails()}},
    {"NulInWhiteSpace", " \n\0"s, {int_fails()}},
};
// An out-of-range number is consumed whole: "32768 5" fails once and then gives 5. Letters are not
// skipped: "12abc" gives 12, then fails twice at the same place.
INSTANTIATE_TEST_SUITE_P(Integers, ConsoleReader, testing::ValuesIn(int_cases), case_name);

// "%f": strtof's syntax after white space; the rest of the token stays.
const reader_case float_cases[] = {
    {"Plain", "2.5", {float_number(2.5f), float_fails()}},
    {"LeadingWhiteSpace", " \n\t -50\n", {float_number(-50.0f), float_fails()}},
    {"PlusSign", "+2.5", {float_number(2.5f)}},
    {"NoLeadingDigit", ".25 -.5", {float_number(0.25f), float_number(-0.5f)}},
    {"TrailingPoint", "3.", {float_number(3.0f), float_fails()}},
    {"Rounded", "0.1", {float_number(0.1f)}},
    {"Exponent", "1e30 1E-3", {float_number(1e30f), float_number(1e-3f)}},
    {"ExponentWithSign", "1e+5", {float_number(1e5f)}},
    {"Nan", "nan", {float_nan(), float_fails()}},
    {"NanMixedCase", "NaN", {float_nan()}},
    {"NanWithPayload", "nan(123) 4", {float_nan(), float_number(4.0f)}},
    {"NegativeNan", "-nan", {float_nan()}},
    {"Inf", "inf", {float_number(std::numeric_limits<float>::infinity()), float_fails()}},
    {"NegativeInf", "-inf", {float_number(-std::numeric_limits<float>::infinity())}},
    {"Infinity", "infinity", {float_number(std::numeric_limits<float>::infinity()), float_fails()}},
    {"InfUpperCase", "INF", {float_number(std::numeric_limits<float>::infinity())}},
    {"HexFloat", "0x1p3", {float_number(8.0f), float_fails()}},
    {"HexFloatUpperCase", "0X1P-1", {float_number(0.5f)}},
    {"HexInteger", "0x10", {float_number(16.0f)}},
    {"Overflow", "1e999 2", {float_out_of_range(), float_number(2.0f)}},
    {"NegativeOverflow", "-1e999 2", {float_out_of_range(), float_number(2.0f)}},
    {"JustAboveLargest", "3.5e38 2", {float_out_of_range(), float_number(2.0f)}},
    {"Largest", "3.4028235e38", {float_number(std::numeric_limits<float>::max())}},
    {"HugeDigitString",
     "1" + std::string(50, '0') + " 2",
     {float_out_of_range(), float_number(2.0f)}},
    {"OverlongToken", std::string(5000, '1') + " 7", {float_out_of_range(), float_number(7.0f)}},
    {"LongButReadable", std::string(4000, '0') + "5", {float_number(5.0f), float_fails()}},
    {"Subnormal", "1e-40", {float_number(1e-40f)}},
    {"UnderflowToZero", "1e-50 3", {float_number(0.0f), float_number(3.0f)}},
    {"UnderflowToMinusZero", "-1e-50", {float_number(-0.0f)}},
    // Unlike scanf, the unused part of a token is kept whole.
    {"LettersAfterNumber", "2.5abc", {float_number(2.5f), float_fails(), float_fails()}},
    {"ExponentWithoutDigits", "1e+x", {float_number(1.0f), float_fails()}},
    {"SecondPoint", "1.5.25", {float_number(1.5f), float_number(0.25f)}},
    {"PointAfterExponent", "1e5.5", {float_number(1e5f), float_number(0.5f)}},
    {"SignStartsNextNumber", "5-3", {float_number(5.0f), float_number(-3.0f)}},
    {"HexPrefixAlone", "0x", {float_number(0.0f), float_fails()}},
    {"InfinityCutShort",
     "infinit",
     {float_number(std::numeric_limits<float>::infinity()), float_fails()}},
    {"NanWithoutClosing", "nan(", {float_nan(), float_fails()}},
    {"Letters", "abc", {float_fails(), float_fails()}},
    {"ExponentAlone", "e5", {float_fails()}},
    {"PointAlone", ".", {float_fails()}},
    {"MinusAlone", "-", {float_fails()}},
    {"Empty", "", {float_fails(), float_fails()}},
    {"OnlyWhiteSpace", " \n\t", {float_fails()}},
    {"NulBeforeNumber", "\0 2.5"s, {float_fails()}},
    {"NulAfterNumber", "2.5\0 1"s, {float_number(2.5f), float_fails()}},
};
// Overflow is reported as out_of_range, but underflow still counts as a number and gives a signed
// zero. The token ends where the syntax does: "1.5.25" gives 1.5, then 0.25 from the remaining
// ".25".
INSTANTIATE_TEST_SUITE_P(Floats, ConsoleReader, testing::ValuesIn(float_cases), case_name);

// Both conversions on one stream: what one leaves is where the next starts.
const reader_case mixed_cases[] = {
    {"IntegerThenFraction", "12.5", {int_number(12), float_number(0.5f)}},
    {"FloatThenSignedInteger", "3.5-4", {float_number(3.5f), int_number(-4)}},
    {"IntegerThenFloat", "7 2.5\n-1", {int_number(7), float_number(2.5f), int_number(-1)}},
    {"FloatLeavesLetters", "1e+x", {float_number(1.0f), int_fails()}},
    {"IntegerOutOfRangeThenFloat", "99999 1e3", {int_out_of_range(), float_number(1000.0f)}},
    {"FloatOutOfRangeThenInteger", "1e999 8", {float_out_of_range(), int_number(8)}},
};
// The same text can be split differently by the two reads: an integer read of "12.5" takes 12 and
// leaves ".5" for the float read, and "1e3" is 1000 to a float read but only 1 to an integer read.
INSTANTIATE_TEST_SUITE_P(Mixed, ConsoleReader, testing::ValuesIn(mixed_cases), case_name);

}  // namespace
