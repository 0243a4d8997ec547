// A whole channel in one process: the link and the emulated PCU on a serial line (with or
// without echo) or behind the HID link adapter, with fuzzed faults: power cuts at any byte of
// either side with any restart delay or none, refusals, stray bytes on the line, greetings said
// once or repeatedly, a bootloader's watchdog, line and flash timing. The rule of every update:
// "Completed." only over a flash equal to the image, and completed wherever the device comes back
// (no cut, or a cut with a restart 100 ms or more later) and no stray byte came without the
// watchdog that recovers from it. Every pass also checks the link's own invariants (queue bounds, echo count, mode,
// image cursor, blocks left).
#include "channel/channel.h"
#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <string>

namespace {

constexpr platform::Micros kLimit = 60'000'000;
constexpr std::uint32_t kShortestRestartMs = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const auto transport = static_cast<channel::Transport>(input.Byte() % 3);
    const std::uint16_t blockSize = static_cast<std::uint16_t>(4 + input.Byte() % 61);
    const int blocks = 1 + input.Byte() % 4;

    emulator::PcuConfig config;
    config.blockSize = blockSize;
    const std::uint8_t flags = input.Byte();
    config.lineTiming = (flags & 1) != 0;
    if ((flags & 2) != 0) config.greetingRepeatMs = 50 + input.Byte() * 4U;
    const bool watchdog = (flags & 4) != 0;
    if (watchdog) config.sessionRestartAfterSilenceMs = 1000;
    config.flashMsPerBlock = input.Byte() % 64;
    bool comesBack = true;
    if ((flags & 8) != 0) {
        const auto point = static_cast<emulator::CutPoint>(input.Byte() % 3);
        const std::size_t byte = 1 + input.Uint16() % 512;
        std::optional<std::uint32_t> restart;
        const std::uint16_t delay = input.Uint16();
        if (delay != 0xFFFF) restart = delay % 3000;
        // A device takes a while to start again: one back within 100 ms of the cut may greet into
        // the middle of a burst and its echo, and one that greets only once may then not be
        // heard. Such a run must still never say "Completed." over a wrong flash.
        comesBack = restart.has_value() && *restart >= kShortestRestartMs;
        config.powerCut = emulator::PowerCut{byte, restart, point};
    }
    if ((flags & 16) != 0) config.refusals = {{input.Byte() % 4U, 1U + input.Byte() % 5U}};
    bool noisy = false;
    while (!input.AtEnd() && input.Byte() % 4 == 0) {
        config.noise.push_back({1 + input.Uint16() % 256U, input.Byte()});
        noisy = true;
    }
    // A refusal of four sends or more fails the update by design; a stray byte without the
    // watchdog may leave a device that waits for ever.
    const bool mayFail = !config.refusals.empty() && config.refusals.front().times > 3;
    const bool mustComplete = comesBack && !mayFail && (!noisy || watchdog);

    const auto file = channel::MakeUpgradeFile(blockSize, blocks, static_cast<std::uint32_t>(size) + 1);
    channel::Channel run(transport, std::move(config), file);
    const channel::Outcome outcome = run.OpenPowerOnAndUpdate(kLimit);

    if (!run.Breach().empty()) {
        std::fprintf(stderr, "channel: %s\n", run.Breach().c_str());
        FUZZ_CHECK(run.Breach().empty());
    }
    FUZZ_CHECK(!outcome.completed || outcome.flash == channel::ImageOf(file));
    FUZZ_CHECK(!(outcome.completed && outcome.failed));
    if (mustComplete) FUZZ_CHECK(outcome.completed);
    return 0;
}
