// What qlflash reports: the lines for a person (prefixed by the port when there are several),
// the plain block lines without a terminal, the log's timestamped lines, the JSON objects, the
// summary; and the JSON strings and the wire trace's lines themselves.
#include "tools/qlflash/reporter.h"

#include "platform/sim/manual_clock.h"
#include "support/captured_text.h"
#include "tools/qlflash/json_line.h"
#include "tools/qlflash/wire_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qlflash {
namespace {

using testing_support::Contents;
using testing_support::LinesOf;
using Kind = LinkEvent::Kind;
using Lines = std::vector<std::string>;

// An event for a block of a three-block image. Events left at attempt 0 carry no attempt field in
// the JSON lines below, while BlockStarted with attempts 1 and 2 does.
LinkEvent Block(Kind kind, int block, int attempt = 0) {
    LinkEvent event;
    event.kind = kind;
    event.block = block;
    event.blocks = 3;
    event.attempt = attempt;
    return event;
}

TEST(QlflashJsonTest, Strings_EscapedAndAlwaysValidUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "\"plain\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"pts/3 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C", "\"pts/3 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C\""},
        {"\xff.qfu", "\"\xEF\xBF\xBD.qfu\""},  // not UTF-8: U+FFFD in its place
        {"\xC3", "\"\xEF\xBF\xBD\""},          // cut short
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\""},  // a surrogate
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
    };
    // The NUL case builds its std::string with an explicit length of 6; without it the string
    // would end at the NUL.
    for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json);
}

// Fields appear in the order added. 1 << 40 is written in full as 1099511627776, a double gets
// three decimals (2.5 becomes 2.500), a bool is written as true or false, and Raw inserts its text
// unquoted.
TEST(QlflashJsonTest, Line_FieldsInOrderOfEveryKind) {
    EXPECT_EQ(JsonLine().Text(), "{}");
    EXPECT_EQ(JsonLine()
                  .Field("type", "summary")
                  .Field("n", 3)
                  .Field("big", static_cast<std::int64_t>(1) << 40)
                  .Field("seconds", 2.5)
                  .Field("ok", true)
                  .Raw("devices", "[]")
                  .Text(),
              "{\"type\":\"summary\",\"n\":3,\"big\":1099511627776,\"seconds\":2.500,\"ok\":true,\"devices\":[]}");
}

