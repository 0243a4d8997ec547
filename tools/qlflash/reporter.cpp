/*
 * Reporter sends status lines, link events, progress, errors and the final results to up to three
 * outputs: the console, optional JSON lines and an optional log stamped with elapsed milliseconds.
 * Every public method takes m_lock, so device threads can report at the same time without mixing
 * their lines, and Log and Json are only called with it held. For each port it remembers a block
 * whose verdict was lost, so that the next start of that block gets an explanation on the console.
 * Summary ends the progress display, prints the table when several ports ran, and writes one JSON
 * summary whose devices array holds every result.
 */
#include "tools/qlflash/reporter.h"

#include "tools/qlflash/json_line.h"

#include <algorithm>
#include <cinttypes>

namespace qlflash {
namespace {

// Example: block 3 of 120 gives "Block 3 of 120".
std::string BlockOf(const LinkEvent& event) {
    return "Block " + std::to_string(event.block) + " of " + std::to_string(event.blocks);
}

// The reason codes in the JSON and the log; Other, and any value outside the enum, give "other".
const char* OpenFailureCode(platform::OpenFailure reason) {
    switch (reason) {
        case platform::OpenFailure::None:
            return "none";
        case platform::OpenFailure::NotFound:
            return "not_found";
        case platform::OpenFailure::PermissionDenied:
            return "permission_denied";
        case platform::OpenFailure::Busy:
            return "busy";
        case platform::OpenFailure::NotSerial:
            return "not_serial";
        case platform::OpenFailure::Other:
            break;
    }
    return "other";
}

// Upper-case hex, e.g. 0x0A and 0xFF give "0A:FF"; the buffer holds the five characters and the
// null.
std::string HexPair(const std::array<std::uint8_t, 2>& bytes) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X:%02X", bytes[0], bytes[1]);
    return text;
}

// The event's own fields, for the JSON object and the log line.
JsonLine& EventFields(JsonLine& line, const LinkEvent& event) {
    using Kind = LinkEvent::Kind;
    // Only the kinds listed add fields; the rest leave an empty object, which Event keeps out of
    // the log line.
    switch (event.kind) {
        case Kind::PortNotOpened:
            line.Field("reason", OpenFailureCode(event.openError.reason));
            line.Field("message", event.openError.systemMessage);
            if (!event.openError.heldBy.empty()) line.Field("held_by", event.openError.heldBy);
            break;
        case Kind::Identified:
        case Kind::Unsupported:
            line.Field("signature", HexPair(event.signature));
            line.Field("version", VersionName(event));
            break;
        case Kind::BlockStarted:
            line.Field("block", event.block).Field("blocks", event.blocks).Field("attempt", event.attempt);
            break;
        case Kind::BlockAccepted:
        case Kind::BlockRefused:
        case Kind::VerdictLost:
        case Kind::Completed:
        case Kind::Failed:
            line.Field("block", event.block).Field("blocks", event.blocks);
            break;
        default:
            break;
    }
    return line;
}

}  // namespace

// The type names used in the JSON and the log; a value outside the enum gives "unknown".
const char* EventTypeName(LinkEvent::Kind kind) {
    using Kind = LinkEvent::Kind;
    switch (kind) {
        case Kind::PortOpened:
            return "port_opened";
        case Kind::PortNotOpened:
            return "port_not_opened";
        case Kind::Connected:
            return "connected";
        case Kind::Identified:
            return "identified";
        case Kind::Unsupported:
            return "unsupported";
        case Kind::OffLine:
            return "off_line";
        case Kind::BlockStarted:
            return "block_started";
        case Kind::BlockAccepted:
            return "block_accepted";
        case Kind::BlockRefused:
            return "block_refused";
        case Kind::VerdictLost:
            return "verdict_lost";
        case Kind::Completed:
            return "completed";
        case Kind::Failed:
            return "failed";
    }
    return "unknown";
}

