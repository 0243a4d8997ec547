/*
 * Simulates a HID bus for tests, with interfaces listed in the order they were added and failures
 * switched on by name. The bus enumerates only interfaces not marked Removed, and Open returns a
 * FakeHidDevice that shares the interface and marks it open until the device is destroyed. Each
 * device call takes the interface's lock, checks the fault bits, and then uses either the attached
 * peer or the interface's own scripted attributes, caps and report queue. I/O records register
 * their signals with the interface, so a delivered report, a fault change or a peer change wakes a
 * blocked wait. A report picked up during a wait is parked in the record until the next ReadReport
 * returns it.
 */
#include "platform/sim/fake_hid.h"

#include "platform/sim/peer_wait.h"

#include <algorithm>
#include <utility>

namespace platform::sim {

namespace {

// Gives each fault one bit of m_faults by its enum position; for example, Removed is the eighth
// enumerator, so its bit is 1u << 7.
constexpr std::uint32_t Bit(HidFault fault) { return 1u << static_cast<unsigned>(fault); }

}  // namespace

// The fake's I/O record: the signal its waits block on, and a report that arrived during a wait
// and waits to be read. Known to its interface while it exists, so a delivered report ends a wait.
class FakeHidIoRecord final : public IoRecord {
public:
    // Registers the signal under the interface lock; the shared_ptr keeps the interface alive for
    // the record's whole life, so the destructor can always unregister.
    explicit FakeHidIoRecord(std::shared_ptr<FakeHidInterface> target) : m_if(std::move(target)) {
        std::lock_guard guard(m_if->m_lock);
        m_if->m_waiters.Add(&signal);
    }
    // Runs before the signal member is destroyed, so NotifyAll never reaches a dead signal.
    ~FakeHidIoRecord() override {
        std::lock_guard guard(m_if->m_lock);
        m_if->m_waiters.Remove(&signal);
    }
    FakeHidIoRecord(const FakeHidIoRecord&) = delete;
    FakeHidIoRecord& operator=(const FakeHidIoRecord&) = delete;

    void Wake() override { signal.Raise(); }

    WaitSignal signal;
    // A report already taken from the peer or the queue but not yet copied out; TakeArrivedLocked
    // never replaces it, so a record holds at most one.
    std::optional<std::vector<std::uint8_t>> arrived;

private:
    std::shared_ptr<FakeHidInterface> m_if;
};

void FakeHidInterface::NotifyWaiters() { m_waiters.NotifyAll(); }

// Notifies waiters so that a wait already blocked looks again; for example, switching Removed on
// makes WaitForInput return Failed.
void FakeHidInterface::Set(HidFault fault, bool on) {
    std::lock_guard guard(m_lock);
    m_faults = on ? (m_faults | Bit(fault)) : (m_faults & ~Bit(fault));
    NotifyWaiters();
}

bool FakeHidInterface::Has(HidFault fault) const {
    std::lock_guard guard(m_lock);
    return (m_faults & Bit(fault)) != 0;
}

void FakeHidInterface::SetAttributes(HidAttributes attributes) {
    std::lock_guard guard(m_lock);
    m_attributes = attributes;
}

void FakeHidInterface::SetCaps(HidCaps caps) {
    std::lock_guard guard(m_lock);
    m_caps = caps;
}

void FakeHidInterface::SetOpenError(OpenError error) {
    std::lock_guard guard(m_lock);
    m_openError = std::move(error);
}

void FakeHidInterface::SetSerialNumber(std::u16string serialNumber) {
    std::lock_guard guard(m_lock);
    m_serialNumber = std::move(serialNumber);
}

void FakeHidInterface::SetProduct(std::u16string product) {
    std::lock_guard guard(m_lock);
    m_product = std::move(product);
}

void FakeHidInterface::AttachPeer(HidPeer* peer) {
    std::lock_guard guard(m_lock);
    m_peer = peer;
    NotifyWaiters();
}

void FakeHidInterface::PeerChanged() {
    std::lock_guard guard(m_lock);
    NotifyWaiters();
}

// The queue is read only while no peer is attached, because TakeArrivedLocked asks the peer first;
// reports queued while a peer is attached stay queued.
void FakeHidInterface::DeliverReport(std::vector<std::uint8_t> report) {
    std::lock_guard guard(m_lock);
    m_toPc.push_back(std::move(report));
    NotifyWaiters();
}

// Returns a copy, so a test can inspect it while the device keeps writing.
std::vector<std::vector<std::uint8_t>> FakeHidInterface::WrittenReports() const {
    std::lock_guard guard(m_lock);
    return m_written;
}

void FakeHidInterface::ClearWritten() {
    std::lock_guard guard(m_lock);
    m_written.clear();
}

bool FakeHidInterface::IsOpen() const {
    std::lock_guard guard(m_lock);
    return m_open;
}

int FakeHidInterface::OpenCount() const {
    std::lock_guard guard(m_lock);
    return m_opens;
}

int FakeHidInterface::ReadCalls() const {
    std::lock_guard guard(m_lock);
    return m_reads;
}

// One open handle on an interface; its destructor clears m_open, which lets the bus's Busy check
// pass again, while m_opens keeps counting.
class FakeHidDevice final : public HidDevice {
public:
    FakeHidDevice(std::shared_ptr<FakeHidInterface> target, Clock& clock) : m_if(std::move(target)), m_clock(clock) {}

