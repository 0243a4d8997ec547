// qlflash as a workshop runs it: its options and exit statuses, several devices at once, the
// wire trace held against the bytes the device saw, the JSON lines and the log read back, the
// reasons a port does not open, and interrupts. The devices are emulator programs on
// pseudo-terminals; every wait has a generous limit.
#include "support/captured_text.h"
#include "support/emulator_process.h"
#include "support/qlflash_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

namespace {

using namespace testing_support;
using Json = nlohmann::json;

const std::string kVersionA16 = "KORVA MultiCopter PCU, F/W Version A16";
const std::string kTryHelp = "Try 'qlflash --help' for more information.\n";

// The project's version as the emulator, built from the same project, prints it.
std::string ProjectVersion() {
    EmulatorProcess emulator;
    if (!emulator.Start({"--version"})) return {};
    const auto line = emulator.ReadLine();
    const std::string prefix = "ql-pcu-emulator ";
    return line && line->rfind(prefix, 0) == 0 ? line->substr(prefix.size()) : std::string();
}

// A pseudo-terminal name that this machine does not have.
std::string AbsentPtyName() {
    for (int number = 999;; ++number) {
        const std::string name = "pts/" + std::to_string(number);
        if (access(("/dev/" + name).c_str(), F_OK) != 0) return name;
    }
}

bool HasLineEndingWith(const std::string& text, const std::string& end) {
    for (const auto& line : LinesOf(text)) {
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
}

// The text's lines as JSON values; a line that is no JSON is a discarded value.
std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> values;
    for (const auto& line : LinesOf(text)) values.push_back(Json::parse(line, nullptr, false));
    return values;
}

// `a` is a proper prefix of `b`, not empty.
bool ProperNonEmptyPrefix(const Bytes& a, const Bytes& b) {
    return !a.empty() && a.size() < b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// An emulated PCU on a pseudo-terminal, off until told, that writes its flash and every byte on
// its line (its own trace) to files when it quits.
class PtyDevice {
public:
    testing::AssertionResult Start(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--flash-out", m_flash.Path(), "--trace", m_trace.Path()});
        if (!m_emulator.Start(options)) return testing::AssertionFailure() << "the emulator did not start";
        const auto first = m_emulator.ReadLine();
        const std::string prefix = "PTY /dev/";
        if (!first || first->rfind(prefix, 0) != 0) {
            return testing::AssertionFailure() << "the emulator named no port: " << (first ? *first : "no output");
        }
        m_port = first->substr(prefix.size());
        return testing::AssertionSuccess();
    }

    const std::string& Port() const { return m_port; }
    bool PowerOn() { return m_emulator.Command("on"); }

    // Ends the emulator, which writes its flash and its trace.
    testing::AssertionResult Quit() {
        m_emulator.Command("quit");
        const int status = m_emulator.AwaitExit();
        if (status != 0)
            return testing::AssertionFailure() << "the emulator on " << m_port << " exited with " << status;
        return testing::AssertionSuccess();
    }
    Bytes Flash() const { return m_flash.Read(); }
    std::string Trace() const { return m_trace.Text(); }

private:
    TempFile m_flash{"flash.bin"};
    TempFile m_trace{"device_trace.txt"};
    EmulatorProcess m_emulator;
    std::string m_port;
};

// Runs qlflash and powers every device on once qlflash has its port open (a greeting before that
// would be flushed away with the port's old input); `whileRunning` then runs beside it.
ProgramRun RunPoweringOn(const std::vector<PtyDevice*>& devices, const std::vector<std::string>& arguments,
                         const Launch& launch = {}, const std::function<void(QlflashProcess&)>& whileRunning = {}) {
    QlflashProcess program;
    if (!program.Start(arguments, launch)) {
        ADD_FAILURE() << "qlflash did not start";
        return {};
    }
    for (PtyDevice* device : devices) {
        // A line for a person: on the output, or on the error stream with --json; prefixed by
        // the port when there are several.
        const std::string ready = device->Port() + " standby ready.";
        EXPECT_TRUE(program.Await([&](const ProgramRun& run) {
            return HasLineEndingWith(run.output, ready) || HasLineEndingWith(run.errors, ready);
        })) << ready
            << " never came:\n"
            << program.SoFar().output << program.SoFar().errors;
        EXPECT_TRUE(device->PowerOn());
    }
    if (whileRunning) whileRunning(program);
    return program.Finish();
}

// --- The command line ------------------------------------------------------------------------

// A directory of the test's own, removed at the end, holding a three-block upgrade file whose
// name starts with a dash.
class DashFileDirectory {
public:
    DashFileDirectory() {
        std::string pattern = testing::TempDir() + "qlflash_test_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        m_path = pattern;
        std::ofstream file(m_path + "/" + kFileName, std::ios::binary);
        const Bytes bytes = ThreeBlockFile();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        m_ok = static_cast<bool>(file);
    }
    ~DashFileDirectory() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    DashFileDirectory(const DashFileDirectory&) = delete;
    DashFileDirectory& operator=(const DashFileDirectory&) = delete;

    static constexpr char kFileName[] = "-v.qfu";
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_ok = false;
};

struct CommandCase {
    std::string what;
    std::vector<std::string> arguments;
    int exitCode = 0;
    Launch launch;
    std::optional<std::string> output;     // all it prints, when given
    std::vector<std::string> outputLines;  // lines it prints, in this order
    std::vector<std::string> outputLacks;  // lines it must not print
    std::optional<std::string> errors;     // all it says on the error stream, when given
    std::vector<std::string> errorsHold;   // parts of what it says there
};

TEST(QlflashCommandLineTest, OptionsAndExitStatuses_AsTheHelpTellsThem) {
    const std::string version = ProjectVersion();
    ASSERT_FALSE(version.empty());
    DashFileDirectory directory;
    ASSERT_TRUE(directory.Ok());
    const std::string absent = AbsentPtyName();
    const std::vector<std::string> whole{"USB0 standby ready.", "ESC connected.", kVersionA16, "Writing...",
                                         "Completed."};
    const std::string fiveBlocks = "block 1/5\nblock 2/5\nblock 3/5\nblock 4/5\nblock 5/5\n";

    std::vector<CommandCase> cases;
    const auto add = [&](std::string what, std::vector<std::string> arguments, int exitCode) -> CommandCase& {
        CommandCase& c = cases.emplace_back();
        c.what = std::move(what);
        c.arguments = std::move(arguments);
        c.exitCode = exitCode;
        return c;
    };
    // Nothing on the output; the message, then where to look.
    const auto usageError = [&](std::string what, std::vector<std::string> arguments,
                                const std::string& message) -> CommandCase& {
        CommandCase& c = add(std::move(what), std::move(arguments), 2);
        c.output = "";
        c.errors = "qlflash: " + message + "\n" + kTryHelp;
        return c;
    };
    // The whole built-in image written into the simulated device.
    const auto simulated = [&](std::string what, std::vector<std::string> arguments) -> CommandCase& {
        CommandCase& c = add(std::move(what), std::move(arguments), 0);
        c.outputLines = whole;
        c.errors = fiveBlocks;
        return c;
    };

    for (const char* option : {"-h", "--help"}) {
        CommandCase& c = add(option, {option}, 0);
        c.outputLines = {"Usage: qlflash [OPTION]... [FILE]"};
        c.errors = "";
    }
    for (const char* option : {"-V", "--version"}) {
        CommandCase& c = add(option, {option}, 0);
        c.output = "qlflash " + version + "\n";
        c.errors = "";
    }
    simulated("--port=", {"--port=USB0", "--simulate"});
    simulated("--port", {"--port", "USB0", "--simulate"});
    simulated("-p and -s", {"-pUSB0", "-s"});
    simulated("--simulate", {"--simulate"});
    {
        CommandCase& c =
            add("-- then a file whose name starts with a dash", {"--simulate", "--", DashFileDirectory::kFileName}, 0);
        c.launch.directory = directory.Path();
        c.outputLines = {"Upgrade file selected.", "USB0 standby ready.", "Completed."};
        c.outputLacks = {"Block 1 of 3: sent."};  // not taken for -v
        c.errors = "block 1/3\nblock 2/3\nblock 3/3\n";
    }
    usageError("that file without --", {"--simulate", DashFileDirectory::kFileName}, "unknown option -.")
        .launch.directory = directory.Path();
    usageError("unknown long option", {"--foo"}, "unknown option --foo");
    usageError("unknown short option", {"-x"}, "unknown option -x");
    usageError("unknown short option first in a group", {"--simulate", "-xv"}, "unknown option -x");
    usageError("that after a long option with its value", {"--port=USB0", "-xv"}, "unknown option -x");
    usageError("a value for an option without one", {"--simulate=yes"}, "--simulate takes no value");
    usageError("missing value", {"--port"}, "--port needs a value");
    usageError("missing value of a short option", {"--simulate", "-w"}, "--wait needs a value");
    usageError("no wait", {"--wait", "0"}, "--wait takes a whole number of seconds from 1 to 86400, not 0");
    usageError("verbose and quiet", {"--verbose", "--quiet"}, "--verbose and --quiet exclude each other");
    usageError("all and a port", {"--all", "--port", "X"}, "--all and --port exclude each other");
    usageError("list and a file", {"--list", "--file", "F"}, "--list takes no other option but --simulate and --quiet");
    {
        CommandCase& c = add("QLFLASH_PORT without --port", {"--wait", "1"}, 5);
        c.launch.environment = {"QLFLASH_PORT=" + absent};
        c.outputLines = {"Can not open " + absent + "."};
        c.errorsHold = {"qlflash: cannot open port " + absent + ": there is no such port"};
    }
    simulated("--port before QLFLASH_PORT", {"--port", "USB0", "--simulate"}).launch.environment = {"QLFLASH_PORT=" +
                                                                                                    absent};
    {
        CommandCase& c = add("a wait too short for the update", {"--simulate", "--wait", "1"}, 3);
        c.outputLacks = {"Completed."};
        c.errorsHold = {"qlflash: ", " within 1 s"};
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = RunQlflash(c.arguments, c.launch);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        if (c.output) {
            EXPECT_EQ(run.output, *c.output);
        }
        EXPECT_TRUE(InOrder(run.output, c.outputLines)) << run.output;
        for (const auto& line : c.outputLacks) EXPECT_FALSE(InOrder(run.output, {line})) << line << "\n" << run.output;
        if (c.errors) {
            EXPECT_EQ(run.errors, *c.errors);
        }
        for (const auto& part : c.errorsHold) EXPECT_TRUE(Contains(run.errors, part)) << part << "\n" << run.errors;
    }
}

TEST(QlflashCommandLineTest, PortFromTheEnvironment_UpdatesTheDeviceThere) {
    PtyDevice device;
    ASSERT_TRUE(device.Start());
    Launch launch;
    launch.environment = {"QLFLASH_PORT=" + device.Port()};
    const auto run = RunPoweringOn({&device}, {"--wait", "30"}, launch);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_TRUE(InOrder(run.output, {device.Port() + " standby ready.", "ESC connected.", "Completed."})) << run.output;
    ASSERT_TRUE(device.Quit());
    EXPECT_EQ(device.Flash(), BuiltInImageBlocks());
}

// --- Several devices at once -----------------------------------------------------------------

TEST(QlflashSeveralPortsTest, ThreeDevicesOneRefusing_EachLineCarriesItsPortAndTheWorstStatusIsTheExit) {
    // The middle one refuses its third block (the emulator counts from 0) four times: "Failed.".
    const std::vector<std::vector<std::string>> options{{}, {"--refuse", "2:4"}, {}};
    const std::vector<std::string> verdicts{"completed", "failed", "completed"};
    std::vector<std::unique_ptr<PtyDevice>> devices;
    std::vector<PtyDevice*> pointers;
    std::vector<std::string> arguments;
    std::vector<std::string> ports;
    for (const auto& deviceOptions : options) {
        devices.push_back(std::make_unique<PtyDevice>());
        ASSERT_TRUE(devices.back()->Start(deviceOptions));
        pointers.push_back(devices.back().get());
        ports.push_back(devices.back()->Port());
        arguments.insert(arguments.end(), {"-p", ports.back()});
    }
    arguments.insert(arguments.end(), {"--wait", "60"});

    const auto run = RunPoweringOn(pointers, arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;

    const auto ownPort = [&](const std::string& line, const std::string& before) {
        return std::any_of(ports.begin(), ports.end(),
                           [&](const std::string& port) { return line.rfind(before + port + ": ", 0) == 0; });
    };
    // The lines of the updates, each with its port, then the table: a heading and a row a port.
    const auto lines = LinesOf(run.output);
    const auto heading =
        std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("PORT ", 0) == 0; });
    ASSERT_NE(heading, lines.end()) << run.output;
    for (auto line = lines.begin(); line != heading; ++line) EXPECT_TRUE(ownPort(*line, "")) << *line;
    ASSERT_EQ(static_cast<std::size_t>(lines.end() - heading), ports.size() + 1) << run.output;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string& port = ports[i];
        EXPECT_TRUE(InOrder(
            run.output, {port + ": " + port + " standby ready.", port + ": ESC connected.", port + ": " + kVersionA16,
                         port + ": " + (verdicts[i] == "completed" ? "Completed." : "Failed.")}))
            << run.output;
        std::istringstream row(heading[static_cast<std::ptrdiff_t>(i) + 1]);
        std::string rowPort;
        std::string rowVerdict;
        row >> rowPort >> rowVerdict;
        EXPECT_EQ(rowPort, port);
        EXPECT_EQ(rowVerdict, verdicts[i]) << port;
    }
    // The error stream: the block lines and the message, each with its port too.
    for (const auto& line : LinesOf(run.errors)) EXPECT_TRUE(ownPort(line, "") || ownPort(line, "qlflash: ")) << line;
    EXPECT_TRUE(Contains(run.errors, "qlflash: " + ports[1] + ": the update failed")) << run.errors;

