/*
 * Drives an ESCLink through the qlflash link controls so a benchmark can wait for what a window
 * would show, and builds the emulated PCU and HID adapter that such a link reaches over a fake HID
 * bus. DrivenLink gives the link a copy of the services whose thread factory is WorkerThreads,
 * which records each started thread's id. Its waits take the controls' queued output before each
 * check and keep the status-log lines. SimulatedAdapter's PowerOn needs a device from PlugIn
 * first.
 */
#include "bench/link_harness.h"

#include <algorithm>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace bench {
namespace {

constexpr platform::Micros kRetryMicros = 1000;

platform::Services WithThreads(platform::Services services, platform::ThreadFactory& threads) {
    services.threads = &threads;
    return services;
}

}  // namespace

std::unique_ptr<platform::Thread> WorkerThreads::Start(platform::Thread::Body body) {
    // The thread names itself (14 characters, within the 15 Linux allows) and records its id
    // before running the body, so WorkerThreadId holds the worker's id once it has started.
    return platform::SystemThreads().Start([this, body = std::move(body)] {
        pthread_setname_np(pthread_self(), "ql-link-worker");
        m_lastTid.store(gettid());
        return body();
    });
}

// m_threads is declared before m_link, so it exists before the link is handed a pointer to it.
DrivenLink::DrivenLink(platform::Services services) : m_link(WithThreads(services, m_threads)) {
    m_controls.AttachTo(m_link);
}

DrivenLink::~DrivenLink() { m_link.SetWorkerRunning(false); }

template <class Condition>
bool DrivenLink::AwaitCondition(Condition condition, int timeoutMs, platform::Micros retryMicros) {
    const Micros until = MonotonicMicros() + static_cast<Micros>(timeoutMs) * 1000;
    for (;;) {
        // Taken before looking, so a change in between ends the wait at once.
        const std::uint64_t since = m_controls.changes.Sequence();
        m_controls.window.Take();  // the posts only matter to a window
        TakeTexts();
        if (condition()) return true;
        const Micros now = MonotonicMicros();
        if (now >= until) return false;
        // Wakes when the change sequence moves past since, or at the earlier of the deadline and
        // retryMicros; with the default kForever only a change or the deadline wakes it.
        m_controls.changes.BlockFor(std::min<platform::Micros>(until - now, retryMicros), since);
    }
}

void DrivenLink::TakeTexts() {
    m_controls.infoText.Take();
    m_controls.lineLabel.Take();
    // Lines are kept for the object's life, so AwaitLogLine also finds a line logged before the
    // wait began.
    for (auto& line : m_controls.statusLog.Take()) m_logLines.push_back(std::move(line));
}

bool DrivenLink::AwaitLogLine(const std::u16string& line, int timeoutMs) {
    return AwaitCondition([&] { return std::find(m_logLines.begin(), m_logLines.end(), line) != m_logLines.end(); },
                          timeoutMs);
}

bool DrivenLink::AwaitOnline(int timeoutMs) {
    return AwaitCondition([&] { return m_controls.lineLabel.GetWindowText() == u"On-line"; }, timeoutMs);
}

bool DrivenLink::Update(int timeoutMs) {
    // StartDownload is refused while a keep-alive runs, which need not change a control.
    return AwaitCondition([&] { return m_link.StartDownload(); }, timeoutMs, kRetryMicros) &&
           AwaitLogLine(u"Completed.", timeoutMs);
}

SimulatedAdapter::SimulatedAdapter()
    : m_clock(platform::SystemClock()),
      m_serialPorts(m_clock),
      m_bus(m_clock),
      m_interface(m_bus.Add(u"/dev/hidraw0")) {}

platform::Services SimulatedAdapter::Services() {
    platform::Services services;
    services.clock = &m_clock;
    services.serialPorts = &m_serialPorts;
    services.hidBus = &m_bus;
    return services;
}

void SimulatedAdapter::PlugIn(std::uint16_t blockSize, std::uint32_t flashMsPerBlock) {
    emulator::PcuConfig config;
    config.blockSize = blockSize;
    config.lineTiming = true;
    config.flashMsPerBlock = flashMsPerBlock;
    m_device = std::make_unique<emulator::Pcu>(config);
    m_adapter = std::make_unique<emulator::HidLinkAdapter>(*m_device);
    m_interface->AttachPeer(m_adapter.get());
}

void SimulatedAdapter::PutInFront(platform::sim::HidPeer& front) { m_interface->AttachPeer(&front); }

void SimulatedAdapter::PowerOn() { m_device->PowerOn(m_clock.Microseconds()); }

}  // namespace bench
