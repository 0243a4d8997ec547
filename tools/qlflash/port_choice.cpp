/*
 * Decides which ports an update run uses and builds the lines that --list prints. HID link
 * adapters are named USB0, USB1, ..., numbered over only those that open, and serial ports are
 * sorted by a CComboBox so their order matches the window's port list. ChoosePorts turns the typed
 * names into ChosenPort records, and both --all and the no-port default rely on the adapter count
 * the caller passes in. PortNames and PortListing number the adapters the same way, so a name from
 * --list is the one --port accepts.
 */
#include "tools/qlflash/port_choice.h"

#include "link/esc_link.h"
#include "platform/controls.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>

namespace qlflash {
namespace {

// Numbers start at 0: the third adapter that opens is USB2.
std::string AdapterName(int number) { return "USB" + std::to_string(number); }

// Takes the vector by value so each match can be moved out and erased; if the combo lists a name
// twice, the second lookup then finds the next port of that name. Ports with an empty name are
// never added, so they drop out.
std::vector<platform::SerialPortDetails> SortedSerialPorts(std::vector<platform::SerialPortDetails> ports) {
    // The combo itself does the sorting, so the order cannot drift from the window's.
    platform::CComboBox combo;
    for (const auto& port : ports) {
        if (!port.name.empty()) combo.AddString(port.name);
    }
    std::vector<platform::SerialPortDetails> sorted;
    for (const auto& name : combo.Entries()) {
        const auto at = std::find_if(ports.begin(), ports.end(), [&](const auto& port) { return port.name == name; });
        if (at != ports.end()) sorted.push_back(std::move(*at));
        if (at != ports.end()) ports.erase(at);
    }
    return sorted;
}

// Four lower-case hex digits, zero-padded: 0x403 gives "0403"; the eight-byte buffer holds them
// and the null.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

PortChoice ChoosePorts(const Options& options, platform::SerialPortProvider& serialPorts, int hidLinks) {
    PortChoice choice;
    // Any typed ports are not looked at here, since the parser refuses --all with --port; each
    // adapter that opens is named in order.
    if (options.all) {
        if (hidLinks == 0) {
            choice.error = "--all found no HID link adapter that opens (qlflash --list tells more)";
            return choice;
        }
        for (int number = 0; number < hidLinks; ++number) {
            const std::string name = AdapterName(number);
            choice.ports.push_back({name, platform::FromUtf8(name), true});
        }
        choice.ok = true;
        return choice;
    }
    for (const auto& typed : options.ports) {
        const std::u16string name = platform::FromUtf8(typed);
        ChosenPort port;
        // A name counts as an adapter when HidLinkIndexOf finds an index for it; any other name is
        // resolved by the provider, so "/dev/ttyUSB0" and "ttyUSB0" compare equal below.
        port.hid = ESCLink::HidLinkIndexOf(name) >= 0;
        port.link = port.hid ? name : serialPorts.CanonicalName(name);
        port.shown = platform::ToUtf8(port.link);
        // Duplicates are compared on the resolved link name, so "ttyUSB0" followed by
        // "/dev/ttyUSB0" gives "port ttyUSB0 is given more than once (as /dev/ttyUSB0)".
        for (const auto& other : choice.ports) {
            if (other.link == port.link) {
                choice.error = "port " + port.shown + " is given more than once" +
                               (port.shown == typed ? std::string() : " (as " + typed + ")");
                return choice;
            }
        }
        choice.ports.push_back(std::move(port));
    }
    // No port named and no --all: the first adapter is used if any opens; otherwise the error
    // lists the serial ports so the user can name one.
    if (choice.ports.empty()) {
        if (hidLinks == 0) {
            std::string ports;
            // With no adapters given, PortNames yields only the serial ports, sorted, joined here
            // with ", ".
            for (const auto& name : PortNames(serialPorts.ListPortDetails(), {}))
                ports += (ports.empty() ? "" : ", ") + name;
            choice.error = "no HID link adapter found; name a serial port with --port (" +
                           (ports.empty() ? std::string("no serial ports found") : "serial ports: " + ports) + ")";
            return choice;
        }
        choice.ports.push_back({AdapterName(0), platform::FromUtf8(AdapterName(0)), true});
    }
    choice.ok = true;
    return choice;
}

std::vector<std::string> PortNames(const std::vector<platform::SerialPortDetails>& serialPorts,
                                   const std::vector<HidAdapterEntry>& adapters) {
    // The combo sorts them all, the adapters' names among the serial ports, as the window's list does.
    platform::CComboBox combo;
    for (const auto& port : serialPorts) {
        if (!port.name.empty()) combo.AddString(port.name);
    }
    // number advances only for adapters that open, matching the numbers ChoosePorts and
    // PortListing give.
    int number = 0;
    for (const auto& adapter : adapters) {
        if (adapter.error.reason == platform::OpenFailure::None)
            combo.AddString(platform::FromUtf8(AdapterName(number++)));
    }
    std::vector<std::string> names;
    for (const auto& name : combo.Entries()) names.push_back(platform::ToUtf8(name));
    return names;
}

std::vector<std::string> PortListing(const std::vector<platform::SerialPortDetails>& serialPorts,
                                     const std::vector<HidAdapterEntry>& adapters, bool namesOnly) {
    // With namesOnly (--quiet) the names come sorted together; the full listing puts the sorted
    // serial ports first, then the adapters in the order they were found.
    if (namesOnly) return PortNames(serialPorts, adapters);
    std::vector<std::string> lines;
    for (const auto& port : SortedSerialPorts(serialPorts)) {
        std::string line = platform::ToUtf8(port.name) + "  serial port";
        if (!port.devicePath.empty()) line += ", " + port.devicePath;
        if (!port.driver.empty()) line += ", driver " + port.driver;
        // The USB ids appear when either is non-zero, e.g. vendor 0x0403 and product 0x6001 add ",
        // USB 0403:6001".
        if (port.usbVendorId != 0 || port.usbProductId != 0) {
            line += ", USB " + Hex4(port.usbVendorId) + ":" + Hex4(port.usbProductId);
        }
        if (!port.manufacturer.empty() || !port.product.empty()) {
            // Maker and product are joined with one space only when both are present, so either
            // one alone is printed bare.
            line += ", " + port.manufacturer + (port.manufacturer.empty() || port.product.empty() ? "" : " ") +
                    port.product;
        }
        if (!port.serialNumber.empty()) line += ", serial number " + port.serialNumber;
        for (const auto& link : port.links) line += ", " + link;
        lines.push_back(std::move(line));
    }
    int number = 0;
    for (const auto& adapter : adapters) {
        const bool opens = adapter.error.reason == platform::OpenFailure::None;
        // An adapter that cannot be opened shows "-" and takes no number, so the USB numbers stay
        // the ones --port and --all use.
        std::string line = (opens ? AdapterName(number++) : std::string("-")) + "  HID link adapter, " +
                           platform::ToUtf8(adapter.path);
        if (!adapter.serialNumber.empty()) line += ", serial number " + platform::ToUtf8(adapter.serialNumber);
        if (!opens) {
            line += ": cannot be opened: " + std::string(platform::OpenFailureText(adapter.error.reason));
            if (!adapter.error.heldBy.empty()) line += " (held by " + adapter.error.heldBy + ")";
            if (!adapter.error.systemMessage.empty()) line += " (" + adapter.error.systemMessage + ")";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace qlflash
