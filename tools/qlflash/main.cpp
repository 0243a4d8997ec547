// qlflash: writes the built-in image or an upgrade file into one PCU or several at once, on the
// same engine as the window, and ends with an exit status that tells how the updates went.
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "ql/version.h"
#include "tools/qlflash/console.h"
#include "tools/qlflash/device_update.h"
#include "tools/qlflash/file_check.h"
#include "tools/qlflash/options.h"
#include "tools/qlflash/port_choice.h"
#include "tools/qlflash/reporter.h"
#include "tools/qlflash/simulation.h"
#include "tools/qlflash/wire_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace qlflash;

// A file the program writes (--log, --trace), closed at the end; "-" for the error stream.
struct OutputFile {
    std::FILE* stream = nullptr;
    bool owned = false;
    ~OutputFile() {
        if (owned && stream != nullptr) std::fclose(stream);
    }
};

bool OpenOutput(const std::optional<std::string>& name, bool dashIsErrors, OutputFile& file, Console& console) {
    if (!name) return true;
    if (dashIsErrors && *name == "-") {
        file.stream = stderr;
        return true;
    }
    file.stream = platform::CreateArgumentStream(*name);
    file.owned = file.stream != nullptr;
    if (file.stream == nullptr) console.Error("cannot write " + *name);
    return file.stream != nullptr;
}

int List(const Options& options, const platform::Services& services, Console& console) {
    const auto lines =
        PortListing(services.serialPorts->ListPortDetails(), ListHidAdapters(*services.hidBus), options.quiet);
    for (const auto& line : lines) console.Line(line);
    return 0;
}

int Flash(const Options& options, Console& console) {
    // A bad file is refused before any port is looked at.
    if (options.file) {
        if (const auto problem = ProblemWithUpgradeFile(platform::SystemFiles(), *options.file)) {
            console.Error(*problem);
            return kExitUsage;
        }
    }

    std::unique_ptr<Simulation> simulation;
    if (options.simulate) simulation = std::make_unique<Simulation>();
    const platform::Services services = simulation ? simulation->Services() : platform::DefaultServices();
    if (options.list) return List(options, services, console);

    // Counting the adapters opens none for good.
    const int hidLinks = ESCLink(services).CountHidLinks();
    const PortChoice choice = ChoosePorts(options, *services.serialPorts, hidLinks);
    if (!choice.ok) {
        console.Error(choice.error);
        return kExitUsage;
    }
    if (simulation && choice.ports.size() > 1) {
        console.Error("--simulate has the one port USB0");
        return kExitUsage;
    }

    OutputFile log;
    OutputFile trace;
    if (!OpenOutput(options.logFile, false, log, console) || !OpenOutput(options.traceFile, true, trace, console)) {
        return kExitUsage;
    }
    ReportStyle style;
    style.verbose = options.verbose;
    style.quiet = options.quiet;
    style.several = choice.ports.size() > 1;
    Reporter reporter(console, options.json ? stdout : nullptr, log.stream, style, *services.clock);
    std::unique_ptr<TraceSink> traceSink;
    if (trace.stream != nullptr) traceSink = std::make_unique<TraceSink>(trace.stream, services.clock->Microseconds());

    // Every device's image is loaded before any update starts: a bad image stops them all.
    std::vector<std::unique_ptr<DeviceUpdate>> updates;
    for (const auto& port : choice.ports) {
        updates.push_back(std::make_unique<DeviceUpdate>(services, reporter, port, traceSink.get()));
        if (const auto problem = updates.back()->LoadImage(options.file)) {
            reporter.Error("", *problem);
            return options.file ? kExitUsage : kExitFailed;
        }
    }

    // An interrupt ends every update at its next look; the ports close as they end.
    platform::InterruptWatch interrupts([&] {
        for (auto& update : updates) update->Interrupt();
    });
    // The version after the update is asked for where a summary shows it.
    const bool versionAfter = style.several || options.json;
    std::vector<DeviceResult> results(updates.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        threads.emplace_back(
            [&, i] { results[i] = updates[i]->Run(options.waitSeconds, simulation.get(), versionAfter); });
    }
    for (auto& thread : threads) thread.join();
    reporter.EndProgress();

    int status = kExitCompleted;
    for (const auto& result : results) {
        if (!result.message.empty()) reporter.Error(result.port, result.message);
        status = std::max(status, ExitStatus(result.verdict));
    }
    reporter.Summary(results, status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const char* environmentPort = std::getenv(kPortVariable);
    const auto parsed = ParseOptions(
        arguments, environmentPort != nullptr ? std::optional<std::string>(environmentPort) : std::nullopt);
    // With --json the lines for a person go to the error stream, leaving the output to the JSON.
    const bool json = parsed.ok && parsed.options.json;
    Console console(json ? stderr : stdout, stderr, platform::IsTerminal(platform::StandardStream::Error));
    if (!parsed.ok) {
        console.Error(parsed.error);
        std::fputs("Try 'qlflash --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("qlflash %s\n", ql::kProjectVersion);
        return 0;
    }
    return Flash(parsed.options, console);
}
