// The pseudo-terminal emulator program's command line.
#include "emulator/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emulator {
namespace {

using Args = std::vector<std::string>;

// A failed parse fails the calling test and shows the parser's message, but options is still
// returned for the remaining checks.
ProgramOptions Parsed(const Args& args) {
    ProgramOptions options;
    std::string error;
    EXPECT_TRUE(ParseProgramOptions(args, options, error)) << error;
    return options;
}

// The defaults are block size 516 and two identity records: the signature 11 10 34 and the
// firmware version 41 41 10.
TEST(ProgramOptionsParse, NoArguments_DefaultDeviceWaitingForOn) {
    const ProgramOptions options = Parsed({});
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.version);
    EXPECT_FALSE(options.echo);
    EXPECT_FALSE(options.powerOnAfterMs.has_value());
    EXPECT_FALSE(options.flashOut.has_value());
    EXPECT_FALSE(options.traceFile.has_value());
    EXPECT_FALSE(options.device.lineTiming);
    EXPECT_EQ(options.device.blockSize, 516);
    EXPECT_EQ(options.device.records, (std::vector<IdentityRecord>{{0x11, 0x10, 0x34}, {0x41, 0x41, 0x10}}));
    EXPECT_FALSE(options.device.powerCut.has_value());
}

TEST(ProgramOptionsParse, EveryOption_LandsInTheDeviceConfig) {
    // Every option given at once; each value shows up in the field it fills, whatever the order of
    // the options.
    const ProgramOptions options =
        Parsed({"--power-on-after",   "250", "--echo",        "--line-timing", "--flash-ms",  "40",
                "--block-size",       "64",  "--refuse",      "2:3",           "--refuse",    "0:1",
                "--firmware-version", "B7",  "--signature",   "0x20:35",       "--flash-out", "/tmp/flash.bin",
                "--cut-after",        "9",   "--restart-ms",  "300",           "--trace",     "/tmp/trace.txt",
                "--greet-every",      "250", "--watchdog-ms", "1000",          "--cut-point", "pc-handled"});
    EXPECT_EQ(options.powerOnAfterMs, std::optional<std::uint32_t>(250));
    EXPECT_TRUE(options.echo);
    EXPECT_TRUE(options.device.lineTiming);
    EXPECT_EQ(options.device.flashMsPerBlock, 40U);
    EXPECT_EQ(options.device.blockSize, 64);
    ASSERT_EQ(options.device.refusals.size(), 2U);
    EXPECT_EQ(options.device.refusals[0].block, 2U);
    EXPECT_EQ(options.device.refusals[0].times, 3U);
    EXPECT_EQ(options.device.refusals[1].block, 0U);
    // "--signature 0x20:35" gives 0x20 and 0x35, so both halves are read as hex, with or without
    // the 0x; "--firmware-version B7" gives 0x41, 'B', 7.
    EXPECT_EQ(options.device.records, (std::vector<IdentityRecord>{{0x11, 0x20, 0x35}, {0x41, 'B', 7}}));
    EXPECT_EQ(options.flashOut, std::optional<std::string>("/tmp/flash.bin"));
    EXPECT_EQ(options.traceFile, std::optional<std::string>("/tmp/trace.txt"));
    ASSERT_TRUE(options.device.powerCut.has_value());
    EXPECT_EQ(options.device.powerCut->afterByte, 9U);
    EXPECT_EQ(options.device.powerCut->restartDelayMs, std::optional<std::uint32_t>(300));
    // The name "pc-handled" selects CutPoint::PcByteAnswered.
    EXPECT_EQ(options.device.powerCut->point, CutPoint::PcByteAnswered);
    EXPECT_EQ(options.device.greetingRepeatMs, std::optional<std::uint32_t>(250));
    EXPECT_EQ(options.device.sessionRestartAfterSilenceMs, std::optional<std::uint32_t>(1000));
}

TEST(ProgramOptionsParse, CutPoints_ByName) {
    // --cut-after alone gives PcByteUnanswered; "pc" names the same point, "device" names
    // DeviceByte, and --cut-point may come before --cut-after.
    EXPECT_EQ(Parsed({"--cut-after", "3"}).device.powerCut->point, CutPoint::PcByteUnanswered);
    EXPECT_EQ(Parsed({"--cut-after", "3", "--cut-point", "pc"}).device.powerCut->point, CutPoint::PcByteUnanswered);
    EXPECT_EQ(Parsed({"--cut-point", "device", "--cut-after", "3"}).device.powerCut->point, CutPoint::DeviceByte);
    // Without a cut the device greets once and has no watchdog.
    EXPECT_FALSE(Parsed({}).device.greetingRepeatMs.has_value());
    EXPECT_FALSE(Parsed({}).device.sessionRestartAfterSilenceMs.has_value());
}

