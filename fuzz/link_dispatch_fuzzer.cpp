// The byte dispatcher and the protocol machines behind it: a link on the simulated backend (a COM
// port or the HID link adapter, a line that echoes or not) fed arbitrary device bytes in every
// mode, with jumps of the clock and the interface thread's operations in between.
//
// Input: a byte of settings (bit 0: the HID link adapter, else a COM port; bit 1: the line echoes
// what the PC sends; bit 2: the window's controls attached; bit 3: every wait cut after 1 ms, as
// the unit tests run; bit 4: the adapter's report lengths follow, two 16-bit numbers), then steps,
// each a byte that picks it and its fields:
//    0 device bytes: a count byte and the bytes (on the HID link in data reports)
//    1 one input report as it stands: a count byte and the bytes (on a COM port: as 0)
//    2 one worker pass
//    3 worker passes: a byte, 1 to 32 of them
//    4 the clock moves on: 16-bit milliseconds
//    5 the tick count is put at a 32-bit value (wrap-around)
//    6 StartDownload
//    7 StartRead
//    8 ResetLink, then OpenPort when a port is named
//    9 ReadUpgradeFile: a shape byte; odd: a well-formed file of a block size byte (2 to 64),
//      a byte of header bytes beyond the four (0 to 7) and a block count byte (0 to 8), then its
//      header and block bytes; even: a count byte and the file's bytes as they stand
//   10 LoadBuiltInImage (the program's image, through the fake files)
//   11 a fault of the port: a byte picks it, a byte switches it (and sets a partial write's limit)
//   12 the link's buffers fail (memory short) or work again: a byte
//   13 a fault of the files: a byte picks it, a byte switches it
//   14 the window enables Update, or disables it: a byte
//
// Checked after every step and every pass: the transmit queue within its buffer, the echo count
// not negative, the mode one of the link's modes, the adapter's input reports within the receive
// buffer, and, when an image is held, its cursor inside it on a block boundary and, while a
// download is under way (blocks left, or one in hand), the blocks before the cursor and the
// blocks left together the blocks of the image.
#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sim_link.h"
#include "link/memory_file.h"
#include "link/upgrade_file.h"
#include "platform/resources.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim::FileFault;
using platform::sim::HidFault;
using platform::sim::SerialFault;

constexpr int kMaxSteps = 512;
constexpr std::uint16_t kFirmwareId = 136;

void CheckLink(const ESCLink& link) {
    FUZZ_CHECK(link.m_txOffset >= 0 && link.m_txCount >= 0);
    FUZZ_CHECK(link.m_txOffset + link.m_txCount <= kTxBufferSize);
    FUZZ_CHECK(link.m_echoPending >= 0);
    const LinkMode mode = link.m_mode.load();
    FUZZ_CHECK(mode >= ModeOffline && mode <= ModeKeepAlive);
    if (link.m_useHidLink && link.m_hPort.IsOpen()) {
        FUZZ_CHECK(link.m_inputReportLength >= 1 && link.m_inputReportLength <= kRxBufferSize);
        FUZZ_CHECK(link.m_outputReportLength >= kMinOutputReportLength);
    }
    if (!link.m_pImage) {
        FUZZ_CHECK(link.m_blocksLeft == 0 && link.m_blockInHand == 0);
        return;
    }
    const std::uint32_t blockSize = link.m_blockSize;
    FUZZ_CHECK(blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize);
    FUZZ_CHECK(link.m_imageLength % blockSize == 0);
    const auto begin = reinterpret_cast<std::uintptr_t>(link.m_pImage.get());
    const auto cursor = reinterpret_cast<std::uintptr_t>(link.m_pImageCursor);
    FUZZ_CHECK(cursor >= begin && cursor <= begin + link.m_imageLength);
    FUZZ_CHECK((cursor - begin) % blockSize == 0);
    if (link.m_blocksLeft > 0 || link.m_blockInHand != 0) {
        FUZZ_CHECK((cursor - begin) / blockSize + link.m_blocksLeft == link.m_imageLength / blockSize);
    }
}

// The program's own firmware image, as the fake resources hand it to the link.
const Bytes& BuiltInImage() {
    static const Bytes image = [] {
        const auto found = platform::ProgramResources().Find(u"FW", kFirmwareId);
        return found ? Bytes(found->begin(), found->end()) : Bytes{};
    }();
    return image;
}

class Run {
public:
    explicit Run(fuzzing::ByteReader& in) : m_in(in) {
        const std::uint8_t settings = in.Byte();
        m_hidLink = (settings & 0x01) != 0;
        m_echo = (settings & 0x02) != 0;
        if ((settings & 0x04) != 0) m_sim.AttachControls();
        m_sim.clock.SetWaitStep((settings & 0x08) != 0 ? 1000 : 0);
        platform::HidCaps caps{65, 65};
        if ((settings & 0x10) != 0) caps = {in.Uint16(), in.Uint16()};
        m_inputLength = caps.inputReportByteLength;
        m_sim.resources.Put(u"FW", kFirmwareId, BuiltInImage());
        if (m_hidLink) {
            m_sim.OpenHid(caps);
        } else {
            m_sim.OpenCom();
        }
        CheckLink(Link());
    }

    void Steps() {
        for (int step = 0; step < kMaxSteps && !m_in.AtEnd(); ++step) {
            Step(m_in.Byte() % 15);
            CheckLink(Link());
        }
    }

private:
    fuzzing::FallibleLink& Link() { return *m_sim.link; }

