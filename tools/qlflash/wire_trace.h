// --trace: every byte on the wire, one line per read or write, for support:
//     "    12.345 ms  ttyUSB0  out  62 81 00"
//     "    14.020 ms  ttyUSB0  in   (62) (81) (00) F7"
// Time in milliseconds since the trace began, on the link's clock; the bytes in hex; in a read,
// the line's echo of the link's own bytes in parentheses.
#pragma once

#include "link/link_events.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qlflash {

// One trace stream that every port's tap writes into, a line at a time.
class TraceSink {
public:
    // `start`: the link clock's time at which the trace begins.
    TraceSink(std::FILE* stream, platform::Micros start);
    void Write(const std::string& port, LinkWireTap::Direction direction, platform::Micros at,
               const std::uint8_t* bytes, int count, const bool* echo);

private:
    std::mutex m_lock;
    std::FILE* m_stream;
    platform::Micros m_start;
};

// The line for one read or write, without its newline.
std::string TraceLine(const std::string& port, LinkWireTap::Direction direction, platform::Micros sinceStart,
                      const std::uint8_t* bytes, int count, const bool* echo);

// One port's tap.
class WireTrace final : public LinkWireTap {
public:
    WireTrace(TraceSink& sink, std::string port) : m_sink(sink), m_port(std::move(port)) {}
    void OnWire(Direction direction, platform::Micros at, const std::uint8_t* bytes, int count,
                const bool* echo) override {
        m_sink.Write(m_port, direction, at, bytes, count, echo);
    }

private:
    TraceSink& m_sink;
    std::string m_port;
};

}  // namespace qlflash
