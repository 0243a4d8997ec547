/*
 * Runs the update of one port, from the firmware image to a DeviceResult. The constructor wires
 * the controls, and a wire trace when one is asked for, into the link. LoadImage creates the
 * session that Run and Interrupt use, so Run needs a successful LoadImage first. Run may plug in a
 * simulated device, then selects the port and lets the session run to a verdict. It then stops the
 * link's worker, closes the port, and packs the result with a message built from facts about the
 * port.
 */
#include "tools/qlflash/device_update.h"

#include "platform/access_advice.h"
#include "platform/files.h"
#include "tools/qlflash/advice.h"

namespace qlflash {

DeviceUpdate::DeviceUpdate(const platform::Services& services, Reporter& reporter, ChosenPort port, TraceSink* trace)
    : m_services(services), m_reporter(reporter), m_port(std::move(port)), m_link(services) {
    m_controls.AttachTo(m_link);
    if (trace != nullptr) {
        m_trace = std::make_unique<WireTrace>(*trace, m_port.shown);
        m_link.m_pWireTap = m_trace.get();
    }
}

// Stops the link's worker before the members it reports on are destroyed.
DeviceUpdate::~DeviceUpdate() { m_link.SetWorkerRunning(false); }

std::optional<std::string> DeviceUpdate::LoadImage(const std::optional<std::string>& file) {
    if (file) {
        auto opened = platform::SystemFiles().OpenArgumentForReading(*file);
        // A file that cannot be read returns its reason, and no session is made.
        if (!m_link.ReadUpgradeFile(opened.get())) return "cannot read " + *file;
    } else {
        m_link.LoadBuiltInImage();
    }
    const std::uint16_t blockSize = m_link.ImageBlockSize();
    // A block size of 0 means the link holds no image; no session is made, so Run must not follow.
    if (blockSize == 0) return std::string("there is no firmware image to write");
    m_session = std::make_unique<Session>(m_link, m_controls, m_reporter, m_port.shown, blockSize, *m_services.clock);
    return std::nullopt;
}

void DeviceUpdate::Interrupt() {
    // Before LoadImage has made a session there is nothing to interrupt.
    if (m_session) m_session->Interrupt();
}

DeviceResult DeviceUpdate::Run(std::uint32_t waitSeconds, Simulation* simulation, bool versionAfter) {
    if (versionAfter) m_session->WantVersionAfter();
    platform::Clock& clock = *m_services.clock;
    const platform::Micros startedAt = clock.Microseconds();
    const platform::Tick pluggedAt = clock.TickCount();
    if (simulation != nullptr) {
        // The emulated device takes blocks of the size the image has.
        simulation->PlugInDevice(m_link.ImageBlockSize(), pluggedAt);
    }
    // The round after the emulated device's power-on time powers it on.
    const auto powerOnDue = [&]() -> platform::Deadline {
        // While the simulated power-on delay has not passed since plugging in, the deadline is
        // when the tick count reaches it. For example, with 30 ms to go and now at 5 123 456 µs,
        // the deadline is 5 123 000 + 30 000 = 5 153 000 µs. With no simulation, or once the delay
        // has passed, there is no deadline.
        const std::uint32_t elapsed = platform::TicksSince(pluggedAt, clock.TickCount());
        if (simulation == nullptr || elapsed >= kSimulatedPowerOnDelayMs) return platform::Deadline::Never();
        // The tick count moves on at whole milliseconds of the microsecond count.
        const platform::Micros now = clock.Microseconds();
        return platform::Deadline::At(now - now % 1000 +
                                      static_cast<platform::Micros>(kSimulatedPowerOnDelayMs - elapsed) * 1000);
    };

    m_link.SelectPort(m_port.link);
    const SessionResult result = m_session->Run(
        waitSeconds,
        [&](platform::Tick now) {
            if (simulation != nullptr) simulation->Tick(now);
        },
        powerOnDue);
    // The worker is stopped and the port closed before the result is built, so the port is free
    // once Run returns.
    m_link.SetWorkerRunning(false);
    m_link.ClosePort();

    DeviceResult device;
    device.port = m_port.shown;
    device.verdict = result.verdict;
    device.versionBefore = result.versionBefore;
    device.versionAfter = result.versionAfter;
    // Counts from before the device is plugged in and the port selected until after the port is
    // closed.
    device.seconds = static_cast<double>(clock.Microseconds() - startedAt) / 1e6;
    device.blocksWritten = result.blocksWritten;
    device.blocks = result.blocks;
    device.message = VerdictMessage(result, Facts(result), waitSeconds);
    return device;
}

// Gathers the costly facts only where a message uses them. The port list is fetched only for a
// port not found. Other holders are fetched only for a serial port lost before any download, the
// one case where VerdictMessage names them.
PortFacts DeviceUpdate::Facts(const SessionResult& result) {
    PortFacts facts;
    facts.port = m_port.shown;
    facts.hid = m_port.hid;
    facts.accessAdvice =
        platform::AccessAdvice(m_port.hid ? platform::PortKind::HidAdapter : platform::PortKind::Serial);
    if (result.verdict == Verdict::PortUnavailable && result.openError.reason == platform::OpenFailure::NotFound) {
        facts.knownPorts = PortNames(m_services.serialPorts->ListPortDetails(), ListHidAdapters(*m_services.hidBus));
    }
    if (result.verdict == Verdict::Lost && !m_port.hid && !result.downloadStarted) {
        facts.otherHolders = m_services.serialPorts->OtherHolders(m_port.link);
    }
    return facts;
}

}  // namespace qlflash
