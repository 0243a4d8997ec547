// The exclusive hold on a HID node (flock), on a temporary regular file standing for the node.
#include "platform/posix/node_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

TEST_F(NodeLockTest, MissingNode_IsNotLocked) {
    EXPECT_EQ(platform::posix::LockNode(path + ".missing"), nullptr);
}

}  // namespace
