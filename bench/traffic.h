// The bytes of one update as seen at the device's end of the line, with their times, and the
// figures taken from them: the update's span against the line's bound, and how fast the PC
// answers the device.
#pragma once

#include "bench/monotonic.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// 10 bits per byte at 19200 baud, in microseconds.
inline constexpr double kByteLineMicros = 10.0 * 1'000'000.0 / 19200.0;

// Bytes that crossed the line together: one byte of the emulator's trace, or the payload of one
// HID report. `at` is when the device took the PC's bytes, or when its bytes reached the PC.
struct Crossing {
    Micros at = 0;
    bool fromPc = false;
    std::vector<std::uint8_t> bytes;
};

// What the conversation shows of the block writes.
struct UpdateSpan {
    Micros firstOpen = 0;           // the PC's first 0x62 that opens a block
    Micros lastVerdict = 0;         // the device's verdict on the last block
    std::size_t blocks = 0;         // verdicts seen (accepted or refused)
    std::size_t bytesToDevice = 0;  // bytes that crossed within the span, its ends included
    std::size_t bytesFromDevice = 0;
    // Each device crossing that the PC answers within the span: the time from it to the PC's
    // next crossing, when no other device crossing came between them.
    std::vector<double> answerMicros;
    // From each block's verdict to the PC's 0x62 that opens the next block.
    std::vector<double> verdictToNextOpenMicros;

    Micros Span() const { return lastVerdict - firstOpen; }
    double LineMicros() const { return static_cast<double>(bytesToDevice + bytesFromDevice) * kByteLineMicros; }
};

// Follows the block writes through the conversation: 0x62 from the PC opens a block, the device
// acknowledges it and the three header bytes with 0xF7, the PC sends the body, and the device's
// next byte is its verdict. Nothing when no block was completed. `crossings` in time order.
std::optional<UpdateSpan> FindUpdate(const std::vector<Crossing>& crossings);

// Parses the emulator's trace: one line per byte, "<microseconds> <in|out> <hex byte>", where
// "in" is a byte from the PC. False, with the line in `error`, for a line that is not one.
bool ParseTrace(const std::string& text, std::vector<Crossing>& crossings, std::string& error);

// The value below which `fraction` of the values lie (nearest rank); 0 for none.
double Percentile(std::vector<double> values, double fraction);
double Median(std::vector<double> values);

}  // namespace bench