    const Bytes image = BuiltInImageBlocks();
    ASSERT_FALSE(image.empty());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        ASSERT_TRUE(devices[i]->Quit());
        if (verdicts[i] == "completed") {
            EXPECT_EQ(devices[i]->Flash(), image) << ports[i];
        } else {
            EXPECT_TRUE(ProperNonEmptyPrefix(devices[i]->Flash(), image)) << ports[i];
        }
    }
}

// --- The wire trace --------------------------------------------------------------------------

struct WireBytes {
    Bytes out;      // written by qlflash
    Bytes in;       // read by it: the device's bytes
    Bytes echo;     // read by it and shown in parentheses: the line's echo of its own
    Bytes everyIn;  // read by it, echo or not, in order
};

// qlflash's --trace: a "#" heading, then "<ms>.<µs> ms  <port>  out|in  XX (XX) ..." a read or write.
testing::AssertionResult ReadQlflashTrace(const std::string& text, const std::string& port, WireBytes& bytes) {
    static const std::regex kByte("(\\()?([0-9A-F]{2})(\\))?");
    const auto lines = LinesOf(text);
    if (lines.empty() || lines.front().rfind("# ", 0) != 0) return testing::AssertionFailure() << "no heading";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::istringstream line(lines[i]);
        std::string time;
        std::string unit;
        std::string linePort;
        std::string direction;
        line >> time >> unit >> linePort >> direction;
        if (time.find('.') == std::string::npos || unit != "ms" || linePort != port ||
            (direction != "out" && direction != "in")) {
            return testing::AssertionFailure() << "not a trace line: " << lines[i];
        }
        for (std::string token; line >> token;) {
            std::smatch parts;
            if (!std::regex_match(token, parts, kByte) || parts[1].matched != parts[3].matched ||
                (direction == "out" && parts[1].matched)) {
                return testing::AssertionFailure() << "not a byte: " << token << " in " << lines[i];
            }
            const auto value = static_cast<std::uint8_t>(std::stoul(parts[2].str(), nullptr, 16));
            if (direction == "out") {
                bytes.out.push_back(value);
                continue;
            }
            (parts[1].matched ? bytes.echo : bytes.in).push_back(value);
            bytes.everyIn.push_back(value);
        }
    }
    return testing::AssertionSuccess();
}

