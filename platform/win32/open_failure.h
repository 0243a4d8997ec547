// Why a COM port or a HID interface did not open, from the system's error code. Free of
// <windows.h>, whose EV_ macros would clash with the serial interface's names.
#pragma once

#include "platform/open_error.h"

#include <cstdint>
#include <string>

namespace platform::win32 {

enum class DeviceKind : std::uint8_t { ComPort, HidInterface };

// The reason and the system's text for GetLastError's `code` after CreateFile on a device of
// this kind refused it.
OpenError OpenErrorOfSystemError(std::uint32_t code, DeviceKind kind);

// FormatMessageW's text for `code` in UTF-8, without its trailing line end; empty when the
// system has none.
std::string SystemMessage(std::uint32_t code);

}  // namespace platform::win32
