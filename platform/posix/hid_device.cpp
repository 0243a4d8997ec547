// HID devices on hidraw through hidapi. hidapi is the only door to the device: enumeration,
// identity, report descriptor and reports. Beside it, only the node's lock (node_lock.h), and a
// plain open of the node when an open is refused, for the errno that says why.
//
// Waiting: every call on an open device comes from one thread at a time (the link's worker),
// and hidapi's calls on one device are never made at once from two threads. hidraw gives every
// open file of the node its own copy of each input report, and the lock holds a file of its own:
// that file is the doorbell. WaitForInput drops the copies waiting on it, asks hidapi for a
// report without waiting, and otherwise sleeps in ppoll on the doorbell and the record's
// eventfd until one of them rings or the time is up; a ring from the node starts the round
// again. No read slices, no reader thread: an idle wait asks hidapi once and then sleeps, and a
// wake-up ends it at once.
//
// Writing: hid_write has no time limit and cannot be cancelled, so it runs on the device's writer
// thread (hid_device_writer.h) and the caller waits at most its limit, or until the record's
// wake-up. A write still under way then is left to end on its own and the call reports nothing
// sent, as on Windows a cancelled write does. Until it has ended the device makes no other hidapi
// call: a wait for input waits for its end first, reads take nothing, and the next write waits
// for it within its own limit. How it ended decides what follows:
// - It failed: nothing went out, as reported. The device goes on.
// - It went out: the caller believes the report unsent and will offer it again, so going on
//   would hand the device the same bytes twice, or bytes its caller never counted as sent. The
//   device counts as failed instead, as an unplugged one does: waits return Failed, writes and
//   reads give 0, and the caller's silence rule takes the link off line and opens the adapter
//   again, which starts a fresh conversation. Matching the late write against the next offer
//   would not do: the next report may carry more of the queue than the late one did, and the
//   device's answer to the late bytes may come before the caller counts them as sent.
// Closing during a write does not wait for it: the writer's thread keeps the handle and the
// node's lock until the write has ended and then closes them, so the node is not opened again
// while its last report may still go out.
#include "platform/posix/hid_device.h"
#include "platform/posix/hid_device_writer.h"
#include "platform/posix/wake_counter.h"

#include "platform/posix/hid_descriptor.h"
#include "platform/posix/hidapi_report_descriptor.h"
#include "platform/posix/node_lock.h"
#include "platform/posix/open_diagnosis.h"
#include "platform/text.h"

#include <hidapi.h>

#include <fcntl.h>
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
#include <utility>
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

// How a sleep on a doorbell and the wake-up ended.
enum class Rang : std::uint8_t { Node, NodeGone, Woken, TimedOut, Failed };

