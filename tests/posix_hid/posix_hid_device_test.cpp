// The POSIX HID backend as shipped (hid_device.cpp), on the stand-in for hidapi whose interfaces
// are the emulated link adapter in front of an emulated PCU: enumeration, exclusive open,
// identity and report lengths, reports both ways, and how a wait for input ends.
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "hidapi_standin/hidapi_standin.h"
#include "platform/clock.h"
#include "platform/posix/hid_device.h"
#include "posix_hid/scripted_hid_peer.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::WaitResult;
using posix_hid_testing::ScriptedPeer;
using testing_support::WaitFor;
using Bytes = std::vector<std::uint8_t>;

// 10'000'000 microseconds is ten seconds, a limit only a wait that never ends would reach, so a
// Ready result is never a race against the clock.
constexpr platform::Micros kGenerousWait = 10'000'000;
// Every report in these tests is written and read at this length, the ID byte included.
constexpr std::uint32_t kReportLength = 65;

// An output report of the link adapter: ID, payload length, payload, zeros.
Bytes OutputReport(std::uint8_t id, const Bytes& payload) {
    // The buffer is zero-filled, so the bytes after the payload stay zero; the payload must fit in
    // the 63 bytes after the ID and length bytes.
    Bytes report(kReportLength, 0);
    report[0] = id;
    // A one-byte payload gives report[1] == 1, with that byte at report[2].
    report[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), report.begin() + 2);
    return report;
}

// The adapter passes nothing on until it has received this report; SetUpAndPowerOn writes it and
// then asserts adapter.SetUp().
const Bytes kSetUpReport = OutputReport(emulator::report::kSetUp, {emulator::report::kSetUpByte});

// Data reports carry link bytes to the device, as in the handshake, where each answer byte goes in
// a report of its own.
Bytes DataReport(const Bytes& payload) { return OutputReport(emulator::report::kData, payload); }

// The time base for pcu.PowerOn and SchedulePowerOn and for the timeout checks, in microseconds.
platform::Micros Now() { return platform::SystemClock().Microseconds(); }

class PosixHidDeviceTest : public ::testing::Test {
protected:
    // OpenAdapter opens the same node, spelled in UTF-16.
    static constexpr char kAdapterPath[] = "/dev/hidraw4";

    // Every test starts with the fixture's adapter plugged in at kAdapterPath.
    PosixHidDeviceTest() { hidapi.Add(kAdapterPath, adapter); }

    std::unique_ptr<platform::HidDevice> OpenAdapter() { return bus.Open(u"/dev/hidraw4"); }

    // Asks for index 0, 1, 2 and so on until InterfacePath returns false; the first false ends the
    // list.
    std::vector<std::u16string> Paths() {
        std::vector<std::u16string> paths;
        std::u16string path;
        for (std::uint32_t index = 0; bus.InterfacePath(index, path); ++index) paths.push_back(path);
        return paths;
    }

    // Sets the adapter up and powers the device on: its greeting is then on its way to the PC.
    void SetUpAndPowerOn(platform::HidDevice& device, platform::IoRecord& record) {
        // The 150 is the write's limit in milliseconds; only a report sent in full returns
        // kReportLength.
        ASSERT_EQ(device.WriteReport(record, kSetUpReport.data(), kReportLength, 150), kReportLength);
        ASSERT_TRUE(adapter.SetUp());
        pcu.PowerOn(Now());
        hidapi.PeersChanged();
    }

    // The device bytes of the next input report, after a wait that must end with it.
    Bytes NextDeviceBytes(platform::HidDevice& device, platform::IoRecord& record) {
        // These are EXPECTs rather than ASSERTs because the function returns a value; the caller
        // sees a failure through HasFailure.
        EXPECT_EQ(device.WaitForInput(record, kGenerousWait), WaitResult::Ready);
        // The 0xEE fill exposes any byte the read did not write.
        Bytes report(kReportLength, 0xEE);
        const std::uint32_t n = device.ReadReport(record, report.data(), kReportLength, 0);
        EXPECT_EQ(n, kReportLength);
        EXPECT_EQ(report[0], emulator::report::kDeviceData);
        // A short read, or a length byte above 63, would index past the report; an empty result
        // lets the caller's loop stop on the recorded failure.
        if (n != kReportLength || report[1] > kReportLength - 2) return {};
        // For example, report[1] == 1 yields the single byte at report[2].
        return Bytes(report.begin() + 2, report.begin() + 2 + report[1]);
    }

