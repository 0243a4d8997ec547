// A clock that moves only when told to, or when someone sleeps or waits on it.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform::sim {

// Time is a microsecond count; the tick count is its whole milliseconds, offset so that a test
// can put the tick count anywhere (Set) without moving the microsecond count back.
//
// Nothing blocks: a sleep moves time by its length, and a wait whose signal is not raised moves
// time to its end, so a test that runs the code under test on its own thread sees every wait end
// exactly at its deadline. A wait step, when set, cuts each wait short after that long (a wait may
// always end early; the waiter looks again), as a test that looks at the world every step.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Tick start = 1000) : m_tickBase(start) {}

    Tick TickCount() override { return static_cast<Tick>(m_tickBase.load() + m_micros.load() / 1000); }
    Micros Microseconds() override { return m_micros.load(); }
    // Advances virtual time by the sleep and records it.
    void Sleep(std::uint32_t milliseconds) override;
    // Raised: returns at once. Otherwise advances time to the end of the wait (or by the wait
    // step), records the time waited, and tells the wait hook. A wait without a limit and without
    // a step returns at once: on a test's own thread nothing else can end it.
    bool Wait(WaitSignal& signal, Micros timeout, std::uint64_t since) override;

    void Advance(std::uint32_t milliseconds) { m_micros.fetch_add(static_cast<Micros>(milliseconds) * 1000); }
    void AdvanceMicros(Micros micros) { m_micros.fetch_add(micros); }
    // Puts the tick count at `now` (the microsecond count does not move).
    void Set(Tick now) { m_tickBase.store(now - static_cast<Tick>(m_micros.load() / 1000)); }
    // Cuts every wait after `step` (0: waits run to their end).
    void SetWaitStep(Micros step) { m_waitStep.store(step); }
    // A wait without a limit moves time by `step` (0: it returns at once), as a world that goes
    // on while the code under test has nothing to wait for but a wake-up.
    void SetIdleStep(Micros step) { m_idleStep.store(step); }
    // Whether sleeps and waits are recorded (on by default; a long run turns it off so its
    // memory stays flat).
    void KeepRecords(bool keep) { m_keepRecords.store(keep); }

    // Every sleep, in order.
    std::vector<std::uint32_t> Sleeps() const;
    void ClearSleeps();
    // Every wait that moved time, in microseconds, in order.
    std::vector<Micros> Waits() const;
    void ClearWaits();
    // Called after every sleep with the number of sleeps so far, so a test can change the
    // world while the code under test waits.
    void OnSleep(std::function<void(std::size_t)> hook);
    // Called after every wait that moved time, with the microseconds waited.
    void OnWait(std::function<void(Micros)> hook);

private:
    std::atomic<Micros> m_micros{0};
    std::atomic<Tick> m_tickBase;
    std::atomic<Micros> m_waitStep{0};
    std::atomic<Micros> m_idleStep{0};
    std::atomic<bool> m_keepRecords{true};
    mutable std::mutex m_lock;
    std::vector<std::uint32_t> m_sleeps;
    std::size_t m_sleepCount = 0;
    std::vector<Micros> m_waits;
    std::function<void(std::size_t)> m_sleepHook;
    std::function<void(Micros)> m_waitHook;
};

}  // namespace platform::sim
