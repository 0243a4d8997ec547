// The exclusive hold on a device node that makes opening a HID interface exclusive, and the
// node's own descriptor that rings when an input report reaches the node.
#pragma once

#include <memory>
#include <string>

namespace platform::posix {

// Held while it exists; released when destroyed.
class NodeLock {
public:
    virtual ~NodeLock() = default;
    // The lock's own non-blocking descriptor of the node, valid while the lock exists. hidraw
    // hands every input report to every open file of the node, so it polls readable when a report
    // has arrived since it was last read dry (the reads give the report copies, which are of no
    // use but to be dropped); once the node is gone it polls hung up or its reads fail.
    virtual int Fd() const = 0;
};

// Takes an exclusive, non-blocking advisory lock on the file at `path`; null when the file
// cannot be opened or another holder (this process or another) has the lock.
std::unique_ptr<NodeLock> LockNode(const std::string& path);

}  // namespace platform::posix
