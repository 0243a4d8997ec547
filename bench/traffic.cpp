/*
 * Turns timed crossings into the figures of an update and parses the emulator's byte trace into
 * crossings. FindUpdate walks every byte through a three-step state machine to find where blocks
 * open and get their verdicts, then counts bytes and PC answer times inside the span. ParseTrace
 * makes one crossing per trace line, sorted by time, and Percentile and Median summarise lists
 * such as answerMicros.
 */
#include "bench/traffic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace bench {
namespace {

constexpr std::uint8_t kOpenWrite = 0x62;
constexpr std::uint8_t kAck = 0xF7;
constexpr int kAcksBeforeBody = 4;  // for 0x62, the write command and the two header bytes

}  // namespace

std::optional<UpdateSpan> FindUpdate(const std::vector<Crossing>& crossings) {
    // Where the conversation stands, as far as block writes go.
    enum class Step { Idle, Header, Body };
    Step step = Step::Idle;
    int acks = 0;
    UpdateSpan span;
    bool opened = false;
    std::optional<Micros> lastVerdict;
    std::vector<Micros> verdicts;
    std::vector<Micros> opens;
    for (const Crossing& crossing : crossings) {
        for (const std::uint8_t byte : crossing.bytes) {
            // PC bytes only move Idle to Header; while a block is in its header or body the PC's
            // bytes are ignored, so the body's content never matters.
            if (crossing.fromPc) {
                // Before the first block the PC sends only handshake and query codes, none 0x62;
                // between blocks its first byte opens the next one.
                if (step == Step::Idle && byte == kOpenWrite) {
                    if (!opened) span.firstOpen = crossing.at;
                    opened = true;
                    opens.push_back(crossing.at);
                    step = Step::Header;
                    acks = 0;
                }
                continue;
            }
            // In Header, device bytes other than 0xF7 are passed over without resetting the count;
            // in Body, the device's next byte is the verdict whatever its value; device bytes
            // while Idle are ignored.
            if (step == Step::Header && byte == kAck && ++acks == kAcksBeforeBody) {
                step = Step::Body;
            } else if (step == Step::Body) {
                verdicts.push_back(crossing.at);
                lastVerdict = crossing.at;
                step = Step::Idle;
            }
        }
    }
    // A block that was opened but got no verdict gives nothing.
    if (!lastVerdict) return std::nullopt;
    span.lastVerdict = *lastVerdict;
    span.blocks = verdicts.size();
    // Verdict i pairs with open i + 1, so the last block has none: opens at 100 and 500 with
    // verdicts at 400 and 900 give one entry, 100.
    for (std::size_t i = 0; i + 1 < opens.size() && i < verdicts.size(); ++i) {
        span.verdictToNextOpenMicros.push_back(static_cast<double>(opens[i + 1]) - static_cast<double>(verdicts[i]));
    }

    const auto inside = [&](const Crossing& c) { return c.at >= span.firstOpen && c.at <= span.lastVerdict; };
    for (std::size_t i = 0; i < crossings.size(); ++i) {
        const Crossing& crossing = crossings[i];
        if (!inside(crossing)) continue;
        (crossing.fromPc ? span.bytesToDevice : span.bytesFromDevice) += crossing.bytes.size();
        // An answer needs a device crossing followed at once by a PC crossing, both inside the
        // span: device at 1000 then PC at 1300 gives 300.
        if (!crossing.fromPc && i + 1 < crossings.size() && crossings[i + 1].fromPc && inside(crossings[i + 1])) {
            span.answerMicros.push_back(static_cast<double>(crossings[i + 1].at) - static_cast<double>(crossing.at));
        }
    }
    return span;
}

bool ParseTrace(const std::string& text, std::vector<Crossing>& crossings, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string at;
        std::string direction;
        std::string hex;
        // Each line needs three fields; anything after the third is not read.
        if (!(fields >> at >> direction >> hex) || (direction != "in" && direction != "out")) {
            error = "not a trace line: " + line;
            return false;
        }
        // A 0x or 0X prefix is dropped before the digits are read in base 16.
        if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.erase(0, 2);
        Crossing crossing;
        unsigned value = 0;
        const auto time = std::from_chars(at.data(), at.data() + at.size(), crossing.at);
        const auto byte = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        // A time or byte that does not parse, or a byte above 0xFF, rejects the whole trace.
        if (time.ec != std::errc() || byte.ec != std::errc() || value > 0xFF) {
            error = "not a trace line: " + line;
            return false;
        }
        crossing.fromPc = direction == "in";
        crossing.bytes.push_back(static_cast<std::uint8_t>(value));
        crossings.push_back(std::move(crossing));
    }
    // The stable sort keeps bytes with the same microsecond in file order; crossings already in
    // the vector are sorted in with the new ones.
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& a, const Crossing& b) { return a.at < b.at; });
    return true;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: 10 values at 0.9 give rank 9, the ninth smallest; a fraction of 0 gives rank
    // 0, clamped to 1, the smallest.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
