// The worker's wait: a pass waits until the first of bytes on the port, bytes that may be
// written, the next deadline or a wake-up, and then answers in that same pass. The manual clock
// ends every wait exactly at its end (wait step 0), so each wait is checked to the microsecond.
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "emulator/serial_line.h"
#include "link/memory_file.h"
#include "support/link_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Waits = std::vector<platform::Micros>;

class LinkWaitTest : public LinkFixture {
protected:
    LinkWaitTest() { AttachControls(); }

    // From here every wait runs to its end, and is recorded afresh.
    void ExactWaits() {
        clock.SetWaitStep(0);
        clock.ClearWaits();
    }

    int TimesOffline() const {
        const auto added = statusLog.AddedHistory();
        return static_cast<int>(std::count(added.begin(), added.end(), u"ESC off-lined."));
    }

    // A COM device that has greeted and been answered: ModeConnect with the silence rule armed.
    std::shared_ptr<platform::sim::FakeSerialDevice> GreetedCom() {
        auto device = OpenCom();
        DeviceSays(device, {0x13});
        EXPECT_EQ(device->Written(), Bytes({0xF7}));
        UseUpWakeUps();
        device->ClearWritten();
        return device;
    }

    // A connected and identified COM device: ModeReady with nothing due before the keep-alive.
    std::shared_ptr<platform::sim::FakeSerialDevice> IdentifiedCom() {
        auto device = ConnectCom();
        link->WorkerPass();  // the identity query goes out
        EXPECT_EQ(device->Written(), Bytes({0x27}));
        DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
        EXPECT_EQ(link->m_mode, ModeReady);
        EXPECT_EQ(link->m_identifyPending, 0);
        UseUpWakeUps();
        device->ClearWritten();
        return device;
    }

    void LoadImage() {
        Bytes file = {32, 0, 9, 0, 0x10, 0x34, 0x10, 0x02, 0x05};
        file.resize(file.size() + 32, 0x5A);
        MemoryFile memory(file);
        ASSERT_TRUE(link->ReadUpgradeFile(&memory));
    }
};