    hidapi_standin::StandInHidApi hidapi;
    emulator::Pcu pcu;
    // adapter is built from pcu, so pcu must be declared before it, because members are
    // constructed in declaration order.
    emulator::HidLinkAdapter adapter{pcu};
    platform::posix::PosixHidBus bus;
};

TEST_F(PosixHidDeviceTest, Enumeration_ListsThePluggedInterfacesInPathOrder) {
    emulator::Pcu otherPcu;
    // A second adapter with its own vendor and product IDs, input and output report lengths, and a
    // readable descriptor, in the field order the Open test checks.
    emulator::HidLinkAdapter other(otherPcu, {0x046D, 0xC077, 9, 5, true});
    ScriptedPeer scripted;
    hidapi.Add("/dev/hidraw12", other);
    hidapi.Add("/dev/hidraw0", scripted);
    // The expected order is by path string, not by number or by the order added: "/dev/hidraw12"
    // sorts before "/dev/hidraw4" because '1' < '4'.
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"/dev/hidraw0", u"/dev/hidraw12", u"/dev/hidraw4"}));

    // An unplugged node drops out of the list, and plugging it back restores it at the same place.
    hidapi.Unplug("/dev/hidraw12");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"/dev/hidraw0", u"/dev/hidraw4"}));
    hidapi.Plug("/dev/hidraw12");
    EXPECT_EQ(Paths(), (std::vector<std::u16string>{u"/dev/hidraw0", u"/dev/hidraw12", u"/dev/hidraw4"}));
}

TEST_F(PosixHidDeviceTest, Open_GivesTheIdentityAndTheReportLengthsOfTheDescriptor) {
    struct Case {
        const char* name;
        emulator::HidLinkAdapterConfig config;
        bool numbered;
        bool capsReadable;
    };
    const Case cases[] = {
        {"link adapter", {}, true, true},
        {"other ids and lengths", {0x046D, 0xC077, 9, 5, true}, true, true},
        {"unnumbered reports", {0x1234, 0x5678, 33, 17, true}, false, true},
        {"unreadable descriptor", {0x10C4, 0x82FC, 65, 65, false}, true, false},
    };
    // Each case gets a fresh node, /dev/hidraw20 upwards, so no case reopens the path of the one
    // before it.
    int node = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator::Pcu casePcu;
        emulator::HidLinkAdapter caseAdapter(casePcu, c.config);
        const std::string path = "/dev/hidraw" + std::to_string(node++);
        hidapi.Add(path, caseAdapter, {c.numbered});
        // The path is widened char by char, which is sound because it is ASCII.
        auto device = bus.Open(std::u16string(path.begin(), path.end()));
        ASSERT_NE(device, nullptr);

        platform::HidAttributes attributes;
        ASSERT_TRUE(device->GetAttributes(attributes));
        EXPECT_EQ(attributes.vendorId, c.config.vendorId);
        EXPECT_EQ(attributes.productId, c.config.productId);
        platform::HidCaps caps;
        // With an unreadable descriptor, GetCaps fails while GetAttributes still succeeds, so the
        // lengths are compared only when the caps were read.
        ASSERT_EQ(device->GetCaps(caps), c.capsReadable);
        if (c.capsReadable) {
            EXPECT_EQ(caps.inputReportByteLength, c.config.inputReportLength);
            EXPECT_EQ(caps.outputReportByteLength, c.config.outputReportLength);
        }
        // The device is closed before its node is unplugged, so no handle stays open on the case's
        // adapter, which dies at the end of the iteration.
        device.reset();
        hidapi.Unplug(path);  // the next case's adapter is another one
    }
}

TEST_F(PosixHidDeviceTest, Open_RefusesWhatIsNoPluggedHidrawNode_AndHoldsNothingAfterwards) {
    emulator::Pcu unpluggedPcu;
    emulator::HidLinkAdapter unplugged(unpluggedPcu);
    hidapi.Add("/dev/hidraw8", unplugged);
    hidapi.Unplug("/dev/hidraw8");
    // The paths are: empty, no number, a non-digit number, trailing junk, the wrong directory, a
    // long number never added, a plugged-looking node never added, and the unplugged node.
    for (const std::u16string path : {u"", u"/dev/hidraw", u"/dev/hidrawx", u"/dev/hidraw4x", u"/tmp/hidraw4",
                                      u"/dev/hidraw1234567", u"/dev/hidraw9", u"/dev/hidraw8"}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(bus.Open(path), nullptr);
        // These are checked after every refusal, so a failed open may leave behind neither a
        // handle nor a node lock.
        EXPECT_EQ(hidapi.OpenHandles(), 0u);
        EXPECT_EQ(hidapi.NodeLocksHeld(), 0u) << "a refused open must not keep the node locked";
    }
}

