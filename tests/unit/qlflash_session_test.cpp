// qlflash's session on a link with the manual clock and the emulated PCU behind a virtual HID
// link adapter: the worker's passes run inside the session's rounds, so virtual time moves only
// as the session and the link wait, and every verdict is reached in a few virtual seconds. The
// session's waits for a change end after a step, as if the worker had woken it; the tests of the
// wait itself run without the worker's passes and without the step.
#include "tools/qlflash/session.h"

#include "tools/qlflash/advice.h"

#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "link/esc_link.h"
#include "link/memory_file.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/held_threads.h"
#include "platform/sim/manual_clock.h"
#include "platform/text.h"
#include "support/captured_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qlflash {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::Contents;
using testing_support::InOrder;
using testing_support::LinesOf;

constexpr std::uint16_t kBlockSize = 64;
constexpr int kBlocks = 3;
constexpr std::uint32_t kPowerOnAfterMs = 100;
constexpr int kPassesPerRound = 10;
// Each wait of the session (and of the link) on the manual clock ends after this long.
constexpr platform::Micros kWaitStepMicros = 5000;

// An upgrade file of three 64-byte blocks (header: block size, header length 4).
Bytes ThreeBlockFile() {
    Bytes file{0x40, 0x00, 0x04, 0x00};
    for (int i = 0; i < kBlocks * kBlockSize; ++i) file.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return file;
}

emulator::PcuConfig DeviceConfig() {
    emulator::PcuConfig config;
    config.blockSize = kBlockSize;
    return config;
}

class QlflashSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(output, nullptr);
        ASSERT_NE(errors, nullptr);
        console = std::make_unique<Console>(output, errors, true);
        reporter = std::make_unique<Reporter>(*console, nullptr, nullptr, ReportStyle{}, clock);
        clock.SetWaitStep(kWaitStepMicros);
    }
    void TearDown() override {
        if (link) link->SetWorkerRunning(false);
        link.reset();
    }

    // The device behind an adapter on the bus, and a link with the three-block image.
    void Build(emulator::PcuConfig config, bool plugged = true) {
        device = std::make_unique<emulator::Pcu>(std::move(config));
        adapter = std::make_unique<emulator::HidLinkAdapter>(*device);
        if (plugged) hid.Add(u"/dev/hidraw0")->AttachPeer(adapter.get());
        platform::Services services;
        services.clock = &clock;
        services.serialPorts = &serial;
        services.hidBus = &hid;
        services.threads = &threads;
        link = std::make_unique<ESCLink>(services);
        controls.AttachTo(*link);
        const Bytes file = ThreeBlockFile();
        MemoryFile in(file);
        ASSERT_TRUE(link->ReadUpgradeFile(&in));
    }

    // Selects USB0 and runs the session; the device powers on kPowerOnAfterMs into it, and
    // `eachRound` may change the world further.
    SessionResult Run(std::uint32_t waitSeconds, const std::function<void()>& eachRound = {}) {
        link->SelectPort(u"USB0");
        Session session(*link, controls, *reporter, "USB0", kBlockSize, clock);
        if (wantVersionAfter) session.WantVersionAfter();
        const platform::Tick start = clock.TickCount();
        return session.Run(waitSeconds, [&](platform::Tick now) {
            if (powerOnInSession && !device->Powered() && device->PowerOnCount() == 0 &&
                platform::TicksSince(start, now) >= kPowerOnAfterMs) {
                device->PowerOn(clock.Microseconds());
            }
            if (eachRound) eachRound();
            for (int pass = 0; pass < kPassesPerRound; ++pass) link->WorkerPass();
        });
    }

    std::vector<std::string> OutputLines() { return LinesOf(Contents(output)); }
    std::string Errors() { return Contents(errors); }
    // Whether the session printed this line of the link's log (it prints every line it takes).
    bool Logged(const std::u16string& line) {
        const auto lines = OutputLines();
        return std::find(lines.begin(), lines.end(), platform::ToUtf8(line)) != lines.end();
    }

    // What qlflash says of the result on the HID link adapter USB0.
    static std::string Message(const SessionResult& result, std::uint32_t waitSeconds) {
        PortFacts facts;
        facts.port = "USB0";
        facts.hid = true;
        return VerdictMessage(result, facts, waitSeconds);
    }

    Bytes ImageData() const {
        const Bytes file = ThreeBlockFile();
        return Bytes(file.begin() + 4, file.end());
    }

    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial{clock};
    platform::sim::FakeHidBus hid{clock};
    platform::sim::HeldThreads threads;
    std::unique_ptr<emulator::Pcu> device;
    std::unique_ptr<emulator::HidLinkAdapter> adapter;
    LinkControls controls;
    testing_support::CapturedStreams streams;
    std::FILE* output = streams.output;
    std::FILE* errors = streams.errors;
    std::unique_ptr<Console> console;
    std::unique_ptr<Reporter> reporter;
    std::unique_ptr<ESCLink> link;
    bool powerOnInSession = true;
    bool wantVersionAfter = true;
};

