// An ESCLink driven as the window and qlflash drive it: its controls attached, a port
// selected, the update started once the device is on line. Its worker thread is known by id.
#pragma once

#include "bench/monotonic.h"
#include "emulator/hid_link_adapter.h"
#include "emulator/pcu.h"
#include "link/esc_link.h"
#include "platform/services.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "tools/qlflash/link_controls.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace bench {

// Real threads; each names itself and leaves its thread id for the benchmark to read.
class WorkerThreads final : public platform::ThreadFactory {
public:
    std::unique_ptr<platform::Thread> Start(platform::Thread::Body body) override;
    // The id of the last thread started; 0 before the first.
    pid_t LastThreadId() const { return m_lastTid.load(); }

private:
    std::atomic<pid_t> m_lastTid{0};
};

class DrivenLink {
public:
    // On `services`, with WorkerThreads in place of theirs.
    explicit DrivenLink(platform::Services services);
    ~DrivenLink();
    DrivenLink(const DrivenLink&) = delete;
    DrivenLink& operator=(const DrivenLink&) = delete;

    ESCLink& Link() { return m_link; }
    // The waits wake at every change of the controls.
    bool AwaitLogLine(const std::u16string& line, int timeoutMs);
    bool AwaitOnline(int timeoutMs);
    // Starts the download (again while the link is busy with a keep-alive) and waits for
    // "Completed.".
    bool Update(int timeoutMs);
    pid_t WorkerThreadId() const { return m_threads.LastThreadId(); }

private:
    // Until `condition` holds, looking again at every change and at least every `retryMicros`.
    template <class Condition>
    bool AwaitCondition(Condition condition, int timeoutMs, platform::Micros retryMicros = platform::kForever);

    // Takes what the controls queued: the texts only matter to a window, the lines are kept.
    void TakeTexts();

    WorkerThreads m_threads;
    ESCLink m_link;
    qlflash::LinkControls m_controls;
    std::vector<std::u16string> m_logLines;  // every line the link logged, as far as taken
};

// The emulated PCU behind the virtual HID link adapter, on the system clock, as qlflash
// --simulate has it; the device is powered on by the caller.
class SimulatedAdapter {
public:
    SimulatedAdapter();
    platform::Services Services();
    // Puts a device that takes blocks of `blockSize` behind the adapter, off.
    void PlugIn(std::uint16_t blockSize, std::uint32_t flashMsPerBlock);
    // Puts `front` (which passes everything on to the adapter) between the interface and the
    // adapter; before the link opens the adapter.
    void PutInFront(platform::sim::HidPeer& front);
    emulator::Pcu& Device() { return *m_device; }
    emulator::HidLinkAdapter& Adapter() { return *m_adapter; }
    void PowerOn();

private:
    platform::Clock& m_clock;
    platform::sim::FakeSerialPorts m_serialPorts;
    platform::sim::FakeHidBus m_bus;
    std::shared_ptr<platform::sim::FakeHidInterface> m_interface;
    std::unique_ptr<emulator::Pcu> m_device;
    std::unique_ptr<emulator::HidLinkAdapter> m_adapter;
};

}  // namespace bench
