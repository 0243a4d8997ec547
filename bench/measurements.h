// The benchmark's measurements, one function each. Each returns its figures, or why it could not
// take them.
#pragma once

#include "bench/proc_usage.h"
#include "bench/traffic.h"

#include <optional>
#include <string>

namespace bench {

struct Programs {
    std::string emulator;  // ql-pcu-emulator
    std::string qlflash;
    std::string demo;  // quelolink-demo; empty when not built
};

template <class T>
struct Outcome {
    std::optional<T> value;
    std::string problem;   // why there is no value
    bool skipped = false;  // no value, and that is not a failure (the machine lacks a tool)

    static Outcome Failed(std::string why) { return Outcome{std::nullopt, std::move(why), false}; }
    static Outcome Skipped(std::string why) { return Outcome{std::nullopt, std::move(why), true}; }
};

// qlflash on the emulator's pseudo-terminal, line timing, no flash time; from the emulator's trace.
Outcome<UpdateSpan> SerialUpdate(const Programs& programs);
// The link in this process on the emulated adapter; from the reports at the adapter.
// `flashMsPerBlock` is the emulated flash's time per block.
Outcome<UpdateSpan> HidUpdate(std::uint32_t flashMsPerBlock);

// The link's worker thread while the link is connected and idle, over `seconds`.
Outcome<Cost> IdleSerialWorker(const Programs& programs, int seconds);
Outcome<Cost> IdleHidWorker(int seconds);
// quelolink-demo's main thread under Xvfb, connected and idle.
Outcome<Cost> IdleDemoWindow(const Programs& programs, int seconds);
// qlflash, all its threads, waiting on a port whose device is off.
Outcome<Cost> IdleQlflashWaiting(const Programs& programs, int seconds);

struct SimulateRun {
    double wallLessPowerOnMs = 0;  // wall time less the emulated device's power-on delay
    double peakRssMiB = 0;
    double completedToExitMs = 0;  // from "Completed." on its output to its end
};
Outcome<SimulateRun> QlflashSimulate(const Programs& programs);

}  // namespace bench
