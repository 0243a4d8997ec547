// Everything qlflash reports, from every device's thread: the link's status lines and events as
// lines for a person (prefixed by the port when there are several), progress, errors, and the
// same as timestamped lines in the log and as JSON objects, one per line, for programs.
#pragma once

#include "link/link_events.h"
#include "platform/clock.h"
#include "tools/qlflash/console.h"
#include "tools/qlflash/device_result.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {

struct ReportStyle {
    bool verbose = false;  // every block sent, accepted, refused
    bool quiet = false;    // no status lines and no progress: errors and the verdict only
    bool several = false;  // several ports: lines carry their port
};

// The event's type as the JSON objects and the log name it: "block_accepted".
const char* EventTypeName(LinkEvent::Kind kind);

// What a person is told of an event beyond the link's own status lines; empty for the events
// they are not told of. `lostVerdict` is the block whose verdict was lost last (0: none), which
// the event may set or clear: the line comes when that block goes again.
std::string EventLine(const LinkEvent& event, int& lostVerdict, bool verbose);

class Reporter {
public:
    // `json`, `log`: null when not wanted. Times are milliseconds of `clock` since construction.
    Reporter(Console& console, std::FILE* json, std::FILE* log, ReportStyle style, platform::Clock& clock);

    // A line of the link's status log or information text.
    void Status(std::string_view port, std::string_view text);
    void Event(std::string_view port, const LinkEvent& event);
    // The download's progress: `written` of `blocks` blocks, `bytes` accepted, `elapsedMs` since it began.
    void Progress(std::string_view port, int written, int blocks, std::uint64_t bytes, std::uint64_t elapsedMs);
    // A message on the error stream ("qlflash: ttyUSB0: <text>"); `port` may be empty.
    void Error(std::string_view port, std::string_view text);
    // The end: a table for a person when there were several ports, a summary object, a log line.
    void Summary(const std::vector<DeviceResult>& results, int exitStatus);
    void EndProgress();
    std::uint64_t ElapsedMs();

private:
    std::string Prefixed(std::string_view port, std::string_view text) const;
    void Json(const std::string& line);
    void Log(std::string_view port, std::string_view text);

    std::mutex m_lock;
    Console& m_console;
    std::FILE* m_json;
    std::FILE* m_log;
    ReportStyle m_style;
    platform::Clock& m_clock;
    platform::Micros m_start;
    std::vector<std::pair<std::string, int>> m_lostVerdicts;  // per port, see EventLine
};

}  // namespace qlflash
