// HID devices on hidraw through hidapi, held exclusively by an advisory lock on the node.
#pragma once

#include "platform/hid.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform::posix {

// Interfaces are the /dev/hidrawN nodes that hidapi enumerates, in path order. An open device
// holds an exclusive lock on its node (LockNode), so a second opener that also takes the lock
// (this program or another instance of it) is refused. hidapi is the only way to the device:
// identity and report descriptor come from it, and so do reports both ways. Writes run on a
// thread of the device's own, so a write keeps to its time limit (hid_device.cpp says what a
// write that ends after it means for the device).
class PosixHidBus final : public HidBus {
public:
    bool InterfacePath(std::uint32_t index, std::u16string& path) override;
    using HidBus::Open;
    // A refused lock is Busy, naming the other processes that have the node open; otherwise the
    // node's own errno tells why (hidapi does not report one).
    std::unique_ptr<HidDevice> Open(std::u16string_view path, OpenError& error) override;
    // hidapi's enumeration: vendor and product IDs, serial number and product string.
    bool InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) override;
};

// True for "/dev/hidraw" followed by a decimal number: the only paths Open accepts.
bool IsHidrawNodePath(std::string_view path);

}  // namespace platform::posix