    ~FakeHidDevice() override {
        std::lock_guard guard(m_if->m_lock);
        m_if->m_open = false;
    }

    std::unique_ptr<IoRecord> CreateIoRecord() override {
        // Uses Has, which takes the lock itself, because the lock is not held here.
        if (m_if->Has(HidFault::IoRecordFails)) return nullptr;
        return std::make_unique<FakeHidIoRecord>(m_if);
    }

    bool GetAttributes(HidAttributes& attributes) override {
        std::lock_guard guard(m_if->m_lock);
        if (Faulty(HidFault::AttributesFail) || Faulty(HidFault::Removed)) return false;
        // An attached peer's attributes take the place of the scripted ones.
        attributes = m_if->m_peer ? m_if->m_peer->Attributes() : m_if->m_attributes;
        return true;
    }

    bool GetCaps(HidCaps& caps) override {
        std::lock_guard guard(m_if->m_lock);
        if (Faulty(HidFault::CapsFail) || Faulty(HidFault::Removed)) return false;
        if (m_if->m_peer) {
            auto peerCaps = m_if->m_peer->Caps();
            // A peer that gives no caps makes GetCaps fail, as CapsFail would.
            if (!peerCaps) return false;
            caps = *peerCaps;
            return true;
        }
        caps = m_if->m_caps;
        return true;
    }

    // Waits on the record's signal until a report has arrived (it is kept in the record for the
    // next read), the wake-up, the time limit, or the moment the peer's next report is due.
    WaitResult WaitForInput(IoRecord& record, Micros timeout) override {
        // The record must come from this device's CreateIoRecord; the cast is not checked.
        auto& own = static_cast<FakeHidIoRecord&>(record);
        // WaitOnPeer calls this look with the current time: Failed or Ready ends the wait, and a
        // due time from the peer lets the wait end early and look again.
        return WaitOnPeer(m_clock, own.signal, timeout, [&](Micros now) {
            std::lock_guard guard(m_if->m_lock);
            PeerLook look;
            // Faults are checked before any report is taken, so a removed interface fails even
            // with a report parked in the record.
            if (Faulty(HidFault::Removed) || Faulty(HidFault::ReadError)) {
                look.state = WaitResult::Failed;
            } else if (TakeArrivedLocked(own, now)) {
                look.state = WaitResult::Ready;
            } else if (m_if->m_peer) {
                look.due = m_if->m_peer->NextReportDue();
            }
            return look;
        });
    }

    std::uint32_t ReadReport(IoRecord& record, std::uint8_t* buffer, std::uint32_t size,
                             std::uint32_t waitMs) override {
        auto& own = static_cast<FakeHidIoRecord&>(record);
        {
            std::lock_guard guard(m_if->m_lock);
            // Counted before the fault check, so failed reads are counted too.
            ++m_if->m_reads;
            if (Faulty(HidFault::ReadError) || Faulty(HidFault::Removed)) return 0;
            // Picks up a parked or already due report first, so the read returns it without
            // waiting.
            TakeArrivedLocked(own, m_clock.Microseconds());
        }
        // Nothing yet: the read waits for a report, at most its limit, and is cancelled then.
        if (!own.arrived && waitMs != 0 &&
            WaitForInput(record, static_cast<Micros>(waitMs) * 1000) == WaitResult::Woken) {
            own.signal.Raise();  // the wake-up is for the caller's next wait, not for a read
        }
        if (!own.arrived) return 0;
        // Moved out and reset, so the same report is never returned twice.
        const auto report = std::move(*own.arrived);
        own.arrived.reset();
        // Truncates to the buffer: a 65-byte report read into 64 bytes copies 64 and drops the
        // last byte; a shorter report copies its own length.
        const auto count = std::min<std::size_t>(size, report.size());
        std::copy_n(report.begin(), count, buffer);
        return static_cast<std::uint32_t>(count);
    }

