/*
 * Writes the wire trace: TraceLine formats one read or write, TraceSink writes each line to one
 * stream shared by every port's WireTrace, under a lock and flushed at once.
 */
#include "tools/qlflash/wire_trace.h"

#include <cinttypes>

namespace qlflash {

std::string TraceLine(const std::string& port, LinkWireTap::Direction direction, platform::Micros sinceStart,
                      const std::uint8_t* bytes, int count, const bool* echo) {
    char head[64];
    // 12345 µs since start gives "12.345", the whole milliseconds padded to ten places.
    std::snprintf(head, sizeof head, "%10" PRIu64 ".%03u ms  ", static_cast<std::uint64_t>(sinceStart / 1000),
                  static_cast<unsigned>(sinceStart % 1000));
    std::string line = head + port + (direction == LinkWireTap::Direction::Out ? "  out " : "  in  ");
    for (int i = 0; i < count; ++i) {
        char byte[8];
        // With no echo flags no byte is put in parentheses.
        const bool own = echo != nullptr && echo[i];
        std::snprintf(byte, sizeof byte, own ? " (%02X)" : " %02X", bytes[i]);
        line += byte;
    }
    return line;
}

TraceSink::TraceSink(std::FILE* stream, platform::Micros start) : m_stream(stream), m_start(start) {
    std::fputs("# time since start, port, direction (out: written, in: read), bytes in hex; (XX): the line's echo\n",
               m_stream);
    std::fflush(m_stream);
}

void TraceSink::Write(const std::string& port, LinkWireTap::Direction direction, platform::Micros at,
                      const std::uint8_t* bytes, int count, const bool* echo) {
    // A time before the trace began is written as 0; the line is built before locking.
    const std::string line = TraceLine(port, direction, at >= m_start ? at - m_start : 0, bytes, count, echo) + "\n";
    // The lock keeps lines from different ports' threads whole and unmixed.
    std::lock_guard guard(m_lock);
    std::fputs(line.c_str(), m_stream);
    // Flushed per line: a trace is wanted most when the program does not end well.
    std::fflush(m_stream);
}

}  // namespace qlflash
