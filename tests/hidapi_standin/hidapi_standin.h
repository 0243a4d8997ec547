// A stand-in for hidapi's C functions and for the node lock, linked into a test program instead
// of the hidapi library: its interfaces are far ends (platform::sim::HidPeer, such as the
// emulated link adapter) on the real clock, so the POSIX HID backend runs unchanged on top.
//
// hidapi's functions have no context argument: they reach the one StandInHidApi that exists
// while a test runs (creating a second one at the same time is a test error and aborts).
//
// The node lock's descriptor stands for the lock's own open file of a hidraw node: one end of a
// socket pair whose other end the stand-in keeps. The stand-in writes a byte to it (rings) when
// a report may be there for the reader: at once after a write, PeersChanged or a read that took
// a report, and on time, from a thread of its own, when the peer's NextReportDue comes (a
// report due but not ready yet is looked at again a millisecond later). Unplugged, the
// interface shuts the pair down: the descriptor polls hung up, as a removed node does.
//
// Writes on an interface can be held: hid_write then blocks, as on an adapter that stalls, until
// the test lets it end, late or failed. The stand-in counts hidapi calls made on a handle while
// another call on it is under way (hidapi promises nothing for them), and a handle closed during
// a call stays valid until that call has ended, so such a fault shows as a count, not a crash.
#pragma once

#include "platform/sim/peer.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// How a write held back by HoldWrites ends when the test lets it go.
enum class HeldWriteEnd : std::uint8_t {
    GoesOut,  // the report reaches the peer late, and the write reports its length
    Fails,    // the report never reaches the peer, and the write fails (a transfer the driver gave up)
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
    // Tells blocked reads and the node locks' descriptors to look at the peers again (after a
    // test changed one directly, such as powering the device behind the adapter on).
    void PeersChanged();
    // From now on, hid_write on the interface at `path` blocks until ReleaseWrites.
    void HoldWrites(const std::string& path);
    // Lets the writes held on `path` end as `end`; later writes on it go out at once.
    void ReleaseWrites(const std::string& path, HeldWriteEnd end);

    // Observation.
    std::size_t OpenHandles() const;
    // Reads blocked in hid_read_timeout right now.
    std::size_t ReadsWaiting() const;
    // hid_read_timeout calls so far, and those that ended with nothing read.
    std::size_t ReadCalls() const;
    std::size_t EmptyReads() const;
    std::size_t NodeLocksHeld() const;
    // hid_write calls so far, and those blocked by HoldWrites right now.
    std::size_t WriteCalls() const;
    std::size_t WritesHeld() const;
    // hidapi calls (hid_close included) made on a handle while another call on it was under way.
    std::size_t OverlappingCalls() const;

    // The functions behind hidapi's C API and LockNode.
    static StandInHidApi& Current();
    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId);
    hid_device_* OpenPath(const char* path);
    void Close(hid_device_* device);
    int Read(hid_device_* device, unsigned char* data, std::size_t length, int milliseconds);
    int Write(hid_device_* device, const unsigned char* data, std::size_t length);
    int ReportDescriptor(hid_device_* device, unsigned char* buffer, std::size_t size);
    // The lock's descriptor, or -1 when another holder has the path (or no descriptor is left).
    int TakeNodeLock(const std::string& path);
    void ReleaseNodeLock(const std::string& path);

private:
    using Time = std::chrono::steady_clock::time_point;
    class CallOnHandle;

    // A held node lock's file.
    struct NodeFile {
        int node = -1;  // the lock's descriptor
        int bell = -1;  // the stand-in's end of the pair
        bool hungUp = false;
        std::optional<Time> ringAt;
    };

    struct Interface {
        std::string path;
        platform::sim::HidPeer* peer = nullptr;
        InterfaceOptions options;
        bool plugged = true;
        std::uint64_t generation = 0;  // counts plug-ins; a handle of an older one is dead
        bool holdWrites = false;
        std::uint64_t writeReleases = 0;                    // counts ReleaseWrites: a held write waits for the next
        HeldWriteEnd heldWriteEnd = HeldWriteEnd::GoesOut;  // how the last release ended them
    };

    Interface* Find(const std::string& path);
    // The handle's interface while it is plugged in and the handle is from this plug-in.
    Interface* Live(hid_device_* device);
    // With m_lock held: looks at the peer behind the lock on `path` again, ringing its file at
    // once when `ringNow`, and setting when to ring it next. An unplugged peer hangs it up.
    void Rearm(const std::string& path, bool ringNow);
    void RearmAll(bool ringNow);
    // The thread that rings the node files on time.
    void RingOnTime();

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_ringTimesChanged;
    std::vector<std::unique_ptr<Interface>> m_interfaces;
    std::map<std::string, NodeFile> m_nodeFiles;
    std::size_t m_openHandles = 0;
    std::size_t m_readsWaiting = 0;
    std::size_t m_readCalls = 0;
    std::size_t m_emptyReads = 0;
    std::size_t m_writeCalls = 0;
    std::size_t m_writesHeld = 0;
    std::size_t m_overlappingCalls = 0;
    std::size_t m_callsUnderWay = 0;
    bool m_stopping = false;
    std::thread m_ringer;  // last: it starts once everything else is there
};

// The calling thread's system id, and whether the thread with that id sleeps in ppoll right now
// (as a wait for input does, on the node lock's descriptor and its wake-up).
int ThisThreadId();
bool SleepsInPoll(int threadId);

// The report descriptor of a vendor interface whose reports are `inputLength` and
// `outputLength` bytes long with the ID byte: numbered, input report 2 and output reports 1 and
// 3 (as the link adapter has them), or unnumbered.
std::vector<std::uint8_t> VendorReportDescriptor(std::uint16_t inputLength, std::uint16_t outputLength, bool numbered);

}  // namespace hidapi_standin
