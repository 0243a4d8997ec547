// ql-bench: one run that measures the update against the line's bound, how fast the link answers
// the device, what an idle link costs, and qlflash --simulate; every figure beside its target.
// Exit status 0 when every measurement ran (whether or not it met its target), 1 when one could
// not run, 2 for a bad command line.
#include "bench/measurements.h"
#include "tools/qlflash/simulation.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace bench;

// Defaults before the command line: five update runs and ten-second idle windows; --quick lowers
// both to 1.
struct Settings {
    int runs = 5;          // update timings: the median of this many runs
    int idleSeconds = 10;  // each idle window
    // The paths come from the build's QL_EMULATOR_EXE, QL_QLFLASH_EXE and QL_DEMO_EXE; --emulator,
    // --qlflash and --demo replace them.
    Programs programs{QL_EMULATOR_EXE, QL_QLFLASH_EXE, QL_DEMO_EXE};
};

// One line of the table. A figure with no target is shown for information.
struct Row {
    std::string figure;
    std::string unit;
    std::optional<double> target;  // the figure is met when at most this
    // Stays empty when its measurement failed or was skipped.
    std::optional<double> measured;
    std::string problem;  // no measurement: why
    // True when the measurement could not run for want of a program or tool; such a row prints
    // "skipped" and does not count against the exit status.
    bool skipped = false;
};

// Rows in the order added; the measurements find their rows by name through operator[].
class Table {
public:
    void Add(std::string figure, std::string unit, std::optional<double> target) {
        m_rows.push_back(Row{std::move(figure), std::move(unit), target, std::nullopt, {}, false});
    }
    const std::vector<Row>& Rows() const { return m_rows; }
    // Linear search by exact name; a name with no row is printed and the run aborts, so every name
    // the figure functions below build must match one added in MakeTable.
    Row& operator[](const std::string& figure) {
        for (Row& row : m_rows) {
            if (row.figure == figure) return row;
        }
        std::fprintf(stderr, "ql-bench: no row %s\n", figure.c_str());
        std::abort();
    }
    // Fills the rows of a measurement that did not run.
    void NotMeasured(const std::vector<std::string>& figures, const std::string& problem, bool skipped) {
        // Every named row gets the same problem and flag, so one measurement that did not run
        // marks all its figures.
        for (const auto& figure : figures) {
            (*this)[figure].problem = problem;
            (*this)[figure].skipped = skipped;
        }
    }
    // A skipped row counts as run, so only a failed measurement makes the exit status 1.
    bool AllRan() const {
        for (const Row& row : m_rows) {
            if (!row.measured && !row.skipped) return false;
        }
        return true;
    }
    void Print() const {
        std::printf("\n%-52s %12s %12s  %s\n", "figure", "measured", "target", "verdict");
        for (const Row& row : m_rows) {
            const std::string measured = row.measured ? Number(*row.measured) + " " + row.unit : "-";
            const std::string target = row.target ? "<= " + Number(*row.target) : "-";
            std::string verdict;
            if (row.measured) {
                // Measured 0.35 against target 0.3 gives MISSED and 0.3 gives ok; a row with no
                // target reads "(information)" whatever its value.
                verdict = !row.target ? "(information)" : *row.measured <= *row.target ? "ok" : "MISSED";
            } else {
                verdict = (row.skipped ? "skipped: " : "FAILED: ") + row.problem;
            }
            std::printf("%-52s %12s %12s  %s\n", row.figure.c_str(), measured.c_str(), target.c_str(), verdict.c_str());
        }
    }

private:
    static std::string Number(double value) {
        char text[32];
        // Fewer decimals as values grow: 250.4 prints "250", 12.34 prints "12.3", 0.1234 prints
        // "0.123".
        std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.3f", value);
        return text;
    }
    std::vector<Row> m_rows;
};

