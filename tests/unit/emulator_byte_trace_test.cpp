// The emulator's byte trace: one line per byte, "<microseconds> <in|out> <hex byte>".
#include "emulator/byte_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace emulator {
namespace {

TEST(ByteTrace, Records_OneLinePerByteWithTimeDirectionAndTwoHexDigits) {
    struct Case {
        std::string name;
        platform::Micros at;
        ByteTrace::Direction direction;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // 0x00 and 0x0A keep a leading zero in lowercase hex, the largest 64-bit time prints in full
    // decimal on each byte's line, and no bytes write nothing at all.
    const std::vector<Case> cases{
        {"one byte in", 1234567, ByteTrace::Direction::In, {0x62}, "1234567 in 62\n"},
        {"small values keep two digits", 0, ByteTrace::Direction::Out, {0x00, 0x0A}, "0 out 00\n0 out 0a\n"},
        {"every byte of a piece at its time",
         18446744073709551615ULL,
         ByteTrace::Direction::Out,
         {0x13, 0xF7, 0xFF},
         "18446744073709551615 out 13\n18446744073709551615 out f7\n18446744073709551615 out ff\n"},
        {"nothing to record", 5, ByteTrace::Direction::In, {}, ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        // A fresh stream and trace per case, so each expected text is that case's output alone.
        ByteTrace trace(out);
        trace.Record(c.at, c.direction, c.bytes.data(), c.bytes.size());
        // Checked without calling Flush, so Record's lines must already be in the stream.
        EXPECT_EQ(out.str(), c.text) << c.name;
    }
}

// Two records keep their order and their own times: 100 µs out, then 2100 µs in.
TEST(ByteTrace, SeveralRecords_InTheOrderTheyCame) {
    std::ostringstream out;
    ByteTrace trace(out);
    const std::uint8_t greeting = 0x13;
    const std::uint8_t answer = 0xF7;
    trace.Record(100, ByteTrace::Direction::Out, &greeting, 1);
    trace.Record(2100, ByteTrace::Direction::In, &answer, 1);
    trace.Flush();
    EXPECT_EQ(out.str(), "100 out 13\n2100 in f7\n");
}

}  // namespace
}  // namespace emulator
