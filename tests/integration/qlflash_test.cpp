// The qlflash program as a user runs it: on the emulated PCU behind its virtual HID link
// adapter (--simulate), against the emulator program on a pseudo-terminal, and with bad command
// lines and bad files. Its output is read through pipes; every wait has a generous limit.
#include "support/captured_text.h"
#include "support/emulator_process.h"
#include "support/qlflash_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace testing_support;

const std::string kVersionA16 = "KORVA MultiCopter PCU, F/W Version A16";

// --- On the emulated device behind the virtual adapter ------------------------------------------

TEST(QlflashProgramTest, Simulate_WritesTheBuiltInImageAndExitsZero) {
    const auto run = RunQlflash({"--simulate"});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(InOrder(run.output, {"USB0 standby ready.", "ESC connected.", kVersionA16, "Writing...", "Completed."}))
        << run.output;
    // Not a terminal: a plain line for each block instead of the bar, and no message for a
    // completed update.
    EXPECT_EQ(run.errors, "block 1/5\nblock 2/5\nblock 3/5\nblock 4/5\nblock 5/5\n");
}

TEST(QlflashProgramTest, SimulateWithACustomFile_DeviceTakesItsBlockSizeAndCompletes) {
    // The second name is not UTF-8, so it has no UTF-16 form: it is opened as its bytes stand.
    for (const std::string name : {"three_blocks.qfu", "\xff.qfu"}) {
        TempFile file(name);
        ASSERT_TRUE(file.Write(ThreeBlockFile()));
        const auto run = RunQlflash({"--simulate", "--file", file.Path(), "--wait", "20"});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_TRUE(InOrder(run.output, {"Upgrade file selected.", "USB0 standby ready.", "Writing...", "Completed."}))
            << run.output;
    }
}

TEST(QlflashProgramTest, SimulateWithAWaitTooShortForTheUpdate_TimesOutWithExitThree) {
    const auto run = RunQlflash({"--simulate", "--wait", "1"});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_TRUE(Contains(run.errors, "qlflash: ")) << run.errors;
    EXPECT_TRUE(Contains(run.errors, " within 1 s")) << run.errors;
    EXPECT_FALSE(Contains(run.output, "Completed.")) << run.output;
}

TEST(QlflashProgramTest, ListSimulate_PrintsTheVirtualAdapterAloneWithWhatItIsOrItsNameAlone) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;  // the one line printed (all of it, or what it starts with)
        bool wholeLine = false;
    };
    const std::vector<Case> cases{
        {{"--list", "--simulate"}, "USB0  HID link adapter", false},
        {{"--list", "--quiet", "--simulate"}, "USB0", true},
        {{"--list", "-q", "--simulate"}, "USB0", true},
        {{"-lqs"}, "USB0", true},
    };
    for (const auto& c : cases) {
        const auto run = RunQlflash(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments.back() << ": " << run.errors;
        const auto lines = LinesOf(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        if (c.wholeLine) {
            EXPECT_EQ(run.output, c.line + "\n");
        } else {
            EXPECT_EQ(lines.front().rfind(c.line, 0), 0u) << lines.front();
        }
        EXPECT_EQ(run.errors, "");
    }
}

// --- Files that cannot be written ------------------------------------------------------------

TEST(QlflashProgramTest, InvalidFiles_ExitTwoNamingTheProblemBeforeAnyPort) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string problem;
    };
    const std::vector<Case> cases{
        {"empty.qfu", {}, "the file is empty"},
        {"short.qfu", {0x04}, "the file is too short to hold its block size and header length"},
        {"partial.qfu", {0x04, 0x00, 0x04, 0x00, 1, 2, 3, 4, 5}, "its block data is not a whole number of blocks"},
    };
    for (const auto& c : cases) {
        TempFile file(c.name);
        ASSERT_TRUE(file.Write(c.bytes));
        const auto run = RunQlflash({"--simulate", "--file", file.Path()});
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.errors;
        EXPECT_EQ(run.errors, "qlflash: " + file.Path() + " is not an upgrade file: " + c.problem + "\n");
        EXPECT_EQ(run.output, "") << c.name;  // no port was opened: no status line at all
    }
}

