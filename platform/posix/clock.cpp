// The machine's monotonic clock: microseconds from CLOCK_MONOTONIC, the tick count in whole
// milliseconds of the same count.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

class MonotonicClock final : public Clock {
public:
    // Only the low 32 bits are kept: the tick count wraps as the interface says.
    Tick TickCount() override { return static_cast<Tick>(Microseconds() / 1000); }

    Micros Microseconds() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<Micros>(now.tv_sec) * 1'000'000ULL + static_cast<Micros>(now.tv_nsec) / 1000ULL;
    }

    void Sleep(std::uint32_t milliseconds) override {
        timespec remaining{};
        remaining.tv_sec = static_cast<time_t>(milliseconds / 1000U);
        remaining.tv_nsec = static_cast<long>(milliseconds % 1000U) * 1000000L;
        // A signal cuts the sleep short; go on sleeping for what is left.
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }

    bool Wait(WaitSignal& signal, Micros timeout, std::uint64_t since) override {
        return signal.BlockFor(timeout, since);
    }
};

}  // namespace

Clock& SystemClock() {
    static MonotonicClock clock;
    return clock;
}

}  // namespace platform
