/*
 * Turns the emulator's command-line arguments into ProgramOptions, and supplies the texts the
 * program prints: usage, version and one line per device event. ParseProgramOptions resets the
 * options and hands the arguments to a Parser, which walks them once, in order. Options that take
 * a value consume the next argument through Value, so a value is never read as an option. Small
 * free parsers check decimal numbers, hexadecimal bytes, firmware versions, cut points and colon
 * pairs, and each fails on leftover text. The identity records and the power cut are put together
 * only after the whole list is read, because --restart-ms depends on --cut-after, which may come
 * later.
 */
#include "emulator/program_options.h"

#include "ql/version.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

namespace emulator {
namespace {

// A whole decimal number no larger than `max`.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

// One byte in hexadecimal, one or two digits, with or without 0x.
bool ParseHexByte(std::string_view text, std::uint8_t& value) {
    // The prefix is stripped only when something follows it. "0x" alone stays two characters long
    // and then fails, because from_chars stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    // At most two hex digits remain, so the parsed value is at most 0xFF and the cast below keeps
    // every bit. "0x123" fails here, and "ff" or "FF" gives 255.
    if (text.empty() || text.size() > 2) {
        return false;
    }
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    value = static_cast<std::uint8_t>(parsed);
    return true;
}

// "A16", "A14i" or any <letter><number 0-255>.
bool ParseVersion(std::string_view text, IdentityRecord& record) {
    // "A14i" is matched first because its trailing letter would make the number parse fail.
    if (text == "A14i") {
        record = VersionRecordA14i();
        return true;
    }
    if (text.size() < 2) {
        return false;
    }
    // The letter keeps its case: "b7" gives 'b' and 7, while "A256" and "7A" fail.
    const char letter = text[0];
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    std::uint32_t number = 0;
    if (!isLetter || !ParseNumber(text.substr(1), 0xFF, number)) {
        return false;
    }
    record = VersionRecord(letter, static_cast<std::uint8_t>(number));
    return true;
}

// Where a power cut falls: "pc", "pc-handled" or "device".
bool ParseCutPoint(std::string_view text, CutPoint& point) {
    // The match is exact and case-sensitive; on failure `point` keeps its previous value.
    if (text == "pc") {
        point = CutPoint::PcByteUnanswered;
    } else if (text == "pc-handled") {
        point = CutPoint::PcByteAnswered;
    } else if (text == "device") {
        point = CutPoint::DeviceByte;
    } else {
        return false;
    }
    return true;
}

// "<a>:<b>" split at the one colon.
bool SplitPair(std::string_view text, std::string_view& first, std::string_view& second) {
    const std::size_t colon = text.find(':');
    // Exactly one colon: "1:2:3" and "12" fail. Either side may be empty here; "2:" is rejected
    // later, because ParseNumber refuses empty text.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return false;
    }
    first = text.substr(0, colon);
    second = text.substr(colon + 1);
    return true;
}

// Holds references to the caller's arguments, options and error text, so it must not outlive them.
// m_index is shared with Value, so a consumed value is skipped by the loop in Run.
class Parser {
public:
    Parser(const std::vector<std::string>& arguments, ProgramOptions& options, std::string& error)
        : m_arguments(arguments), m_options(options), m_error(error) {}

