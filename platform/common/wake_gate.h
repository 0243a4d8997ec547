// One wake-up of the interface thread for a burst of changes from any thread. The first change
// after the interface thread last looked sends a wake-up (a window-system event); the changes
// that follow find one on its way and send nothing. The interface thread rearms the gate just
// before it looks at the controls and the posted messages, so no change goes unseen: one made
// before the rearm is seen by that look, one made after it sends a new wake-up.
#pragma once

#include "platform/controls.h"

#include <atomic>
#include <functional>
#include <utility>

namespace platform {

class WakeGate final : public ControlObserver {
public:
    // `send` delivers one wake-up from any thread without waiting; false when it could not (no
    // window yet, a full queue): the gate stays open and the next change tries again.
    explicit WakeGate(std::function<bool()> send) : m_send(std::move(send)) {}

    // A control changed (called with its lock held).
    void ControlChanged() override { Request(); }

    // Something changed: wakes the interface thread unless a wake-up is already on its way.
    void Request() {
        if (m_pending.exchange(true, std::memory_order_acq_rel)) return;
        if (!m_send()) m_pending.store(false, std::memory_order_release);
    }

    // On the interface thread, before it looks: changes from here on wake it again.
    void Rearm() { m_pending.store(false, std::memory_order_release); }

private:
    std::function<bool()> m_send;
    std::atomic<bool> m_pending{false};
};

}  // namespace platform
