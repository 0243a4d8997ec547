// The emulated PCU's conversations, byte for byte: what the device sends for each thing the PC sends.
#include "emulator/pcu.h"
#include "emulator/serial_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace emulator {
namespace {

using Bytes = std::vector<std::uint8_t>;

using platform::Micros;

// Converts milliseconds to the microseconds that Pcu times use: Ms(50) is 50000.
constexpr Micros Ms(Micros milliseconds) { return milliseconds * 1000; }

// Power-on time for most tests, 5 000 000 µs; later times are written as offsets from it, such as
// kStart + Ms(50) for a 50 ms restart.
constexpr Micros kStart = Ms(5000);

// Everything the device has made available by `now`.
Bytes Drain(Pcu& pcu, Micros now) {
    // Asks how much is ready by now, takes that much and trims to what TransmitToPc actually gave;
    // taken bytes are gone, so a second Drain at the same time returns only newer bytes.
    Bytes out(pcu.AvailableToPc(now));
    out.resize(pcu.TransmitToPc(out.data(), out.size(), now));
    return out;
}

// Sends and drains at the same moment, so an exchange's answer is whatever the device has queued
// in reply by then.
Bytes Send(Pcu& pcu, const Bytes& pc, Micros now = kStart) {
    pcu.ReceiveFromPc(pc.data(), pc.size(), now);
    return Drain(pcu, now);
}

// One step of a conversation: what the PC sends, and everything the device answers.
struct Exchange {
    Bytes pc;
    Bytes device;
};

struct Conversation {
    std::string name;
    PcuConfig config;
    Bytes greeting;  // what the device sends at power-on
    std::vector<Exchange> exchanges;
};

// Shown by its name in test lists, the same in every build (not as the struct's bytes).
void PrintTo(const Conversation& conversation, std::ostream* out) { *out << conversation.name; }

// Each With* helper starts from the default PcuConfig and changes one field, so a conversation
// differs from the default only in that field.
PcuConfig WithBlockSize(std::uint16_t size) {
    PcuConfig config;
    config.blockSize = size;
    return config;
}

PcuConfig WithRecords(std::vector<IdentityRecord> records) {
    PcuConfig config;
    config.records = std::move(records);
    return config;
}

PcuConfig WithGreeting(std::uint8_t greeting) {
    PcuConfig config;
    config.greeting = greeting;
    return config;
}

PcuConfig WithReadMemory(std::array<std::uint8_t, 3> header, Bytes memory) {
    PcuConfig config;
    config.readHeader = header;
    config.readMemory = std::move(memory);
    return config;
}

PcuConfig WithGarbage(Bytes garbage) {
    PcuConfig config;
    config.garbageBeforeGreeting = std::move(garbage);
    return config;
}

// The PC answers the greeting with 0xF7 and the device replies 0xFA; before that, commands get no
// answer, as CommandsBeforeHandshakeIgnored shows.
const Exchange kHandshake{{0xF7}, {0xFA}};

// Each conversation starts at power-on with its own config; an empty device list means that byte
// must get no answer at all, as in HidGreetingIgnoresAckAnswer, where 0xF7 and 0x27 are ignored
// until 0xFA answers the 0xF7 greeting.
std::vector<Conversation> Conversations() {
    // In BlockAccepted, a block size of 6 counts the two header bytes plus a four-byte body: 0x62
    // and 0x81 open the write, 0xAA and 0xBB each draw 0xF7, and the fourth body byte brings 0xF1.
    // In ReadShowsFlash the reply is 0x65, three header bytes, the length 00 04, the four flashed
    // bytes and 0xF1; a second 0x82 without 0x86 gets nothing.
    return {
        {"SerialHandshake", {}, {0x13}, {kHandshake, {{0x27}, {0x02, 0x11, 0x10, 0x34}}}},
        {"HidGreetingConnectsOnReady", WithGreeting(0xF7), {0xF7}, {{{0xFA}, {}}, {{0x27}, {0x02, 0x11, 0x10, 0x34}}}},
        {"HidGreetingIgnoresAckAnswer",
         WithGreeting(0xF7),
         {0xF7},
         {{{0xF7}, {}}, {{0x27}, {}}, {{0xFA}, {}}, {{0x27}, {0x02, 0x11, 0x10, 0x34}}}},
        {"CommandsBeforeHandshakeIgnored",
         {},
         {0x13},
         {{{0x27, 0x62, 0x86, 0x82, 0xFA}, {}}, kHandshake, {{0xF7}, {}}}},
        {"GarbageBeforeGreeting", WithGarbage({0x55, 0x00}), {0x55, 0x00, 0x13}, {kHandshake}},
        {"IdentityTwoRecords",
         {},
         {0x13},
         {kHandshake, {{0x27}, {0x02, 0x11, 0x10, 0x34}}, {{0xF7}, {0x41, 0x41, 0x10, 0xF1}}, {{0xF7}, {}}}},
        {"IdentityOneRecordEndsAtOnce",
         WithRecords({SignatureRecord()}),
         {0x13},
         {kHandshake, {{0x27}, {0x01, 0x11, 0x10, 0x34, 0xF1}}, {{0xF7}, {}}}},
        {"IdentityA14iVersion",
         WithRecords({SignatureRecord(), VersionRecordA14i(0x07)}),
         {0x13},
         {kHandshake, {{0x27}, {0x02, 0x11, 0x10, 0x34}}, {{0xF7}, {0x13, 0x13, 0x07, 0xF1}}}},
        {"IdentityWrongSignature",
         WithRecords({SignatureRecord(0x10, 0x35), VersionRecord('B', 3)}),
         {0x13},
         {kHandshake, {{0x27}, {0x02, 0x11, 0x10, 0x35}}, {{0xF7}, {0x41, 0x42, 0x03, 0xF1}}}},
        {"KeepAliveCutShortByPc",
         {},
         {0x13},
         {kHandshake,
          {{0x27}, {0x02, 0x11, 0x10, 0x34}},
          {{0xF1}, {}},
          {{0xF7}, {}},
          {{0x27}, {0x02, 0x11, 0x10, 0x34}}}},
        {"NewQueryRestartsRecords",
         {},
         {0x13},
         {kHandshake,
          {{0x27}, {0x02, 0x11, 0x10, 0x34}},
          {{0x27}, {0x02, 0x11, 0x10, 0x34}},
          {{0xF7}, {0x41, 0x41, 0x10, 0xF1}}}},
        {"BlockAccepted",
         WithBlockSize(6),
         {0x13},
         {kHandshake,
          {{0x62}, {0xF7}},
          {{0x81}, {0xF7}},
          {{0xAA}, {0xF7}},
          {{0xBB}, {0xF7}},
          {{0x01, 0x02}, {}},
          {{0x03, 0x04}, {0xF1}}}},
        {"BlockBytesMayLookLikeCodes",
         WithBlockSize(5),
         {0x13},
         {kHandshake,
          {{0x62}, {0xF7}},
          {{0x81}, {0xF7}},
          {{0x7C}, {0xF7}},
          {{0x27}, {0xF7}},
          {{0xF1, 0x62, 0x86}, {0xF1}}}},
        {"BlockOfTwoBytesHasNoBody",
         WithBlockSize(2),
         {0x13},
         {kHandshake, {{0x62}, {0xF7}}, {{0x81}, {0xF7}}, {{0xAA}, {0xF7}}, {{0xBB}, {0xF7, 0xF1}}}},
        {"WriteWaitsForWriteCommand",
         WithBlockSize(4),
         {0x13},
         {kHandshake, {{0x62}, {0xF7}}, {{0x27, 0xF7}, {}}, {{0x81}, {0xF7}}}},
        {"AbortBeforeWriteCommandReturnsToIdle",
         {},
         {0x13},
         {kHandshake, {{0x62}, {0xF7}}, {{0x7C}, {}}, {{0x27}, {0x02, 0x11, 0x10, 0x34}}}},
        {"ReadShowsFlash",
         WithBlockSize(4),
         {0x13},
         {kHandshake,
          {{0x62}, {0xF7}},
          {{0x81}, {0xF7}},
          {{0xAA}, {0xF7}},
          {{0xBB}, {0xF7}},
          {{0x01, 0x02}, {0xF1}},
          {{0x86}, {0xF7}},
          {{0x82}, {0x65, 0x00, 0x00, 0x00, 0x00, 0x04, 0xAA, 0xBB, 0x01, 0x02, 0xF1}},
          {{0x82}, {}}}},
        {"ReadShowsConfiguredMemory",
         WithReadMemory({0x01, 0x02, 0x03}, {0x09, 0x08}),
         {0x13},
         {kHandshake,
          {{0x86}, {0xF7}},
          {{0x27}, {}},
          {{0x82}, {0x65, 0x01, 0x02, 0x03, 0x00, 0x02, 0x09, 0x08, 0xF1}}}},
        {"ReadOfEmptyFlash",
         {},
         {0x13},
         {kHandshake, {{0x86}, {0xF7}}, {{0x82}, {0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF1}}}},
    };
}

// Each Conversation becomes one test instance, named by its name field, which must therefore stay
// unique and be a valid test name.
class PcuConversation : public testing::TestWithParam<Conversation> {};

TEST_P(PcuConversation, Exchange_DeviceAnswersByteForByte) {
    const Conversation& conversation = GetParam();
    Pcu pcu(conversation.config);
    pcu.PowerOn(kStart);
    // The greeting is drained before the first exchange, so it is never counted as an answer.
    EXPECT_EQ(Drain(pcu, kStart), conversation.greeting);
    for (std::size_t i = 0; i < conversation.exchanges.size(); ++i) {
        const Exchange& exchange = conversation.exchanges[i];
        // Each exchange's answer is checked on its own, so a byte that arrives one exchange late
        // fails both of them.
        EXPECT_EQ(Send(pcu, exchange.pc), exchange.device) << "exchange " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Conversations, PcuConversation, testing::ValuesIn(Conversations()),
                         [](const testing::TestParamInfo<Conversation>& info) { return info.param.name; });

// Writes one block of the given size through the whole exchange; returns the verdict bytes.
Bytes WriteBlock(Pcu& pcu, const Bytes& block) {
    Bytes answers;
    for (const Bytes& step : {Bytes{0x62}, Bytes{0x81}, Bytes{block[0]}, Bytes{block[1]}}) {
        const Bytes answer = Send(pcu, step);
        answers.insert(answers.end(), answer.begin(), answer.end());
    }
    EXPECT_EQ(answers, (Bytes{0xF7, 0xF7, 0xF7, 0xF7}));
    return Send(pcu, Bytes(block.begin() + 2, block.end()));
}

// Powers on, discards the greeting and completes the handshake, leaving the device ready for block
// writes at kStart.
Pcu& Connected(Pcu& pcu) {
    pcu.PowerOn(kStart);
    Drain(pcu, kStart);
    Send(pcu, {0xF7});
    return pcu;
}

TEST(PcuBlocks, RefusedTwiceThenAccepted_AttemptsKeepPositionAndFlashHoldsAcceptedOnly) {
    PcuConfig config = WithBlockSize(4);
    // Refusal {1, 2} refuses block 1 twice, so its third try passes; Attempts log all five tries
    // in order with their outcome, while AcceptedBlocks and Flash hold only the accepted blocks.
    config.refusals = {{1, 2}};
    Pcu pcu(config);
    Connected(pcu);
    const Bytes block0{0x10, 0x11, 0x12, 0x13};
    const Bytes block1{0x20, 0x21, 0x22, 0x23};
    const Bytes block2{0x30, 0x31, 0x32, 0x33};

    EXPECT_EQ(WriteBlock(pcu, block0), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, block1), Bytes{0xFA});
    EXPECT_EQ(WriteBlock(pcu, block1), Bytes{0xFA});
    EXPECT_EQ(WriteBlock(pcu, block1), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, block2), Bytes{0xF1});

