/*
 * Formats progress text and writes a person's output so that plain lines and error lines appear
 * above a board of per-key progress lines, redrawn in place on a terminal. Every write first takes
 * the board down with EraseBoard, using ANSI cursor-up and clear-line sequences. It then writes
 * and flushes its line, and draws the board again below with DrawBoard. m_boardShown records
 * whether the board is on screen, so erasing twice does nothing. The board is kept on the error
 * stream.
 */
#include "tools/qlflash/console.h"

#include <algorithm>

namespace qlflash {
namespace {

// Before this, a rate would say more of the start-up than of the line.
constexpr std::uint64_t kRateAfterMs = 100;

}  // namespace

// A negative block count counts as 0, and written is clamped into [0, total]: 3 of 5 with width 30
// gives 3*30/5 = 18 '#' and 12 '.'. With no blocks the bar is all dots and reads 0/0. The product
// is taken in long long so it cannot overflow int.
std::string ProgressBarText(int written, int blocks, int width) {
    const int total = std::max(blocks, 0);
    const int done = std::clamp(written, 0, total);
    const int filled = total == 0 ? 0 : static_cast<int>(static_cast<long long>(done) * width / total);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " + std::to_string(done) + "/" +
           std::to_string(total) + " blocks";
}

std::string ProgressLineText(int written, int blocks, std::uint64_t bytes, std::uint64_t elapsedMs) {
    std::string text = ProgressBarText(written, blocks);
    const int done = std::clamp(written, 0, std::max(blocks, 0));
    // Uses the same clamped count as the bar: 3 of 5 gives 60%, and no blocks gives 0%.
    const int percent = blocks > 0 ? done * 100 / blocks : 0;
    char figures[64];
    // Elapsed time is shown as minutes:seconds, so 65 400 ms gives "1:05".
    const auto seconds = elapsedMs / 1000;
    std::snprintf(figures, sizeof figures, "  %3d%%  %llu:%02llu", percent,
                  static_cast<unsigned long long>(seconds / 60), static_cast<unsigned long long>(seconds % 60));
    text += figures;
    if (elapsedMs >= kRateAfterMs && bytes > 0) {
        // Bytes per second of elapsed time: 2 400 bytes in 2 000 ms gives 1 200, shown as "1.2
        // kB/s". Below 1 000 the rate is shown in whole bytes per second.
        const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
        if (perSecond >= 1000.0) {
            std::snprintf(figures, sizeof figures, "  %.1f kB/s", perSecond / 1000.0);
        } else {
            std::snprintf(figures, sizeof figures, "  %.0f B/s", perSecond);
        }
        text += figures;
    }
    return text;
}

Console::Console(std::FILE* lines, std::FILE* errors, bool terminal)
    : m_lines(lines), m_errors(errors), m_terminal(terminal) {}

void Console::Line(std::string_view text) {
    EraseBoard();
    std::fwrite(text.data(), 1, text.size(), m_lines);
    std::fputc('\n', m_lines);
    std::fflush(m_lines);
    DrawBoard();
}

void Console::ErrorLine(std::string_view text) {
    EraseBoard();
    std::fwrite(text.data(), 1, text.size(), m_errors);
    std::fputc('\n', m_errors);
    std::fflush(m_errors);
    DrawBoard();
}

void Console::Error(std::string_view text) { ErrorLine("qlflash: " + std::string(text)); }

// Off a terminal nothing is kept or drawn. An unchanged text returns before anything is erased, so
// repeated calls write nothing. A new key is appended, so lines keep the order in which their keys
// first came.
void Console::Progress(std::string_view key, std::string text) {
    if (!m_terminal) return;
    auto at = std::find_if(m_board.begin(), m_board.end(), [&](const auto& entry) { return entry.first == key; });
    if (at != m_board.end() && at->second == text) return;
    // The board is erased before it changes, because EraseBoard climbs as many lines as the board
    // had when it was drawn.
    EraseBoard();
    if (at == m_board.end()) {
        m_board.emplace_back(std::string(key), std::move(text));
    } else {
        at->second = std::move(text);
    }
    DrawBoard();
}

// A newline leaves the drawn lines in place and moves below them. Clearing the board, with
// m_boardShown false, keeps a later erase from climbing over the old lines.
void Console::EndProgress() {
    if (!m_boardShown) {
        m_board.clear();
        return;
    }
    std::fputc('\n', m_errors);
    std::fflush(m_errors);
    m_boardShown = false;
    m_board.clear();
}

void Console::EraseBoard() {
    if (!m_boardShown) return;
    // Back to the start of the last line and clear it, then each line above it.
    std::string erase = "\r\033[K";
    // Adds one cursor-up per line beyond the first: a board of 3 lines clears the last line, then
    // twice moves up and clears. This leaves the cursor at the board's first line, where the next
    // output begins.
    for (std::size_t line = 1; line < m_board.size(); ++line) erase += "\033[1A\033[K";
    std::fputs(erase.c_str(), m_errors);
    std::fflush(m_errors);
    m_boardShown = false;
}

void Console::DrawBoard() {
    if (!m_terminal || m_board.empty()) return;
    // Lines are joined without a newline after the last one, so the cursor stays on the board's
    // last line, where EraseBoard starts.
    std::string board = "\r";
    for (std::size_t line = 0; line < m_board.size(); ++line) {
        if (line > 0) board += "\n";
        board += m_board[line].second;
    }
    std::fputs(board.c_str(), m_errors);
    std::fflush(m_errors);
    m_boardShown = true;
}

}  // namespace qlflash
