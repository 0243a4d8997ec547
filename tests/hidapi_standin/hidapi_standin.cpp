// The stand-in's bus of far ends, and hidapi's C functions on top of it.
#include "hidapi_standin.h"

#include "platform/clock.h"
#include "platform/posix/hidapi_report_descriptor.h"

#include <hidapi.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// The handle hid_open_path gives out. Its path and generation tie it to an Interface. Its info,
// whose path points into `path`, is what hid_get_device_info returns for as long as the handle
// lives.
struct hid_device_ {
    std::string path;
    std::uint64_t generation = 0;
    hid_device_info info{};
    std::size_t callsUnderWay = 0;  // guarded by the stand-in's lock, as `closed`
    bool closed = false;            // closed during a call: freed when the last call ends
};

namespace hidapi_standin {
namespace {

// The single StandInHidApi the C functions reach. The constructor sets it only from null, and the
// destructor clears it last.
std::atomic<StandInHidApi*> g_current{nullptr};

// A report due but not ready yet is looked at again after this long.
constexpr std::chrono::milliseconds kRecheck{1};
// How long the stand-in, as it goes, waits for calls still under way and handles still to close.
constexpr std::chrono::seconds kSettleLimit{10};

// Writes the prefix byte, then the value low byte first; for example, 63 gives {prefix, 63, 0}.
void AppendLittleEndian16(std::vector<std::uint8_t>& out, std::uint8_t prefix, std::uint16_t value) {
    out.insert(out.end(), {prefix, static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)});
}

}  // namespace

// A hidapi call on a handle, under way while this exists; made and destroyed with m_lock held.
class StandInHidApi::CallOnHandle {
public:
    // The caller holds m_lock, so both counters change under it. A second call on a handle that
    // already has one under way counts as an overlap.
    CallOnHandle(StandInHidApi& hidapi, hid_device_* device) : m_hidapi(hidapi), m_device(device) {
        if (m_device->callsUnderWay++ > 0) ++m_hidapi.m_overlappingCalls;
        ++m_hidapi.m_callsUnderWay;
    }
    ~CallOnHandle() {
        --m_hidapi.m_callsUnderWay;
        // If Close ran while calls were under way, the last of those calls frees the handle. The
        // notify lets the destructor's settle wait and any waiting call look again.
        if (--m_device->callsUnderWay == 0 && m_device->closed) delete m_device;
        m_hidapi.m_changed.notify_all();
    }
    CallOnHandle(const CallOnHandle&) = delete;
    CallOnHandle& operator=(const CallOnHandle&) = delete;

private:
    StandInHidApi& m_hidapi;
    hid_device_* m_device;
};

// Each report lambda call appends one report with a count of length minus its ID byte. For
// example, lengths of 65 with numbered reports give input ID 2, output ID 1 and output ID 3, each
// with a count of 64. Unnumbered descriptors carry no ID items, and a report of length 1 or less
// is left out.
std::vector<std::uint8_t> VendorReportDescriptor(std::uint16_t inputLength, std::uint16_t outputLength, bool numbered) {
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
    };
    // One report of `length` bytes (the ID byte included) of the main item `main`.
    const auto report = [&](std::uint8_t id, std::uint16_t length, std::uint8_t main) {
        if (length <= 1) return;
        if (numbered) d.insert(d.end(), {0x85, id});                            // Report ID
        AppendLittleEndian16(d, 0x96, static_cast<std::uint16_t>(length - 1));  // Report Count
        d.insert(d.end(), {0x09, 0x01, main, 0x02});  // Usage (1), Input/Output (Data, Var, Abs)
    };
    report(2, inputLength, 0x81);
    report(1, outputLength, 0x91);
    if (numbered) report(3, outputLength, 0x91);
    d.push_back(0xC0);  // End Collection
    return d;
}

StandInHidApi::StandInHidApi() {
    StandInHidApi* none = nullptr;
    // Only one may exist at a time: a second construction aborts rather than replacing the first,
    // which the C functions still reach.
    if (!g_current.compare_exchange_strong(none, this)) {
        std::fputs("hidapi stand-in: a second one was created while one exists\n", stderr);
        std::abort();
    }
    // The ringer starts only after registration, and it runs until the destructor sets m_stopping.
    m_ringer = std::thread([this] { RingOnTime(); });
}