TEST_F(LinkWaitTest, ByteOnASerialLine_EndsTheWaitWhenDueAndIsAnsweredInThatPass) {
    emulator::PcuConfig config;
    config.lineTiming = true;
    emulator::Pcu device(config);
    emulator::SerialLine line(device);
    serial.Add(u"COM3")->AttachPeer(&line);
    auto port = OpenCom();
    ASSERT_EQ(link->m_mode, ModeConnect);
    UseUpWakeUps();
    ExactWaits();

    const auto start = clock.Microseconds();
    device.PowerOn(start);
    const auto greeting = line.NextDueToPc();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(*greeting - start, 521u);  // one byte at 19200 baud: 520.8 us
    link->WorkerPass();
    EXPECT_EQ(clock.Waits(), Waits({521}));
    EXPECT_EQ(port->Writes(), (std::vector<Bytes>{{0xF7}}));

    // The 0xF7 crosses the line, and the device's 0xFA crosses it back.
    const auto confirmation = line.NextDueToPc();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(*confirmation - *greeting, 1'042u);
    link->WorkerPass();
    EXPECT_EQ(clock.Waits(), Waits({521, 1'042}));
    EXPECT_EQ(link->m_mode, ModeReady);
}

// The rest of a record comes back to back with no answer in between: after a record's code the
// worker sleeps through the line time of its two data bytes and reads them in one pass, instead
// of waking for each (an idle link's keep-alive then costs four wake-ups, not five).
TEST_F(LinkWaitTest, RecordData_IsReadWholeAfterItsLineTimeNotByteByByte) {
    emulator::PcuConfig config;
    config.lineTiming = true;
    emulator::Pcu device(config);
    emulator::SerialLine line(device);
    serial.Add(u"COM3")->AttachPeer(&line);
    auto port = OpenCom();
    ASSERT_EQ(link->m_mode, ModeConnect);
    device.PowerOn(clock.Microseconds());
    // Greeting, handshake, and the identity query sent.
    for (int pass = 0; pass < 50 && line.NextDueToPc() == std::nullopt; ++pass) link->WorkerPass();
    for (int pass = 0; pass < 50 && link->m_mode != ModeIdentify; ++pass) link->WorkerPass();
    ASSERT_EQ(link->m_mode, ModeIdentify);
    UseUpWakeUps();
    ExactWaits();

    link->WorkerPass();  // the count byte
    ASSERT_EQ(link->m_recordCount, 2);
    link->WorkerPass();  // the signature record's code: its two data bytes are still on the line
    ASSERT_EQ(link->m_step, QueryRecord);
    ASSERT_EQ(link->m_infoIndex, 1);
    const auto before = port->ReadCalls();
    link->WorkerPass();  // sleeps through both data bytes, then reads them together and answers
    EXPECT_EQ(clock.Waits().back(), 2 * kLineMicrosPerByte);
    EXPECT_EQ(port->ReadCalls() - before, 1);
    EXPECT_EQ(link->m_deviceSignature[1], 0x10);
    EXPECT_EQ(link->m_deviceSignature[2], 0x34);
    EXPECT_EQ(port->Writes().back(), Bytes({0xF7}));  // the next record is asked for in that pass
}

TEST_F(LinkWaitTest, ReportFromTheHidLink_EndsTheWaitWhenDueAndIsAnsweredInThatPass) {
    emulator::PcuConfig config;
    config.lineTiming = true;
    config.greeting = 0xF7;
    emulator::Pcu device(config);
    emulator::HidLinkAdapter adapter(device);
    auto plugged = hid.Add(u"/dev/hidraw0");
    plugged->AttachPeer(&adapter);
    link->SelectPort(u"USB0");  // opens the adapter and queues its set-up byte
    link->WorkerPass();
    ASSERT_TRUE(adapter.SetUp());
    UseUpWakeUps();
    plugged->ClearWritten();
    ExactWaits();

    const auto start = clock.Microseconds();
    device.PowerOn(start);
    const auto greeting = adapter.NextReportDue();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(*greeting - start, 521u);
    link->WorkerPass();
    EXPECT_EQ(clock.Waits(), Waits({521}));
    EXPECT_EQ(link->m_mode, ModeReady);
    const auto reports = plugged->WrittenReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 3), Bytes({0x01, 0x01, 0xFA}));
}

TEST_F(LinkWaitTest, BytesAlreadyWaiting_AreReadAndAnsweredWithoutAWait) {
    struct Case {
        const char* what;
        bool hidLink;
    };
    for (const Case c : {Case{"serial", false}, Case{"HID link", true}}) {
        SCOPED_TRACE(c.what);
        clock.SetWaitStep(1'000);
        std::shared_ptr<platform::sim::FakeSerialDevice> device;
        std::shared_ptr<platform::sim::FakeHidInterface> adapter;
        if (c.hidLink) {
            adapter = OpenHid();
        } else {
            device = OpenCom(u"COM5");
        }
        UseUpWakeUps();
        ExactWaits();
        if (c.hidLink) {
            adapter->DeliverReport({0x02, 0x01, 0x13});
        } else {
            device->Deliver({0x13});
        }
        link->WorkerPass();
        EXPECT_THAT(clock.Waits(), IsEmpty());
        EXPECT_EQ(link->m_step, ConnectConfirm);
        if (c.hidLink) {
            const auto reports = adapter->WrittenReports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 3), Bytes({0x01, 0x01, 0xF7}));
        } else {
            EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0xF7}}));
        }
        link->ClosePort();
    }
}

TEST_F(LinkWaitTest, QueuedByte_IsWrittenWithoutAWait) {
    auto device = IdentifiedCom();
    ExactWaits();
    link->QueueByte(0x55);
    link->WorkerPass();
    EXPECT_THAT(clock.Waits(), IsEmpty());
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x55}}));
    EXPECT_EQ(link->m_mode, ModeReady) << "the keep-alive is not due";
}

TEST_F(LinkWaitTest, ByteHeldBackWhileTheIdentityIsDue_WaitsForThePauseThenTheQueryFollows) {
    auto device = ConnectCom();  // ModeReady, the identity query due at once
    ExactWaits();
    for (std::uint8_t b : {0x01, 0x02, 0x03}) link->QueueByte(b);
    link->WorkerPass();  // a burst of 3: the next write waits 1 ms
    link->QueueByte(0x55);
    PassesFor(1'000, 10);  // a pass ended by the open's wake-up may come first; it writes nothing
    EXPECT_EQ(clock.Waits(), Waits({1'000}));
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x55}}));
    EXPECT_EQ(link->m_mode, ModeReady) << "the query waits until the queue is written";
    link->WorkerPass();
    EXPECT_EQ(clock.Waits(), Waits({1'000}));
    EXPECT_EQ(link->m_mode, ModeIdentify);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x55}, {0x27}}));
}

