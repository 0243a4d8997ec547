/*
 * Simulates serial ports for tests: FakeSerialPorts keeps named devices, records every name passed
 * to Open, and gives out at most one FakeSerialPort per device at a time. Each port call takes the
 * device's lock, checks the fault bits, and then talks either to the attached peer or to the
 * scripted byte queue and the write logs. A write finishes in StartWrite at once, in part, or with
 * a failure; only WriteStalls leaves it pending, and after that PollWrite only waits and
 * CancelWrite ends it. I/O records register their signals with the device, so delivered bytes,
 * fault changes and peer changes wake a blocked wait.
 */
#include "platform/sim/fake_serial.h"

#include "platform/sim/peer_wait.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace platform::sim {

namespace {

// Gives each fault one bit of m_faults by its enum position; for example, Removed is the ninth
// enumerator, so its bit is 1u << 8.
constexpr std::uint32_t Bit(SerialFault fault) { return 1u << static_cast<unsigned>(fault); }

}  // namespace

// The fake's I/O record: the write in flight, if any, and the signal its waits block on. It is
// known to its device while it exists, so bytes delivered from the device side end a wait.
class FakeSerialIoRecord final : public IoRecord {
public:
    // Registers the signal under the device lock; the shared_ptr keeps the device alive for the
    // record's whole life.
    explicit FakeSerialIoRecord(std::shared_ptr<FakeSerialDevice> device) : m_device(std::move(device)) {
        std::lock_guard guard(m_device->m_lock);
        m_device->m_waiters.Add(&signal);
    }
    // Unregisters before the signal member is destroyed, so notifying never reaches a dead signal.
    ~FakeSerialIoRecord() override {
        std::lock_guard guard(m_device->m_lock);
        m_device->m_waiters.Remove(&signal);
    }
    FakeSerialIoRecord(const FakeSerialIoRecord&) = delete;
    FakeSerialIoRecord& operator=(const FakeSerialIoRecord&) = delete;

    void Wake() override { signal.Raise(); }

    WaitSignal signal;
    // Set only by a stalled StartWrite and cleared by CancelWrite; PollWrite fails while it is
    // false.
    bool pending = false;

private:
    std::shared_ptr<FakeSerialDevice> m_device;
};

void FakeSerialDevice::NotifyWaiters() { m_waiters.NotifyAll(); }

void FakeSerialDevice::Set(SerialFault fault, bool on) {
    std::lock_guard guard(m_lock);
    m_faults = on ? (m_faults | Bit(fault)) : (m_faults & ~Bit(fault));
    NotifyWaiters();
}

bool FakeSerialDevice::Has(SerialFault fault) const {
    std::lock_guard guard(m_lock);
    return (m_faults & Bit(fault)) != 0;
}

// Used only while WriteSendsPart is on; a limit of 0 makes those writes complete with 0 bytes and
// send nothing.
void FakeSerialDevice::SetPartialWriteLimit(std::uint32_t bytes) {
    std::lock_guard guard(m_lock);
    m_partialWriteLimit = bytes;
}

void FakeSerialDevice::SetOpenError(OpenError error) {
    std::lock_guard guard(m_lock);
    m_openError = std::move(error);
}

// Appended bytes are read only while no peer is attached; Read and WaitingLocked ask the peer
// first.
void FakeSerialDevice::Deliver(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard guard(m_lock);
    m_toPc.insert(m_toPc.end(), bytes.begin(), bytes.end());
    NotifyWaiters();
}

void FakeSerialDevice::AttachPeer(SerialPeer* peer) {
    std::lock_guard guard(m_lock);
    m_peer = peer;
    NotifyWaiters();
}

void FakeSerialDevice::PeerChanged() {
    std::lock_guard guard(m_lock);
    NotifyWaiters();
}

std::vector<std::uint8_t> FakeSerialDevice::Written() const {
    std::lock_guard guard(m_lock);
    return m_written;
}

std::vector<std::vector<std::uint8_t>> FakeSerialDevice::Writes() const {
    std::lock_guard guard(m_lock);
    return m_writes;
}

// Clears both logs together, so Written stays the concatenation of Writes.
void FakeSerialDevice::ClearWritten() {
    std::lock_guard guard(m_lock);
    m_written.clear();
    m_writes.clear();
}

LineSettings FakeSerialDevice::Settings() const {
    std::lock_guard guard(m_lock);
    return m_settings;
}

std::uint32_t FakeSerialDevice::EventMask() const {
    std::lock_guard guard(m_lock);
    return m_eventMask;
}

int FakeSerialDevice::PurgeCount() const {
    std::lock_guard guard(m_lock);
    return m_purges;
}

