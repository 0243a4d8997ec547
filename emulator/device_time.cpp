/*
 * Turns the caller's microsecond points into a nanosecond time line that starts at the first point
 * and never goes back, and times the bytes of one line direction. Each byte's arrival is counted
 * from the start of its run, so rounding never adds up.
 */
#include "emulator/device_time.h"

namespace emulator {

Nanoseconds DeviceTime::At(platform::Micros now) {
    if (!m_started) {
        m_started = true;
        m_origin = now;
        return m_latest;
    }
    if (now > m_origin) {
        const Nanoseconds at = (now - m_origin) * kNanosecondsPerMicrosecond;
        if (at > m_latest) {
            m_latest = at;
        }
    }
    return m_latest;
}

platform::Micros DeviceTime::MicrosOf(Nanoseconds at) const {
    // Rounded up: at = 1500 ns gives origin + 2 µs, when 1500 ns have surely passed.
    return m_origin + (at + kNanosecondsPerMicrosecond - 1) / kNanosecondsPerMicrosecond;
}

namespace {

constexpr std::uint64_t kBitsPerByte = 10;
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

LineSchedule::LineSchedule(std::uint32_t baudRate) : m_baudRate(baudRate) {}

Nanoseconds LineSchedule::RunEnd() const {
    if (m_baudRate == 0) {
        return m_runStart;
    }
    // At 19200 baud the first byte of a run takes 10^10 / 19200 = 520833.3 ns, rounded up to
    // 520834; the third is due at exactly 1562500 ns.
    const std::uint64_t bits = m_runBytes * kBitsPerByte * kNanosecondsPerSecond;
    return m_runStart + (bits + m_baudRate - 1) / m_baudRate;
}

Nanoseconds LineSchedule::Send(Nanoseconds at) {
    // A byte ready after the line fell idle starts a new run; otherwise it follows the run.
    if (at > RunEnd()) {
        m_runStart = at;
        m_runBytes = 0;
    }
    ++m_runBytes;
    return RunEnd();
}

void LineSchedule::CutAt(Nanoseconds at) {
    if (RunEnd() > at) {
        m_runStart = at;
        m_runBytes = 0;
    }
}

}  // namespace emulator
