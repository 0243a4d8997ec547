// qlflash's command line: what each argument list parses to, and the usage errors.
#include "tools/qlflash/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {
namespace {

using Args = std::vector<std::string_view>;
using Strings = std::vector<std::string>;

// Wraps ParseOptions so a case can leave out the environment port; the default nullopt stands for
// the variable not being set, while an empty string is a separate case that also leaves the ports
// empty.
ParsedOptions Parse(const Args& args, std::optional<std::string> environmentPort = std::nullopt) {
    return ParseOptions(args, std::move(environmentPort));
}

// Copies the string_view arguments into std::strings before printing, so that SCOPED_TRACE shows
// the whole argument list of the failing case as quoted strings.
std::string Shown(const Args& args) { return testing::PrintToString(Strings(args.begin(), args.end())); }

// An empty argument list must leave every field at its default: no ports, no file, every flag off,
// no log or trace file, and a wait of 30 seconds.
TEST(QlflashOptionsTest, NoArguments_FirstAdapterBuiltInImageThirtySeconds) {
    const auto parsed = Parse({});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const Options& options = parsed.options;
    EXPECT_TRUE(options.ports.empty());
    EXPECT_FALSE(options.file.has_value());
    EXPECT_FALSE(options.all || options.simulate || options.list || options.help || options.version);
    EXPECT_FALSE(options.json || options.verbose || options.quiet);
    EXPECT_FALSE(options.logFile.has_value() || options.traceFile.has_value());
    EXPECT_EQ(options.waitSeconds, 30u);
}

// Each case lists only the ports, file and wait it expects, so a field the arguments never touch
// must keep its default, e.g. waitSeconds stays 30 whenever -w is absent.
TEST(QlflashOptionsTest, ShortLongAndEqualsForms_LandInTheSameFields) {
    struct Case {
        Args args;
        Strings ports;
        std::optional<std::string> file;
        std::uint32_t waitSeconds;
    };
    // Ports build up in the order they are given, e.g. "-p pts/3 --port=ttyUSB10 -p USB1" gives
    // three entries in that order. A lone positional argument fills file, and after "--" even
    // "-odd.qfu" is taken as the file rather than as an option.
    const std::vector<Case> cases{
        {{"--port", "ttyUSB0"}, {"ttyUSB0"}, {}, 30},
        {{"-p", "ttyUSB0"}, {"ttyUSB0"}, {}, 30},
        {{"-pttyUSB0"}, {"ttyUSB0"}, {}, 30},
        {{"--port=ttyUSB0"}, {"ttyUSB0"}, {}, 30},
        {{"--po=ttyUSB0"}, {"ttyUSB0"}, {}, 30},  // an unambiguous abbreviation
        {{"--port", "/dev/serial/by-id/usb-Quelo_Link_0001-if00-port0"},
         {"/dev/serial/by-id/usb-Quelo_Link_0001-if00-port0"},
         {},
         30},
        {{"-p", "pts/3", "--port=ttyUSB10", "-p", "USB1"}, {"pts/3", "ttyUSB10", "USB1"}, {}, 30},
        {{"--file", "fw.qfu", "-w", "20"}, {}, "fw.qfu", 20},
        {{"-f", "fw.qfu", "--wait=86400"}, {}, "fw.qfu", 86400},
        {{"fw.qfu"}, {}, "fw.qfu", 30},                                // the file as an argument
        {{"-p", "COM3", "--", "-odd.qfu"}, {"COM3"}, "-odd.qfu", 30},  // "--" ends the options
        {{"--file", "--port"}, {}, "--port", 30},                      // a value may look like an option
        {{"fw.qfu", "-w5"}, {}, "fw.qfu", 5},                          // options after the file
    };
    // ASSERT_TRUE returns from the whole test, so once a case fails to parse, the cases after it
    // are not checked.
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        SCOPED_TRACE(Shown(c.args));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.ports, c.ports);
        EXPECT_EQ(parsed.options.file, c.file);
        EXPECT_EQ(parsed.options.waitSeconds, c.waitSeconds);
    }
}

