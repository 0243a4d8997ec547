// A link on the simulated backend, set up as the unit tests set one up (tests/support/
// link_fixture.h): the manual clock, fake serial ports and HID bus, held threads, fake files and
// resources, and the window's controls. No worker thread runs: the fuzzer runs the worker's
// passes itself, on its own thread, and reads the link's fields between them.
#pragma once

#include "link/esc_link.h"
#include "tests/support/link_setup.h"
#include "platform/controls.h"
#include "platform/sim/fake_files.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_resources.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/held_threads.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/recording_window.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzzing {

// A link whose buffers can be made to fail, as when memory is short.
class FallibleLink final : public ESCLink {
public:
    using ESCLink::ESCLink;

    bool m_failAllocations = false;

protected:
    std::unique_ptr<std::uint8_t[]> AllocateBuffer(std::size_t size) override {
        if (m_failAllocations) return nullptr;
        return ESCLink::AllocateBuffer(size);
    }
};

struct SimLink {
    SimLink() : serial(clock), hid(clock) {
        platform::Services services;
        services.clock = &clock;
        services.serialPorts = &serial;
        services.hidBus = &hid;
        services.threads = &threads;
        services.files = &files;
        services.resources = &resources;
        link = std::make_unique<FallibleLink>(services);
    }

    // Every control and the window, as the main window attaches them after construction.
    void AttachControls() {
        testing_support::AttachControls(
            *link, {&portCombo, &infoText, &lineLabel, &progress, &statusLog, &updateButton, &resetButton, &window});
    }

    void NamePort(const std::u16string& name, bool hidLink) { testing_support::NamePort(*link, name, hidLink); }

    // A COM port that exists; the link is reset and opened on it. True when it opened.
    bool OpenCom() {
        comDevice = serial.Add(u"COM3");
        NamePort(u"COM3", false);
        link->ResetLink();
        return link->OpenPort();
    }

    // One HID link adapter with these report lengths; the link is reset and opened on it.
    bool OpenHid(platform::HidCaps caps) {
        adapter = hid.Add(u"/dev/hidraw0");
        adapter->SetCaps(caps);
        NamePort(u"USB0", true);
        link->ResetLink();
        return link->OpenPort();
    }

    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial;
    platform::sim::FakeHidBus hid;
    platform::sim::HeldThreads threads;
    platform::sim::FakeFileSystem files;
    platform::sim::FakeResources resources;
    platform::CComboBox portCombo;
    platform::CStatic infoText;
    platform::CStatic lineLabel;
    platform::CProgressCtrl progress;
    platform::CListBox statusLog;
    platform::CButton updateButton;
    platform::CButton resetButton;
    platform::sim::RecordingWindow window;
    std::shared_ptr<platform::sim::FakeSerialDevice> comDevice;
    std::shared_ptr<platform::sim::FakeHidInterface> adapter;
    // Last: it goes first, while the ports and controls it uses are still there.
    std::unique_ptr<FallibleLink> link;
};

}  // namespace fuzzing
