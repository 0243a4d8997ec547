// Serial ports from sysfs: /sys/class/tty/<name>/device/driver exists for every tty that a
// serial driver (8250, usb-serial, cdc-acm, amba-pl011, ...) has bound. The tty's device
// directory sits below the USB interface and the USB device it belongs to; the device's
// directory is the one with idVendor and idProduct.
#include "platform/posix/serial_port_list.h"

#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

namespace platform::posix {
namespace {

constexpr const char* kSysClassTty = "/sys/class/tty";

bool HasDriver(const std::filesystem::path& entry) {
    std::error_code error;
    return std::filesystem::exists(entry / "device" / "driver", error);
}

// The names of the entries of `classTtyDirectory` that have a driver, sorted.
std::vector<std::string> BoundTtyNames(const std::filesystem::path& classTtyDirectory) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(classTtyDirectory, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        if (HasDriver(entries->path())) {
            names.push_back(entries->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of a sysfs attribute, without the line end and trailing blanks; empty when it
// cannot be read.
std::string ReadAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

// A four-digit hexadecimal ID attribute (idVendor, idProduct); 0 when it is not one.
std::uint16_t ReadHexId(const std::filesystem::path& file) {
    const std::string text = ReadAttribute(file);
    std::uint16_t id = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, id, 16);
    return error == std::errc{} && stop == end ? id : 0;
}

// The directory of the USB device at or above `device`, not above `sysRoot`; empty when the
// tty belongs to no USB device.
std::filesystem::path UsbDeviceDirectory(std::filesystem::path device, const std::filesystem::path& sysRoot) {
    std::error_code error;
    while (!device.empty() && device != sysRoot && device != device.parent_path()) {
        if (std::filesystem::exists(device / "idVendor", error) &&
            std::filesystem::exists(device / "idProduct", error)) {
            return device;
        }
        device = device.parent_path();
    }
    return {};
}

// The links under `devRoot`/serial/by-id and by-path, by the canonical path of their target;
// by-id names first, each directory's names sorted.
std::map<std::filesystem::path, std::vector<std::string>> SerialLinks(const std::filesystem::path& devRoot) {
    std::map<std::filesystem::path, std::vector<std::string>> links;
    for (const char* kind : {"by-id", "by-path"}) {
        std::vector<std::filesystem::path> entries;
        std::error_code error;
        std::filesystem::directory_iterator directory(devRoot / "serial" / kind, error);
        for (const std::filesystem::directory_iterator end; !error && directory != end; directory.increment(error)) {
            entries.push_back(directory->path());
        }
        std::sort(entries.begin(), entries.end());
        for (const std::filesystem::path& entry : entries) {
            std::error_code unresolved;
            const std::filesystem::path target = std::filesystem::canonical(entry, unresolved);
            if (!unresolved) {
                links[target].push_back(entry.string());
            }
        }
    }
    return links;
}

}  // namespace

std::vector<std::string> ListSerialDeviceNames(const std::filesystem::path& classTtyDirectory) {
    std::vector<std::string> names = BoundTtyNames(classTtyDirectory);
    std::erase_if(names, [](const std::string& name) { return name.size() > kMaxListedPortNameLength; });
    return names;
}

std::vector<std::u16string> ListSerialPortNames() {
    std::vector<std::u16string> names;
    for (const std::string& name : ListSerialDeviceNames(kSysClassTty)) {
        names.push_back(FromUtf8(name));
    }
    return names;
}

std::vector<SerialPortDetails> ListSerialPortDetails(const std::filesystem::path& sysRoot,
                                                     const std::filesystem::path& devRoot) {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(sysRoot, error);
    const std::filesystem::path classTty = sysRoot / "class" / "tty";
    std::map<std::filesystem::path, std::vector<std::string>> links = SerialLinks(devRoot);
    std::vector<SerialPortDetails> ports;
    for (const std::string& name : BoundTtyNames(classTty)) {
        SerialPortDetails port;
        port.name = FromUtf8(name);
        port.devicePath = (devRoot / name).string();
        const std::filesystem::path device = classTty / name / "device";
        std::error_code unresolved;
        port.driver = std::filesystem::read_symlink(device / "driver", unresolved).filename().string();
        const std::filesystem::path deviceDirectory = std::filesystem::canonical(device, unresolved);
        const std::filesystem::path usb =
            unresolved || root.empty() ? std::filesystem::path() : UsbDeviceDirectory(deviceDirectory, root);
        if (!usb.empty()) {
            port.usbVendorId = ReadHexId(usb / "idVendor");
            port.usbProductId = ReadHexId(usb / "idProduct");
            port.serialNumber = ReadAttribute(usb / "serial");
            port.manufacturer = ReadAttribute(usb / "manufacturer");
            port.product = ReadAttribute(usb / "product");
        }
        const std::filesystem::path node = std::filesystem::canonical(devRoot / name, unresolved);
        if (!unresolved) {
            if (const auto found = links.find(node); found != links.end()) {
                port.links = std::move(found->second);
            }
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string CanonicalDeviceName(const std::string& typed, const std::filesystem::path& devRoot) {
    if (typed.empty() || typed.find('\0') != std::string::npos) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(devRoot, error);
    if (error) {
        return {};
    }
    const std::filesystem::path given(typed);
    const std::filesystem::path resolved =
        std::filesystem::canonical(given.is_absolute() ? given : devRoot / given, error);
    if (error) {
        return {};
    }
    const std::filesystem::path relative = resolved.lexically_relative(root);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return {};
    }
    return relative.string();
}

}  // namespace platform::posix