    const std::vector<BlockAttempt> expected{
        {0, block0, true}, {1, block1, false}, {1, block1, false}, {1, block1, true}, {2, block2, true}};
    EXPECT_EQ(pcu.Attempts(), expected);
    EXPECT_EQ(pcu.AcceptedBlocks(), (std::vector<Bytes>{block0, block1, block2}));
    Bytes flash = block0;
    flash.insert(flash.end(), block1.begin(), block1.end());
    flash.insert(flash.end(), block2.begin(), block2.end());
    EXPECT_EQ(pcu.Flash(), flash);
}

TEST(PcuBlocks, RefusalOfLaterBlock_EarlierBlocksAccepted) {
    PcuConfig config = WithBlockSize(3);
    // The refusals are listed out of order: block 0 is refused once, block 1 goes through, block 2
    // is refused once, and the flash holds the three accepted blocks end to end.
    config.refusals = {{2, 1}, {0, 1}};
    Pcu pcu(config);
    Connected(pcu);
    EXPECT_EQ(WriteBlock(pcu, {1, 2, 3}), Bytes{0xFA});
    EXPECT_EQ(WriteBlock(pcu, {1, 2, 3}), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, {4, 5, 6}), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, {7, 8, 9}), Bytes{0xFA});
    EXPECT_EQ(WriteBlock(pcu, {7, 8, 9}), Bytes{0xF1});
    EXPECT_EQ(pcu.Flash(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(PcuBlocks, AbortAfterRefusal_CountedAndNextBlockKeepsNumber) {
    PcuConfig config = WithBlockSize(3);
    config.refusals = {{0, 1}};
    Pcu pcu(config);
    Connected(pcu);
    EXPECT_EQ(WriteBlock(pcu, {1, 2, 3}), Bytes{0xFA});
    // An abort after a refusal draws no answer but is counted; the next attempt is still for block
    // 0 and is the only thing in the flash.
    EXPECT_EQ(Send(pcu, {0x7C}), Bytes{});
    EXPECT_EQ(pcu.AbortsReceived(), 1U);
    EXPECT_EQ(WriteBlock(pcu, {4, 5, 6}), Bytes{0xF1});
    ASSERT_EQ(pcu.Attempts().size(), 2U);
    EXPECT_EQ(pcu.Attempts()[1].block, 0U);
    EXPECT_EQ(pcu.Flash(), (Bytes{4, 5, 6}));
}

TEST(PcuPower, Off_IgnoresEverythingAndSendsNothing) {
    Pcu pcu;
    // Never powered on, the device neither answers nor records the bytes, and PowerOnCount stays
    // 0.
    EXPECT_EQ(Send(pcu, {0x13, 0xF7, 0x27}), Bytes{});
    EXPECT_FALSE(pcu.Powered());
    EXPECT_TRUE(pcu.ReceivedFromPc().empty());
    EXPECT_EQ(pcu.PowerOnCount(), 0U);
}

TEST(PcuPower, PowerOnAgain_FreshConversationKeepsFlash) {
    Pcu pcu(WithBlockSize(3));
    Connected(pcu);
    EXPECT_EQ(WriteBlock(pcu, {1, 2, 3}), Bytes{0xF1});
    Send(pcu, {0x62});  // a write left half-way

    // Powering off drops the half-finished write, and bytes sent while the device is off are never
    // recorded.
    pcu.PowerOff();
    const std::size_t receivedBeforeOff = pcu.ReceivedFromPc().size();
    EXPECT_EQ(Send(pcu, {0x81}), Bytes{});
    EXPECT_EQ(pcu.ReceivedFromPc().size(), receivedBeforeOff);  // it never reached the device
    pcu.PowerOn(kStart + Ms(10));
    EXPECT_EQ(Drain(pcu, kStart + Ms(10)), Bytes{0x13});
    // After the second power-on, 0x27 sent before the handshake gets nothing; the block written
    // next lands after the first one, so the flash has survived the power-off.
    EXPECT_EQ(Send(pcu, {0x27}, kStart + Ms(10)), Bytes{});  // not connected yet
    EXPECT_EQ(Send(pcu, {0xF7}, kStart + Ms(10)), Bytes{0xFA});
    EXPECT_EQ(WriteBlock(pcu, {4, 5, 6}), Bytes{0xF1});

    EXPECT_EQ(pcu.Flash(), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pcu.PowerOnCount(), 2U);
    EXPECT_EQ(pcu.HandshakesCompleted(), 2U);
}

TEST(PcuPower, CutAfterByte_SilentThenGreetsAgainAfterDelay) {
    PcuConfig config = WithBlockSize(4);
    // Byte 1 is the handshake answer, 2-5 open the block and its header, 6 the first body byte.
    config.powerCut = PowerCut{6, 50};
    Pcu pcu(config);
    Connected(pcu);
    EXPECT_EQ(Send(pcu, {0x62, 0x81, 0xAA, 0xBB}), (Bytes{0xF7, 0xF7, 0xF7, 0xF7}));

    // The sixth PC byte, 0x01, is recorded and cuts the power, so 0x02 is never recorded and
    // nothing answers.
    EXPECT_EQ(Send(pcu, {0x01, 0x02}), Bytes{});
    EXPECT_FALSE(pcu.Powered());
    // A byte sent while the device is off, at +20 ms, is not recorded either.
    EXPECT_EQ(Send(pcu, {0x62}, kStart + Ms(20)), Bytes{});
    // Nothing comes until the restart 50 ms after the cut: one µs before it, AvailableToPc is 0,
    // and NextEventAt names kStart + 50 ms.
    EXPECT_EQ(pcu.AvailableToPc(kStart + Ms(50) - 1), 0U);
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(kStart + Ms(50)));

    EXPECT_EQ(Drain(pcu, kStart + Ms(50)), Bytes{0x13});
    EXPECT_TRUE(pcu.Powered());
    EXPECT_EQ(Send(pcu, {0xF7}, kStart + Ms(50)), Bytes{0xFA});
    EXPECT_EQ(pcu.ReceivedFromPc(), (Bytes{0xF7, 0x62, 0x81, 0xAA, 0xBB, 0x01, 0xF7}));
    // The cut block was never finished, so no attempt is logged; the events show the cut as a
    // PowerOff between the two sessions.
    EXPECT_TRUE(pcu.Attempts().empty());
    const std::vector<PcuEvent> expected{{PcuEventKind::PowerOn, 0},
                                         {PcuEventKind::Connected, 0},
                                         {PcuEventKind::PowerOff, 0},
                                         {PcuEventKind::PowerOn, 0},
                                         {PcuEventKind::Connected, 0}};
    EXPECT_EQ(pcu.Events(), expected);
}

TEST(PcuPower, CutWithoutRestartDelay_StaysOffUntilPowerOn) {
    PcuConfig config;
    config.powerCut = PowerCut{1, std::nullopt};
    Pcu pcu(config);
    pcu.PowerOn(kStart);
    Drain(pcu, kStart);
    // With PowerCut{1, nullopt}, the handshake's 0xF7 is the first PC byte, so it cuts the power
    // and draws no 0xFA; without a restart delay, nothing is scheduled even 100 s later.
    EXPECT_EQ(Send(pcu, {0xF7}), Bytes{});
    EXPECT_EQ(pcu.AvailableToPc(kStart + Ms(100000)), 0U);
    EXPECT_FALSE(pcu.NextEventAt().has_value());
    pcu.PowerOn(kStart + Ms(100000));
    // The cut happens once: the same byte now connects.
    EXPECT_EQ(Drain(pcu, kStart + Ms(100000)), Bytes{0x13});
    EXPECT_EQ(Send(pcu, {0xF7}, kStart + Ms(100000)), Bytes{0xFA});
}

// SchedulePowerOn(kStart, kDelay) aims at kStart + 500 ms; each case acts at kStart + 10 ms and
// checks just before and well after that time.
TEST(PcuPower, ScheduledPowerOn_ByItselfAtItsTimeUnlessSwitchedBefore) {
    constexpr Micros kDelay = Ms(500);
    struct Case {
        std::string name;
        // What happens 10 ms after the power-on was scheduled.
        void (*meanwhile)(Pcu&, Micros);
        bool poweredBefore;    // on just before the scheduled time
        std::size_t powerOns;  // after the scheduled time
    };
    const std::vector<Case> cases{
        {"nothing: powers on by itself", [](Pcu&, Micros) {}, false, 1},
        {"switched on before: stays on, no second power-on", [](Pcu& pcu, Micros at) { pcu.PowerOn(at); }, true, 1},
        {"switched off before: stays off", [](Pcu& pcu, Micros at) { pcu.PowerOff(at); }, false, 0},
    };
    for (const Case& c : cases) {
        Pcu pcu;
        pcu.SchedulePowerOn(kStart, kDelay);
        EXPECT_FALSE(pcu.Powered()) << c.name;
        c.meanwhile(pcu, kStart + Ms(10));
        Drain(pcu, kStart + kDelay - 1);
        EXPECT_EQ(pcu.Powered(), c.poweredBefore) << c.name;
        const std::size_t before = pcu.PowerOnCount();
        // An event is pending only if nothing has powered the device on yet and no power-off came
        // in between: per the cases, powering off stops the scheduled power-on, and powering on
        // early prevents a second one.
        EXPECT_EQ(pcu.NextEventAt().has_value(), before == 0 && c.powerOns == 1) << c.name;
        if (before == 0 && c.powerOns == 1) {
            EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(kStart + kDelay)) << c.name;
            EXPECT_EQ(Drain(pcu, kStart + kDelay), Bytes{0x13}) << c.name;
        }
        // 100 ms after the scheduled time the outcome is final: one power-on leaves the device on,
        // none leaves it off.
        Drain(pcu, kStart + kDelay + Ms(100));
        EXPECT_EQ(pcu.PowerOnCount(), c.powerOns) << c.name;
        EXPECT_EQ(pcu.Powered(), c.powerOns == 1) << c.name;
    }
}

