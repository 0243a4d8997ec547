// Every power cut of a whole update: after each byte the PC sends (before and after the device
// handled it) and after each byte the device sends, in every state the update passes through,
// each followed by a power-on below or above a second later, or by none; over the serial line
// with and without echo and over the HID link; with and without a refused block; with a device
// that greets once or repeatedly. In process, on the manual clock.
//
// What must hold in every case: the update ends with "Completed." and the device's flash equal
// to the image, or, only where the device never comes back, it ends without "Completed.".
#include "channel/channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using channel::Bytes;
using channel::Channel;
using channel::Outcome;
using channel::Transport;
using platform::Micros;

constexpr std::uint16_t kBlockSize = 16;
constexpr int kBlocks = 3;
constexpr Micros kLimit = 60'000'000;  // of virtual time, for one update

struct DeviceKind {
    Transport transport;
    bool refusesABlock;
    bool greetsRepeatedly;
};

emulator::PcuConfig DeviceConfig(const DeviceKind& kind) {
    emulator::PcuConfig config;
    config.blockSize = kBlockSize;
    config.lineTiming = true;
    config.flashMsPerBlock = 20;
    if (kind.refusesABlock) config.refusals = {{1, 1}};
    if (kind.greetsRepeatedly) config.greetingRepeatMs = 250;
    return config;
}

std::string Describe(const DeviceKind& kind) {
    std::ostringstream text;
    text << channel::NameOf(kind.transport) << (kind.refusesABlock ? ", a block refused once" : "")
         << (kind.greetsRepeatedly ? ", greets repeatedly" : ", greets once");
    return text.str();
}

const char* NameOf(emulator::CutPoint point) {
    switch (point) {
        case emulator::CutPoint::PcByteUnanswered:
            return "PC byte, unanswered";
        case emulator::CutPoint::PcByteAnswered:
            return "PC byte, handled";
        case emulator::CutPoint::DeviceByte:
            return "device byte";
    }
    return "?";
}

std::vector<DeviceKind> AllDeviceKinds() {
    std::vector<DeviceKind> kinds;
    for (const Transport transport : {Transport::Serial, Transport::SerialEcho, Transport::Hid}) {
        for (const bool refusal : {false, true}) {
            for (const bool repeat : {false, true}) kinds.push_back({transport, refusal, repeat});
        }
    }
    return kinds;
}

std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(LinkFaultSweep, EveryPowerCutOfAWholeUpdate_EndsCompletedWithTheImageOrNotCompletedWhenTheDeviceStaysOff) {
    const Bytes file = channel::MakeUpgradeFile(kBlockSize, kBlocks);
    const Bytes image = channel::ImageOf(file);
    std::size_t cases = 0;
    std::vector<std::string> breaches;

    for (const DeviceKind& kind : AllDeviceKinds()) {
        // The undisturbed update tells how many bytes each side sends in it.
        Channel clean(kind.transport, DeviceConfig(kind), file);
        const Outcome cleanOutcome = clean.OpenPowerOnAndUpdate(kLimit);
        ASSERT_TRUE(cleanOutcome.completed) << Describe(kind);
        ASSERT_EQ(cleanOutcome.flash, image) << Describe(kind);
        const std::size_t pcBytes = clean.Device().ReceivedFromPc().size();
        const std::size_t deviceBytes = clean.Device().SentToPc();

        for (const auto point : {emulator::CutPoint::PcByteUnanswered, emulator::CutPoint::PcByteAnswered,
                                 emulator::CutPoint::DeviceByte}) {
            const std::size_t bytes = point == emulator::CutPoint::DeviceByte ? deviceBytes : pcBytes;
            for (std::size_t byte = 1; byte <= bytes; ++byte) {
                for (const std::optional<std::uint32_t> restartMs :
                     {std::optional<std::uint32_t>(400), std::optional<std::uint32_t>(1600),
                      std::optional<std::uint32_t>()}) {
                    ++cases;
                    auto config = DeviceConfig(kind);
                    config.powerCut = emulator::PowerCut{byte, restartMs, point};
                    Channel run(kind.transport, config, file);
                    const Outcome outcome = run.OpenPowerOnAndUpdate(kLimit);
                    const bool comesBack = restartMs.has_value();
                    std::string fault;
                    if (!run.Breach().empty()) {
                        fault = run.Breach();
                    } else if (outcome.completed && outcome.flash != image) {
                        fault = "\"Completed.\" over a flash that is not the image";
                    } else if (comesBack && !outcome.completed) {
                        fault = outcome.failed ? "failed although the device came back"
                                               : "did not complete although the device came back";
                    }
                    if (fault.empty()) continue;
                    std::ostringstream text;
                    text << Describe(kind) << "; cut after " << NameOf(point) << " " << byte << " of " << bytes
                         << ", power-on " << (comesBack ? std::to_string(*restartMs) + " ms later" : "never") << ": "
                         << fault << "; log:";
                    for (const auto& line : run.LogLines()) text << " [" << Utf8(line) << "]";
                    breaches.push_back(text.str());
                }
            }
        }
    }
    std::printf("fault sweep: %zu cases run, %zu breaches\n", cases, breaches.size());
    for (std::size_t i = 0; i < breaches.size() && i < 200; ++i) ADD_FAILURE() << breaches[i];
    EXPECT_TRUE(breaches.empty()) << breaches.size() << " of " << cases << " cases broke the rule";
}

}  // namespace

