// When the emulated PCU's bytes reach the PC: 19200 baud byte timing (10 bits, 520.833 us a
// byte) in both directions, exact to the microsecond over any number of bytes, the flash time
// before a verdict, when the device says its next byte is due, and time that never goes back.
// Times are microseconds on the caller's clock.
#include "emulator/pcu.h"
#include "emulator/hid_link_adapter.h"
#include "emulator/serial_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Micros;

constexpr Micros Ms(Micros milliseconds) { return milliseconds * 1000; }

// When the k-th byte of an unbroken run on the 19200 baud line has fully arrived, in whole
// microseconds from the start of the run, rounded up: ceil(k * 10 bits / 19200 baud).
constexpr Micros ByteTimes(Micros k) { return (k * 10'000'000 + 19'199) / 19'200; }
static_assert(ByteTimes(1) == 521 && ByteTimes(100) == 52'084 && ByteTimes(3000) == 1'562'500);

// For a Pcu or the serial line it sits on.
template <typename Line>
Bytes Drain(Line& line, Micros now) {
    Bytes out(line.AvailableToPc(now));
    out.resize(line.TransmitToPc(out.data(), out.size(), now));
    return out;
}

template <typename Line>
void Send(Line& line, const Bytes& pc, Micros now) {
    line.ReceiveFromPc(pc.data(), pc.size(), now);
}

PcuConfig Timed(PcuConfig config = {}) {
    config.lineTiming = true;
    return config;
}

// Powers on at `start` and completes the handshake with room to spare; returns a later time
// at which the device is connected and has nothing left to send.
Micros Connect(Pcu& pcu, Micros start) {
    pcu.PowerOn(start);
    EXPECT_EQ(Drain(pcu, start + Ms(5)), Bytes{0x13});
    Send(pcu, {0xF7}, start + Ms(5));
    EXPECT_EQ(Drain(pcu, start + Ms(10)), Bytes{0xFA});
    return start + Ms(10);
}

// Opens a read at `at`; returns the time at which to send the read command.
Micros OpenRead(Pcu& pcu, Micros at) {
    Send(pcu, {0x86}, at);
    EXPECT_EQ(Drain(pcu, at + Ms(10)), Bytes{0xF7});
    return at + Ms(10);
}

TEST(PcuLineTiming, Greeting_AvailableOneByteTimeAfterPowerOn) {
    Pcu pcu(Timed());
    pcu.PowerOn(Ms(100));
    EXPECT_EQ(pcu.AvailableToPc(Ms(100)), 0U);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(Ms(100) + 521));
    EXPECT_EQ(pcu.AvailableToPc(Ms(100) + 520), 0U);
    EXPECT_EQ(pcu.AvailableToPc(Ms(100) + 521), 1U);
    EXPECT_FALSE(pcu.NextEventAt().has_value());
}

TEST(PcuLineTiming, Answer_ComesAfterTheQuestionArrivedAndWasSent) {
    Pcu pcu(Timed());
    SerialLine line(pcu);
    pcu.PowerOn(Ms(100));
    Drain(line, Ms(105));
    // The PC's byte is on the wire 520.833 us, the answer another 520.833 us: due 1041.67 us
    // after it was sent.
    Send(line, {0xF7}, Ms(110));
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(110) + 1042));
    EXPECT_EQ(line.AvailableToPc(Ms(110) + 1041), 0U);
    EXPECT_EQ(line.AvailableToPc(Ms(110) + 1042), 1U);
}

TEST(PcuLineTiming, LongRun_EveryByteDueExactlyToTheMicrosecond) {
    // 2999 bytes of line noise and the greeting: one unbroken run of 3000 bytes from power-on.
    // Rounded byte times would drift by a microsecond every thousand bytes or so.
    constexpr std::size_t kRun = 3000;
    PcuConfig config = Timed();
    config.garbageBeforeGreeting = Bytes(kRun - 1, 0x00);
    Pcu pcu(config);
    SerialLine line(pcu);
    const Micros start = Ms(7) + 3;  // not on a whole millisecond
    pcu.PowerOn(start);
    for (Micros k = 1; k <= kRun; ++k) {
        const Micros due = start + ByteTimes(k);
        ASSERT_EQ(line.NextDueToPc(), std::optional<Micros>(due)) << "byte " << k;
        ASSERT_EQ(line.AvailableToPc(due - 1), k - 1) << "byte " << k;
        ASSERT_EQ(line.AvailableToPc(due), k) << "byte " << k;
    }
    EXPECT_EQ(start + ByteTimes(100), start + 52'084);
    EXPECT_EQ(Drain(line, start + ByteTimes(kRun)).back(), 0x13);
    EXPECT_FALSE(line.NextDueToPc().has_value());
}

TEST(PcuLineTiming, NextDue_SkipsBytesAlreadyDueAndEndsWithTheLastOne) {
    PcuConfig config = Timed();
    config.garbageBeforeGreeting = Bytes(16, 0x00);  // with the greeting: 17 bytes in one run
    Pcu pcu(config);
    const Micros start = Ms(1000);
    pcu.PowerOn(start);
    const Micros lastDue = start + ByteTimes(17);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(start + ByteTimes(1)));
    // Due but not taken: the next event is the first byte still on its way.
    EXPECT_EQ(pcu.AvailableToPc(start + ByteTimes(5)), 5U);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(start + ByteTimes(6)));
    EXPECT_EQ(pcu.AvailableToPc(lastDue - 1), 16U);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(lastDue));
    EXPECT_EQ(pcu.AvailableToPc(lastDue), 17U);
    EXPECT_FALSE(pcu.NextEventAt().has_value());
}

