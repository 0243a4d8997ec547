// Lines from an input stream, read on a thread of their own so the device loop never waits
// for them. Reading stops at the end of the stream or after the line "quit". The reading thread
// tells the loop through a callback when a line has come or the stream has ended, so the loop
// can block on its other work meanwhile instead of looking for lines now and then.
#pragma once

#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace emulator {

class CommandReader {
public:
    // The stream must outlive the reader's thread (std::cin does). `arrived`, when given, is
    // called on the reading thread after each line and at the end of the stream; never after
    // the reader is destroyed.
    explicit CommandReader(std::istream& input, std::function<void()> arrived = {});
    ~CommandReader();
    CommandReader(const CommandReader&) = delete;
    CommandReader& operator=(const CommandReader&) = delete;

    // The next line read, without surrounding white space; nothing when none is waiting.
    std::optional<std::string> Next();
    // The stream has ended (or "quit" was read) and every line was taken.
    bool Finished();

private:
    // Shared with the reading thread, which may outlive the reader when it is still blocked.
    struct Lines {
        std::mutex lock;
        std::deque<std::string> waiting;
        bool ended = false;
        std::function<void()> arrived;  // cleared when the reader goes
    };

    std::shared_ptr<Lines> m_lines;
    std::thread m_thread;
};

}  // namespace emulator
