// HID devices on Win32: the HID-class interfaces SetupAPI enumerates, opened exclusively with
// overlapped I/O, reports read and written with a time limit.
#pragma once

#include "platform/hid.h"
#include "platform/win32/overlapped_record.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform::win32 {

// Interfaces beyond this many are not looked at.
inline constexpr std::uint32_t kMaxHidInterfaces = 64;
// Characters of an interface path, the terminator included.
inline constexpr std::size_t kMaxHidPathCharacters = 260;

// A device on a handle opened with FILE_FLAG_OVERLAPPED, which it then owns and closes; each
// read takes one input report of `inputReportBytes` (0: reads fail). Its operations are
// finished and stopped through `calls`.
std::unique_ptr<HidDevice> AdoptHidHandle(HANDLE handle, std::uint16_t inputReportBytes, OverlappedCalls& calls);

class Win32HidBus final : public HidBus {
public:
    bool InterfacePath(std::uint32_t index, std::u16string& path) override;
    using HidBus::Open;
    std::unique_ptr<HidDevice> Open(std::u16string_view path, OpenError& error) override;
    // The IDs from the path ("vid_10c4&pid_82fc"), or from the device when the path has none; the
    // serial number and product string through a handle without read or write access, which
    // opens even while another program holds the device. What cannot be read stays empty.
    bool InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) override;
};

}  // namespace platform::win32
