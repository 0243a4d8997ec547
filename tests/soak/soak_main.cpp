// The soak: 200 whole updates in a row on one link (its port, worker state and controls kept),
// each with a new device that has seeded random faults: a power cut at a random byte of either
// side with a random restart delay or none, a refused block, a stray byte on the line, a
// greeting said once or repeatedly, an echoing line or not. After each update the rule of every
// update is checked: "Completed." only over a flash equal to the image, and completed wherever
// the device comes back. The process's memory after the last update must be within 5 % of what
// it was after the tenth. Prints its figures; exits 1 on any breach.
#include "channel/channel.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kUpdates = 200;
constexpr int kBaselineUpdate = 10;
constexpr std::uint16_t kBlockSize = 32;
constexpr int kBlocks = 3;
constexpr platform::Micros kLimit = 60'000'000;

// Resident memory of this process in kB (Linux /proc), 0 when it cannot be read.
long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

struct Draw {
    emulator::PcuConfig config;
    bool echo = false;
    bool comesBack = true;  // the device is there at the end: the update must complete
};

Draw RandomDevice(std::mt19937& random) {
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    Draw draw;
    auto& config = draw.config;
    config.blockSize = kBlockSize;
    config.lineTiming = true;
    config.flashMsPerBlock = std::uniform_int_distribution<std::uint32_t>(0, 40)(random);
    config.sessionRestartAfterSilenceMs = 1000;
    draw.echo = chance(50);
    if (chance(50)) config.greetingRepeatMs = 250;
    if (chance(30)) config.refusals = {{std::uniform_int_distribution<std::uint32_t>(0, kBlocks - 1)(random), 1}};
    if (chance(30)) {
        config.noise = {{std::uniform_int_distribution<std::size_t>(1, 30)(random),
                         static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random))}};
    }
    if (chance(60)) {
        const auto point = static_cast<emulator::CutPoint>(std::uniform_int_distribution<int>(0, 2)(random));
        const std::size_t byte =
            std::uniform_int_distribution<std::size_t>(1, point == emulator::CutPoint::DeviceByte ? 30 : 110)(random);
        std::optional<std::uint32_t> restart;
        if (chance(85)) restart = std::uniform_int_distribution<std::uint32_t>(100, 2000)(random);
        config.powerCut = emulator::PowerCut{byte, restart, point};
        draw.comesBack = restart.has_value();
    }
    return draw;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20261212U;
    std::mt19937 random(seed);
    const auto file = channel::MakeUpgradeFile(kBlockSize, kBlocks, seed);
    const auto image = channel::ImageOf(file);

    channel::Channel run(channel::Transport::Serial, emulator::PcuConfig{}, file);
    if (!run.Open()) {
        std::fprintf(stderr, "soak: the port did not open\n");
        return 1;
    }
    long baseline = 0;
    int completed = 0;
    int breaches = 0;
    for (int update = 1; update <= kUpdates; ++update) {
        Draw draw = RandomDevice(random);
        const bool comesBack = draw.comesBack;
        run.ReplaceDevice(std::move(draw.config), draw.echo);
        run.BeginNextUpdate();
        run.PowerOn();
        const auto outcome = run.Update(kLimit);
        if (outcome.completed) ++completed;
        const char* fault = nullptr;
        if (!run.Breach().empty()) {
            fault = run.Breach().c_str();
        } else if (outcome.completed && outcome.flash != image) {
            fault = "\"Completed.\" over a flash that is not the image";
        } else if (comesBack && !outcome.completed) {
            fault = "did not complete although the device came back";
        }
        if (fault != nullptr) {
            ++breaches;
            std::fprintf(stderr, "soak: update %d (seed %u): %s\n", update, seed, fault);
        }
        if (update == kBaselineUpdate) baseline = ResidentKilobytes();
    }
    const long last = ResidentKilobytes();
    const double growth =
        baseline > 0 ? 100.0 * static_cast<double>(last - baseline) / static_cast<double>(baseline) : 0.0;
    std::printf(
        "soak: %d updates (seed %u), %d completed, %d breaches; memory after update %d: %ld kB, after update %d: %ld "
        "kB (%+.1f %%)\n",
        kUpdates, seed, completed, breaches, kBaselineUpdate, baseline, kUpdates, last, growth);
    if (baseline == 0 || last == 0) {
        std::fprintf(stderr, "soak: the process's memory could not be read\n");
        return 1;
    }
    if (growth > 5.0) {
        std::fprintf(stderr, "soak: memory grew by more than 5 %%\n");
        return 1;
    }
    return breaches == 0 ? 0 : 1;
}
