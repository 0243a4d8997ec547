// Interrupts from the user or the system (Ctrl-C, SIGINT, SIGTERM; on Windows also Ctrl-Break
// and the console closing), turned into calls on an ordinary thread, so that a program can stop
// its work cleanly instead of dying in the middle of it.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class InterruptWatch {
public:
    // While the watch lives, every interrupt calls `handler` on a thread of the watch's own
    // (never inside a signal handler) instead of ending the process. One watch at a time.
    explicit InterruptWatch(std::function<void()> handler);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Sends the process the interrupt a user's Ctrl-C would (for tests).
    static void RaiseForTest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
