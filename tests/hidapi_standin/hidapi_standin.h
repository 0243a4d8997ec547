// A stand-in for hidapi's C functions and for the node lock, linked into a test program instead
// of the hidapi library: its interfaces are far ends (platform::sim::HidPeer, such as the
// emulated link adapter) on the real clock, so the POSIX HID backend runs unchanged on top.
//
// hidapi's functions have no context argument: they reach the one StandInHidApi that exists
// while a test runs (creating a second one at the same time is a test error and aborts).
#pragma once

#include "platform/sim/peer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct hid_device_;
struct hid_device_info;

namespace hidapi_standin {

struct InterfaceOptions {
    // Numbered reports (the link adapter's): reports keep their ID byte. Unnumbered: the peer
    // still sees and gives reports with a leading 0 ID byte, and hidapi's caller reads them
    // without it, as hidraw hands them over.
    bool numberedReports = true;
};

class StandInHidApi {
public:
    // On the real clock: the peers' times are platform::SystemClock()'s microseconds.
    StandInHidApi();
    ~StandInHidApi();
    StandInHidApi(const StandInHidApi&) = delete;
    StandInHidApi& operator=(const StandInHidApi&) = delete;

    // Adds an interface at `path` in front of `peer`, plugged in. The peer is used until the
    // interface is unplugged for good or this stand-in is gone.
    void Add(const std::string& path, platform::sim::HidPeer& peer, InterfaceOptions options = {});
    // Unplugged: left out of the enumeration, not opened, and reads and writes on its open
    // handles fail. Plugged back, it enumerates and opens again; handles opened before stay dead.
    void Unplug(const std::string& path);
    void Plug(const std::string& path);
    // Tells blocked reads to look at the peers again (after a test changed one directly, such
    // as powering the device behind the adapter on).
    void PeersChanged();

    // Observation.
    std::size_t OpenHandles() const;
    // Reads blocked in hid_read_timeout right now.
    std::size_t ReadsWaiting() const;
    // hid_read_timeout calls so far, and those that ended with nothing read.
    std::size_t ReadCalls() const;
    std::size_t EmptyReads() const;
    std::size_t NodeLocksHeld() const;

    // The functions behind hidapi's C API and LockNode.
    static StandInHidApi& Current();
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId);
    hid_device_* OpenPath(const char* path);
    void Close(hid_device_* device);
    int Read(hid_device_* device, unsigned char* data, std::size_t length, int milliseconds);
    int Write(hid_device_* device, const unsigned char* data, std::size_t length);
    int ReportDescriptor(hid_device_* device, unsigned char* buffer, std::size_t size);
    bool TakeNodeLock(const std::string& path);
    void ReleaseNodeLock(const std::string& path);

private:
    struct Interface {
        std::string path;
        platform::sim::HidPeer* peer = nullptr;
        InterfaceOptions options;
        bool plugged = true;
        std::uint64_t generation = 0;  // counts plug-ins; a handle of an older one is dead
    };

    Interface* Find(const std::string& path);
    // The handle's interface while it is plugged in and the handle is from this plug-in.
    Interface* Live(hid_device_* device);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Interface>> m_interfaces;
    std::set<std::string> m_nodeLocks;
    std::size_t m_openHandles = 0;
    std::size_t m_readsWaiting = 0;
    std::size_t m_readCalls = 0;
    std::size_t m_emptyReads = 0;
};

// The report descriptor of a vendor interface whose reports are `inputLength` and
// `outputLength` bytes long with the ID byte: numbered, input report 2 and output reports 1 and
// 3 (as the link adapter has them), or unnumbered.
std::vector<std::uint8_t> VendorReportDescriptor(std::uint16_t inputLength, std::uint16_t outputLength,
                                                 bool numbered);

}  // namespace hidapi_standin
