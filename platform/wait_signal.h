// A flag one thread waits on and any thread raises, and the microsecond durations of waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace platform {

// Microseconds: durations of waits and points on a clock's microsecond count.
using Micros = std::uint64_t;
// A wait without a time limit.
inline constexpr Micros kForever = std::numeric_limits<Micros>::max();

class WaitSignal {
public:
    // Raises the flag and wakes the waiter.
    void Raise() {
        {
            std::lock_guard guard(m_lock);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    // Wakes the waiter to look at its own condition again, without raising the flag.
    void Notify() {
        {
            std::lock_guard guard(m_lock);
            ++m_notifications;
        }
        m_changed.notify_all();
    }
    bool Raised() const {
        std::lock_guard guard(m_lock);
        return m_raised;
    }
    // Clears the flag; true when it was raised.
    bool Consume() {
        std::lock_guard guard(m_lock);
        const bool was = m_raised;
        m_raised = false;
        return was;
    }

    // The count of notifications so far. A waiter that looks at its own condition first takes
    // it before looking, and waits with it: a notification in between then ends the wait.
    std::uint64_t Sequence() const {
        std::lock_guard guard(m_lock);
        return m_notifications;
    }

    // Blocks on the real clock until the flag is raised, the signal has been notified since
    // `since` (a Sequence()), or `timeout` has passed; true when the flag is raised.
    bool BlockFor(Micros timeout, std::uint64_t since) {
        std::unique_lock guard(m_lock);
        const auto ends = [&] { return m_raised || m_notifications != since; };
        if (timeout == kForever) {
            m_changed.wait(guard, ends);
        } else {
            m_changed.wait_for(guard, std::chrono::microseconds(timeout), ends);
        }
        return m_raised;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_raised = false;
    std::uint64_t m_notifications = 0;
};

}  // namespace platform