TEST(PcuEvents, Conversation_JournalInOrder) {
    PcuConfig config = WithBlockSize(3);
    config.refusals = {{0, 1}};
    Pcu pcu(config);
    Connected(pcu);
    // 0x27 logs a Query and 0xF7 takes the second record; with refusal {0, 1} the same block is
    // refused and then accepted, and 0x86 0x82 logs a Read.
    Send(pcu, {0x27, 0xF7});
    WriteBlock(pcu, {1, 2, 3});
    WriteBlock(pcu, {1, 2, 3});
    Send(pcu, {0x86, 0x82});
    pcu.PowerOff();
    const std::vector<PcuEvent> expected{{PcuEventKind::PowerOn, 0},       {PcuEventKind::Connected, 0},
                                         {PcuEventKind::Query, 0},         {PcuEventKind::BlockRefused, 0},
                                         {PcuEventKind::BlockAccepted, 0}, {PcuEventKind::Read, 0},
                                         {PcuEventKind::PowerOff, 0}};
    EXPECT_EQ(pcu.Events(), expected);
    // EventsSince(n) gives the events from index n on: from 5 that is Read and PowerOff, and from
    // 7, the total count, nothing.
    EXPECT_EQ(pcu.EventsSince(5), (std::vector<PcuEvent>(expected.begin() + 5, expected.end())));
    EXPECT_TRUE(pcu.EventsSince(7).empty());
    EXPECT_EQ(pcu.QueriesAnswered(), 1U);
    EXPECT_EQ(pcu.ReadsAnswered(), 1U);
}

