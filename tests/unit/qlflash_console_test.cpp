// qlflash's output: lines on the output stream, the progress bar on the error stream.
#include "tools/qlflash/console.h"

#include "support/captured_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qlflash {
namespace {

using testing_support::Contents;

// Each test gets a fresh pair of captured streams, and Contents reads back what the console wrote
// to them.
class QlflashConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(output, nullptr);
        ASSERT_NE(errors, nullptr);
    }
    // Declared before output and errors, so it is built first and their initialisers copy pointers
    // from streams that already exist; moving it below them would read streams before it is
    // constructed.
    testing_support::CapturedStreams streams;
    std::FILE* output = streams.output;
    std::FILE* errors = streams.errors;
};

// The bar fills in proportion after clamping written to 0..blocks: 3 of 5 in 10 cells fills 6, 1
// of 3 fills 3, 64 of 127 in 30 fills 15, 7 of 5 shows as 5/5, -1 as 0/5, and 0 of 0 draws only
// dots.
TEST(QlflashProgressBarTest, Text_FillsInProportionAndClampsOutOfRangePositions) {
    struct Case {
        int written;
        int blocks;
        int width;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0, 5, 10, "[..........] 0/5 blocks"}, {3, 5, 10, "[######....] 3/5 blocks"},
        {5, 5, 10, "[##########] 5/5 blocks"}, {1, 3, 10, "[###.......] 1/3 blocks"},
        {7, 5, 10, "[##########] 5/5 blocks"}, {-1, 5, 10, "[..........] 0/5 blocks"},
        {0, 0, 4, "[....] 0/0 blocks"},        {64, 127, 30, "[###############...............] 64/127 blocks"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressBarText(c.written, c.blocks, c.width), c.expected);
}

TEST_F(QlflashConsoleTest, LinesAndErrors_GoToTheirStreams) {
    // The third argument is false here, as in the test without a terminal, so no progress handling
    // comes into play.
    Console console(output, errors, false);
    console.Line("USB0 standby ready.");
    console.Line("ESC connected.");
    console.Error("timed out");
    EXPECT_EQ(Contents(output), "USB0 standby ready.\nESC connected.\n");
    // Errors carry the tool's name as a prefix; lines go out exactly as given, each with its
    // newline.
    EXPECT_EQ(Contents(errors), "qlflash: timed out\n");
}

// The rate is bytes over elapsed time: 3072 bytes in 2000 ms is 1536 B/s, shown as 1.5 kB/s; 5120
// bytes in 75000 ms is about 68 B/s, with the time shown as 1:15; at 50 ms no rate appears at all.
TEST(QlflashProgressLineTest, Figures_PercentElapsedTimeAndRateOnceATenthOfASecondHasPassed) {
    struct Case {
        int written;
        int blocks;
        std::uint64_t bytes;
        std::uint64_t elapsedMs;
        std::string figures;  // what follows the bar
    };
    const std::vector<Case> cases{
        {0, 5, 0, 0, "    0%  0:00"},
        {3, 5, 3072, 50, "   60%  0:00"},  // too early for a rate
        {3, 5, 3072, 2000, "   60%  0:02  1.5 kB/s"},
        {1, 4, 512, 1000, "   25%  0:01  512 B/s"},
        {5, 5, 5120, 75000, "  100%  1:15  68 B/s"},
    };
    for (const auto& c : cases) {
        // ProgressBarText with two arguments uses its default width, so only the figures after the
        // bar are compared here.
        EXPECT_EQ(ProgressLineText(c.written, c.blocks, c.bytes, c.elapsedMs),
                  ProgressBarText(c.written, c.blocks) + c.figures)
            << c.written << "/" << c.blocks << " after " << c.elapsedMs << " ms";
    }
}

TEST_F(QlflashConsoleTest, WithoutATerminal_NoProgressIsDrawn) {
    Console console(output, errors, false);
    console.Progress("USB0", "[#] 1/3 blocks");
    console.Line("Completed.");
    console.EndProgress();
    EXPECT_EQ(Contents(output), "Completed.\n");
    EXPECT_EQ(Contents(errors), "");
}

TEST_F(QlflashConsoleTest, OneProgressLine_RedrawnOnChangeTakenDownForLinesAndEndedWithANewline) {
    Console console(output, errors, true);
    console.Progress("USB0", "bar 0");
    console.Progress("USB0", "bar 0");  // unchanged: not drawn again
    console.Progress("USB0", "bar 1");
    console.Line("Completed.");
    console.EndProgress();
    console.EndProgress();  // nothing left to end
    // Trace: the first draw writes \rbar 0; the repeat writes nothing; bar 1 clears with \r\033[K
    // and draws; Completed. goes to output after the bar is cleared, and the bar is drawn again;
    // the first EndProgress adds the newline and the second adds nothing.
    EXPECT_EQ(Contents(errors), "\rbar 0\r\033[K\rbar 1\r\033[K\rbar 1\n");
    EXPECT_EQ(Contents(output), "Completed.\n");
}

TEST_F(QlflashConsoleTest, SeveralProgressLines_KeepTheirOrderAndAreErasedLineByLine) {
    Console console(output, errors, true);
    console.Progress("pts/1", "one 0");
    console.Progress("pts/2", "two 0");
    console.Progress("pts/1", "one 1");
    console.EndProgress();
    // Each redraw takes down every line drawn before (up one line per extra line) and draws
    // them all again in the order their ports came.
    EXPECT_EQ(Contents(errors),
              "\rone 0"
              "\r\033[K\rone 0\ntwo 0"
              "\r\033[K\033[1A\033[K\rone 1\ntwo 0"
              "\n");
}

TEST_F(QlflashConsoleTest, ErrorAfterProgress_StartsOnALineOfItsOwnBelowIt) {
    Console console(output, errors, true);
    console.Progress("USB0", "bar 2");
    console.Error("the update failed");
    // The bar is cleared, the prefixed error takes its own line, and the bar is drawn again below
    // it with no newline, since progress has not ended.
    EXPECT_EQ(Contents(errors),
              "\rbar 2\r\033[K"
              "qlflash: the update failed\n\rbar 2");
}

}  // namespace
}  // namespace qlflash