TEST(QlflashProgramTest, MissingFile_ExitsTwoSayingItCannotBeOpened) {
    const std::string path = testing::TempDir() + "qlflash_test_no_such_file.qfu";
    const auto run = RunQlflash({"--simulate", "--file", path});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.errors, "qlflash: cannot open " + path + "\n");
    EXPECT_EQ(run.output, "");
}

// A FIFO would hold qlflash in its open, waiting for a writer, whatever --wait says; a header
// with no block after it would have it wait --wait out for a device to write nothing to. Both are
// refused at once.
TEST(QlflashProgramTest, FifoOrFileWithoutBlocks_ExitTwoAtOnceSayingWhyBeforeAnyPort) {
    TempFile fifo("fifo.qfu");
    ASSERT_EQ(mkfifo(fifo.Path().c_str(), 0600), 0);
    TempFile noBlocks("no_blocks.qfu");
    ASSERT_TRUE(noBlocks.Write({0x04, 0x00, 0x06, 0x00, 0xEE, 0xEE}));  // block size 4, header length 6
    const std::vector<std::pair<const TempFile*, std::string>> cases{
        {&fifo, " is not a regular file"},
        {&noBlocks, " holds no blocks: there is nothing to write"},
    };
    for (const auto& [file, problem] : cases) {
        const auto run = RunQlflash({"--simulate", "--file", file->Path()});
        EXPECT_EQ(run.exitCode, 2) << file->Path() << ": " << run.errors;
        EXPECT_EQ(run.errors, "qlflash: " + file->Path() + problem + "\n");
        EXPECT_EQ(run.output, "") << file->Path();  // no port was opened: no status line at all
    }
}

// --- The command line ------------------------------------------------------------------------

