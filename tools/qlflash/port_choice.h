// Which ports qlflash updates, from the command line and what the machine has; and the port
// listing of --list.
#pragma once

#include "link/hid_adapters.h"
#include "platform/serial.h"
#include "tools/qlflash/options.h"

#include <string>
#include <vector>

namespace qlflash {

struct ChosenPort {
    std::string shown;    // the name the reports carry: "ttyUSB0", "USB1", "COM12"
    std::u16string link;  // the name the link is given
    bool hid = false;     // a HID link adapter
};

struct PortChoice {
    bool ok = false;
    std::vector<ChosenPort> ports;
    std::string error;  // why there is no port, when !ok
};

// The ports named (resolved as the system names them: a device path or a by-id link becomes
// the port's own name), every adapter for --all, or the first adapter. `hidLinks`: the adapters
// that open.
PortChoice ChoosePorts(const Options& options, platform::SerialPortProvider& serialPorts, int hidLinks);

// The names of the ports, sorted as the window's port list sorts them: the serial ports, then
// USB0, USB1, ... for the adapters that open.
std::vector<std::string> PortNames(const std::vector<platform::SerialPortDetails>& serialPorts,
                                   const std::vector<HidAdapterEntry>& adapters);

// The --list lines: each port's name and what is known of it; with `namesOnly`, the names.
std::vector<std::string> PortListing(const std::vector<platform::SerialPortDetails>& serialPorts,
                                     const std::vector<HidAdapterEntry>& adapters, bool namesOnly);

}  // namespace qlflash
