// The update of one port: its link, the controls the link reports on, an optional wire trace,
// and the session that runs it. Several of them run at once, each on a thread of its own.
#pragma once

#include "link/esc_link.h"
#include "platform/services.h"
#include "tools/qlflash/advice.h"
#include "tools/qlflash/device_result.h"
#include "tools/qlflash/link_controls.h"
#include "tools/qlflash/port_choice.h"
#include "tools/qlflash/reporter.h"
#include "tools/qlflash/session.h"
#include "tools/qlflash/simulation.h"
#include "tools/qlflash/wire_trace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qlflash {

class DeviceUpdate {
public:
    // `trace`: null for none.
    DeviceUpdate(const platform::Services& services, Reporter& reporter, ChosenPort port, TraceSink* trace);
    ~DeviceUpdate();
    DeviceUpdate(const DeviceUpdate&) = delete;
    DeviceUpdate& operator=(const DeviceUpdate&) = delete;

    // Gives the link its image: the upgrade file named, else the built-in one. What is wrong
    // when there is none.
    std::optional<std::string> LoadImage(const std::optional<std::string>& file);
    // Selects the port and runs the update to its verdict; the simulation, when given, has its
    // device plugged in here. `versionAfter`: ask the device for its version once it completed.
    DeviceResult Run(std::uint32_t waitSeconds, Simulation* simulation, bool versionAfter);
    // Ends the run soon with the verdict Interrupted, and closes the port; from any thread.
    void Interrupt();

    const ChosenPort& Port() const { return m_port; }

private:
    // What the messages need to know of the port and the machine.
    PortFacts Facts(const SessionResult& result);

    platform::Services m_services;
    Reporter& m_reporter;
    ChosenPort m_port;
    ESCLink m_link;
    LinkControls m_controls;
    std::unique_ptr<WireTrace> m_trace;
    std::unique_ptr<Session> m_session;
};

}  // namespace qlflash
