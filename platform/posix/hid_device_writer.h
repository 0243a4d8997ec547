// Output reports written by hidapi on a thread of the device's own, so that the caller can stop
// waiting for a write that hidapi gives no time limit and no way to cancel.
#pragma once

#include "platform/posix/node_lock.h"

#include <hidapi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace platform::posix {

// An open device's hidapi handle and its node's lock, closed when the last holder lets go: the
// device, or its writer's thread when a write was still under way as the device closed. The
// handle is closed before the lock goes, so no one else opens the node meanwhile.
class OpenHidNode {
public:
    // Takes over both.
    OpenHidNode(std::unique_ptr<NodeLock> lock, hid_device* device) : m_lock(std::move(lock)), m_device(device) {}
    ~OpenHidNode() {
        hid_close(m_device);
        m_lock.reset();
    }
    OpenHidNode(const OpenHidNode&) = delete;
    OpenHidNode& operator=(const OpenHidNode&) = delete;

    hid_device* Device() const { return m_device; }
    // The lock's own descriptor of the node (NodeLock::Fd).
    int NodeFd() const { return m_lock->Fd(); }

private:
    std::unique_ptr<NodeLock> m_lock;
    hid_device* m_device;
};

// One write at a time: Start hands a copy of the report to the thread (started at the first
// write), which calls hid_write; the caller waits on DoneFd for as long as it wants to, and Take
// gives the write's result once it has ended. hidapi's calls on the handle are never made at once
// from two threads: the device makes none of its own while a write is under way.
class HidDeviceWriter {
public:
    // Null when the system gives no eventfd.
    static std::unique_ptr<HidDeviceWriter> Create(std::shared_ptr<OpenHidNode> node);
    // Returns at once. A write handed over but not begun is dropped, and an idle thread is
    // stopped and joined; a thread still in hid_write is left to finish it, and then lets go of
    // the node (which closes it, unless the device still holds it) and of all it used.
    ~HidDeviceWriter();
    HidDeviceWriter(const HidDeviceWriter&) = delete;
    HidDeviceWriter& operator=(const HidDeviceWriter&) = delete;

    // Starts writing a copy of `report`; false when a write is under way or its result has not
    // been taken, or when no thread can be started.
    bool Start(const std::uint8_t* report, std::size_t size);
    // True from Start until the write has ended.
    bool UnderWay() const;
    // Polls readable while an ended write's result waits to be taken.
    int DoneFd() const;
    // The ended write's result, once: hid_write's (the bytes written, or -1). Nothing while the
    // write is under way or when none was started.
    std::optional<int> Take();

private:
    struct Shared;
    explicit HidDeviceWriter(std::shared_ptr<Shared> shared);
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace platform::posix
