// The controls the link reports on, as the window has them, and a window handle that keeps what
// is posted to it. qlflash reads the controls' state instead of drawing them, takes the texts set
// since its last look, and waits on a signal that every change of a control and every post
// notifies.
#pragma once

#include "platform/controls.h"
#include "tools/qlflash/link_event_queue.h"
#include "platform/wait_signal.h"
#include "platform/window.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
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

// A static text that keeps the texts set on it until they are taken, in order, each numbered by
// the ordering it was given. The session takes them every round, so however long it waits, it
// holds no more than one round's texts.
class QueuedStatic final : public platform::CStatic {
public:
    explicit QueuedStatic(Ordering& ordering) : m_ordering(ordering) {}
    // The texts set since the last call, in order.
    std::vector<std::u16string> Take();
    std::vector<Ordered<std::u16string>> TakeOrdered();

protected:
    void OnTextSet(std::u16string_view text) override;

private:
    Ordering& m_ordering;
    std::vector<Ordered<std::u16string>> m_untaken;
};

// A list box that keeps the lines added to it until they are taken, in order (see QueuedStatic).
class QueuedListBox final : public platform::CListBox {
public:
    explicit QueuedListBox(Ordering& ordering) : m_ordering(ordering) {}
    // The lines added since the last call, in order, deleted or not.
    std::vector<std::u16string> Take();
    std::vector<Ordered<std::u16string>> TakeOrdered();

protected:
    void OnLineAdded(std::u16string_view line) override;

private:
    Ordering& m_ordering;
    std::vector<Ordered<std::u16string>> m_untaken;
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
    // Numbers the texts and the events across the controls, in the order the link set them.
    Ordering ordering;

    QueuedStatic infoText{ordering};
    QueuedStatic lineLabel{ordering};
    platform::CProgressCtrl progress;
    QueuedListBox statusLog{ordering};
    platform::CButton updateButton;
    platform::CButton resetButton;
    MessageQueue window{changes};
    // The link's events (blocks, verdicts), taken by the session with the texts.
    LinkEventQueue events{changes, ordering};

private:
    std::array<platform::CWnd*, 6> Controls();
};

}  // namespace qlflash