// The rows, in the order printed.
Table MakeTable() {
    // These names must match, character for character, those UpdateFigures, IdleFigures and
    // SimulateFigures build from their prefixes, or operator[] aborts.
    Table table;
    // A ratio with no unit: 1.01 lets the update take at most 1% longer than its bytes need on the
    // line.
    table.Add("serial: update time / line bound", "", 1.01);
    table.Add("serial: byte-to-answer median", "ms", 0.2);
    table.Add("serial: byte-to-answer p95", "ms", 0.5);
    table.Add("serial: verdict -> next block's 0x62, median", "ms", 0.3);
    // The HID bound adds the flash time, and the allowance over it is 3%.
    table.Add("hid: update time / (line bound + flash time)", "", 1.03);
    table.Add("hid: byte-to-answer median", "ms", 0.2);
    table.Add("hid: byte-to-answer p95", "ms", 0.5);
    table.Add("hid: verdict -> next block's 0x62, median", "ms", 0.3);
    table.Add("idle serial link, worker thread: CPU", "%", 0.1);
    table.Add("idle serial link, worker thread: wakeups", "/s", 5);
    // Preemptions have no target, as they follow the machine's load rather than the thread's own
    // waking.
    table.Add("idle serial link, worker thread: preemptions", "/s", std::nullopt);
    table.Add("idle HID link, worker thread: CPU", "%", 0.1);
    table.Add("idle HID link, worker thread: wakeups", "/s", 5);
    table.Add("idle HID link, worker thread: preemptions", "/s", std::nullopt);
    table.Add("idle quelolink-demo, main thread: CPU", "%", 0.1);
    table.Add("idle quelolink-demo, main thread: wakeups", "/s", 5);
    table.Add("idle quelolink-demo, main thread: preemptions", "/s", std::nullopt);
    table.Add("qlflash waiting for a device, process: CPU", "%", 0.1);
    table.Add("qlflash waiting for a device, process: wakeups", "/s", 5);
    table.Add("qlflash waiting for a device, process: preemptions", "/s", std::nullopt);
    table.Add("qlflash --simulate: wall time - power-on delay", "ms", std::nullopt);
    table.Add("qlflash --simulate: peak RSS", "MiB", std::nullopt);
    table.Add("qlflash --simulate: \"Completed.\" -> exit", "ms", 5);
    return table;
}

double Ms(double micros) { return micros / 1000.0; }

