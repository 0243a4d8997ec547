// The reasons the fake providers give for a refused open and what they tell of their ports;
// the defaults of the provider interfaces; the Windows backend's naming rules, which are plain
// text rules and so are checked on every build.
#include "platform/common/windows_names.h"
#include "platform/hid.h"
#include "platform/serial.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/manual_clock.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::OpenError;
using platform::OpenFailure;
using platform::sim::FakeHidBus;
using platform::sim::FakeHidInterface;
using platform::sim::FakeSerialDevice;
using platform::sim::FakeSerialPorts;
using platform::sim::HidFault;
using platform::sim::SerialFault;

// Builds an OpenError from a reason and optional message and holder name, both empty by default.
OpenError Error(OpenFailure reason, std::string systemMessage = {}, std::string heldBy = {}) {
    OpenError error;
    error.reason = reason;
    error.systemMessage = std::move(systemMessage);
    error.heldBy = std::move(heldBy);
    return error;
}

// Compares field by field, so a failure names the field that differs.
void ExpectSameError(const OpenError& actual, const OpenError& expected) {
    EXPECT_EQ(actual.reason, expected.reason);
    EXPECT_EQ(actual.systemMessage, expected.systemMessage);
    EXPECT_EQ(actual.heldBy, expected.heldBy);
}