TEST(PcuTransmit, PartialTakes_BytesComeInOrderOnce) {
    // A header of 7 8 9 and a memory of 1 2 3 4 make an 11-byte reply: 0x65, three header bytes,
    // two length bytes, four memory bytes and 0xF1.
    Pcu pcu(WithReadMemory({7, 8, 9}, {1, 2, 3, 4}));
    Connected(pcu);
    Send(pcu, {0x86});
    // ReceiveFromPc is called directly rather than through Send, so the reply stays queued for the
    // partial take.
    pcu.ReceiveFromPc(Bytes{0x82}.data(), 1, kStart);
    EXPECT_EQ(pcu.AvailableToPc(kStart), 11U);
    Bytes first(4);
    // Taking 4 of the 11 bytes leaves 7, and the rest come out in order without repeating the
    // first 4.
    EXPECT_EQ(pcu.TransmitToPc(first.data(), first.size(), kStart), 4U);
    EXPECT_EQ(first, (Bytes{0x65, 7, 8, 9}));
    EXPECT_EQ(pcu.AvailableToPc(kStart), 7U);
    EXPECT_EQ(Drain(pcu, kStart), (Bytes{0x00, 0x04, 1, 2, 3, 4, 0xF1}));
}

TEST(SerialLineEcho, EchoOn_PcBytesComeBackBeforeTheAnswer) {
    Pcu pcu;
    // With echo on, each PC byte comes back on the line ahead of the device's answer.
    SerialLine line(pcu, SerialLineConfig{true});
    pcu.PowerOn(kStart);
    const auto exchange = [&](Bytes pc) {
        line.ReceiveFromPc(pc.data(), pc.size(), kStart);
        Bytes out(line.AvailableToPc(kStart));
        out.resize(line.TransmitToPc(out.data(), out.size(), kStart));
        return out;
    };
    // An empty send still drains the greeting that power-on queued.
    EXPECT_EQ(exchange({}), Bytes{0x13});
    EXPECT_EQ(exchange({0xF7}), (Bytes{0xF7, 0xFA}));
    EXPECT_EQ(exchange({0x27}), (Bytes{0x27, 0x02, 0x11, 0x10, 0x34}));
    EXPECT_EQ(exchange({0xF7}), (Bytes{0xF7, 0x41, 0x41, 0x10, 0xF1}));
    pcu.PowerOff();
    // Powered off, the device says nothing, but the echo still returns the PC's bytes.
    EXPECT_EQ(exchange({0x27, 0x62}), (Bytes{0x27, 0x62}));
}

