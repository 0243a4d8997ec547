// The real worker thread against the in-process emulator behind virtual ports: interface-thread
// resets racing worker passes, and stopping a worker that is busy reopening a lost adapter.
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "emulator/serial_line.h"
#include "link/esc_link.h"
#include "link/memory_file.h"
#include "platform/controls.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/recording_controls.h"
#include "platform/sim/recording_window.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace testing_support;

constexpr char16_t kVersionA16[] = u"KORVA MultiCopter PCU, F/W Version A16";

struct ThreadedLink {
    ThreadedLink() : serial(platform::SystemClock()), hid(platform::SystemClock()) {
        platform::Services services;
        services.clock = &platform::SystemClock();
        services.serialPorts = &serial;
        services.hidBus = &hid;
        link = std::make_unique<ESCLink>(services);
        link->m_pInfoText = &infoText;
        link->m_pLineLabel = &lineLabel;
        link->m_pStatusLog = &statusLog;
    }
    ~ThreadedLink() {
        link->SetWorkerRunning(false);
        link.reset();
    }

    void Name(const std::u16string& name, bool hidLink) {
        for (std::size_t i = 0; i < name.size(); ++i) link->m_portName[i] = name[i];
        link->m_useHidLink = hidLink ? 1 : 0;
    }

    platform::sim::FakeSerialPorts serial;
    platform::sim::FakeHidBus hid;
    platform::CStatic infoText;
    platform::CStatic lineLabel;
    platform::sim::RecordingListBox statusLog;
    std::unique_ptr<ESCLink> link;
};

TEST(LinkThreadsTest, ResetsFromTheInterfaceThreadWhileTheWorkerRuns_LeaveALinkThatConnects) {
    emulator::Pcu device;
    emulator::SerialLine line(device);
    ThreadedLink fixture;
    auto port = fixture.serial.Add(u"COM3");
    port->AttachPeer(&line);
    fixture.Name(u"COM3", false);
    auto& link = *fixture.link;
    link.ResetLink();
    ASSERT_TRUE(link.OpenPort());
    device.PowerOn(platform::SystemClock().Microseconds());
    port->PeerChanged();
    ASSERT_TRUE(WaitFor([&] { return fixture.infoText.GetWindowText() == kVersionA16; }));

    // The Reset command, again and again, while the worker talks to the device.
    for (int round = 0; round < 40; ++round) {
        if (link.ResetLink()) link.OpenPort();
        device.PowerOn(platform::SystemClock().Microseconds());  // greets the reopened port
        port->PeerChanged();
    }
    ASSERT_TRUE(WaitFor([&] { return fixture.lineLabel.GetWindowText() == u"On-line"; }));
    EXPECT_EQ(fixture.infoText.GetWindowText(), kVersionA16);
    EXPECT_EQ(link.m_mode.load(), ModeReady);
}

TEST(LinkThreadsTest, StopWhileReopeningALostAdapter_EndsWithoutWaitingOutTheAttempts) {
    emulator::Pcu device;
    emulator::HidLinkAdapter adapter(device);
    ThreadedLink fixture;
    auto plugged = fixture.hid.Add(u"/dev/hidraw0");
    plugged->AttachPeer(&adapter);
    auto& link = *fixture.link;
    link.SelectPort(u"USB0");  // opens the adapter and queues its set-up byte
    ASSERT_TRUE(WaitFor([&] { return adapter.SetUp(); }));
    device.PowerOn(platform::SystemClock().Microseconds());
    plugged->PeerChanged();
    ASSERT_TRUE(WaitFor([&] { return fixture.lineLabel.GetWindowText() == u"On-line"; }));

    // Unplugged: the worker goes off line after a second and starts its 15 attempts (3 s).
    plugged->Set(platform::sim::HidFault::Removed);
    ASSERT_TRUE(WaitFor([&] {
        auto added = fixture.statusLog.AddedHistory();
        return std::find(added.begin(), added.end(), u"ESC off-lined.") != added.end();
    }));
    const int enumerationsAtStop = fixture.hid.EnumerationCalls();
    link.SetWorkerRunning(false);
    EXPECT_EQ(link.m_hThread, nullptr);
    // At most the attempt under way when the stop came was finished.
    EXPECT_LE(fixture.hid.EnumerationCalls(), enumerationsAtStop + 1);
}

