/*
 * Turns the arguments after the program name into an Options record with getopt_long, copying them
 * into a C argument vector of its own first. Each option's value is checked as it is scanned, and
 * the first problem returns at once as a ParsedOptions error with ok false. After the scan,
 * leftover arguments become the upgrade file and the combinations of options are checked, except
 * when help or version is asked for. The port from the environment is taken only when nothing else
 * picks a port. UsageText holds the help text that main prints.
 */
#include "tools/qlflash/options.h"

#include "platform/text.h"

#include <charconv>
#include <getopt.h>

namespace qlflash {
namespace {

// ok stays false, so every early return through here carries only the message and an Options
// record that no caller should use.
ParsedOptions Fail(std::string error) {
    ParsedOptions parsed;
    parsed.error = std::move(error);
    return parsed;
}

// A whole number of seconds from 1 to kMaxWaitSeconds, digits only.
bool ParseWaitSeconds(std::string_view text, std::uint32_t& seconds) {
    // The first character is checked here, so an empty text or one that starts with a sign or a
    // space is refused before from_chars sees it.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters count as failure: "30s" parses 30, but end stops at the 's'. A number
    // past 32 bits makes from_chars report out of range, which is refused too.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    // Zero is refused, and "86401" parses but is over the limit; value only reaches seconds on
    // success, so a failed parse leaves the default in place.
    if (value < 1 || value > kMaxWaitSeconds) return false;
    seconds = value;
    return true;
}

// Long options without a short form.
enum : int { kOptionLog = 0x100, kOptionTrace, kOptionJson };

// The leading ':' makes getopt_long return ':' for a missing value instead of '?', so a missing
// value and an unknown option get different messages; a letter followed by ':' takes a value.
constexpr char kShortOptions[] = ":p:af:w:lshVvq";
// Each long option maps to its short letter, or to a value from 0x100 for those with none, so one
// switch case handles both spellings; the all-null entry ends the table for getopt_long, and
// NameOf skips it.
const struct option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"all", no_argument, nullptr, 'a'},
    {"file", required_argument, nullptr, 'f'},
    {"wait", required_argument, nullptr, 'w'},
    {"list", no_argument, nullptr, 'l'},
    {"simulate", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"log", required_argument, nullptr, kOptionLog},
    {"trace", required_argument, nullptr, kOptionTrace},
    {"json", no_argument, nullptr, kOptionJson},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, for a message about it.
std::string Written(char** argv, int index) { return index > 0 ? argv[index - 1] : ""; }

// "--name=value".
bool GivesAValue(const std::string& written) {
    // Only a long form with '=' carries its value in the same argument; "-fx" and "--file x" do
    // not match.
    return written.starts_with("--") && written.find('=') != std::string::npos;
}

// Prefers the long name, so messages say "--wait" rather than "-w"; a value with no long entry
// falls back to a dash and the letter.
std::string NameOf(int shortOption) {
    for (const auto& option : kLongOptions) {
        if (option.name != nullptr && option.val == shortOption) return std::string("--") + option.name;
    }
    return std::string("-") + static_cast<char>(shortOption);
}

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string_view> arguments, std::optional<std::string> environmentPort) {
    // getopt_long works on a C argument vector of its own, which it may reorder.
    std::vector<std::string> storage{"qlflash"};
    // storage keeps the strings alive for the whole scan, since argv points into their buffers;
    // the first entry stands for the program name that getopt skips.
    for (const auto argument : arguments) storage.emplace_back(argument);
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    // A null ends the vector, as a C argument vector is ended; argc below counts storage, so the
    // null is left out.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ParsedOptions parsed;
    Options& options = parsed.options;
    bool waitGiven = false;
    optind = 0;  // a fresh scan, whatever an earlier call left
    opterr = 0;  // the messages are ours
    for (;;) {
        int longIndex = -1;
        // An unknown option inside a group of short ones ("-xv") leaves optind where it was.
        const int scannedBefore = optind;
        // Returns the option's val from the tables, ':' for a missing value, '?' for anything
        // unknown (the default case), and -1 once only plain arguments remain; it also sets
        // optarg, optind and optopt.
        const int option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
        if (option == -1) break;
        // optarg is null for options without a value, so the empty string stands in for none, and
        // the cases that need a value test for empty.
        const std::string value = optarg != nullptr ? optarg : "";
        switch (option) {
            case 'p': {
                // Counted as the link counts it, in UTF-16 characters.
                const auto length = platform::FromUtf8(value).size();
                // "--port=" gives an empty value and is refused here.
                if (length == 0) return Fail("--port needs a port name");
                // The length is in UTF-16 units, so a name with non-ASCII letters can pass here
                // although its UTF-8 bytes exceed the limit.
                if (length > kMaxPortNameChars) {
                    return Fail("port name " + value + " is longer than " + std::to_string(kMaxPortNameChars) +
                                " characters");
                }
                // Each --port adds one more port; repeats are caught later by ChoosePorts, after
                // the names are resolved.
                options.ports.push_back(value);
                break;
            }
            case 'a':
                options.all = true;
                break;
            case 'f':
                // The file may come from --file or from a plain argument: this catches a second
                // --file, and the leftover loop below catches a plain argument after --file.
                if (options.file) return Fail("--file is given more than once");
                if (value.empty()) return Fail("--file needs a file name");
                options.file = value;
                break;
            case 'w':
                // waitGiven is needed because waitSeconds starts at the default and cannot show
                // whether --wait was seen; --list also refuses it.
                if (waitGiven) return Fail("--wait is given more than once");
                if (!ParseWaitSeconds(value, options.waitSeconds)) {
                    return Fail("--wait takes a whole number of seconds from 1 to " + std::to_string(kMaxWaitSeconds) +
                                ", not " + value);
                }
                waitGiven = true;
                break;
            case 'l':
                options.list = true;
                break;
            case 's':
                options.simulate = true;
                break;
            case 'h':
                options.help = true;
                break;
            case 'V':
                options.version = true;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case kOptionJson:
                options.json = true;
                break;
            case kOptionLog:
                if (options.logFile) return Fail("--log is given more than once");
                if (value.empty()) return Fail("--log needs a file name");
                options.logFile = value;
                break;
            case kOptionTrace:
                if (options.traceFile) return Fail("--trace is given more than once");
                if (value.empty()) return Fail("--trace needs a file name, or - for the error stream");
                options.traceFile = value;
                break;
            case ':':
                // A long option given "=value" that it takes no value for can arrive here instead
                // of at the default case, so the written argument is checked for '=' first.
                if (GivesAValue(Written(argv.data(), optind))) return Fail(NameOf(optopt) + " takes no value");
                // optopt holds the option's value when getopt knows it, e.g. "--wait" at the end
                // gives "--wait needs a value"; when it is 0, the argument as written names the
                // option instead.
                return Fail((optopt != 0 ? NameOf(optopt) : Written(argv.data(), optind)) + " needs a value");
            default: {
                // optind has passed a long option, and a short one that ends its group, but not
                // one inside its group ("-xv"): the argument before optind is an earlier one then.
                const std::string written = Written(argv.data(), optind);
                // Example: "-x" alone moves optind past it and is not a long form, and in "-xv"
                // optind stays put; both give "unknown option -x" from optopt.
                if (optind == scannedBefore || written.rfind("--", 0) != 0) {
                    return Fail(std::string("unknown option -") + static_cast<char>(optopt));
                }
                // A long option that takes no value, given one ("--list=yes"): glibc reports it
                // as unknown, other getopts as a missing value.
                if (optopt != 0 && GivesAValue(written)) return Fail(NameOf(optopt) + " takes no value");
                // Example: "--frobnicate" gives "unknown option --frobnicate".
                return Fail("unknown option " + written);
            }
        }
    }
    // What is left is the upgrade file, once.
    for (int index = optind; index < argc; ++index) {
        // Since getopt_long moves plain arguments after the options, everything from optind on is
        // plain; a second one, or one after --file, is refused.
        if (options.file) return Fail("unexpected argument " + std::string(argv[static_cast<std::size_t>(index)]));
        options.file = argv[static_cast<std::size_t>(index)];
        // An empty argument "" is taken first and then refused here.
        if (options.file->empty()) return Fail("the upgrade file's name is empty");
    }
    // Help and version skip the checks below, so "--help --verbose --quiet" still prints the help.
    if (options.help || options.version) {
        parsed.ok = true;
        return parsed;
    }
    if (options.verbose && options.quiet) return Fail("--verbose and --quiet exclude each other");
    // The parser refuses --all together with --port, so ChoosePorts never has to choose between
    // them.
    if (options.all && !options.ports.empty()) return Fail("--all and --port exclude each other");
    if (options.list && (!options.ports.empty() || options.all || options.file || waitGiven || options.json ||
                         options.logFile || options.traceFile)) {
        // --list with --simulate or --quiet is accepted, and so is --list alone.
        return Fail("--list takes no other option but --simulate and --quiet");
    }
    // The variable names the workshop's port; a simulation has its own.
    if (options.ports.empty() && !options.all && !options.list && !options.simulate && environmentPort &&
        !environmentPort->empty()) {
        // The variable's port gets the same length limit as --port, with a message that names the
        // variable.
        if (platform::FromUtf8(*environmentPort).size() > kMaxPortNameChars) {
            return Fail(std::string(kPortVariable) + " names a port longer than " + std::to_string(kMaxPortNameChars) +
                        " characters");
        }
        // Reached only when no --port, --all, --list or --simulate was given and the variable is
        // set and not empty.
        options.ports.push_back(*environmentPort);
    }
    if (options.simulate) {
        for (const auto& port : options.ports) {
            // The only port a simulation has is USB0, so any other name given with --simulate is
            // refused; the environment port was skipped above, so it cannot trip this check.
            if (port != "USB0") return Fail("--simulate has the one port USB0, not " + port);
        }
    }
    parsed.ok = true;
    return parsed;
}

