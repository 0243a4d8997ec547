// The link core: reset, open and close with their texts, the worker's order of work, the
// silence rule, the keep-alive timing, echo cancelling and the transmit queue.
#include "support/link_fixture.h"

#include <gmock/gmock.h>

using namespace testing_support;
using platform::sim::SerialFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class LinkCoreTest : public LinkFixture {
protected:
    LinkCoreTest() { AttachControls(); }

    // Runs the identity query of a just-connected COM device to its end (ModeReady, version shown).
    void Identify(const std::shared_ptr<platform::sim::FakeSerialDevice>& device) {
        Passes(2);  // start the query, write 0x27
        DeviceSays(device, {0x02, 0x11, 0x10, 0x34});
        DeviceSays(device, {0x41, 0x41, 0x10, 0xF1});
        ASSERT_EQ(link->m_mode, ModeReady);
        ASSERT_EQ(link->m_identifyPending, 0);
        device->ClearWritten();
    }

    bool WentOffline() const {
        auto added = statusLog.AddedHistory();
        return std::find(added.begin(), added.end(), u"ESC off-lined.") != added.end();
    }
};

TEST_F(LinkCoreTest, ConstructedLink_IsOfflineAndTouchesNothing) {
    EXPECT_EQ(link->m_mode, ModeOffline);
    EXPECT_FALSE(link->m_hPort.IsOpen());
    EXPECT_EQ(link->m_identifyPending, 1);
    EXPECT_EQ(link->m_fullQuery, 1);
    EXPECT_EQ(link->m_retriesLeft, 3);
    EXPECT_EQ(threads.Started(), 0);
}

TEST_F(LinkCoreTest, ResetLinkWithoutPortName_ChangesNoTextButPostsAndReturnsFalse) {
    EXPECT_FALSE(link->ResetLink());
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(0, 0)));
    EXPECT_THAT(lineLabel.TextHistory(), IsEmpty());
    EXPECT_THAT(infoText.TextHistory(), IsEmpty());
}

TEST_F(LinkCoreTest, ResetLinkWithPortName_SetsWaitingTextsAndEmptiesQueueAndLog) {
    statusLog.AddString(u"old line");
    statusLog.SetAnchorIndex(1);
    NamePort(u"COM3", false);
    link->QueueByte(0x55);
    link->m_echoCancel = 1;
    EXPECT_TRUE(link->ResetLink());
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_EQ(lineLabel.GetWindowText(), u"Off-line");
    EXPECT_EQ(infoText.GetWindowText(), u"Waiting... please connect then power on ESC.");
    EXPECT_EQ(link->m_txCount, 0);
    EXPECT_EQ(link->m_echoCancel, 0);
    using Event = platform::sim::RecordingProgress::Event;
    EXPECT_THAT(progress.History(), ElementsAre(Event{Event::SetPos, 0, 0}));
}

TEST_F(LinkCoreTest, OpenComPort_LogsStandbyLabelsResetButtonAndStartsWorker) {
    auto device = OpenCom(u"COM12");
    EXPECT_EQ(link->m_mode, ModeConnect);
    EXPECT_THAT(Log(), ElementsAre(u"COM12 standby ready."));
    EXPECT_EQ(resetButton.GetWindowText(), u"COM12 Reset");
    EXPECT_TRUE(resetButton.IsWindowEnabled());
    EXPECT_EQ(threads.Started(), 1);
    EXPECT_THAT(serial.OpenedNames(), ElementsAre(u"COM12"));
    // The port is set to 19200 8N1 with DTR, RTS and XON/XOFF off, and purged.
    const auto settings = device->Settings();
    EXPECT_EQ(settings.baudRate, 19200u);
    EXPECT_EQ(settings.dataBits, 8);
    EXPECT_EQ(settings.parity, platform::Parity::None);
    EXPECT_EQ(settings.stopBits, platform::StopBits::One);
    EXPECT_FALSE(settings.dtrOn || settings.rtsOn || settings.xonXoffIn || settings.xonXoffOut);
    EXPECT_EQ(device->EventMask(), platform::EV_RXCHAR | platform::EV_RXFLAG);
    EXPECT_EQ(device->PurgeCount(), 1);
}