TEST_F(QlflashSessionTest, DeviceThatAcceptsEveryBlock_CompletesWithTheImageInItsFlash) {
    Build(DeviceConfig());
    const auto result = Run(30);

    EXPECT_EQ(result.verdict, Verdict::Completed);
    EXPECT_EQ(Message(result, 30), "");
    EXPECT_EQ(device->Flash(), ImageData());
    EXPECT_TRUE(InOrder(OutputLines(), {"USB0 standby ready.", "ESC connected.",
                                        "KORVA MultiCopter PCU, F/W Version A16", "Writing...", "Completed."}))
        << Contents(output);
    // The information text is shown once per change, never empty.
    const auto lines = OutputLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Waiting... please connect then power on ESC."), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 0);
    // The bar ends full, and the line below it starts on a line of its own once the run ends.
    const std::string bar = Errors();
    EXPECT_NE(bar.find(ProgressBarText(kBlocks, kBlocks)), std::string::npos) << bar;
    // What the device told before the update, and again after it when asked.
    EXPECT_EQ(result.versionBefore, "A16");
    EXPECT_EQ(result.versionAfter, "A16");
    EXPECT_EQ(result.blocksWritten, kBlocks);
    EXPECT_EQ(result.blocks, kBlocks);
    EXPECT_TRUE(result.deviceSeen);
}

