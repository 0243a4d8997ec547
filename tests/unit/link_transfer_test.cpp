// Firmware transfer and memory read: whole downloads against the emulated PCU (the device's flash
// must equal the image), refusals and retries, a device lost in the middle of a block, and the
// byte-level edge cases against a scripted device.
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "emulator/serial_line.h"
#include "link/memory_file.h"
#include "support/link_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Event = platform::sim::RecordingProgress::Event;

// An upgrade file of `blocks` blocks of `blockSize` bytes with distinct contents.
Bytes MakeUpgradeFile(std::uint16_t blockSize, int blocks) {
    Bytes file = {static_cast<std::uint8_t>(blockSize & 0xFF),
                  static_cast<std::uint8_t>(blockSize >> 8),
                  9,
                  0,
                  0x10,
                  0x34,
                  0x10,
                  0x02,
                  0x05};
    for (int i = 0; i < blockSize * blocks; ++i) file.push_back(static_cast<std::uint8_t>((i * 31 + i / 7) & 0xFF));
    return file;
}

Bytes ImageOf(const Bytes& file) { return Bytes(file.begin() + 9, file.end()); }

class TransferTest : public LinkFixture {
protected:
    TransferTest() { AttachControls(); }

    static emulator::PcuConfig DeviceFor(std::uint16_t blockSize, std::vector<emulator::BlockRefusal> refusals = {}) {
        emulator::PcuConfig config;
        config.blockSize = blockSize;
        config.refusals = std::move(refusals);
        return config;
    }

    void Load(const Bytes& file) {
        MemoryFile memory(file);
        ASSERT_TRUE(link->ReadUpgradeFile(&memory));
    }

    // Runs worker passes until `done` holds; false after `limit` passes.
    bool RunUntil(const std::function<bool()>& done, int limit = 200000) {
        for (int pass = 0; pass < limit; ++pass) {
            if (done()) return true;
            link->WorkerPass();
        }
        return done();
    }

    struct TimedWrite {
        platform::Micros at;
        Bytes bytes;
    };
    // Runs worker passes until `count` more writes have gone out to `port` (false after
    // `limit` passes); each is noted with the time it went out.
    bool NoteWrites(platform::sim::FakeSerialDevice& port, std::size_t count, std::vector<TimedWrite>& notes,
                    int limit = 200000) {
        std::size_t seen = port.Writes().size();
        for (int pass = 0; pass < limit && notes.size() < count; ++pass) {
            link->WorkerPass();
            const auto writes = port.Writes();
            for (; seen < writes.size(); ++seen) notes.push_back({clock.Microseconds(), writes[seen]});
        }
        return notes.size() >= count;
    }

    bool Logged(const std::u16string& line) const {
        auto added = statusLog.AddedHistory();
        return std::find(added.begin(), added.end(), line) != added.end();
    }

    // A powered emulated PCU on COM3, connected and identified.
    void ConnectEmulatedCom(emulator::Pcu& device, emulator::SerialLine& line) {
        serial.Add(u"COM3")->AttachPeer(&line);
        NamePort(u"COM3", false);
        link->ResetLink();
        ASSERT_TRUE(link->OpenPort());
        device.PowerOn(clock.Microseconds());
        ASSERT_TRUE(RunUntil([&] { return lineLabel.GetWindowText() == u"On-line"; }));
    }

    void ExpectCompleted(int blocks) {
        EXPECT_TRUE(Logged(u"Completed."));
        EXPECT_EQ(updateButton.GetWindowText(), u"Exit");
        EXPECT_EQ(window.Posted().back(), LinkState(1, 1));
        // The bar is full only once the last block is accepted.
        std::vector<Event> expected = {{Event::SetRange, 0, blocks}};
        for (int i = 1; i <= blocks; ++i) expected.push_back({Event::SetPos, i, 0});
        auto history = progress.History();
        history.erase(history.begin(), std::find_if(history.begin(), history.end(),
                                                    [](const Event& e) { return e.kind == Event::SetRange; }));
        EXPECT_EQ(history, expected);
    }
};

TEST_F(TransferTest, BuiltInSizedImageOverCom_WritesEveryBlockOnceAndCompletes) {
    const auto file = MakeUpgradeFile(516, 5);
    Load(file);
    emulator::Pcu device;
    emulator::SerialLine line(device);
    ConnectEmulatedCom(device, line);
    window.Clear();
    ASSERT_TRUE(link->StartDownload());
    EXPECT_EQ(window.Posted().front(), LinkState(0, 0));
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    EXPECT_EQ(device.Flash(), ImageOf(file));
    EXPECT_EQ(device.Attempts().size(), 5u);
    ExpectCompleted(5);
    EXPECT_THAT(Log(), ElementsAre(u"COM3 standby ready.", u"ESC connected.", u"Writing...", u"Completed."));
}

