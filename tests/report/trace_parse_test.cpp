/*
 * Feeds hand-written trace texts to the parsers of trace_parse.hpp and checks the records that
 * come back, field by field. Most texts mix the lines a parser wants with near-identical lines it
 * must pass over, such as marks, summaries or stray results, so the record count matters as much
 * as the values. Three small helpers print the limits, side and error lines from which the
 * widening tests build their traces, and the order in which those lines are joined decides how
 * they are paired. Printed floats are checked both as numbers and as the exact text read.
 */
#include "support/trace_parse.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace histseg::testing {
namespace {

// The trace texts below are written in the formats the stages print.

TEST(ReportTraceParse, FlatRunsAreTheClosedRunsNotTheSummary) {
  // The run 144 to 254 stands here twice, once as a closed run and once in the summary. A parser
  // that also took the summary would return three runs instead of two.
  const std::string trace =
      "\n Interval 0; prag1=0, prag2=23,  VMax= 20, VMin=20, res=0.000000 \n"
      "\n Continuous quasi-constant interval 3 with the limits (thresholds):  0 si 59 \n"
      "\n Interval 3;  VMax= 80; VMin=20 , res=2.500000 \n"
      "\n Continuous quasi-constant interval 6 with the limits (thresholds):  144 si 254 \n"
      "\n Quasi-constant interval with maxim 6 sub-intervals with the limits:  144 si 254 \n";
  const auto runs = parseFlatRuns(trace);
  // ASSERT rather than EXPECT, here and in the other tests: the lines below index the vector, so a
  // wrong size has to end the test first.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].windows, 3);
  EXPECT_EQ(runs[0].lower, 0);
  EXPECT_EQ(runs[0].upper, 59);
  EXPECT_EQ(runs[1].windows, 6);
  EXPECT_EQ(runs[1].lower, 144);
  EXPECT_EQ(runs[1].upper, 254);
  EXPECT_TRUE(parseFlatRuns("\n Not detected any quasi-constant interval \n").empty());
}

// The `b_optim=9` line comes before the first "Interval de calcul" line and so belongs to no
// interval: it must neither create a record nor lend its width to one.
TEST(ReportTraceParse, FitRecordsTellUnIntervalsFromPeakedOnes) {
  const std::string trace =
      // the mark listing that precedes the stage, and a stray result line
      "\n Intrval gauss: 1 in 0 ;\n Intrval gauss: 2 in 59 ;\n b_optim=9 ; error_min=1.000000"
      "\n\n Interval de calcul: 0 - 59 ; center is 29 with value 0; limits values: 0 , 3"
      "\n for UN error_un= 17110, b_un=290"
      "\nThe interval represents UN\n\n"
      "\n\n Interval de calcul: 149 - 172 ; center is 160 with value 227; limits values: 190 , 210"
      "\n for UN error_un= 1058, b_un=44"
      "\n maxim: 235 in 155"
      "\n b_optim1=305 ; error_min1=18.86"
      "\n b_optim2=676 ; error_min2=468.993378"
      "\n b_optim=490 ; error_min=3324.642334";
  const auto fits = parseFits(trace);
  ASSERT_EQ(fits.size(), 2u);

  EXPECT_EQ(fits[0].lower, 0);
  EXPECT_EQ(fits[0].upper, 59);
  EXPECT_EQ(fits[0].center, 29);
  EXPECT_EQ(fits[0].centerCount, 0);
  EXPECT_EQ(fits[0].lowerCount, 0);
  EXPECT_EQ(fits[0].upperCount, 3);
  EXPECT_EQ(fits[0].uniformError, 17110);
  EXPECT_EQ(fits[0].uniformWidth, 290);
  // The "represents UN" line sets `un`, and no "maxim" or `b_optim` line follows it, so this
  // record is neither peaked nor complete.
  EXPECT_TRUE(fits[0].un);
  EXPECT_FALSE(fits[0].peaked);
  EXPECT_FALSE(fits[0].complete);

  // The second interval has the "maxim" line and all three result lines. `b_optim1`, `b_optim2`
  // and `b_optim` differ by one character, so the distinct widths 305, 676 and 490 show that none
  // is read in place of another.
  const PrintedFit& f = fits[1];
  EXPECT_EQ(f.lower, 149);
  EXPECT_EQ(f.upper, 172);
  EXPECT_EQ(f.center, 160);
  EXPECT_EQ(f.centerCount, 227);
  EXPECT_EQ(f.lowerCount, 190);
  EXPECT_EQ(f.upperCount, 210);
  EXPECT_EQ(f.uniformError, 1058);
  EXPECT_EQ(f.uniformWidth, 44);
  EXPECT_FALSE(f.un);
  EXPECT_TRUE(f.peaked);
  EXPECT_TRUE(f.complete);
  EXPECT_EQ(f.peakCount, 235);
  EXPECT_EQ(f.peakLevel, 155);
  EXPECT_EQ(f.width1, 305);
  EXPECT_DOUBLE_EQ(f.error1.value, 18.86);
  // The text keeps the digits as they were printed, two decimals here and six for the final error,
  // without being formatted again from the value.
  EXPECT_EQ(f.error1.text, "18.86");
  EXPECT_EQ(f.width2, 676);
  EXPECT_DOUBLE_EQ(f.error2.value, 468.993378);
  EXPECT_EQ(f.width, 490);
  EXPECT_DOUBLE_EQ(f.error.value, 3324.642334);
  EXPECT_EQ(f.error.text, "3324.642334");
}

// The text stops after the "maxim" line, as when a trace breaks off: that line alone makes the
// record peaked, while the absent `b_optim` lines leave it incomplete.
TEST(ReportTraceParse, APeakedIntervalCutShortIsKeptIncomplete) {
  const auto fits = parseFits(
      "\n\n Interval de calcul: 10 - 40 ; center is 25 with value 9; limits values: 1 , 2"
      "\n for UN error_un= 2480, b_un=75"
      "\n maxim: 12 in 20");
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_TRUE(fits[0].peaked);
  EXPECT_FALSE(fits[0].complete);
  EXPECT_EQ(fits[0].peakLevel, 20);
}

// The same format opens and closes a widening, so only its place in the trace tells which of the
// two a line is. Three ints of any value fit in the buffer.
std::string limitsLine(int lower, int upper, int width) {
  char line[96];
  std::snprintf(line, sizeof line, "\n\n prag1=%d, prag2=%d, b_optim=%i", lower, upper, width);
  return line;
}

// Two decimals are printed, so the tests pass residuals such as 0.25 and -30.75, which come back
// exactly. The third number is fixed at 0.00.
std::string sideLine(const char* side, double distance, double residual) {
  char line[96];
  std::snprintf(line, sizeof line, "\n %s: e_q=%.2f, e_q1=%.2f, e_q2=%.2f", side, distance,
                residual, 0.0);
  return line;
}

// `%f` prints six decimals: an error of 2.0 reads "2.000000", the text one test below compares
// with.
std::string errorLine(int width, double error) {
  char line[96];
  std::snprintf(line, sizeof line, "\n b_optim=%i ; error_min=%f", width, error);
  return line;
}

TEST(ReportTraceParse, WideningsPairTheirLimitsLinesAcrossEqualWidths) {
  // Two widenings with the same width: the opening line of the second must not be
  // taken for the closing line of the first.
  std::string trace = "\n Intrval gauss: 1 in 20 ;" + limitsLine(50, 70, 40);
  // Fourteen lines, k from 49 down to 36 with distances 14 to 1; the line at distance 0 after the
  // loop makes the 15 left entries expected below.
  for (int k = 49; k >= 36; --k) trace += sideLine("LEFT", k - 35, 0.25);
  trace += sideLine("LEFT", 0, -1.5);
  trace += sideLine("RIGHT", 20, 0.5) + sideLine("RIGHT", 19, -30.75);
  trace += errorLine(40, 12.5) + limitsLine(36, 71, 40);
  // This widening has no side lines and closes on the limits it opened with, so its two limits
  // lines are identical. It still counts as complete, with empty side lists.
  trace += limitsLine(110, 130, 40) + errorLine(40, 7.25) + limitsLine(110, 130, 40);

  const auto w = parseWidenings(trace);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].lowerBefore, 50);
  EXPECT_EQ(w[0].upperBefore, 70);
  EXPECT_EQ(w[0].width, 40);
  EXPECT_TRUE(w[0].complete);
  EXPECT_EQ(w[0].lowerAfter, 36);
  EXPECT_EQ(w[0].upperAfter, 71);
  EXPECT_DOUBLE_EQ(w[0].error.value, 12.5);
  ASSERT_EQ(w[0].left.size(), 15u);
  EXPECT_DOUBLE_EQ(w[0].left.front().residual.value, 0.25);
  EXPECT_DOUBLE_EQ(w[0].left.back().residual.value, -1.5);
  ASSERT_EQ(w[0].right.size(), 2u);
  EXPECT_DOUBLE_EQ(w[0].right[1].residual.value, -30.75);

  EXPECT_EQ(w[1].lowerBefore, 110);
  EXPECT_TRUE(w[1].complete);
  EXPECT_EQ(w[1].lowerAfter, 110);
  EXPECT_EQ(w[1].upperAfter, 130);
  EXPECT_DOUBLE_EQ(w[1].error.value, 7.25);
  EXPECT_TRUE(w[1].left.empty());
}

