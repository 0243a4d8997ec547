// The command-line parsers of qlflash (tools/qlflash/options.h) and of ql-pcu-emulator
// (emulator/program_options.h), both on the same fuzzed arguments.
//
// Input: the arguments after the program name, separated by NUL bytes.
//
// Checked: a refused command line comes with a message; an accepted one gives values within
// their documented ranges, each taken from the arguments (as an argument of its own, or the end
// of one: "-pNAME", "--port=NAME"): qlflash's ports 1 to 259 characters (USB0 with --simulate), a
// file name that is not empty, a wait of 1 to 86400 seconds (30 when not given), --list with no
// port, file or wait, never --verbose with --quiet nor --all with a port; the emulator's block
// size 2 to 65535, a signature and a version record with their codes, a power cut after byte 1
// or later, file names that are not empty.
#include "emulator/program_options.h"
#include "fuzz/fuzz_check.h"
#include "platform/text.h"
#include "tools/qlflash/options.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool IsArgument(const std::vector<std::string>& arguments, const std::string& value) {
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

// An argument of its own, or the end of one (an option with its value attached).
bool EndsAnArgument(const std::vector<std::string>& arguments, const std::string& value) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& argument) { return argument.ends_with(value); });
}

// Whether an option was given, in its short or long form (possibly abbreviated, or bundled).
bool Given(const std::vector<std::string>& arguments, char shortName, const std::string& longName) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        if (argument.size() >= 3 && argument.starts_with("--")) {
            const std::string name = argument.substr(2, argument.find('=') - 2);
            return longName.starts_with(name);
        }
        return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
               argument.find(shortName) != std::string::npos;
    });
}

void CheckQlflash(const std::vector<std::string>& arguments) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const qlflash::ParsedOptions parsed = qlflash::ParseOptions(views);
    if (!parsed.ok) {
        FUZZ_CHECK(!parsed.error.empty());
        return;
    }
    const qlflash::Options& options = parsed.options;
    if (options.help || options.version) return;
    for (const auto& port : options.ports) {
        const std::size_t chars = platform::FromUtf8(port).size();
        FUZZ_CHECK(chars >= 1 && chars <= qlflash::kMaxPortNameChars);
        FUZZ_CHECK(EndsAnArgument(arguments, port));
        if (options.simulate) FUZZ_CHECK(port == "USB0");
    }
    if (options.file) {
        FUZZ_CHECK(!options.file->empty());
        FUZZ_CHECK(EndsAnArgument(arguments, *options.file));
    }
    FUZZ_CHECK(options.waitSeconds >= 1 && options.waitSeconds <= qlflash::kMaxWaitSeconds);
    if (!Given(arguments, 'w', "wait")) FUZZ_CHECK(options.waitSeconds == qlflash::kDefaultWaitSeconds);
    if (options.list) {
        FUZZ_CHECK(options.ports.empty() && !options.file && options.waitSeconds == qlflash::kDefaultWaitSeconds);
    }
    FUZZ_CHECK(!(options.verbose && options.quiet));
    FUZZ_CHECK(!(options.all && !options.ports.empty()));
    if (options.simulate) FUZZ_CHECK(Given(arguments, 's', "simulate"));
    if (options.list) FUZZ_CHECK(Given(arguments, 'l', "list"));
    if (options.json) FUZZ_CHECK(Given(arguments, '\0', "json"));
}

void CheckEmulator(const std::vector<std::string>& arguments) {
    emulator::ProgramOptions options;
    std::string error;
    if (!emulator::ParseProgramOptions(arguments, options, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    const emulator::PcuConfig& device = options.device;
    FUZZ_CHECK(device.blockSize >= 2);
    FUZZ_CHECK(device.records.size() == 2);
    FUZZ_CHECK(device.records[0][0] == 0x11);
    FUZZ_CHECK(device.records[1][0] == 0x41 || device.records[1][0] == 0x13);
    if (device.powerCut) FUZZ_CHECK(device.powerCut->afterByte >= 1);
    if (options.flashOut) FUZZ_CHECK(!options.flashOut->empty() && IsArgument(arguments, *options.flashOut));
    if (options.traceFile) FUZZ_CHECK(!options.traceFile->empty() && IsArgument(arguments, *options.traceFile));
    if (options.help) FUZZ_CHECK(IsArgument(arguments, "--help"));
    if (options.version) FUZZ_CHECK(IsArgument(arguments, "--version") || IsArgument(arguments, "-V"));
    if (options.echo) FUZZ_CHECK(IsArgument(arguments, "--echo"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    if (size == 0) arguments.clear();
    CheckQlflash(arguments);
    CheckEmulator(arguments);
    return 0;
}