// Returns the console line for an event, or an empty string for none. lostVerdict is the caller's
// memory for one port: VerdictLost stores the block, and the next BlockStarted of that block
// returns the explanation, even when not verbose, and resets it to 0. Example: VerdictLost on
// block 7, then BlockStarted block 7, gives "Block 7 of N: its verdict was lost, so the block is
// written again."
std::string EventLine(const LinkEvent& event, int& lostVerdict, bool verbose) {
    using Kind = LinkEvent::Kind;
    switch (event.kind) {
        case Kind::VerdictLost:
            lostVerdict = event.block;
            return {};
        case Kind::BlockStarted:
            if (event.block == lostVerdict) {
                lostVerdict = 0;
                // The device may hold the block already; written again it replaces itself.
                return BlockOf(event) + ": its verdict was lost, so the block is written again.";
            }
            if (!verbose) return {};
            // attempt counts from 1, so attempt 2 of block 5 gives "Block 5 of 40: sent again,
            // attempt 2.".
            return event.attempt > 1 ? BlockOf(event) + ": sent again, attempt " + std::to_string(event.attempt) + "."
                                     : BlockOf(event) + ": sent.";
        case Kind::BlockAccepted:
            return verbose ? BlockOf(event) + ": accepted." : std::string();
        case Kind::BlockRefused:
            return verbose ? BlockOf(event) + ": refused." : std::string();
        default:
            return {};
    }
}

// m_start is read once here, so every time_ms and log time counts from when the Reporter was made.
Reporter::Reporter(Console& console, std::FILE* json, std::FILE* log, ReportStyle style, platform::Clock& clock)
    : m_console(console), m_json(json), m_log(log), m_style(style), m_clock(clock), m_start(clock.Microseconds()) {}

// Microseconds become whole milliseconds, truncated: 2,999 µs gives 2 ms.
std::uint64_t Reporter::ElapsedMs() { return (m_clock.Microseconds() - m_start) / 1000; }

std::string Reporter::Prefixed(std::string_view port, std::string_view text) const {
    // The prefix appears only when several ports run; an empty port also leaves it off, as main's
    // image errors do.
    if (!m_style.several || port.empty()) return std::string(text);
    return std::string(port) + ": " + std::string(text);
}

void Reporter::Json(const std::string& line) {
    if (m_json == nullptr) return;
    std::fputs(line.c_str(), m_json);
    std::fputc('\n', m_json);
    // Flushing after each line lets a reader of the JSON stream see events as they happen.
    std::fflush(m_json);
}

