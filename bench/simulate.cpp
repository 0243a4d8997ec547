// qlflash --simulate as a user runs it: how long it takes, how much memory it holds at most, and
// how soon it ends once the update has completed.
#include "bench/child_process.h"
#include "bench/measurements.h"
#include "tools/qlflash/simulation.h"

namespace bench {

Outcome<SimulateRun> QlflashSimulate(const Programs& programs) {
    using Result = Outcome<SimulateRun>;
    constexpr int kLimitMs = 60000;
    ChildProcess qlflash;
    const Micros start = MonotonicMicros();
    if (!qlflash.Start({programs.qlflash, "--simulate"})) return Result::Failed("cannot start " + programs.qlflash);
    // Its output is a pipe, so every line is flushed as it is printed; "Completed." is its last.
    const auto completed = qlflash.AwaitLine("Completed.", kLimitMs);
    if (!completed) return Result::Failed("qlflash --simulate printed no \"Completed.\"");
    const auto exit = qlflash.AwaitExit(kLimitMs);
    if (!exit || exit->status != 0) return Result::Failed("qlflash --simulate did not exit with status 0");

    SimulateRun run;
    run.wallLessPowerOnMs = static_cast<double>(exit->at - start) / 1000.0 - qlflash::kSimulatedPowerOnDelayMs;
    run.peakRssMiB = static_cast<double>(exit->usage.ru_maxrss) / 1024.0;
    run.completedToExitMs = static_cast<double>(exit->at - completed->at) / 1000.0;
    return Result{run, {}, false};
}

}  // namespace bench
