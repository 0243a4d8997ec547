// The command line of qlflash, parsed into a record without touching any port or file.
#pragma once

#include "link/link_codes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {

inline constexpr std::uint32_t kDefaultWaitSeconds = 30;
// A day: far beyond any update, and well inside the 32-bit millisecond tick count.
inline constexpr std::uint32_t kMaxWaitSeconds = 86400;
// A port name the link can hold (a device path), its terminator aside.
inline constexpr std::size_t kMaxPortNameChars = kPortNameChars - 1;
// The environment variable that names the port when no --port is given.
inline constexpr char kPortVariable[] = "QLFLASH_PORT";

struct Options {
    std::vector<std::string> ports;   // as typed; none: the first HID link adapter
    bool all = false;                 // every HID link adapter
    std::optional<std::string> file;  // an upgrade file; none: the built-in image
    bool simulate = false;            // the emulated PCU behind a virtual HID link adapter
    bool list = false;                // print the ports and exit
    bool help = false;
    bool version = false;
    bool json = false;  // JSON lines on the output; the person's lines on the error stream
    bool verbose = false;
    bool quiet = false;
    std::optional<std::string> logFile;
    std::optional<std::string> traceFile;  // "-": the error stream
    std::uint32_t waitSeconds = kDefaultWaitSeconds;
};

struct ParsedOptions {
    bool ok = false;
    Options options;
    std::string error;  // what is wrong with the command line, when !ok
};

// Parses the arguments that follow the program name, GNU style: short and long options,
// "--opt=value" and "--opt value", "--" ends the options; one argument that is no option is the
// upgrade file. `environmentPort`: the value of QLFLASH_PORT, the port when none is given.
ParsedOptions ParseOptions(std::span<const std::string_view> arguments,
                           std::optional<std::string> environmentPort = std::nullopt);

// The usage text, ending with a newline.
std::string UsageText();

}  // namespace qlflash