TEST_F(PosixHidDeviceTest, SecondOpen_IsRefusedWhileTheFirstIsOpen_AndSucceedsOnceItCloses) {
    auto first = OpenAdapter();
    ASSERT_NE(first, nullptr);
    // The second open is refused while the first device lives, even though the node is plugged in.
    EXPECT_EQ(OpenAdapter(), nullptr);
    EXPECT_EQ(hidapi.OpenHandles(), 1u) << "the refused opener must not reach the device";

    // Destroying the device closes its handle and releases the node lock; both counts are checked
    // before opening again.
    first.reset();
    EXPECT_EQ(hidapi.OpenHandles(), 0u);
    EXPECT_EQ(hidapi.NodeLocksHeld(), 0u);
    EXPECT_NE(OpenAdapter(), nullptr);
}

TEST_F(PosixHidDeviceTest, Reports_CarryTheConversationBothWays) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    SetUpAndPowerOn(*device, *record);
    // The only device bytes after power-on are the greeting, kHello.
    EXPECT_EQ(NextDeviceBytes(*device, *record), Bytes{emulator::code::kHello});

    // Handshake, then the identity query: the count of records and the first record come back.
    for (std::uint8_t answer : {emulator::code::kAck, emulator::code::kQuery}) {
        // Each answer goes in a data report of its own, and each report must be accepted in full.
        const Bytes report = DataReport({answer});
        ASSERT_EQ(device->WriteReport(*record, report.data(), kReportLength, 150), kReportLength);
    }
    Bytes answer;
    // Device bytes can arrive split over several reports, so they are gathered until five have
    // come; HasFailure stops the loop if NextDeviceBytes failed and returned nothing, which would
    // otherwise spin forever.
    while (answer.size() < 5 && !::testing::Test::HasFailure()) {
        const Bytes more = NextDeviceBytes(*device, *record);
        answer.insert(answer.end(), more.begin(), more.end());
    }
    const emulator::IdentityRecord signature = emulator::SignatureRecord();
    // The answer is kReady, the record count 2, then the first three bytes of the signature
    // record.
    EXPECT_EQ(answer, (Bytes{emulator::code::kReady, 2, signature[0], signature[1], signature[2]}));
    EXPECT_TRUE(pcu.Connected());
    EXPECT_EQ(pcu.QueriesAnswered(), 1u);
    // A ReportsRefused count of 0 shows the adapter accepted every output report written above.
    EXPECT_EQ(adapter.ReportsRefused(), 0u);
}

TEST_F(PosixHidDeviceTest, UnnumberedReports_ReadWithALeadingZeroIdByte_AndAreWrittenWithIt) {
    ScriptedPeer scripted;
    // {false} makes the reports unnumbered; the backend still shows them with a leading ID byte of
    // 0.
    hidapi.Add("/dev/hidraw30", scripted, {false});
    auto device = bus.Open(u"/dev/hidraw30");
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();

    const Bytes out = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(device->WriteReport(*record, out.data(), 9, 150), 9u);
    // The peer receives exactly the nine bytes written, the zero ID byte included.
    EXPECT_EQ(scripted.Received(), std::vector<Bytes>{out});

    scripted.Queue({0, 9, 8, 7, 6, 5, 4, 3, 2});
    hidapi.PeersChanged();
    ASSERT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Ready);
    Bytes in(9, 0xEE);
    // The limit is 0, so the read takes the report the wait already found, without waiting.
    EXPECT_EQ(device->ReadReport(*record, in.data(), 9, 0), 9u);
    EXPECT_EQ(in, (Bytes{0, 9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST_F(PosixHidDeviceTest, ReadReport_WithoutWaiting_TakesNothingWhenNothingHasArrived) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    Bytes report(kReportLength, 0xEE);
    // The adapter was never set up nor the device powered on, so the read returns 0 and leaves
    // every byte of the buffer at 0xEE.
    EXPECT_EQ(device->ReadReport(*record, report.data(), kReportLength, 0), 0u);
    EXPECT_EQ(report, Bytes(kReportLength, 0xEE));
}

TEST_F(PosixHidDeviceTest, WaitForInput_ReadyAtOnceForAWaitingReport_WhichIsKeptUntilItIsRead) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    SetUpAndPowerOn(*device, *record);
    // Ready means a report is waiting, not that it has been taken.
    ASSERT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Ready);
    // Waiting again, even with no time at all and a wake-up raised, finds the same report.
    EXPECT_EQ(device->WaitForInput(*record, 0), WaitResult::Ready);
    // A wake-up raised while a report waits does not displace Ready; it stays pending.
    record->Wake();
    EXPECT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Ready);
    Bytes report(kReportLength, 0);
    ASSERT_EQ(device->ReadReport(*record, report.data(), kReportLength, 0), kReportLength);
    EXPECT_EQ(report[1], 1);
    EXPECT_EQ(report[2], emulator::code::kHello);
    // The wake-up raised meanwhile ends the next wait, once.
    EXPECT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Woken);
    // The pending wake-up was used up by the wait before, so a wait with no time left times out.
    EXPECT_EQ(device->WaitForInput(*record, 0), WaitResult::TimedOut);
}

