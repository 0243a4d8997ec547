// ql-pcu-emulator: the emulated PCU on a pseudo-terminal, for testing the real serial code.
#include "emulator/byte_trace.h"
#include "emulator/command_reader.h"
#include "emulator/pcu.h"
#include "emulator/program_options.h"
#include "emulator/pty_runner.h"
#include "emulator/serial_line.h"
#include "platform/clock.h"
#include "platform/posix/pseudo_terminal.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// 0 for a normal end, including --help and --version; 1 when a file or the pseudo-terminal fails;
// 2 for a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The stream state is checked after close, so a failure to flush the last bytes also returns
// false.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is skipped because the parser takes only the arguments after the program name.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    emulator::ProgramOptions options;
    std::string error;
    if (!emulator::ParseProgramOptions(arguments, options, error)) {
        std::cerr << "ql-pcu-emulator: " << error << "\n" << emulator::ProgramUsage();
        return kExitUsage;
    }
    if (options.help) {
        std::cout << emulator::ProgramUsage();
        return kExitOk;
    }
    if (options.version) {
        std::cout << emulator::ProgramVersion() << "\n";
        return kExitOk;
    }

    // The stream is declared before the ByteTrace built on it, so it is destroyed after it.
    std::ofstream traceFile;
    std::optional<emulator::ByteTrace> trace;
    if (options.traceFile) {
        traceFile.open(*options.traceFile, std::ios::trunc);
        if (!traceFile) {
            std::cerr << "ql-pcu-emulator: cannot write " << *options.traceFile << "\n";
            return kExitFailure;
        }
        trace.emplace(traceFile);
    }

    const auto terminal = platform::posix::PseudoTerminal::Open();
    if (!terminal) {
        std::cerr << "ql-pcu-emulator: cannot open a pseudo-terminal\n";
        return kExitFailure;
    }
    // std::endl flushes, so whoever reads stdout learns the slave path before any event line.
    std::cout << "PTY " << terminal->SlaveName() << std::endl;

    emulator::Pcu device(options.device);
    emulator::SerialLine line(device, emulator::SerialLineConfig{options.echo});
    // Waking the terminal ends the runner's blocking wait, so a typed command is handled without
    // waiting for line traffic.
    emulator::CommandReader commands(std::cin, [&terminal] { terminal->Wake(); });
    emulator::PtyRunner runner(*terminal, device, line, platform::SystemClock(), std::cout, trace ? &*trace : nullptr);
    runner.Run(commands, options.powerOnAfterMs);
    // The trace is closed and checked after the run, so a write error that showed up only when
    // flushing is still reported.
    if (trace) {
        traceFile.close();
        if (!traceFile) {
            std::cerr << "ql-pcu-emulator: cannot write " << *options.traceFile << "\n";
            return kExitFailure;
        }
    }

    if (options.flashOut && !WriteFile(*options.flashOut, device.Flash())) {
        std::cerr << "ql-pcu-emulator: cannot write " << *options.flashOut << "\n";
        return kExitFailure;
    }
    return kExitOk;
}
