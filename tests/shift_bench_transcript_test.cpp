// Dialogue tests of the built shift_bench: the answers are fed through a
// pipe all at once, as a script would, so no input is echoed. Every run must
// end by itself with status 0.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "case_names.h"
#include "program_run.h"

namespace {

const std::string banner =
    "FFT pts 512, hist bin 1 Hz wide, range -800 to 800.\n"
    "Min width hist intvl 80 pct incr fm reset.\n";
const std::string retune_prompt = "Enter retune freq Hz (samp rate 8000 Hz).\n";
const std::string count_prompt = "Enter number of times thru (nom 1 sec) loop.\n";
const std::string done = "Done.\n";
const std::string retune_refusal = "The frequency is too large for a float; enter it again.\n";
const std::string count_refusal = "Enter a count from -32768 to 32767.\n";

// Reports of one pass at the retune frequencies used below, and the one
// printed before any pass has run (no run of bins reached the threshold).
const std::string report_0 = "Est shift -0.5 Hz, +/- 0.5.\n";
const std::string report_2_5 = "Est shift 2.5 Hz, +/- 0.5.\n";
const std::string report_minus_50 = "Est shift -50.5 Hz, +/- 0.5.\n";
const std::string report_100 = "Est shift 100 Hz, +/- 1.\n";
const std::string report_minus_100 = "Est shift -100 Hz, +/- 1.\n";
const std::string report_250 = "Est shift 249.5 Hz, +/- 0.5.\n";
const std::string report_700 = "Est shift 700 Hz, +/- 1.\n";
const std::string report_initial = "Est shift 0.5 Hz, +/- 800.5.\n";

// One cycle whose two answers were both usable.
std::string cycle(const std::string& report) {
  return banner + retune_prompt + count_prompt + done + report;
}

// A pass takes milliseconds; a dialogue that loops on its input is killed
// well before it fills the disk with prompts.
constexpr int time_limit = 10;

program_run run_bench(const std::string& input) {
  return run_program(SHIFT_BENCH_PATH, input, time_limit);
}

void expect_clean_exit(const program_run& run) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
}

TEST(ShiftBenchTranscript, OneCycleThenStopByteForByte) {
  const program_run run = run_bench("2.5\n1\n0\n0\n");
  expect_clean_exit(run);
  EXPECT_EQ(run.output,
            "FFT pts 512, hist bin 1 Hz wide, range -800 to 800.\n"
            "Min width hist intvl 80 pct incr fm reset.\n"
            "Enter retune freq Hz (samp rate 8000 Hz).\n"
            "Enter number of times thru (nom 1 sec) loop.\n"
            "Done.\n"
            "Est shift 2.5 Hz, +/- 0.5.\n"
            "FFT pts 512, hist bin 1 Hz wide, range -800 to 800.\n"
            "Min width hist intvl 80 pct incr fm reset.\n"
            "Enter retune freq Hz (samp rate 8000 Hz).\n"
            "Enter number of times thru (nom 1 sec) loop.\n"
            "Done.\n"
            "Est shift 2.5 Hz, +/- 0.5.\n");
}

TEST(ShiftBenchTranscript, WholeTableInOneRun) {
  const program_run run =
      run_bench("0\n1\n2.5\n1\n-50\n1\n100\n1\n-100\n1\n250\n1\n700\n1\n0\n0\n");
  expect_clean_exit(run);
  EXPECT_EQ(run.output, cycle(report_0) + cycle(report_2_5) + cycle(report_minus_50) +
                            cycle(report_100) + cycle(report_minus_100) + cycle(report_250) +
                            cycle(report_700) + cycle(report_700));
}

struct dialogue_case {
  const char* name;
  std::string input;
  std::string expected;  // the whole of standard output
};

std::string case_name(const testing::TestParamInfo<dialogue_case>& info) { return info.param.name; }

void PrintTo(const dialogue_case& c, std::ostream* os) { *os << c.name; }

class ShiftBenchDialogue : public testing::TestWithParam<dialogue_case> {};

TEST_P(ShiftBenchDialogue, PrintsExactTranscript) {
  const dialogue_case& c = GetParam();
  const program_run run = run_bench(c.input);
  expect_clean_exit(run);
  EXPECT_EQ(run.output, c.expected);
}