// The update figures of `runs` runs of `measure`, as medians over the runs, into the rows that
// begin with `path`.
void UpdateFigures(Table& table, const std::string& path, const std::string& ratioRow, int runs, double flashMsPerBlock,
                   const std::function<Outcome<UpdateSpan>()>& measure) {
    std::vector<double> ratios;
    std::vector<double> medians;
    std::vector<double> p95s;
    std::vector<double> turns;
    // rows[0] comes from the caller because the two paths name their ratio rows differently; the
    // other three are built from path.
    const std::vector<std::string> rows{ratioRow, path + ": byte-to-answer median", path + ": byte-to-answer p95",
                                        path + ": verdict -> next block's 0x62, median"};
    for (int run = 1; run <= runs; ++run) {
        const auto outcome = measure();
        // One failed run marks all four rows failed and discards the runs already measured; the
        // loop ends there.
        if (!outcome.value) {
            std::printf("%s run %d: %s\n", path.c_str(), run, outcome.problem.c_str());
            table.NotMeasured(rows, outcome.problem, false);
            return;
        }
        const UpdateSpan& span = *outcome.value;
        // Line time plus flash time in microseconds: with LineMicros 100000, 4 blocks and 25 ms
        // per block, the bound is 100000 + 4 × 25 × 1000 = 200000 µs; the serial path passes 0 ms,
        // so its bound is line time alone.
        const double bound = span.LineMicros() + static_cast<double>(span.blocks) * flashMsPerBlock * 1000.0;
        // A span of 202000 µs against that bound gives 1.01, exactly at the serial target.
        ratios.push_back(static_cast<double>(span.Span()) / bound);
        // Each run is reduced to its own median and p95 in ms, and the table later takes the
        // median of those per-run figures.
        medians.push_back(Ms(Median(span.answerMicros)));
        p95s.push_back(Ms(Percentile(span.answerMicros, 0.95)));
        turns.push_back(Ms(Median(span.verdictToNextOpenMicros)));
        // The 520.8 µs per byte is 10 bits at 19200 baud, 10 / 19200 s, as PrintHowItCounts
        // describes.
        std::printf(
            "%s run %d: %.1f ms from the first block's 0x62 to the last verdict; bound %.1f ms = %zu bytes "
            "(%zu to the device, %zu from it) x 520.8 us + %zu blocks x %.0f ms; %zu answers, "
            "median %.3f ms, p95 %.3f ms\n",
            path.c_str(), run, Ms(static_cast<double>(span.Span())), Ms(bound),
            span.bytesToDevice + span.bytesFromDevice, span.bytesToDevice, span.bytesFromDevice, span.blocks,
            flashMsPerBlock, span.answerMicros.size(), medians.back(), p95s.back());
        // Flushed after each run so progress appears at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
    // Reached only when every run succeeded, so each vector holds one value per run.
    table[rows[0]].measured = Median(ratios);
    table[rows[1]].measured = Median(medians);
    table[rows[2]].measured = Median(p95s);
    table[rows[3]].measured = Median(turns);
}

void IdleFigures(Table& table, const std::string& what, const Outcome<Cost>& outcome) {
    const std::vector<std::string> rows{what + ": CPU", what + ": wakeups", what + ": preemptions"};
    if (!outcome.value) {
        std::printf("%s: %s\n", what.c_str(), outcome.problem.c_str());
        // outcome.skipped is carried into the rows, so a program or tool that is not present gives
        // skipped rather than FAILED and does not by itself make the exit status 1.
        table.NotMeasured(rows, outcome.problem, outcome.skipped);
        return;
    }
    // The three idle figures come from a single window, not from a median over runs.
    table[rows[0]].measured = outcome.value->cpuPercent;
    table[rows[1]].measured = outcome.value->wakeupsPerSecond;
    table[rows[2]].measured = outcome.value->preemptionsPerSecond;
}

void SimulateFigures(Table& table, const Programs& programs, int runs) {
    const std::vector<std::string> rows{"qlflash --simulate: wall time - power-on delay",
                                        "qlflash --simulate: peak RSS", "qlflash --simulate: \"Completed.\" -> exit"};
    std::vector<double> walls;
    std::vector<double> rss;
    std::vector<double> exits;
    for (int run = 1; run <= runs; ++run) {
        // Each run calls QlflashSimulate once; the first failure marks the three rows failed and
        // stops the runs.
        const auto outcome = QlflashSimulate(programs);
        if (!outcome.value) {
            std::printf("qlflash --simulate run %d: %s\n", run, outcome.problem.c_str());
            table.NotMeasured(rows, outcome.problem, false);
            return;
        }
        walls.push_back(outcome.value->wallLessPowerOnMs);
        rss.push_back(outcome.value->peakRssMiB);
        exits.push_back(outcome.value->completedToExitMs);
        // The wall time is printed with the power-on delay added back, beside the delay itself;
        // the table keeps the figure without it.
        std::printf(
            "qlflash --simulate run %d: %.1f ms less %u ms power-on delay, peak RSS %.1f MiB, "
            "\"Completed.\" to exit %.3f ms\n",
            run, walls.back() + qlflash::kSimulatedPowerOnDelayMs, qlflash::kSimulatedPowerOnDelayMs, rss.back(),
            exits.back());
        std::fflush(stdout);
    }
    table[rows[0]].measured = Median(walls);
    table[rows[1]].measured = Median(rss);
    table[rows[2]].measured = Median(exits);
}

// Printed before any measurement, with the run count, idle window length and flash time per block
// filled in from settings and qlflash's constant.
void PrintHowItCounts(const Settings& settings) {
    std::printf(
        "QueloLink benchmark: update timings are medians of %d run(s); each idle figure is one %d s window.\n"
        "- Update span: from the PC's first 0x62 that opens a block to the device's verdict on the last block.\n"
        "  Serial: times from the emulator's trace at the pty master (PC bytes when the emulator reads them,\n"
        "  device bytes when it writes them, which is when their line time has passed); the bound is every\n"
        "  byte in the span, both ways, at 10 bits / 19200 baud, the PC's own bytes included, flash time 0.\n"
        "  HID: times at the emulated adapter (PC reports when it takes them, device reports when their\n"
        "  bytes were due); the bound is the same line time plus %u ms of flash time per block.\n"
        "- Byte-to-answer: within the span, every device byte (HID: input report) followed by a PC byte\n"
        "  (HID: output report) before any other device byte; the time between the two.\n"
        "- Idle: CPU from /proc/<pid>/task/<tid>/schedstat (stat's utime+stime where absent); wakeups =\n"
        "  voluntary context switches from .../status (each is a sleep the thread woke from), preemptions =\n"
        "  involuntary ones (taken off a core while runnable: the machine's load, not the thread's waking);\n"
        "  the link connected, 1.5 s after on line.\n\n",
        settings.runs, settings.idleSeconds, qlflash::kSimulatedFlashMsPerBlock);
    std::fflush(stdout);
}

// Accepts only a whole positive int: "5" passes, while "5x", "0", "-3", "" and an out-of-range
// number fail. value can already be written when this fails, but main then exits with status 2.
bool ParseCount(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0;
}

const char* kUsage =
    "Usage: ql-bench [--runs N] [--quick] [--idle-seconds S] [--list-rows] [--help]\n"
    "  --runs N           update timings: median of N runs (default 5)\n"
    "  --idle-seconds S   length of each idle window (default 10)\n"
    "  --quick            one run and 1 s idle windows: a smoke run\n"
    "  --list-rows        print the figures' names, one a line, and exit\n"
    "  --emulator PATH, --qlflash PATH, --demo PATH   other builds of the programs\n";

}  // namespace

