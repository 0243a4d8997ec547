// A fake HID bus of scriptable interfaces with named failure switches; an interface may have
// a peer (such as the emulated link adapter) that answers its reports.
#pragma once

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/sim/peer.h"
#include "platform/sim/peer_wait.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

enum class HidFault : std::uint8_t {
    HeldElsewhere,      // another program holds the interface: opening fails (reason Busy)
    AttributesFail,     // vendor and product IDs cannot be read
    CapsFail,           // the report descriptor cannot be read
    IoRecordFails,      // the device cannot create its I/O record
    WriteSendsNothing,  // a write fails at once
    WriteStalls,        // a write does not complete within its wait and is cancelled
    ReadError,          // a read fails at once
    Removed,            // unplugged: not enumerated, cannot be opened, I/O fails
};

class FakeHidInterface {
public:
    void Set(HidFault fault, bool on = true);
    bool Has(HidFault fault) const;

    void SetAttributes(HidAttributes attributes);
    void SetCaps(HidCaps caps);
    // From now on opening fails with this error; an error of reason None lets it open again.
    // A removed interface is not found whatever is set here.
    void SetOpenError(OpenError error);
    // What the bus's InterfaceDetails tells besides the path and the IDs.
    void SetSerialNumber(std::u16string serialNumber);
    void SetProduct(std::u16string product);
    // Attaches a peer that takes the output reports and gives the input reports
    // (its attributes and report lengths replace the scripted ones).
    void AttachPeer(HidPeer* peer);
    // Tells a wait on the interface that the peer changed from outside (a device switched on by
    // a test or a demo), so the wait looks at it again instead of sleeping to its old deadline.
    void PeerChanged();

    // An input report for the PC (used when no peer is attached).
    void DeliverReport(std::vector<std::uint8_t> report);

    std::vector<std::vector<std::uint8_t>> WrittenReports() const;
    void ClearWritten();
    bool IsOpen() const;
    int OpenCount() const;
    int ReadCalls() const;
    const std::u16string& Path() const { return m_path; }

private:
    friend class FakeHidBus;
    friend class FakeHidDevice;
    friend class FakeHidIoRecord;

    void NotifyWaiters();  // lock held

    mutable std::mutex m_lock;
    std::u16string m_path;
    std::uint32_t m_faults = 0;
    HidAttributes m_attributes{0x10C4, 0x82FC};
    HidCaps m_caps{65, 65};
    OpenError m_openError;
    std::u16string m_serialNumber;
    std::u16string m_product;
    HidPeer* m_peer = nullptr;
    std::deque<std::vector<std::uint8_t>> m_toPc;
    std::vector<std::vector<std::uint8_t>> m_written;
    bool m_open = false;
    int m_opens = 0;
    int m_reads = 0;
    Waiters m_waiters;  // the signals of the open device's I/O records
};

class FakeHidBus final : public HidBus {
public:
    explicit FakeHidBus(Clock& clock) : m_clock(clock) {}

    // Adds an interface at the end of the enumeration order; a link adapter by default.
    std::shared_ptr<FakeHidInterface> Add(const std::u16string& path);
    std::vector<std::shared_ptr<FakeHidInterface>> Interfaces() const;
    int EnumerationCalls() const;

    bool InterfacePath(std::uint32_t index, std::u16string& path) override;
    using HidBus::Open;
    // A path never added, or a removed interface: NotFound. The interface's own open error, if
    // set; HeldElsewhere or an interface already open: Busy.
    std::unique_ptr<HidDevice> Open(std::u16string_view path, OpenError& error) override;
    // The IDs are the interface's attributes (its peer's, when it has one); counted as an
    // enumeration.
    bool InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) override;

private:
    // Interface number `index` of those present, counted as an enumeration; with m_lock held.
    FakeHidInterface* PresentInterfaceLocked(std::uint32_t index);

    Clock& m_clock;
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<FakeHidInterface>> m_interfaces;
    int m_enumerations = 0;
};

}  // namespace platform::sim