TEST(SerialLineEcho, EchoOff_OnlyTheDeviceSpeaks) {
    Pcu pcu;
    // A default SerialLine has no echo: an 8-byte take gets only the greeting and the 0xFA, both
    // queued by then.
    SerialLine line(pcu);
    pcu.PowerOn(kStart);
    const Bytes answer{0xF7};
    line.ReceiveFromPc(answer.data(), answer.size(), kStart);
    Bytes out(8);
    out.resize(line.TransmitToPc(out.data(), out.size(), kStart));
    EXPECT_EQ(out, (Bytes{0x13, 0xFA}));
}

}  // namespace
}  // namespace emulator

namespace emulator {
namespace {

// A block's first two bytes are its place: written again there, it replaces what was there, and
// a refusal counts by place, not by how many blocks were accepted before.
TEST(PcuFlash, BlockWrittenAgainAtItsPlace_ReplacesItInsteadOfAppending) {
    PcuConfig config = WithBlockSize(4);
    // Refusal {1, 1} hits the block whose place is 1, even though two blocks were accepted before
    // it.
    config.refusals = {{1, 1}};
    Pcu pcu(config);
    Connected(pcu);
    EXPECT_EQ(WriteBlock(pcu, {0x00, 0x00, 0xA1, 0xA2}), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, {0x00, 0x00, 0xA1, 0xA2}), Bytes{0xF1});  // its verdict was lost: again
    EXPECT_EQ(WriteBlock(pcu, {0x01, 0x00, 0xB1, 0xB2}), Bytes{0xFA});  // the second place, refused once
    EXPECT_EQ(WriteBlock(pcu, {0x01, 0x00, 0xB1, 0xB2}), Bytes{0xF1});
    EXPECT_EQ(WriteBlock(pcu, {0x00, 0x00, 0xC1, 0xC2}), Bytes{0xF1});  // the first place, new contents

