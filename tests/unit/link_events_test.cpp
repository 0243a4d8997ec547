// What the link tells its observer beside its controls: why a port did not open, which adapter a
// port name means; and its wire tap, which sees every byte written and read, echo marked.
#include "channel/channel.h"
#include "support/link_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

using namespace testing_support;
using ::testing::ElementsAre;

namespace {

// Checks what the link reports besides its controls: the LinkEvent it sends its observer when a
// port is selected, carrying the reason, system message and holder of a failed open, and the bytes
// its wire tap sees. RecordingObserver keeps every event in arrival order. LinkOpenEventTest
// installs it on the fixture's link after attaching the controls, so LastOpen can search back for
// the newest open outcome. HidLinkIndexOf is checked on its own against names that must map to an
// adapter index or to -1. RecordingTap is set on a Channel's link before a whole update, and its
// split of written, read and echoed bytes is compared with what the emulated device received and
// sent.
class RecordingObserver final : public LinkObserver {
public:
    void OnLinkEvent(const LinkEvent& event) override { events.push_back(event); }
    std::vector<LinkEvent> events;
};

class LinkOpenEventTest : public LinkFixture {
protected:
    LinkOpenEventTest() {
        AttachControls();
        // Set straight on the link's member, so every event the link raises after this point lands
        // in observer.events.
        link->m_pObserver = &observer;
    }
    // The last PortOpened or PortNotOpened event.
    const LinkEvent* LastOpen() const {
        // Walks from the newest event backwards, so after several SelectPort calls in one test the
        // outcome of the last call is returned, and other event kinds in between are skipped.
        for (auto at = observer.events.rbegin(); at != observer.events.rend(); ++at) {
            if (at->kind == LinkEvent::Kind::PortOpened || at->kind == LinkEvent::Kind::PortNotOpened) return &*at;
        }
        // Null when no open outcome was raised at all, which is why callers ASSERT_NE before
        // dereferencing.
        return nullptr;
    }
    RecordingObserver observer;
};

TEST(HidLinkIndexTest, UsbAndANumber_NameTheAdapters) {
    // Only "USB" followed by a decimal number from 0 to 63 with no leading zero gives an index.
    // USB63 gives 63, while USB64 and USB01 give -1, and so do a lower-case name, a prefix, a
    // suffix, a missing number, another port name or an empty name.
    const std::vector<std::pair<std::u16string, int>> cases{
        {u"USB0", 0}, {u"USB1", 1},  {u"USB12", 12},   {u"USB63", 63}, {u"USB64", -1}, {u"USB01", -1},
        {u"USB", -1}, {u"usb0", -1}, {u"ttyUSB0", -1}, {u"USB0a", -1}, {u"COM3", -1},  {u"", -1},
    };
    // The name is printed as UTF-8 so that a failing row can be identified.
    for (const auto& [name, index] : cases) EXPECT_EQ(ESCLink::HidLinkIndexOf(name), index) << platform::ToUtf8(name);
}

TEST_F(LinkOpenEventTest, SerialPortThatDoesNotOpen_TellsTheReasonAndLogsTheSameLine) {
    struct Case {
        std::u16string port;
        std::function<void(platform::sim::FakeSerialDevice&)> arrange;  // null: the port is not there
        platform::OpenError expected;
    };
    // The first row adds no device, so the open fails with NotFound. The next two expect back
    // exactly the error the device was told to give. The last breaks the settings read, and that
    // must come out as NotSerial with both texts empty.
    const std::vector<Case> cases{
        {u"ttyUSB7", nullptr, {platform::OpenFailure::NotFound, {}, {}}},
        {u"ttyUSB8",
         [](auto& port) {
             port.SetOpenError({platform::OpenFailure::PermissionDenied, "Permission denied", {}});
         },
         {platform::OpenFailure::PermissionDenied, "Permission denied", {}}},
        {u"ttyUSB9",
         [](auto& port) {
             port.SetOpenError({platform::OpenFailure::Busy, "Device busy", "minicom (pid 9)"});
         },
         {platform::OpenFailure::Busy, "Device busy", "minicom (pid 9)"}},
        {u"ttyUSB10",
         [](auto& port) { port.Set(platform::sim::SerialFault::GetSettingsFails); },
         {platform::OpenFailure::NotSerial, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.port));
        // A device is added only for rows with an arrange step, and arrange configures the device
        // that Add returns.
        if (c.arrange) c.arrange(*serial.Add(c.port));
        // Cleared for each row so that LastOpen cannot return the previous row's event.
        observer.events.clear();
        link->SelectPort(c.port);
        const LinkEvent* open = LastOpen();
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->kind, LinkEvent::Kind::PortNotOpened);
        EXPECT_EQ(open->openError.reason, c.expected.reason);
        // The system message is compared only when one is expected, so an empty expectation
        // accepts any text the platform gives for NotFound or NotSerial.
        if (!c.expected.systemMessage.empty()) {
            EXPECT_EQ(open->openError.systemMessage, c.expected.systemMessage);
        }
        EXPECT_EQ(open->openError.heldBy, c.expected.heldBy);
        // The log line names only the port, whatever the reason; the reason itself reaches only
        // the observer.
        EXPECT_EQ(Log().back(), u"Can not open " + c.port + u".");
    }
}

