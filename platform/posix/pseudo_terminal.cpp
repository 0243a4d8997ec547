#include "platform/posix/pseudo_terminal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <utility>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform::posix {
namespace {

// Timers of the calling thread fire without the slack the kernel may add to group wake-ups
// (50 us by default on Linux): a wait for a byte due in 520 us should not end 50 us late.
void MakeTimersPunctual() {
#ifdef __linux__
    thread_local const bool done = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(done);
#endif
}

}  // namespace

std::unique_ptr<PseudoTerminal> PseudoTerminal::Open() {
    int master = -1;
    int slave = -1;
    std::array<char, 128> name{};
    if (openpty(&master, &slave, name.data(), nullptr, nullptr) != 0) {
        return nullptr;
    }
    // Raw from the start: no line discipline may echo or translate what either side writes.
    termios settings{};
    bool raw = tcgetattr(slave, &settings) == 0;
    if (raw) {
        cfmakeraw(&settings);
        raw = tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    const int flags = fcntl(master, F_GETFL);
    const bool nonBlocking = flags >= 0 && fcntl(master, F_SETFL, flags | O_NONBLOCK) == 0;
    const bool closeOnExec = fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    std::array<int, 2> wake{-1, -1};
    const bool wakeOpen = pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) == 0;
    if (!raw || !nonBlocking || !closeOnExec || !wakeOpen) {
        close(master);
        close(slave);
        if (wakeOpen) {
            close(wake[0]);
            close(wake[1]);
        }
        return nullptr;
    }
    return std::unique_ptr<PseudoTerminal>(new PseudoTerminal(master, slave, name.data(), wake[0], wake[1]));
}

PseudoTerminal::PseudoTerminal(int master, int slave, std::string slaveName, int wakeRead, int wakeWrite)
    : m_master(master),
      m_slave(slave),
      m_slaveName(std::move(slaveName)),
      m_wakeRead(wakeRead),
      m_wakeWrite(wakeWrite) {}

PseudoTerminal::~PseudoTerminal() {
    close(m_wakeWrite);
    close(m_wakeRead);
    close(m_slave);
    close(m_master);
}

bool PseudoTerminal::WaitReadable(int timeoutMs) {
    pollfd entry{m_master, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (entry.revents & POLLIN) != 0;
}

PseudoTerminal::Ready PseudoTerminal::Wait(bool forRoom, Micros timeout) {
    MakeTimersPunctual();
    std::array<pollfd, 2> entries{pollfd{m_master, static_cast<short>(POLLIN | (forRoom ? POLLOUT : 0)), 0},
                                  pollfd{m_wakeRead, POLLIN, 0}};
    timespec limit{};
    if (timeout != kForever) {
        limit.tv_sec = static_cast<time_t>(timeout / 1'000'000U);
        limit.tv_nsec = static_cast<long>(timeout % 1'000'000U) * 1000L;
    }
    // Interrupted by a signal, it ends with nothing ready: the caller looks at its clock and
    // waits again for what is left.
    const int ready = ppoll(entries.data(), entries.size(), timeout == kForever ? nullptr : &limit, nullptr);
    Ready result;
    if (ready <= 0) {
        return result;
    }
    result.readable = (entries[0].revents & POLLIN) != 0;
    result.writable = forRoom && (entries[0].revents & POLLOUT) != 0;
    if ((entries[1].revents & POLLIN) != 0) {
        result.woken = true;
        std::array<std::uint8_t, 64> drain{};
        while (read(m_wakeRead, drain.data(), drain.size()) > 0) {
        }
    }
    return result;
}

void PseudoTerminal::Wake() {
    const std::uint8_t one = 1;
    // A full pipe already holds a wake-up; nothing is lost when this write is refused.
    ssize_t written = 0;
    do {
        written = write(m_wakeWrite, &one, 1);
    } while (written < 0 && errno == EINTR);
}

std::size_t PseudoTerminal::Read(std::uint8_t* buffer, std::size_t max) {
    ssize_t count = 0;
    do {
        count = read(m_master, buffer, max);
    } while (count < 0 && errno == EINTR);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t PseudoTerminal::Write(const std::uint8_t* data, std::size_t size) {
    ssize_t count = 0;
    do {
        count = write(m_master, data, size);
    } while (count < 0 && errno == EINTR);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

}  // namespace platform::posix
