// The wait of a virtual port: until its far end has something for the PC, the record's wake-up,
// or the time limit, sleeping exactly until the far end's next byte is due.
#pragma once

#include "platform/clock.h"
#include "platform/io_record.h"

#include <functional>
#include <algorithm>
#include <optional>
#include <vector>

namespace platform::sim {

// What a virtual port sees of its far end at one moment.
struct PeerLook {
    // Ready: input is waiting; Failed: the port cannot be waited on; TimedOut: nothing yet.
    WaitResult state = WaitResult::TimedOut;
    // When the far end's next byte or report is due, if one is pending.
    std::optional<Micros> due;
};

// Waits on `signal` (the record's: raised by its wake-up, notified when the far end changes)
// and looks at the far end with `look` (at the clock's present time) after every return. A wait
// cut short without news (a test clock's wait step, a wait that cannot block) ends the call.
inline WaitResult WaitOnPeer(Clock& clock, WaitSignal& signal, Micros timeout,
                             const std::function<PeerLook(Micros now)>& look) {
    const Micros start = clock.Microseconds();
    for (;;) {
        const std::uint64_t since = signal.Sequence();
        const Micros now = clock.Microseconds();
        const PeerLook seen = look(now);
        if (seen.state != WaitResult::TimedOut) return seen.state;
        if (signal.Consume()) return WaitResult::Woken;
        const Micros elapsed = now - start;
        if (timeout != kForever && elapsed >= timeout) return WaitResult::TimedOut;
        const Micros left = timeout == kForever ? kForever : timeout - elapsed;
        const Micros untilDue = seen.due ? *seen.due - std::min(*seen.due, now) : kForever;
        const bool toDue = untilDue < left;
        const Micros wait = toDue ? untilDue : left;
        if (wait == 0) continue;                        // the next byte is due now
        if (clock.Wait(signal, wait, since)) continue;  // woken: reported above
        const bool notified = signal.Sequence() != since;
        const bool waitedItOut = clock.Microseconds() - now >= wait;
        if (!notified && !(waitedItOut && toDue)) {
            return look(clock.Microseconds()).state == WaitResult::Ready ? WaitResult::Ready : WaitResult::TimedOut;
        }
    }
}

// The signals of the I/O records open on one virtual device, which the device notifies when its
// far end changes. Guarded by the device's own lock.
class Waiters {
public:
    void Add(WaitSignal* signal) { m_signals.push_back(signal); }
    void Remove(WaitSignal* signal) { std::erase(m_signals, signal); }
    void NotifyAll() {
        for (WaitSignal* signal : m_signals) signal->Notify();
    }

private:
    std::vector<WaitSignal*> m_signals;
};

}  // namespace platform::sim
