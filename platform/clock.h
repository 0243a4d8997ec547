// Time: the millisecond tick count, a microsecond count on the same time line, sleeping, and
// waiting for a signal with a time limit.
#pragma once

#include "platform/wait_signal.h"

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start; unsigned 32 bits, wraps after about 49.7 days.
using Tick = std::uint32_t;

class Clock {
public:
    virtual ~Clock() = default;
    // The tick count: the microsecond count in whole milliseconds, modulo 2^32 (it may be offset
    // by whole milliseconds from Microseconds() / 1000, never by a fraction of one).
    virtual Tick TickCount() = 0;
    // Microseconds since an arbitrary start; never wraps in practice.
    virtual Micros Microseconds() = 0;
    virtual void Sleep(std::uint32_t milliseconds) = 0;
    // Waits until `signal` is raised, or notified since `since` (its Sequence() taken before the
    // caller looked at its condition), or `timeout` has passed on this clock, whichever comes
    // first; true when the signal is raised. Does not clear the signal. kForever: no limit.
    // The manual clock does not block: it moves its own time to the end of the wait.
    virtual bool Wait(WaitSignal& signal, Micros timeout, std::uint64_t since) = 0;
    // The same, for a signal that is only ever raised.
    bool WaitForRaise(WaitSignal& signal, Micros timeout) { return Wait(signal, timeout, signal.Sequence()); }
};

// The machine's monotonic clock.
Clock& SystemClock();

// Milliseconds from `from` to `to`, modulo 2^32.
constexpr std::uint32_t TicksSince(Tick from, Tick to) { return to - from; }

// The wrap rule of every measurement on the tick count: a start later than now means the count
// wrapped, and the measurement restarts from now. Returns the milliseconds since `start`.
constexpr std::uint32_t ElapsedSince(Tick& start, Tick now) {
    if (start > now) start = now;
    return now - start;
}

// Milliseconds from `now` until more than `limitMs` will have passed since `start` (under the
// wrap rule); 0 when they already have.
constexpr std::uint32_t MsUntilMoreThan(Tick start, std::uint32_t limitMs, Tick now) {
    const std::uint32_t elapsed = ElapsedSince(start, now);
    return elapsed > limitMs ? 0 : limitMs + 1 - elapsed;
}

// The microseconds from the clock's present moment until its tick count has moved on by
// `milliseconds` (0: now). The tick count changes at whole milliseconds of the microsecond
// count, so this is exact, not rounded to a tick.
inline Micros MicrosUntilTicks(Clock& clock, std::uint32_t milliseconds) {
    if (milliseconds == 0) return 0;
    return static_cast<Micros>(milliseconds) * 1000 - clock.Microseconds() % 1000;
}

// A point in time on a clock's microsecond count, or none.
class Deadline {
public:
    static Deadline Never() { return Deadline(); }
    static Deadline At(Micros when) { return Deadline(when); }

    bool IsSet() const { return m_set; }
    Micros When() const { return m_when; }
    // Keeps the earlier of the two.
    void Earliest(Deadline other) {
        if (other.m_set && (!m_set || other.m_when < m_when)) *this = other;
    }
    // The time left from `now`: 0 once reached, kForever when never.
    Micros Left(Micros now) const {
        if (!m_set) return kForever;
        return m_when > now ? m_when - now : 0;
    }

private:
    Deadline() = default;
    explicit Deadline(Micros when) : m_set(true), m_when(when) {}
    bool m_set = false;
    Micros m_when = 0;
};

}  // namespace platform