// The emulator's --trace: "<µs> in|out <hex byte>" a line; in: from the PC.
testing::AssertionResult ReadDeviceTrace(const std::string& text, Bytes& received, Bytes& sent) {
    for (const auto& entry : LinesOf(text)) {
        std::istringstream line(entry);
        std::uint64_t time = 0;
        std::string direction;
        std::string hex;
        if (!(line >> time >> direction >> hex) || hex.size() != 2 || (direction != "in" && direction != "out")) {
            return testing::AssertionFailure() << "not a device trace line: " << entry;
        }
        (direction == "in" ? received : sent).push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    return testing::AssertionSuccess();
}

TEST(QlflashWireTraceTest, TraceOfAWholeUpdate_HoldsTheBytesTheDeviceReceivedAndSent) {
    // Without an echo every byte read is the device's; with one, the line's echo of each byte
    // written comes back too and is told apart.
    for (const bool echo : {false, true}) {
        SCOPED_TRACE(echo ? "the line echoes" : "no echo");
        PtyDevice device;
        ASSERT_TRUE(device.Start(echo ? std::vector<std::string>{"--echo"} : std::vector<std::string>{}));
        TempFile trace("wire_trace.txt");
        const auto run = RunPoweringOn({&device}, {"-p", device.Port(), "--trace", trace.Path(), "--wait", "30"});
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        ASSERT_TRUE(device.Quit());

        WireBytes wire;
        ASSERT_TRUE(ReadQlflashTrace(trace.Text(), device.Port(), wire));
        Bytes received;
        Bytes sent;
        ASSERT_TRUE(ReadDeviceTrace(device.Trace(), received, sent));
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(wire.out, received);
        EXPECT_EQ(wire.everyIn, sent);
        if (echo) {
            EXPECT_EQ(wire.echo, wire.out);
        } else {
            EXPECT_TRUE(wire.echo.empty());
            EXPECT_EQ(wire.in, sent);
        }
    }
}

TEST(QlflashWireTraceTest, TraceToDash_GoesToTheErrorStreamAlone) {
    const auto run = RunQlflash({"--simulate", "--trace", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const auto errors = LinesOf(run.errors);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("# ", 0), 0u) << errors.front();
    const auto hasLine = [](const std::vector<std::string>& lines, const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return Contains(line, part); });
    };
    EXPECT_TRUE(hasLine(errors, " ms  USB0  out  ")) << run.errors;
    EXPECT_TRUE(hasLine(errors, " ms  USB0  in   ")) << run.errors;
    EXPECT_FALSE(hasLine(LinesOf(run.output), " ms  USB0  ")) << run.output;
    EXPECT_TRUE(InOrder(run.output, {"ESC connected.", "Completed."})) << run.output;
}