StandInHidApi::~StandInHidApi() {
    {
        // Writes a test left held end failed; a device's writer that closes its handle once its
        // write has ended, and any other call under way, are waited for: nothing may reach a
        // stand-in that is gone.
        std::unique_lock guard(m_lock);
        for (auto& held : m_interfaces) {
            if (!held->holdWrites) continue;
            held->holdWrites = false;
            held->heldWriteEnd = HeldWriteEnd::Fails;
            ++held->writeReleases;
        }
        m_changed.notify_all();
        // The wait gives up after kSettleLimit and goes on regardless. Node files still held then
        // are closed below.
        m_changed.wait_for(guard, kSettleLimit,
                           [&] { return m_callsUnderWay == 0 && m_openHandles == 0 && m_nodeFiles.empty(); });
        // Set under the lock, so the ringer sees it when the notify below wakes it.
        m_stopping = true;
    }
    m_ringTimesChanged.notify_all();
    m_ringer.join();
    for (auto& [path, file] : m_nodeFiles) {
        close(file.node);
        close(file.bell);
    }
    // Cleared last, so C calls made while settling still reach this object.
    g_current.store(nullptr);
}

StandInHidApi& StandInHidApi::Current() {
    StandInHidApi* current = g_current.load();
    if (current == nullptr) {
        std::fputs("hidapi stand-in: hidapi called with no stand-in in place\n", stderr);
        std::abort();
    }
    return *current;
}

void StandInHidApi::Add(const std::string& path, platform::sim::HidPeer& peer, InterfaceOptions options) {
    {
        // Counters and interfaces are changed only under m_lock. The notify comes after the lock
        // is let go, so woken waiters can take it at once.
        std::lock_guard guard(m_lock);
        auto added = std::make_unique<Interface>();
        added->path = path;
        added->peer = &peer;
        added->options = options;
        m_interfaces.push_back(std::move(added));
    }
    m_changed.notify_all();
}

void StandInHidApi::Unplug(const std::string& path) {
    {
        std::lock_guard guard(m_lock);
        // Handles open on the path fail from now on through Live, and Rearm hangs up the path's
        // node for good.
        if (Interface* found = Find(path)) found->plugged = false;
        Rearm(path, false);
    }
    m_changed.notify_all();
}

void StandInHidApi::Plug(const std::string& path) {
    {
        std::lock_guard guard(m_lock);
        // Only a real unplugged-to-plugged change bumps the generation, so handles from before the
        // unplug stay dead. Plugging an interface that is already plugged changes nothing.
        if (Interface* found = Find(path); found != nullptr && !found->plugged) {
            found->plugged = true;
            ++found->generation;
        }
        Rearm(path, false);
    }
    m_changed.notify_all();
}

void StandInHidApi::PeersChanged() {
    // Under the lock: a reader between its look at the peer and its wait gets the notice.
    {
        std::lock_guard guard(m_lock);
        RearmAll(true);
    }
    m_changed.notify_all();
}

void StandInHidApi::HoldWrites(const std::string& path) {
    // Write calls on the path from now on wait until ReleaseWrites.
    std::lock_guard guard(m_lock);
    if (Interface* found = Find(path)) found->holdWrites = true;
}

void StandInHidApi::ReleaseWrites(const std::string& path, HeldWriteEnd end) {
    {
        std::lock_guard guard(m_lock);
        if (Interface* found = Find(path)) {
            found->holdWrites = false;
            found->heldWriteEnd = end;
            // Each held write waits for this count to differ from what it saw, so one release lets
            // all of them go. The stored end then decides whether they fail.
            ++found->writeReleases;
        }
    }
    m_changed.notify_all();
}

std::size_t StandInHidApi::WriteCalls() const {
    // Each counter is read under the lock, so it matches what the calls last left.
    std::lock_guard guard(m_lock);
    return m_writeCalls;
}

std::size_t StandInHidApi::WritesHeld() const {
    std::lock_guard guard(m_lock);
    return m_writesHeld;
}

std::size_t StandInHidApi::OverlappingCalls() const {
    std::lock_guard guard(m_lock);
    return m_overlappingCalls;
}

std::size_t StandInHidApi::OpenHandles() const {
    std::lock_guard guard(m_lock);
    return m_openHandles;
}

