// Console control events (Ctrl-C, Ctrl-Break, the console closing): the system calls the
// control handler on a thread of its own, which calls the watch's handler.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::function<void()>* g_handler = nullptr;
std::atomic<bool> g_watching{false};

BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    if (!g_watching.load() || g_handler == nullptr) return FALSE;
    (*g_handler)();
    return TRUE;
}

}  // namespace

struct InterruptWatch::State {
    std::function<void()> handler;
};

InterruptWatch::InterruptWatch(std::function<void()> handler) : m_state(std::make_unique<State>()) {
    m_state->handler = std::move(handler);
    g_handler = &m_state->handler;
    g_watching = true;
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    g_watching = false;
    g_handler = nullptr;
}

void InterruptWatch::RaiseForTest() { OnControl(CTRL_C_EVENT); }

}  // namespace platform
