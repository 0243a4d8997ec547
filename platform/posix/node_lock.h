// The exclusive hold on a device node that makes opening a HID interface exclusive.
#pragma once

#include <memory>
#include <string>

namespace platform::posix {

// Held while it exists; released when destroyed.
class NodeLock {
public:
    virtual ~NodeLock() = default;
};

// Takes an exclusive, non-blocking advisory lock on the file at `path`; null when the file
// cannot be opened or another holder (this process or another) has the lock.
std::unique_ptr<NodeLock> LockNode(const std::string& path);

}  // namespace platform::posix
