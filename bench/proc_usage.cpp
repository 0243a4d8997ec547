/*
 * Reads a thread's CPU time and context-switch counts from its /proc task directory, sums them
 * over a process's threads, and turns two readings into rates per second. ThreadUsage joins
 * CpuSeconds and ContextSwitches for one task; ProcessUsage lists the threads with ThreadIds and
 * adds up each one that can still be read. Every reading carries a MonotonicMicros stamp, and
 * CostBetween divides the differences between two readings by the time between their stamps.
 */
#include "bench/proc_usage.h"

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {
namespace {

std::string TaskPath(pid_t pid, pid_t tid) {
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/";
}

// schedstat's first field is run time in nanoseconds; when the file is absent or holds no number
// the extraction fails and stat's clock ticks are used instead.
std::optional<double> CpuSeconds(const std::string& task) {
    std::ifstream schedstat(task + "schedstat");
    unsigned long long runNanos = 0;
    if (schedstat >> runNanos) return static_cast<double>(runNanos) / 1e9;

    std::ifstream statFile(task + "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: the fields are counted from its end. utime and
    // stime are the 14th and 15th fields, the 12th and 13th after the name.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // The loop skips the 11 fields between the name and utime, stopping early if the text runs
    // out, in which case the read of utime and stime below fails.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return std::nullopt;
    // Ticks become seconds through _SC_CLK_TCK: for example 250 ticks at 100 ticks a second give
    // 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Switches {
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};

// Succeeds only when two key lines were matched in the file; any other line is ignored.
std::optional<Switches> ContextSwitches(const std::string& task) {
    std::ifstream status(task + "status");
    std::string line;
    Switches switches;
    int found = 0;
    const auto take = [&](const std::string& key, std::uint64_t& into) {
        // rfind with position 0 tests that the line begins with the key; stoull then skips the
        // whitespace after the colon.
        if (line.rfind(key, 0) != 0) return;
        into = std::stoull(line.substr(key.size()));
        ++found;
    };
    while (std::getline(status, line)) {
        take("voluntary_ctxt_switches:", switches.voluntary);
        take("nonvoluntary_ctxt_switches:", switches.involuntary);
    }
    if (found != 2) return std::nullopt;
    return switches;
}

}  // namespace

// Both parts must be read, so a thread that has ended gives nothing; the stamp is taken after the
// files are read.
std::optional<Usage> ThreadUsage(pid_t pid, pid_t tid) {
    const std::string task = TaskPath(pid, tid);
    const auto cpu = CpuSeconds(task);
    const auto switches = ContextSwitches(task);
    if (!cpu || !switches) return std::nullopt;
    return Usage{*cpu, switches->voluntary, switches->involuntary, MonotonicMicros()};
}

// The stamp is taken before the threads are listed, and the stamps of the per-thread readings are
// dropped.
std::optional<Usage> ProcessUsage(pid_t pid) {
    Usage total;
    total.at = MonotonicMicros();
    const std::vector<pid_t> tids = ThreadIds(pid);
    for (const pid_t tid : tids) {
        // A thread that ended since the listing no longer counts.
        if (const auto usage = ThreadUsage(pid, tid)) {
            total.cpuSeconds += usage->cpuSeconds;
            total.wakeups += usage->wakeups;
            total.preemptions += usage->preemptions;
        }
    }
    // An empty listing means the task directory could not be opened, so the summed zeros are not
    // returned.
    if (tids.empty()) return std::nullopt;
    return total;
}

// For example 0.05 s more CPU over 2,000,000 µs gives 100 × 0.05 / 2 = 2.5 percent of one core;
// equal stamps give all zeros.
Cost CostBetween(const Usage& before, const Usage& after) {
    const double seconds = static_cast<double>(after.at - before.at) / 1e6;
    if (seconds <= 0) return {};
    return Cost{100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds,
                static_cast<double>(after.wakeups - before.wakeups) / seconds,
                static_cast<double>(after.preemptions - before.preemptions) / seconds};
}

std::vector<pid_t> ThreadIds(pid_t pid) {
    std::vector<pid_t> tids;
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks) return tids;
    while (const dirent* entry = readdir(tasks)) {
        // Only entries starting with a digit are thread ids, which skips "." and "..".
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            tids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    closedir(tasks);
    return tids;
}

}  // namespace bench