// The window enables its button only when it handles the finished state; until then the link
// repeats its notice. A repeat must be that finished state: a ready notice (1, 0) handled after
// it would take the window back from "Update Success" to "Updating...".
TEST_F(TransferTest, UpdateFinishedBeforeTheWindowEnabledUpdate_NoticesRepeatTheFinishedState) {
    Load(MakeUpgradeFile(516, 2));
    emulator::Pcu device;
    emulator::SerialLine line(device);
    ConnectEmulatedCom(device, line);
    updateButton.EnableWindow(false);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    window.Clear();
    // Three seconds of the link's own life (keep-alives included) with the button still disabled.
    const platform::Micros until = clock.Microseconds() + 3'000'000;
    ASSERT_TRUE(RunUntil([&] { return clock.Microseconds() >= until; }));
    const auto posted = window.Posted();
    ASSERT_FALSE(posted.empty());
    for (const auto& message : posted) EXPECT_EQ(message, LinkState(1, 1));
}

TEST_F(TransferTest, BuiltInSizedImageOverHidLink_WritesTheSameFlash) {
    const auto file = MakeUpgradeFile(516, 5);
    Load(file);
    emulator::PcuConfig config;
    config.greeting = 0xF7;
    emulator::Pcu device(config);
    emulator::HidLinkAdapter adapter(device);
    hid.Add(u"/dev/hidraw0")->AttachPeer(&adapter);
    link->SelectPort(u"USB0");
    ASSERT_TRUE(RunUntil([&] { return adapter.SetUp(); }));
    device.PowerOn(clock.Microseconds());
    ASSERT_TRUE(RunUntil([&] { return lineLabel.GetWindowText() == u"On-line"; }));
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    EXPECT_EQ(device.Flash(), ImageOf(file));
    ExpectCompleted(5);
}

TEST_F(TransferTest, BlockRefusedOnce_IsSentAgainWithPausesUntilAccepted) {
    const auto file = MakeUpgradeFile(64, 3);
    Load(file);
    auto config = DeviceFor(64, {{1, 1}});
    emulator::Pcu device(config);
    emulator::SerialLine line(device);
    ConnectEmulatedCom(device, line);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return link->m_pauseAfterWrite == 1; }));
    ASSERT_EQ(device.Attempts().size(), 2u);
    EXPECT_FALSE(device.Attempts()[1].accepted);
    EXPECT_EQ(link->m_retriesLeft, 2);
    // The device answers at once, so each write goes out the moment the pause after the one
    // before it ends. During the retry every write is followed by 1 ms; the body burst by the
    // 3 ms in which its verdict settles; once the block is accepted, single bytes follow one
    // another without a pause.
    const auto image = ImageOf(file);
    const std::vector<Bytes> expected = {
        {0x62}, {0x81}, {image[64]}, {image[65]}, Bytes(image.begin() + 66, image.begin() + 128), {0x62}, {0x81}};
    const std::vector<platform::Micros> pauses = {1'000, 1'000, 1'000, 1'000, kVerdictSettleMs * 1'000,
                                                  0};  // after each write
    std::vector<TimedWrite> writes;
    ASSERT_TRUE(NoteWrites(*serial.Device(u"COM3"), expected.size(), writes));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].bytes, expected[i]);
        if (i > 0) {
            EXPECT_EQ(writes[i].at - writes[i - 1].at, pauses[i - 1]);
        }
    }
    EXPECT_EQ(device.Attempts().size(), 3u);
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    EXPECT_EQ(link->m_retriesLeft, 3);
    EXPECT_EQ(link->m_pauseAfterWrite, 0);
    EXPECT_EQ(device.Flash(), ImageOf(file));
    const auto attempts = device.Attempts();
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(attempts[1].bytes, attempts[2].bytes) << "the refused block is sent again from its start";
}