int FakeSerialDevice::ReadCalls() const {
    std::lock_guard guard(m_lock);
    return m_reads;
}

int FakeSerialDevice::OpenCount() const {
    std::lock_guard guard(m_lock);
    return m_opens;
}

bool FakeSerialDevice::IsOpen() const {
    std::lock_guard guard(m_lock);
    return m_open;
}

class FakeSerialPort final : public SerialPort {
public:
    FakeSerialPort(std::shared_ptr<FakeSerialDevice> device, Clock& clock)
        : m_device(std::move(device)), m_clock(clock) {}

    // Clears m_open so the provider's Busy check passes again; m_opens keeps counting.
    ~FakeSerialPort() override {
        std::lock_guard guard(m_device->m_lock);
        m_device->m_open = false;
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override {
        // Uses Has, which takes the lock itself, because the lock is not held here.
        if (Has(SerialFault::IoRecordFails)) return nullptr;
        return std::make_unique<FakeSerialIoRecord>(m_device);
    }

    bool GetLineSettings(LineSettings& settings) override {
        std::lock_guard guard(m_device->m_lock);
        if (Faulty(SerialFault::GetSettingsFails) || Faulty(SerialFault::Removed)) return false;
        settings = m_device->m_settings;
        return true;
    }

    bool SetLineSettings(const LineSettings& settings) override {
        std::lock_guard guard(m_device->m_lock);
        if (Faulty(SerialFault::SetSettingsFails) || Faulty(SerialFault::Removed)) return false;
        m_device->m_settings = settings;
        return true;
    }

    // Records the mask and always succeeds, even on a removed device.
    bool SetEventMask(std::uint32_t mask) override {
        std::lock_guard guard(m_device->m_lock);
        m_device->m_eventMask = mask;
        return true;
    }

    bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return true; }

    // Empties only the scripted queue; bytes a peer holds are untouched, and a removed device
    // still succeeds.
    bool Purge() override {
        std::lock_guard guard(m_device->m_lock);
        ++m_device->m_purges;
        m_device->m_toPc.clear();
        return true;
    }

    // Only reports the count: 0 when removed, or else the peer's bytes due now or the queue's
    // length; ReadError does not lower it.
    std::uint32_t ClearErrorsAndCountWaiting() override {
        std::lock_guard guard(m_device->m_lock);
        if (Faulty(SerialFault::Removed)) return 0;
        return static_cast<std::uint32_t>(WaitingLocked(m_clock.Microseconds()));
    }

    // Waits on the record's signal until bytes are waiting, the wake-up, the time limit, or the
    // moment the peer's next byte is due (then it looks again).
    WaitResult WaitForInput(IoRecord& record, Micros timeout) override {
        return WaitOnPeer(m_clock, static_cast<FakeSerialIoRecord&>(record).signal, timeout, [&](Micros now) {
            std::lock_guard guard(m_device->m_lock);
            PeerLook look;
            if (Faulty(SerialFault::Removed)) {
                look.state = WaitResult::Failed;
            } else if (WaitingLocked(now) > 0) {
                look.state = WaitResult::Ready;
            } else if (m_device->m_peer) {
                look.due = m_device->m_peer->NextDueToPc();
            }
            return look;
        });
    }

    // Never waits and ignores the record; with a peer, the peer fills up to `size` bytes and gives
    // the count.
    std::uint32_t Read(IoRecord&, std::uint8_t* buffer, std::uint32_t size) override {
        std::lock_guard guard(m_device->m_lock);
        ++m_device->m_reads;
        if (Faulty(SerialFault::ReadError) || Faulty(SerialFault::Removed)) return 0;
        if (m_device->m_peer) {
            return static_cast<std::uint32_t>(m_device->m_peer->TransmitToPc(buffer, size, m_clock.Microseconds()));
        }
        auto& queue = m_device->m_toPc;
        // Takes what fits: with 5 bytes queued and size 3, it copies 3 and leaves 2 for the next
        // read.
        const auto count = std::min<std::size_t>(size, queue.size());
        std::copy_n(queue.begin(), count, buffer);
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
        return static_cast<std::uint32_t>(count);
    }

    IoProgress StartWrite(IoRecord& record, const std::uint8_t* data, std::uint32_t size) override {
        std::lock_guard guard(m_device->m_lock);
        // Failure is checked before the stall, and the stall before the partial write, so Removed
        // plus WriteStalls fails at once.
        if (Faulty(SerialFault::WriteSendsNothing) || Faulty(SerialFault::Removed)) return {IoState::Failed, 0};
        if (Faulty(SerialFault::WriteStalls)) {
            static_cast<FakeSerialIoRecord&>(record).pending = true;
            return {IoState::Pending, 0};
        }
        std::uint32_t count = size;
        // With a limit of 4, a 10-byte write sends 4 and reports Done with 4.
        if (Faulty(SerialFault::WriteSendsPart)) count = std::min(size, m_device->m_partialWriteLimit);
        Send(data, count);
        return {IoState::Done, count};
    }