// Each case names the one member pointer it should set. The loop below then checks all eight
// flags, so an option that also sets some other flag fails.
TEST(QlflashOptionsTest, Flags_SetTheirOwnFieldAlone) {
    struct Case {
        Args args;
        bool Options::*flag;
    };
    const std::vector<Case> cases{
        {{"-a"}, &Options::all},      {{"--all"}, &Options::all},
        {{"-s"}, &Options::simulate}, {{"--simulate"}, &Options::simulate},
        {{"-l"}, &Options::list},     {{"--list"}, &Options::list},
        {{"-h"}, &Options::help},     {{"--help"}, &Options::help},
        {{"-V"}, &Options::version},  {{"--version"}, &Options::version},
        {{"-v"}, &Options::verbose},  {{"--verbose"}, &Options::verbose},
        {{"-q"}, &Options::quiet},    {{"--quiet"}, &Options::quiet},
        {{"--json"}, &Options::json},
    };
    // These are the flags compared for every case; a flag missing from this list is never checked
    // for staying false.
    const std::vector<bool Options::*> flags{&Options::all,     &Options::simulate, &Options::list,  &Options::help,
                                             &Options::version, &Options::verbose,  &Options::quiet, &Options::json};
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        SCOPED_TRACE(Shown(c.args));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        // `.*flag` reads the member through its pointer, and `flag == c.flag` is true only for the
        // case's own flag, so every other flag must read false.
        for (const auto flag : flags) EXPECT_EQ(parsed.options.*flag, flag == c.flag);
    }
}