TEST_F(TransferTest, LastBlockRefusedOnce_CompletesOnlyWhenAccepted) {
    const auto file = MakeUpgradeFile(32, 2);
    Load(file);
    auto config = DeviceFor(32, {{1, 1}});
    emulator::Pcu device(config);
    emulator::SerialLine line(device);
    ConnectEmulatedCom(device, line);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return device.Attempts().size() == 2; }));
    PassesFor(kVerdictSettleMs * 1'000);  // the refusal is read, and stands
    EXPECT_EQ(link->m_blocksLeft, 1);
    EXPECT_FALSE(Logged(u"Completed."));
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    EXPECT_EQ(device.Attempts().size(), 3u);
    EXPECT_EQ(device.Flash(), ImageOf(file));
}

TEST_F(TransferTest, BlockRefusedFourTimes_FailsAndSendsNoFurtherBlock) {
    const auto file = MakeUpgradeFile(32, 3);
    Load(file);
    emulator::PcuConfig config;
    config.blockSize = 32;
    config.greeting = 0xF7;
    config.refusals = {{1, 4}};
    emulator::Pcu device(config);
    emulator::HidLinkAdapter adapter(device);
    hid.Add(u"/dev/hidraw0")->AttachPeer(&adapter);
    link->SelectPort(u"USB0");
    device.PowerOn(clock.Microseconds());
    ASSERT_TRUE(RunUntil([&] { return lineLabel.GetWindowText() == u"On-line"; }));
    window.Clear();
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Failed."); }));
    RunUntil([] { return false; }, 3000);  // time for anything that should not happen
    EXPECT_EQ(link->m_blocksLeft, 0);
    EXPECT_EQ(device.Attempts().size(), 5u);  // block 0, then block 1 four times
    EXPECT_EQ(device.AbortsReceived(), 1u);   // 0x7C on the HID link
    EXPECT_EQ(device.AcceptedBlocks().size(), 1u);
    EXPECT_NE(updateButton.GetWindowText(), u"Exit");
    EXPECT_THAT(window.Posted(), ::testing::Not(::testing::Contains(LinkState(1, 1))));
    EXPECT_EQ(progress.GetPos(), 1);
}

TEST_F(TransferTest, DeviceLostInTheMiddleOfABlock_WritesThatBlockAgainAfterReconnecting) {
    const auto file = MakeUpgradeFile(64, 4);
    Load(file);
    emulator::PcuConfig config;
    config.blockSize = 64;
    // Power fails inside block 2 (each block is 1 + 3 + 62 bytes from the PC after the
    // handshake byte and the identity query's bytes) and comes back once the link has taken
    // it off line and reopened the port.
    config.powerCut = emulator::PowerCut{1 + 2 + 66 * 2 + 20, 1500};
    emulator::Pcu device(config);
    emulator::SerialLine line(device);
    ConnectEmulatedCom(device, line);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return Logged(u"ESC off-lined."); }));
    ASSERT_TRUE(RunUntil([&] { return Logged(u"Completed."); }));
    EXPECT_EQ(device.PowerOnCount(), 2u);
    EXPECT_EQ(device.Flash(), ImageOf(file)) << "no block may be missing from the device";
}

TEST_F(TransferTest, NoImage_PostsOnlyTheStartAndRefuses) {
    ConnectCom();
    window.Clear();
    EXPECT_FALSE(link->StartDownload());
    Passes(5);
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(0, 0)));
}

TEST_F(TransferTest, LinkBusyForHalfASecond_ClaimFailsAndTellsTheWindowToTryAgain) {
    Load(MakeUpgradeFile(32, 1));
    OpenCom();  // ModeConnect: never ModeReady while the device is silent
    window.Clear();
    const auto start = clock.Microseconds();
    EXPECT_FALSE(link->StartDownload());
    EXPECT_EQ(clock.Microseconds() - start, 500'000u);  // it gives up at its limit
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(0, 0), LinkState(1, 0)));
    EXPECT_FALSE(link->StartRead());
    EXPECT_EQ(link->m_mode, ModeConnect);
}

TEST_F(TransferTest, ClaimWhileTheDeviceConnects_SucceedsWhenThePassThatConnectsIsDone) {
    Load(MakeUpgradeFile(32, 1));
    auto device = OpenCom();
    DeviceSays(device, {0x13});
    ASSERT_EQ(link->m_step, ConnectConfirm);
    window.Clear();
    // 120 ms into the claim's wait, the worker reads the device's 0xFA and the link is ready.
    const auto start = clock.Microseconds();
    bool connected = false;
    clock.OnWait([&](platform::Micros) {
        if (connected || clock.Microseconds() - start < 120'000) return;
        connected = true;
        DeviceSays(device, {0xFA});
    });
    EXPECT_TRUE(link->StartDownload());
    clock.OnWait(nullptr);
    EXPECT_TRUE(connected);
    EXPECT_EQ(clock.Microseconds() - start, 120'000u);
    // The claim's (0, 0), the connection's ready notice, and no "try again" after it.
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(0, 0), LinkState(1, 0)));
    EXPECT_EQ(link->m_blocksLeft, 1);
    EXPECT_TRUE(Logged(u"Writing..."));
}

