/*
 * Moves virtual time for sleeps and waits instead of blocking, and records each one under the
 * lock. Each hook is copied under the lock and called after it is released, once time has moved,
 * so a hook may call back into the clock.
 */
#include "platform/sim/manual_clock.h"

#include <algorithm>

namespace platform::sim {

void ManualClock::Sleep(std::uint32_t milliseconds) {
    std::function<void(std::size_t)> hook;
    std::size_t count = 0;
    {
        std::lock_guard guard(m_lock);
        if (m_keepRecords.load()) m_sleeps.push_back(milliseconds);
        // The count is taken under the same lock as the record, so each hook call gets its own
        // number; ClearSleeps starts it again at 1.
        count = ++m_sleepCount;
        hook = m_sleepHook;
    }
    Advance(milliseconds);
    if (hook) hook(count);
}

bool ManualClock::Wait(WaitSignal& signal, Micros timeout, std::uint64_t since) {
    if (signal.Raised()) return true;
    if (signal.Sequence() != since) return false;  // notified before the wait began: look again
    const Micros step = m_waitStep.load();
    Micros waited = step != 0 ? std::min(timeout, step) : timeout;
    // With a step of 500 and a timeout of 2000, the wait moves 500. With no step and kForever, the
    // idle step is used instead.
    if (waited == kForever) waited = m_idleStep.load();
    // With no idle step, nothing could end the wait, so it returns without moving time or
    // recording anything.
    if (waited == kForever || waited == 0) return signal.Raised();
    std::function<void(Micros)> hook;
    {
        std::lock_guard guard(m_lock);
        if (m_keepRecords.load()) m_waits.push_back(waited);
        hook = m_waitHook;
    }
    AdvanceMicros(waited);
    if (hook) hook(waited);
    return signal.Raised();
}

void ManualClock::OnSleep(std::function<void(std::size_t)> hook) {
    std::lock_guard guard(m_lock);
    m_sleepHook = std::move(hook);
}

void ManualClock::OnWait(std::function<void(Micros)> hook) {
    std::lock_guard guard(m_lock);
    m_waitHook = std::move(hook);
}

std::vector<std::uint32_t> ManualClock::Sleeps() const {
    std::lock_guard guard(m_lock);
    return m_sleeps;
}

void ManualClock::ClearSleeps() {
    std::lock_guard guard(m_lock);
    m_sleeps.clear();
    m_sleepCount = 0;
}

std::vector<Micros> ManualClock::Waits() const {
    std::lock_guard guard(m_lock);
    return m_waits;
}

void ManualClock::ClearWaits() {
    std::lock_guard guard(m_lock);
    m_waits.clear();
}

}  // namespace platform::sim