    std::uint32_t WriteReport(IoRecord& record, const std::uint8_t* report, std::uint32_t size,
                              std::uint32_t waitMs) override {
        // Whether the write stalls is decided under the lock, but the wait happens after the lock
        // is released, so deliveries and fault changes are not blocked meanwhile.
        bool stalls = false;
        {
            std::lock_guard guard(m_if->m_lock);
            if (Faulty(HidFault::WriteSendsNothing) || Faulty(HidFault::Removed)) return 0;
            stalls = Faulty(HidFault::WriteStalls);
            if (!stalls) {
                // A report the peer refuses fails the write and is not recorded in m_written.
                if (m_if->m_peer && !m_if->m_peer->ReceiveOutputReport(report, size, m_clock.Microseconds())) return 0;
                m_if->m_written.emplace_back(report, report + size);
            }
        }
        if (stalls) {
            // The write waits out its limit (or until the wake-up, which stays raised for the
            // caller's next wait) and is cancelled.
            m_clock.WaitForRaise(static_cast<FakeHidIoRecord&>(record).signal, static_cast<Micros>(waitMs) * 1000);
            // Returns 0 whether the limit ran out or the wake-up came.
            return 0;
        }
        return size;
    }

private:
    // Reads m_faults without locking, so every caller must hold m_if->m_lock.
    bool Faulty(HidFault fault) const { return (m_if->m_faults & Bit(fault)) != 0; }  // lock held

    // Moves the next report that has arrived by `now` into the record; true when it holds one.
    bool TakeArrivedLocked(FakeHidIoRecord& own, Micros now) {
        if (own.arrived) return true;
        if (m_if->m_peer) {
            // With a peer attached, only reports due by `now` are given, and the scripted queue is
            // not read.
            own.arrived = m_if->m_peer->NextInputReport(now);
        } else if (!m_if->m_toPc.empty()) {
            own.arrived = std::move(m_if->m_toPc.front());
            m_if->m_toPc.pop_front();
        }
        return own.arrived.has_value();
    }

    std::shared_ptr<FakeHidInterface> m_if;
    Clock& m_clock;
};

// Paths are not checked for duplicates; Open then takes the last interface added with a matching
// path.
std::shared_ptr<FakeHidInterface> FakeHidBus::Add(const std::u16string& path) {
    std::lock_guard guard(m_lock);
    auto added = std::make_shared<FakeHidInterface>();
    added->m_path = path;
    m_interfaces.push_back(added);
    return added;
}

std::vector<std::shared_ptr<FakeHidInterface>> FakeHidBus::Interfaces() const {
    std::lock_guard guard(m_lock);
    return m_interfaces;
}

int FakeHidBus::EnumerationCalls() const {
    std::lock_guard guard(m_lock);
    return m_enumerations;
}

// Counts only present interfaces: with A, B (removed) and C, index 0 is A, index 1 is C and index
// 2 gives nullptr; each call counts, even a miss.
FakeHidInterface* FakeHidBus::PresentInterfaceLocked(std::uint32_t index) {
    ++m_enumerations;
    std::uint32_t present = 0;
    for (auto& candidate : m_interfaces) {
        if (candidate->Has(HidFault::Removed)) continue;
        if (present++ == index) return candidate.get();
    }
    return nullptr;
}

bool FakeHidBus::InterfacePath(std::uint32_t index, std::u16string& path) {
    std::lock_guard guard(m_lock);
    FakeHidInterface* found = PresentInterfaceLocked(index);
    if (found == nullptr) return false;
    path = found->Path();
    return true;
}

bool FakeHidBus::InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) {
    std::lock_guard guard(m_lock);
    FakeHidInterface* found = PresentInterfaceLocked(index);
    if (found == nullptr) return false;
    // Takes the bus lock and then the interface lock, the same order as PresentInterfaceLocked's
    // Has.
    std::lock_guard interfaceGuard(found->m_lock);
    const HidAttributes attributes = found->m_peer ? found->m_peer->Attributes() : found->m_attributes;
    details = HidInterfaceDetails{};
    details.path = found->m_path;
    details.vendorId = attributes.vendorId;
    details.productId = attributes.productId;
    details.serialNumber = found->m_serialNumber;
    details.product = found->m_product;
    return true;
}

std::unique_ptr<HidDevice> FakeHidBus::Open(std::u16string_view path, OpenError& error) {
    // Reset first, so a successful open leaves reason None.
    error = OpenError{};
    std::shared_ptr<FakeHidInterface> target;
    {
        std::lock_guard guard(m_lock);
        for (auto& candidate : m_interfaces) {
            // There is no break, so with duplicate paths the last match wins.
            if (candidate->Path() == path) target = candidate;
        }
    }
    if (!target) {
        error.reason = OpenFailure::NotFound;
        return nullptr;
    }
    // The checks run in order: Removed, then the scripted open error, then Busy; so HeldElsewhere
    // combined with a set open error reports the open error.
    std::lock_guard guard(target->m_lock);
    if ((target->m_faults & Bit(HidFault::Removed)) != 0) {
        error.reason = OpenFailure::NotFound;
    } else if (target->m_openError.reason != OpenFailure::None) {
        error = target->m_openError;
    } else if ((target->m_faults & Bit(HidFault::HeldElsewhere)) != 0 || target->m_open) {
        error.reason = OpenFailure::Busy;
    }
    if (error.reason != OpenFailure::None) return nullptr;
    // Set under the interface lock, so two concurrent opens cannot both succeed.
    target->m_open = true;
    ++target->m_opens;
    return std::make_unique<FakeHidDevice>(target, m_clock);
}

}  // namespace platform::sim