TEST_F(TransferTest, ImageWithoutWholeBlock_StartsButWritesAndCompletesNothing) {
    Load({0x04, 0x00, 0x04, 0x00});
    auto device = ConnectCom();
    Passes(2);
    DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
    device->ClearWritten();
    EXPECT_TRUE(link->StartDownload());
    Passes(10);
    EXPECT_THAT(device->Written(), IsEmpty());
    EXPECT_FALSE(Logged(u"Completed."));
    // No block, an empty bar: its range is not wrapped round to 65535.
    EXPECT_EQ(progress.GetRangeUpper(), 0);
}

// The update's faults between the link and a device that restarts, loses a verdict, echoes a
// burst written in parts, or is asked for a memory read between two blocks.
class TransferFaultTest : public TransferTest, private LinkObserver {
protected:
    static constexpr std::uint16_t kBlock = 64;
    static constexpr int kBlocks = 3;

    TransferFaultTest() : file(MakeUpgradeFile(kBlock, kBlocks)) {
        // Each block's first two bytes are its place: its number.
        for (int block = 0; block < kBlocks; ++block) {
            file[9 + static_cast<std::size_t>(block) * kBlock] = static_cast<std::uint8_t>(block);
            file[10 + static_cast<std::size_t>(block) * kBlock] = 0;
        }
        link->m_pObserver = this;
    }

    // The number, from 1, of the PC's byte at `offset` of block `block`'s bytes (0: its 0x62),
    // after the handshake's one byte and the identity query's two.
    static std::size_t PcByteOf(int block, int offset) {
        return 3 + static_cast<std::size_t>(block) * (kBlock + 2) + static_cast<std::size_t>(offset) + 1;
    }

    static emulator::PcuConfig Device(std::optional<emulator::PowerCut> cut = std::nullopt) {
        emulator::PcuConfig config;
        config.blockSize = kBlock;
        config.lineTiming = true;
        config.flashMsPerBlock = 20;
        config.powerCut = cut;
        return config;
    }

    bool RunUntilCompleted() {
        const platform::Micros limit = clock.Microseconds() + 30'000'000;
        return RunUntil([&] { return Logged(u"Completed.") || clock.Microseconds() > limit; }) && Logged(u"Completed.");
    }

    std::vector<LinkEvent::Kind> EventKinds() const {
        std::vector<LinkEvent::Kind> kinds;
        for (const auto& event : events) kinds.push_back(event.kind);
        return kinds;
    }

    void OnLinkEvent(const LinkEvent& event) override { events.push_back(event); }

    Bytes file;
    std::vector<LinkEvent> events;
};

// The device flashed the block but its verdict never came (a power cut in the flash time): the
// block is written again, takes its own place, and the flash is the image, nothing doubled.
TEST_F(TransferFaultTest, VerdictLost_TheBlockIsWrittenAgainInItsOwnPlaceAndSaidSo) {
    emulator::Pcu device(Device(emulator::PowerCut{PcByteOf(1, kBlock + 1), 400, emulator::CutPoint::PcByteAnswered}));
    emulator::SerialLine line(device);
    Load(file);
    ConnectEmulatedCom(device, line);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntilCompleted());
    EXPECT_EQ(device.Flash(), ImageOf(file));
    EXPECT_EQ(device.AcceptedBlocks().size(), static_cast<std::size_t>(kBlocks + 1));
    using Kind = LinkEvent::Kind;
    // The device goes off line with block 2's verdict missing, comes back (port, handshake,
    // identity) and gets block 2 again.
    EXPECT_THAT(EventKinds(),
                ElementsAre(Kind::PortOpened, Kind::Connected, Kind::Identified, Kind::BlockStarted,
                            Kind::BlockAccepted, Kind::BlockStarted, Kind::OffLine, Kind::VerdictLost, Kind::PortOpened,
                            Kind::Connected, Kind::Identified, Kind::BlockStarted, Kind::BlockAccepted,
                            Kind::BlockStarted, Kind::BlockAccepted, Kind::Completed));
    ASSERT_EQ(events.size(), 16u);
    EXPECT_EQ(events[2].signature, (std::array<std::uint8_t, 2>{0x10, 0x34}));
    EXPECT_EQ(events[2].version, (std::array<std::uint8_t, 2>{'A', 16}));
    EXPECT_EQ(events[7].block, 2);
    EXPECT_EQ(events[11].block, 2);
    EXPECT_EQ(events[11].attempt, 2);
    EXPECT_EQ(events[11].blocks, kBlocks);
}