// The version after the update is asked for only where a summary shows it: then the link reads
// the identity at once instead of at its next keep-alive; otherwise the run ends at the verdict.
class QlflashVersionAfterTest : public QlflashSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QlflashVersionAfterTest, AskedAtOnceWhenWantedAndNotWaitedForOtherwise) {
    wantVersionAfter = GetParam();
    Build(DeviceConfig());
    platform::Micros completedAt = 0;
    const auto result = Run(30, [&] {
        if (completedAt == 0 && Logged(u"Completed.")) completedAt = clock.Microseconds();
    });
    EXPECT_EQ(result.verdict, Verdict::Completed);
    EXPECT_EQ(result.versionAfter, GetParam() ? "A16" : "");
    // Well before the keep-alive would have read it (after a second of quiet).
    EXPECT_LT(clock.Microseconds() - completedAt, 300'000u);
}

INSTANTIATE_TEST_SUITE_P(Wanted, QlflashVersionAfterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Wanted" : "NotWanted"; });

TEST_F(QlflashSessionTest, DeviceThatRefusesABlockEveryTime_Fails) {
    auto config = DeviceConfig();
    config.refusals = {{1, 10}};
    Build(config);
    const auto result = Run(30);

    EXPECT_EQ(result.verdict, Verdict::Failed);
    EXPECT_NE(Message(result, 30).find("the update failed"), std::string::npos) << Message(result, 30);
    EXPECT_TRUE(InOrder(OutputLines(), {"Writing...", "Failed."}));
    EXPECT_EQ(device->AcceptedBlocks().size(), 1u);
}

TEST_F(QlflashSessionTest, DeviceThatRefusesABlockOnce_CompletesOnTheRetry) {
    auto config = DeviceConfig();
    config.refusals = {{2, 1}};
    Build(config);
    EXPECT_EQ(Run(30).verdict, Verdict::Completed);
    EXPECT_EQ(device->Flash(), ImageData());
}

// Both greetings: on the HID link a device that greets with 0xF7 connects without the
// "ESC connected." line.
class QlflashUnsupportedDeviceTest : public QlflashSessionTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(QlflashUnsupportedDeviceTest, DeviceOfAnotherFamily_IsUnsupportedWithNothingWritten) {
    auto config = DeviceConfig();
    config.greeting = GetParam();
    config.records = {emulator::SignatureRecord(0x10, 0x35), emulator::VersionRecord('A', 16)};
    Build(config);
    const auto result = Run(30);

    EXPECT_EQ(result.verdict, Verdict::Unsupported);
    EXPECT_NE(Message(result, 30).find("not a supported KORVA device"), std::string::npos) << Message(result, 30);
    EXPECT_TRUE(device->Attempts().empty());
}

INSTANTIATE_TEST_SUITE_P(Greetings, QlflashUnsupportedDeviceTest,
                         ::testing::Values(emulator::code::kHello, emulator::code::kAck));

TEST_F(QlflashSessionTest, DeviceThatNeverPowersOn_TimesOutWaitingForItToConnect) {
    Build(DeviceConfig());
    powerOnInSession = false;
    const auto start = clock.TickCount();
    const auto result = Run(3);

    EXPECT_EQ(result.verdict, Verdict::Lost);
    EXPECT_FALSE(result.deviceSeen);
    EXPECT_NE(Message(result, 3).find("no device connected on USB0 within 3 s"), std::string::npos)
        << Message(result, 3);
    EXPECT_GE(platform::TicksSince(start, clock.TickCount()), 3000u);
    EXPECT_FALSE(Logged(u"Writing..."));
}

TEST_F(QlflashSessionTest, DeviceLostDuringTheUpdateAndPoweredOnAgain_CompletesWithEveryBlockOnce) {
    auto config = DeviceConfig();
    config.powerCut = emulator::PowerCut{100, std::nullopt};  // inside the second block
    Build(config);
    bool repowered = false;
    const auto result = Run(30, [&] {
        // As a person would: after the link says the device is gone, power it on again.
        if (!repowered && Logged(u"ESC off-lined.")) {
            device->PowerOn(clock.Microseconds());
            repowered = true;
        }
    });

    EXPECT_TRUE(repowered);
    EXPECT_EQ(result.verdict, Verdict::Completed);
    EXPECT_EQ(device->Flash(), ImageData());
    EXPECT_TRUE(InOrder(OutputLines(), {"Writing...", "ESC off-lined.", "ESC connected.", "Completed."}))
        << Contents(output);
}

// The device flashed block 2 but lost power before its verdict went out, and came back 300 ms
// later: the block is written again, replaces itself, and qlflash says why it went twice.
TEST_F(QlflashSessionTest, VerdictLostInTheFlashTime_SaysSoAndTheBlockIsWrittenAgain) {
    auto config = DeviceConfig();
    // The PC's bytes: the handshake's answer, the query's two, then each block's 0x62, header
    // and body; the cut falls on block 2's last byte, handled but not answered.
    const std::size_t lastByteOfBlock2 = 3 + 2 * (static_cast<std::size_t>(config.blockSize) + 2);
    config.powerCut = emulator::PowerCut{lastByteOfBlock2, 300, emulator::CutPoint::PcByteAnswered};
    Build(config);
    const auto result = Run(30);

    EXPECT_EQ(result.verdict, Verdict::Completed);
    EXPECT_EQ(device->Flash(), ImageData());
    EXPECT_EQ(device->AcceptedBlocks().size(), device->Flash().size() / config.blockSize + 1);
    const std::string said = "Block 2 of " + std::to_string(device->Flash().size() / config.blockSize) +
                             ": its verdict was lost, so the block is written again.";
    EXPECT_TRUE(InOrder(OutputLines(), {"Writing...", said, "Completed."})) << Contents(output);
}

TEST_F(QlflashSessionTest, DeviceLostDuringTheUpdateForGood_TimesOutWaitingForTheUpdate) {
    auto config = DeviceConfig();
    config.powerCut = emulator::PowerCut{100, std::nullopt};
    Build(config);
    const auto result = Run(5);

    EXPECT_EQ(result.verdict, Verdict::Lost);
    EXPECT_NE(Message(result, 5).find("was lost and did not come back within 5 s (1 of 3 blocks written)"),
              std::string::npos)
        << Message(result, 5);
    EXPECT_TRUE(Logged(u"ESC off-lined."));
}

TEST_F(QlflashSessionTest, NoAdapterToOpen_EndsAtOnceAsPortUnavailable) {
    Build(DeviceConfig(), false);
    const auto start = clock.TickCount();
    const auto result = Run(30);

    EXPECT_EQ(result.verdict, Verdict::PortUnavailable);
    EXPECT_EQ(result.openError.reason, platform::OpenFailure::NotFound);
    EXPECT_EQ(Message(result, 30),
              "cannot open the HID link adapter USB0: no such adapter is plugged in; this machine has no ports to "
              "update through");
    EXPECT_TRUE(InOrder(OutputLines(), {"Can not open USB0."}));
    // Well before the wait runs out.
    EXPECT_LT(platform::TicksSince(start, clock.TickCount()), 30000u);
}

// The session's own wait: the link's worker makes no pass (its thread is held), so only the test
// changes the controls, and the manual clock runs every wait to its end.
class QlflashSessionWaitTest : public QlflashSessionTest {
protected:
    void SetUp() override {
        QlflashSessionTest::SetUp();
        clock.SetWaitStep(0);
        Build(DeviceConfig());
        link->SelectPort(u"USB0");
    }

    // Runs a session of `waitSeconds` whose rounds only count themselves; `beforeWait` is called
    // after each look, just before the session waits, with the round's number (from 1).
    SessionResult RunWithoutWorker(std::uint32_t waitSeconds,
                                   const std::function<platform::Deadline(int)>& beforeWait) {
        Session session(*link, controls, *reporter, "USB0", kBlockSize, clock);
        clock.ClearWaits();
        return session.Run(
            waitSeconds, [&](platform::Tick) { ++rounds; }, [&] { return beforeWait(rounds); });
    }

    int rounds = 0;
};

TEST_F(QlflashSessionWaitTest, NothingChanges_OneWaitToTheEndOfTheWaitLimit) {
    const auto result = RunWithoutWorker(3, [](int) { return platform::Deadline::Never(); });

    EXPECT_EQ(result.verdict, Verdict::Lost);
    EXPECT_EQ(clock.Waits(), (std::vector<platform::Micros>{3'000'000}));
    EXPECT_EQ(rounds, 2);
}

TEST_F(QlflashSessionWaitTest, SomethingDue_EndsTheWaitAtItsTimeThenWaitsOnToTheLimit) {
    platform::Micros start = 0;
    const auto result = RunWithoutWorker(3, [&](int round) {
        if (round == 1) start = clock.Microseconds();
        return round == 1 ? platform::Deadline::At(start + 500'000) : platform::Deadline::Never();
    });

    EXPECT_EQ(result.verdict, Verdict::Lost);
    EXPECT_EQ(clock.Waits(), (std::vector<platform::Micros>{500'000, 2'500'000}));
    EXPECT_EQ(rounds, 3);
}

// A change of a control or a post made after the session looked, before it waits (as the worker
// does on its own thread), ends the wait at once, and the next round's look shows it. A notice
// that changes the Update button ends one more wait at once: the session's own change of it.
TEST_F(QlflashSessionWaitTest, ChangeOrPostAfterTheLook_EndsTheWaitAtOnceAndIsSeen) {
    struct Case {
        const char* name;
        std::function<void(LinkControls&)> change;
        int rounds;
        std::function<void()> check;
    };
    const std::vector<Case> cases{
        {"a text of the link", [](LinkControls& c) { c.infoText.SetWindowText(u"Waiting for the device."); }, 3,
         [this] { EXPECT_TRUE(InOrder(OutputLines(), {"Waiting for the device."})) << Contents(output); }},
        {"the ready notice", [](LinkControls& c) { c.window.PostMessage(WM_LINK_STATE, 1, 0); }, 4,
         [this] { EXPECT_TRUE(controls.updateButton.IsWindowEnabled()); }},
        {"the ready notice again: the button stays enabled",
         [](LinkControls& c) { c.window.PostMessage(WM_LINK_STATE, 1, 0); }, 3,
         [this] { EXPECT_TRUE(controls.updateButton.IsWindowEnabled()); }},
        {"a notice that the device is not ready", [](LinkControls& c) { c.window.PostMessage(WM_LINK_STATE, 0, 0); }, 4,
         [this] { EXPECT_FALSE(controls.updateButton.IsWindowEnabled()); }},
        {"another window message", [](LinkControls& c) { c.window.PostMessage(WM_LINK_STATE + 1, 1, 0); }, 3,
         [this] { EXPECT_FALSE(controls.updateButton.IsWindowEnabled()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rounds = 0;
        const auto result = RunWithoutWorker(3, [&](int round) {
            if (round == 1) c.change(controls);
            return platform::Deadline::Never();
        });

        EXPECT_EQ(result.verdict, Verdict::Lost);
        // The waits that were woken ended without moving time; the last ran to the limit.
        EXPECT_EQ(clock.Waits(), (std::vector<platform::Micros>{3'000'000}));
        EXPECT_EQ(rounds, c.rounds);
        c.check();
    }
}

// What the link sets on several controls and tells its observer within one look is reported in
// the order it did so, whichever control it went to.
TEST_F(QlflashSessionWaitTest, TextsAndEventsOfOneLook_ReportedInTheOrderTheyWereSet) {
    RunWithoutWorker(1, [&](int round) {
        if (round == 1) {
            controls.statusLog.AddString(u"first line");
            controls.infoText.SetWindowText(u"an information text");
            LinkEvent lost;
            lost.kind = LinkEvent::Kind::VerdictLost;
            lost.block = 2;
            lost.blocks = 3;
            controls.events.OnLinkEvent(lost);
            controls.statusLog.AddString(u"second line");
            LinkEvent again = lost;
            again.kind = LinkEvent::Kind::BlockStarted;
            again.attempt = 2;
            controls.events.OnLinkEvent(again);
            controls.infoText.SetWindowText(u"another text");
        }
        return platform::Deadline::Never();
    });
    const std::vector<std::string> expected{"first line", "an information text", "second line",
                                            "Block 2 of 3: its verdict was lost, so the block is written again.",
                                            "another text"};
    auto lines = OutputLines();
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "first line"));
    EXPECT_EQ(lines, expected) << Contents(output);
}

TEST_F(QlflashSessionTest, Interrupted_EndsAtTheNextLookWithWhatWasWritten) {
    Build(DeviceConfig());
    Session* running = nullptr;
    link->SelectPort(u"USB0");
    Session session(*link, controls, *reporter, "USB0", kBlockSize, clock);
    running = &session;
    const platform::Tick start = clock.TickCount();
    const auto result = session.Run(30, [&](platform::Tick now) {
        if (!device->Powered() && device->PowerOnCount() == 0 && platform::TicksSince(start, now) >= kPowerOnAfterMs) {
            device->PowerOn(clock.Microseconds());
        }
        // Once the first block is in, as a user pressing Ctrl-C.
        if (!device->AcceptedBlocks().empty()) running->Interrupt();
        for (int pass = 0; pass < kPassesPerRound; ++pass) link->WorkerPass();
    });

    EXPECT_EQ(result.verdict, Verdict::Interrupted);
    EXPECT_TRUE(result.downloadStarted);
    EXPECT_GE(result.blocksWritten, 1);
    EXPECT_LT(result.blocksWritten, kBlocks);
    EXPECT_NE(Message(result, 30).find("interrupted: the device holds a partial image"), std::string::npos)
        << Message(result, 30);
    EXPECT_NE(Message(result, 30).find("run the update again"), std::string::npos);
}

}  // namespace
}  // namespace qlflash