// Every refusal must fill every field of the error, which starts out stale so any field left alone
// shows.
TEST(FakeSerialPortsOpen, EachRefusalGivesItsReason) {
    struct Case {
        const char* what;
        std::function<void(FakeSerialPorts&, FakeSerialDevice&)> arrange;
        std::u16string name;
        OpenError expected;
    };
    const OpenError denied = Error(OpenFailure::PermissionDenied, "Access is denied.");
    // Removal outranks a set error, a set error outranks OpenFails, and OpenFails alone gives
    // Other with empty text.
    const Case cases[] = {
        {"a name never added", [](FakeSerialPorts&, FakeSerialDevice&) {}, u"COM9", Error(OpenFailure::NotFound)},
        {"removed", [](FakeSerialPorts&, FakeSerialDevice& d) { d.Set(SerialFault::Removed); }, u"COM3",
         Error(OpenFailure::NotFound)},
        {"open fails", [](FakeSerialPorts&, FakeSerialDevice& d) { d.Set(SerialFault::OpenFails); }, u"COM3",
         Error(OpenFailure::Other)},
        {"an error set", [&](FakeSerialPorts&, FakeSerialDevice& d) { d.SetOpenError(denied); }, u"COM3", denied},
        {"an error set, and open fails",
         [&](FakeSerialPorts&, FakeSerialDevice& d) {
             d.Set(SerialFault::OpenFails);
             d.SetOpenError(Error(OpenFailure::Busy, "in use", "minicom (pid 4711)"));
         },
         u"COM3", Error(OpenFailure::Busy, "in use", "minicom (pid 4711)")},
        {"an error set, and removed",
         [&](FakeSerialPorts&, FakeSerialDevice& d) {
             d.SetOpenError(denied);
             d.Set(SerialFault::Removed);
         },
         u"COM3", Error(OpenFailure::NotFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sim::ManualClock clock;
        FakeSerialPorts ports(clock);
        // COM3 is the only port added; COM9 tests a name that was never added.
        const auto device = ports.Add(u"COM3");
        c.arrange(ports, *device);
        // Stale values in all three fields prove Open overwrites each of them, clearing those the
        // case leaves empty.
        OpenError error = Error(OpenFailure::Busy, "stale", "stale");
        EXPECT_EQ(ports.Open(c.name, error), nullptr);
        ExpectSameError(error, c.expected);
        // No refused open may leave the device open.
        EXPECT_FALSE(device->IsOpen());
    }
}

// A set error refuses the open until it is cleared; an open port then refuses a second open as
// Busy.
TEST(FakeSerialPortsOpen, OpenPortIsBusy_AndAClearedErrorLetsItOpen) {
    platform::sim::ManualClock clock;
    FakeSerialPorts ports(clock);
    const auto device = ports.Add(u"COM3");
    device->SetOpenError(Error(OpenFailure::PermissionDenied));
    EXPECT_EQ(ports.Open(u"COM3"), nullptr);
    device->SetOpenError(OpenError{});

    OpenError error = Error(OpenFailure::Other, "stale");
    const auto port = ports.Open(u"COM3", error);
    ASSERT_NE(port, nullptr);
    // A successful open resets the error to its default, dropping the stale text.
    ExpectSameError(error, OpenError{});
    EXPECT_EQ(ports.Open(u"COM3", error), nullptr);
    EXPECT_EQ(error.reason, OpenFailure::Busy);
    // Only the successful open is counted on the device.
    EXPECT_EQ(device->OpenCount(), 1);
    // Every try is recorded by name, the refused ones too: three tries, one open.
    EXPECT_EQ(ports.OpenedNames(), (std::vector<std::u16string>{u"COM3", u"COM3", u"COM3"}));
}

// The provider interface's defaults: names are returned as typed, details list present ports with
// names only, and no port has other holders.
TEST(FakeSerialPortsOpen, InterfaceDefaults_NameAsTypedNamesOnlyNoHolders) {
    platform::sim::ManualClock clock;
    FakeSerialPorts ports(clock);
    ports.Add(u"COM3");
    ports.Add(u"COM12")->Set(SerialFault::Removed);
    ports.Add(u"ttyUSB0");
    platform::SerialPortProvider& provider = ports;

    // The default canonical name is the input unchanged, prefix and lower case included.
    EXPECT_EQ(provider.CanonicalName(u"\\\\.\\com3"), u"\\\\.\\com3");
    const std::vector<platform::SerialPortDetails> details = provider.ListPortDetails();
    // The removed COM12 is left out; the others keep the order they were added in.
    ASSERT_EQ(details.size(), 2U);
    EXPECT_EQ(details[0].name, u"COM3");
    EXPECT_EQ(details[1].name, u"ttyUSB0");
    for (const platform::SerialPortDetails& port : details) {
        EXPECT_TRUE(port.devicePath.empty());
        EXPECT_TRUE(port.driver.empty());
        EXPECT_EQ(port.usbVendorId, 0);
        EXPECT_TRUE(port.links.empty());
    }
    EXPECT_TRUE(provider.OtherHolders(u"COM3").empty());
}

// A peer whose only part in these tests is its identity.
class IdentityPeer final : public platform::sim::HidPeer {
public:
    // A peer that gives fixed attributes and 65-byte reports, takes no output and sends no input.
    explicit IdentityPeer(platform::HidAttributes attributes) : m_attributes(attributes) {}
    platform::HidAttributes Attributes() const override { return m_attributes; }
    std::optional<platform::HidCaps> Caps() const override { return platform::HidCaps{65, 65}; }
    bool ReceiveOutputReport(const std::uint8_t*, std::size_t, platform::Micros) override { return false; }
    std::optional<std::vector<std::uint8_t>> NextInputReport(platform::Micros) override { return std::nullopt; }
    std::optional<platform::Micros> NextReportDue() const override { return std::nullopt; }

private:
    platform::HidAttributes m_attributes;
};

// The HID bus's refusals follow the serial rules, with an adapter held elsewhere reported as Busy.
TEST(FakeHidBusOpen, EachRefusalGivesItsReason) {
    struct Case {
        const char* what;
        std::function<void(FakeHidInterface&)> arrange;
        std::u16string path;
        OpenError expected;
    };
    const OpenError denied = Error(OpenFailure::PermissionDenied, "Access is denied.");
    const Case cases[] = {
        {"a path never added", [](FakeHidInterface&) {}, u"/dev/hidraw9", Error(OpenFailure::NotFound)},
        {"removed", [](FakeHidInterface& i) { i.Set(HidFault::Removed); }, u"/dev/hidraw0",
         Error(OpenFailure::NotFound)},
        {"held elsewhere", [](FakeHidInterface& i) { i.Set(HidFault::HeldElsewhere); }, u"/dev/hidraw0",
         Error(OpenFailure::Busy)},
        {"an error set", [&](FakeHidInterface& i) { i.SetOpenError(denied); }, u"/dev/hidraw0", denied},
        {"an error set, and removed",
         [&](FakeHidInterface& i) {
             i.SetOpenError(denied);
             i.Set(HidFault::Removed);
         },
         u"/dev/hidraw0", Error(OpenFailure::NotFound)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sim::ManualClock clock;
        FakeHidBus bus(clock);
        const auto target = bus.Add(u"/dev/hidraw0");
        c.arrange(*target);
        // Stale values in each field show any field Open fails to overwrite.
        OpenError error = Error(OpenFailure::Other, "stale", "stale");
        EXPECT_EQ(bus.Open(c.path, error), nullptr);
        ExpectSameError(error, c.expected);
        EXPECT_FALSE(target->IsOpen());
    }
}

// Same rule as the serial ports: a cleared error lets the open through, and a second open of an
// open interface is Busy.
TEST(FakeHidBusOpen, OpenInterfaceIsBusy_AndAClearedErrorLetsItOpen) {
    platform::sim::ManualClock clock;
    FakeHidBus bus(clock);
    const auto target = bus.Add(u"/dev/hidraw0");
    target->SetOpenError(Error(OpenFailure::Other, "Input/output error"));
    EXPECT_EQ(bus.Open(u"/dev/hidraw0"), nullptr);
    target->SetOpenError(OpenError{});

    OpenError error = Error(OpenFailure::Other, "stale");
    const auto device = bus.Open(u"/dev/hidraw0", error);
    ASSERT_NE(device, nullptr);
    ExpectSameError(error, OpenError{});
    EXPECT_EQ(bus.Open(u"/dev/hidraw0", error), nullptr);
    EXPECT_EQ(error.reason, OpenFailure::Busy);
    EXPECT_EQ(target->OpenCount(), 1);
}

// InterfaceDetails counts only present interfaces, in the order added; the removed one is skipped,
// so index 1 is /dev/hidraw2.
TEST(FakeHidBusDetails, PresentInterfacesInOrder_WithAttributesSerialNumberAndProduct) {
    platform::sim::ManualClock clock;
    FakeHidBus bus(clock);
    const auto adapter = bus.Add(u"/dev/hidraw0");
    adapter->SetSerialNumber(u"KL-0042");
    adapter->SetProduct(u"PCU Link");
    const auto removed = bus.Add(u"/dev/hidraw1");
    removed->Set(HidFault::Removed);
    const auto other = bus.Add(u"/dev/hidraw2");
    other->SetAttributes({0x1234, 0x5678});
    const auto emulated = bus.Add(u"/dev/hidraw3");
    // These attributes are hidden by the peer attached below, whose identity the bus reports
    // instead.
    emulated->SetAttributes({0x1111, 0x2222});
    IdentityPeer peer({0x10C4, 0x8300});
    emulated->AttachPeer(&peer);

    struct Expected {
        std::u16string path;
        std::uint16_t vendor, product;
        std::u16string serialNumber, productName;
    };
    // An interface with no attributes set reports 0x10C4/0x82FC; serial number and product are
    // empty unless set.
    const Expected expected[] = {
        {u"/dev/hidraw0", 0x10C4, 0x82FC, u"KL-0042", u"PCU Link"},
        {u"/dev/hidraw2", 0x1234, 0x5678, u"", u""},
        {u"/dev/hidraw3", 0x10C4, 0x8300, u"", u""},  // the peer's identity
    };
    for (std::uint32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        platform::HidInterfaceDetails details;
        // A stale serial number shows that details are overwritten, not merged.
        details.serialNumber = u"stale";
        ASSERT_TRUE(bus.InterfaceDetails(index, details));
        EXPECT_EQ(details.path, expected[index].path);
        EXPECT_EQ(details.vendorId, expected[index].vendor);
        EXPECT_EQ(details.productId, expected[index].product);
        EXPECT_EQ(details.serialNumber, expected[index].serialNumber);
        EXPECT_EQ(details.product, expected[index].productName);
        std::u16string path;
        ASSERT_TRUE(bus.InterfacePath(index, path));
        EXPECT_EQ(path, details.path) << "InterfaceDetails counts as InterfacePath does";
    }
    platform::HidInterfaceDetails details;
    // Three present interfaces, so index 3 is past the end.
    EXPECT_FALSE(bus.InterfaceDetails(3, details));
}

// A bus that knows paths only: what the interface's own InterfaceDetails makes of it.
class PathsOnlyBus final : public platform::HidBus {
public:
    bool InterfacePath(std::uint32_t index, std::u16string& path) override {
        if (index >= m_paths.size()) return false;
        path = m_paths[index];
        return true;
    }
    using HidBus::Open;
    std::unique_ptr<platform::HidDevice> Open(std::u16string_view path, OpenError& error) override {
        // The path is recorded so the test can see that the plain Open reached this one.
        lastOpened = std::u16string(path);
        error = Error(OpenFailure::PermissionDenied, "denied");
        return nullptr;
    }

    std::u16string lastOpened;

private:
    std::vector<std::u16string> m_paths{u"/dev/hidraw4", u"/dev/hidraw7"};
};

// HidBus's own InterfaceDetails fills in the path and clears vendor, product and serial number;
// its plain Open calls the reasoned one with the same path.
TEST(HidBusDefaults, DetailsArePathOnly_AndThePlainOpenAsksTheReasonedOne) {
    PathsOnlyBus bus;
    platform::HidInterfaceDetails details;
    details.vendorId = 0x9999;
    details.serialNumber = u"stale";
    ASSERT_TRUE(bus.InterfaceDetails(1, details));
    EXPECT_EQ(details.path, u"/dev/hidraw7");
    // The stale vendor ID of 0x9999 is reset to 0.
    EXPECT_EQ(details.vendorId, 0);
    EXPECT_EQ(details.productId, 0);
    EXPECT_TRUE(details.serialNumber.empty());
    EXPECT_FALSE(bus.InterfaceDetails(2, details));

    EXPECT_EQ(bus.Open(u"/dev/hidraw4"), nullptr);
    EXPECT_EQ(bus.lastOpened, u"/dev/hidraw4");
}

// The "\\.\" prefix is always removed, and "com" followed only by digits is upper-cased; any other
// name keeps its case, and a "\\?\" prefix is left in place.
TEST(WindowsNames, TypedComPortNames_BecomeWhatOpenTakes) {
    struct Case {
        std::u16string typed;
        std::u16string canonical;
    };
    const Case cases[] = {
        {u"\\\\.\\COM12", u"COM12"},
        {u"\\\\.\\com12", u"COM12"},
        {u"com3", u"COM3"},
        {u"Com10", u"COM10"},
        {u"COM3", u"COM3"},
        {u"\\\\.\\CNCA0", u"CNCA0"},  // the prefix goes whatever the name: Open puts it back
        {u"com", u"com"},
        {u"com3a", u"com3a"},
        {u"comx", u"comx"},
        {u"ttyUSB0", u"ttyUSB0"},
        {u"\\\\?\\COM3", u"\\\\?\\COM3"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.typed));
        EXPECT_EQ(platform::CanonicalComPortName(c.typed), c.canonical);
    }
}

// Vendor and product IDs are read from "vid_" and "pid_" with exactly four hex digits each, in any
// letter case; a path without both is not matched.
TEST(WindowsNames, UsbIdsOfHidDevicePaths) {
    struct Case {
        std::u16string path;
        bool found;
        std::uint16_t vendor, product;
    };
    const Case cases[] = {
        {u"\\\\?\\hid#vid_10c4&pid_82fc#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x10C4,
         0x82FC},
        {u"\\\\?\\HID#VID_10C4&PID_82FC&MI_00#8&2f0e0e1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x10C4,
         0x82FC},
        {u"\\\\?\\hid#Vid_AbCd&Pid_0001#1", true, 0xABCD, 0x0001},
        {u"\\\\?\\hid#vid_10c4#1", false, 0, 0},           // no product ID
        {u"\\\\?\\hid#vid_10g4&pid_82fc#1", false, 0, 0},  // not hexadecimal
        {u"\\\\?\\hid#vid_10c&pid_82fc", false, 0, 0},     // three digits only
        {u"\\\\?\\hid#vid_10c4&pid_82f", false, 0, 0},     // cut short
        {u"\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&000205ac_pid&024f#9", false, 0, 0},
        {u"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.path));
        // 0x7777 is preset so the test can see the outputs left alone when nothing is found.
        std::uint16_t vendor = 0x7777;
        std::uint16_t product = 0x7777;
        EXPECT_EQ(platform::UsbIdsFromDevicePath(c.path, vendor, product), c.found);
        EXPECT_EQ(vendor, c.found ? c.vendor : 0x7777) << "left unchanged when not found";
        EXPECT_EQ(product, c.found ? c.product : 0x7777);
    }
}

}  // namespace
