// A link on the manual clock with fake ports, attached recording controls and a recording window;
// the worker's passes are run by the test itself.
#pragma once

#include "link/esc_link.h"
#include "support/link_setup.h"
#include "platform/controls.h"
#include "platform/sim/fake_hid.h"
#include "platform/sim/fake_serial.h"
#include "platform/sim/held_threads.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/recording_controls.h"
#include "platform/sim/recording_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

class LinkFixture : public ::testing::Test {
protected:
    LinkFixture() : serial(clock), hid(clock) {
        // The tests look at the link every millisecond: each wait of a pass ends after at most
        // one (a wait may always end early; the worker looks again). Tests of the waits
        // themselves set the step to 0, and every wait then runs to its deadline.
        clock.SetWaitStep(1000);
        platform::Services services;
        services.clock = &clock;
        services.serialPorts = &serial;
        services.hidBus = &hid;
        services.threads = &threads;
        link = std::make_unique<ESCLink>(services);
    }

    // Attaches every control and the window, as the main window does after construction.
    void AttachControls() {
        testing_support::AttachControls(
            *link, {&portCombo, &infoText, &lineLabel, &progress, &statusLog, &updateButton, &resetButton, &window});
    }

    void NamePort(const std::u16string& name, bool hidLink) { testing_support::NamePort(*link, name, hidLink); }

    // A COM port that exists and opens; the link is reset and opened on it.
    std::shared_ptr<platform::sim::FakeSerialDevice> OpenCom(const std::u16string& name = u"COM3") {
        auto device = serial.Add(name);
        NamePort(name, false);
        link->ResetLink();
        EXPECT_TRUE(link->OpenPort());
        return device;
    }

    // One HID link adapter that opens; the link is reset and opened on it.
    std::shared_ptr<platform::sim::FakeHidInterface> OpenHid(platform::HidCaps caps = {65, 65}) {
        auto adapter = hid.Add(u"/dev/hidraw0");
        adapter->SetCaps(caps);
        NamePort(u"USB0", true);
        link->ResetLink();
        EXPECT_TRUE(link->OpenPort());
        return adapter;
    }

    void Passes(int count) {
        for (int i = 0; i < count; ++i) link->WorkerPass();
    }

    // Runs passes until the clock has moved on by `micros` (a pass that moves no time, such as
    // one ended by a wake-up, is simply followed by the next); at most `limit` passes.
    void PassesFor(platform::Micros micros, int limit = 100000) {
        const platform::Micros start = clock.Microseconds();
        for (int i = 0; i < limit && clock.Microseconds() - start < micros; ++i) link->WorkerPass();
    }

    // Uses up the wake-ups raised so far (the open's, the interface thread's), so that the next
    // pass waits for what the link itself is waiting for. For a link with nothing to do at once;
    // moves no time.
    void UseUpWakeUps() {
        const platform::Micros before = clock.Microseconds();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(link->m_pOverlapped);
            link->m_pOverlapped->Wake();
            link->WorkerPass();
        }
        ASSERT_EQ(clock.Microseconds(), before);
    }

    // Delivers bytes from the device and runs the pass that reads them and writes the answer.
    void DeviceSays(const std::shared_ptr<platform::sim::FakeSerialDevice>& device, const Bytes& bytes) {
        device->Deliver(bytes);
        link->WorkerPass();
    }

    // Brings a COM-port device through the handshake to ModeReady (nothing else pending).
    std::shared_ptr<platform::sim::FakeSerialDevice> ConnectCom() {
        auto device = OpenCom();
        DeviceSays(device, {0x13});
        DeviceSays(device, {0xFA});
        device->ClearWritten();
        return device;
    }

    std::vector<std::u16string> Log() const { return statusLog.Lines(); }

    platform::sim::ManualClock clock;
    platform::sim::FakeSerialPorts serial;
    platform::sim::FakeHidBus hid;
    platform::sim::HeldThreads threads;
    platform::CComboBox portCombo;
    platform::sim::RecordingStatic infoText;
    platform::sim::RecordingStatic lineLabel;
    platform::sim::RecordingProgress progress;
    platform::sim::RecordingListBox statusLog;
    platform::sim::RecordingButton updateButton;
    platform::sim::RecordingButton resetButton;
    platform::sim::RecordingWindow window;
    std::unique_ptr<ESCLink> link;
};

inline platform::sim::PostedMessage LinkState(std::uintptr_t wParam, std::intptr_t lParam) {
    return {WM_LINK_STATE, wParam, lParam};
}

}  // namespace testing_support