// The wait range, the default wait and the variable name are written out in the text, not taken
// from kMaxWaitSeconds, kDefaultWaitSeconds or kPortVariable, so a change to those must be made
// here too.
std::string UsageText() {
    return "Usage: qlflash [OPTION]... [FILE]\n"
           "Writes firmware into the KORVA MultiCopter PCU through a USB HID link adapter or a serial\n"
           "port, and prints the link's status lines as they come. FILE (or --file) is an upgrade\n"
           "file (.qfu); without one the built-in image is written.\n"
           "\n"
           "  -p, --port NAME     the port: a serial port as --list names it (ttyUSB0, pts/3, COM3),\n"
           "                      a device path (/dev/ttyUSB0, a link under /dev/serial/by-id/),\n"
           "                      \\\\.\\COM12 on Windows, or USB0, USB1, ... for the first, second, ...\n"
           "                      HID link adapter. Give it several times to update several devices\n"
           "                      at once. Default: $QLFLASH_PORT, else the first HID link adapter\n"
           "  -a, --all           every HID link adapter found, at once\n"
           "  -f, --file FILE     write this upgrade file instead of the built-in image\n"
           "  -w, --wait SECONDS  how long to wait for the device to connect and the update to\n"
           "                      finish, 1 to 86400 (default 30)\n"
           "  -l, --list          print every port with what is known of it, and exit\n"
           "                      (with --quiet: the names only)\n"
           "  -s, --simulate      update an emulated PCU behind a virtual HID link adapter (USB0)\n"
           "      --log FILE      write every status line and event, with its time and port, to FILE\n"
           "      --trace FILE    write every byte on the wire to FILE (- for standard error): time,\n"
           "                      direction, bytes in hex, the line's echo in parentheses\n"
           "      --json          print one JSON object per line for every event and a summary;\n"
           "                      the lines for a person go to standard error\n"
           "  -v, --verbose       also print every block sent, accepted and refused\n"
           "  -q, --quiet         print no status lines and no progress: errors and the verdict only\n"
           "  -h, --help          print this text and exit\n"
           "  -V, --version       print the version and exit\n"
           "\n"
           "Exit status:\n"
           "  0    the update completed (on every port)\n"
           "  1    the device refused a block four times (\"Failed.\")\n"
           "  2    a usage error or an invalid upgrade file\n"
           "  3    the device was lost, or never connected within --wait\n"
           "  4    not a supported device\n"
           "  5    the port could not be opened (the reason is printed)\n"
           "  130  interrupted: the device holds a partial image; run the update again\n"
           "With several ports: 0 when every device completed, else the highest of their statuses.\n";
}

}  // namespace qlflash
