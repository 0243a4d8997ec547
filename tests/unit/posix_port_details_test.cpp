// What the termios provider tells of its ports without opening them, on a tree of the test's own
// laid out as sysfs, /dev and /proc lay it out: drivers, USB identity, the by-id and by-path
// links, the names typed through those links, and the processes that hold a port.
#include "platform/posix/open_diagnosis.h"
#include "platform/posix/serial_port.h"
#include "platform/posix/serial_port_list.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::SerialPortDetails;
using platform::posix::PosixSerialPortProvider;
using platform::posix::SystemRoots;

class FakeSystemTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "ql-port-details-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_sys = m_root / "sys";
        m_dev = m_root / "dev";
        m_proc = m_root / "proc";
        fs::create_directories(m_dev);
        fs::create_directories(m_proc);
        BuildSys();
        BuildDev();
    }

    void TearDown() override {
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    static void Write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A tty with its class entry's device link, and the device's driver link.
    void AddTty(const std::string& name, const fs::path& device, const std::string& driverBus,
                const std::string& driver) {
        fs::create_directories(m_sys / device);
        fs::create_directories(m_sys / "bus" / driverBus / "drivers" / driver);
        fs::create_directory_symlink(m_sys / "bus" / driverBus / "drivers" / driver, m_sys / device / "driver");
        fs::create_directories(m_sys / "class" / "tty" / name);
        fs::create_directory_symlink(m_sys / device, m_sys / "class" / "tty" / name / "device");
    }

    void BuildSys() {
        // A USB serial converter: the tty's device sits below the interface, below the USB device.
        const fs::path converter = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
        Write(m_sys / converter / "idVendor", "10c4\n");
        Write(m_sys / converter / "idProduct", "ea60\n");
        Write(m_sys / converter / "serial", "0001\n");
        Write(m_sys / converter / "manufacturer", "Korva Labs\n");
        Write(m_sys / converter / "product", "PCU Link Cable\n");
        AddTty("ttyUSB0", converter / "1-2:1.0" / "ttyUSB0", "usb-serial", "cp210x");
        // A modem-class device: the tty's device is the interface itself; no serial number.
        const fs::path modem = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
        Write(m_sys / modem / "idVendor", "3f1a\n");
        Write(m_sys / modem / "idProduct", "0100\n");
        Write(m_sys / modem / "manufacturer", "Vantor\n");
        Write(m_sys / modem / "product", "Bridge\n");
        AddTty("ttyACM123", modem / "1-3:1.0", "usb", "cdc_acm");
        // A built-in port: no USB device above it. IDs above the sysfs root are not looked at.
        AddTty("ttyS0", "devices/platform/serial8250", "platform", "serial8250");
        Write(m_root / "idVendor", "dead\n");
        Write(m_root / "idProduct", "beef\n");
        // No driver: not a port.
        fs::create_directories(m_sys / "class" / "tty" / "ttyS9" / "device");
        fs::create_directories(m_sys / "class" / "tty" / "tty1");
    }

    void BuildDev() {
        for (const char* node : {"ttyUSB0", "ttyACM123", "ttyS0"}) {
            Write(m_dev / node, "");
        }
        fs::create_directories(m_dev / "serial" / "by-id");
        fs::create_directories(m_dev / "serial" / "by-path");
        fs::create_symlink("../../ttyUSB0",
                           m_dev / "serial" / "by-id" / "usb-Korva_Labs_PCU_Link_Cable_0001-if00-port0");
        fs::create_symlink("../../ttyUSB0", m_dev / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:2:1.0-port0");
        fs::create_symlink("../../ttyACM123", m_dev / "serial" / "by-id" / "usb-Vantor_Bridge-if00");
        fs::create_symlink("../../ttyACM123", m_dev / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:3:1.0");
        fs::create_symlink("../../ttyUSB7", m_dev / "serial" / "by-id" / "usb-Gone-if00-port0");  // dangling
    }

    // A process of the fake /proc with its command name (none: no comm file) and descriptors
    // linked to `targets`.
    void AddProcess(const std::string& pid, const std::string& comm, const std::vector<fs::path>& targets) {
        fs::create_directories(m_proc / pid / "fd");
        if (!comm.empty()) Write(m_proc / pid / "comm", comm + "\n");
        int fd = 0;
        for (const fs::path& target : targets) {
            fs::create_symlink(target, m_proc / pid / "fd" / std::to_string(fd++));
        }
    }

    std::string Link(const std::string& kind, const std::string& name) const {
        return (m_dev / "serial" / kind / name).string();
    }

    fs::path m_root;
    fs::path m_sys;
    fs::path m_dev;
    fs::path m_proc;
};

TEST_F(FakeSystemTree, Details_TellDriverUsbIdentityAndLinks_OfEveryBoundTty) {
    PosixSerialPortProvider provider(SystemRoots{m_dev, m_sys, m_proc});
    const std::vector<SerialPortDetails> ports = provider.ListPortDetails();
    ASSERT_EQ(ports.size(), 3U);

    struct Expected {
        std::u16string name;
        std::string driver;
        std::uint16_t vendor, product;
        std::string serialNumber, manufacturer, productName;
        std::vector<std::string> links;
    };
    const Expected expected[] = {
        {u"ttyACM123",
         "cdc_acm",
         0x3F1A,
         0x0100,
         "",
         "Vantor",
         "Bridge",
         {Link("by-id", "usb-Vantor_Bridge-if00"), Link("by-path", "pci-0000:00:14.0-usb-0:3:1.0")}},
        {u"ttyS0", "serial8250", 0, 0, "", "", "", {}},
        {u"ttyUSB0",
         "cp210x",
         0x10C4,
         0xEA60,
         "0001",
         "Korva Labs",
         "PCU Link Cable",
         {Link("by-id", "usb-Korva_Labs_PCU_Link_Cable_0001-if00-port0"),
          Link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0")}},
    };
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SerialPortDetails& port = ports[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(platform::ToUtf8(want.name));
        EXPECT_EQ(port.name, want.name);
        EXPECT_EQ(port.devicePath, (m_dev / platform::ToUtf8(want.name)).string());
        EXPECT_EQ(port.driver, want.driver);
        EXPECT_EQ(port.usbVendorId, want.vendor);
        EXPECT_EQ(port.usbProductId, want.product);
        EXPECT_EQ(port.serialNumber, want.serialNumber);
        EXPECT_EQ(port.manufacturer, want.manufacturer);
        EXPECT_EQ(port.product, want.productName);
        EXPECT_EQ(port.links, want.links);
    }
    // The short names list keeps to its length limit; the details list every bound tty.
    EXPECT_EQ(platform::posix::ListSerialDeviceNames(m_sys / "class" / "tty"),
              (std::vector<std::string>{"ttyS0", "ttyUSB0"}));
}

TEST_F(FakeSystemTree, MissingSysfs_ListsNoDetails) {
    PosixSerialPortProvider provider(SystemRoots{m_dev, m_root / "no-sys", m_proc});
    EXPECT_TRUE(provider.ListPortDetails().empty());
}

TEST_F(FakeSystemTree, TypedLinksAndPaths_ResolveToTheNodesName) {
    PosixSerialPortProvider provider(SystemRoots{m_dev, m_sys, m_proc});
    const std::string byId = Link("by-id", "usb-Korva_Labs_PCU_Link_Cable_0001-if00-port0");
    struct Case {
        std::string typed;
        std::string canonical;
    };
    const Case cases[] = {
        {byId, "ttyUSB0"},
        {Link("by-path", "pci-0000:00:14.0-usb-0:3:1.0"), "ttyACM123"},
        {"serial/by-id/usb-Vantor_Bridge-if00", "ttyACM123"},  // relative to the device directory
        {(m_dev / "ttyACM123").string(), "ttyACM123"},
        {"ttyACM123", "ttyACM123"},
        {Link("by-id", "usb-Gone-if00-port0"), Link("by-id", "usb-Gone-if00-port0")},  // dangling: unchanged
        {"serial/by-id/usb-Gone-if00-port0", "serial/by-id/usb-Gone-if00-port0"},
        {(m_sys / "class").string(), (m_sys / "class").string()},  // outside the device directory
        {"../sys", "../sys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(platform::ToUtf8(provider.CanonicalName(platform::FromUtf8(c.typed))), c.canonical);
    }
}

TEST_F(FakeSystemTree, OtherHolders_AreTheOtherProcessesWithTheNodeOpen_ByPid) {
    const std::string ownPid = std::to_string(getpid());
    AddProcess("4711", "minicom", {m_dev / "ttyS0", m_dev / "ttyUSB0"});
    AddProcess("999", "cat", {m_dev / "ttyUSB0"});
    // Through a by-id link: the same node.
    AddProcess("4712", "screen", {m_dev / "serial" / "by-id" / "usb-Korva_Labs_PCU_Link_Cable_0001-if00-port0"});
    AddProcess("4713", "picocom", {m_dev / "ttyS0"});
    AddProcess("4714", "", {m_dev / "ttyUSB0"});               // its name cannot be read: skipped
    AddProcess("4715", "gone", {m_dev / "ttyUSB7"});           // a dangling descriptor
    AddProcess(ownPid, "ql_unit_tests", {m_dev / "ttyUSB0"});  // this process: not another holder
    AddProcess("net", "not-a-process", {m_dev / "ttyUSB0"});
    fs::create_directories(m_proc / "4716");  // no fd directory

    PosixSerialPortProvider provider(SystemRoots{m_dev, m_sys, m_proc});
    EXPECT_EQ(provider.OtherHolders(u"ttyUSB0"),
              (std::vector<std::string>{"cat (pid 999)", "minicom (pid 4711)", "screen (pid 4712)"}));
    EXPECT_EQ(provider.OtherHolders(u"ttyS0"), (std::vector<std::string>{"minicom (pid 4711)", "picocom (pid 4713)"}));
    EXPECT_TRUE(provider.OtherHolders(u"ttyACM123").empty());
    EXPECT_TRUE(provider.OtherHolders(u"ttyUSB7").empty());
    EXPECT_TRUE(provider.OtherHolders(u"../dev/ttyUSB0").empty());

    const platform::OpenError busy = platform::posix::BusyError((m_dev / "ttyUSB0").string(), m_proc);
    EXPECT_EQ(busy.reason, platform::OpenFailure::Busy);
    EXPECT_EQ(busy.heldBy, "cat (pid 999), minicom (pid 4711), screen (pid 4712)");
    EXPECT_FALSE(busy.systemMessage.empty());
}

}  // namespace
