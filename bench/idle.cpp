// What an idle link costs: its worker thread while connected and idle, the window's main thread,
// and qlflash waiting for a device that is off.
#include "bench/child_process.h"
#include "bench/link_harness.h"
#include "bench/measurements.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

constexpr int kStartMs = 5000;
// From on line to idle: the identity query and the first keep-alive are done.
constexpr useconds_t kSettleMicros = 1'500'000;
// Fewer wakeups per second than a keep-alive a second would cause.
constexpr double kLeastConnectedWakeups = 0.5;

// The cost of one thread (or, with `tid` 0, the whole process) over `seconds`.
Outcome<Cost> Watch(pid_t pid, pid_t tid, int seconds) {
    const auto read = [&] { return tid ? ThreadUsage(pid, tid) : ProcessUsage(pid); };
    const auto before = read();
    sleep(static_cast<unsigned>(seconds));
    const auto after = read();
    if (!before || !after) return Outcome<Cost>::Failed("cannot read /proc for thread " + std::to_string(tid));
    return Outcome<Cost>{CostBetween(*before, *after), {}, false};
}

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

// Where `name` is found on PATH; empty when it is not.
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (Executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

Outcome<Cost> IdleSerialWorker(const Programs& programs, int seconds) {
    using Result = Outcome<Cost>;
    ChildProcess emulator;
    if (!emulator.Start({programs.emulator, "--line-timing"}, WithInput())) {
        return Result::Failed("cannot start " + programs.emulator);
    }
    const auto pty = emulator.AwaitLine("PTY /dev/", kStartMs);
    if (!pty) return Result::Failed("the emulator printed no PTY line");
    const std::string port = pty->text.substr(std::string("PTY /dev/").size());

    DrivenLink driven(platform::DefaultServices());
    driven.Link().SelectPort(platform::FromUtf8(port));
    if (!driven.AwaitLogLine(platform::FromUtf8(port + " standby ready."), kStartMs)) {
        return Result::Failed("the link did not open " + port);
    }
    emulator.Command("on");
    if (!driven.AwaitOnline(kStartMs)) return Result::Failed("the link did not come on line");
    usleep(kSettleMicros);
    auto cost = Watch(getpid(), driven.WorkerThreadId(), seconds);
    emulator.Command("quit");
    return cost;
}

Outcome<Cost> IdleHidWorker(int seconds) {
    using Result = Outcome<Cost>;
    SimulatedAdapter simulation;
    DrivenLink driven(simulation.Services());
    driven.Link().LoadBuiltInImage();
    simulation.PlugIn(driven.Link().m_blockSize, 0);
    driven.Link().SelectPort(u"USB0");
    simulation.PowerOn();
    if (!driven.AwaitOnline(kStartMs)) return Result::Failed("the link did not come on line");
    usleep(kSettleMicros);
    return Watch(getpid(), driven.WorkerThreadId(), seconds);
}

Outcome<Cost> IdleDemoWindow(const Programs& programs, int seconds) {
    using Result = Outcome<Cost>;
    if (!Executable(programs.demo)) return Result::Skipped("quelolink-demo is not built");
    const std::string xvfb = OnPath("Xvfb");
    if (xvfb.empty()) return Result::Skipped("no Xvfb on this machine");

    // Xvfb picks a free display and writes its number on the pipe once it takes clients.
    int display[2];
    if (pipe2(display, O_CLOEXEC) != 0) return Result::Failed("no pipe");
    ChildProcess server;
    SpawnOptions serverOptions;
    serverOptions.pipeOutput = false;
    serverOptions.keepDescriptor = display[1];
    const bool started = server.Start(
        {xvfb, "-displayfd", std::to_string(display[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        serverOptions);
    close(display[1]);
    std::string number;
    char c = 0;
    pollfd entry{display[0], POLLIN, 0};
    while (started && poll(&entry, 1, kStartMs) > 0 && read(display[0], &c, 1) == 1 && c != '\n') number += c;
    close(display[0]);
    if (number.empty()) return Result::Failed("Xvfb did not start");

    // In its folder, where its Arial.ttf is.
    ChildProcess demo;
    SpawnOptions demoOptions;
    demoOptions.pipeOutput = false;
    demoOptions.directory = std::filesystem::path(programs.demo).parent_path().string();
    demoOptions.environment = {"DISPLAY=:" + number};
    if (!demo.Start({programs.demo}, demoOptions)) {
        return Result::Failed("cannot start " + programs.demo);
    }
    // The emulated device powers on a second after start; the window is on line shortly after.
    const std::string xdotool = OnPath("xdotool");
    bool shown = false;
    for (int look = 0; !xdotool.empty() && look < 100 && !shown; ++look) {
        ChildProcess search;
        SpawnOptions searchOptions;
        searchOptions.environment = demoOptions.environment;
        search.Start({xdotool, "search", "--onlyvisible", "--pid", std::to_string(demo.Pid())}, searchOptions);
        shown = search.ReadLine(kStartMs).has_value();
        search.AwaitExit(kStartMs);
        if (!shown) usleep(100'000);
    }
    sleep(shown ? 3 : 4);
    if (!demo.Running() || demo.AwaitExit(0)) return Result::Failed("quelolink-demo ended");
    // The whole process too: a connected link has keep-alive traffic.
    const auto processBefore = ProcessUsage(demo.Pid());
    auto cost = Watch(demo.Pid(), demo.Pid(), seconds);
    const auto processAfter = ProcessUsage(demo.Pid());
    if (!processBefore || !processAfter) return Result::Failed("cannot read /proc for quelolink-demo");
    const Cost process = CostBetween(*processBefore, *processAfter);
    std::printf("idle quelolink-demo, whole process (%zu threads): CPU %.3f %%, %.1f wakeups/s\n",
                ThreadIds(demo.Pid()).size(), process.cpuPercent, process.wakeupsPerSecond);
    demo.Stop();
    server.Stop();
    // A connected link sends a keep-alive after every second without traffic.
    if (process.wakeupsPerSecond < kLeastConnectedWakeups) {
        return Result::Failed("quelolink-demo shows no keep-alive traffic: its link is not connected");
    }
    return cost;
}

Outcome<Cost> IdleQlflashWaiting(const Programs& programs, int seconds) {
    using Result = Outcome<Cost>;
    ChildProcess emulator;
    if (!emulator.Start({programs.emulator, "--line-timing"}, WithInput())) {
        return Result::Failed("cannot start " + programs.emulator);
    }
    const auto pty = emulator.AwaitLine("PTY /dev/", kStartMs);
    if (!pty) return Result::Failed("the emulator printed no PTY line");
    const std::string port = pty->text.substr(std::string("PTY /dev/").size());

    ChildProcess qlflash;
    if (!qlflash.Start({programs.qlflash, "--port", port, "--wait", std::to_string(seconds + 30)})) {
        return Result::Failed("cannot start " + programs.qlflash);
    }
    if (!qlflash.AwaitLine(port + " standby ready.", kStartMs)) return Result::Failed("qlflash did not open " + port);
    usleep(500'000);
    auto cost = Watch(qlflash.Pid(), 0, seconds);
    qlflash.Stop();
    emulator.Command("quit");
    return cost;
}

}  // namespace bench
