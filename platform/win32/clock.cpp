// The machine's monotonic clock: microseconds from the performance counter, the tick count in
// whole milliseconds of the same count (wrapping as the interface says).
#include "platform/clock.h"

#include <windows.h>

namespace platform {
namespace {

class PerformanceCounterClock final : public Clock {
public:
    PerformanceCounterClock() { ::QueryPerformanceFrequency(&m_frequency); }

    Tick TickCount() override { return static_cast<Tick>(Microseconds() / 1000); }

    Micros Microseconds() override {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        const auto counts = static_cast<Micros>(now.QuadPart);
        const auto frequency = static_cast<Micros>(m_frequency.QuadPart);
        // Whole seconds and the rest apart, so the product cannot overflow.
        return counts / frequency * 1'000'000ULL + counts % frequency * 1'000'000ULL / frequency;
    }

    void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

    bool Wait(WaitSignal& signal, Micros timeout, std::uint64_t since) override {
        return signal.BlockFor(timeout, since);
    }

private:
    LARGE_INTEGER m_frequency{};
};

}  // namespace

Clock& SystemClock() {
    static PerformanceCounterClock clock;
    return clock;
}

}  // namespace platform