TEST_F(LinkWaitTest, SilenceRule_OnePassWaitsExactlyUntilItIsDueAndTakesTheDeviceOff) {
    struct Case {
        const char* what;
        LinkMode mode;
        std::function<void()> arm;  // from an identified device
    };
    const Case cases[] = {
        {"identity query", ModeIdentify, [&] { link->m_identifyPending = 1; }},
        {"keep-alive", ModeKeepAlive, [&] { clock.Advance(1'001); }},
        {"memory read", ModeRead, [&] { ASSERT_TRUE(link->StartRead()); }},
        {"block write", ModeWrite, [&] { ASSERT_TRUE(link->StartDownload()); }},
    };
    {
        SCOPED_TRACE("connect");
        GreetedCom();
        ExactWaits();
        link->WorkerPass();
        EXPECT_EQ(clock.Waits(), Waits({1'001'000}));
        EXPECT_EQ(TimesOffline(), 1);
    }
    LoadImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.SetWaitStep(1'000);
        auto device = IdentifiedCom();
        c.arm();
        link->WorkerPass();  // the machine's start call arms the rule, and its first byte goes out
        ASSERT_EQ(link->m_mode, c.mode);
        ASSERT_EQ(device->Written().size(), 1u);
        const auto armed = link->m_lastRxTick;
        UseUpWakeUps();
        ExactWaits();
        const int before = TimesOffline();
        link->WorkerPass();
        EXPECT_EQ(clock.Waits(), Waits({1'001'000}));
        EXPECT_EQ(clock.TickCount(), armed + 1'001);
        EXPECT_EQ(TimesOffline(), before + 1);
    }
}

TEST_F(LinkWaitTest, PortThatTakesNothing_IsTriedEveryTenMsAndTheDeviceGoesOffAtTheSilenceLimit) {
    auto device = GreetedCom();
    const auto armed = link->m_lastRxTick;
    device->Set(platform::sim::SerialFault::WriteSendsNothing);
    ExactWaits();
    link->QueueByte(0x55);
    for (int pass = 0; pass < 200 && TimesOffline() == 0; ++pass) link->WorkerPass();
    ASSERT_EQ(TimesOffline(), 1);
    // A try at once and every 10 ms; the last wait ends at the silence limit, not at a try.
    const auto waits = clock.Waits();
    ASSERT_EQ(waits.size(), 101u);
    EXPECT_TRUE(std::all_of(waits.begin(), waits.end() - 1, [](platform::Micros w) { return w == 10'000; }));
    EXPECT_EQ(waits.back(), 1'000u);
    EXPECT_EQ(clock.TickCount(), armed + 1'001);
}

TEST_F(LinkWaitTest, KeepAlive_IdlePassWaitsExactlyUntilItIsDueAndSendsIt) {
    auto device = IdentifiedCom();
    const auto lastTraffic = link->m_lastIoTick;
    clock.AdvanceMicros(250);
    ExactWaits();
    link->WorkerPass();
    // Due once more than 1000 ms have passed since the last traffic: at the start of the tick 1001 ms later.
    EXPECT_EQ(clock.Waits(), Waits({1'000'750}));
    EXPECT_EQ(clock.TickCount(), lastTraffic + 1'001);
    EXPECT_EQ(link->m_mode, ModeKeepAlive);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x27}}));
}

TEST_F(LinkWaitTest, WakeUp_EndsTheWaitWithoutMovingTime) {
    struct Case {
        const char* what;
        std::function<void()> raise;
        std::function<void()> after;
    };
    const Case cases[] = {
        {"the port record's wake-up", [&] { link->m_pOverlapped->Wake(); }, [] {}},
        {"an upgrade file loaded", [&] { LoadImage(); }, [] {}},
        {"a stop", [&] { link->SetWorkerRunning(false); }, [&] { link->SetWorkerRunning(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.SetWaitStep(1'000);
        auto device = GreetedCom();
        ExactWaits();
        const int before = TimesOffline();
        const auto start = clock.Microseconds();
        c.raise();
        link->WorkerPass();
        EXPECT_THAT(clock.Waits(), IsEmpty());
        EXPECT_EQ(clock.Microseconds(), start);
        EXPECT_EQ(link->m_mode, ModeConnect);
        EXPECT_EQ(TimesOffline(), before);
        // Without a wake-up the wait is the rest of the silence limit.
        c.after();
        PassesFor(1, 5);
        EXPECT_EQ(clock.Waits(), Waits({1'001'000}));
        EXPECT_EQ(TimesOffline(), before + 1);
    }
}

}  // namespace