// --- JSON lines ------------------------------------------------------------------------------

// Every value is an object with a type; every one but the summary has the time and `port`.
void ExpectEveryLineAnEventObject(const std::vector<Json>& objects, const std::string& port) {
    for (const auto& object : objects) {
        ASSERT_TRUE(object.is_object()) << object.dump();
        ASSERT_TRUE(object.contains("type") && object["type"].is_string()) << object.dump();
        if (object["type"] == "summary") continue;
        EXPECT_TRUE(object.contains("time_ms") && object["time_ms"].is_number_integer()) << object.dump();
        EXPECT_EQ(object.value("port", ""), port) << object.dump();
    }
}

// Whether objects of these types (with this block, when one is given) come in this order.
bool TypesInOrder(const std::vector<Json>& objects, const std::vector<std::pair<std::string, int>>& expected) {
    auto at = objects.begin();
    for (const auto& [type, block] : expected) {
        at = std::find_if(at, objects.end(), [&](const Json& object) {
            return object.value("type", "") == type && (block == 0 || object.value("block", 0) == block);
        });
        if (at == objects.end()) return false;
        ++at;
    }
    return true;
}

TEST(QlflashJsonLinesTest, SimulatedUpdate_EveryLineAnObjectEveryBlockAndACompletedSummary) {
    const auto run = RunQlflash({"--json", "--simulate", "--wait", "30"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const auto objects = JsonLines(run.output);
    ASSERT_GE(objects.size(), 2u) << run.output;
    ExpectEveryLineAnEventObject(objects, "USB0");
    if (HasFatalFailure()) return;

    const Json& summary = objects.back();
    ASSERT_EQ(summary["type"], "summary") << summary.dump();
    EXPECT_EQ(summary.value("exit_code", -1), 0);
    ASSERT_TRUE(summary["devices"].is_array() && summary["devices"].size() == 1) << summary.dump();
    const Json& device = summary["devices"][0];
    EXPECT_EQ(device.value("port", ""), "USB0");
    EXPECT_EQ(device.value("verdict", ""), "completed");
    EXPECT_EQ(device.value("exit_code", -1), 0);
    EXPECT_EQ(device.value("version_before", ""), "A16");
    EXPECT_EQ(device.value("message", "?"), "");
    const int blocks = device.value("blocks", 0);
    ASSERT_GT(blocks, 0) << device.dump();
    EXPECT_EQ(device.value("blocks_written", -1), blocks);

    std::vector<std::pair<std::string, int>> expected{{"port_opened", 0}, {"connected", 0}, {"identified", 0}};
    for (int block = 1; block <= blocks; ++block) {
        expected.insert(expected.end(), {{"block_started", block}, {"block_accepted", block}});
    }
    expected.emplace_back("completed", 0);
    EXPECT_TRUE(TypesInOrder(objects, expected)) << run.output;
    const auto identified =
        std::find_if(objects.begin(), objects.end(), [](const Json& object) { return object["type"] == "identified"; });
    ASSERT_NE(identified, objects.end());
    EXPECT_EQ(identified->value("version", ""), "A16") << identified->dump();
    for (auto object = objects.begin(); object + 1 != objects.end(); ++object) {
        EXPECT_NE((*object)["type"], "summary") << "a summary before the end: " << object->dump();
    }

    // The lines for a person went to the error stream: the status lines, as the objects hold them.
    std::vector<std::string> statusLines;
    for (const auto& object : objects) {
        if (object["type"] == "status") statusLines.push_back(object.value("text", ""));
    }
    EXPECT_TRUE(InOrder(run.errors, statusLines)) << run.errors;
    EXPECT_TRUE(InOrder(run.errors, {"USB0 standby ready.", "ESC connected.", kVersionA16, "Completed."}))
        << run.errors;
}

TEST(QlflashJsonLinesTest, DeviceRefusingEveryTime_ErrorAndSummarySayFailedWithExitOne) {
    PtyDevice device;
    ASSERT_TRUE(device.Start({"--refuse", "0:100"}));
    const std::string port = device.Port();
    const auto run = RunPoweringOn({&device}, {"-p", port, "--json", "--wait", "30"});
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const auto objects = JsonLines(run.output);
    ASSERT_GE(objects.size(), 2u) << run.output;
    ExpectEveryLineAnEventObject(objects, port);
    if (HasFatalFailure()) return;

    EXPECT_TRUE(TypesInOrder(objects, {{"connected", 0}, {"block_started", 1}, {"block_refused", 1}, {"failed", 1}}))
        << run.output;
    const Json& summary = objects.back();
    ASSERT_EQ(summary["type"], "summary") << summary.dump();
    EXPECT_EQ(summary.value("exit_code", -1), 1);
    ASSERT_TRUE(summary["devices"].is_array() && summary["devices"].size() == 1) << summary.dump();
    const Json& result = summary["devices"][0];
    EXPECT_EQ(result.value("port", ""), port);
    EXPECT_EQ(result.value("verdict", ""), "failed");
    EXPECT_EQ(result.value("exit_code", -1), 1);
    EXPECT_EQ(result.value("blocks_written", -1), 0);
    const std::string message = result.value("message", "");
    EXPECT_TRUE(Contains(message, "the update failed")) << result.dump();

    // The message as an error object too (its port checked above with every other object's).
    const auto error =
        std::find_if(objects.begin(), objects.end(), [](const Json& object) { return object["type"] == "error"; });
    ASSERT_NE(error, objects.end()) << run.output;
    EXPECT_EQ(error->value("message", ""), message);
    EXPECT_TRUE(InOrder(run.errors, {"ESC connected.", "Failed."})) << run.errors;
    ASSERT_TRUE(device.Quit());
    EXPECT_TRUE(device.Flash().empty());
}

// --- The log ---------------------------------------------------------------------------------

TEST(QlflashLogFileTest, Log_EveryLineTimedWithItsPortStatusLinesAndEventsThenTheVerdict) {
    struct Case {
        std::string what;
        std::vector<std::string> emulatorOptions;  // none: --simulate
        bool onPty = false;
        int exitCode = 0;
        std::string verdict;
        std::vector<std::string> events;  // that come in this order
    };
    const std::vector<Case> cases{
        {"simulated, completes",
         {},
         false,
         0,
         "completed",
         {"event: port_opened", "event: connected", "event: identified {\"signature\":\"10:34\",\"version\":\"A16\"}",
          "event: block_accepted {\"block\":1,\"blocks\":5}", "event: block_accepted {\"block\":5,\"blocks\":5}",
          "event: completed {\"block\":5,\"blocks\":5}"}},
        {"on a pseudo-terminal, refused",
         {"--refuse", "0:100"},
         true,
         1,
         "failed",
         {"event: port_opened", "event: connected", "event: block_refused {\"block\":1,\"blocks\":5}",
          "event: failed {\"block\":1,\"blocks\":5}"}},
    };
    static const std::regex kLine(" *([0-9]+) ms  (\\S*)  (.+)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFile log("update.log");
        PtyDevice device;
        ProgramRun run;
        std::string port = "USB0";
        if (c.onPty) {
            ASSERT_TRUE(device.Start(c.emulatorOptions));
            port = device.Port();
            run = RunPoweringOn({&device}, {"-p", port, "--log", log.Path(), "--wait", "30"});
        } else {
            run = RunQlflash({"--simulate", "--log", log.Path(), "--wait", "30"});
        }
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;

        const auto lines = LinesOf(log.Text());
        ASSERT_GE(lines.size(), 3u) << log.Text();
        std::vector<std::string> ports;
        std::string texts;  // the lines without time and port, for InOrder
        for (const auto& line : lines) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(line, parts, kLine)) << line;
            ports.push_back(parts[2].str());
            texts += parts[3].str() + "\n";
        }
        const auto text = LinesOf(texts);
        // Every line of the update carries its port; the last, the program's status, none.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(ports[i], port) << lines[i];
        EXPECT_EQ(ports.back(), "") << lines.back();
        EXPECT_EQ(text.back(), "exit status " + std::to_string(c.exitCode));
        // Every status line the person saw, in the same order, and the events.
        std::vector<std::string> statusLines;
        for (const auto& line : LinesOf(run.output)) statusLines.push_back("status: " + line);
        ASSERT_FALSE(statusLines.empty());
        EXPECT_TRUE(InOrder(texts, statusLines)) << texts;
        EXPECT_TRUE(InOrder(texts, c.events)) << texts;
        // The verdict after every status line and event.
        const std::string& verdict = text[text.size() - 2];
        EXPECT_EQ(verdict.rfind("verdict: " + c.verdict, 0), 0u) << verdict;
        for (std::size_t i = 0; i + 2 < text.size(); ++i) EXPECT_NE(text[i].rfind("verdict: ", 0), 0u) << text[i];
    }
}