// One pass at each retune frequency, each in a fresh run, then a stopping
// cycle that repeats the report.
const dialogue_case estimate_cases[] = {
    {"Retune0", "0\n1\n0\n0\n", cycle(report_0) + cycle(report_0)},
    {"Retune2_5", "2.5\n1\n0\n0\n", cycle(report_2_5) + cycle(report_2_5)},
    {"RetuneMinus50", "-50\n1\n0\n0\n", cycle(report_minus_50) + cycle(report_minus_50)},
    {"Retune100", "100\n1\n0\n0\n", cycle(report_100) + cycle(report_100)},
    {"RetuneMinus100", "-100\n1\n0\n0\n", cycle(report_minus_100) + cycle(report_minus_100)},
    {"Retune250", "250\n1\n0\n0\n", cycle(report_250) + cycle(report_250)},
    {"Retune700", "700\n1\n0\n0\n", cycle(report_700) + cycle(report_700)},
};
INSTANTIATE_TEST_SUITE_P(Estimates, ShiftBenchDialogue, testing::ValuesIn(estimate_cases),
                         case_name);

// The pass count: every pass of a cycle does the same work, a count of zero
// or less runs none and ends after the report, and the report of a cycle
// without passes is the last one computed.
const dialogue_case count_cases[] = {
    {"ThreePassesReportLikeOne100", "100\n3\n0\n0\n", cycle(report_100) + cycle(report_100)},
    {"ThreePassesReportLikeOneMinus50", "-50\n3\n0\n0\n",
     cycle(report_minus_50) + cycle(report_minus_50)},
    {"FirstCountZero", "100\n0\n", cycle(report_initial)},
    {"FirstCountMinus5", "100\n-5\n", cycle(report_initial)},
    {"FirstCountSmallest", "100\n-32768\n", cycle(report_initial)},
    {"FirstCountZeroIgnoresLaterInput", "100\n0\n700\n1\n0\n0\n", cycle(report_initial)},
    {"SecondCycleRetune700Ignored", "2.5\n1\n700\n0\n", cycle(report_2_5) + cycle(report_2_5)},
    {"SecondCycleRetuneMinus50Ignored", "2.5\n1\n-50\n0\n", cycle(report_2_5) + cycle(report_2_5)},
    {"SecondCycleRetuneNanIgnored", "2.5\n1\nnan\n0\n", cycle(report_2_5) + cycle(report_2_5)},
    {"SecondCycleRetuneHugeIgnored", "2.5\n1\n1e30\n0\n", cycle(report_2_5) + cycle(report_2_5)},
    {"SecondCycleCountMinus5", "2.5\n1\n700\n-5\n", cycle(report_2_5) + cycle(report_2_5)},
    {"SecondCycleStopIgnoresLaterInput", "2.5\n1\n700\n0\n100\n1\n",
     cycle(report_2_5) + cycle(report_2_5)},
    {"ThirdCycleRepeatsSecond", "2.5\n1\n-100\n1\n0\n0\n",
     cycle(report_2_5) + cycle(report_minus_100) + cycle(report_minus_100)},
};
INSTANTIATE_TEST_SUITE_P(PassCounts, ShiftBenchDialogue, testing::ValuesIn(count_cases), case_name);

// The same numbers written differently, and separated otherwise.
const dialogue_case layout_cases[] = {
    {"AnswersOnOneLine", "100 1 0 0", cycle(report_100) + cycle(report_100)},
    {"NoFinalLineFeed", "100\n1\n0\n0", cycle(report_100) + cycle(report_100)},
    {"CarriageReturns", "100\r\n1\r\n0\r\n0\r\n", cycle(report_100) + cycle(report_100)},
    {"ExponentForm", "1e2\n1\n0\n0\n", cycle(report_100) + cycle(report_100)},
    {"PlusSignAndTrailingZeros", "+100.000\n+1\n0\n0\n", cycle(report_100) + cycle(report_100)},
    {"HexadecimalForm", "0x1.9p6\n1\n0\n0\n", cycle(report_100) + cycle(report_100)},
};
INSTANTIATE_TEST_SUITE_P(Layouts, ShiftBenchDialogue, testing::ValuesIn(layout_cases), case_name);

