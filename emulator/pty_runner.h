// Runs an emulated PCU on the master end of a pseudo-terminal in real time: bytes from the
// slave side go into the device, the device's bytes go out as they become due, commands from
// the command reader switch it on and off, and every event is printed as a line.
//
// The loop blocks until there is work: bytes from the slave side, the device's next due time
// (to the microsecond), a command line, room in the master for bytes it could not take, or the
// time to power on by itself. An idle device costs nothing.
#pragma once

#include "emulator/byte_trace.h"
#include "emulator/command_reader.h"
#include "emulator/pcu.h"
#include "emulator/serial_line.h"
#include "platform/clock.h"
#include "platform/posix/pseudo_terminal.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace emulator {

class PtyRunner {
public:
    // `trace`, when given, gets every byte read from and written to the master.
    PtyRunner(platform::posix::PseudoTerminal& terminal, Pcu& device, SerialLine& line, platform::Clock& clock,
              std::ostream& events, ByteTrace* trace = nullptr);

    // Runs until "quit" or the end of the commands. With `powerOnAfterMs` the device powers on
    // by itself that long after the start. The command reader must wake the terminal
    // (PseudoTerminal::Wake) whenever a line arrives or its input ends.
    void Run(CommandReader& commands, std::optional<std::uint32_t> powerOnAfterMs);

private:
    // Handles one command; false for "quit".
    bool Command(const std::string& command, platform::Micros now);
    void PassBytesIn();
    void PassBytesOut();
    void PrintEvents();
    // Blocks until the terminal has work for the loop or the earlier of the device's next
    // event and `powerOnAt` has come.
    void AwaitWork(std::optional<platform::Micros> powerOnAt);
    void Finish();

    platform::posix::PseudoTerminal& m_terminal;
    Pcu& m_device;
    SerialLine& m_line;
    platform::Clock& m_clock;
    std::ostream& m_events;
    ByteTrace* m_trace;
    std::vector<std::uint8_t> m_unwritten;  // due bytes the terminal did not take yet
    std::size_t m_eventsPrinted = 0;
};

}  // namespace emulator