// --- Ports that do not open ------------------------------------------------------------------

// A pseudo-terminal of the test's own with nothing at its far end: a port that opens.
class TestPty {
public:
    TestPty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0 &&
            ptsname_r(m_master, name, sizeof name) == 0) {
            m_path = name;
        }
    }
    ~TestPty() {
        if (m_master >= 0) close(m_master);
    }
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool Ok() const { return m_path.rfind("/dev/", 0) == 0; }
    const std::string& Path() const { return m_path; }
    std::string Port() const { return m_path.substr(std::string("/dev/").size()); }

private:
    int m_master = -1;
    std::string m_path;
};

TEST(QlflashOpenErrorTest, PortThatDoesNotExist_ExitsFiveNamingThePortsThereAre) {
    const std::string port = AbsentPtyName();
    const auto run = RunQlflash({"-p", port, "--wait", "5"});
    EXPECT_EQ(run.exitCode, 5) << run.output << run.errors;
    // The ports this machine has are those --list names.
    const auto listing = RunQlflash({"--list", "-q"});
    ASSERT_EQ(listing.exitCode, 0) << listing.errors;
    std::string known;
    for (const auto& name : LinesOf(listing.output)) known += (known.empty() ? "" : ", ") + name;
    const std::string tail = known.empty() ? "; this machine has no ports to update through"
                                           : "; the ports here are " + known + " (qlflash --list tells more)";
    EXPECT_EQ(run.errors, "qlflash: cannot open port " + port + ": there is no such port" + tail + "\n");
}