TEST_F(PosixHidDeviceTest, WaitForInput_TimesOutNoEarlierThanItsTime) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    // None, shorter than a millisecond, some milliseconds, and most of a second.
    for (const platform::Micros timeout :
         {platform::Micros{0}, platform::Micros{300}, platform::Micros{20'000}, platform::Micros{600'500}}) {
        // Each wait must last at least its timeout: 300 µs may not end sooner, nor may 600'500 µs
        // lose its half millisecond.
        SCOPED_TRACE(timeout);
        const platform::Micros start = Now();
        EXPECT_EQ(device->WaitForInput(*record, timeout), WaitResult::TimedOut);
        EXPECT_GE(Now() - start, timeout);
    }
}

TEST_F(PosixHidDeviceTest, IdleWait_AsksHidapiOnceAndThenSleepsUntilItsTime) {
    struct Case {
        const char* name;
        bool deviceRestartsLater;
    };
    const Case cases[] = {
        {"nothing pending", false},
        {"the device powers on by itself after the wait", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = OpenAdapter();
        ASSERT_NE(device, nullptr);
        auto record = device->CreateIoRecord();
        ASSERT_EQ(device->WriteReport(*record, kSetUpReport.data(), kReportLength, 150), kReportLength);
        if (c.deviceRestartsLater) {
            // Power-on comes 60 s later, far past the 2 s wait, so the wait sees no input.
            pcu.SchedulePowerOn(Now(), 60'000'000);
            hidapi.PeersChanged();
        }
        const std::size_t readsBefore = hidapi.ReadCalls();
        EXPECT_EQ(device->WaitForInput(*record, 2'000'000), WaitResult::TimedOut);
        // One hidapi read at the start of the wait; the rest of the two seconds is spent asleep
        // rather than asking hidapi again.
        EXPECT_EQ(hidapi.ReadCalls() - readsBefore, 1u) << "only the first look may ask hidapi";
        // Powering off keeps the scheduled power-on from reaching the next case.
        pcu.PowerOff();
    }
}

// A wait without a time limit on another thread, and what ends it.
class WaitOnAnotherThread {
public:
    // Runs WaitForInput with kForever on a new thread; its outcome is read through atomics, and
    // the destructor joins, so each test must end the wait before the object leaves scope.
    WaitOnAnotherThread(platform::HidDevice& device, platform::IoRecord& record)
        : m_thread([this, on = &device, with = &record] {
              m_threadId = hidapi_standin::ThisThreadId();
              m_result = on->WaitForInput(*with, platform::kForever);
              m_done = true;
          }) {}
    ~WaitOnAnotherThread() { m_thread.join(); }

    bool Done() const { return m_done; }
    WaitResult Result() const { return m_result; }
    // The waiter sleeps in the system's poll.
    bool Asleep() const { return m_threadId != 0 && hidapi_standin::SleepsInPoll(m_threadId); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<WaitResult> m_result{WaitResult::TimedOut};
    std::atomic<int> m_threadId{0};
    // The thread is declared last, so it starts only after the atomics it writes have been
    // constructed.
    std::thread m_thread;
};

TEST_F(PosixHidDeviceTest, WaitForInput_WithoutLimit_EndsOnAReportAWakeOrAnUnplug) {
    enum class Cause { Report, LaterReport, Wake, Unplug };
    struct Case {
        const char* name;
        Cause cause;
        WaitResult expected;
    };
    const Case cases[] = {
        {"a report arrives", Cause::Report, WaitResult::Ready},
        {"a report comes when the device powers on by itself", Cause::LaterReport, WaitResult::Ready},
        {"another thread wakes it", Cause::Wake, WaitResult::Woken},
        {"the adapter is unplugged", Cause::Unplug, WaitResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts plugged in and powered off, because the case before it may have
        // unplugged the adapter or powered the device on.
        hidapi.Plug(kAdapterPath);
        pcu.PowerOff();
        auto device = OpenAdapter();
        ASSERT_NE(device, nullptr);
        auto record = device->CreateIoRecord();
        ASSERT_EQ(device->WriteReport(*record, kSetUpReport.data(), kReportLength, 150), kReportLength);
        {
            WaitOnAnotherThread wait(*device, *record);
            // The waiter sleeps in its wait before anything happens.
            ASSERT_TRUE(WaitFor([&] { return wait.Asleep(); }));
            switch (c.cause) {
                case Cause::Report:
                    pcu.PowerOn(Now());
                    hidapi.PeersChanged();
                    break;
                case Cause::LaterReport:
                    // The device powers on 100'000 µs, a tenth of a second, later, while the
                    // waiter is already asleep.
                    pcu.SchedulePowerOn(Now(), 100'000);
                    hidapi.PeersChanged();
                    break;
                case Cause::Wake:
                    record->Wake();
                    break;
                case Cause::Unplug:
                    hidapi.Unplug(kAdapterPath);
                    break;
            }
            const bool ended = WaitFor([&] { return wait.Done(); });
            // Without this, the destructor's join would hang on a wait that never ends.
            if (!ended) {
                // Lets the waiter go, so the test can end.
                record->Wake();
                hidapi.Unplug(kAdapterPath);
            }
            ASSERT_TRUE(ended);
            EXPECT_EQ(wait.Result(), c.expected);
        }
    }
}

TEST_F(PosixHidDeviceTest, WaitForInput_RungWithNoReportForHidapi_AsksOnceMoreAndSleepsOn) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    ASSERT_EQ(device->WriteReport(*record, kSetUpReport.data(), kReportLength, 150), kReportLength);
    WaitOnAnotherThread wait(*device, *record);
    ASSERT_TRUE(WaitFor([&] { return wait.Asleep(); }));
    const std::size_t readsBefore = hidapi.ReadCalls();

    // PeersChanged here has nothing queued behind it.
    hidapi.PeersChanged();  // rings the node with nothing behind it
    // The check needs both things: a read reached hidapi, and the waiter went back to sleep.
    const bool askedAndAsleep = WaitFor([&] { return hidapi.ReadCalls() > readsBefore && wait.Asleep(); });
    EXPECT_TRUE(askedAndAsleep);
    EXPECT_FALSE(wait.Done()) << "a ring without a report must not end the wait";
    // Exactly one extra read for the ring, not a loop of reads.
    EXPECT_EQ(hidapi.ReadCalls() - readsBefore, 1u);

    record->Wake();
    ASSERT_TRUE(WaitFor([&] { return wait.Done(); }));
    EXPECT_EQ(wait.Result(), WaitResult::Woken);
}

TEST_F(PosixHidDeviceTest, UnpluggedAdapter_FailsAtOnceEveryTime_EvenPluggedBack_UntilItIsOpenedAgain) {
    auto device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    auto record = device->CreateIoRecord();
    SetUpAndPowerOn(*device, *record);
    hidapi.Unplug(kAdapterPath);

    // After the unplug the wait returns Failed at once instead of running to the ten-second limit.
    EXPECT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Failed);
    hidapi.Plug(kAdapterPath);
    // Plugging the adapter back does not revive this device, which stays failed.
    EXPECT_EQ(device->WaitForInput(*record, kGenerousWait), WaitResult::Failed) << "waiting again must not block";
    Bytes report(kReportLength, 0);
    EXPECT_EQ(device->ReadReport(*record, report.data(), kReportLength, 0), 0u);
    // The failed device neither reads nor writes: both calls return 0.
    EXPECT_EQ(device->WriteReport(*record, kSetUpReport.data(), kReportLength, 150), 0u);

    device.reset();
    // A fresh open works, and the greeting sent before the unplug is still read by the new device.
    device = OpenAdapter();
    ASSERT_NE(device, nullptr);
    record = device->CreateIoRecord();
    EXPECT_EQ(NextDeviceBytes(*device, *record), Bytes{emulator::code::kHello});
}

}  // namespace
