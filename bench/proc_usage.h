// What a thread or a process has cost, from /proc: CPU time and context switches.
#pragma once

#include "bench/monotonic.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct Usage {
    double cpuSeconds = 0;
    std::uint64_t wakeups = 0;      // voluntary context switches: each is a sleep the thread woke from
    std::uint64_t preemptions = 0;  // involuntary ones: taken off a core while it could run
    Micros at = 0;
};

// One thread: /proc/<pid>/task/<tid>. CPU time from schedstat (nanoseconds) where the kernel
// keeps it, else utime + stime from stat (clock ticks); switches from status.
std::optional<Usage> ThreadUsage(pid_t pid, pid_t tid);
// A whole process: the sum over the threads it has when read.
std::optional<Usage> ProcessUsage(pid_t pid);

struct Cost {
    double cpuPercent = 0;  // of one core
    double wakeupsPerSecond = 0;
    double preemptionsPerSecond = 0;
};

Cost CostBetween(const Usage& before, const Usage& after);

// The thread ids of a process, as /proc lists them.
std::vector<pid_t> ThreadIds(pid_t pid);

}  // namespace bench