TEST(QlflashOpenErrorTest, PortWithoutPermission_ExitsFiveSayingSoAndNamingTheDialoutGroup) {
    TestPty pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(chmod(pty.Path().c_str(), 0), 0);
    // Root opens it anyway: the program runs as nobody then.
    Launch launch;
    launch.unprivileged = true;
    const auto run = RunQlflash({"-p", pty.Port(), "--wait", "5"}, launch);
    ASSERT_FALSE(Contains(run.errors, "test: cannot start qlflash")) << run.errors;
    EXPECT_EQ(run.exitCode, 5) << run.output << run.errors;
    EXPECT_TRUE(Contains(run.errors, "qlflash: cannot open port " + pty.Port() + ": permission denied; "))
        << run.errors;
    EXPECT_TRUE(Contains(run.errors, "dialout group")) << run.errors;
}

TEST(QlflashOpenErrorTest, PortHeldByAnotherProcess_ExitsFiveSayingBusyAndNamingTheHolder) {
    // The two ways qlflash keeps others out of its port: the lock on the node, and the
    // terminal's exclusive mode (that root gets through but qlflash checks); and qlflash itself.
    enum class Holder { Lock, ExclusiveMode, Qlflash };
    for (const Holder holder : {Holder::Lock, Holder::ExclusiveMode, Holder::Qlflash}) {
        SCOPED_TRACE(holder == Holder::Lock ? "lock" : holder == Holder::ExclusiveMode ? "exclusive mode" : "qlflash");
        TestPty pty;
        ASSERT_TRUE(pty.Ok());
        int held = -1;
        QlflashProcess first;
        pid_t holderPid = getpid();
        if (holder == Holder::Qlflash) {
            ASSERT_TRUE(first.Start({"-p", pty.Port(), "--wait", "60"}));
            ASSERT_TRUE(first.AwaitOutputLine(pty.Port() + " standby ready.")) << first.SoFar().errors;
            holderPid = first.Pid();
        } else {
            held = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(holder == Holder::Lock ? flock(held, LOCK_EX | LOCK_NB) : ioctl(held, TIOCEXCL), 0);
        }

        const auto run = RunQlflash({"-p", pty.Port(), "--wait", "5"});
        EXPECT_EQ(run.exitCode, 5) << run.output << run.errors;
        EXPECT_TRUE(Contains(run.errors,
                             "qlflash: cannot open port " + pty.Port() + ": it is busy: another program holds it ("))
            << run.errors;
        EXPECT_TRUE(Contains(run.errors, "(pid " + std::to_string(holderPid) + ")")) << run.errors;
        if (holder == Holder::Qlflash) {
            EXPECT_TRUE(Contains(run.errors, "qlflash (pid " + std::to_string(holderPid) + ")")) << run.errors;
            // The first one kept its port through it and ends as told.
            ASSERT_TRUE(first.Signal(SIGTERM));
            EXPECT_EQ(first.Finish().exitCode, 130);
        } else {
            if (holder == Holder::ExclusiveMode) ioctl(held, TIOCNXCL);
            close(held);
        }
    }
}