TEST(ProgramOptionsParse, Versions_RecordPerForm) {
    struct Case {
        std::string text;
        IdentityRecord record;
    };
    // A letter and a number from 0 to 255 give 0x41, the letter's code and the number, as C255 and
    // z0 show; "A14i" gives the other form, 0x13, 0x13, 14.
    for (const Case& c : {Case{"A16", {0x41, 0x41, 16}}, Case{"A14i", {0x13, 0x13, 14}}, Case{"C255", {0x41, 'C', 255}},
                          Case{"z0", {0x41, 'z', 0}}}) {
        EXPECT_EQ(Parsed({"--firmware-version", c.text}).device.records.at(1), c.record) << c.text;
    }
}

// --version and -V ask for the program's version; the device's firmware version is
// --firmware-version's alone.
TEST(ProgramOptionsParse, VersionOptions_ProgramVersionApartFromTheFirmwares) {
    struct Case {
        Args args;
        bool version;
        IdentityRecord firmware;
    };
    const IdentityRecord a16{0x41, 'A', 16};
    // -V and --version both set version wherever they stand, leave help off and never change the
    // firmware record; only --firmware-version changes it.
    for (const Case& c :
         {Case{{"--version"}, true, a16}, Case{{"-V"}, true, a16}, Case{{"--echo", "-V", "--line-timing"}, true, a16},
          Case{{"--firmware-version", "B7"}, false, {0x41, 'B', 7}},
          Case{{"--firmware-version", "A14i", "--version"}, true, {0x13, 0x13, 14}}}) {
        const ProgramOptions options = Parsed(c.args);
        EXPECT_EQ(options.version, c.version) << testing::PrintToString(c.args);
        EXPECT_FALSE(options.help) << testing::PrintToString(c.args);
        EXPECT_EQ(options.device.records.at(1), c.firmware) << testing::PrintToString(c.args);
    }
}

TEST(ProgramOptionsParse, CutWithoutRestart_StaysOffUntilOn) {
    // --cut-after without --restart-ms leaves the restart delay empty, so the cut device stays off
    // until it is powered on.
    const ProgramOptions options = Parsed({"--cut-after", "3"});
    ASSERT_TRUE(options.device.powerCut.has_value());
    EXPECT_FALSE(options.device.powerCut->restartDelayMs.has_value());
}

TEST(ProgramOptionsParse, UsageErrors_RefusedWithAMessage) {
    // Refused here: missing values, non-numbers, -1, block sizes 1 and 65536, 4294967296 (one past
    // the 32-bit maximum), zero where a count or interval is needed, malformed pairs and versions,
    // an empty trace path, a value after --version or -V, and --restart-ms on its own.
    const std::vector<Args> bad{
        {"--bogus"},
        {"--flash-ms"},
        {"--flash-ms", "ten"},
        {"--flash-ms", "-1"},
        {"--block-size", "1"},
        {"--block-size", "65536"},
        {"--refuse", "3"},
        {"--refuse", "3:"},
        {"--refuse", "a:1"},
        {"--refuse", "1:2:3"},
        {"--firmware-version", "16"},
        {"--firmware-version", "A256"},
        {"--firmware-version", "A"},
        {"--firmware-version", "A1x"},
        {"--firmware-version"},
        // --version takes no value: the firmware's is --firmware-version's.
        {"--version", "A16"},
        {"-V", "B7"},
        {"-v"},
        {"--signature", "10"},
        {"--signature", "100:34"},
        {"--signature", "1g:34"},
        {"--cut-after", "0"},
        {"--restart-ms", "100"},
        {"--power-on-after", "4294967296"},
        {"--flash-out"},
        {"--trace"},
        {"--trace", ""},
        {"--greet-every", "0"},
        {"--greet-every"},
        {"--watchdog-ms", "0"},
        {"--cut-point", "middle"},
        {"--cut-point"},
    };
    // Fresh options and error for each case; every case must fail and must leave a non-empty
    // message.
    for (const Args& args : bad) {
        ProgramOptions options;
        std::string error;
        // Every entry in bad has at least one argument, so args[0] can always be printed; args[1]
        // is read only when it is there.
        EXPECT_FALSE(ParseProgramOptions(args, options, error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
}  // namespace emulator
