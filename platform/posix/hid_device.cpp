// HID devices on hidraw through hidapi. hidapi is the only door to the device: enumeration,
// identity, report descriptor and reports. Beside it, only the node's lock (node_lock.h).
//
// Waiting: every call on an open device comes from one thread at a time (the link's worker),
// and hidapi's calls on one device are never made at once from two threads. hidraw gives every
// open file of the node its own copy of each input report, and the lock holds a file of its own:
// that file is the doorbell. WaitForInput drops the copies waiting on it, asks hidapi for a
// report without waiting, and otherwise sleeps in ppoll on the doorbell and the record's
// eventfd until one of them rings or the time is up; a ring from the node starts the round
// again. No read slices, no reader thread: an idle wait asks hidapi once and then sleeps, a
// wake-up ends it at once, and closing has no thread to stop.
#include "platform/posix/hid_device.h"
#include "platform/posix/wake_counter.h"

#include "platform/posix/hid_descriptor.h"
#include "platform/posix/hidapi_report_descriptor.h"
#include "platform/posix/node_lock.h"
#include "platform/text.h"

#include <hidapi.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {
namespace {

constexpr std::string_view kHidrawNodePrefix = "/dev/hidraw";
constexpr std::size_t kMaxNodeNumberDigits = 6;
// Room for any input report hidraw hands over at once.
constexpr std::size_t kMaxInputReportBytes = 4096;

// hidapi keeps its last global error in one unguarded static: its calls that set it
// (init, enumerate, open, device info) are made one at a time.
std::mutex& HidApiGlobalMutex() {
    static std::mutex mutex;
    return mutex;
}

// hid_init once for the process; false when hidapi cannot be used. Call with the mutex held.
bool HidApiReady() {
    static const bool ready = hid_init() == 0;
    return ready;
}

int ClampedWaitMs(std::uint32_t waitMs) {
    return waitMs > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(waitMs);
}

// Reads and writes complete within their call; the record carries the wake-up only.
class HidIoRecord final : public IoRecord {
public:
    // Null when the system gives no eventfd.
    static std::unique_ptr<HidIoRecord> Create() {
        auto record = std::make_unique<HidIoRecord>();
        if (!record->m_wake.Valid()) return nullptr;
        return record;
    }

