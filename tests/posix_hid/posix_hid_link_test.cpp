// A whole update through the link on the POSIX HID backend as shipped, on real threads and the
// real clock, with the stand-in for hidapi in front of the emulated link adapter and PCU: the
// device's flash must equal the image, also when the adapter is pulled out in the middle and
// plugged back.
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "hidapi_standin/hidapi_standin.h"
#include "link/esc_link.h"
#include "link/memory_file.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/posix/hid_device.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/recording_controls.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::WaitFor;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kBlockSize = 128;
constexpr int kBlocks = 12;
constexpr std::chrono::milliseconds kUpdateLimit{60000};

// An upgrade file of kBlocks blocks of kBlockSize bytes with distinct contents: the block size,
// the header's other fields, the image. Each block's first byte is its number, so no two blocks
// have the same address.
Bytes MakeUpgradeFile() {
    Bytes file = {kBlockSize & 0xFF, kBlockSize >> 8, 9, 0, 0x10, 0x34, 0x10, 0x02, 0x05};
    for (int block = 0; block < kBlocks; ++block) {
        file.push_back(static_cast<std::uint8_t>(block));
        for (int i = 1; i < kBlockSize; ++i)
            file.push_back(static_cast<std::uint8_t>((block * 131 + i * 37 + i / 5) & 0xFF));
    }
    return file;
}

Bytes ImageOf(const Bytes& file) { return Bytes(file.begin() + 9, file.end()); }

// Blocks as the device's flash keeps them: each at the address of its first two bytes, a block
// written again in place of its earlier copy.
std::map<std::uint16_t, Bytes> ByAddress(const std::vector<Bytes>& blocks) {
    std::map<std::uint16_t, Bytes> flash;
    for (const Bytes& block : blocks) flash[static_cast<std::uint16_t>(block[0] << 8 | block[1])] = block;
    return flash;
}

std::vector<Bytes> BlocksOf(const Bytes& image) {
    std::vector<Bytes> blocks;
    for (std::size_t at = 0; at < image.size(); at += kBlockSize) {
        blocks.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(at),
                            image.begin() + static_cast<std::ptrdiff_t>(at + kBlockSize));
    }
    return blocks;
}

emulator::PcuConfig DeviceConfig() {
    emulator::PcuConfig config;
    config.blockSize = kBlockSize;
    config.lineTiming = true;
    config.flashMsPerBlock = 10;
    return config;
}

class PosixHidLinkTest : public ::testing::Test {
protected:
    PosixHidLinkTest() : serial(platform::SystemClock()) {
        hidapi.Add("/dev/hidraw2", adapter);
        platform::Services services;
        services.clock = &platform::SystemClock();
        services.serialPorts = &serial;
        services.hidBus = &bus;
        link = std::make_unique<ESCLink>(services);
        link->m_pInfoText = &infoText;
        link->m_pLineLabel = &lineLabel;
        link->m_pStatusLog = &statusLog;
    }
    ~PosixHidLinkTest() override { CloseLink(); }

    // Stops the worker and destroys the link, which closes the adapter.
    void CloseLink() {
        if (!link) return;
        link->SetWorkerRunning(false);
        link.reset();
    }

    bool Logged(const std::u16string& line) const {
        const auto added = statusLog.AddedHistory();
        return std::find(added.begin(), added.end(), line) != added.end();
    }

    // The adapter opened as USB0, the device powered on and identified, the image loaded.
    void ConnectAndLoad(const Bytes& file) {
        link->SelectPort(u"USB0");
        ASSERT_TRUE(WaitFor([&] { return adapter.SetUp(); }));
        pcu.PowerOn(platform::SystemClock().Microseconds());
        hidapi.PeersChanged();
        ASSERT_TRUE(WaitFor([&] { return lineLabel.GetWindowText() == u"On-line"; }));
        MemoryFile memory(file);
        ASSERT_TRUE(link->ReadUpgradeFile(&memory));
    }

