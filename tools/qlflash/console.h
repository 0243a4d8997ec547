// What qlflash shows a person: lines on one stream, messages on the error stream, and on a
// terminal one progress line per device on the error stream, kept below the lines and redrawn
// in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {

inline constexpr int kProgressBarWidth = 30;

// "[#####.....] 3/5 blocks": `written` of `blocks` as a bar of `width` cells.
std::string ProgressBarText(int written, int blocks, int width = kProgressBarWidth);

// The bar with its figures: "[###...] 3/5 blocks  60%  0:04  1.2 kB/s". `bytes`: written so far;
// `elapsedMs`: since the download started (no rate before a tenth of a second).
std::string ProgressLineText(int written, int blocks, std::uint64_t bytes, std::uint64_t elapsedMs);

class Console {
public:
    // `terminal`: `errors` goes to a terminal, so the progress lines are drawn there.
    Console(std::FILE* lines, std::FILE* errors, bool terminal);

    bool Terminal() const { return m_terminal; }
    // One line on the line stream, at once; the progress lines are taken down and drawn again below.
    void Line(std::string_view text);
    // One line on the error stream, as it stands.
    void ErrorLine(std::string_view text);
    // "qlflash: <text>" on the error stream.
    void Error(std::string_view text);
    // Sets the progress line of `key` (a port) and draws the lines again when it changed. On a
    // terminal only; the lines keep the order in which their keys came.
    void Progress(std::string_view key, std::string text);
    // Leaves the progress lines where they are and starts a fresh line below them; a later
    // Progress starts new ones.
    void EndProgress();

private:
    void EraseBoard();
    void DrawBoard();

    std::FILE* m_lines;
    std::FILE* m_errors;
    bool m_terminal;
    bool m_boardShown = false;
    std::vector<std::pair<std::string, std::string>> m_board;  // key, line
};

}  // namespace qlflash