// A burst that the port takes in two writes while the echo of the first is still coming: the
// echo of both is dropped, so a body byte 0xF1 in it is never taken for the device's verdict.
TEST_F(TransferFaultTest, EchoOfABurstWrittenInParts_IsDroppedWhole) {
    constexpr std::uint16_t kBig = 516;
    Bytes big = MakeUpgradeFile(kBig, 2);
    for (int block = 0; block < 2; ++block) {
        big[9 + static_cast<std::size_t>(block) * kBig] = static_cast<std::uint8_t>(block);
        big[9 + static_cast<std::size_t>(block) * kBig + 1] = 0;
        big[9 + static_cast<std::size_t>(block) * kBig + 450] = 0xF1;
    }
    emulator::PcuConfig config;
    config.blockSize = kBig;
    config.lineTiming = true;
    config.flashMsPerBlock = 20;
    emulator::Pcu device(config);
    emulator::SerialLine line(device, emulator::SerialLineConfig{true});
    Load(big);
    ConnectEmulatedCom(device, line);
    ASSERT_EQ(link->m_echoCancel, 1);
    auto port = serial.Device(u"COM3");
    port->SetPartialWriteLimit(300);
    port->Set(platform::sim::SerialFault::WriteSendsPart);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntilCompleted());
    EXPECT_EQ(device.Flash(), ImageOf(big));
    // One attempt a block, each answered before the next began.
    EXPECT_EQ(device.Attempts().size(), 2u);
    EXPECT_EQ(device.PowerOnCount(), 1u);
    using Kind = LinkEvent::Kind;
    EXPECT_THAT(EventKinds(),
                ElementsAre(Kind::PortOpened, Kind::Connected, Kind::Identified, Kind::BlockStarted,
                            Kind::BlockAccepted, Kind::BlockStarted, Kind::BlockAccepted, Kind::Completed));
}

// A memory read between two blocks: the next block is a write again.
TEST_F(TransferFaultTest, ReadBetweenTwoBlocks_TheRestAreStillWritten) {
    emulator::Pcu device(Device());
    emulator::SerialLine line(device);
    Load(file);
    ConnectEmulatedCom(device, line);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(RunUntil([&] { return device.Attempts().size() == 1 && link->m_mode.load() == ModeReady; }));
    ASSERT_TRUE(link->StartRead());
    ASSERT_TRUE(RunUntilCompleted());
    EXPECT_EQ(device.ReadsAnswered(), 1u);
    EXPECT_EQ(device.Flash(), ImageOf(file));
    EXPECT_EQ(device.Attempts().size(), static_cast<std::size_t>(kBlocks));
}

class ScriptedTransferTest : public TransferTest {
protected:
    // A connected, identified COM device and a loaded image of 8-byte blocks; the first block
    // is opened (0x62 written).
    std::shared_ptr<platform::sim::FakeSerialDevice> OpenFirstBlock() {
        Load(MakeUpgradeFile(8, 2));
        auto device = ConnectCom();
        Passes(2);
        DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
        device->ClearWritten();
        EXPECT_TRUE(link->StartDownload());
        Passes(2);
        EXPECT_EQ(device->Written(), Bytes({0x62}));
        device->ClearWritten();
        return device;
    }
};

TEST_F(ScriptedTransferTest, HeaderBytesGoOnePerAckAndTheBodyInOneBurst) {
    auto device = OpenFirstBlock();
    const auto image = ImageOf(MakeUpgradeFile(8, 2));
    DeviceSays(device, {0xF7});
    DeviceSays(device, {0xF7});
    DeviceSays(device, {0xF7});
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{{0x81}, {image[0]}, {image[1]}}));
    device->ClearWritten();
    const Bytes body(image.begin() + 2, image.begin() + 8);
    DeviceSays(device, {0xF7});
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{body}));
    // A second acknowledgement does not send the body again: the device would take the copy for
    // commands.
    DeviceSays(device, {0xF7});
    PassesFor(5'000);
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{body}));
}