TEST_F(LinkOpenEventTest, LongPortName_IsHeldWholeAndOpened) {
    // A long name with slashes and dashes must be kept whole, as both PortName and the ready log
    // line show.
    const std::u16string name = u"serial/by-id/usb-Quelo_Link_Adapter_0001-if00-port0";
    serial.Add(name);
    link->SelectPort(name);
    EXPECT_EQ(link->PortName(), name);
    EXPECT_TRUE(serial.Device(name)->IsOpen());
    ASSERT_NE(LastOpen(), nullptr);
    EXPECT_EQ(LastOpen()->kind, LinkEvent::Kind::PortOpened);
    EXPECT_EQ(Log().back(), name + u" standby ready.");
}

TEST_F(LinkOpenEventTest, UsbNumbers_OpenTheAdaptersThatOpenInBusOrder) {
    // Adapters are added in bus order, and the first one refuses to open with PermissionDenied.
    auto held = hid.Add(u"/dev/hidraw0");
    held->SetOpenError({platform::OpenFailure::PermissionDenied, "Permission denied", {}});
    auto first = hid.Add(u"/dev/hidraw1");
    auto second = hid.Add(u"/dev/hidraw2");

    // USB1 counts only adapters that open: index 0 is hidraw1 and index 1 is hidraw2. So hidraw2
    // is opened, hidraw1 stays closed, and m_hidIndex keeps the number taken from the name.
    link->SelectPort(u"USB1");
    EXPECT_EQ(link->m_hidIndex, 1);
    EXPECT_TRUE(second->IsOpen());
    EXPECT_FALSE(first->IsOpen());
    ASSERT_NE(LastOpen(), nullptr);
    EXPECT_EQ(LastOpen()->kind, LinkEvent::Kind::PortOpened);

    // No third adapter that opens: the one that does not open tells why.
    link->SelectPort(u"USB2");
    ASSERT_NE(LastOpen(), nullptr);
    EXPECT_EQ(LastOpen()->kind, LinkEvent::Kind::PortNotOpened);
    // The reason is the refusing adapter's PermissionDenied rather than NotFound, because an
    // adapter was present but did not open.
    EXPECT_EQ(LastOpen()->openError.reason, platform::OpenFailure::PermissionDenied);
}

TEST_F(LinkOpenEventTest, NoAdapterAtAll_NotFound) {
    // With no HID adapter added, USB0 has nothing to count and the outcome is NotFound.
    link->SelectPort(u"USB0");
    ASSERT_NE(LastOpen(), nullptr);
    EXPECT_EQ(LastOpen()->kind, LinkEvent::Kind::PortNotOpened);
    EXPECT_EQ(LastOpen()->openError.reason, platform::OpenFailure::NotFound);
}

// Records what the tap sees.
class RecordingTap final : public LinkWireTap {
public:
    void OnWire(Direction direction, platform::Micros at, const std::uint8_t* bytes, int count,
                const bool* echo) override {
        // Timestamps must never go backwards across calls. Each call counts as one write or one
        // read, and each byte goes into exactly one of out, echoed or in.
        EXPECT_GE(at, lastAt);
        lastAt = at;
        for (int i = 0; i < count; ++i) {
            if (direction == Direction::Out) {
                out.push_back(bytes[i]);
            } else if (echo != nullptr && echo[i]) {
                echoed.push_back(bytes[i]);
            } else {
                in.push_back(bytes[i]);
            }
        }
        (direction == Direction::Out ? writes : reads) += 1;
    }
    channel::Bytes out, in, echoed;
    int writes = 0, reads = 0;
    platform::Micros lastAt = 0;
};

TEST(LinkWireTapTest, WholeUpdate_OutIsWhatTheDeviceReceivedInIsWhatItSentAndTheEchoIsMarked) {
    // Each transport gets its own channel and tap, so counts never carry over from one transport
    // to the next.
    for (const auto transport : {channel::Transport::Serial, channel::Transport::SerialEcho, channel::Transport::Hid}) {
        SCOPED_TRACE(channel::NameOf(transport));
        emulator::PcuConfig config;
        config.blockSize = 64;
        config.refusals = {{2, 1}};
        channel::Channel channel(transport, std::move(config), channel::MakeUpgradeFile(64, 3));
        RecordingTap tap;
        // Set before OpenPowerOnAndUpdate so the tap sees the traffic from the open onwards.
        channel.Link().m_pWireTap = &tap;
        const auto outcome = channel.OpenPowerOnAndUpdate(30'000'000);
        ASSERT_TRUE(outcome.completed) << channel.Breach();
        EXPECT_GT(tap.writes, 0);
        EXPECT_GT(tap.reads, 0);
        if (transport == channel::Transport::Hid) {
            // The adapter's own set-up byte goes first and never reaches the device.
            ASSERT_FALSE(tap.out.empty());
            EXPECT_EQ(channel::Bytes(tap.out.begin() + 1, tap.out.end()), channel.Device().ReceivedFromPc());
        } else {
            EXPECT_EQ(tap.out, channel.Device().ReceivedFromPc());
        }
        // Only a count can be compared here, because SentToPc gives a number. Echoed bytes are
        // kept out of in, so the count must match exactly.
        EXPECT_EQ(tap.in.size(), channel.Device().SentToPc());
        // On the echoing line every byte written comes back, and is marked.
        EXPECT_EQ(tap.echoed, transport == channel::Transport::SerialEcho ? tap.out : channel::Bytes{});
    }
}

}  // namespace
