// The controls the link reports on, as the window has them, and a window handle that keeps what
// is posted to it. qlflash reads the controls' state instead of drawing them, and waits on a
// signal that every change of a control and every post notifies.
#pragma once

#include "platform/controls.h"
#include "platform/wait_signal.h"
#include "platform/window.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

class ESCLink;

namespace qlflash {

struct PostedMessage {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

// Notifies a signal of every change of the controls it observes.
class SignalOnChange final : public platform::ControlObserver {
public:
    explicit SignalOnChange(platform::WaitSignal& signal) : m_signal(signal) {}
    void ControlChanged() override { m_signal.Notify(); }

private:
    platform::WaitSignal& m_signal;
};

// Queues posted messages from any thread until the main thread takes them; each post notifies
// `signal`.
class MessageQueue final : public platform::MessageTarget {
public:
    explicit MessageQueue(platform::WaitSignal& signal) : m_signal(signal) {}
    void PostMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    // The messages posted since the last call, in order.
    std::vector<PostedMessage> Take();

private:
    platform::WaitSignal& m_signal;
    std::mutex m_lock;
    std::vector<PostedMessage> m_messages;
};

struct LinkControls {
    // Update starts disabled, as in the window before the device is ready.
    LinkControls();

    // Attaches every control and the window handle to `link`, as the main window does.
    void AttachTo(ESCLink& link);

    // Notified of every change of a control below and of every post to `window`. A waiter takes
    // its Sequence() before it looks at them (see platform::Clock::Wait).
    platform::WaitSignal changes;
    SignalOnChange observer{changes};

    platform::CStatic infoText;
    platform::CStatic lineLabel;
    platform::CProgressCtrl progress;
    platform::CListBox statusLog;
    platform::CButton updateButton;
    platform::CButton resetButton;
    MessageQueue window{changes};

private:
    std::array<platform::CWnd*, 6> Controls();
};

}  // namespace qlflash