namespace {

// A device that restarts greets once, with 0x13, and then waits for its answer for ever: the
// link answers it where it arrives (in a block, or in a read's handshake) at once, as the
// handshake would, and the update goes on. A power-on 300 ms after the cut: well before the
// silence rule would have taken the link off line.
TEST(LinkRestart, GreetingInABlockOrTheReadHandshake_IsAnsweredAtOnceAndTheUpdateCompletes) {
    constexpr std::uint16_t kBlock = 64;
    const Bytes file = channel::MakeUpgradeFile(kBlock, 3);
    // PC bytes: 1 the handshake's answer, 2-3 the identity query, then each block's 0x62,
    // header and body (kBlock + 2 bytes).
    const auto pcByteOf = [](int block, int offset) {
        return std::size_t{3} + static_cast<std::size_t>(block) * (kBlock + 2) + static_cast<std::size_t>(offset) + 1;
    };
    struct Case {
        std::string name;
        std::size_t cutAfter;  // a PC byte, unanswered
        bool readFirst;        // a memory read before the download
    };
    const std::vector<Case> cases{
        {"the block's 0x62", pcByteOf(1, 0), false},
        {"the block's header", pcByteOf(1, 2), false},
        {"the block's body", pcByteOf(1, 20), false},
        {"the read's 0x86", 4, true},
    };
    for (const Transport transport : {Transport::Serial, Transport::SerialEcho, Transport::Hid}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(channel::NameOf(transport)) + ", after " + c.name);
            emulator::PcuConfig config;
            config.blockSize = kBlock;
            config.lineTiming = true;
            config.flashMsPerBlock = 20;
            config.powerCut = emulator::PowerCut{c.cutAfter, 300};
            Channel run(transport, config, file);
            ASSERT_TRUE(run.Open());
            run.PowerOn();
            ASSERT_TRUE(run.RunUntil([&] { return run.LineLabel() == u"On-line"; }, 5'000'000));
            if (c.readFirst) {
                ASSERT_TRUE(run.RunUntil([&] { return run.Link().m_mode.load() == ModeReady; }, 5'000'000));
                ASSERT_TRUE(run.Link().StartRead());
            } else {
                ASSERT_TRUE(run.StartDownload(5'000'000));
            }
            // The greeting is answered at once: connected again within a few byte times of it,
            // not after the second of silence.
            ASSERT_TRUE(run.RunUntil([&] { return run.Device().PowerOnCount() == 2; }, 10'000'000));
            const Micros restartedAt = run.Clock().Microseconds();
            ASSERT_TRUE(run.RunUntil([&] { return run.Device().HandshakesCompleted() == 2; }, 5'000'000));
            EXPECT_LT(run.Clock().Microseconds() - restartedAt, 50'000u);
            const Outcome outcome = run.Update(30'000'000);
            EXPECT_TRUE(outcome.completed);
            EXPECT_EQ(outcome.flash, channel::ImageOf(file));
            EXPECT_EQ(run.Breach(), "");
        }
    }
}

}  // namespace

namespace {

// A stray byte from the device's line before each of the device's own bytes (right after the
// connection, inside the identity query, before each acknowledgement of a block's header, next
// to a verdict...), of values that mean nothing and of values that mean something in the
// protocol, with and without a refused block. The device
// starts its session again after a second without a byte from the PC, as a bootloader does.
// The update completes with the flash equal to the image, and never says "Completed." over a
// wrong flash.
TEST(LinkLineNoise, AStrayByteBeforeAnyDeviceByte_TheUpdateStillCompletesWithTheImage) {
    const Bytes file = channel::MakeUpgradeFile(kBlockSize, kBlocks);
    const Bytes image = channel::ImageOf(file);
    std::size_t cases = 0;
    std::vector<std::string> breaches;
    for (const DeviceKind& kind : AllDeviceKinds()) {
        if (kind.greetsRepeatedly) continue;
        const Transport transport = kind.transport;
        emulator::PcuConfig config = DeviceConfig(kind);
        config.sessionRestartAfterSilenceMs = 1000;
        Channel clean(transport, config, file);
        ASSERT_TRUE(clean.OpenPowerOnAndUpdate(kLimit).completed);
        const std::size_t deviceBytes = clean.Device().SentToPc();
        for (std::size_t before = 1; before <= deviceBytes; ++before) {
            for (const std::uint8_t value : {0x00, 0x55, 0xFF, 0x13, 0xF7, 0xF1, 0xFA, 0x27, 0x11}) {
                ++cases;
                auto noisy = config;
                noisy.noise = {{before, value}};
                Channel run(transport, noisy, file);
                const Outcome outcome = run.OpenPowerOnAndUpdate(kLimit);
                std::string fault;
                if (!run.Breach().empty()) {
                    fault = run.Breach();
                } else if (outcome.completed && outcome.flash != image) {
                    fault = "\"Completed.\" over a flash that is not the image";
                } else if (!outcome.completed) {
                    fault = outcome.failed ? "failed" : "did not complete";
                }
                if (fault.empty()) continue;
                std::ostringstream text;
                text << Describe(kind) << "; 0x" << std::hex << int{value} << std::dec << " before device byte "
                     << before << " of " << deviceBytes << ": " << fault << "; log:";
                for (const auto& line : run.LogLines()) text << " [" << Utf8(line) << "]";
                breaches.push_back(text.str());
            }
        }
    }
    std::printf("line noise: %zu cases run, %zu breaches\n", cases, breaches.size());
    for (std::size_t i = 0; i < breaches.size() && i < 200; ++i) ADD_FAILURE() << breaches[i];
    EXPECT_TRUE(breaches.empty());
}

}  // namespace