// A HID link on line, whose adapter is then unplugged: the worker goes off line and starts its
// 15 attempts, 200 ms apart, to open it again.
struct LostAdapter {
    LostAdapter() {
        plugged = fixture.hid.Add(u"/dev/hidraw0");
        plugged->AttachPeer(&adapter);
        fixture.serial.Add(u"COM3");
        link.m_hMainWnd = &window;
        std::vector<std::uint8_t> file = {32, 0, 9, 0, 0x10, 0x34, 0x10, 0x02, 0x05};
        file.resize(file.size() + 64, 0x5A);
        MemoryFile memory(file);
        EXPECT_TRUE(link.ReadUpgradeFile(&memory));
    }

    bool Offline() const {
        const auto added = fixture.statusLog.AddedHistory();
        return std::find(added.begin(), added.end(), u"ESC off-lined.") != added.end();
    }

    // True once the device was on line, lost, and the worker's attempts to reopen are under way.
    bool ReopenUnderWay() {
        link.SelectPort(u"USB0");  // opens the adapter and queues its set-up byte
        if (!WaitFor([&] { return adapter.SetUp(); })) return false;
        device.PowerOn(platform::SystemClock().Microseconds());
        plugged->PeerChanged();
        if (!WaitFor([&] { return fixture.lineLabel.GetWindowText() == u"On-line"; })) return false;
        plugged->Set(platform::sim::HidFault::Removed);
        if (!WaitFor([&] { return Offline(); })) return false;
        const int atOffline = fixture.hid.EnumerationCalls();
        return WaitFor([&] { return fixture.hid.EnumerationCalls() > atOffline; });
    }

    emulator::Pcu device;
    emulator::HidLinkAdapter adapter{device};
    platform::sim::RecordingWindow window;
    ThreadedLink fixture;
    ESCLink& link = *fixture.link;
    std::shared_ptr<platform::sim::FakeHidInterface> plugged;
};

TEST(LinkThreadsTest, InterfaceThreadCallsWhileTheWorkerReopensALostAdapter_ReturnWithinTheirLimits) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        milliseconds limit;
        std::function<void(LostAdapter&)> call;
        std::function<void(LostAdapter&)> afterwards;  // what the call left behind
    };
    const Case cases[] = {
        {"a download: the claim waits its 500 ms for a link that is not ready", milliseconds(1500),
         [](LostAdapter& lost) { EXPECT_FALSE(lost.link.StartDownload()); },
         [](LostAdapter& lost) {
             const auto posted = lost.window.Posted();
             ASSERT_GE(posted.size(), 2u);
             EXPECT_EQ(posted[posted.size() - 2], (platform::sim::PostedMessage{WM_LINK_STATE, 0, 0}));
             EXPECT_EQ(posted.back(), (platform::sim::PostedMessage{WM_LINK_STATE, 1, 0})) << "try again";
         }},
        {"a reset", milliseconds(kClaimLimitMs), [](LostAdapter& lost) { EXPECT_TRUE(lost.link.ResetLink()); },
         [](LostAdapter& lost) {
             // The worker has left its attempts: the adapter plugged back in and opened by the
             // interface thread is served, and the device comes on line again.
             lost.plugged->Set(platform::sim::HidFault::Removed, false);
             ASSERT_TRUE(lost.link.OpenPort());
             lost.device.PowerOn(platform::SystemClock().Microseconds());
             lost.plugged->PeerChanged();
             EXPECT_TRUE(WaitFor([&] { return lost.fixture.lineLabel.GetWindowText() == u"On-line"; }));
         }},
        {"another port", milliseconds(kClaimLimitMs), [](LostAdapter& lost) { lost.link.SelectPort(u"COM3"); },
         [](LostAdapter& lost) {
             // The worker serves the new port: it answers a greeting there.
             auto com = lost.fixture.serial.Device(u"COM3");
             com->Deliver({0x13});
             EXPECT_TRUE(WaitFor([&] { return com->Written() == std::vector<std::uint8_t>{0xF7}; }));
         }},
        {"a stop", milliseconds(kWorkerStopLimitMs / 2),
         [](LostAdapter& lost) { EXPECT_TRUE(lost.link.SetWorkerRunning(false)); },
         [](LostAdapter& lost) { EXPECT_EQ(lost.link.m_hThread, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LostAdapter lost;
        ASSERT_TRUE(lost.ReopenUnderWay());
        const auto start = Clock::now();
        c.call(lost);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_LT(took, c.limit) << "took " << took.count() << " ms";
        c.afterwards(lost);
    }
}

}  // namespace