// Without an error line, the next limits line opens a new widening even though its width is the
// same 5. The first one keeps its single LEFT line, and the second closes at 29 and 41.
TEST(ReportTraceParse, AWideningWithoutItsErrorLineStaysOpenAndIncomplete) {
  const auto w = parseWidenings(limitsLine(10, 20, 5) + sideLine("LEFT", 3, 1) +
                                limitsLine(30, 40, 5) + errorLine(5, 1) + limitsLine(29, 41, 5));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_FALSE(w[0].complete);
  EXPECT_EQ(w[0].left.size(), 1u);
  EXPECT_TRUE(w[1].complete);
  EXPECT_EQ(w[1].lowerBefore, 30);
  EXPECT_EQ(w[1].lowerAfter, 29);
  EXPECT_EQ(w[1].upperAfter, 41);
}

TEST(ReportTraceParse, WindowLinesOfBothKindsAndTheSummary) {
  // Flat windows print their limits `prag1` and `prag2`, the others only VMax and VMin. The ratios
  // fit windows of 24 levels: (20 - 19) / 24 = 0.041667 and (80 + 20) / 24 = 4.166667. The printed
  // index may jump, here from 1 to 13.
  const std::string trace =
      "\n Interval 0; prag1=0, prag2=23,  VMax= 20, VMin=19, res=0.041667 \n"
      "\n Interval 1;  VMax= 80; VMin=-20 , res=4.166667 \n"
      "\n Interval 13; prag1=234, prag2=254,  VMax= 3, VMin=3, res=0.000000 \n"
      "\n Quasi-constant interval with maxim 2 sub-intervals with the limits:  234 si 254 \n";
  const PrintedFlat flat = parseFlat(trace);
  ASSERT_EQ(flat.windows.size(), 3u);
  const PrintedWindow& w0 = flat.windows[0];
  EXPECT_TRUE(w0.flat);
  EXPECT_EQ(w0.index, 0);
  EXPECT_EQ(w0.first, 0);
  EXPECT_EQ(w0.last, 23);
  EXPECT_EQ(w0.vmax, 20);
  EXPECT_EQ(w0.vmin, 19);
  EXPECT_EQ(w0.ratio.text, "0.041667");
  const PrintedWindow& w1 = flat.windows[1];
  EXPECT_FALSE(w1.flat);
  EXPECT_EQ(w1.index, 1);
  EXPECT_EQ(w1.vmax, 80);
  EXPECT_EQ(w1.vmin, -20);
  EXPECT_EQ(w1.ratio.text, "4.166667");
  EXPECT_DOUBLE_EQ(w1.ratio.value, 4.166667);
  EXPECT_EQ(flat.windows[2].last, 254);
  EXPECT_TRUE(flat.summarySeen);
  EXPECT_TRUE(flat.found);
  // These come from the summary line alone, as the trace holds no "Continuous" line.
  EXPECT_EQ(flat.longestWindows, 2);
  EXPECT_EQ(flat.longestLower, 234);
  EXPECT_EQ(flat.longestUpper, 254);

  // "Not detected" is a summary too: `summarySeen` is true while `found` stays false. An empty
  // trace has neither, which separates a stage that found nothing from one whose ending was not
  // printed.
  const PrintedFlat none = parseFlat("\n Interval 0;  VMax= 9; VMin=0 , res=0.375000 \n"
                                     "\n Not detected any quasi-constant interval \n");
  EXPECT_TRUE(none.summarySeen);
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.runs.empty());
  EXPECT_FALSE(parseFlat("").summarySeen);
}

