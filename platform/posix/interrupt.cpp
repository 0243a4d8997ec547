// SIGINT and SIGTERM through a self-pipe: the signal handler only writes a byte, and a thread of
// the watch's own reads it and calls the handler.
#include "platform/interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

int g_writeEnd = -1;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (g_writeEnd >= 0) [[maybe_unused]]
        auto written = write(g_writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

struct InterruptWatch::State {
    int pipe[2] = {-1, -1};
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
    std::thread reader;
};

InterruptWatch::InterruptWatch(std::function<void()> handler) : m_state(std::make_unique<State>()) {
    if (::pipe2(m_state->pipe, O_CLOEXEC) != 0) return;
    // A full pipe drops the signal's byte rather than blocking the handler.
    ::fcntl(m_state->pipe[1], F_SETFL, O_NONBLOCK);
    g_writeEnd = m_state->pipe[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_state->previousInt);
    sigaction(SIGTERM, &action, &m_state->previousTerm);
    const int readEnd = m_state->pipe[0];
    m_state->reader = std::thread([readEnd, handler = std::move(handler)] {
        char byte = 0;
        for (;;) {
            const auto count = ::read(readEnd, &byte, 1);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0 || byte == 0) return;  // 0: the watch ends
            handler();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    if (m_state->pipe[0] < 0) return;
    sigaction(SIGINT, &m_state->previousInt, nullptr);
    sigaction(SIGTERM, &m_state->previousTerm, nullptr);
    g_writeEnd = -1;
    const char end = 0;
    [[maybe_unused]] auto written = ::write(m_state->pipe[1], &end, 1);
    if (m_state->reader.joinable()) m_state->reader.join();
    ::close(m_state->pipe[0]);
    ::close(m_state->pipe[1]);
}

void InterruptWatch::RaiseForTest() { ::raise(SIGINT); }

}  // namespace platform
