// Why a serial port or a HID interface could not be opened, as the system told it, so that a
// program can say what to do about it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class OpenFailure : std::uint8_t {
    None,              // opened
    NotFound,          // no such port or interface
    PermissionDenied,  // it exists, but this user may not open it
    Busy,              // another program (or this one) holds it
    NotSerial,         // it exists but is not a serial port (a file, a directory, a tty without a line)
    Other,             // any other failure; the system's message tells
};

struct OpenError {
    OpenFailure reason = OpenFailure::None;
    std::string systemMessage;  // the system's own text for the failure, UTF-8; empty when it gave none
    std::string heldBy;         // Busy: who holds it, when the system tells ("minicom (pid 4711)")
};

// A short phrase for the reason: "not found", "permission denied", "busy", "not a serial port",
// "cannot be opened".
inline const char* OpenFailureText(OpenFailure reason) {
    switch (reason) {
        case OpenFailure::None:
            return "opened";
        case OpenFailure::NotFound:
            return "not found";
        case OpenFailure::PermissionDenied:
            return "permission denied";
        case OpenFailure::Busy:
            return "busy";
        case OpenFailure::NotSerial:
            return "not a serial port";
        case OpenFailure::Other:
            break;
    }
    return "cannot be opened";
}

}  // namespace platform