    hidapi_standin::StandInHidApi hidapi;
    emulator::Pcu pcu{DeviceConfig()};
    emulator::HidLinkAdapter adapter{pcu};
    platform::posix::PosixHidBus bus;
    platform::sim::FakeSerialPorts serial;
    platform::CStatic infoText;
    platform::CStatic lineLabel;
    platform::sim::RecordingListBox statusLog;
    std::unique_ptr<ESCLink> link;
};

TEST_F(PosixHidLinkTest, WholeUpdate_FlashEqualsTheImage) {
    const Bytes file = MakeUpgradeFile();
    ConnectAndLoad(file);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(WaitFor([&] { return Logged(u"Completed."); }, kUpdateLimit));
    EXPECT_EQ(pcu.Flash(), ImageOf(file));
    EXPECT_EQ(adapter.ReportsRefused(), 0u);

    CloseLink();
    EXPECT_EQ(hidapi.OpenHandles(), 0u);
    EXPECT_EQ(hidapi.NodeLocksHeld(), 0u);
}

TEST_F(PosixHidLinkTest, AdapterPulledOutInTheMiddle_IsReopenedAndTheUpdateCompletes) {
    const Bytes file = MakeUpgradeFile();
    ConnectAndLoad(file);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(WaitFor([&] { return pcu.AcceptedBlocks().size() >= 3; }, kUpdateLimit));

    hidapi.Unplug("/dev/hidraw2");
    const platform::Micros pulledAt = platform::SystemClock().Microseconds();
    // Off line after a second of silence; the adapter stays out about half a second more.
    ASSERT_TRUE(WaitFor([&] { return Logged(u"ESC off-lined."); }));
    ASSERT_TRUE(WaitFor([&] { return platform::SystemClock().Microseconds() - pulledAt >= 1'500'000; }));
    hidapi.Plug("/dev/hidraw2");
    // As a person would, once the adapter is back: power the device on again.
    pcu.PowerOn(platform::SystemClock().Microseconds());
    hidapi.PeersChanged();

    ASSERT_TRUE(WaitFor([&] { return Logged(u"Completed."); }, kUpdateLimit));
    // A block whose verdict was on its way when the adapter went out is written again, in place.
    EXPECT_EQ(ByAddress(pcu.AcceptedBlocks()), ByAddress(BlocksOf(ImageOf(file))))
        << "no block may be missing from the device";
    EXPECT_EQ(adapter.ReportsRefused(), 0u);
}

TEST_F(PosixHidLinkTest, AdapterStallsAWriteInTheMiddle_TheLinkGoesOffLineMeanwhile_AndTheUpdateCompletes) {
    const Bytes file = MakeUpgradeFile();
    ConnectAndLoad(file);
    ASSERT_TRUE(link->StartDownload());
    ASSERT_TRUE(WaitFor([&] { return pcu.AcceptedBlocks().size() >= 3; }, kUpdateLimit));

    hidapi.HoldWrites("/dev/hidraw2");
    const bool stalled = WaitFor([&] { return hidapi.WritesHeld() == 1; });
    // The worker keeps to the write's limit, so the silence rule takes the link off line while
    // the adapter still holds the write.
    const bool offLine = stalled && WaitFor([&] { return Logged(u"ESC off-lined."); });
    const std::size_t heldWhenOffLine = hidapi.WritesHeld();
    // The write then goes out late, to a device the link has given up on.
    hidapi.ReleaseWrites("/dev/hidraw2", hidapi_standin::HeldWriteEnd::GoesOut);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(offLine) << "a stalled write must not hold the worker";
    EXPECT_EQ(heldWhenOffLine, 1u);
    // As a person would, once the link has given up: power the device on again.
    pcu.PowerOn(platform::SystemClock().Microseconds());
    hidapi.PeersChanged();

    ASSERT_TRUE(WaitFor([&] { return Logged(u"Completed."); }, kUpdateLimit));
    EXPECT_EQ(ByAddress(pcu.AcceptedBlocks()), ByAddress(BlocksOf(ImageOf(file))))
        << "no block may be missing from the device";
    EXPECT_EQ(adapter.ReportsRefused(), 0u);
    EXPECT_EQ(hidapi.OverlappingCalls(), 0u);
}

}  // namespace
