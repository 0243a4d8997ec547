// The emulator's own time line in nanoseconds, driven by the microsecond count its callers
// pass in, so that byte times of a fraction of a microsecond add up exactly.
#pragma once

#include "platform/wait_signal.h"

#include <cstdint>

namespace emulator {

using Nanoseconds = std::uint64_t;

inline constexpr Nanoseconds kNanosecondsPerMicrosecond = 1'000;
inline constexpr Nanoseconds kNanosecondsPerMillisecond = 1'000'000;

class DeviceTime {
public:
    // The time of `now`, a point on the caller's microsecond count. The first point seen is
    // time 0; a point older than the latest one seen counts as the latest (time never goes back).
    Nanoseconds At(platform::Micros now);
    // The latest time reached through At.
    Nanoseconds Latest() const { return m_latest; }
    // The first point on the caller's microsecond count at which time `at` has been reached
    // (rounded up: a waiter that wakes then never finds it still ahead).
    platform::Micros MicrosOf(Nanoseconds at) const;

private:
    bool m_started = false;
    platform::Micros m_origin = 0;
    Nanoseconds m_latest = 0;
};

// One direction of the serial line: bytes go out one after another, each taking ten bit times
// (start bit, 8 data bits, stop bit). A byte's arrival is counted from the start of the unbroken
// run of bytes it belongs to, so the k-th byte of a run arrives exactly k byte times after the
// run began (rounded up to the nanosecond), however long the run: no rounded byte time adds up.
class LineSchedule {
public:
    // At `baudRate`; 0: a byte arrives the moment it is sent (still in order).
    explicit LineSchedule(std::uint32_t baudRate);
    // A byte ready to go at `at`; returns when it has fully arrived at the far end.
    Nanoseconds Send(Nanoseconds at);
    // The sender stops at `at`: bytes that had not arrived by then never will, and the line is
    // free from then on.
    void CutAt(Nanoseconds at);

private:
    Nanoseconds RunEnd() const;

    const std::uint32_t m_baudRate;
    Nanoseconds m_runStart = 0;
    std::uint64_t m_runBytes = 0;  // bytes sent in the run that began at m_runStart
};

}  // namespace emulator