TEST(PcuLineTiming, ReadAnswerOf514Bytes_TakesAbout268Ms) {
    PcuConfig config = Timed();
    config.readMemory = Bytes(507, 0x5A);  // 0x65, 5 header bytes, 507 data bytes, end byte: 514
    Pcu pcu(config);
    const Micros sent = OpenRead(pcu, Connect(pcu, Ms(1000)));
    Send(pcu, {0x82}, sent);
    // Answer byte k (from 1) is due (1 + k) byte times after the command was sent.
    struct Expect {
        Micros afterMs;
        std::size_t available;
    };
    for (const Expect expect : {Expect{0, 0}, Expect{1, 0}, Expect{2, 2}, Expect{101, 192}, Expect{268, 513},
                                Expect{269, 514}, Expect{600, 514}}) {
        EXPECT_EQ(pcu.AvailableToPc(sent + Ms(expect.afterMs)), expect.available)
            << "after " << expect.afterMs << " ms";
    }
}

TEST(PcuLineTiming, TakingBytes_LeavesTheLaterOnesOnTheWire) {
    PcuConfig config = Timed();
    config.readMemory = Bytes(100, 0x11);
    Pcu pcu(config);
    const Micros sent = OpenRead(pcu, Connect(pcu, Ms(1000)));
    Send(pcu, {0x82}, sent);
    Bytes out(200);
    EXPECT_EQ(pcu.TransmitToPc(out.data(), out.size(), sent + Ms(10)), 18U);
    EXPECT_EQ(pcu.AvailableToPc(sent + Ms(10)), 0U);
    // Answer byte 19 is due 20 byte times after the command was sent: 10416.67 us.
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(sent + 10'417));
    EXPECT_EQ(pcu.TransmitToPc(out.data(), out.size(), sent + Ms(1000)), 107U - 18U);
}

TEST(PcuLineTiming, BodyOf514Bytes_VerdictAfterBodyFlashTimeAndOneByte) {
    PcuConfig config = Timed();
    config.flashMsPerBlock = 20;
    Pcu pcu(config);
    SerialLine line(pcu);
    Micros now = Connect(pcu, Ms(1000));
    for (const std::uint8_t header : {0x62, 0x81, 0x00, 0x01}) {
        Send(line, {header}, now);
        EXPECT_EQ(Drain(line, now + Ms(5)), Bytes{0xF7});
        now += Ms(5);
    }
    // The body leaves in 63-byte pieces at once, as HID reports would carry it; the line
    // still takes 514 byte times: last byte in at 267.708 ms, verdict due at 288.229 ms.
    const Bytes body(514, 0xC3);
    for (std::size_t offset = 0; offset < body.size(); offset += 63) {
        const std::size_t size = std::min<std::size_t>(63, body.size() - offset);
        line.ReceiveFromPc(body.data() + offset, size, now);
    }
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(now + ByteTimes(514) + Ms(20) + ByteTimes(1)));
    EXPECT_EQ(line.AvailableToPc(now + 288'229), 0U);
    EXPECT_EQ(Drain(line, now + 288'230), Bytes{0xF1});
    ASSERT_EQ(pcu.AcceptedBlocks().size(), 1U);
    EXPECT_EQ(pcu.AcceptedBlocks()[0].size(), 516U);
}

TEST(PcuLineTiming, EchoOnTimedLine_EchoArrivesBeforeTheAnswer) {
    Pcu pcu(Timed());
    SerialLine line(pcu, SerialLineConfig{true});
    pcu.PowerOn(Ms(100));
    Drain(line, Ms(105));
    Send(line, {0xF7}, Ms(110));
    // The echo is due when the PC's byte has crossed, the answer one byte time after it.
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(110) + 521));
    EXPECT_EQ(Drain(line, Ms(110) + 521), Bytes{0xF7});
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(110) + 1042));
    EXPECT_EQ(Drain(line, Ms(110) + 1042), Bytes{0xFA});
}

TEST(PcuLineTiming, PowerOffMidAnswer_BytesNotYetOnTheLineAreLost) {
    PcuConfig config = Timed();
    config.readMemory = Bytes(100, 0x22);
    Pcu pcu(config);
    const Micros sent = OpenRead(pcu, Connect(pcu, Ms(1000)));
    Send(pcu, {0x82}, sent);
    pcu.PowerOff(sent + Ms(10));
    EXPECT_FALSE(pcu.NextEventAt().has_value());
    EXPECT_EQ(pcu.AvailableToPc(sent + Ms(1000)), 18U);
}

