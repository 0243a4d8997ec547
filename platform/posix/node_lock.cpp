// flock(LOCK_EX) on the node, kept on a descriptor of its own for as long as the lock is held.
// The lock belongs to the open file description, so two opens in one process exclude each
// other just as two processes do. The descriptor is also the node's doorbell (NodeLock::Fd).
#include "platform/posix/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::posix {
namespace {

class FlockNodeLock final : public NodeLock {
public:
    explicit FlockNodeLock(int fd) : m_fd(fd) {}
    FlockNodeLock(const FlockNodeLock&) = delete;
    FlockNodeLock& operator=(const FlockNodeLock&) = delete;
    ~FlockNodeLock() override {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }

    int Fd() const override { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<NodeLock> LockNode(const std::string& path) {
    // Read access is all flock, poll and the reads that drop report copies need; O_NONBLOCK
    // keeps a device node's open from waiting, and those reads too.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<FlockNodeLock>(fd);
}

}  // namespace platform::posix