TEST(ReportTraceParse, ScreenedIntervalsAndFitIntervalsAreToldApart) {
  // The screening writes "Intrval", the fit "Interval": neither parser takes the
  // other's lines.
  const std::string trace =
      "\n calcul gauss:\n"
      "\n\n Intrval de calcul: 0 - 23 ; medii: 12.00, 3.00, 30.50"
      "\n\n Intrval de calcul: 18 - 41 ; medii: -0.00, 1234567.00, 0.17"
      "\n Intrval gauss: 2 in 0 ;\n Intrval gauss: 1 in 41 ;"
      "\n\n Interval de calcul: 0 - 41 ; center is 20 with value 9; limits values: 1 , 2";
  const auto screened = parseScreened(trace);
  ASSERT_EQ(screened.size(), 2u);
  EXPECT_EQ(screened[0].lower, 0);
  EXPECT_EQ(screened[0].upper, 23);
  // The three means are printed in the order left, right, center, not by position in the interval.
  EXPECT_EQ(screened[0].meanLeft.text, "12.00");
  EXPECT_EQ(screened[0].meanRight.text, "3.00");
  EXPECT_EQ(screened[0].meanCenter.text, "30.50");
  EXPECT_DOUBLE_EQ(screened[0].meanCenter.value, 30.5);
  EXPECT_EQ(screened[1].lower, 18);
  // Compared as text because -0.0 equals 0.0 as a number, which would hide a lost sign.
  EXPECT_EQ(screened[1].meanLeft.text, "-0.00");
  EXPECT_EQ(screened[1].meanRight.text, "1234567.00");
  EXPECT_EQ(screened[1].meanCenter.text, "0.17");

  const auto fits = parseFits(trace);
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0].upper, 41);
  EXPECT_FALSE(fits[0].un);
}