    // Options are applied in order, and a later repeat overrides an earlier one, except --refuse,
    // which appends. The first failure stops the parse and may leave m_options partly filled.
    bool Run() {
        IdentityRecord signature = SignatureRecord();
        IdentityRecord version = VersionRecord('A', 16);
        std::optional<std::size_t> cutAfter;
        std::optional<std::uint32_t> restartMs;
        CutPoint cutPoint = CutPoint::PcByteUnanswered;
        for (m_index = 0; m_index < m_arguments.size(); ++m_index) {
            const std::string& option = m_arguments[m_index];
            std::uint32_t number = 0;
            std::string_view value;
            if (option == "--help") {
                m_options.help = true;
            } else if (option == "--version" || option == "-V") {
                m_options.version = true;
            } else if (option == "--echo") {
                m_options.echo = true;
            } else if (option == "--line-timing") {
                m_options.device.lineTiming = true;
            } else if (option == "--power-on-after") {
                // Number has already written the message, so this returns false directly instead
                // of calling Fail.
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number)) return false;
                m_options.powerOnAfterMs = number;
            } else if (option == "--flash-ms") {
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number)) return false;
                m_options.device.flashMsPerBlock = number;
            } else if (option == "--block-size") {
                // Fail replaces Number's message with the range text; "--block-size 1" fails here
                // because it is below 2.
                if (!Number(option, 0xFFFF, number) || number < 2) return Fail("--block-size takes 2 to 65535");
                m_options.device.blockSize = static_cast<std::uint16_t>(number);
            } else if (option == "--refuse") {
                if (!Value(option, value) || !Refusal(value)) return Fail("--refuse takes BLOCK:TIMES, e.g. 2:1");
            } else if (option == "--firmware-version") {
                if (!Value(option, value) || !ParseVersion(value, version)) {
                    return Fail("--firmware-version takes A16, A14i or a letter and a number 0-255");
                }
            } else if (option == "--signature") {
                if (!Value(option, value) || !Signature(value, signature)) {
                    return Fail("--signature takes MODEL:FAMILY in hexadecimal, e.g. 10:34");
                }
            } else if (option == "--flash-out") {
                if (!Value(option, value) || value.empty()) return Fail("--flash-out takes a file name");
                m_options.flashOut = std::string(value);
            } else if (option == "--trace") {
                if (!Value(option, value) || value.empty()) return Fail("--trace takes a file name");
                m_options.traceFile = std::string(value);
            } else if (option == "--cut-after") {
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number) || number == 0) {
                    return Fail("--cut-after takes a byte count from 1");
                }
                // The cut settings stay in locals until the end, since --cut-point and
                // --restart-ms may come before or after --cut-after.
                cutAfter = number;
            } else if (option == "--greet-every") {
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number) || number == 0) {
                    return Fail("--greet-every takes a time in ms from 1");
                }
                m_options.device.greetingRepeatMs = number;
            } else if (option == "--watchdog-ms") {
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number) || number == 0) {
                    return Fail("--watchdog-ms takes a time in ms from 1");
                }
                m_options.device.sessionRestartAfterSilenceMs = number;
            } else if (option == "--cut-point") {
                if (!Value(option, value) || !ParseCutPoint(value, cutPoint)) {
                    return Fail("--cut-point takes pc, pc-handled or device");
                }
            } else if (option == "--restart-ms") {
                if (!Number(option, std::numeric_limits<std::uint32_t>::max(), number)) return false;
                restartMs = number;
            } else {
                return Fail("unknown option: " + option);
            }
        }
        // --restart-ms alone is a usage error, but --cut-point alone is accepted and has no
        // effect.
        if (restartMs && !cutAfter) {
            return Fail("--restart-ms needs --cut-after");
        }
        if (cutAfter) {
            m_options.device.powerCut = PowerCut{*cutAfter, restartMs, cutPoint};
        }
        // The device always gets exactly two records, the signature and then the version,
        // replacing whatever the defaulted config held.
        m_options.device.records = {signature, version};
        return true;
    }

private:
    // Always returns false, so callers can write `return Fail(...)`.
    bool Fail(std::string message) {
        m_error = std::move(message);
        return false;
    }

    // Takes the next argument as the value, whatever it looks like: "--trace --echo" names a trace
    // file "--echo". An option given as the last argument fails with "needs a value".
    bool Value(const std::string& option, std::string_view& value) {
        if (m_index + 1 >= m_arguments.size()) {
            return Fail(option + " needs a value");
        }
        value = m_arguments[++m_index];
        return true;
    }

    bool Number(const std::string& option, std::uint32_t max, std::uint32_t& number) {
        std::string_view value;
        if (!Value(option, value)) {
            return false;
        }
        if (!ParseNumber(value, max, number)) {
            // The message quotes the rejected text, e.g. "--flash-ms takes a number, not 'x'".
            return Fail(option + " takes a number, not '" + std::string(value) + "'");
        }
        return true;
    }

    // "2:1" gives block 2 and times 1. "2:0" is accepted but never refuses anything. The refusal
    // is appended only when both halves parse.
    bool Refusal(std::string_view value) {
        std::string_view block;
        std::string_view times;
        BlockRefusal refusal;
        if (!SplitPair(value, block, times) ||
            !ParseNumber(block, std::numeric_limits<std::uint32_t>::max(), refusal.block) ||
            !ParseNumber(times, std::numeric_limits<std::uint32_t>::max(), refusal.times)) {
            return false;
        }
        m_options.device.refusals.push_back(refusal);
        return true;
    }

    // "10:34" gives the bytes 0x10 and 0x34; each side may also carry a 0x prefix.
    static bool Signature(std::string_view value, IdentityRecord& signature) {
        std::string_view model;
        std::string_view family;
        std::uint8_t modelByte = 0;
        std::uint8_t familyByte = 0;
        if (!SplitPair(value, model, family) || !ParseHexByte(model, modelByte) || !ParseHexByte(family, familyByte)) {
            return false;
        }
        signature = SignatureRecord(modelByte, familyByte);
        return true;
    }

    const std::vector<std::string>& m_arguments;
    ProgramOptions& m_options;
    std::string& m_error;
    std::size_t m_index = 0;
};

}  // namespace