TEST_F(LinkCoreTest, SecondOpen_ReusesTheRunningWorker) {
    OpenCom();
    link->ResetLink();
    EXPECT_TRUE(link->OpenPort());
    EXPECT_EQ(threads.Started(), 1);
}

TEST_F(LinkCoreTest, ComPortThatFails_LogsCanNotOpenAndStaysClosed) {
    const SerialFault faults[] = {SerialFault::OpenFails, SerialFault::GetSettingsFails, SerialFault::SetSettingsFails,
                                  SerialFault::IoRecordFails};
    for (auto fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        auto device = serial.Add(u"COM3");
        device->Set(fault);
        NamePort(u"COM3", false);
        link->ResetLink();
        EXPECT_FALSE(link->OpenPort());
        EXPECT_THAT(Log(), ElementsAre(u"Can not open COM3."));
        EXPECT_FALSE(link->m_hPort.IsOpen());
        EXPECT_FALSE(device->IsOpen());
        EXPECT_EQ(link->m_mode, ModeOffline);
        EXPECT_FALSE(resetButton.IsWindowEnabled());
        device->Set(fault, false);
    }
    EXPECT_EQ(threads.Started(), 0);
}

TEST_F(LinkCoreTest, HidLinkWithoutAdapter_TriesFifteenTimesThenCanNotOpenUsb0) {
    NamePort(u"USB0", true);
    link->ResetLink();
    clock.ClearSleeps();
    EXPECT_FALSE(link->OpenPort());
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(15, 200));
    EXPECT_THAT(Log(), ElementsAre(u"Can not open USB0."));
    EXPECT_FALSE(resetButton.IsWindowEnabled());
    EXPECT_EQ(threads.Started(), 0);
}

TEST_F(LinkCoreTest, HidAdapterAppearingDuringAttempts_IsOpened) {
    auto adapter = hid.Add(u"/dev/hidraw0");
    adapter->Set(platform::sim::HidFault::HeldElsewhere);
    NamePort(u"USB0", true);
    link->ResetLink();
    clock.ClearSleeps();
    // The other program lets go of it while the link waits after its third attempt.
    clock.OnSleep([&](std::size_t sleeps) {
        if (sleeps == 3) adapter->Set(platform::sim::HidFault::HeldElsewhere, false);
    });
    EXPECT_TRUE(link->OpenPort());
    clock.OnSleep(nullptr);
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(3, 200));
    EXPECT_THAT(Log(), ElementsAre(u"USB0 standby ready."));
    EXPECT_EQ(link->m_inputReportLength, 65);
    EXPECT_EQ(link->m_outputReportLength, 65);
}

TEST_F(LinkCoreTest, ClosePort_GoesOfflineAndClearsHidCaps) {
    OpenHid();
    EXPECT_TRUE(link->ClosePort());
    EXPECT_EQ(link->m_mode, ModeOffline);
    EXPECT_EQ(link->m_inputReportLength, 0);
    EXPECT_EQ(link->m_outputReportLength, 0);
    EXPECT_EQ(link->ReadPort(link->m_rxBuffer.data()), 0u);
    link->m_txCount = 1;
    EXPECT_EQ(link->WritePort(link->m_txBuffer.data()), 0u);
    EXPECT_EQ(link->m_ioBusy, 0);
}

// A worker that is still waiting on the port when the interface thread closes it (it did not let
// go in time) holds the port and its record: the close wakes that record, so the worker returns,
// drops the port, and the port can be opened again.
TEST_F(LinkCoreTest, ClosePort_WakesAWaitStillUnderWayOnTheOldRecord) {
    auto device = OpenCom();
    clock.SetWaitStep(0);
    const auto heldPort = link->m_hPort.serial;
    const auto heldRecord = link->m_pOverlapped;
    ASSERT_TRUE(heldPort && heldRecord);
    EXPECT_TRUE(link->ClosePort());
    EXPECT_EQ(heldPort->WaitForInput(*heldRecord, platform::kForever), platform::WaitResult::Woken);
    EXPECT_TRUE(device->IsOpen());  // still held by the waiter
}