// Sleeps at most `timeout` (kForever: no limit) until the doorbell (the node's descriptor, or the
// writer's DoneFd; Rang::Node for either) or the record's wake-up (which it clears) rings.
Rang SleepOnDoorbell(int bellFd, HidIoRecord& record, Micros timeout) {
    pollfd watch[2] = {{bellFd, POLLIN, 0}, {record.WakeFd(), POLLIN, 0}};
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
    PosixHidDevice(std::shared_ptr<OpenHidNode> node, std::unique_ptr<HidDeviceWriter> writer,
                   const OpenedDevice& opened)
        : m_node(std::move(node)),
          m_device(m_node->Device()),
          m_writer(std::move(writer)),
          m_attributes(opened.attributes),
          m_lengths(opened.lengths),
          m_held(kMaxInputReportBytes),
          m_scrap(kMaxInputReportBytes) {}

    PosixHidDevice(const PosixHidDevice&) = delete;
    PosixHidDevice& operator=(const PosixHidDevice&) = delete;

    // Does not wait for a write under way: the writer then closes the node once it has ended.
    ~PosixHidDevice() override {
        m_writer.reset();
        m_node.reset();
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
        auto* own = dynamic_cast<HidIoRecord*>(&record);
        if (m_failed || own == nullptr) {
            return WaitResult::Failed;
        }
        const auto start = std::chrono::steady_clock::now();
        // A write left under way keeps hidapi to itself: its end is waited for first.
        if (const WaitResult writer = AwaitWriter(*own, start, timeout); writer != WaitResult::Ready) {
            return writer;
        }
        if (m_failed) {
            return WaitResult::Failed;
        }
        for (;;) {
            if (DrainNode(m_node->NodeFd(), m_scrap) == Drained::Gone) {
                m_failed = true;
                return WaitResult::Failed;
            }
            const int n = hid_read_timeout(m_device, m_held.data(), m_held.size(), 0);
            if (n > 0) {
                m_heldSize = static_cast<std::size_t>(n);
                return WaitResult::Ready;
            }
            if (n < 0) {
                m_failed = true;
                return WaitResult::Failed;
            }
            switch (SleepOnDoorbell(m_node->NodeFd(), *own, Left(start, timeout))) {
                case Rang::Node:
                    break;
                case Rang::Woken:
                    return WaitResult::Woken;
                case Rang::TimedOut:
                    return WaitResult::TimedOut;
                case Rang::NodeGone:
                    m_failed = true;
                    return WaitResult::Failed;
                case Rang::Failed:
                    return WaitResult::Failed;
            }
        }
    }

    // hidraw hands a numbered report over with its ID byte first, but an unnumbered one without
    // any: the 0 ID byte is put in front here, so every report reads as the lengths count it.
    // While a write is under way, or once the device has failed, only a report the wait took in
    // is read: 0 at once otherwise.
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
            SettleLateWrite();
            if (m_lateWrite || m_failed) {
                return 0;
            }
            const int n = hid_read_timeout(m_device, buffer + offset, size - offset, ClampedWaitMs(waitMs));
            if (n < 0) {
                m_failed = true;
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
    // A wake-up raised before the call ends it at once, before anything is handed to the writer:
    // a write begun only to be left under way would cost the device (see above).
    std::uint32_t WriteReport(IoRecord& record, const std::uint8_t* report, std::uint32_t size,
                              std::uint32_t waitMs) override {
        auto* own = dynamic_cast<HidIoRecord*>(&record);
        if (report == nullptr || size == 0 || own == nullptr || m_failed || own->ConsumeWake()) {
            return 0;
        }
        const auto start = std::chrono::steady_clock::now();
        const Micros limit = static_cast<Micros>(waitMs) * 1000;
        // An earlier write left under way is waited for within this call's limit.
        if (AwaitWriter(*own, start, limit) != WaitResult::Ready || m_failed || !m_writer->Start(report, size)) {
            return 0;
        }
        WaitForWriterEnd(*own, start, limit);
        // Taken after the wait, however it ended: a write that ended meanwhile reports what it sent.
        if (const std::optional<int> n = m_writer->Take()) {
            return *n <= 0 ? 0 : static_cast<std::uint32_t>(*n);
        }
        m_lateWrite = true;
        return 0;
    }

private:
    // Microseconds left of a wait of `timeout` that started at `start`: kForever without limit.
    static Micros Left(std::chrono::steady_clock::time_point start, Micros timeout) {
        if (timeout == kForever) {
            return kForever;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const auto done = static_cast<Micros>(std::max<std::int64_t>(elapsed.count(), 0));
        return done >= timeout ? 0 : timeout - done;
    }

    // Takes the end of a write left under way, if it has ended: one that went out leaves the
    // device failed.
    void SettleLateWrite() {
        if (!m_lateWrite) {
            return;
        }
        if (const std::optional<int> n = m_writer->Take()) {
            m_lateWrite = false;
            if (*n > 0) {
                m_failed = true;
            }
        }
    }

    // Waits at most `timeout` from `start` until the writer's write has ended, or the record's
    // wake-up (which it clears) rings. Ready when it has ended, and always when none was started.
    WaitResult WaitForWriterEnd(HidIoRecord& record, std::chrono::steady_clock::time_point start, Micros timeout) {
        for (;;) {
            if (!m_writer->UnderWay()) {
                return WaitResult::Ready;
            }
            switch (SleepOnDoorbell(m_writer->DoneFd(), record, Left(start, timeout))) {
                case Rang::Node:
                    break;
                case Rang::Woken:
                    return WaitResult::Woken;
                case Rang::TimedOut:
                    return WaitResult::TimedOut;
                case Rang::NodeGone:
                case Rang::Failed:
                    return WaitResult::Failed;
            }
        }
    }

    // As WaitForWriterEnd, for a write left under way by an earlier call, whose end it then takes
    // if it has come: Ready when hidapi is free again (the device may have failed meanwhile, see
    // SettleLateWrite). A wait that ended otherwise says so even if the write ended meanwhile, so
    // a wake-up it cleared is not lost.
    WaitResult AwaitWriter(HidIoRecord& record, std::chrono::steady_clock::time_point start, Micros timeout) {
        if (!m_lateWrite) {
            return WaitResult::Ready;
        }
        const WaitResult ended = WaitForWriterEnd(record, start, timeout);
        SettleLateWrite();
        return ended;
    }

    std::shared_ptr<OpenHidNode> m_node;
    hid_device* m_device;  // m_node's handle
    std::unique_ptr<HidDeviceWriter> m_writer;
    const std::optional<HidAttributes> m_attributes;
    const std::optional<HidReportLengths> m_lengths;
    std::vector<std::uint8_t> m_held;  // a report the wait read and ReadReport has not taken
    std::size_t m_heldSize = 0;
    std::vector<std::uint8_t> m_scrap;  // room for the report copies the doorbell's reads drop
    // A read failed or the node hung up (the device is unplugged or broken), or a write went out
    // after its call had reported it unsent.
    bool m_failed = false;
    bool m_lateWrite = false;  // a write was left under way by its call and its end is not taken yet
};

// hidapi's wide texts (UTF-32 here) as UTF-16; empty for none.
std::u16string FromHidApiText(const wchar_t* text) {
    std::u16string converted;
    for (; text != nullptr && *text != L'\0'; ++text) {
        const auto code = static_cast<char32_t>(*text);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            converted.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            converted.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else if (code <= 0xFFFF) {
            converted.push_back(static_cast<char16_t>(code));
        }
    }
    return converted;
}

// The enumerated interfaces, one per path, in path order.
std::vector<HidInterfaceDetails> EnumeratedInterfaces() {
    std::vector<HidInterfaceDetails> interfaces;
    const std::lock_guard<std::mutex> lock(HidApiGlobalMutex());
    if (!HidApiReady()) {
        return interfaces;
    }
    hid_device_info* devices = hid_enumerate(0, 0);
    std::vector<std::pair<std::string, HidInterfaceDetails>> found;
    for (const hid_device_info* device = devices; device != nullptr; device = device->next) {
        if (device->path != nullptr) {
            HidInterfaceDetails details;
            details.path = FromUtf8(device->path);
            details.vendorId = device->vendor_id;
            details.productId = device->product_id;
            details.serialNumber = FromHidApiText(device->serial_number);
            details.product = FromHidApiText(device->product_string);
            found.emplace_back(device->path, std::move(details));
        }
    }
    hid_free_enumeration(devices);
    // Sorted by the paths' bytes, as before they were UTF-16; the first entry of a path is kept.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.erase(
        std::unique(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        found.end());
    for (auto& entry : found) {
        interfaces.push_back(std::move(entry.second));
    }
    return interfaces;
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

// Why the node's lock was refused: the node cannot be opened (its errno tells), or it opens and
// the lock is held by another open of it.
OpenError ExplainRefusedLock(const std::string& node) {
    const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpenErrorOfErrno(errno);
    }
    close(fd);
    return BusyError(node);
}

// Why hidapi did not open a node whose lock was taken: hidapi opens it for reading and writing,
// which the lock's read-only open does not need; that open's errno tells.
OpenError ExplainRefusedOpen(const std::string& node) {
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpenErrorOfErrno(errno);
    }
    close(fd);
    OpenError error;
    error.reason = OpenFailure::Other;
    return error;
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
    std::vector<HidInterfaceDetails> interfaces = EnumeratedInterfaces();
    if (index >= interfaces.size()) {
        return false;
    }
    path = std::move(interfaces[index].path);
    return true;
}

bool PosixHidBus::InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) {
    std::vector<HidInterfaceDetails> interfaces = EnumeratedInterfaces();
    if (index >= interfaces.size()) {
        return false;
    }
    details = std::move(interfaces[index]);
    return true;
}

std::unique_ptr<HidDevice> PosixHidBus::Open(std::u16string_view path, OpenError& error) {
    error = OpenError{};
    const std::string node = ToUtf8(path);
    if (!IsHidrawNodePath(node)) {
        error.reason = OpenFailure::NotFound;
        return nullptr;
    }
    // Held for as long as the device is open: the lock is what makes the open exclusive.
    std::unique_ptr<NodeLock> lock = LockNode(node);
    if (!lock) {
        error = ExplainRefusedLock(node);
        return nullptr;
    }
    const std::optional<OpenedDevice> opened = OpenThroughHidApi(node);
    if (!opened) {
        error = ExplainRefusedOpen(node);
        return nullptr;
    }
    auto open = std::make_shared<OpenHidNode>(std::move(lock), opened->device);
    std::unique_ptr<HidDeviceWriter> writer = HidDeviceWriter::Create(open);
    if (!writer) {
        error.reason = OpenFailure::Other;
        return nullptr;
    }
    return std::make_unique<PosixHidDevice>(std::move(open), std::move(writer), *opened);
}

}  // namespace platform::posix