TEST_F(ScriptedTransferTest, AckAfterTheBlockWasAbandoned_SendsNothing) {
    auto device = OpenFirstBlock();
    DeviceSays(device, {0xF7});
    DeviceSays(device, {0x55});  // not an acknowledgement: the block is abandoned
    EXPECT_EQ(link->m_pXfer, nullptr);
    device->ClearWritten();
    DeviceSays(device, {0xF7});
    EXPECT_THAT(device->Written(), IsEmpty());
    EXPECT_EQ(link->m_mode, ModeWrite);
}

TEST_F(ScriptedTransferTest, MemoryRead_CollectsHeaderAndDataThenEnds) {
    auto device = ConnectCom();
    Passes(2);
    DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
    device->ClearWritten();
    ASSERT_TRUE(link->StartRead());
    link->WorkerPass();
    DeviceSays(device, {0xF7});
    EXPECT_EQ(device->Written(), Bytes({0x86, 0x82}));
    DeviceSays(device, {0x65, 0x01, 0x02, 0x03, 0x00, 0x03, 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(link->m_mode, ModeRead) << "the byte after the data ends the read";
    EXPECT_EQ(link->m_params, (std::array<std::uint8_t, 5>{0x01, 0x02, 0x03, 0x00, 0x03}));
    DeviceSays(device, {0xF1});
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_EQ(Bytes(link->m_pXfer.get(), link->m_pXfer.get() + 3), Bytes({0xAA, 0xBB, 0xCC}));
}

TEST_F(ScriptedTransferTest, MemoryReadOfLengthZero_EndsOnTheFirstByteAfterTheHeader) {
    auto device = ConnectCom();
    Passes(2);
    DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
    ASSERT_TRUE(link->StartRead());
    DeviceSays(device, {0x65, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(link->m_mode, ModeRead);
    DeviceSays(device, {0x99});
    EXPECT_EQ(link->m_mode, ModeReady);
}

// A link whose buffers cannot be had.
class StarvedLink : public ESCLink {
public:
    using ESCLink::ESCLink;
    bool starved = false;

protected:
    std::unique_ptr<std::uint8_t[]> AllocateBuffer(std::size_t size) override {
        return starved ? nullptr : ESCLink::AllocateBuffer(size);
    }
};

TEST(StarvedLinkTest, ReadBufferUnavailable_EndsTheReadWithoutStoring) {
    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial(clock);
    platform::sim::FakeHidBus hid(clock);
    platform::sim::HeldThreads threads;
    StarvedLink link(platform::Services{&clock, &serial, &hid, &threads});
    link.m_command = CmdRead;
    link.m_mode = ModeRead;
    link.m_step = ReadStart;
    link.RunRead(nullptr);
    link.starved = true;
    const Bytes reply = {0x65, 0x00, 0x00, 0x00, 0x10, 0x00, 0xAA};
    link.DispatchReceived(reply.data(), static_cast<int>(reply.size()));
    EXPECT_EQ(link.m_mode, ModeReady);
    EXPECT_EQ(link.m_pXfer, nullptr);
}

TEST(StarvedLinkTest, BlockBufferUnavailable_LeavesTheBlockForALaterPass) {
    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial(clock);
    platform::sim::FakeHidBus hid(clock);
    platform::sim::HeldThreads threads;
    StarvedLink link(platform::Services{&clock, &serial, &hid, &threads});
    const auto file = MakeUpgradeFile(16, 2);
    MemoryFile memory(file);
    ASSERT_TRUE(link.ReadUpgradeFile(&memory));
    link.m_mode = ModeReady;
    link.m_identifyPending = 0;
    link.m_lastIoTick = clock.TickCount();
    link.SetWorkerRunning(true);  // a running worker's passes wait for their work
    ASSERT_TRUE(link.StartDownload());
    link.starved = true;
    link.WorkerPass();
    EXPECT_EQ(link.m_blocksLeft, 2);
    EXPECT_EQ(link.m_mode, ModeReady);
    // The next try waits 10 ms rather than coming round at once.
    clock.ClearWaits();
    link.WorkerPass();
    EXPECT_EQ(clock.Waits(), std::vector<platform::Micros>({10'000}));
    EXPECT_EQ(link.m_blocksLeft, 2);
    link.starved = false;
    link.WorkerPass();
    EXPECT_EQ(clock.Waits(), std::vector<platform::Micros>({10'000, 10'000}));
    EXPECT_EQ(link.m_blocksLeft, 1);
    EXPECT_EQ(link.m_mode, ModeWrite);
}

}  // namespace