// "-" is kept as given in traceFile, and --json and -v in the same list leave the two file fields
// alone.
TEST(QlflashOptionsTest, LogAndTrace_TakeAFileOrDashForTheErrorStream) {
    const auto parsed = Parse({"--log", "run.log", "--trace=-", "--json", "-v"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.logFile, "run.log");
    EXPECT_EQ(parsed.options.traceFile, "-");
    EXPECT_TRUE(parsed.options.json);
}

// The environment port is used only when no --port is given and none of --all, --list or
// --simulate is set; an empty value counts as no port at all.
TEST(QlflashOptionsTest, EnvironmentPort_IsThePortOnlyWhenNoneIsGiven) {
    EXPECT_EQ(Parse({}, "ttyUSB3").options.ports, Strings{"ttyUSB3"});
    EXPECT_EQ(Parse({"-p", "pts/1"}, "ttyUSB3").options.ports, Strings{"pts/1"});
    EXPECT_TRUE(Parse({"--all"}, "ttyUSB3").options.ports.empty());
    EXPECT_TRUE(Parse({"--list"}, "ttyUSB3").options.ports.empty());
    EXPECT_TRUE(Parse({}, "").options.ports.empty());
    // A simulation has its own port, whatever the variable says.
    const auto simulated = Parse({"--simulate"}, "ttyUSB3");
    ASSERT_TRUE(simulated.ok) << simulated.error;
    // With --simulate, ports must stay empty even though the variable names ttyUSB3.
    EXPECT_TRUE(simulated.options.ports.empty());
}

// Each case only requires errorPart to appear somewhere in the error, so the message may carry
// more words around that part.
TEST(QlflashOptionsTest, UsageErrors_SayWhatIsWrong) {
    // The 18-character prefix plus 242 'x' characters makes 260, one more than the 259-character
    // limit the expected error names.
    static const std::string kLongPath = "/dev/serial/by-id/" + std::string(242, 'x');  // 260 characters
    struct Case {
        Args args;
        std::string errorPart;
    };
    // The cases cover unknown options, including ones inside short groups such as -sqx, values
    // given to flags, a second positional argument, missing or empty values, repeated single-value
    // options, and combinations that exclude each other. For --wait they also cover values that
    // are not a whole number from 1 to 86400: 0, a sign, a fraction, 86401 and a 20-digit number
    // all fail.
    const std::vector<Case> cases{
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=3"}, "unknown option --bogus=3"},
        {{"-x"}, "unknown option -x"},
        {{"--simulate", "-xv"}, "unknown option -x"},  // inside a group of short options
        {{"--port=USB0", "-vx"}, "unknown option -x"},
        {{"-sqx"}, "unknown option -x"},
        {{"--list=yes"}, "--list takes no value"},
        {{"--json=1"}, "--json takes no value"},
        {{"a.qfu", "b.qfu"}, "unexpected argument b.qfu"},
        {{"-f", "a.qfu", "b.qfu"}, "unexpected argument b.qfu"},
        {{"--port"}, "--port needs a value"},
        {{"-p"}, "--port needs a value"},
        {{"--simulate", "--file"}, "--file needs a value"},
        {{"--wait"}, "--wait needs a value"},
        {{"--log"}, "--log needs a value"},
        {{"--trace"}, "--trace needs a value"},
        {{"--port", ""}, "--port needs a port name"},
        {{"--port", kLongPath}, "longer than 259 characters"},
        {{"--file", "a", "--file", "b"}, "--file is given more than once"},
        {{"--file", ""}, "--file needs a file name"},
        {{"--log", "a", "--log", "b"}, "--log is given more than once"},
        {{"--trace", ""}, "--trace needs a file name"},
        {{"--wait", "5", "--wait", "5"}, "--wait is given more than once"},
        {{"--wait", "0"}, "--wait takes a whole number of seconds"},
        {{"--wait", "-3"}, "--wait takes a whole number of seconds"},
        {{"--wait", "+3"}, "--wait takes a whole number of seconds"},
        {{"--wait", "2.5"}, "--wait takes a whole number of seconds"},
        {{"--wait", "ten"}, "--wait takes a whole number of seconds"},
        {{"--wait", ""}, "--wait takes a whole number of seconds"},
        {{"--wait", "86401"}, "--wait takes a whole number of seconds"},
        {{"--wait", "99999999999999999999"}, "--wait takes a whole number of seconds"},
        {{"--simulate", "--port", "ttyUSB0"}, "--simulate has the one port USB0"},
        {{"--simulate", "--port", "usb0"}, "--simulate has the one port USB0"},
        {{"--list", "--port", "USB0"}, "--list takes no other option"},
        {{"--list", "--wait", "3"}, "--list takes no other option"},
        {{"--list", "--json"}, "--list takes no other option"},
        {{"-v", "-q"}, "--verbose and --quiet exclude each other"},
        {{"--all", "-p", "USB0"}, "--all and --port exclude each other"},
    };
    for (const auto& c : cases) {
        const auto parsed = Parse(c.args);
        SCOPED_TRACE(Shown(c.args));
        // EXPECT rather than ASSERT, so every case is run and each failure is reported under its
        // own trace.
        EXPECT_FALSE(parsed.ok);
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
    }
}

// The first parse fails after it has read "-p pts/1". If its parsing state carried over, the
// second parse would begin partway into its list or keep pts/1, so the ports must come out as
// exactly {"pts/2"}.
TEST(QlflashOptionsTest, ParsedTwice_TheSecondParseStartsAfresh) {
    // getopt keeps its place between calls; each parse must begin at the first argument.
    ASSERT_FALSE(Parse({"-p", "pts/1", "--bogus"}).ok);
    const auto parsed = Parse({"-p", "pts/2"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.ports, Strings{"pts/2"});
}

// `rfind(header, 0) == 0` holds only if the usage text begins with that header line.
TEST(QlflashOptionsTest, UsageText_ShowsEveryOptionInBothFormsAndEveryExitStatus) {
    const std::string usage = UsageText();
    EXPECT_EQ(usage.rfind("Usage: qlflash [OPTION]... [FILE]\n", 0), 0u);
    for (const char* option :
         {"-p, --port NAME", "-a, --all", "-f, --file FILE", "-w, --wait SECONDS", "-l, --list", "-s, --simulate",
          "--log FILE", "--trace FILE", "--json", "-v, --verbose", "-q, --quiet", "-h, --help", "-V, --version"}) {
        // Each option is looked for with two leading spaces, so it must appear as an indented
        // entry, not merely somewhere in the text.
        EXPECT_NE(usage.find(std::string("  ") + option), std::string::npos) << option;
    }
    // Each exit status must start a line indented by two spaces: 0 through 5, then 130.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  130 "}) {
        EXPECT_NE(usage.find(status), std::string::npos) << status;
    }
}

}  // namespace
}  // namespace qlflash
