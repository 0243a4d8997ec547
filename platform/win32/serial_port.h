// Serial (COM) ports on Win32: "\\.\<name>" opened exclusively with overlapped I/O; the port
// names the system registers under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
#pragma once

#include "platform/serial.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

class OverlappedCalls;

class Win32SerialPortProvider final : public SerialPortProvider {
public:
    using SerialPortProvider::Open;
    std::unique_ptr<SerialPort> Open(std::u16string_view name, OpenError& error) override;
    std::vector<std::u16string> ListPortNames() override;
    // "\\.\COM12" gives "COM12", "com3" gives "COM3" (CanonicalComPortName).
    std::u16string CanonicalName(std::u16string_view typed) const override;
    // The registered ports with their device paths; the driver is the registry value's name, the
    // driver's device object ("\Device\Silabser0"). USB identity and links are not looked up.
    std::vector<SerialPortDetails> ListPortDetails() override;
};

// A port on a handle (a HANDLE) opened with FILE_FLAG_OVERLAPPED, which it then owns and closes;
// its operations are finished and stopped through `calls`. This header stays free of
// <windows.h>, whose EV_ macros would clash with the serial interface's names.
std::unique_ptr<SerialPort> AdoptSerialHandle(void* handle, OverlappedCalls& calls);

// The device path of a port name: "\\.\" + name, so COM10 and higher open too.
std::u16string SerialDevicePath(std::u16string_view name);

// The longest port name the list gives: a 16-byte value buffer holds 7 characters and the
// terminator.
inline constexpr std::size_t kMaxListedPortNameLength = 7;

}  // namespace platform::win32
