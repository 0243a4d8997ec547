// Writes on the POSIX HID backend as shipped (hid_device.cpp) when the adapter stalls: the
// stand-in's hid_write blocks until the test lets it end, late or failed. A write keeps to its
// limit or a wake-up and reports nothing sent; until hidapi's write has ended the device makes no
// other hidapi call; a report never reaches the device twice; closing does not wait for the write.
#include "hidapi_standin/hidapi_standin.h"
#include "platform/posix/hid_device.h"
#include "posix_hid/scripted_hid_peer.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using hidapi_standin::HeldWriteEnd;
using platform::WaitResult;
using posix_hid_testing::ScriptedPeer;
using testing_support::WaitFor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kLinkWriteWaitMs = 150;     // the link's limit for a write
constexpr std::uint32_t kUnendingWaitMs = 600'000;  // a limit no wait here comes near
constexpr platform::Micros kUnendingWait = 600'000'000;
// The scripted peer's reports: 9 bytes with the ID byte.
constexpr std::uint32_t kReportLength = 9;
const Bytes kReport = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes kInput = {0, 9, 8, 7, 6, 5, 4, 3, 2};

// A call on a thread of its own, so that a call that does not return fails the test instead of
// hanging it.
template <typename Result>
class CallOnAnotherThread {
public:
    explicit CallOnAnotherThread(std::function<Result()> call)
        : m_thread([this, call = std::move(call)] {
              m_threadId = hidapi_standin::ThisThreadId();
              m_result = call();
              m_done = true;
          }) {}
    ~CallOnAnotherThread() { m_thread.join(); }
    CallOnAnotherThread(const CallOnAnotherThread&) = delete;
    CallOnAnotherThread& operator=(const CallOnAnotherThread&) = delete;

    bool Done() const { return m_done; }
    // What the call returned, once Done.
    Result Value() const { return m_result; }
    // The call sleeps in the system's poll.
    bool Asleep() const { return m_threadId != 0 && hidapi_standin::SleepsInPoll(m_threadId); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_threadId{0};
    Result m_result{};  // written before m_done is set
    std::thread m_thread;
};

class PosixHidStalledWriteTest : public ::testing::Test {
protected:
    static constexpr char kPath[] = "/dev/hidraw7";

    PosixHidStalledWriteTest() {
        hidapi.Add(kPath, peer, {false});
        device = bus.Open(u"/dev/hidraw7");
        if (device) record = device->CreateIoRecord();
    }
    ~PosixHidStalledWriteTest() override {
        // Whatever a failed check left held ends, so the device closes.
        hidapi.ReleaseWrites(kPath, HeldWriteEnd::Fails);
        record.reset();
        device.reset();
    }

    // Whether `call` returns within a generous limit. If it does not, whatever may hold it is let
    // go (held writes end failed, the record is woken), so the test ends.
    template <typename Result>
    bool Returns(const CallOnAnotherThread<Result>& call) {
        if (WaitFor([&] { return call.Done(); })) return true;
        hidapi.ReleaseWrites(kPath, HeldWriteEnd::Fails);
        record->Wake();
        return false;
    }

    // Holds the adapter's writes and writes kReport with the link's limit: the call must return
    // with nothing sent while hidapi's write is still blocked.
    void LeaveAWriteUnderWay() {
        hidapi.HoldWrites(kPath);
        CallOnAnotherThread<std::uint32_t> write(
            [&] { return device->WriteReport(*record, kReport.data(), kReportLength, kLinkWriteWaitMs); });
        ASSERT_TRUE(Returns(write)) << "the write must keep to its limit";
        EXPECT_EQ(write.Value(), 0u);
        ASSERT_EQ(hidapi.WritesHeld(), 1u);
    }

    void QueueInput() {
        peer.Queue(kInput);
        hidapi.PeersChanged();
    }

