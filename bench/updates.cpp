// A whole update of the built-in image, timed at the device's end of the line: over the serial
// line on a pseudo-terminal, and through the emulated HID link adapter.
#include "bench/child_process.h"
#include "bench/link_harness.h"
#include "bench/measurements.h"
#include "bench/timed_hid_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace bench {
namespace {

constexpr int kStartMs = 5000;    // a program prints its first line
constexpr int kUpdateMs = 60000;  // an update of five blocks takes about 1.5 s

// A file name of its own in the temporary directory, removed with this.
class TemporaryFile {
public:
    // TMPDIR is used when set and non-empty; mkstemp creates the file, its descriptor is closed at
    // once, and on failure the path stays empty for callers to test.
    TemporaryFile() {
        const char* directory = std::getenv("TMPDIR");
        std::string pattern = std::string(directory && *directory ? directory : "/tmp") + "/ql-bench-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            m_path = pattern;
        }
    }
    // Only a file that was made is removed.
    ~TemporaryFile() {
        if (!m_path.empty()) std::remove(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// Starts the emulator with zero flash time, line timing and a trace file, learns its
// pseudo-terminal from its output, runs qlflash on it, and only then turns the device on. Both
// programs are made to end before the trace is read, and the trace's bytes are then followed by
// FindUpdate.
Outcome<UpdateSpan> SerialUpdate(const Programs& programs) {
    using Result = Outcome<UpdateSpan>;
    TemporaryFile trace;
    if (trace.Path().empty()) return Result::Failed("cannot make a temporary file");

    ChildProcess emulator;
    if (!emulator.Start({programs.emulator, "--line-timing", "--flash-ms", "0", "--trace", trace.Path()},
                        WithInput())) {
        return Result::Failed("cannot start " + programs.emulator);
    }
    const auto pty = emulator.AwaitLine("PTY /dev/", kStartMs);
    if (!pty) return Result::Failed("the emulator printed no PTY line (does it take --trace?)");
    // Takes the text after the prefix as the port, e.g. "PTY /dev/pts/3" gives "pts/3", which
    // assumes the matched line begins with the prefix.
    const std::string port = pty->text.substr(std::string("PTY /dev/").size());

    ChildProcess qlflash;
    if (!qlflash.Start({programs.qlflash, "--port", port, "--wait", "30"})) {
        return Result::Failed("cannot start " + programs.qlflash);
    }
    // A greeting sent before qlflash has the port open would be flushed with its old input.
    if (!qlflash.AwaitLine(port + " standby ready.", kStartMs)) return Result::Failed("qlflash did not open " + port);
    // The device is turned on only after qlflash has reported the port ready, so its greeting
    // reaches qlflash.
    emulator.Command("on");
    if (!qlflash.AwaitLine("Completed.", kUpdateMs)) return Result::Failed("qlflash did not complete the update");
    qlflash.DrainOutput(kStartMs);
    const auto exit = qlflash.AwaitExit(kStartMs);
    if (!exit || exit->status != 0) return Result::Failed("qlflash did not exit with status 0");

    emulator.Command("quit");
    emulator.DrainOutput(kStartMs);
    // The trace file is read only once the emulator has exited.
    if (!emulator.AwaitExit(kStartMs)) return Result::Failed("the emulator did not quit");

    std::vector<Crossing> crossings;
    std::string error;
    if (!ParseTrace(ReadFile(trace.Path()), crossings, error)) return Result::Failed("trace: " + error);
    // An empty trace is told apart from one that parses but holds no completed block.
    if (crossings.empty()) return Result::Failed("the emulator's trace is empty");
    auto span = FindUpdate(crossings);
    if (!span) return Result::Failed("the trace holds no completed block");
    return Result{std::move(span), {}, false};
}

// Loads the built-in image first, since its block size sets up the emulated adapter, then puts a
// TimedHidPeer in front of the adapter before the port is selected and the device powered on, so
// every report of the update passes through it.
Outcome<UpdateSpan> HidUpdate(std::uint32_t flashMsPerBlock) {
    using Result = Outcome<UpdateSpan>;
    SimulatedAdapter simulation;
    // Declared before `driven`, so it is destroyed after the link.
    std::unique_ptr<TimedHidPeer> timed;  // outlives the link, whose worker calls it
    DrivenLink driven(simulation.Services());
    ESCLink& link = driven.Link();
    link.LoadBuiltInImage();
    // A null image pointer means no built-in image was loaded.
    if (!link.m_pImage) return Result::Failed("no built-in image");
    simulation.PlugIn(link.m_blockSize, flashMsPerBlock);
    timed = std::make_unique<TimedHidPeer>(simulation.Adapter());
    simulation.PutInFront(*timed);

    link.SelectPort(u"USB0");
    simulation.PowerOn();
    if (!driven.AwaitOnline(kStartMs)) return Result::Failed("the link did not come on line");
    if (!driven.Update(kUpdateMs)) return Result::Failed("the update did not complete");
    link.SetWorkerRunning(false);

    std::vector<Crossing> crossings = timed->Crossings();
    // Sorting is needed because a device crossing may be stamped with its earlier due time and so
    // land behind a PC crossing recorded before it.
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& a, const Crossing& b) { return a.at < b.at; });
    auto span = FindUpdate(crossings);
    if (!span) return Result::Failed("no completed block crossed the adapter");
    return Result{std::move(span), {}, false};
}

}  // namespace bench
