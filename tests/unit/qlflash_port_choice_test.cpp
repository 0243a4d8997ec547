// qlflash's choice of ports from the command line, and its port listing.
#include "tools/qlflash/port_choice.h"

#include "platform/sim/fake_serial.h"
#include "platform/sim/manual_clock.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlflash {
namespace {

using Strings = std::vector<std::string>;

// Builds a serial port entry with only its name set; every other detail keeps its default.
platform::SerialPortDetails Serial(std::u16string name) {
    platform::SerialPortDetails details;
    details.name = std::move(name);
    return details;
}

// Builds an adapter entry with only its path and open-failure reason set; None, the default, marks
// an adapter that opens.
HidAdapterEntry Adapter(std::u16string path, platform::OpenFailure reason = platform::OpenFailure::None) {
    HidAdapterEntry entry;
    entry.path = std::move(path);
    entry.error.reason = reason;
    return entry;
}

// Serial names and USB<n> names are sorted together without regard to case.
TEST(QlflashPortChoiceTest, PortNames_SortedWithoutCaseWithTheAdaptersThatOpen) {
    struct Case {
        std::vector<platform::SerialPortDetails> serial;
        std::vector<HidAdapterEntry> adapters;
        Strings expected;
    };
    // "USB0" sorts after "ubx1" because case is ignored. An empty serial name is left out. The
    // adapter that fails with PermissionDenied takes no number, so hidraw1 becomes USB0.
    const std::vector<Case> cases{
        {{}, {}, {}},
        {{}, {Adapter(u"/dev/hidraw0")}, {"USB0"}},
        {{Serial(u"ttyUSB0"), Serial(u"ttyS0")}, {}, {"ttyS0", "ttyUSB0"}},
        // USB0 is placed by its text, between the serial ports, as the window's sorted list places it.
        {{Serial(u"ttyS0"), Serial(u"ACM0"), Serial(u"ubx1")},
         {Adapter(u"/dev/hidraw0")},
         {"ACM0", "ttyS0", "ubx1", "USB0"}},
        // Names of any length are listed; an adapter that does not open takes no number.
        {{Serial(u"ttyACM10"), Serial(u"")},
         {Adapter(u"/dev/hidraw0", platform::OpenFailure::PermissionDenied), Adapter(u"/dev/hidraw1")},
         {"ttyACM10", "USB0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PortNames(c.serial, c.adapters), c.expected);
}

TEST(QlflashPortChoiceTest, PortListing_TellsWhatIsKnownAndWhyAnAdapterDoesNotOpen) {
    platform::SerialPortDetails usb = Serial(u"ttyUSB0");
    usb.devicePath = "/dev/ttyUSB0";
    usb.driver = "ftdi_sio";
    usb.usbVendorId = 0x0403;
    usb.usbProductId = 0x6001;
    usb.manufacturer = "FTDI";
    usb.product = "FT232R USB UART";
    usb.serialNumber = "A10K3";
    usb.links = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3-if00-port0"};
    HidAdapterEntry held = Adapter(u"/dev/hidraw3", platform::OpenFailure::Busy);
    held.error.heldBy = "quelolink (pid 812)";
    HidAdapterEntry good = Adapter(u"/dev/hidraw2");
    good.serialNumber = u"0001";
    // Serial ports come first, sorted so that pts/4 precedes ttyUSB0 though it was given after it;
    // then come the adapters in the order given. An adapter that does not open is listed under "-"
    // with its reason and the holder's text, and only the ones that open get a USB name.
    const Strings lines = PortListing({usb, Serial(u"pts/4")}, {held, good}, false);
    const Strings expected{
        "pts/4  serial port",
        "ttyUSB0  serial port, /dev/ttyUSB0, driver ftdi_sio, USB 0403:6001, FTDI FT232R USB UART, serial number "
        "A10K3, "
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3-if00-port0",
        "-  HID link adapter, /dev/hidraw3: cannot be opened: busy (held by quelolink (pid 812))",
        "USB0  HID link adapter, /dev/hidraw2, serial number 0001",
    };
    EXPECT_EQ(lines, expected);
    // With the last argument true only the names are listed, and the adapter that fails to open is
    // left out.
    EXPECT_EQ(PortListing({usb, Serial(u"pts/4")}, {held, good}, true), (Strings{"pts/4", "ttyUSB0", "USB0"}));
}

// The fake serial ports run on a manual clock; each test adds its own ports with serial.Add.
class QlflashChoosePortsTest : public ::testing::Test {
protected:
    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial{clock};
};

TEST_F(QlflashChoosePortsTest, NamedPorts_EachOnceHidNamesToTheAdapters) {
    serial.Add(u"ttyUSB0");
    Options options;
    options.ports = {"ttyUSB0", "USB1", "pts/12", "USB0"};
    // Named ports keep their order. The shown name and the link are the same text, with link held
    // as UTF-16, and only the USB names are marked hid. pts/12 and USB1 are accepted though
    // neither was added, so named ports are not checked against those present.
    const auto choice = ChoosePorts(options, serial, 0);
    ASSERT_TRUE(choice.ok) << choice.error;
    ASSERT_EQ(choice.ports.size(), 4u);
    const std::vector<std::pair<std::string, bool>> expected{
        {"ttyUSB0", false}, {"USB1", true}, {"pts/12", false}, {"USB0", true}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(choice.ports[i].shown, expected[i].first);
        EXPECT_EQ(platform::ToUtf8(choice.ports[i].link), expected[i].first);
        EXPECT_EQ(choice.ports[i].hid, expected[i].second);
    }

    // A repeated name fails even with another name between the two, and the error names the
    // repeated port.
    options.ports = {"pts/3", "USB0", "pts/3"};
    const auto twice = ChoosePorts(options, serial, 1);
    EXPECT_FALSE(twice.ok);
    EXPECT_NE(twice.error.find("port pts/3 is given more than once"), std::string::npos) << twice.error;
}

TEST_F(QlflashChoosePortsTest, AllAndDefault_TheAdaptersThatOpenOrAMessageNamingTheSerialPorts) {
    serial.Add(u"ttyS0");
    serial.Add(u"ttyACM0");
    Options all;
    all.all = true;
    // With the last argument 3, --all gives three ports ending in USB2; with 0, it fails.
    const auto three = ChoosePorts(all, serial, 3);
    ASSERT_TRUE(three.ok);
    ASSERT_EQ(three.ports.size(), 3u);
    EXPECT_EQ(three.ports[2].shown, "USB2");
    EXPECT_FALSE(ChoosePorts(all, serial, 0).ok);

    // With no options, only the first adapter, USB0, is chosen, even when two exist.
    const auto first = ChoosePorts(Options{}, serial, 2);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.ports.size(), 1u);
    EXPECT_EQ(first.ports[0].shown, "USB0");
    EXPECT_TRUE(first.ports[0].hid);

    // With no adapters and no port named, the error lists the serial ports sorted, ttyACM0 before
    // ttyS0 though added after it.
    const auto none = ChoosePorts(Options{}, serial, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "no HID link adapter found; name a serial port with --port (serial ports: ttyACM0, ttyS0)");
}

}  // namespace
}  // namespace qlflash