// Options are read left to right and a later one overrides an earlier: "--quick --runs 3" gives
// three runs with 1 s idle windows, while "--runs 3 --quick" gives one. --help and --list-rows
// exit at once with status 0 where they stand.
int main(int argc, char** argv) {
    Settings settings;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view option = arguments[i];
        // An option that needs a value but comes last fails its branch and falls to the bad-option
        // exit.
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--list-rows") {
            const Table table = MakeTable();
            for (const Row& row : table.Rows()) std::printf("%s\n", row.figure.c_str());
            return 0;
        } else if (option == "--quick") {
            settings.runs = 1;
            settings.idleSeconds = 1;
        } else if (option == "--runs" && hasValue && ParseCount(arguments[i + 1], settings.runs)) {
            ++i;
        } else if (option == "--idle-seconds" && hasValue && ParseCount(arguments[i + 1], settings.idleSeconds)) {
            ++i;
        } else if (option == "--emulator" && hasValue) {
            // The path is taken as given, even one that begins with "--".
            settings.programs.emulator = arguments[++i];
        } else if (option == "--qlflash" && hasValue) {
            settings.programs.qlflash = arguments[++i];
        } else if (option == "--demo" && hasValue) {
            settings.programs.demo = arguments[++i];
        } else {
            std::fprintf(stderr, "ql-bench: bad option %s\n%s", std::string(option).c_str(), kUsage);
            return 2;
        }
    }

    // Every measurement runs even after an earlier one failed; each failure only marks its own
    // rows.
    PrintHowItCounts(settings);
    Table table = MakeTable();
    UpdateFigures(table, "serial", "serial: update time / line bound", settings.runs, 0,
                  [&] { return SerialUpdate(settings.programs); });
    // The HID update runs with the same flash time per block that its bound adds, so the ratio
    // compares like with like.
    UpdateFigures(table, "hid", "hid: update time / (line bound + flash time)", settings.runs,
                  qlflash::kSimulatedFlashMsPerBlock, [] { return HidUpdate(qlflash::kSimulatedFlashMsPerBlock); });
    IdleFigures(table, "idle serial link, worker thread", IdleSerialWorker(settings.programs, settings.idleSeconds));
    IdleFigures(table, "idle HID link, worker thread", IdleHidWorker(settings.idleSeconds));
    IdleFigures(table, "idle quelolink-demo, main thread", IdleDemoWindow(settings.programs, settings.idleSeconds));
    IdleFigures(table, "qlflash waiting for a device, process",
                IdleQlflashWaiting(settings.programs, settings.idleSeconds));
    SimulateFigures(table, settings.programs, settings.runs);
    table.Print();
    return table.AllRan() ? 0 : 1;
}
