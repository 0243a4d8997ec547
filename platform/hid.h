// HID devices: enumeration of HID-class interfaces, exclusive open, attributes, report lengths,
// and whole-report reads and writes with a time limit.
#pragma once

#include "platform/io_record.h"
#include "platform/open_error.h"
#include "platform/wait_signal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

struct HidAttributes {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// Report lengths in bytes, the report ID byte included, as the report descriptor gives them.
struct HidCaps {
    std::uint16_t inputReportByteLength = 0;
    std::uint16_t outputReportByteLength = 0;
};

class HidDevice {
public:
    virtual ~HidDevice() = default;

    // A record for this device's reads and writes (on Windows: OVERLAPPED with an auto-reset event).
    virtual std::unique_ptr<IoRecord> CreateIoRecord() = 0;

    virtual bool GetAttributes(HidAttributes& attributes) = 0;
    // False when the report descriptor cannot be read.
    virtual bool GetCaps(HidCaps& caps) = 0;

    // Waits until an input report has arrived, the record's wake-up is raised, or `timeout` has
    // passed. Returns at once with Ready when a report is already waiting.
    virtual WaitResult WaitForInput(IoRecord& record, Micros timeout) = 0;
    // Reads one input report of at most `size` bytes, waiting at most `waitMs` (0: takes a report
    // that has arrived, or returns at once). Returns the bytes read; 0 when none arrived in time
    // or the read failed. A report that completes while its wait gives up is kept for the next
    // read, never lost.
    virtual std::uint32_t ReadReport(IoRecord& record, std::uint8_t* buffer, std::uint32_t size,
                                     std::uint32_t waitMs) = 0;
    // Writes one output report, waiting at most `waitMs` for it to leave.
    // Returns the bytes the system reports written; 0 on time-out or failure: the report counts as
    // not sent. A write that completed while its wait gave up reports what it sent. A system that
    // cannot cancel a write leaves it to finish and takes no other call meanwhile; if it then
    // went out after all, the device reports itself failed, so no report goes twice.
    virtual std::uint32_t WriteReport(IoRecord& record, const std::uint8_t* report, std::uint32_t size,
                                      std::uint32_t waitMs) = 0;
};

// What is known of a HID interface without opening it for reading and writing.
struct HidInterfaceDetails {
    std::u16string path;
    std::uint16_t vendorId = 0, productId = 0;  // 0: not known without opening it
    std::u16string serialNumber;                // empty when not known
    std::u16string product;
};

class HidBus {
public:
    virtual ~HidBus() = default;
    // The device path of HID-class interface number `index` of the present devices, from 0,
    // in a stable order; false when there is no such interface.
    virtual bool InterfacePath(std::uint32_t index, std::u16string& path) = 0;
    // Opens an interface exclusively for reading and writing; null when it cannot be opened
    // (missing, held by this or another program, access denied), and then `error` tells why.
    // `error` is reset (reason None) when the interface opens.
    virtual std::unique_ptr<HidDevice> Open(std::u16string_view path, OpenError& error) = 0;
    // The same, for a caller that has no use for the reason.
    std::unique_ptr<HidDevice> Open(std::u16string_view path) {
        OpenError ignored;
        return Open(path, ignored);
    }
    // What is known of interface number `index` (as InterfacePath counts) without opening it for
    // reading and writing; false when there is none.
    virtual bool InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) {
        std::u16string path;
        if (!InterfacePath(index, path)) return false;
        details = HidInterfaceDetails{};
        details.path = std::move(path);
        return true;
    }
};

}  // namespace platform
