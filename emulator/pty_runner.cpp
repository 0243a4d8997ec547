/*
 * Drives the emulated device against the master side of a pseudo-terminal in a single loop. Each
 * round handles queued command lines, a due power-on, bytes from the terminal into the serial
 * line, due bytes from the line out to the terminal, and new event lines, then blocks until there
 * is more to do. Bytes the terminal could not take stay in m_unwritten between rounds.
 * m_eventsPrinted counts the device events already printed, so each event is printed exactly once.
 */
#include "emulator/pty_runner.h"

#include "emulator/program_options.h"

#include <array>
#include <iostream>

namespace emulator {
namespace {

constexpr std::size_t kChunk = 512;
constexpr platform::Micros kMicrosPerMs = 1000;

}  // namespace

PtyRunner::PtyRunner(platform::posix::PseudoTerminal& terminal, Pcu& device, SerialLine& line, platform::Clock& clock,
                     std::ostream& events, ByteTrace* trace)
    : m_terminal(terminal), m_device(device), m_line(line), m_clock(clock), m_events(events), m_trace(trace) {}

void PtyRunner::Run(CommandReader& commands, std::optional<std::uint32_t> powerOnAfterMs) {
    std::optional<platform::Micros> powerOnAt;
    if (powerOnAfterMs) {
        // The power-on time is fixed once, at the start: with 250 ms it is 250,000 µs after the
        // first clock reading.
        powerOnAt = m_clock.Microseconds() + *powerOnAfterMs * kMicrosPerMs;
    }
    for (;;) {
        // Every queued command is handled before any bytes move. "quit" stops the run at once,
        // after Finish has printed the last events.
        while (std::optional<std::string> command = commands.Next()) {
            if (!Command(*command, m_clock.Microseconds())) {
                Finish();
                return;
            }
        }
        if (commands.Finished()) {
            Finish();
            return;
        }
        if (powerOnAt && m_clock.Microseconds() >= *powerOnAt) {
            // At the time it was due, not when the loop got to it: the greeting's time is exact.
            m_device.PowerOn(*powerOnAt);
            powerOnAt.reset();
        }
        PassBytesIn();
        PassBytesOut();
        PrintEvents();
        AwaitWork(powerOnAt);
    }
}

bool PtyRunner::Command(const std::string& command, platform::Micros now) {
    if (command == "quit") {
        return false;
    }
    if (command == "on") {
        m_device.PowerOn(now);
    } else if (command == "off") {
        m_device.PowerOff(now);
    } else if (!command.empty()) {
        std::cerr << "unknown command: " << command << std::endl;
    }
    return true;
}

void PtyRunner::PassBytesIn() {
    std::array<std::uint8_t, kChunk> buffer{};
    // Reads until the terminal returns 0 bytes; each chunk is stamped with the time of its own
    // read.
    while (const std::size_t count = m_terminal.Read(buffer.data(), buffer.size())) {
        const platform::Micros now = m_clock.Microseconds();
        if (m_trace) {
            m_trace->Record(now, ByteTrace::Direction::In, buffer.data(), count);
        }
        m_line.ReceiveFromPc(buffer.data(), count, now);
    }
}

void PtyRunner::PassBytesOut() {
    const platform::Micros now = m_clock.Microseconds();
    std::array<std::uint8_t, kChunk> buffer{};
    // Collects every byte due now and appends it after the bytes still waiting, so the order on
    // the line is kept.
    while (const std::size_t count = m_line.TransmitToPc(buffer.data(), buffer.size(), now)) {
        m_unwritten.insert(m_unwritten.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (m_unwritten.empty()) {
        return;
    }
    // The terminal may take only part of the bytes. Only that part is traced and erased; the rest
    // waits for a later round, and AwaitWork then also waits for room to write.
    const std::size_t written = m_terminal.Write(m_unwritten.data(), m_unwritten.size());
    if (m_trace && written > 0) {
        m_trace->Record(m_clock.Microseconds(), ByteTrace::Direction::Out, m_unwritten.data(), written);
    }
    m_unwritten.erase(m_unwritten.begin(), m_unwritten.begin() + static_cast<std::ptrdiff_t>(written));
}

void PtyRunner::AwaitWork(std::optional<platform::Micros> powerOnAt) {
    platform::Deadline next = platform::Deadline::Never();
    if (const std::optional<platform::Micros> due = m_line.NextDueToPc()) {
        next.Earliest(platform::Deadline::At(*due));
    }
    if (powerOnAt) {
        next.Earliest(platform::Deadline::At(*powerOnAt));
    }
    const platform::Micros timeout = next.Left(m_clock.Microseconds());
    // A zero time left means something is already due, so the loop goes round again without
    // blocking.
    if (timeout == 0) {
        return;
    }
    m_terminal.Wait(!m_unwritten.empty(), timeout);
}

void PtyRunner::PrintEvents() {
    // Asks only for the events after those already printed, and flushes only when there was
    // something to print.
    const std::vector<PcuEvent> events = m_device.EventsSince(m_eventsPrinted);
    for (const PcuEvent& event : events) {
        m_events << EventLine(event) << '\n';
    }
    if (!events.empty()) {
        m_events.flush();
    }
    m_eventsPrinted += events.size();
}

// Prints events that came in since the last round, so the final ones are not lost when the run
// ends.
void PtyRunner::Finish() {
    PrintEvents();
    if (m_trace) {
        m_trace->Flush();
    }
}

}  // namespace emulator