TEST_F(LinkCoreTest, AppendStatusWithoutText_ClearsEveryLine) {
    for (auto line : {u"a", u"b", u"c"}) ESCLink::AppendStatus(line, &statusLog);
    EXPECT_EQ(statusLog.GetCount(), 3);
    ESCLink::AppendStatus(nullptr, &statusLog);
    EXPECT_EQ(statusLog.GetCount(), 0);
    ESCLink::AppendStatus(u"d", &statusLog);
    EXPECT_THAT(Log(), ElementsAre(u"d"));
    ESCLink::AppendStatus(u"ignored", nullptr);  // no list box: nothing happens
}

TEST_F(LinkCoreTest, SilenceRule_ExactlyOneSecondIsFineOneMoreGoesOffline) {
    auto device = OpenCom();
    device->Deliver({0x13});
    link->WorkerPass();  // greeting read: the rule is armed
    const auto armed = link->m_lastRxTick;
    ASSERT_NE(armed, 0u);
    link->WorkerPass();  // 0xF7 written
    clock.Set(armed + 999);
    link->WorkerPass();  // the pass's own 1 ms makes it exactly 1000
    EXPECT_FALSE(WentOffline());
    EXPECT_EQ(link->m_mode, ModeConnect);
    window.Clear();
    link->WorkerPass();  // 1001
    EXPECT_TRUE(WentOffline());
    // The sequence reopens the port: waiting texts again, and a fresh standby line.
    EXPECT_EQ(window.Posted().front(), LinkState(0, 0));
    EXPECT_EQ(lineLabel.GetWindowText(), u"Off-line");
    EXPECT_EQ(infoText.GetWindowText(), u"Waiting... please connect then power on ESC.");
    EXPECT_THAT(Log(), ElementsAre(u"COM3 standby ready."));
    EXPECT_EQ(link->m_mode, ModeConnect);
    EXPECT_EQ(link->m_lastRxTick, 0u);
    EXPECT_EQ(device->OpenCount(), 2);
}

TEST_F(LinkCoreTest, SilenceRule_TickWrapRestartsTheCount) {
    auto device = OpenCom();
    clock.Set(0xFFFFFF00u);
    device->Deliver({0x13});
    Passes(2);
    clock.Set(5);  // wrapped
    link->WorkerPass();
    EXPECT_EQ(link->m_lastRxTick, 6u);
    EXPECT_FALSE(WentOffline());
    clock.Set(6 + 999);
    link->WorkerPass();
    EXPECT_FALSE(WentOffline());
    link->WorkerPass();
    EXPECT_TRUE(WentOffline());
}

TEST_F(LinkCoreTest, SilenceRule_NotArmedBeforeTheFirstByte) {
    OpenCom();
    clock.Advance(60'000);
    Passes(3);
    EXPECT_FALSE(WentOffline());
    EXPECT_EQ(link->m_mode, ModeConnect);
}

TEST_F(LinkCoreTest, KeepAlive_StartsOnlyAfterMoreThanOneSecondWithoutTraffic) {
    auto device = ConnectCom();
    Identify(device);
    clock.Set(link->m_lastIoTick + 999);
    link->WorkerPass();  // exactly 1000 ms since the last traffic
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_EQ(link->m_txCount, 0);
    link->WorkerPass();  // 1001
    EXPECT_EQ(link->m_mode, ModeKeepAlive);
    link->WorkerPass();
    EXPECT_EQ(device->Written(), Bytes({0x27}));
}

TEST_F(LinkCoreTest, ReadyWithImageAndDisabledUpdate_PostsReadyAtOnceThenLessOftenUntilEnabled) {
    auto device = ConnectCom();
    Identify(device);
    link->m_pImage = std::make_unique<std::uint8_t[]>(4);
    updateButton.EnableWindow(false);
    window.Clear();
    // The states posted while connecting are older than a notice's interval.
    clock.Advance(kReadyNoticeRepeatMs);
    link->m_lastIoTick = clock.TickCount();
    // Passes every millisecond for 5 s; the line has traffic meanwhile, so no keep-alive is due.
    const auto first = clock.Microseconds();
    std::vector<platform::Micros> noticesAt;
    for (int pass = 0; pass < 20000 && clock.Microseconds() - first < 5'000'000; ++pass) {
        const auto before = window.Posted().size();
        link->WorkerPass();
        link->m_lastIoTick = clock.TickCount();
        const auto posted = window.Posted();
        for (auto i = before; i < posted.size(); ++i) {
            EXPECT_EQ(posted[i], LinkState(1, 0));
            noticesAt.push_back((clock.Microseconds() - first) / 1000);
        }
    }
    // At once, then 50 ms later, and each time twice as long after the one before, up to 1 s.
    EXPECT_EQ(noticesAt, (std::vector<platform::Micros>{0, 50, 150, 350, 750, 1550, 2550, 3550, 4550}));
    EXPECT_EQ(link->m_mode, ModeReady);

    // Enabled: no notice at all, however long the link stays quiet.
    updateButton.EnableWindow(true);
    window.Clear();
    PassesFor(200'000);
    EXPECT_THAT(window.Posted(), IsEmpty());
    EXPECT_EQ(link->m_mode, ModeReady);
    // Disabled again: the next quiet pass tells the window at once, and 50 ms later again.
    updateButton.EnableWindow(false);
    link->WorkerPass();
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(1, 0)));
    const auto again = clock.Microseconds();
    PassesFor(49'000);
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(1, 0)));
    link->WorkerPass();
    EXPECT_EQ(clock.Microseconds() - again, 50'000u);
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(1, 0), LinkState(1, 0)));
}

