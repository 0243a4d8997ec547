// The exclusive hold on a HID node (flock), on a temporary regular file standing for the node.
#include "platform/posix/node_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class NodeLockTest : public ::testing::Test {
protected:
    NodeLockTest() {
        std::string pattern = ::testing::TempDir() + "ql_node_lock_XXXXXX";
        const int fd = mkstemp(pattern.data());
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        path = pattern;
    }
    ~NodeLockTest() override { unlink(path.c_str()); }

    std::string path;
};

TEST_F(NodeLockTest, SecondLock_IsRefusedWhileTheFirstIsHeld_AndTakenOnceItIsReleased) {
    auto first = platform::posix::LockNode(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::posix::LockNode(path), nullptr);
    EXPECT_EQ(platform::posix::LockNode(path), nullptr) << "a refused lock must not change the holder";

    first.reset();
    auto second = platform::posix::LockNode(path);
    EXPECT_NE(second, nullptr);
}

TEST_F(NodeLockTest, Descriptor_IsTheLocksOwnNonBlockingOpenOfTheNode_AndPolls) {
    auto lock = platform::posix::LockNode(path);
    ASSERT_NE(lock, nullptr);
    const int fd = lock->Fd();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "dropping report copies must never block";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The lock is held on this very descriptor: only the holder's own open may take it again.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the descriptor is not the one holding the lock";
    EXPECT_EQ(platform::posix::LockNode(path), nullptr);
    // A regular file is always readable: the poll returns at once.
    pollfd watch{fd, POLLIN, 0};
    ASSERT_EQ(poll(&watch, 1, 0), 1);
    EXPECT_NE(watch.revents & POLLIN, 0);
}

TEST_F(NodeLockTest, MissingNode_IsNotLocked) { EXPECT_EQ(platform::posix::LockNode(path + ".missing"), nullptr); }

}  // namespace