    hidapi_standin::StandInHidApi hidapi;
    ScriptedPeer peer;
    platform::posix::PosixHidBus bus;
    std::unique_ptr<platform::HidDevice> device;
    std::unique_ptr<platform::IoRecord> record;
};

TEST_F(PosixHidStalledWriteTest, StalledWrite_EndsAtItsLimitOrAWakeUp_ReportingNothingSentWhileHidapiStillWrites) {
    struct Case {
        const char* name;
        std::uint32_t waitMs;
        bool wake;
    };
    const Case cases[] = {
        {"the link's limit runs out", kLinkWriteWaitMs, false},
        {"another thread wakes the record", kUnendingWaitMs, true},
    };
    ASSERT_NE(device, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hidapi.HoldWrites(kPath);
        {
            CallOnAnotherThread<std::uint32_t> write(
                [&] { return device->WriteReport(*record, kReport.data(), kReportLength, c.waitMs); });
            ASSERT_TRUE(WaitFor([&] { return hidapi.WritesHeld() == 1; }));
            if (c.wake) record->Wake();
            ASSERT_TRUE(Returns(write)) << "the write must not wait for hidapi's";
            EXPECT_EQ(write.Value(), 0u) << "a write still under way counts as not sent";
            EXPECT_EQ(hidapi.WritesHeld(), 1u) << "it returned while hidapi's write was still blocked";
            EXPECT_TRUE(peer.Received().empty());
        }
        // Failed, the write leaves the device as it was for the next case.
        hidapi.ReleaseWrites(kPath, HeldWriteEnd::Fails);
        ASSERT_TRUE(WaitFor([&] { return hidapi.WritesHeld() == 0; }));
    }
    EXPECT_EQ(hidapi.OverlappingCalls(), 0u);
}

TEST_F(PosixHidStalledWriteTest, WakeUpRaisedBeforeAWrite_EndsItAtOnceWithNothingWritten_AndIsUsedUp) {
    ASSERT_NE(device, nullptr);
    record->Wake();
    EXPECT_EQ(device->WriteReport(*record, kReport.data(), kReportLength, kLinkWriteWaitMs), 0u);
    EXPECT_EQ(hidapi.WriteCalls(), 0u) << "nothing may be handed to hidapi only to be left under way";
    EXPECT_TRUE(peer.Received().empty());

    EXPECT_EQ(device->WriteReport(*record, kReport.data(), kReportLength, kLinkWriteWaitMs), kReportLength);
    EXPECT_EQ(peer.Received(), std::vector<Bytes>{kReport});
}

TEST_F(PosixHidStalledWriteTest, WriteLeftUnderWay_KeepsHidapiToItselfUntilItEnds) {
    ASSERT_NE(device, nullptr);
    LeaveAWriteUnderWay();
    if (HasFatalFailure()) return;
    // A report waits for the PC: a read that reached hidapi would take it.
    QueueInput();
    const std::size_t readsBefore = hidapi.ReadCalls();

    Bytes in(kReportLength, 0xEE);
    EXPECT_EQ(device->ReadReport(*record, in.data(), kReportLength, 0), 0u);
    EXPECT_EQ(device->WaitForInput(*record, 20'000), WaitResult::TimedOut);
    const Bytes other = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(device->WriteReport(*record, other.data(), kReportLength, kLinkWriteWaitMs), 0u);
    record->Wake();
    EXPECT_EQ(device->WaitForInput(*record, kUnendingWait), WaitResult::Woken);

    EXPECT_EQ(hidapi.ReadCalls(), readsBefore) << "no read while the write is under way";
    EXPECT_EQ(hidapi.WriteCalls(), 1u) << "no second write while the first is under way";
    EXPECT_EQ(hidapi.WritesHeld(), 1u);
    EXPECT_EQ(hidapi.OverlappingCalls(), 0u);
    EXPECT_TRUE(peer.Received().empty());
}

// The report left under way ends, late or failed, with or without a call waiting for it; the
// caller then offers the same report again, as the link does with bytes it counts as unsent.
// Late and out: the device has failed (its caller's idea of what was sent is wrong), and the
// report is not written again. Failed: nothing went out, the device goes on, and the report goes
// out once.
TEST_F(PosixHidStalledWriteTest, WriteLeftUnderWay_WhatFollowsItsEnd_NeverWritesAReportTwice) {
    enum class Waiting { Nobody, ForInput, ToWriteTheSameReport };
    struct Case {
        const char* name;
        HeldWriteEnd end;
        Waiting waiting;
        std::uint32_t waiterWrote;     // what a waiting write of the same report returns
        std::uint32_t offeredAgain;    // what offering the report again afterwards returns
        WaitResult waitAfterwards;     // a wait for input afterwards (a report is waiting)
        std::uint32_t readAfterwards;  // a read afterwards
        std::size_t hidapiWrites;
    };
    const Case cases[] = {
        {"out late, nobody waiting", HeldWriteEnd::GoesOut, Waiting::Nobody, 0, 0, WaitResult::Failed, 0, 1},
        {"out late, a wait for input", HeldWriteEnd::GoesOut, Waiting::ForInput, 0, 0, WaitResult::Failed, 0, 1},
        {"out late, the same report offered", HeldWriteEnd::GoesOut, Waiting::ToWriteTheSameReport, 0, 0,
         WaitResult::Failed, 0, 1},
        {"failed, nobody waiting", HeldWriteEnd::Fails, Waiting::Nobody, 0, kReportLength, WaitResult::Ready,
         kReportLength, 2},
        {"failed, a wait for input", HeldWriteEnd::Fails, Waiting::ForInput, 0, kReportLength, WaitResult::Ready,
         kReportLength, 2},
        {"failed, the same report offered", HeldWriteEnd::Fails, Waiting::ToWriteTheSameReport, kReportLength, 0,
         WaitResult::Ready, kReportLength, 2},
    };
    int node = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer casePeer;
        const std::string path = "/dev/hidraw" + std::to_string(node++);
        hidapi.Add(path, casePeer, {false});
        auto caseDevice = bus.Open(std::u16string(path.begin(), path.end()));
        ASSERT_NE(caseDevice, nullptr);
        auto caseRecord = caseDevice->CreateIoRecord();
        const std::size_t writesBefore = hidapi.WriteCalls();
        hidapi.HoldWrites(path);
        const auto write = [&](std::uint32_t waitMs) {
            return caseDevice->WriteReport(*caseRecord, kReport.data(), kReportLength, waitMs);
        };
        {
            CallOnAnotherThread<std::uint32_t> first([&] { return write(kLinkWriteWaitMs); });
            const bool returned = WaitFor([&] { return first.Done(); });
            if (!returned) hidapi.ReleaseWrites(path, HeldWriteEnd::Fails);
            ASSERT_TRUE(returned);
            ASSERT_EQ(first.Value(), 0u);
        }
        // A report waits for the PC before the write ends: only a device that goes on reads it.
        casePeer.Queue(kInput);
        hidapi.PeersChanged();

        std::unique_ptr<CallOnAnotherThread<WaitResult>> waitForInput;
        std::unique_ptr<CallOnAnotherThread<std::uint32_t>> writeAgain;
        if (c.waiting == Waiting::ForInput) {
            waitForInput = std::make_unique<CallOnAnotherThread<WaitResult>>(
                [&] { return caseDevice->WaitForInput(*caseRecord, kUnendingWait); });
            ASSERT_TRUE(WaitFor([&] { return waitForInput->Asleep(); }));
            EXPECT_FALSE(waitForInput->Done()) << "the waiting report must not be read during the write";
        } else if (c.waiting == Waiting::ToWriteTheSameReport) {
            writeAgain = std::make_unique<CallOnAnotherThread<std::uint32_t>>([&] { return write(kUnendingWaitMs); });
            ASSERT_TRUE(WaitFor([&] { return writeAgain->Asleep(); }));
        }
        hidapi.ReleaseWrites(path, c.end);
        if (waitForInput) {
            const bool ended = WaitFor([&] { return waitForInput->Done(); });
            if (!ended) caseRecord->Wake();
            ASSERT_TRUE(ended);
            EXPECT_EQ(waitForInput->Value(), c.waitAfterwards);
            waitForInput.reset();
        }
        if (writeAgain) {
            const bool ended = WaitFor([&] { return writeAgain->Done(); });
            if (!ended) caseRecord->Wake();
            ASSERT_TRUE(ended);
            EXPECT_EQ(writeAgain->Value(), c.waiterWrote);
            writeAgain.reset();
        }
        // The report is offered again unless a write just counted it as sent.
        if (c.waiterWrote == 0) {
            EXPECT_EQ(write(kUnendingWaitMs), c.offeredAgain);
        }
        EXPECT_EQ(caseDevice->WaitForInput(*caseRecord, kUnendingWait), c.waitAfterwards);
        Bytes in(kReportLength, 0xEE);
        EXPECT_EQ(caseDevice->ReadReport(*caseRecord, in.data(), kReportLength, 0), c.readAfterwards);
        if (c.readAfterwards > 0) {
            EXPECT_EQ(in, kInput);
        }

        EXPECT_EQ(casePeer.Received(), std::vector<Bytes>{kReport}) << "the report reaches the device once";
        EXPECT_EQ(hidapi.WriteCalls() - writesBefore, c.hidapiWrites);
        caseRecord.reset();
        caseDevice.reset();
        hidapi.Unplug(path);
    }
    EXPECT_EQ(hidapi.OverlappingCalls(), 0u);
}

// As the link does: the record goes first, then the last holder lets go of the device.
TEST_F(PosixHidStalledWriteTest, Closing_DuringAWriteLeftUnderWay_ReturnsAndTheNodeStaysHeldUntilTheWriteEnds) {
    for (const HeldWriteEnd end : {HeldWriteEnd::GoesOut, HeldWriteEnd::Fails}) {
        const bool goesOut = end == HeldWriteEnd::GoesOut;
        SCOPED_TRACE(goesOut ? "the write goes out late" : "the write fails");
        if (!device) {
            device = bus.Open(u"/dev/hidraw7");
            ASSERT_NE(device, nullptr);
            record = device->CreateIoRecord();
        }
        LeaveAWriteUnderWay();
        if (HasFatalFailure()) return;
        {
            CallOnAnotherThread<bool> close([&] {
                record.reset();
                device.reset();
                return true;
            });
            const bool returned = WaitFor([&] { return close.Done(); });
            if (!returned) hidapi.ReleaseWrites(kPath, HeldWriteEnd::Fails);
            ASSERT_TRUE(returned) << "closing must not wait for hidapi's write";
        }
        EXPECT_EQ(hidapi.WritesHeld(), 1u) << "closed while hidapi's write was still blocked";
        // The node is not handed to anyone while its last report may still go out.
        EXPECT_EQ(hidapi.OpenHandles(), 1u);
        EXPECT_EQ(hidapi.NodeLocksHeld(), 1u);
        EXPECT_EQ(bus.Open(u"/dev/hidraw7"), nullptr);

        const std::size_t receivedBefore = peer.Received().size();
        hidapi.ReleaseWrites(kPath, end);
        EXPECT_TRUE(WaitFor([&] { return hidapi.OpenHandles() == 0 && hidapi.NodeLocksHeld() == 0; }));
        EXPECT_EQ(peer.Received().size() - receivedBefore, goesOut ? 1u : 0u);
        EXPECT_EQ(hidapi.OverlappingCalls(), 0u) << "hidapi's handle is closed only after its write";
    }
    EXPECT_NE(bus.Open(u"/dev/hidraw7"), nullptr);
}

}  // namespace
