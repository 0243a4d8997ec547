// Serial ports on termios: /dev/<name>, opened exclusively, raw, non-blocking.
#pragma once

#include "platform/serial.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::posix {

// Where the provider looks for device nodes, sysfs and the processes; a test points them at a
// tree of its own.
struct SystemRoots {
    std::filesystem::path dev = "/dev";
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
};

// Opens ttys under the device directory by their name relative to it ("ttyUSB0", "pts/3").
// A port is held exclusively: TIOCEXCL keeps other non-root openers out, and an advisory
// flock keeps out every opener that also takes it (this program, root included).
class PosixSerialPortProvider final : public SerialPortProvider {
public:
    PosixSerialPortProvider() = default;
    explicit PosixSerialPortProvider(SystemRoots roots) : m_roots(std::move(roots)) {}

    using SerialPortProvider::Open;
    std::unique_ptr<SerialPort> Open(std::u16string_view name, OpenError& error) override;
    std::vector<std::u16string> ListPortNames() override;
    // A path of the node or of a link to it ("/dev/ttyUSB0", "/dev/serial/by-id/...") gives the
    // node's name relative to the device directory; anything else comes back unchanged.
    std::u16string CanonicalName(std::u16string_view typed) const override;
    // Every tty bound to a driver, whatever the length of its name, with sysfs's driver and USB
    // identity and the /dev/serial/by-id and by-path links that point at it.
    std::vector<SerialPortDetails> ListPortDetails() override;
    std::vector<std::string> OtherHolders(std::u16string_view name) override;

private:
    SystemRoots m_roots;
};

// The device path of a port name: `devRoot` + "/" + name; empty when the name is not acceptable
// (empty, absolute, containing "..", or containing a NUL character).
std::string SerialDevicePath(std::u16string_view name, const std::filesystem::path& devRoot = "/dev");

}  // namespace platform::posix
