// Dialogue tests of the built pitch_bench: the answers are fed through a
// pipe all at once, as a script would, so no input is echoed and the
// prompts follow each other on one line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "program_run.h"

namespace {

const std::string size_prompt = "\n  Enter fft size.  ";
const std::string count_prompt = "  Enter num ccor & est its.  ";
const std::string done = "  Done.";
const std::string stop_prompt = "\n  Enter 0 to stop.";
const std::string range_refusal = "\n  Enter a number from -32768 to 32767.\n";
const std::string size_refusal = "\n  Size must be a power of two up to 2048.\n";

// The report of a 512-point run over the test tone, and the one printed
// before any estimate has run.
const std::string report_512 = "\n  Pitch 199.9811, mistun 0.0512";
const std::string report_initial = "\n  Pitch 0.0000, mistun 0.0000";

// One whole pass whose three answers were all usable.
std::string pass(const std::string& report) {
  return size_prompt + count_prompt + done + report + stop_prompt;
}

// Generous for the largest size and count used here; a dialogue that loops
// on its input is killed well before it fills the disk with prompts.
constexpr int time_limit = 5;

program_run run_bench(const std::string& input) {
  return run_program(PITCH_BENCH_PATH, input, time_limit);
}

void expect_clean_exit(const program_run& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
}

struct dialogue_case {
  const char* name;
  std::string input;
  std::string expected;  // the whole of standard output
};

std::string case_name(const testing::TestParamInfo<dialogue_case>& info) { return info.param.name; }

void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

class PitchBenchDialogue : public testing::TestWithParam<dialogue_case> {};

TEST_P(PitchBenchDialogue, PrintsExactTranscript) {
  const dialogue_case& c = GetParam();
  const program_run run = run_bench(c.input);
  expect_clean_exit(run);
  EXPECT_EQ(run.output, c.expected);
}

// The reference run, the repeat count, and the stop answer.
const dialogue_case pass_cases[] = {
    {"Size512Once", "512\n1\n0\n", pass(report_512)},
    {"AnswersOnOneLine", "512 1 0", pass(report_512)},
    {"CountZeroFirstShowsInitialResults", "512\n0\n0\n", pass(report_initial)},
    {"CountNegativeFirstShowsInitialResults", "512\n-5\n0\n", pass(report_initial)},
    {"CountZeroRepeatsPreviousResults", "512\n1\n1\n1024\n0\n0\n",
     pass(report_512) + pass(report_512)},
    {"CountNegativeRepeatsPreviousResults", "512\n1\n1\n2048\n-5\n0\n",
     pass(report_512) + pass(report_512)},
    {"StopSevenAsksSizeAgain", "512\n1\n7\n512\n1\n0\n", pass(report_512) + pass(report_512)},
    {"StopSevenIsNotTakenAsSize", "512\n1\n7\n512\n0\n0\n", pass(report_512) + pass(report_512)},
    {"StopLargestAsksSizeAgain", "512\n1\n32767\n512\n1\n0\n", pass(report_512) + pass(report_512)},
    {"StopMinusOneEndsDespiteMoreInput", "512\n1\n-1\n512\n1\n0\n", pass(report_512)},
    {"StopZeroEndsDespiteMoreInput", "512\n1\n0\n512\n1\n0\n", pass(report_512)},
    {"StopSmallestEnds", "512\n1\n-32768\n512\n1\n0\n", pass(report_512)},
    {"SizeZeroAndCountZeroKeepResults", "512\n1\n1\n0\n0\n0\n",
     pass(report_512) + pass(report_512)},
    {"SizeNegativeAndCountZeroKeepResults", "512\n1\n1\n-5\n0\n0\n",
     pass(report_512) + pass(report_512)},
};
INSTANTIATE_TEST_SUITE_P(Passes, PitchBenchDialogue, testing::ValuesIn(pass_cases), case_name);

// Numbers that cannot be used: the message, the same question again, and
// the dialogue goes on with the next answer.
const dialogue_case refusal_cases[] = {
    {"SizeThree", "3\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"SizeSix", "6\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"SizeHundred", "100\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"Size2047", "2047\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"Size2049", "2049\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"Size4096", "4096\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"Size32767", "32767\n512\n1\n0\n", size_prompt + size_refusal + pass(report_512)},
    {"SizeRefusedTwice", "4096\n6\n512\n1\n0\n",
     size_prompt + size_refusal + size_prompt + size_refusal + pass(report_512)},
    {"SizeRefusedInLaterPass", "512\n1\n1\n100\n512\n1\n0\n",
     pass(report_512) + size_prompt + size_refusal + pass(report_512)},
    {"Size40000", "40000\n512\n1\n0\n", size_prompt + range_refusal + pass(report_512)},
    {"SizeBelowRange", "-32769\n512\n1\n0\n", size_prompt + range_refusal + pass(report_512)},
    // 65792 would wrap to 256, an accepted size.
    {"SizeWrappingToUsable", "65792\n512\n1\n0\n", size_prompt + range_refusal + pass(report_512)},
    {"SizeHugeDigitString", "123456789012345678901234567890\n512\n1\n0\n",
     size_prompt + range_refusal + pass(report_512)},
    {"CountAboveRange", "512\n40000\n1\n0\n",
     size_prompt + count_prompt + range_refusal + count_prompt + done + report_512 + stop_prompt},
    // 65536 would wrap to 0 and end the dialogue.
    {"StopWrappingToZero", "512\n1\n65536\n0\n", pass(report_512) + range_refusal + stop_prompt},
    {"StopBelowRange", "512\n1\n-40000\n1\n512\n1\n0\n",
     pass(report_512) + range_refusal + stop_prompt + pass(report_512)},
};
INSTANTIATE_TEST_SUITE_P(Refusals, PitchBenchDialogue, testing::ValuesIn(refusal_cases), case_name);

// Text that is not a number, or the end of input, ends the dialogue as if 0
// had been answered: the output stops right after the question.
const dialogue_case ending_cases[] = {
    {"NothingAtAll", "", size_prompt},
    {"LettersAtSize", "abc\n1\n0\n", size_prompt},
    {"SignAloneAtSize", "-\n512\n1\n0\n", size_prompt},
    {"EndAtCount", "512\n", size_prompt + count_prompt},
    {"EndAtCountWithoutLineFeed", "512", size_prompt + count_prompt},
    {"LettersAtCount", "512\nabc\n0\n", size_prompt + count_prompt},
    {"LettersRightAfterSize", "512abc\n1\n0\n", size_prompt + count_prompt},
    {"EndAtStop", "512\n1\n", pass(report_512)},
    {"LettersAtStop", "512\n1\nabc\n", pass(report_512)},
    {"EndAfterStopSeven", "512\n1\n7\n", pass(report_512) + size_prompt},
    {"LettersAfterStopSeven", "512\n1\n7\nxyz\n", pass(report_512) + size_prompt},
    {"EndAfterRefusedSize", "4096\n", size_prompt + size_refusal + size_prompt},
    {"EndAfterRangeRefusal", "512\n40000\n",
     size_prompt + count_prompt + range_refusal + count_prompt},
    {"EndAtCountAfterHarmlessSize", "0\n", size_prompt + count_prompt},
};
INSTANTIATE_TEST_SUITE_P(Endings, PitchBenchDialogue, testing::ValuesIn(ending_cases), case_name);

// A single pass that reached the report: splits off the pitch and the
// mistuning printed, after checking every byte around them.
struct report_numbers {
  bool found;
  double pitch;
  double mistuning;
};

report_numbers single_pass_report(const std::string& output) {
  static const std::regex pattern(
      "\n  Enter fft size\\.    Enter num ccor & est its\\.    Done\\."
      "\n  Pitch (-?[0-9]+\\.[0-9]{4}), mistun (-?[0-9]+\\.[0-9]{4})"
      "\n  Enter 0 to stop\\.");
  std::smatch match;
  if (!std::regex_match(output, match, pattern)) return {false, 0.0, 0.0};
  return {true, std::stod(match[1].str()), std::stod(match[2].str())};
}

struct pitched_size {
  const char* name;
  int size;
};

std::string size_name(const testing::TestParamInfo<pitched_size>& info) { return info.param.name; }

void PrintTo(const pitched_size& s, std::ostream* os) { *os << s.name; }

class PitchBenchTone : public testing::TestWithParam<pitched_size> {};

// Each count in a fresh run, so a count whose repetitions did not all run
// would show the initial results or differ from the others.
TEST_P(PitchBenchTone, FindsTwoHundredHertzForEveryCount) {
  const int size = GetParam().size;
  std::string first_output;
  for (const int count : {1, 2, 5}) {
    SCOPED_TRACE("count " + std::to_string(count));
    const program_run run =
        run_bench(std::to_string(size) + "\n" + std::to_string(count) + "\n0\n");
    expect_clean_exit(run);
    const report_numbers report = single_pass_report(run.output);
    ASSERT_TRUE(report.found) << run.output;
    EXPECT_GE(report.pitch, 199.97);
    EXPECT_LE(report.pitch, 200.01);
    EXPECT_GE(report.mistuning, 0.00);
    EXPECT_LE(report.mistuning, 0.06);
    if (first_output.empty()) {
      first_output = run.output;
    } else {
      EXPECT_EQ(run.output, first_output);
    }
  }
}

const pitched_size tone_sizes[] = {
    {"Size256", 256}, {"Size512", 512}, {"Size1024", 1024}, {"Size2048", 2048}};
INSTANTIATE_TEST_SUITE_P(WholePeriods, PitchBenchTone, testing::ValuesIn(tone_sizes), size_name);

// Sizes whose lag range is empty: the estimator falls back to lag 3, a
// pitch of 6400 / 3 whatever the block holds.
class PitchBenchShortBlock : public testing::TestWithParam<pitched_size> {};

TEST_P(PitchBenchShortBlock, ReportsFallbackPitch) {
  const program_run run = run_bench(std::to_string(GetParam().size) + "\n1\n0\n");
  expect_clean_exit(run);
  const std::string head = size_prompt + count_prompt + done + "\n  Pitch 2133.3333, mistun ";
  EXPECT_EQ(run.output.substr(0, head.size()), head);
  const report_numbers report = single_pass_report(run.output);
  EXPECT_TRUE(report.found) << run.output;
}

// 1, 0 and -5 are harmless sizes: the pass still asks for the count and
// runs the estimator on an empty block.
const pitched_size short_sizes[] = {{"Size8", 8}, {"Size16", 16}, {"Size32", 32},    {"Size2", 2},
                                    {"Size1", 1}, {"Size0", 0},   {"SizeMinus5", -5}};
INSTANTIATE_TEST_SUITE_P(EmptyLagRange, PitchBenchShortBlock, testing::ValuesIn(short_sizes),
                         size_name);

}  // namespace
