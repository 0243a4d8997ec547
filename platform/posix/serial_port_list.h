// The serial ports the system registers: the ttys that sysfs shows bound to a driver, what sysfs
// tells of each, and the names people give them.
#pragma once

#include "platform/serial.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::posix {

// Longest port name listed, in characters.
inline constexpr std::size_t kMaxListedPortNameLength = 7;

// Names, relative to /dev, of the entries of `classTtyDirectory` (sysfs's class/tty) that have a
// device/driver link, at most kMaxListedPortNameLength characters long, sorted by text.
// Virtual terminals and pseudo-terminals have no driver and are left out; an unreadable
// directory gives an empty list.
std::vector<std::string> ListSerialDeviceNames(const std::filesystem::path& classTtyDirectory);

// ListSerialDeviceNames of /sys/class/tty, as UTF-16.
std::vector<std::u16string> ListSerialPortNames();

// Every tty of `sysRoot`/class/tty with a device/driver link, of any name length, sorted by name:
// its node under `devRoot`, the driver's name, the identity of the USB device it belongs to (the
// nearest directory above the tty's device with idVendor and idProduct), and the links under
// `devRoot`/serial/by-id and by-path that resolve to its node.
std::vector<SerialPortDetails> ListSerialPortDetails(const std::filesystem::path& sysRoot,
                                                     const std::filesystem::path& devRoot);

// The name relative to `devRoot` of the node that `typed` names: a path of the node or of a link
// to it ("/dev/ttyUSB0", "/dev/serial/by-id/usb-...", a link anywhere that resolves under
// `devRoot`), or a name relative to `devRoot` that is such a link ("serial/by-id/usb-..."). Empty
// when `typed` resolves to nothing that exists, or to something outside `devRoot`.
std::string CanonicalDeviceName(const std::string& typed, const std::filesystem::path& devRoot);

}  // namespace platform::posix