void Reporter::Log(std::string_view port, std::string_view text) {
    if (m_log == nullptr) return;
    // The time is right-aligned in nine columns; port and text go through explicit lengths, since
    // a string_view need not end in a null.
    std::fprintf(m_log, "%9" PRIu64 " ms  %.*s  %.*s\n", ElapsedMs(), static_cast<int>(port.size()), port.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(m_log);
}

void Reporter::Status(std::string_view port, std::string_view text) {
    std::lock_guard guard(m_lock);
    // Quiet hides status lines on the console only; the log and the JSON still get them.
    if (!m_style.quiet) m_console.Line(Prefixed(port, text));
    Log(port, "status: " + std::string(text));
    Json(JsonLine()
             .Field("time_ms", static_cast<std::int64_t>(ElapsedMs()))
             .Field("port", port)
             .Field("type", "status")
             .Field("text", text)
             .Text());
}

void Reporter::Event(std::string_view port, const LinkEvent& event) {
    std::lock_guard guard(m_lock);
    // Finds this port's entry, adding one set to 0 on first sight; lost->second goes to EventLine
    // by reference, so the stored block updates in place.
    auto lost = std::find_if(m_lostVerdicts.begin(), m_lostVerdicts.end(),
                             [&](const auto& entry) { return entry.first == port; });
    if (lost == m_lostVerdicts.end()) lost = m_lostVerdicts.insert(m_lostVerdicts.end(), {std::string(port), 0});
    const std::string line = EventLine(event, lost->second, m_style.verbose);
    if (!line.empty() && !m_style.quiet) m_console.Line(Prefixed(port, line));
    // Quiet: the verdict alone, in the link's own words.
    if (m_style.quiet && (event.kind == LinkEvent::Kind::Completed || event.kind == LinkEvent::Kind::Failed)) {
        m_console.Line(Prefixed(port, event.kind == LinkEvent::Kind::Completed ? "Completed." : "Failed."));
    }
    // Without a terminal to draw a bar on, a plain line for each block the device took.
    if (event.kind == LinkEvent::Kind::BlockAccepted && !m_console.Terminal() && !m_style.quiet && !m_style.verbose) {
        // These lines go to the error stream through ErrorLine.
        m_console.ErrorLine(
            Prefixed(port, "block " + std::to_string(event.block) + "/" + std::to_string(event.blocks)));
    }
    JsonLine fields;
    EventFields(fields, event);
    std::string text = fields.Text();  // {"name":value,...}: shown in the log as it stands
    // Example: a BlockAccepted logs as "event: block_accepted" followed by its block and blocks
    // fields; kinds without fields log the type name alone.
    Log(port, std::string("event: ") + EventTypeName(event.kind) + (text == "{}" ? "" : " " + text));
    JsonLine json;
    // A fresh JsonLine, so time, port and type come before the event's own fields in the JSON
    // object.
    json.Field("time_ms", static_cast<std::int64_t>(ElapsedMs()))
        .Field("port", port)
        .Field("type", EventTypeName(event.kind));
    Json(EventFields(json, event).Text());
}

void Reporter::Progress(std::string_view port, int written, int blocks, std::uint64_t bytes, std::uint64_t elapsedMs) {
    std::lock_guard guard(m_lock);
    // Quiet draws no progress at all; with several ports the line leads with the port name, so
    // each port's progress can be told apart.
    if (m_style.quiet) return;
    const std::string line = ProgressLineText(written, blocks, bytes, elapsedMs);
    m_console.Progress(port, m_style.several ? std::string(port) + " " + line : line);
}

void Reporter::Error(std::string_view port, std::string_view text) {
    std::lock_guard guard(m_lock);
    // Errors reach the console even when quiet, and are logged and sent as JSON like the other
    // reports.
    m_console.Error(Prefixed(port, text));
    Log(port, "error: " + std::string(text));
    Json(JsonLine()
             .Field("time_ms", static_cast<std::int64_t>(ElapsedMs()))
             .Field("port", port)
             .Field("type", "error")
             .Field("message", text)
             .Text());
}

void Reporter::EndProgress() {
    std::lock_guard guard(m_lock);
    m_console.EndProgress();
}

void Reporter::Summary(const std::vector<DeviceResult>& results, int exitStatus) {
    std::lock_guard guard(m_lock);
    // The progress display is ended under the same lock before the table is printed.
    m_console.EndProgress();
    const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    if (m_style.several) {
        // The port column is at least four wide, for the PORT heading, and widens to the longest
        // port name.
        std::size_t portWidth = 4;
        for (const auto& result : results) portWidth = std::max(portWidth, result.port.size());
        // snprintf cuts a row at 512 bytes, so a very long port name shortens the row instead of
        // writing past it.
        char row[512];
        std::snprintf(row, sizeof row, "%-*s  %-16s  %-7s  %-7s  %s", static_cast<int>(portWidth), "PORT", "VERDICT",
                      "BEFORE", "AFTER", "TIME");
        m_console.Line(row);
        for (const auto& result : results) {
            std::snprintf(row, sizeof row, "%-*s  %-16s  %-7s  %-7s  %.1f s", static_cast<int>(portWidth),
                          result.port.c_str(), VerdictName(result.verdict), orDash(result.versionBefore).c_str(),
                          orDash(result.versionAfter).c_str(), result.seconds);
            m_console.Line(row);
        }
    }
    // devices is built as a JSON array by hand and added with Raw so it is not quoted as a string;
    // a comma goes before every entry but the first.
    std::string devices = "[";
    for (const auto& result : results) {
        if (devices.size() > 1) devices += ",";
        devices += JsonLine()
                       .Field("port", result.port)
                       .Field("verdict", VerdictName(result.verdict))
                       .Field("exit_code", ExitStatus(result.verdict))
                       .Field("version_before", result.versionBefore)
                       .Field("version_after", result.versionAfter)
                       .Field("seconds", result.seconds)
                       .Field("blocks_written", result.blocksWritten)
                       .Field("blocks", result.blocks)
                       .Field("message", result.message)
                       .Text();
        // Each device's verdict is logged under its own port, with the message in parentheses when
        // there is one.
        Log(result.port, std::string("verdict: ") + VerdictName(result.verdict) +
                             (result.message.empty() ? "" : " (" + result.message + ")"));
    }
    devices += "]";
    // The exit status is logged with an empty port, after every device's verdict.
    Log("", "exit status " + std::to_string(exitStatus));
    Json(JsonLine()
             .Field("time_ms", static_cast<std::int64_t>(ElapsedMs()))
             .Field("type", "summary")
             .Field("exit_code", exitStatus)
             .Raw("devices", devices)
             .Text());
}

}  // namespace qlflash