    IoProgress PollWrite(IoRecord& record, Micros timeout) override {
        auto& own = static_cast<FakeSerialIoRecord&>(record);
        // Only a stalled write can be polled, since every other write already ended in StartWrite.
        if (!own.pending) return {IoState::Failed, 0};
        // A stalled write: asking waits out the time given, or until the wake-up.
        if (m_clock.WaitForRaise(own.signal, timeout)) own.signal.Consume();
        return {IoState::Pending, 0};
    }

    IoProgress CancelWrite(IoRecord& record) override {
        // Always reports Failed with 0 bytes; a stalled write never sent anything.
        static_cast<FakeSerialIoRecord&>(record).pending = false;
        return {IoState::Failed, 0};
    }

private:
    bool Has(SerialFault fault) const { return m_device->Has(fault); }
    bool Faulty(SerialFault fault) const { return (m_device->m_faults & Bit(fault)) != 0; }  // lock held

    std::size_t WaitingLocked(Micros now) const {
        if (Faulty(SerialFault::Removed)) return 0;
        // The peer counts only bytes due to the PC by `now`.
        if (m_device->m_peer) return m_device->m_peer->AvailableToPc(now);
        return m_device->m_toPc.size();
    }

    void Send(const std::uint8_t* data, std::uint32_t count) {  // lock held
        // A zero-length write records nothing, so Writes gets no empty entry and the peer is not
        // called.
        if (count == 0) return;
        m_device->m_written.insert(m_device->m_written.end(), data, data + count);
        m_device->m_writes.emplace_back(data, data + count);
        if (m_device->m_peer) m_device->m_peer->ReceiveFromPc(data, count, m_clock.Microseconds());
    }

    std::shared_ptr<FakeSerialDevice> m_device;
    Clock& m_clock;
};

std::shared_ptr<FakeSerialDevice> FakeSerialPorts::Add(const std::u16string& name) {
    std::lock_guard guard(m_lock);
    for (auto& [known, device] : m_devices) {
        // A name already added returns its device, so names stay unique.
        if (known == name) return device;
    }
    auto device = std::make_shared<FakeSerialDevice>();
    m_devices.emplace_back(name, device);
    return device;
}

std::shared_ptr<FakeSerialDevice> FakeSerialPorts::Device(const std::u16string& name) const {
    std::lock_guard guard(m_lock);
    for (auto& [known, device] : m_devices) {
        if (known == name) return device;
    }
    return nullptr;
}

std::vector<std::u16string> FakeSerialPorts::OpenedNames() const {
    std::lock_guard guard(m_lock);
    return m_openedNames;
}

std::unique_ptr<SerialPort> FakeSerialPorts::Open(std::u16string_view name, OpenError& error) {
    error = OpenError{};
    std::shared_ptr<FakeSerialDevice> device;
    {
        std::lock_guard guard(m_lock);
        // Recorded before the lookup, so failed opens are listed too.
        m_openedNames.emplace_back(name);
        for (auto& [known, candidate] : m_devices) {
            if (known == name) device = candidate;
        }
    }
    if (!device) {
        error.reason = OpenFailure::NotFound;
        return nullptr;
    }
    std::lock_guard guard(device->m_lock);
    // The checks run in order: Removed, then the scripted open error, then OpenFails, then Busy.
    if ((device->m_faults & Bit(SerialFault::Removed)) != 0) {
        error.reason = OpenFailure::NotFound;
    } else if (device->m_openError.reason != OpenFailure::None) {
        error = device->m_openError;
    } else if ((device->m_faults & Bit(SerialFault::OpenFails)) != 0) {
        error.reason = OpenFailure::Other;
    } else if (device->m_open) {
        error.reason = OpenFailure::Busy;
    }
    if (error.reason != OpenFailure::None) return nullptr;
    device->m_open = true;
    ++device->m_opens;
    return std::make_unique<FakeSerialPort>(device, m_clock);
}

std::vector<std::u16string> FakeSerialPorts::ListPortNames() {
    std::lock_guard guard(m_lock);
    std::vector<std::u16string> names;
    for (auto& [name, device] : m_devices) {
        // Uses the bus lock and then each device's lock, through Has.
        if (!device->Has(SerialFault::Removed)) names.push_back(name);
    }
    return names;
}

}  // namespace platform::sim