TEST(ReportTraceParse, MarkListingsKeepEveryLineInOrder) {
  // The screening line between the marks is skipped without ending the listing. The last mark
  // lacks its closing " ;" and is dropped, so four mark lines give three records.
  const auto marks = parseMarkListing(
      "\n Intrval gauss: 2 in 0 ;\n Intrval gauss: 1 in 41 ;"
      "\n Intrval de calcul: 0 - 23 ; medii: 1.00, 2.00, 3.00"
      "\n Intrval gauss: 2 in 254 ;\n Intrval gauss: 2 in 7");  // the last is cut short
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].mark, 2);
  EXPECT_EQ(marks[0].level, 0);
  EXPECT_EQ(marks[1].mark, 1);
  EXPECT_EQ(marks[1].level, 41);
  EXPECT_EQ(marks[2].level, 254);
  EXPECT_TRUE(parseMarkListing("\n Not detected any quasi-constant interval \n").empty());
}

TEST(ReportTraceParse, PrintedFloatsKeepTheirTextEvenWhenNotANumber) {
  // A NaN equals nothing, itself included, so these residuals can only be checked through their
  // text, which also keeps the sign of "-nan".
  const auto w = parseWidenings(limitsLine(10, 20, 5) +
                                "\n LEFT: e_q=-5.00, e_q1=-nan, e_q2=0.00"
                                "\n RIGHT: e_q=4.00, e_q1=inf, e_q2=0.00" +
                                errorLine(5, 2.0) + limitsLine(10, 20, 5));
  ASSERT_EQ(w.size(), 1u);
  ASSERT_EQ(w[0].left.size(), 1u);
  EXPECT_EQ(w[0].left[0].distance.text, "-5.00");
  EXPECT_EQ(w[0].left[0].residual.text, "-nan");
  EXPECT_EQ(w[0].left[0].unused.text, "0.00");
  ASSERT_EQ(w[0].right.size(), 1u);
  EXPECT_EQ(w[0].right[0].residual.text, "inf");
  EXPECT_EQ(w[0].error.text, "2.000000");
}

TEST(ReportTraceParse, TheEchoIsReadUpToItsFirstMalformedEntry) {
  // Reading ends at the "x" and keeps the three entries before it. Values are taken as printed,
  // without a range check: -7 and 300 both come through.
  const auto echo =
      parseEcho("Matricea initiala a imaginii: \n0  -  12\t1  -  -7\t2  -  300\t3  -  x\t\n");
  ASSERT_EQ(echo.size(), 3u);
  EXPECT_EQ(echo[0].count, 0);
  EXPECT_EQ(echo[0].value, 12);
  EXPECT_EQ(echo[1].value, -7);
  EXPECT_EQ(echo[2].count, 2);
  EXPECT_EQ(echo[2].value, 300);
  EXPECT_TRUE(parseEcho("0  -  12\t").empty());  // no banner: no echo
}

}  // namespace
}  // namespace histseg::testing
