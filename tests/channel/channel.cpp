/*
 * Runs the link's firmware upgrade against an emulated device on a virtual clock, for tests. The
 * constructor wires an emulated device to either a fake HID bus or a fake serial port (with or
 * without echo), hands those services, the text, progress and log holders, and itself as observer
 * to an `ESCLink`, and loads the upgrade file. Tests then call `Open`, `PowerOn` and `Update` (or
 * `StartDownload`, `RunUntil`), each of which runs the link's worker passes on the calling thread.
 * After every pass `CheckInvariants` keeps the first broken rule in `m_breach`. `Update` gets its
 * result by matching the status log against the recorded link events.
 */
#include "channel/channel.h"

#include "link/memory_file.h"

#include <algorithm>

namespace channel {

const char* NameOf(Transport transport) {
    switch (transport) {
        case Transport::Serial:
            return "serial";
        case Transport::SerialEcho:
            return "serial with echo";
        case Transport::Hid:
            return "HID link";
    }
    return "?";
}

// The file is a 9-byte header whose first two bytes hold the block size, low byte first, then
// `blocks` blocks of `blockSize` bytes each. Each block opens with its index (low byte, then the
// next byte), and the rest is filled by a 32-bit xorshift generator. For example, blockSize 4 and
// blocks 2 give 9 + 2 * 4 = 17 bytes.
Bytes MakeUpgradeFile(std::uint16_t blockSize, int blocks, std::uint32_t seed) {
    Bytes file = {static_cast<std::uint8_t>(blockSize & 0xFF),
                  static_cast<std::uint8_t>(blockSize >> 8),
                  9,
                  0,
                  0x10,
                  0x34,
                  0x10,
                  0x02,
                  0x05};
    // A zero state would stay zero under xorshift, so seed 0 is run as 1.
    std::uint32_t state = seed == 0 ? 1 : seed;
    for (int block = 0; block < blocks; ++block) {
        file.push_back(static_cast<std::uint8_t>(block & 0xFF));
        file.push_back(static_cast<std::uint8_t>(block >> 8));
        for (int i = 2; i < blockSize; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            file.push_back(static_cast<std::uint8_t>(state));
        }
    }
    return file;
}

// Strips the 9-byte header; the file must be at least that long.
Bytes ImageOf(const Bytes& upgradeFile) { return Bytes(upgradeFile.begin() + 9, upgradeFile.end()); }

Channel::Channel(Transport transport, emulator::PcuConfig device, const Bytes& upgradeFile)
    : m_serial(m_clock), m_hid(m_clock) {
    // Waits to their deadlines; a link waiting for nothing but the device (a device that stays
    // off) sees virtual time go on in 10 ms steps.
    m_clock.SetIdleStep(10'000);
    m_clock.KeepRecords(false);
    m_device = std::make_unique<emulator::Pcu>(std::move(device));
    platform::Services services;
    services.clock = &m_clock;
    services.serialPorts = &m_serial;
    services.hidBus = &m_hid;
    services.threads = &m_threads;
    m_link = std::make_unique<ESCLink>(services);
    m_link->m_pInfoText = &m_infoText;
    m_link->m_pLineLabel = &m_lineLabel;
    m_link->m_pProgress = &m_progress;
    m_link->m_pStatusLog = &m_statusLog;
    m_link->m_pObserver = this;

    // Only the serial branch sets `m_serialDevice`, so `ReplaceDevice` does nothing on a HID
    // channel.
    if (transport == Transport::Hid) {
        m_adapter = std::make_unique<emulator::HidLinkAdapter>(*m_device);
        m_hid.Add(u"/dev/hidraw0")->AttachPeer(m_adapter.get());
        m_portName = u"USB0";
    } else {
        m_line = std::make_unique<emulator::SerialLine>(*m_device,
                                                        emulator::SerialLineConfig{transport == Transport::SerialEcho});
        m_serialDevice = m_serial.Add(u"COM3");
        m_serialDevice->AttachPeer(m_line.get());
        m_portName = u"COM3";
    }
    MemoryFile file(upgradeFile);
    // A rejected file does not stop construction; it is recorded as a breach for the test to see.
    if (!m_link->ReadUpgradeFile(&file)) m_breach = "the upgrade file was not accepted";
}

Channel::~Channel() {
    // The link goes first: it closes its port, whose far end is the line or the adapter.
    m_link.reset();
}

bool Channel::Open() {
    // As the window's port list selects it: the HID link's adapter gets its set-up report.
    m_link->SelectPort(m_portName);
    // The port counts as open when selecting it left the link in any mode but offline.
    return m_link->m_mode.load() != ModeOffline;
}

void Channel::PowerOn() { m_device->PowerOn(m_clock.Microseconds()); }

void Channel::Pass() {
    m_link->WorkerPass();
    CheckInvariants();
}

// The limit counts virtual microseconds from entry. `done` is checked before each pass, so a
// condition that already holds returns true without a pass.
bool Channel::RunUntil(const std::function<bool()>& done, platform::Micros limit) {
    const platform::Micros start = m_clock.Microseconds();
    while (!done()) {
        if (m_clock.Microseconds() - start >= limit) return false;
        Pass();
    }
    return true;
}

// The loop stops at the first Completed or Failed event in `m_events`, which is never cleared, so
// events from earlier calls also end it. `betweenPasses` runs after each pass.
Outcome Channel::Update(platform::Micros limit, const std::function<void()>& betweenPasses) {
    const platform::Micros start = m_clock.Microseconds();
    const auto ended = [&] {
        return std::any_of(m_events.begin(), m_events.end(), [](const LinkEvent& e) {
            return e.kind == LinkEvent::Kind::Completed || e.kind == LinkEvent::Kind::Failed;
        });
    };
    while (!ended() && m_clock.Microseconds() - start < limit) {
        // As qlflash: once, when the device is on line and the link idle (a keep-alive under way
        // makes it wait for the next pass).
        if (!m_downloadStarted && m_lineLabel.GetWindowText() == u"On-line" && m_link->m_mode.load() == ModeReady) {
            m_downloadStarted = m_link->StartDownload();
        }
        Pass();
        if (betweenPasses) betweenPasses();
    }
    Outcome outcome;
    const auto lines = m_statusLog.Lines();
    const auto logged = [&](const std::u16string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const auto happened = [&](LinkEvent::Kind kind) {
        return std::any_of(m_events.begin(), m_events.end(), [kind](const LinkEvent& e) { return e.kind == kind; });
    };
    // A result counts only when the log line and the event both occurred; a disagreement on
    // completion replaces any earlier breach.
    outcome.completed = logged(u"Completed.") && happened(LinkEvent::Kind::Completed);
    outcome.failed = logged(u"Failed.") && happened(LinkEvent::Kind::Failed);
    if (logged(u"Completed.") != happened(LinkEvent::Kind::Completed))
        m_breach = "the log and the events disagree on the completion";
    outcome.timedOut = !outcome.completed && !outcome.failed;
    outcome.flash = m_device->Flash();
    outcome.elapsed = m_clock.Microseconds() - start;
    return outcome;
}

bool Channel::StartDownload(platform::Micros limit) {
    return RunUntil(
        [&] {
            // Checked before each pass, so the download starts on the first pass that finds the
            // device on line and the link ready.
            if (m_lineLabel.GetWindowText() == u"On-line" && m_link->m_mode.load() == ModeReady) {
                m_downloadStarted = m_link->StartDownload();
            }
            return m_downloadStarted;
        },
        limit);
}

Outcome Channel::OpenPowerOnAndUpdate(platform::Micros limit) {
    if (!Open()) {
        m_breach = "the port did not open";
        return {};
    }
    PowerOn();
    return Update(limit);
}

void Channel::ReplaceDevice(emulator::PcuConfig device, bool echo) {
    if (!m_serialDevice) return;
    auto next = std::make_unique<emulator::Pcu>(std::move(device));
    auto line = std::make_unique<emulator::SerialLine>(*next, emulator::SerialLineConfig{echo});
    // The new line is attached before the old one is freed, so the port's peer never points at a
    // destroyed line. The old line goes before the old device it refers to.
    m_serialDevice->AttachPeer(line.get());
    m_line = std::move(line);
    m_device = std::move(next);
    m_serialDevice->ClearWritten();
}

void Channel::OnLinkEvent(const LinkEvent& event) { m_events.push_back(event); }

// What holds of the link's state between any two passes. The link's fields are read between
// passes, on the thread that runs them, as its tests do.
void Channel::CheckInvariants() QL_NO_THREAD_SAFETY_ANALYSIS {
    // Only the first breach is kept; later passes skip the checks.
    if (!m_breach.empty()) return;
    const ESCLink& link = *m_link;
    const auto breach = [&](const char* what) { m_breach = what; };
    if (link.m_txOffset < 0 || link.m_txCount < 0 || link.m_txOffset + link.m_txCount > kTxBufferSize) {
        return breach("the transmit queue is out of its bounds");
    }
    if (link.m_echoPending < 0) return breach("the echo count is negative");
    const auto mode = link.m_mode.load();
    if (mode < ModeOffline || mode > ModeKeepAlive) return breach("the mode is none of the link's");
    if (link.m_pImage && link.m_blockSize > 0) {
        const auto* begin = link.m_pImage.get();
        const auto offset = link.m_pImageCursor - begin;
        if (offset < 0 || offset > link.m_imageLength || offset % link.m_blockSize != 0) {
            return breach("the image cursor is off the image or off a block boundary");
        }
        const int blocks = link.m_imageLength / link.m_blockSize;
        // Blocks already sent plus blocks left must equal the image's block count unless none are
        // left. For example, a 1024-byte image with 256-byte blocks has 4 blocks; with the cursor
        // at 512, `m_blocksLeft` must be 2 or 0.
        if (m_downloadStarted && offset / link.m_blockSize + link.m_blocksLeft != blocks && link.m_blocksLeft != 0) {
            return breach("the blocks left disagree with the image cursor");
        }
    }
}

}  // namespace channel