TEST(QlflashProgramTest, Help_PrintsTheUsageAndExitsZero) {
    const auto run = RunQlflash({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("Usage: qlflash [OPTION]... [FILE]\n", 0), 0u) << run.output;
    EXPECT_EQ(run.errors, "");
}

TEST(QlflashProgramTest, UsageErrors_ExitTwoWithAMessageOnStandardError) {
    const std::vector<std::vector<std::string>> cases{
        {"--bogus"},
        {"--port"},
        {"--port", "ttyUSB0", "--port", "ttyUSB0"},
        {"--port", std::string(260, 'x')},
        {"--wait", "0"},
        {"--wait", "soon"},
        {"--simulate", "--port", "ttyS0"},
        {"one.qfu", "two.qfu"},
    };
    for (const auto& arguments : cases) {
        const auto run = RunQlflash(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.front();
        EXPECT_EQ(run.errors.rfind("qlflash: ", 0), 0u) << run.errors;
        EXPECT_EQ(run.output, "") << arguments.front();
    }
}

// --- Against the emulator program on a pseudo-terminal ---------------------------------------

class QlflashOnPtyTest : public ::testing::Test {
protected:
    // Starts the emulator, device off, with `options` and reads the name of its port.
    void StartEmulator(std::vector<std::string> options = {}) {
        options.push_back("--flash-out");
        options.push_back(flash.Path());
        ASSERT_TRUE(emulator.Start(options));
        const auto first = emulator.ReadLine();
        ASSERT_TRUE(first && first->rfind("PTY /dev/", 0) == 0) << (first ? *first : "no output");
        port = first->substr(std::string("PTY /dev/").size());
        ASSERT_LE(port.size(), 7u);
    }

    // Runs qlflash on the port and powers the device on once qlflash has the port open (a
    // greeting before that would be flushed away with the port's old input).
    ProgramRun Flash(const std::function<void(QlflashProcess&)>& whileRunning = {}) {
        QlflashProcess program;
        if (!program.Start({"--port", port, "--wait", "20"})) return {};
        EXPECT_TRUE(program.AwaitOutputLine(port + " standby ready."));
        EXPECT_TRUE(emulator.Command("on"));
        if (whileRunning) whileRunning(program);
        return program.Finish();
    }

    // Ends the emulator, which writes its flash; what it holds.
    Bytes FlashAfterQuit() {
        emulator.Command("quit");
        EXPECT_EQ(emulator.AwaitExit(), 0);
        return flash.Read();
    }

    TempFile flash{"flash.bin"};
    EmulatorProcess emulator;
    std::string port;
};

TEST_F(QlflashOnPtyTest, DeviceThatPowersOnAfterThePortOpened_GetsTheWholeBuiltInImage) {
    StartEmulator();
    const auto run = Flash();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(
        InOrder(run.output, {port + " standby ready.", "ESC connected.", kVersionA16, "Writing...", "Completed."}))
        << run.output;
    const Bytes image = BuiltInImageBlocks();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(FlashAfterQuit(), image);
}

TEST_F(QlflashOnPtyTest, DevicePoweredOnByItselfShortlyAfterStart_GetsTheWholeBuiltInImage) {
    // qlflash opens its port within the 300 ms on any machine that runs the tests at all.
    StartEmulator({"--power-on-after", "300"});
    const auto run = RunQlflash({"--port", port, "--wait", "20"});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(InOrder(run.output, {"ESC connected.", kVersionA16, "Writing...", "Completed."})) << run.output;
    EXPECT_EQ(FlashAfterQuit(), BuiltInImageBlocks());
}

TEST_F(QlflashOnPtyTest, DeviceLostMidwayAndPoweredOnAgain_GetsEveryBlockAndExitsZero) {
    // The power cut falls inside the third block; the device stays off until it is powered on
    // again after the link has given it up, so the link must have reopened the port and must
    // go on with the blocks left.
    StartEmulator({"--cut-after", "1200"});
    const auto run = Flash([&](QlflashProcess& program) {
        ASSERT_TRUE(program.AwaitOutputLine("ESC off-lined."));
        ASSERT_TRUE(program.AwaitOutputLine(port + " standby ready.", 2));  // reopened
        EXPECT_TRUE(emulator.Command("on"));
    });
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(
        InOrder(run.output, {"Writing...", "ESC off-lined.", port + " standby ready.", "ESC connected.", "Completed."}))
        << run.output;
    EXPECT_EQ(FlashAfterQuit(), BuiltInImageBlocks());
}

TEST_F(QlflashOnPtyTest, DeviceThatRefusesABlockEveryTime_ExitsOneAfterFailed) {
    StartEmulator({"--refuse", "1:10"});
    const auto run = Flash();
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_TRUE(InOrder(run.output, {"Writing...", "Failed."})) << run.output;
    EXPECT_TRUE(Contains(run.errors, "the update failed")) << run.errors;
}

TEST_F(QlflashOnPtyTest, DeviceOfAnotherFamily_ExitsFourAsUnsupported) {
    StartEmulator({"--signature", "10:35"});
    const auto run = Flash();
    EXPECT_EQ(run.exitCode, 4) << run.output << run.errors;
    EXPECT_TRUE(Contains(run.errors, "is not a supported KORVA device")) << run.errors;
    EXPECT_FALSE(Contains(run.output, "Writing...")) << run.output;
    EXPECT_TRUE(FlashAfterQuit().empty());
}

TEST_F(QlflashOnPtyTest, DeviceThatNeverPowersOn_TimesOutWaitingForItToConnect) {
    StartEmulator();
    const auto run = RunQlflash({"--port", port, "--wait", "1"});
    EXPECT_EQ(run.exitCode, 3) << run.output << run.errors;
    EXPECT_TRUE(Contains(run.errors, "qlflash: no device connected on " + port + " within 1 s")) << run.errors;
}

}  // namespace