    // Two places of 4 bytes make an 8-byte flash, with place 0 holding its latest contents C1 C2;
    // AcceptedBlocks still counts all four accepted writes.
    EXPECT_EQ(pcu.Flash(), (Bytes{0x00, 0x00, 0xC1, 0xC2, 0x01, 0x00, 0xB1, 0xB2}));
    EXPECT_EQ(pcu.AcceptedBlocks().size(), 4U);
    std::vector<std::uint32_t> positions;
    for (const auto& attempt : pcu.Attempts()) positions.push_back(attempt.block);
    // Each attempt carries its block's place: 0, 0, 1, 1, 0.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 0, 1, 1, 0}));
}

// Greeting once, the device waits for ever; greeting repeatedly, it says it again until answered.
TEST(PcuGreeting, OnceOrRepeatedUntilAnswered) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> repeatMs;
        Bytes inFirstSecond;
    };
    // With a 300 ms repeat the greeting goes out at 0, 300, 600 and 900 ms, four times within 999
    // ms; without a repeat it goes out once.
    const std::vector<Case> cases{
        {"once", std::nullopt, {0x13}},
        {"every 300 ms", 300, {0x13, 0x13, 0x13, 0x13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PcuConfig config;
        config.greetingRepeatMs = c.repeatMs;
        Pcu pcu(config);
        pcu.PowerOn(kStart);
        EXPECT_EQ(Drain(pcu, kStart + Ms(999)), c.inFirstSecond);
        // An event is pending only when greetings repeat; once 0xF7 answers, nothing more comes
        // even 5 s later and nothing is pending.
        EXPECT_EQ(pcu.NextEventAt().has_value(), c.repeatMs.has_value());
        EXPECT_EQ(Send(pcu, {0xF7}, kStart + Ms(999)), Bytes{0xFA});
        // Answered: no more greetings.
        EXPECT_EQ(Drain(pcu, kStart + Ms(5000)), Bytes{});
        EXPECT_FALSE(pcu.NextEventAt().has_value());
    }
}

// A bootloader's watchdog: a second without a byte from the PC starts the session again, in
// the middle of a block too; the flash keeps what it had.
TEST(PcuWatchdog, SilenceOfTheLimit_StartsTheSessionAgain) {
    PcuConfig config = WithBlockSize(4);
    config.sessionRestartAfterSilenceMs = 1000;
    Pcu pcu(config);
    Connected(pcu);
    EXPECT_EQ(WriteBlock(pcu, {0x00, 0x00, 0xA1, 0xA2}), Bytes{0xF1});
    EXPECT_EQ(Send(pcu, {0x62, 0x81}), (Bytes{0xF7, 0xF7}));
    // The last PC bytes came at kStart, so with a 1000 ms limit the restart is due at kStart +
    // 1000 ms; one µs earlier nothing happens.
    EXPECT_EQ(pcu.NextEventAt(), std::optional<Micros>(kStart + Ms(1000)));
    EXPECT_EQ(Drain(pcu, kStart + Ms(1000) - 1), Bytes{});
    // At the limit the device greets again and is no longer connected, in the middle of a block;
    // PowerOnCount stays 1, so this is a new session and not a power cycle.
    EXPECT_EQ(Drain(pcu, kStart + Ms(1000)), Bytes{0x13});
    EXPECT_FALSE(pcu.Connected());
    // Block bytes now are no answer to the greeting; the handshake connects again.
    EXPECT_EQ(Send(pcu, {0x01}, kStart + Ms(1000)), Bytes{});
    EXPECT_EQ(Send(pcu, {0xF7}, kStart + Ms(1000)), Bytes{0xFA});
    // The block accepted before the restart is still in the flash.
    EXPECT_EQ(pcu.Flash(), (Bytes{0x00, 0x00, 0xA1, 0xA2}));
    EXPECT_EQ(pcu.PowerOnCount(), 1U);
}

// The three places a power cut can fall: before the device handles the PC's byte, after it
// handled it (a block it ends is in the flash, its verdict never goes out), and after one of the
// device's own bytes has gone out whole.
TEST(PcuPowerCut, CutPoints_DecideWhatTheDeviceDidBeforeItWentOff) {
    struct Case {
        std::string name;
        PowerCut cut;
        Bytes answerToBody;
        std::size_t flashBytes;
    };
    // PC bytes: 1 the handshake answer, 2-5 open the block and send its header, 6-7 the body.
    // Device bytes: 1 greeting, 2 0xFA, 3-6 four acknowledgements, 7 the verdict.
    const std::vector<Case> cases{
        {"last body byte, unanswered", PowerCut{7, 100, CutPoint::PcByteUnanswered}, {}, 0},
        {"last body byte, flashed", PowerCut{7, 100, CutPoint::PcByteAnswered}, {}, 4},
        {"the verdict gone out", PowerCut{7, 100, CutPoint::DeviceByte}, {0xF1}, 4},
        {"the fourth acknowledgement", PowerCut{6, 100, CutPoint::DeviceByte}, {}, 0},
    };
    // A cut before the seventh PC byte is handled leaves the flash empty; a cut after it is
    // handled flashes the block but loses the verdict; a cut after the seventh device byte lets
    // 0xF1 out first; a cut after the sixth device byte, the fourth acknowledgement, leaves the
    // body unanswered and unflashed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PcuConfig config = WithBlockSize(4);
        config.powerCut = c.cut;
        Pcu pcu(config);
        Connected(pcu);
        // The opening and header bytes draw the four acknowledgements; what each case checks is
        // the answer to the body.
        Send(pcu, {0x62, 0x81, 0x00, 0x00});
        EXPECT_EQ(Send(pcu, {0xA1, 0xA2}), c.answerToBody);
        EXPECT_FALSE(pcu.Powered());
        // flashBytes is 4 only when the block's last byte was handled before the cut.
        EXPECT_EQ(pcu.Flash().size(), c.flashBytes);
        // It comes back by itself and greets.
        EXPECT_EQ(Drain(pcu, kStart + Ms(100)), Bytes{0x13});
    }
}

}  // namespace
}  // namespace emulator