std::size_t StandInHidApi::ReadsWaiting() const {
    std::lock_guard guard(m_lock);
    return m_readsWaiting;
}

std::size_t StandInHidApi::ReadCalls() const {
    std::lock_guard guard(m_lock);
    return m_readCalls;
}

std::size_t StandInHidApi::EmptyReads() const {
    std::lock_guard guard(m_lock);
    return m_emptyReads;
}

std::size_t StandInHidApi::NodeLocksHeld() const {
    std::lock_guard guard(m_lock);
    return m_nodeFiles.size();
}

// A linear search; with duplicate paths, the first added wins.
StandInHidApi::Interface* StandInHidApi::Find(const std::string& path) {
    for (auto& candidate : m_interfaces) {
        if (candidate->path == path) return candidate.get();
    }
    return nullptr;
}

StandInHidApi::Interface* StandInHidApi::Live(hid_device_* device) {
    Interface* found = Find(device->path);
    // A handle counts only while its interface is plugged and still at the generation the handle
    // was opened at.
    return found != nullptr && found->plugged && found->generation == device->generation ? found : nullptr;
}

// Builds hidapi's linked list in the order interfaces were added, appending through a pointer to
// the last next field. A vendorId or productId of 0 matches any. The new and new[] here match the
// deletes in hid_free_enumeration.
hid_device_info* StandInHidApi::Enumerate(unsigned short vendorId, unsigned short productId) {
    std::lock_guard guard(m_lock);
    hid_device_info* first = nullptr;
    hid_device_info** tail = &first;
    for (const auto& candidate : m_interfaces) {
        if (!candidate->plugged) continue;
        const platform::HidAttributes attributes = candidate->peer->Attributes();
        if ((vendorId != 0 && vendorId != attributes.vendorId) ||
            (productId != 0 && productId != attributes.productId)) {
            continue;
        }
        auto* info = new hid_device_info{};
        info->path = new char[candidate->path.size() + 1];
        std::memcpy(info->path, candidate->path.c_str(), candidate->path.size() + 1);
        info->vendor_id = attributes.vendorId;
        info->product_id = attributes.productId;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    return first;
}

hid_device_* StandInHidApi::OpenPath(const char* path) {
    std::lock_guard guard(m_lock);
    Interface* found = path == nullptr ? nullptr : Find(path);
    // Null for a null path, an unknown path or an unplugged interface.
    if (found == nullptr || !found->plugged) return nullptr;
    auto* device = new hid_device_;
    device->path = found->path;
    device->generation = found->generation;
    const platform::HidAttributes attributes = found->peer->Attributes();
    device->info.path = device->path.data();
    device->info.vendor_id = attributes.vendorId;
    device->info.product_id = attributes.productId;
    device->info.bus_type = HID_API_BUS_USB;
    // The destructor waits for this count to return to 0.
    ++m_openHandles;
    return device;
}

void StandInHidApi::Close(hid_device_* device) {
    if (device == nullptr) return;
    {
        std::lock_guard guard(m_lock);
        --m_openHandles;
        // Closing while a call is under way counts as an overlap. The handle is only marked here
        // and freed by CallOnHandle.
        if (device->callsUnderWay > 0) {
            // The last call under way frees it.
            ++m_overlappingCalls;
            device->closed = true;
            device = nullptr;
        }
        // Told under the lock, as in every call a device's writer thread may make last: the
        // stand-in may go as soon as the lock is let go of.
        m_changed.notify_all();
    }
    // Runs outside the lock. When the free was deferred, device is null and the delete does
    // nothing.
    delete device;
}

int StandInHidApi::Read(hid_device_* device, unsigned char* data, std::size_t length, int milliseconds) {
    using std::chrono::steady_clock;
    std::unique_lock guard(m_lock);
    const CallOnHandle call(*this, device);
    ++m_readCalls;
    // A negative timeout waits without a limit, and limit is then unused. A timeout of 0 looks
    // once and returns 0.
    const bool forever = milliseconds < 0;
    const auto limit = steady_clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    for (;;) {
        Interface* found = Live(device);
        // A handle that was closed on the far side, or unplugged, reads -1 from any loop turn.
        if (found == nullptr) return -1;
        const platform::Micros now = platform::SystemClock().Microseconds();
        if (auto report = found->peer->NextInputReport(now)) {
            // hidraw hands an unnumbered report over without its (0) ID byte.
            const std::size_t skip = found->options.numberedReports || report->empty() ? 0 : 1;
            // Copies at most `length` bytes. For example, an unnumbered report {0, a, b} into a
            // buffer of 8 gives 2 bytes.
            const std::size_t n = std::min(length, report->size() - skip);
            std::memcpy(data, report->data() + skip, n);
            // More may be ready already: the peer's NextReportDue names only what is not yet.
            Rearm(device->path, true);
            return static_cast<int>(n);
        }
        const auto here = steady_clock::now();
        if (!forever && here >= limit) {
            ++m_emptyReads;
            Rearm(device->path, false);
            return 0;
        }
        std::optional<steady_clock::time_point> until;
        if (!forever) until = limit;
        if (const auto due = found->peer->NextReportDue()) {
            // Wakes at the peer's next due time, or at the limit if that comes first. A due time
            // already past is looked at again after kRecheck. Any notify also wakes it.
            const auto next = *due > now ? here + std::chrono::microseconds(*due - now) : here + kRecheck;
            until = until ? std::min(*until, next) : next;
        }
        // Lets tests see that a reader is blocked, waiting for a report.
        ++m_readsWaiting;
        if (until) {
            m_changed.wait_until(guard, *until);
        } else {
            // With no limit and nothing due, only a notify from a write, plug change, PeersChanged
            // or close wakes the reader.
            m_changed.wait(guard);
        }
        --m_readsWaiting;
    }
}

int StandInHidApi::Write(hid_device_* device, const unsigned char* data, std::size_t length) {
    bool taken = false;
    {
        std::unique_lock guard(m_lock);
        const CallOnHandle call(*this, device);
        ++m_writeCalls;
        Interface* found = Live(device);
        // A dead handle, null data or zero length fails before anything is held.
        if (found == nullptr || data == nullptr || length == 0) return -1;
        if (found->holdWrites) {
            ++m_writesHeld;
            const std::uint64_t releases = found->writeReleases;
            // The wait keys on writeReleases changing rather than holdWrites, so a release
            // followed by a new hold still lets this write go.
            m_changed.wait(guard, [&] { return found->writeReleases != releases; });
            --m_writesHeld;
            // Unplugged meanwhile, it fails however it was let go.
            if (found->heldWriteEnd == HeldWriteEnd::Fails || Live(device) == nullptr) return -1;
        }
        // Calls ReceiveOutputReport with the current system time. The following Rearm rings the
        // node, and the notify wakes readers, since a write may make input ready.
        taken = found->peer->ReceiveOutputReport(data, length, platform::SystemClock().Microseconds());
        Rearm(device->path, true);
        m_changed.notify_all();
    }
    // A report the adapter refuses shows as a failed write, so a test sees it.
    return taken ? static_cast<int>(length) : -1;
}

int StandInHidApi::ReportDescriptor(hid_device_* device, unsigned char* buffer, std::size_t size) {
    std::lock_guard guard(m_lock);
    const CallOnHandle call(*this, device);
    Interface* found = Live(device);
    // Gives -1 for a dead handle, a null buffer, a peer without caps or a buffer smaller than the
    // descriptor; otherwise it gives the descriptor's length.
    if (found == nullptr || buffer == nullptr) return -1;
    const auto caps = found->peer->Caps();
    if (!caps) return -1;
    const auto descriptor = VendorReportDescriptor(caps->inputReportByteLength, caps->outputReportByteLength,
                                                   found->options.numberedReports);
    if (descriptor.size() > size) return -1;
    std::memcpy(buffer, descriptor.data(), descriptor.size());
    return static_cast<int>(descriptor.size());
}

int StandInHidApi::TakeNodeLock(const std::string& path) {
    std::lock_guard guard(m_lock);
    // One lock per path: a second take gives -1, as does a failed socketpair. The caller gets the
    // node end, and the bell end is written to make the node readable.
    if (m_nodeFiles.contains(path)) return -1;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    m_nodeFiles[path] = NodeFile{pair[0], pair[1], false, std::nullopt};
    // Arms at once, so a node taken on an unplugged path is hung up right away and a report
    // already due gets a ring time.
    Rearm(path, false);
    return pair[0];
}

void StandInHidApi::ReleaseNodeLock(const std::string& path) {
    {
        std::lock_guard guard(m_lock);
        const auto held = m_nodeFiles.find(path);
        if (held == m_nodeFiles.end()) return;
        close(held->second.node);
        close(held->second.bell);
        m_nodeFiles.erase(held);
        // Lets the destructor's settle wait see the node files empty.
        m_changed.notify_all();
    }
}

// Called with m_lock held. It acts only on paths with a node, and a hung-up node is never rearmed.
void StandInHidApi::Rearm(const std::string& path, bool ringNow) {
    const auto held = m_nodeFiles.find(path);
    if (held == m_nodeFiles.end()) return;
    NodeFile& file = held->second;
    if (file.hungUp) return;
    const Interface* found = Find(path);
    if (found == nullptr || !found->plugged) {
        // The node is gone for good: a later plug-in is another node.
        shutdown(file.bell, SHUT_RDWR);
        file.hungUp = true;
        file.ringAt.reset();
        return;
    }
    if (ringNow) {
        // A full pair already rings; nothing more to say.
        const char copy = 1;
        [[maybe_unused]] const ssize_t n = write(file.bell, &copy, 1);
    }
    file.ringAt.reset();
    if (const auto due = found->peer->NextReportDue()) {
        const platform::Micros now = platform::SystemClock().Microseconds();
        const auto here = std::chrono::steady_clock::now();
        file.ringAt = *due > now ? here + std::chrono::microseconds(*due - now) : here + kRecheck;
    }
    // The ringer recomputes its earliest wake-up from the new ring times.
    m_ringTimesChanged.notify_all();
}

void StandInHidApi::RearmAll(bool ringNow) {
    for (const auto& [path, file] : m_nodeFiles) Rearm(path, ringNow);
}

void StandInHidApi::RingOnTime() {
    // Holds m_lock except while waiting. Each turn rings every node whose time has passed, clears
    // that time, then sleeps until the earliest time left, or until a Rearm or the destructor
    // notifies.
    std::unique_lock guard(m_lock);
    while (!m_stopping) {
        const auto here = std::chrono::steady_clock::now();
        std::optional<Time> next;
        for (auto& [path, file] : m_nodeFiles) {
            if (!file.ringAt) continue;
            if (*file.ringAt <= here) {
                const char copy = 1;
                [[maybe_unused]] const ssize_t n = write(file.bell, &copy, 1);
                file.ringAt.reset();
            } else if (!next || *file.ringAt < *next) {
                next = file.ringAt;
            }
        }
        if (next) {
            m_ringTimesChanged.wait_until(guard, *next);
        } else {
            m_ringTimesChanged.wait(guard);
        }
    }
}

// The kernel thread id, which SleepsInPoll looks up under /proc.
int ThisThreadId() { return static_cast<int>(gettid()); }

bool SleepsInPoll(int threadId) {
    // The first field is the number of the system call the thread is blocked in.
    std::ifstream syscall("/proc/self/task/" + std::to_string(threadId) + "/syscall");
    long number = -1;
    // False when the file cannot be read or holds no number, as for a thread that is running or
    // gone. True only when the thread is blocked in ppoll.
    return static_cast<bool>(syscall >> number) && number == SYS_ppoll;
}

}  // namespace hidapi_standin

// hidapi's C API, the functions the backend calls, with hidapi's signatures.
using hidapi_standin::StandInHidApi;

extern "C" {

// hid_init and hid_exit do nothing; 0 is hidapi's success.
int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    return StandInHidApi::Current().Enumerate(vendor_id, product_id);
}

// Frees a list made by Enumerate, path and node each with the delete that matches its new.
void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        delete[] devs->path;
        delete devs;
        devs = next;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    return StandInHidApi::Current().OpenPath(path);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) { StandInHidApi::Current().Close(dev); }

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
    return StandInHidApi::Current().Read(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    return StandInHidApi::Current().Write(dev, data, length);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    // Does not go through Current: it returns the handle's own info, whose path lives inside the
    // handle.
    return dev == nullptr ? nullptr : &dev->info;
}

int hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size) {
    return StandInHidApi::Current().ReportDescriptor(dev, buf, buf_size);
}

// Every handle gives the same fixed text.
HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*) { return L"hidapi stand-in"; }

}  // extern "C"
