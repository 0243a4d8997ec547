// The two transports: COM-port writes within their line-time limit, pauses and echo counts,
// reads of waiting bytes; HID output report framing, input report unpacking, adapter choice.
#include "support/link_fixture.h"

#include <gmock/gmock.h>

using namespace testing_support;
using platform::sim::HidFault;
using platform::sim::SerialFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Fixture for the COM-port tests: each test opens the fake port itself, and the writes and reads
// are driven through the link's own members.
class ComTransportTest : public LinkFixture {
protected:
    // Controls are attached for every test; the removal test reads the reset button's state
    // through them.
    ComTransportTest() { AttachControls(); }

    // Queues the bytes as the link would queue them, then calls WritePort on the transmit buffer
    // directly, so no worker pass (and no wait) is involved; returns what WritePort reports as
    // written.
    std::uint32_t WriteQueued(const Bytes& bytes) {
        for (auto b : bytes) link->QueueByte(b);
        // Sleeps recorded while queuing are dropped, so a later check of Sleeps() sees only what
        // WritePort did.
        clock.ClearSleeps();
        return link->WritePort(link->m_txBuffer.data());
    }
};

// The hold-off adds 1 ms for a burst of more than two bytes and 1 ms more for the pause flag: 1
// byte alone gives 0, 3 bytes give 1 000 us, 3 bytes with the flag give 2 000 us, 1 byte with the
// flag gives 1 000 us.
TEST_F(ComTransportTest, WritePauses_HoldBackTheNextWriteByOneMsEach) {
    struct Case {
        Bytes bytes;
        bool pauseAfterWrite;
        platform::Micros holdOff;  // before the next write may go out
    };
    const Case cases[] = {
        {{0x27}, false, 0},
        {{0x01, 0x02}, false, 0},
        {{0x01, 0x02, 0x03}, false, 1'000},
        {{0x01, 0x02, 0x03}, true, 2'000},
        {{0x27}, true, 1'000},
    };
    auto device = OpenCom();
    // A wait step of 0 makes every wait run exactly to its end, so the hold-off can be checked to
    // the microsecond.
    clock.SetWaitStep(0);
    // Wake-ups left over from the open are used up here so they do not end a later wait early.
    UseUpWakeUps();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes, pause flag " << c.pauseAfterWrite);
        // QueueByte appends after m_txCount, so the count is reset before each case.
        link->m_txCount = 0;
        link->m_pauseAfterWrite = c.pauseAfterWrite ? 1 : 0;
        // Moving the clock 7 ms makes each case's tick differ from the last, so the m_lastIoTick
        // check below tells the cases apart.
        clock.Advance(7);
        const auto before = clock.Microseconds();
        const auto tick = clock.TickCount();
        const auto written = WriteQueued(c.bytes);
        EXPECT_EQ(written, c.bytes.size());
        // Every byte written is counted as an echo still to come back.
        EXPECT_EQ(link->m_echoPending, static_cast<std::int32_t>(c.bytes.size()));
        // The write itself neither sleeps nor waits: the pause holds back the next write.
        EXPECT_THAT(clock.Sleeps(), IsEmpty());
        EXPECT_EQ(clock.Microseconds(), before);
        EXPECT_EQ(link->m_lastIoTick, tick);

        // A single 0x55 serves as the probe for when the next write is let out.
        link->m_txCount = 0;
        link->QueueByte(0x55);
        device->ClearWritten();
        clock.ClearWaits();
        if (c.holdOff > 0) {
            // A pass woken before the pause ends writes nothing.
            link->m_pOverlapped->Wake();
            link->WorkerPass();
            EXPECT_THAT(device->Written(), IsEmpty());
            EXPECT_EQ(clock.Microseconds(), before);
        }
        // The next pass waits exactly until the pause ends, and writes.
        link->WorkerPass();
        EXPECT_EQ(device->Written(), Bytes({0x55}));
        // Time moves only by the hold-off itself, because the first write did not move the clock.
        EXPECT_EQ(clock.Microseconds() - before, c.holdOff);
        EXPECT_EQ(clock.Waits(),
                  c.holdOff > 0 ? std::vector<platform::Micros>{c.holdOff} : std::vector<platform::Micros>{});
    }
}

// A port that never takes the byte: the write gives up at its limit, leaves the byte queued, and
// the next pass offers it again.
TEST_F(ComTransportTest, StalledSingleByte_GivesUpAfterOneHundredMsAndIsOfferedAgain) {
    auto device = OpenCom();
    clock.SetWaitStep(0);
    UseUpWakeUps();
    device->Set(SerialFault::WriteStalls);
    link->QueueByte(0x27);
    const auto start = clock.Microseconds();
    link->WorkerPass();
    // The limit of one byte: its line time (under 1 ms, which counts as 0) and 100 ms.
    EXPECT_EQ(clock.Microseconds() - start, 100'000u);
    // The byte stays in the queue, not dropped.
    EXPECT_EQ(link->m_txCount, 1);
    EXPECT_THAT(device->Written(), IsEmpty());
    device->Set(SerialFault::WriteStalls, false);
    link->WorkerPass();  // after the 10 ms that follow a write that sent nothing
    EXPECT_EQ(clock.Microseconds() - start, 110'000u);
    EXPECT_EQ(device->Written(), Bytes({0x27}));
    EXPECT_EQ(link->m_txCount, 0);
}

// The write limit is checked with the port stalled, so WritePort runs to its full limit each time.
TEST_F(ComTransportTest, WriteLimit_GrowsWithTheBytesLineTime) {
    // L = n * 10000 / 19200 + 100: 105 ms for 10 bytes, 367 ms for 514.
    auto device = OpenCom();
    device->Set(SerialFault::WriteStalls);
    // Integer division: 10 * 10000 / 19200 = 5 ms and 514 * 10000 / 19200 = 267 ms, each plus 100.
    for (auto [size, limit] : {std::pair{10, 105'000u}, std::pair{514, 367'000u}}) {
        // Only the count matters here; the buffer's contents are never sent while the port stalls.
        link->m_txCount = size;
        const auto start = clock.Microseconds();
        EXPECT_EQ(link->WritePort(link->m_txBuffer.data()), 0u);
        EXPECT_EQ(clock.Microseconds() - start, limit);
    }
}

// ReadPort first asks how many bytes wait and issues a read only when there are some; an empty
// read leaves the traffic time alone.
TEST_F(ComTransportTest, ReadWithNothingWaiting_IssuesNoReadAndKeepsTrafficTime) {
    auto device = OpenCom();
    link->m_lastIoTick = 77;
    EXPECT_EQ(link->ReadPort(link->m_rxBuffer.data()), 0u);
    EXPECT_EQ(device->ReadCalls(), 0);
    EXPECT_EQ(link->m_lastIoTick, 77u);
    device->Deliver({0x01, 0x02});
    clock.Set(500);
    EXPECT_EQ(link->ReadPort(link->m_rxBuffer.data()), 2u);
    // m_comStat keeps the count of waiting bytes from the last check.
    EXPECT_EQ(link->m_comStat.cbInQue, 2u);
    // A read that returns bytes stamps the current tick as the time of last traffic.
    EXPECT_EQ(link->m_lastIoTick, 500u);
}

// A failed read must not hand the waiting byte to the state machine: the step stays at
// ConnectHello and no answer is written.
TEST_F(ComTransportTest, ReadError_DeliversNothing) {
    auto device = OpenCom();
    device->Deliver({0x13});
    device->Set(SerialFault::ReadError);
    link->WorkerPass();
    EXPECT_EQ(link->m_step, ConnectHello);
    EXPECT_THAT(device->Written(), IsEmpty());
}

// Removing the device after connecting and moving 1001 ms on makes the next pass try the port
// again, fail to open it, and take the link offline.
TEST_F(ComTransportTest, RemovedDevice_GoesOfflineAndReopenFails) {
    auto device = OpenCom();
    device->Deliver({0x13});
    Passes(2);
    device->Set(SerialFault::Removed);
    clock.Advance(1001);
    link->WorkerPass();
    // The failed reopen is logged once, naming the port.
    EXPECT_THAT(Log(), ElementsAre(u"Can not open COM3."));
    EXPECT_EQ(link->m_mode, ModeOffline);
    // Offline, the reset button is disabled.
    EXPECT_FALSE(resetButton.IsWindowEnabled());
}

// Fixture for the HID transport; tests open the fake adapter with OpenHid, which can take the
// report sizes.
class HidTransportTest : public LinkFixture {
protected:
    HidTransportTest() { AttachControls(); }
};

// Output reports are 65 bytes: report ID, a payload length and up to 63 payload bytes,
// zero-padded; 514 bytes give 8 full reports (504 bytes) and one of 10.
TEST_F(HidTransportTest, LongBurst_GoesOutInFullReportsOnePerPassOneMsApart) {
    auto adapter = OpenHid();
    link->m_hidReportId = 1;
    Bytes burst(514);
    // A pattern that differs from byte to byte, so the reassembled payload shows any byte lost,
    // repeated or out of order.
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::copy(burst.begin(), burst.end(), link->m_txBuffer.begin());
    clock.SetWaitStep(0);
    UseUpWakeUps();
    link->m_txCount = 514;
    std::vector<platform::Micros> sentAt;
    // Thirty passes are a bound against a hang; the loop stops as soon as the queue is empty.
    for (int pass = 0; pass < 30 && link->m_txCount > 0; ++pass) {
        const auto before = adapter->WrittenReports().size();
        link->WorkerPass();
        const auto after = adapter->WrittenReports().size();
        EXPECT_LE(after - before, 1u) << "one report per pass";
        if (after > before) sentAt.push_back(clock.Microseconds());
    }
    // Each report carries more than 2 bytes, so the next one waits 1 ms.
    ASSERT_EQ(sentAt.size(), 9u);
    for (std::size_t r = 1; r < sentAt.size(); ++r) EXPECT_EQ(sentAt[r] - sentAt[r - 1], 1'000u) << "report " << r;
    const auto reports = adapter->WrittenReports();
    ASSERT_EQ(reports.size(), 9u);
    Bytes carried;
    for (std::size_t r = 0; r < reports.size(); ++r) {
        const auto& report = reports[r];
        ASSERT_EQ(report.size(), 65u);
        // The ninth report carries the remaining 514 - 8 * 63 = 10 bytes.
        const std::size_t payload = r < 8 ? 63 : 10;
        EXPECT_EQ(report[0], 1);
        // Byte 1 holds the payload length, byte 0 the report ID set above.
        EXPECT_EQ(report[1], payload);
        carried.insert(carried.end(), report.begin() + 2, report.begin() + 2 + static_cast<std::ptrdiff_t>(payload));
        EXPECT_TRUE(std::all_of(report.begin() + 2 + static_cast<std::ptrdiff_t>(payload), report.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "report " << r << " is zero-padded";
    }
    EXPECT_EQ(carried, burst);
    EXPECT_EQ(link->m_txCount, 0);
    // The echo count is that of the last report only, 10, not the whole burst.
    EXPECT_EQ(link->m_echoPending, 10);
}

// A report received between two reports of a long burst is dispatched at once, and its answer is
// queued after the unsent rest.
TEST_F(HidTransportTest, ByteReceivedBetweenReports_IsDispatchedBeforeTheRest) {
    auto adapter = OpenHid();
    link->m_txCount = 100;
    link->WorkerPass();
    // The first pass sends one full report of 63 bytes and leaves 37.
    EXPECT_EQ(link->m_txOffset, 63);
    adapter->DeliverReport({0x02, 0x01, 0x13});
    link->WorkerPass();
    EXPECT_EQ(link->m_step, ConnectConfirm);  // handled while 37 bytes of the burst wait
    // 37 unsent bytes plus the one-byte answer; no report went out in this pass.
    EXPECT_EQ(link->m_txCount, 38);
    Passes(2);
    const auto reports = adapter->WrittenReports();
    ASSERT_EQ(reports.size(), 2u);
    // The second report carries all 38, so the answer sits at payload index 37, byte 2 + 37 of the
    // report.
    EXPECT_EQ(reports[1][1], 38);  // the rest of the burst, then the answer right after it
    EXPECT_EQ(reports[1][2 + 37], 0xF7);
}

// One queued byte with report ID 3 goes out as a full-length report: ID, length 1, the byte, zeros
// after it.
TEST_F(HidTransportTest, SetupByteWithReportIdThree_IsFramedAsOneByteReport) {
    auto adapter = OpenHid();
    link->m_hidReportId = 3;
    link->m_txBuffer[0] = 0x02;
    link->m_txCount = 1;
    link->WorkerPass();
    Bytes expected(65, 0);
    expected[0] = 0x03;
    expected[1] = 0x01;
    expected[2] = 0x02;
    EXPECT_THAT(adapter->WrittenReports(), ElementsAre(expected));
}

// An input report starting with 0x02 carries a length byte and that many data bytes; any other
// first byte passes the whole report through unchanged.
TEST_F(HidTransportTest, InputReports_AreUnpacked) {
    struct Case {
        const char* what;
        Bytes report;
        Bytes delivered;
    };
    // Bytes after the stated length are ignored; a length beyond the report is cut to the bytes
    // present (9 stated, 2 present, 2 delivered); a report of one byte delivers nothing.
    const Case cases[] = {
        {"data report", {0x02, 0x03, 0xAA, 0xBB, 0xCC, 0x00}, {0xAA, 0xBB, 0xCC}},
        {"empty data report", {0x02, 0x00, 0x11}, {}},
        {"other report ID", {0x05, 0x02, 0x13}, {0x05, 0x02, 0x13}},
        {"one byte", {0x02}, {}},
        {"length beyond the report", {0x02, 0x09, 0xAA, 0xBB}, {0xAA, 0xBB}},
    };
    auto adapter = OpenHid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adapter->DeliverReport(c.report);
        // The clock moves 3 ms per case, so each case's traffic tick is new.
        clock.Advance(3);
        const auto now = clock.TickCount();
        const auto count = link->ReadPort(link->m_rxBuffer.data());
        EXPECT_EQ(Bytes(link->m_rxBuffer.begin(), link->m_rxBuffer.begin() + count), c.delivered);
        // Even a report that delivers no bytes stamps the traffic time.
        EXPECT_EQ(link->m_lastIoTick, now) << "every report counts as traffic";
    }
}

// With no report waiting, the read returns 0 without waiting or moving the clock, and leaves the
// traffic time as it was.
TEST_F(HidTransportTest, NoReport_ReadReturnsAtOnceAndCountsNoTraffic) {
    auto adapter = OpenHid();
    link->m_lastIoTick = 5;
    clock.ClearWaits();
    const auto start = clock.Microseconds();
    // The pass has waited for a report before it reads: the read itself does not wait.
    EXPECT_EQ(link->ReadPort(link->m_rxBuffer.data()), 0u);
    EXPECT_EQ(clock.Microseconds(), start);
    EXPECT_THAT(clock.Waits(), IsEmpty());
    // The adapter is still asked once for a report.
    EXPECT_EQ(adapter->ReadCalls(), 1);
    EXPECT_EQ(link->m_lastIoTick, 5u);
}

// A HID write that never completes is cancelled after 150 ms, against 100 ms for one byte on the
// COM port; the byte stays queued and the next pass sends it.
TEST_F(HidTransportTest, StalledWrite_IsCancelledAfter150MsAndTheBytesStayQueued) {
    auto adapter = OpenHid();
    clock.SetWaitStep(0);
    UseUpWakeUps();
    adapter->Set(HidFault::WriteStalls);
    link->QueueByte(0x27);
    const auto start = clock.Microseconds();
    link->WorkerPass();
    EXPECT_EQ(clock.Microseconds() - start, 150'000u);
    // The cancelled byte is still counted as queued.
    EXPECT_EQ(link->m_txCount, 1);
    EXPECT_THAT(adapter->WrittenReports(), IsEmpty());
    adapter->Set(HidFault::WriteStalls, false);
    link->WorkerPass();  // after the 10 ms that follow a write that sent nothing
    EXPECT_EQ(clock.Microseconds() - start, 160'000u);
    ASSERT_EQ(adapter->WrittenReports().size(), 1u);
    EXPECT_EQ(adapter->WrittenReports()[0][1], 1);
    EXPECT_EQ(adapter->WrittenReports()[0][2], 0x27);
    EXPECT_EQ(link->m_txCount, 0);
}

// The length byte holds at most 255, so a 300-byte output report carries 255 payload bytes; 400
// queued leave 145.
TEST_F(HidTransportTest, ReportsLongerThan257Bytes_CarryAtMost255PayloadBytes) {
    // OpenHid takes the input and output report sizes; here the output report is 300 bytes.
    auto adapter = OpenHid({65, 300});
    link->m_txCount = 400;
    link->WorkerPass();
    const auto reports = adapter->WrittenReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].size(), 300u);
    EXPECT_EQ(reports[0][1], 255);
    EXPECT_EQ(link->m_txCount, 400 - 255);
}

// OpenHidLink refuses an adapter whose descriptor cannot be read or whose report sizes cannot
// serve the link, and leaves it closed.
TEST_F(HidTransportTest, AdaptersUnfitForTheLink_AreNotUsed) {
    struct Case {
        const char* what;
        bool capsFail;
        platform::HidCaps caps;
    };
    // An output report of 2 bytes has room for the ID and length only; an input report of 0 bytes
    // cannot carry anything; 1025 bytes exceed the receive buffer.
    const Case cases[] = {
        {"descriptor unreadable", true, {65, 65}},
        {"output report of 2 bytes", false, {65, 2}},
        {"no input report", false, {0, 65}},
        {"input report beyond the receive buffer", false, {1025, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::sim::FakeHidBus bus(clock);
        auto adapter = bus.Add(u"/dev/hidraw0");
        adapter->SetCaps(c.caps);
        adapter->Set(HidFault::CapsFail, c.capsFail);
        // Each case builds its own bus and link, so nothing opened in one case carries into the
        // next.
        platform::Services services{&clock, &serial, &bus, &threads};
        ESCLink fresh(services);
        fresh.m_useHidLink = 1;
        // Index 0 is the only adapter on this bus.
        fresh.OpenHidLink(0);
        EXPECT_FALSE(fresh.m_hPort.IsOpen());
        EXPECT_FALSE(adapter->IsOpen());
    }
}

// No controls are attached here; these tests look at the link's HID lookup only.
class HidEnumerationTest : public LinkFixture {};

// Counting and opening skip a device with other IDs and an adapter another holder has open; the
// index given to OpenHidLink counts only the adapters that count.
TEST_F(HidEnumerationTest, CountAndOpen_SkipOtherDevicesAndHeldAdapters) {
    auto mouse = hid.Add(u"/dev/hidraw0");
    mouse->SetAttributes({0x046D, 0xC077});
    auto first = hid.Add(u"/dev/hidraw1");
    auto held = hid.Add(u"/dev/hidraw2");
    held->Set(HidFault::HeldElsewhere);
    auto second = hid.Add(u"/dev/hidraw3");
    second->SetCaps({33, 17});
    // Only first and second count: the mouse has other IDs and held cannot be opened.
    EXPECT_EQ(link->CountHidLinks(), 2);
    EXPECT_FALSE(first->IsOpen());  // counting closes what it opened
    // A device the bus names as another maker's is never opened, neither to count nor to open one.
    EXPECT_EQ(mouse->OpenCount(), 0);
    // Index 1 is the second fit adapter, so the interface at /dev/hidraw3 is the one opened.
    link->OpenHidLink(1);
    ASSERT_TRUE(link->m_hPort.IsOpen());
    EXPECT_TRUE(second->IsOpen());
    EXPECT_FALSE(first->IsOpen());
    // The report sizes of the adapter are taken from its caps, 33 in and 17 out.
    EXPECT_EQ(link->m_inputReportLength, 33);
    EXPECT_EQ(link->m_outputReportLength, 17);
    EXPECT_EQ(std::u16string(link->m_hidPath.data()), u"/dev/hidraw3");
    // While the link holds it, the count cannot open it.
    EXPECT_EQ(link->CountHidLinks(), 1);
}

// FindHidInterface looks only at indices 0 to 63, and counting stops at 64 as well.
TEST_F(HidEnumerationTest, InterfaceIndexOfSixtyFourOrMore_IsNeverLookedAt) {
    // The paths get two letters from i % 26 and i / 26, so each of the 70 paths differs.
    for (int i = 0; i < 70; ++i)
        hid.Add(u"/dev/hidraw" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                std::u16string(1, static_cast<char16_t>(u'a' + i / 26)));
    std::array<char16_t, kHidPathChars> path{};
    EXPECT_TRUE(link->FindHidInterface(63, path));
    EXPECT_FALSE(link->FindHidInterface(64, path));
    EXPECT_FALSE(link->FindHidInterface(-1, path));
    // 70 adapters are present, yet the count is 64.
    EXPECT_EQ(link->CountHidLinks(), 64);
}

}  // namespace
