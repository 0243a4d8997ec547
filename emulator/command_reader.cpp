/*
 * Reads lines from a stream on a thread of its own, trims them and queues them for Next to take,
 * calling the given callback after each queued line and when the input ends. The queue, the end
 * flag and the callback sit in a shared Lines object held by both the thread and the reader, so a
 * detached thread never touches freed state. A "quit" line is queued and ends reading at once;
 * Finished becomes true only after the end and once every queued line has been taken.
 */
#include "emulator/command_reader.h"

#include <utility>

namespace emulator {
namespace {

// A line of only whitespace becomes empty and is still queued as a command.
std::string Trimmed(const std::string& line) {
    const char* const space = " \t\r\n";
    const std::size_t first = line.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

}  // namespace

CommandReader::CommandReader(std::istream& input, std::function<void()> arrived) : m_lines(std::make_shared<Lines>()) {
    m_lines->arrived = std::move(arrived);
    // The thread holds its own copy of the shared pointer but takes `input` by reference.
    m_thread = std::thread([lines = m_lines, &input] {
        // Under the lock, so the callback cannot run once the reader has cleared it.
        const auto tell = [&lines] {
            if (lines->arrived) {
                lines->arrived();
            }
        };
        std::string line;
        while (std::getline(input, line)) {
            std::string command = Trimmed(line);
            std::lock_guard lock(lines->lock);
            // Compared after trimming, so " quit " also ends reading.
            const bool quit = command == "quit";
            lines->waiting.push_back(std::move(command));
            if (quit) {
                lines->ended = true;
            }
            tell();
            if (quit) {
                return;
            }
        }
        // End of stream or a read failure marks the input ended and calls the callback once more.
        std::lock_guard lock(lines->lock);
        lines->ended = true;
        tell();
    });
}

CommandReader::~CommandReader() {
    bool ended = false;
    {
        std::lock_guard lock(m_lines->lock);
        ended = m_lines->ended;
        // Clearing the callback under the lock means a thread still running can no longer call
        // into the owner.
        m_lines->arrived = nullptr;
    }
    // A thread still blocked on its stream is left to the end of the process.
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

// Never blocks: nothing when the queue is empty, otherwise the oldest line first.
std::optional<std::string> CommandReader::Next() {
    std::lock_guard lock(m_lines->lock);
    if (m_lines->waiting.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(m_lines->waiting.front());
    m_lines->waiting.pop_front();
    return line;
}

bool CommandReader::Finished() {
    std::lock_guard lock(m_lines->lock);
    return m_lines->ended && m_lines->waiting.empty();
}

}  // namespace emulator
