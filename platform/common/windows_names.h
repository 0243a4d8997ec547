// The Windows backend's rules for the names people type and the device paths the system gives.
// Plain text rules, kept free of the system so that every build tests them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The name the Windows serial provider's Open takes for what a user typed: the "\\.\" device
// prefix is dropped (Open puts it back), and "com" followed by digits is written "COM<digits>".
// A name with neither comes back unchanged.
std::u16string CanonicalComPortName(std::u16string_view typed);

// The USB vendor and product IDs a HID device path carries ("...#vid_10c4&pid_82fc#...", in any
// letter case); false when it carries no "vid_" and "pid_" with four hexadecimal digits each.
bool UsbIdsFromDevicePath(std::u16string_view path, std::uint16_t& vendorId, std::uint16_t& productId);

}  // namespace platform
