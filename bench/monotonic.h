// The benchmark's time line: CLOCK_MONOTONIC in microseconds, as the emulator's trace and the
// link's system clock count it.
#pragma once

#include <cstdint>
#include <ctime>

namespace bench {

using Micros = std::uint64_t;

inline Micros MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<Micros>(now.tv_sec) * 1'000'000ULL + static_cast<Micros>(now.tv_nsec) / 1000ULL;
}

}  // namespace bench