    void Step(int which) {
        switch (which) {
            case 0:
                DeviceSays(m_in.Bytes(m_in.Byte()));
                break;
            case 1:
                RawReport(m_in.Bytes(m_in.Byte()));
                break;
            case 2:
                Pass();
                break;
            case 3:
                for (int n = m_in.Byte() % 32 + 1; n > 0; --n) Pass();
                break;
            case 4:
                m_sim.clock.Advance(m_in.Uint16());
                break;
            case 5:
                m_sim.clock.Set(m_in.Uint32());
                break;
            case 6:
                Link().StartDownload();
                break;
            case 7:
                Link().StartRead();
                break;
            case 8:
                if (Link().ResetLink()) Link().OpenPort();
                break;
            case 9:
                ReadUpgradeFile();
                break;
            case 10:
                Link().LoadBuiltInImage();
                break;
            case 11:
                SwitchPortFault();
                break;
            case 12:
                Link().m_failAllocations = m_in.Bool();
                break;
            case 13:
                SwitchFileFault();
                break;
            default:
                m_sim.updateButton.EnableWindow(m_in.Bool());
                break;
        }
    }

    void SwitchFileFault() {
        const auto fault = static_cast<FileFault>(m_in.Byte() % 7);
        m_sim.files.Set(fault, m_in.Bool());
    }

    // One worker pass; a line that echoes then hands back what the PC sent in it.
    void Pass() {
        Link().WorkerPass();
        CheckLink(Link());
        if (m_echo) DeviceSays(SentSinceLastLook());
    }

    // What the PC sent since the last look (the fakes' records are cleared at each look).
    Bytes SentSinceLastLook() {
        if (m_sim.comDevice) {
            const Bytes sent = m_sim.comDevice->Written();
            m_sim.comDevice->ClearWritten();
            return sent;
        }
        Bytes sent;
        if (!m_sim.adapter) return sent;
        for (const Bytes& report : m_sim.adapter->WrittenReports()) {
            if (report.size() < 2 || report[0] != HidReportData) continue;
            const std::size_t payload = std::min<std::size_t>(report[1], report.size() - 2);
            sent.insert(sent.end(), report.begin() + 2, report.begin() + 2 + static_cast<std::ptrdiff_t>(payload));
        }
        m_sim.adapter->ClearWritten();
        return sent;
    }

    void DeviceSays(const Bytes& bytes) {
        if (bytes.empty()) return;
        if (m_sim.comDevice) {
            m_sim.comDevice->Deliver(bytes);
            return;
        }
        if (!m_sim.adapter) return;
        // Data reports as the adapter sends them: ID, length byte, payload.
        const std::size_t room = m_inputLength > 2 ? std::min<std::size_t>(m_inputLength - 2, 255) : 1;
        for (std::size_t at = 0; at < bytes.size(); at += room) {
            const std::size_t count = std::min(room, bytes.size() - at);
            Bytes report{HidReportInput, static_cast<std::uint8_t>(count)};
            report.insert(report.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
            m_sim.adapter->DeliverReport(std::move(report));
        }
    }

    void RawReport(Bytes report) {
        if (m_sim.adapter) {
            m_sim.adapter->DeliverReport(std::move(report));
        } else {
            DeviceSays(report);
        }
    }

    void ReadUpgradeFile() {
        Bytes file;
        if (m_in.Bool()) {
            const std::uint16_t blockSize = static_cast<std::uint16_t>(2 + m_in.Byte() % 63);
            const std::uint16_t headerLength = static_cast<std::uint16_t>(kFixedHeaderLength + m_in.Byte() % 8);
            const std::size_t blocks = m_in.Byte() % 9;
            file = {static_cast<std::uint8_t>(blockSize), static_cast<std::uint8_t>(blockSize >> 8),
                    static_cast<std::uint8_t>(headerLength), static_cast<std::uint8_t>(headerLength >> 8)};
            const Bytes rest = m_in.Bytes(headerLength - kFixedHeaderLength + blocks * blockSize);
            file.insert(file.end(), rest.begin(), rest.end());
        } else {
            file = m_in.Bytes(m_in.Byte());
        }
        MemoryFile in(file);
        Link().ReadUpgradeFile(&in);
    }

    void SwitchPortFault() {
        const std::uint8_t which = m_in.Byte();
        const std::uint8_t setting = m_in.Byte();
        const bool on = (setting & 1) != 0;
        if (m_sim.comDevice) {
            static constexpr SerialFault kFaults[] = {SerialFault::WriteSendsNothing, SerialFault::WriteSendsPart,
                                                      SerialFault::WriteStalls, SerialFault::ReadError,
                                                      SerialFault::Removed};
            m_sim.comDevice->SetPartialWriteLimit(setting >> 1);
            m_sim.comDevice->Set(kFaults[which % std::size(kFaults)], on);
        } else if (m_sim.adapter) {
            static constexpr HidFault kFaults[] = {HidFault::WriteSendsNothing, HidFault::WriteStalls,
                                                   HidFault::ReadError, HidFault::Removed};
            m_sim.adapter->Set(kFaults[which % std::size(kFaults)], on);
        }
    }

    fuzzing::ByteReader& m_in;
    fuzzing::SimLink m_sim;
    bool m_hidLink = false;
    bool m_echo = false;
    std::uint16_t m_inputLength = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader in(data, size);
    Run run(in);
    run.Steps();
    return 0;
}
