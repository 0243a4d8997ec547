/*
 * Writes each byte as its own trace line sharing one timestamp and direction, building the whole
 * batch in one string so the stream gets a single write; flushing is left to Flush.
 */
#include "emulator/byte_trace.h"

#include <string>

namespace emulator {

ByteTrace::ByteTrace(std::ostream& out) : m_out(out) {}

void ByteTrace::Record(platform::Micros at, Direction direction, const std::uint8_t* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string prefix = std::to_string(at) + (direction == Direction::In ? " in " : " out ");
    std::string text;
    // Each line is the prefix, two hex digits and a newline: with prefix "1234567 in " that is 14
    // characters a byte.
    text.reserve(size * (prefix.size() + 3));
    for (std::size_t i = 0; i < size; ++i) {
        text += prefix;
        // High nibble first, then low, in lower-case hex.
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0x0F];
        text += '\n';
    }
    m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ByteTrace::Flush() { m_out.flush(); }

}  // namespace emulator