// An echo that never comes (lost on the line) is given up once overdue: the echoes after it are
// still recognised, instead of being taken for the device's bytes from then on.
TEST_F(LinkCoreTest, EchoCancelling_AnEchoLostOnTheLine_IsGivenUpAndTheNextEchoesStillDropped) {
    auto device = OpenCom();
    DeviceSays(device, {0x13});
    DeviceSays(device, {0xF7, 0xFA});
    ASSERT_EQ(link->m_echoCancel, 1);
    device->ClearWritten();
    link->WorkerPass();  // the identity query; its echo is lost
    ASSERT_EQ(device->Written(), Bytes({0x27}));
    clock.AdvanceMicros(200'000);
    DeviceSays(device, {0x02, 0x11, 0x10, 0x34});        // the count and the signature record
    ASSERT_EQ(device->Written(), Bytes({0x27, 0xF7}));   // asks for the next record
    DeviceSays(device, {0xF7, 0x41, 0x41, 0x10, 0xF1});  // its echo, the version record, the end
    EXPECT_EQ(lineLabel.GetWindowText(), u"On-line");
    EXPECT_EQ(infoText.GetWindowText(), u"KORVA MultiCopter PCU, F/W Version A16");
    EXPECT_EQ(device->Written(), Bytes({0x27, 0xF7}));  // a clean answer: not asked again
}

// The echo is what the link wrote, byte for byte: dropped across reads, and a device byte that
// arrives before the echo it crosses (a greeting, an answer, noise) is the device's.
TEST_F(LinkCoreTest, EchoCancelling_DropsOwnEchoByteForByteAcrossReadsAndAroundTheDevicesBytes) {
    auto device = OpenCom();
    DeviceSays(device, {0x13});
    DeviceSays(device, {0xF7, 0xFA});  // the echo of the link's answer switches echo cancelling on
    ASSERT_EQ(link->m_mode, ModeReady);
    ASSERT_EQ(link->m_echoCancel, 1);
    device->ClearWritten();
    link->WorkerPass();  // the identity query
    ASSERT_EQ(device->Written(), Bytes({0x27}));
    ASSERT_EQ(link->m_echoPending, 1);
    DeviceSays(device, {0x02});  // the device's count, ahead of the echo
    EXPECT_EQ(link->m_recordCount, 2);
    EXPECT_EQ(link->m_echoPending, 1);
    DeviceSays(device, {0x27, 0x11, 0x10});  // the echo, then the signature record
    EXPECT_EQ(link->m_echoPending, 0);
    EXPECT_EQ(link->m_step, QueryRecord);
    EXPECT_EQ(link->m_deviceSignature[0], 0x11);
    EXPECT_EQ(link->m_deviceSignature[1], 0x10);
}

TEST_F(LinkCoreTest, Worker_ReceivedBytesComeBeforeQueuedBytesBeforeIdleWork) {
    auto device = OpenCom();
    link->QueueByte(0x99);
    device->Deliver({0x13});
    // One pass reads and answers first, then writes the queue: the answer goes out behind what
    // was queued before, in the same write.
    link->WorkerPass();
    EXPECT_EQ(link->m_step, ConnectConfirm);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x99, 0xF7}}));
    EXPECT_EQ(link->m_txCount, 0);

    // A burst that goes out in parts: the byte received between two parts is dispatched before
    // the rest is written, and its answer follows the rest.
    device->ClearWritten();
    device->Set(SerialFault::WriteSendsPart);
    device->SetPartialWriteLimit(3);
    for (std::uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05}) link->QueueByte(b);
    link->WorkerPass();
    ASSERT_EQ(device->Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}}));
    link->m_step = ConnectHello;
    device->Deliver({0x13});
    link->WorkerPass();  // read at once; the rest is held back by the pause after the first part
    EXPECT_EQ(link->m_step, ConnectConfirm);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}}));
    PassesFor(1'000);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x04, 0x05, 0xF7}}));

    // Bytes queued come before the mode's idle work: the identity query waits for the next pass.
    device->Set(SerialFault::WriteSendsPart, false);
    DeviceSays(device, {0xFA});
    ASSERT_EQ(link->m_mode, ModeReady);
    device->ClearWritten();
    link->QueueByte(0x55);
    link->WorkerPass();
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x55}}));
    EXPECT_EQ(link->m_mode, ModeReady);
    link->WorkerPass();
    EXPECT_EQ(link->m_mode, ModeIdentify);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x55}, {0x27}}));
}