// --- Interrupts ------------------------------------------------------------------------------

TEST(QlflashInterruptTest, SignalDuringTheDownload_Exits130SayingTheImageIsPartialAndToRunItAgain) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        PtyDevice device;
        // A slow flash keeps the download going long after its first block.
        ASSERT_TRUE(device.Start({"--flash-ms", "300"}));
        const auto run =
            RunPoweringOn({&device}, {"-p", device.Port(), "-v", "--wait", "60"}, {}, [&](QlflashProcess& program) {
                ASSERT_TRUE(program.AwaitOutputLine("Block 1 of 5: accepted.")) << program.SoFar().output;
                EXPECT_TRUE(program.Signal(signal));
            });
        EXPECT_EQ(run.exitCode, 130) << run.output << run.errors;
        EXPECT_FALSE(Contains(run.output, "Completed.")) << run.output;
        EXPECT_TRUE(Contains(run.errors, "qlflash: interrupted: the device holds a partial image (")) << run.errors;
        EXPECT_TRUE(Contains(run.errors, "blocks); run the update again")) << run.errors;
        ASSERT_TRUE(device.Quit());
        EXPECT_TRUE(ProperNonEmptyPrefix(device.Flash(), BuiltInImageBlocks()));
    }
}

// --- A wait too short ------------------------------------------------------------------------

// The device stays on line and takes block after block, only slower than --wait allows: the
// message must say so, not send the user to power a device that was never lost.
TEST(QlflashWaitTest, WaitRunningOutWhileTheDeviceTakesBlocks_TellsTheWaitNotALostDevice) {
    PtyDevice device;
    // Half a second a block: well inside the second of silence after which the link takes the
    // device for lost, and five blocks take longer than the wait.
    ASSERT_TRUE(device.Start({"--flash-ms", "500"}));
    const auto run = RunPoweringOn({&device}, {"-p", device.Port(), "--json", "--wait", "2"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    const auto objects = JsonLines(run.output);
    ASSERT_TRUE(TypesInOrder(objects, {{"connected", 0}, {"block_started", 1}})) << run.output;
    ASSERT_FALSE(TypesInOrder(objects, {{"off_line", 0}})) << run.output;
    EXPECT_FALSE(Contains(run.errors, "was lost")) << run.errors;
    EXPECT_TRUE(Contains(run.errors, "--wait")) << run.errors;
    ASSERT_TRUE(device.Quit());
}

}  // namespace
