// A whole channel in one process, on the manual clock: a link driven as qlflash drives it, and
// the emulated PCU on a serial line (with or without echo) or behind the HID link adapter. The
// caller runs the worker's passes; virtual time moves only through the link's own waits, so a
// whole update with its faults takes milliseconds of real time and is the same on every run.
// Used by the fault sweep, the line-noise and soak tests, and the channel fuzz target.
#pragma once

#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "emulator/serial_line.h"
#include "link/esc_link.h"
#include "link/link_events.h"
#include "platform/controls.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/held_threads.h"
#include "platform/sim/manual_clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace channel {

using Bytes = std::vector<std::uint8_t>;

enum class Transport : std::uint8_t { Serial, SerialEcho, Hid };

const char* NameOf(Transport transport);

// An upgrade file of `blocks` blocks of `blockSize` bytes; each block's first two bytes are its
// place (its number), the rest varies with `seed`.
Bytes MakeUpgradeFile(std::uint16_t blockSize, int blocks, std::uint32_t seed = 1);
// The block data of an upgrade file made by MakeUpgradeFile.
Bytes ImageOf(const Bytes& upgradeFile);

// How an update ended.
struct Outcome {
    bool completed = false;  // "Completed." in the log and the Completed event
    bool failed = false;     // "Failed." in the log and the Failed event
    bool timedOut = false;   // neither, within the limit
    Bytes flash;             // what the device's flash holds
    platform::Micros elapsed = 0;
};

class Channel final : private LinkObserver {
public:
    // A device configured by `device` on `transport`, off; the link holds `upgradeFile` (which
    // must be valid) and has its port selected but not opened.
    Channel(Transport transport, emulator::PcuConfig device, const Bytes& upgradeFile);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ESCLink& Link() { return *m_link; }
    emulator::Pcu& Device() { return *m_device; }
    platform::sim::ManualClock& Clock() { return m_clock; }
    const std::vector<LinkEvent>& Events() const { return m_events; }
    std::vector<std::u16string> LogLines() const { return m_statusLog.Lines(); }
    std::u16string LineLabel() const { return m_lineLabel.GetWindowText(); }

    // Opens the port as the window does; false when it did not open.
    bool Open();
    void PowerOn();
    // One worker pass (it waits until the link has something to do, moving virtual time).
    void Pass();
    // Passes until `done` holds or `limit` of virtual time has gone by; true when it holds.
    bool RunUntil(const std::function<bool()>& done, platform::Micros limit);
    // Starts the download as qlflash does, once the device is on line and the link idle; then
    // runs until the update completes or fails, or `limit` has passed since the call.
    // `betweenPasses` (optional) runs after every pass, for faults made from outside.
    Outcome Update(platform::Micros limit, const std::function<void()>& betweenPasses = {});
    // Runs until the device is on line and the link idle, and starts the download there (the
    // update then goes on with Update); false when that did not happen within `limit`.
    bool StartDownload(platform::Micros limit);
    // Open, PowerOn and Update.
    Outcome OpenPowerOnAndUpdate(platform::Micros limit);

    // Serial transports only: the device and its line are replaced by a new device made by
    // `device` on a line with or without echo, off; the port and the link stay, as when the
    // owner plugs the next unit into the same cable. What the PC wrote so far is forgotten.
    void ReplaceDevice(emulator::PcuConfig device, bool echo);
    // Makes ready for another update on the same link: Update starts the download again, and
    // the events seen so far are forgotten (a long run keeps its memory flat).
    void BeginNextUpdate() {
        m_events.clear();
        m_downloadStarted = false;
    }

    // Every pass checks what must always hold of the link's state; the first breach is kept.
    const std::string& Breach() const { return m_breach; }

private:
    void OnLinkEvent(const LinkEvent& event) override;
    void CheckInvariants();

    platform::sim::ManualClock m_clock;
    platform::sim::FakeSerialPorts m_serial;
    platform::sim::FakeHidBus m_hid;
    platform::sim::HeldThreads m_threads;
    std::unique_ptr<emulator::Pcu> m_device;
    std::unique_ptr<emulator::SerialLine> m_line;
    std::unique_ptr<emulator::HidLinkAdapter> m_adapter;
    platform::CStatic m_infoText;
    platform::CStatic m_lineLabel;
    platform::CProgressCtrl m_progress;
    platform::CListBox m_statusLog;
    std::unique_ptr<ESCLink> m_link;
    std::u16string m_portName;
    std::shared_ptr<platform::sim::FakeSerialDevice> m_serialDevice;
    std::vector<LinkEvent> m_events;
    bool m_downloadStarted = false;
    std::string m_breach;
};

}  // namespace channel