// Numbers that do not fit: the message, the same question again, and the
// dialogue goes on with the next answer.
const dialogue_case refusal_cases[] = {
    {"RetuneOverflowing", "1e999\n2.5\n1\n0\n0\n",
     banner + retune_prompt + retune_refusal + retune_prompt + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"RetuneOverflowingNegative", "-1e999\n2.5\n1\n0\n0\n",
     banner + retune_prompt + retune_refusal + retune_prompt + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"RetuneOverflowingTwice", "1e999\n3.5e38\n2.5\n1\n0\n0\n",
     banner + retune_prompt + retune_refusal + retune_prompt + retune_refusal + retune_prompt +
         count_prompt + done + report_2_5 + cycle(report_2_5)},
    {"RetuneOverflowingInSecondCycle", "2.5\n1\n1e999\n0\n0\n",
     cycle(report_2_5) + banner + retune_prompt + retune_refusal + retune_prompt + count_prompt +
         done + report_2_5},
    {"Count40000", "2.5\n40000\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"CountMinus40000", "2.5\n-40000\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"CountHugeDigitString", "2.5\n99999999999\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    // 65536 would wrap to 0 and end the dialogue without a pass.
    {"CountWrappingToZero", "2.5\n65536\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"CountJustAboveRange", "2.5\n32768\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
    {"CountJustBelowRange", "2.5\n-32769\n1\n0\n0\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt + done + report_2_5 +
         cycle(report_2_5)},
};
INSTANTIATE_TEST_SUITE_P(Refusals, ShiftBenchDialogue, testing::ValuesIn(refusal_cases), case_name);

// Text that is not a number, or the end of input, ends the program at once:
// the output stops right after the question.
const dialogue_case ending_cases[] = {
    {"NothingAtAll", "", banner + retune_prompt},
    {"OnlyWhiteSpace", " \n\t\n", banner + retune_prompt},
    {"LettersAtRetune", "abc\n1\n0\n0\n", banner + retune_prompt},
    {"PointAloneAtRetune", ".\n1\n0\n0\n", banner + retune_prompt},
    {"NulAtRetune", std::string("\0\n2.5\n1\n0\n0\n", 12), banner + retune_prompt},
    {"EndAtCount", "2.5\n", banner + retune_prompt + count_prompt},
    {"EndAtCountWithoutLineFeed", "2.5", banner + retune_prompt + count_prompt},
    {"LettersAtCount", "2.5\nabc\n0\n0\n", banner + retune_prompt + count_prompt},
    {"SignAloneAtCount", "2.5\n-\n0\n0\n", banner + retune_prompt + count_prompt},
    {"FractionAtCount", "2.5\n.5\n0\n0\n", banner + retune_prompt + count_prompt},
    {"NulAtCount", std::string("2.5\n\0\n1\n0\n0\n", 12), banner + retune_prompt + count_prompt},
    {"LettersRightAfterRetune", "2.5abc\n1\n0\n0\n", banner + retune_prompt + count_prompt},
    {"EndAtSecondRetune", "2.5\n1\n", cycle(report_2_5) + banner + retune_prompt},
    {"EndAtSecondRetuneWithoutLineFeed", "2.5\n1", cycle(report_2_5) + banner + retune_prompt},
    {"LettersAtSecondRetune", "2.5\n1\nstop\n0\n", cycle(report_2_5) + banner + retune_prompt},
    {"EndAtSecondCount", "2.5\n1\n0\n", cycle(report_2_5) + banner + retune_prompt + count_prompt},
    {"LettersAtSecondCount", "2.5\n1\n0\nq\n",
     cycle(report_2_5) + banner + retune_prompt + count_prompt},
    {"EndAfterRetuneRefusal", "1e999\n", banner + retune_prompt + retune_refusal + retune_prompt},
    {"EndAfterCountRefusal", "2.5\n40000\n",
     banner + retune_prompt + count_prompt + count_refusal + count_prompt},
};
INSTANTIATE_TEST_SUITE_P(Endings, ShiftBenchDialogue, testing::ValuesIn(ending_cases), case_name);

// Values the shifter was never meant for still run a pass and print a
// report of the usual form; the estimate itself is of no interest here.
class ShiftBenchOddRetune : public testing::TestWithParam<const char*> {};

TEST_P(ShiftBenchOddRetune, RunsAndReports) {
  const program_run run = run_bench(std::string(GetParam()) + "\n1\n0\n0\n");
  expect_clean_exit(run);
  static const std::string number = "(-?[0-9.e+-]+|-?nan|-?inf)";
  static const std::regex pattern(
      "FFT pts 512, hist bin 1 Hz wide, range -800 to 800\\.\n"
      "Min width hist intvl 80 pct incr fm reset\\.\n"
      "Enter retune freq Hz \\(samp rate 8000 Hz\\)\\.\n"
      "Enter number of times thru \\(nom 1 sec\\) loop\\.\n"
      "Done\\.\n"
      "(Est shift " +
      number + " Hz, \\+/- " + number + "\\.\n)");
  const std::string first_cycle = run.output.substr(0, run.output.size() / 2);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first_cycle, match, pattern)) << run.output;
  // The stopping cycle repeats the report of the pass.
  EXPECT_EQ(run.output, first_cycle + cycle(match[1].str()));
}

INSTANTIATE_TEST_SUITE_P(Values, ShiftBenchOddRetune,
                         testing::Values("nan", "inf", "-inf", "1e30", "-1e30", "1e-40", "4000",
                                         "-8000"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return joined("Retune", name_safe(info.param));
                         });

}  // namespace
