// A record of every byte crossing the line, one line of text a byte:
// "<microseconds> <in|out> <hex byte>", e.g. "1234567 in 62". "in" is a byte from the PC to the
// device, "out" one from the device to the PC; the time is the caller's clock's microsecond count
// when the byte crossed. The text goes to the stream as it comes, without flushing it per byte.
#pragma once

#include "platform/wait_signal.h"

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace emulator {

class ByteTrace {
public:
    enum class Direction : std::uint8_t { In, Out };

    // The stream stays the caller's; it must outlive the trace.
    explicit ByteTrace(std::ostream& out);

    // One line for each of the `size` bytes, all at `at`.
    void Record(platform::Micros at, Direction direction, const std::uint8_t* data, std::size_t size);
    // Pushes what was recorded to the stream's destination.
    void Flush();

private:
    std::ostream& m_out;
};

}  // namespace emulator