TEST(PcuDeviceTime, OlderTime_CountsAsTheLatest) {
    Pcu pcu(Timed());
    SerialLine line(pcu);
    pcu.PowerOn(Ms(100));
    EXPECT_EQ(Drain(line, Ms(105)), Bytes{0x13});
    // A caller with an older time (another thread that read its clock earlier) sees the device
    // as it is at the latest time: nothing is taken back, and its byte leaves at the latest time.
    EXPECT_EQ(line.AvailableToPc(Ms(50)), 0U);
    Send(line, {0xF7}, Ms(50));
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(105) + 1042));
    EXPECT_EQ(line.AvailableToPc(Ms(60)), 0U);
    EXPECT_EQ(Drain(line, Ms(105) + 1042), Bytes{0xFA});
}

TEST(PcuDeviceTime, FarOnTheCallersClock_TimesExactWithoutOverflow) {
    // The device counts from the first time it is given, so a clock far from its start is fine.
    constexpr Micros kFar = Micros{1} << 62;
    Pcu pcu(Timed());
    pcu.PowerOn(kFar);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(kFar + 521));
    EXPECT_EQ(pcu.AvailableToPc(kFar + 520), 0U);
    EXPECT_EQ(pcu.AvailableToPc(kFar + 521), 1U);
}

TEST(HidLinkAdapterTiming, NextReportDue_WhenTheDeviceByteReachesTheAdapterAfterSetUp) {
    Pcu pcu(Timed());
    HidLinkAdapter adapter(pcu);
    pcu.PowerOn(Ms(100));
    // Before the set-up the adapter holds the device's bytes back: no report is coming.
    EXPECT_FALSE(adapter.NextReportDue().has_value());
    const Bytes setUp{3, 1, 0x02};
    Bytes report(65, 0);
    std::copy(setUp.begin(), setUp.end(), report.begin());
    ASSERT_TRUE(adapter.ReceiveOutputReport(report.data(), report.size(), Ms(100)));
    EXPECT_EQ(adapter.NextReportDue(), std::optional<Micros>(Ms(100) + 521));
    EXPECT_FALSE(adapter.NextInputReport(Ms(100) + 520).has_value());
    const std::optional<Bytes> greeting = adapter.NextInputReport(Ms(100) + 521);
    ASSERT_TRUE(greeting.has_value());
    EXPECT_EQ((*greeting)[2], 0x13);
    EXPECT_FALSE(adapter.NextReportDue().has_value());
}

TEST(PcuFlashTime, WithoutLineTiming_VerdictExactlyFlashTimeLater) {
    PcuConfig config;
    config.blockSize = 4;
    config.flashMsPerBlock = 30;
    Pcu pcu(config);
    SerialLine line(pcu);
    pcu.PowerOn(0);
    Send(line, {0xF7, 0x62, 0x81, 0x01, 0x02}, 0);
    EXPECT_EQ(Drain(line, 0), (Bytes{0x13, 0xFA, 0xF7, 0xF7, 0xF7, 0xF7}));
    Send(line, {0x03, 0x04}, Ms(50));
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(80)));
    EXPECT_EQ(line.AvailableToPc(Ms(80) - 1), 0U);
    EXPECT_EQ(Drain(line, Ms(80)), Bytes{0xF1});
}

TEST(PcuFlashTime, WithoutLineTiming_LongAnswerAvailableAtOnce) {
    PcuConfig config;
    config.readMemory = Bytes(507, 0x5A);
    Pcu pcu(config);
    pcu.PowerOn(0);
    Send(pcu, {0xF7, 0x86, 0x82}, 0);
    EXPECT_EQ(pcu.AvailableToPc(0), 1U + 1U + 1U + 514U);
}

TEST(PcuPowerCut, RestartDelay_CountsFromTheCutByteOnTheWire) {
    PcuConfig config = Timed();
    config.powerCut = PowerCut{1, 40};
    Pcu pcu(config);
    SerialLine line(pcu);
    pcu.PowerOn(Ms(100));
    Drain(line, Ms(105));
    Send(line, {0xF7}, Ms(110));  // arrives 110.521 ms: power returns at 150.521, greeting due 151.042
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(150) + 521));
    EXPECT_EQ(line.AvailableToPc(Ms(150) + 520), 0U);
    EXPECT_FALSE(pcu.Powered());
    EXPECT_EQ(line.AvailableToPc(Ms(150) + 521), 0U);
    EXPECT_TRUE(pcu.Powered());
    EXPECT_EQ(line.NextDueToPc(), std::optional<Micros>(Ms(150) + 1042));
    EXPECT_EQ(line.AvailableToPc(Ms(150) + 1041), 0U);
    EXPECT_EQ(Drain(line, Ms(150) + 1042), Bytes{0x13});
}

}  // namespace
}  // namespace emulator