bool ParseProgramOptions(const std::vector<std::string>& arguments, ProgramOptions& options, std::string& error) {
    // The options are reset first, so nothing is left over from an earlier call or from the
    // caller's object.
    options = ProgramOptions{};
    return Parser(arguments, options, error).Run();
}

std::string ProgramUsage() {
    return "Usage: ql-pcu-emulator [options]\n"
           "Emulates the PCU on a pseudo-terminal. Prints 'PTY <slave path>' first, then one line\n"
           "per event (POWER ON, POWER OFF, CONNECTED, QUERY, READ, BLOCK <n> ACCEPTED|REFUSED).\n"
           "Commands on stdin, one a line: on, off, quit. Exits at 'quit' or the end of stdin.\n"
           "\n"
           "  --help                  this text\n"
           "  -V, --version           print the program's version and exit\n"
           "  --power-on-after MS     power on by itself MS ms after start (else wait for 'on')\n"
           "  --echo                  the line echoes every byte the PC sends\n"
           "  --line-timing           19200 baud byte timing in both directions\n"
           "  --flash-ms N            N ms from the end of a block to its verdict\n"
           "  --block-size N          bytes per block (default 516)\n"
           "  --refuse N:K            refuse block N (from 0) K times, then accept it; repeatable\n"
           "  --firmware-version V    the emulated device's firmware version: A16 (default), A14i,\n"
           "                          or <letter><number 0-255>\n"
           "  --signature M:F         signature model and family in hex (default 10:34)\n"
           "  --flash-out FILE        write the flash contents to FILE on exit\n"
           "  --trace FILE            write every byte on the line to FILE, one a line:\n"
           "                          <microseconds> in|out <hex byte> (in: from the PC), the\n"
           "                          time of the read from or write to the terminal on the\n"
           "                          monotonic clock\n"
           "  --greet-every MS        say the greeting again every MS ms until it is answered\n"
           "                          (else once per power-on)\n"
           "  --watchdog-ms MS        start the session again (greet) after MS ms without a byte\n"
           "                          from the PC, as a bootloader does\n"
           "  --cut-after N           power cut right after the N-th byte (from 1) of the PC, or\n"
           "                          of the device with --cut-point device\n"
           "  --cut-point P           pc: the PC's byte is not handled (default); pc-handled: it\n"
           "                          is handled (a block it ends is flashed) but not answered;\n"
           "                          device: after the device's own byte went out\n"
           "  --restart-ms MS         power on again MS ms after the cut (else wait for 'on')\n";
}

std::string ProgramVersion() { return std::string("ql-pcu-emulator ") + ql::kProjectVersion; }

// The block number is the value stored with the event; in FinishBlock that is the position. Any
// kind outside the listed enumerators falls through to "EVENT".
std::string EventLine(const PcuEvent& event) {
    switch (event.kind) {
        case PcuEventKind::PowerOn:
            return "POWER ON";
        case PcuEventKind::PowerOff:
            return "POWER OFF";
        case PcuEventKind::Connected:
            return "CONNECTED";
        case PcuEventKind::Query:
            return "QUERY";
        case PcuEventKind::Read:
            return "READ";
        case PcuEventKind::BlockAccepted:
            return "BLOCK " + std::to_string(event.block) + " ACCEPTED";
        case PcuEventKind::BlockRefused:
            return "BLOCK " + std::to_string(event.block) + " REFUSED";
    }
    return "EVENT";
}

}  // namespace emulator
