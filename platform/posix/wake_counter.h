// An eventfd that any thread raises and one waiter polls beside its port's descriptor: the
// wake-up of a port's I/O record.
#pragma once

#include <cstdint>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::posix {

class WakeCounter {
public:
    // Invalid (Valid() false) when the system gives no eventfd.
    WakeCounter() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeCounter() {
        if (m_fd >= 0) close(m_fd);
    }
    WakeCounter(const WakeCounter&) = delete;
    WakeCounter& operator=(const WakeCounter&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    void Raise() {
        const std::uint64_t one = 1;
        // Only a full counter refuses, and then the wake-up is pending anyway.
        [[maybe_unused]] const ssize_t n = write(m_fd, &one, sizeof one);
    }
    // Clears the wake-up; true when it was raised.
    bool Consume() {
        std::uint64_t count = 0;
        return read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count != 0;
    }

private:
    int m_fd;
};

}  // namespace platform::posix