    void Wake() override { m_wake.Raise(); }
    int WakeFd() const { return m_wake.Fd(); }
    // Clears the wake-up; true when it was raised.
    bool ConsumeWake() { return m_wake.Consume(); }

private:
    WakeCounter m_wake;
};

// How reading the doorbell dry ended.
enum class Drained : std::uint8_t { Empty, Gone };

// Reads and drops every report copy waiting on the node's own descriptor, until it would block.
// End of file or any other error: the node is gone.
Drained DrainNode(int fd, std::vector<std::uint8_t>& scrap) {
    for (;;) {
        const ssize_t n = read(fd, scrap.data(), scrap.size());
        if (n > 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Drained::Empty : Drained::Gone;
    }
}

// How a sleep on the doorbell and the wake-up ended.
enum class Rang : std::uint8_t { Node, NodeGone, Woken, TimedOut, Failed };

// Sleeps at most `timeout` (kForever: no limit) until the node's descriptor or the record's
// wake-up (which it clears) rings.
Rang SleepOnDoorbell(int nodeFd, HidIoRecord& record, Micros timeout) {
    pollfd watch[2] = {{nodeFd, POLLIN, 0}, {record.WakeFd(), POLLIN, 0}};
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(timeout / 1'000'000);
    limit.tv_nsec = static_cast<long>(timeout % 1'000'000) * 1000L;
    const int ready = ppoll(watch, 2, timeout == kForever ? nullptr : &limit, nullptr);
    if (ready < 0) {
        // A signal cut the sleep short: the caller looks again with the time left.
        return errno == EINTR ? Rang::Node : Rang::Failed;
    }
    if (ready == 0) {
        return Rang::TimedOut;
    }
    if ((watch[1].revents & POLLIN) != 0 && record.ConsumeWake()) {
        return Rang::Woken;
    }
    if ((watch[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return Rang::NodeGone;
    }
    return Rang::Node;
}

struct OpenedDevice {
    hid_device* device = nullptr;
    std::optional<HidAttributes> attributes;
    std::optional<HidReportLengths> lengths;
};

class PosixHidDevice final : public HidDevice {
public:
    // Takes over the node's lock and the hidapi handle.
    PosixHidDevice(std::unique_ptr<NodeLock> lock, const OpenedDevice& opened)
        : m_lock(std::move(lock)), m_device(opened.device), m_attributes(opened.attributes),
          m_lengths(opened.lengths), m_held(kMaxInputReportBytes), m_scrap(kMaxInputReportBytes) {}

    PosixHidDevice(const PosixHidDevice&) = delete;
    PosixHidDevice& operator=(const PosixHidDevice&) = delete;

    // The handle is closed before the lock goes, so no one else opens the node meanwhile.
    ~PosixHidDevice() override {
        hid_close(m_device);
        m_lock.reset();
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override { return HidIoRecord::Create(); }

    bool GetAttributes(HidAttributes& attributes) override {
        if (!m_attributes) {
            return false;
        }
        attributes = *m_attributes;
        return true;
    }

    bool GetCaps(HidCaps& caps) override {
        if (!m_lengths) {
            return false;
        }
        caps.inputReportByteLength = m_lengths->input;
        caps.outputReportByteLength = m_lengths->output;
        return true;
    }

    // The copies are dropped before hidapi is asked, so a report that arrives after the question
    // rings the doorbell however the two race. A ring whose report hidapi does not have (the
    // copy came first) only starts another round with the time left.
    WaitResult WaitForInput(IoRecord& record, Micros timeout) override {
        if (m_heldSize > 0) {
            return WaitResult::Ready;
        }
        if (m_gone) {
            return WaitResult::Failed;
        }
        auto* own = dynamic_cast<HidIoRecord*>(&record);
        if (own == nullptr) {
            return WaitResult::Failed;
        }
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (DrainNode(m_lock->Fd(), m_scrap) == Drained::Gone) {
                m_gone = true;
                return WaitResult::Failed;
            }
            const int n = hid_read_timeout(m_device, m_held.data(), m_held.size(), 0);
            if (n > 0) {
                m_heldSize = static_cast<std::size_t>(n);
                return WaitResult::Ready;
            }
            if (n < 0) {
                m_gone = true;
                return WaitResult::Failed;
            }
            switch (SleepOnDoorbell(m_lock->Fd(), *own, Left(start, timeout))) {
                case Rang::Node: break;
                case Rang::Woken: return WaitResult::Woken;
                case Rang::TimedOut: return WaitResult::TimedOut;
                case Rang::NodeGone: m_gone = true; return WaitResult::Failed;
                case Rang::Failed: return WaitResult::Failed;
            }
        }
    }

    // hidraw hands a numbered report over with its ID byte first, but an unnumbered one without
    // any: the 0 ID byte is put in front here, so every report reads as the lengths count it.
    std::uint32_t ReadReport(IoRecord&, std::uint8_t* buffer, std::uint32_t size, std::uint32_t waitMs) override {
        const bool addIdByte = m_lengths && !m_lengths->usesReportIds;
        const std::uint32_t offset = addIdByte ? 1 : 0;
        if (buffer == nullptr || size <= offset) {
            return 0;
        }
        std::size_t count = 0;
        if (m_heldSize > 0) {
            // A report the wait took in; longer than the buffer, it is cut as a read would cut it.
            count = std::min<std::size_t>(m_heldSize, size - offset);
            std::memcpy(buffer + offset, m_held.data(), count);
            m_heldSize = 0;
        } else {
            const int n = hid_read_timeout(m_device, buffer + offset, size - offset, ClampedWaitMs(waitMs));
            if (n < 0) {
                m_gone = true;
            }
            if (n <= 0) {
                return 0;
            }
            count = static_cast<std::size_t>(n);
        }
        if (addIdByte) {
            buffer[0] = 0;
        }
        return static_cast<std::uint32_t>(count + offset);
    }

    // The first byte is the report ID (0 for an unnumbered report, which the driver drops).
    // hidapi has no time limit for writes: the driver's own transfer time-out bounds the call.
    std::uint32_t WriteReport(IoRecord&, const std::uint8_t* report, std::uint32_t size, std::uint32_t) override {
        if (report == nullptr || size == 0) {
            return 0;
        }
        const int n = hid_write(m_device, report, size);
        return n <= 0 ? 0 : static_cast<std::uint32_t>(n);
    }

private:
    // Microseconds left of a wait of `timeout` that started at `start`: kForever without limit.
    static Micros Left(std::chrono::steady_clock::time_point start, Micros timeout) {
        if (timeout == kForever) {
            return kForever;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const auto done = static_cast<Micros>(std::max<std::int64_t>(elapsed.count(), 0));
        return done >= timeout ? 0 : timeout - done;
    }

    std::unique_ptr<NodeLock> m_lock;
    hid_device* m_device;
    const std::optional<HidAttributes> m_attributes;
    const std::optional<HidReportLengths> m_lengths;
    std::vector<std::uint8_t> m_held;  // a report the wait read and ReadReport has not taken
    std::size_t m_heldSize = 0;
    std::vector<std::uint8_t> m_scrap;  // room for the report copies the doorbell's reads drop
    bool m_gone = false;  // a read failed or the node hung up: the device is unplugged or broken
};

std::vector<std::string> EnumeratedPaths() {
    std::vector<std::string> paths;
    const std::lock_guard<std::mutex> lock(HidApiGlobalMutex());
    if (!HidApiReady()) {
        return paths;
    }
    hid_device_info* devices = hid_enumerate(0, 0);
    for (const hid_device_info* device = devices; device != nullptr; device = device->next) {
        if (device->path != nullptr) {
            paths.emplace_back(device->path);
        }
    }
    hid_free_enumeration(devices);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

std::optional<HidReportLengths> ReadReportLengths(hid_device* device) {
    std::vector<unsigned char> descriptor(HID_API_MAX_REPORT_DESCRIPTOR_SIZE);
    const int n = hid_get_report_descriptor(device, descriptor.data(), descriptor.size());
    if (n <= 0) {
        return std::nullopt;
    }
    descriptor.resize(static_cast<std::size_t>(n));
    return ParseHidReportDescriptor(descriptor);
}

// Opens the node through hidapi and asks it for the identity and the report descriptor.
std::optional<OpenedDevice> OpenThroughHidApi(const std::string& path) {
    const std::lock_guard<std::mutex> lock(HidApiGlobalMutex());
    if (!HidApiReady()) {
        return std::nullopt;
    }
    OpenedDevice opened;
    opened.device = hid_open_path(path.c_str());
    if (opened.device == nullptr) {
        return std::nullopt;
    }
    if (const hid_device_info* info = hid_get_device_info(opened.device)) {
        opened.attributes = HidAttributes{info->vendor_id, info->product_id};
    }
    opened.lengths = ReadReportLengths(opened.device);
    return opened;
}

}  // namespace

bool IsHidrawNodePath(std::string_view path) {
    if (!path.starts_with(kHidrawNodePrefix)) {
        return false;
    }
    const std::string_view number = path.substr(kHidrawNodePrefix.size());
    return !number.empty() && number.size() <= kMaxNodeNumberDigits &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool PosixHidBus::InterfacePath(std::uint32_t index, std::u16string& path) {
    const std::vector<std::string> paths = EnumeratedPaths();
    if (index >= paths.size()) {
        return false;
    }
    path = FromUtf8(paths[index]);
    return true;
}

std::unique_ptr<HidDevice> PosixHidBus::Open(std::u16string_view path) {
    const std::string node = ToUtf8(path);
    if (!IsHidrawNodePath(node)) {
        return nullptr;
    }
    // Held for as long as the device is open: the lock is what makes the open exclusive.
    std::unique_ptr<NodeLock> lock = LockNode(node);
    if (!lock) {
        return nullptr;
    }
    const std::optional<OpenedDevice> opened = OpenThroughHidApi(node);
    if (!opened) {
        return nullptr;
    }
    return std::make_unique<PosixHidDevice>(std::move(lock), *opened);
}

}  // namespace platform::posix