// The time is given in microseconds and shown as milliseconds with three decimals, right-aligned
// in 14 characters: 12'345 becomes "12.345" after eight spaces. Bytes are shown as uppercase hex
// pairs.
TEST(QlflashTraceTest, Lines_TimeDirectionAndBytesWithTheEchoInParentheses) {
    const std::uint8_t written[] = {0x62, 0x81, 0x00};
    EXPECT_EQ(TraceLine("ttyUSB0", LinkWireTap::Direction::Out, 12'345, written, 3, nullptr),
              "        12.345 ms  ttyUSB0  out  62 81 00");
    const std::uint8_t read[] = {0x62, 0x81, 0xF7};
    const bool echo[] = {true, true, false};
    // "in" is padded to the width of "out". Bytes whose echo flag is true are wrapped in
    // parentheses; the nullptr above marks none.
    EXPECT_EQ(TraceLine("pts/3", LinkWireTap::Direction::In, 1'000'000'007, read, 3, echo),
              "   1000000.007 ms  pts/3  in   (62) (81) F7");
}

// Make rebuilds the console and the reporter on each call, handing them the false no-terminal
// argument and the captured streams.
class QlflashReporterTest : public ::testing::Test {
protected:
    // A reporter for a person without a terminal, with the JSON and the log captured.
    Reporter& Make(ReportStyle style) {
        console = std::make_unique<Console>(streams.output, streams.errors, false);
        reporter = std::make_unique<Reporter>(*console, json, log, style, clock);
        return *reporter;
    }

    platform::sim::ManualClock clock;
    testing_support::CapturedStreams streams;
    testing_support::CapturedStreams files;
    // json and log are the output and error streams of the second capture. files is declared above
    // them, so it is built before these initializers read it.
    std::FILE* json = files.output;
    std::FILE* log = files.errors;
    std::unique_ptr<Console> console;
    std::unique_ptr<Reporter> reporter;
};

// With several set, each line for a person is prefixed with "port: ". Statuses and the
// verdict-lost message go to the output stream; only the accepted block gives a plain "block 1/3"
// line, on the error stream; and errors get a "qlflash: " prefix. Every call becomes one JSON line
// stamped 0 before the 250 ms advance and 250 after it.
TEST_F(QlflashReporterTest, SeveralPorts_LinesCarryTheirPortAndEveryEventIsLoggedAndInTheJson) {
    ReportStyle style;
    style.several = true;
    Reporter& report = Make(style);
    report.Status("pts/1", "ESC connected.");
    clock.Advance(250);
    report.Event("pts/1", Block(Kind::BlockStarted, 1, 1));
    report.Event("pts/2", Block(Kind::VerdictLost, 2));
    report.Event("pts/1", Block(Kind::BlockAccepted, 1));
    report.Event("pts/2", Block(Kind::BlockStarted, 2, 2));
    LinkEvent busy;
    busy.kind = Kind::PortNotOpened;
    busy.openError = {platform::OpenFailure::Busy, "Device or resource busy", "minicom (pid 4711)"};
    report.Event("pts/3", busy);
    report.Error("pts/3", "cannot open port pts/3");

    EXPECT_EQ(
        LinesOf(Contents(streams.output)),
        (Lines{"pts/1: ESC connected.", "pts/2: Block 2 of 3: its verdict was lost, so the block is written again."}));
    // Without a terminal, a plain line for each accepted block instead of a bar.
    EXPECT_EQ(LinesOf(Contents(streams.errors)), (Lines{"pts/1: block 1/3", "qlflash: pts/3: cannot open port pts/3"}));
    EXPECT_EQ(
        LinesOf(Contents(json)),
        (Lines{
            R"j({"time_ms":0,"port":"pts/1","type":"status","text":"ESC connected."})j",
            R"j({"time_ms":250,"port":"pts/1","type":"block_started","block":1,"blocks":3,"attempt":1})j",
            R"j({"time_ms":250,"port":"pts/2","type":"verdict_lost","block":2,"blocks":3})j",
            R"j({"time_ms":250,"port":"pts/1","type":"block_accepted","block":1,"blocks":3})j",
            R"j({"time_ms":250,"port":"pts/2","type":"block_started","block":2,"blocks":3,"attempt":2})j",
            R"j({"time_ms":250,"port":"pts/3","type":"port_not_opened","reason":"busy","message":"Device or resource busy","held_by":"minicom (pid 4711)"})j",
            R"j({"time_ms":250,"port":"pts/3","type":"error","message":"cannot open port pts/3"})j",
        }));
    // Every call gives one log line, seven in all. Times are right-aligned and followed by the
    // port, then the kind: status, event with the event's JSON fields, or error.
    const Lines logged = LinesOf(Contents(log));
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_EQ(logged[0], "        0 ms  pts/1  status: ESC connected.");
    EXPECT_EQ(logged[1], R"j(      250 ms  pts/1  event: block_started {"block":1,"blocks":3,"attempt":1})j");
    EXPECT_EQ(logged[6], "      250 ms  pts/3  error: cannot open port pts/3");
}

// Plain output shows the statuses and the one block line. Quiet keeps only "Completed." and leaves
// the error stream empty. Verbose writes a sentence for each block event, attempt 2 appearing as
// "sent again", in place of the plain block line. The Completed event adds no line in any of the
// three styles.
TEST_F(QlflashReporterTest, QuietAndVerbose_WhatAPersonIsShown) {
    struct Case {
        const char* name;
        bool quiet;
        bool verbose;
        Lines output;
        Lines errors;
    };
    const std::vector<Case> cases{
        {"plain", false, false, {"Writing...", "Completed."}, {"block 1/3"}},
        {"quiet: the verdict only", true, false, {"Completed."}, {}},
        {"verbose: every block",
         false,
         true,
         {"Writing...", "Block 1 of 3: sent.", "Block 1 of 3: refused.", "Block 1 of 3: sent again, attempt 2.",
          "Block 1 of 3: accepted.", "Completed."},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::CapturedStreams person;
        Console console(person.output, person.errors, false);
        ReportStyle style;
        style.quiet = c.quiet;
        style.verbose = c.verbose;
        // Null JSON and log files are passed, so only what a person sees is checked here.
        Reporter report(console, nullptr, nullptr, style, clock);
        report.Status("USB0", "Writing...");
        report.Event("USB0", Block(Kind::BlockStarted, 1, 1));
        report.Event("USB0", Block(Kind::BlockRefused, 1));
        report.Event("USB0", Block(Kind::BlockStarted, 1, 2));
        report.Event("USB0", Block(Kind::BlockAccepted, 1));
        // Without a terminal no bar is drawn, so this call adds no line in any case.
        report.Progress("USB0", 1, 3, 64, 500);  // no terminal: nothing drawn
        report.Status("USB0", "Completed.");
        report.Event("USB0", Block(Kind::Completed, 1));
        EXPECT_EQ(LinesOf(Contents(person.output)), c.output);
        EXPECT_EQ(LinesOf(Contents(person.errors)), c.errors);
    }
}

// The summary reports each device's verdict, versions, time and blocks; the second argument, 1,
// appears as the overall exit status.
TEST_F(QlflashReporterTest, Summary_ATableForSeveralPortsAndOneJsonObjectWithEveryDevice) {
    ReportStyle style;
    style.several = true;
    Reporter& report = Make(style);
    DeviceResult good;
    good.port = "pts/1";
    good.verdict = Verdict::Completed;
    good.versionBefore = "A16";
    good.versionAfter = "A16";
    good.seconds = 4.25;
    good.blocksWritten = good.blocks = 5;
    DeviceResult bad;
    bad.port = "ttyUSB10";
    bad.verdict = Verdict::Failed;
    bad.versionBefore = "A14(i)";
    bad.seconds = 12;
    bad.blocksWritten = 1;
    bad.blocks = 5;
    bad.message = "the update failed";
    report.Summary({good, bad}, 1);

    // Columns are padded to fixed widths. Time gets one decimal, so 4.25 is shown as 4.2, and a
    // missing after-version is shown as "-".
    EXPECT_EQ(LinesOf(Contents(streams.output)), (Lines{
                                                     "PORT      VERDICT           BEFORE   AFTER    TIME",
                                                     "pts/1     completed         A16      A16      4.2 s",
                                                     "ttyUSB10  failed            A14(i)   -        12.0 s",
                                                 }));
    // One JSON object holds the overall exit_code and a devices array. Each device has its own
    // exit_code, 0 for completed and 1 for failed, seconds with three decimals, and empty strings
    // for missing values.
    EXPECT_EQ(
        LinesOf(Contents(json)),
        (Lines{
            R"j({"time_ms":0,"type":"summary","exit_code":1,"devices":[)j"
            R"j({"port":"pts/1","verdict":"completed","exit_code":0,"version_before":"A16","version_after":"A16","seconds":4.250,"blocks_written":5,"blocks":5,"message":""},)j"
            R"j({"port":"ttyUSB10","verdict":"failed","exit_code":1,"version_before":"A14(i)","version_after":"","seconds":12.000,"blocks_written":1,"blocks":5,"message":"the update failed"}]})j"}));
    // Three log lines: one verdict per device, with the failed device's message in parentheses,
    // then the exit status.
    const Lines logged = LinesOf(Contents(log));
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1], "        0 ms  ttyUSB10  verdict: failed (the update failed)");
    EXPECT_EQ(logged[2], "        0 ms    exit status 1");
}

// With one port, the status line has no prefix, and Summary adds no table to the output stream.
TEST_F(QlflashReporterTest, OnePort_NoPrefixAndNoTable) {
    Reporter& report = Make(ReportStyle{});
    report.Status("USB0", "ESC connected.");
    DeviceResult result;
    result.port = "USB0";
    result.verdict = Verdict::Completed;
    report.Summary({result}, 0);
    EXPECT_EQ(LinesOf(Contents(streams.output)), (Lines{"ESC connected."}));
}

}  // namespace
}  // namespace qlflash