TEST_F(LinkCoreTest, BytesQueuedWhileABurstIsPartlyWritten_GoAfterTheUnwrittenBytes) {
    auto device = OpenCom();
    device->Set(SerialFault::WriteSendsPart);
    device->SetPartialWriteLimit(2);
    for (std::uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05}) link->QueueByte(b);
    link->WorkerPass();
    EXPECT_EQ(link->m_txOffset, 2);
    link->QueueByte(0x06);  // an answer queued between two parts of the burst
    Passes(3);
    EXPECT_EQ(device->Written(), Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));
    EXPECT_EQ(link->m_txCount, 0);
    EXPECT_EQ(link->m_txOffset, 0);
}

TEST_F(LinkCoreTest, WriteThatSendsNothing_LeavesTheQueueAndIsTriedAgainTenMsLater) {
    auto device = OpenCom();
    device->Set(SerialFault::WriteSendsNothing);
    link->QueueByte(0x27);
    link->WorkerPass();  // the first try, at once
    const auto firstTry = clock.Microseconds();
    PassesFor(25'000);  // tries at 10 and 20 ms fail too
    EXPECT_EQ(link->m_txCount, 1);
    EXPECT_THAT(device->Written(), IsEmpty());
    device->Set(SerialFault::WriteSendsNothing, false);
    // No pass before 30 ms tries again; the one at 30 ms writes it.
    PassesFor(firstTry + 29'000 - clock.Microseconds());
    EXPECT_THAT(device->Written(), IsEmpty());
    link->WorkerPass();
    EXPECT_EQ(clock.Microseconds() - firstTry, 30'000u);
    EXPECT_EQ(device->Written(), Bytes({0x27}));
    EXPECT_EQ(link->m_txCount, 0);
}

TEST_F(LinkCoreTest, PortThatNeverTakesTheQueue_StillGoesOfflineAfterOneSecond) {
    auto device = ConnectCom();
    device->Set(SerialFault::WriteSendsNothing);
    Passes(1);  // the identity query is queued: the machine call armed the silence rule
    ASSERT_EQ(link->m_txCount, 1);
    const auto armed = link->m_lastRxTick;
    clock.Set(armed + 999);
    PassesFor(1'000);  // up to exactly 1000 ms since the machine call
    EXPECT_FALSE(WentOffline());
    link->WorkerPass();
    EXPECT_EQ(clock.TickCount(), armed + 1'001);
    EXPECT_TRUE(WentOffline());
}

TEST(WorkerLoopTest, WithoutALink_EndsWithExitCodeTwo) { EXPECT_EQ(ESCLink::WorkerLoop(nullptr), kWorkerExitNoLink); }

}  // namespace
