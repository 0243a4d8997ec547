// HID devices through SetupAPI and the HID class driver. One read of an input report stays
// pending in the record until a report comes; the report is held there until ReadReport takes
// it, so a read whose wait gives up loses nothing. A write that does not finish in time is
// cancelled and waited for; what it sent before the cancel took hold is reported. Operation
// events reset automatically.
#include "platform/win32/hid_device.h"

#include "platform/clock.h"
#include "platform/common/windows_names.h"
#include "platform/win32/open_failure.h"
#include "platform/win32/overlapped_record.h"
#include "platform/win32/wide_path.h"

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include <windows.h>

#include <setupapi.h>
// These headers do not declare their functions with C linkage themselves.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

namespace platform::win32 {
namespace {

OverlappedRecord& AsOverlapped(IoRecord& record) { return static_cast<OverlappedRecord&>(record); }

// The device's capabilities from its report descriptor; false when it cannot be read.
bool ReadCaps(HANDLE handle, HIDP_CAPS& caps) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(handle, &preparsed)) return false;
    const bool read = ::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    ::HidD_FreePreparsedData(preparsed);
    return read;
}

using DeviceStringCall = decltype(&::HidD_GetSerialNumberString);

// A string descriptor of the device through one of the HidD_Get...String calls; empty when it
// cannot be read. A USB string descriptor holds at most 126 characters; one more keeps the
// terminator.
std::u16string ReadDeviceString(HANDLE handle, DeviceStringCall get) {
    constexpr std::size_t kCharacters = 127;
    std::vector<wchar_t> text(kCharacters + 1, L'\0');
    if (!get(handle, text.data(), static_cast<ULONG>(kCharacters * sizeof(wchar_t)))) return {};
    return FromWide(text.data(), std::wcslen(text.data()));
}

class Win32HidDevice final : public HidDevice {
public:
    Win32HidDevice(HANDLE handle, std::uint16_t inputReportBytes, OverlappedCalls& calls)
        : m_inputReportBytes(inputReportBytes), m_records(handle, calls) {}
    // Stops the pending reads and writes before the handle, the buffers and the records go.
    ~Win32HidDevice() override { m_records.Close(); }
    Win32HidDevice(const Win32HidDevice&) = delete;
    Win32HidDevice& operator=(const Win32HidDevice&) = delete;

    // The pending read fills one input report.
    std::unique_ptr<IoRecord> CreateIoRecord() override {
        return OverlappedRecord::Create(false, m_inputReportBytes, m_records);
    }

    bool GetAttributes(HidAttributes& attributes) override {
        HIDD_ATTRIBUTES system{};
        system.Size = sizeof(system);
        if (!::HidD_GetAttributes(Handle(), &system)) return false;
        attributes.vendorId = system.VendorID;
        attributes.productId = system.ProductID;
        return true;
    }

    bool GetCaps(HidCaps& caps) override {
        HIDP_CAPS system{};
        if (!ReadCaps(Handle(), system)) return false;
        caps.inputReportByteLength = system.InputReportByteLength;
        caps.outputReportByteLength = system.OutputReportByteLength;
        return true;
    }

    WaitResult WaitForInput(IoRecord& ioRecord, Micros timeout) override {
        auto& record = AsOverlapped(ioRecord);
        const Micros start = timeout == kForever ? 0 : SystemClock().Microseconds();
        int fruitless = 0;
        for (;;) {
            switch (Settle(record)) {
                case ReadState::Held:
                    return WaitResult::Ready;
                case ReadState::Pending:
                    break;
                case ReadState::Ended:
                    // A read that ended without a report (cancelled, failed) is started again
                    // once; a device that fails every read cannot be waited on.
                    if (++fruitless > 1) return WaitResult::Failed;
                    continue;
            }
            Micros left = kForever;
            if (timeout != kForever) {
                const Micros elapsed = SystemClock().Microseconds() - start;
                left = elapsed >= timeout ? 0 : timeout - elapsed;
            }
            switch (WaitForEventOrWake(record.Reader().Event(), record.WakeEvent(), left)) {
                case EventWait::Signalled:
                    break;
                case EventWait::Woken:
                    return WaitResult::Woken;
                case EventWait::TimedOut:
                    return WaitResult::TimedOut;
                case EventWait::Failed:
                    return WaitResult::Failed;
            }
        }
    }

    std::uint32_t ReadReport(IoRecord& ioRecord, std::uint8_t* buffer, std::uint32_t size,
                             std::uint32_t waitMs) override {
        auto& record = AsOverlapped(ioRecord);
        ReadState state = Settle(record);
        if (state == ReadState::Pending && waitMs > 0 &&
            ::WaitForSingleObject(record.Reader().Event(), waitMs) == WAIT_OBJECT_0) {
            state = Settle(record);
        }
        // A read still pending stays in the record: its report goes to the next read.
        if (state != ReadState::Held) return 0;
        const DWORD count = record.Held() < size ? record.Held() : size;
        std::copy(record.ReadBuffer(), record.ReadBuffer() + count, buffer);
        record.Hold(0);
        return count;
    }

    std::uint32_t WriteReport(IoRecord& record, const std::uint8_t* report, std::uint32_t size,
                              std::uint32_t waitMs) override {
        OverlappedOperation& writer = AsOverlapped(record).Writer();
        OVERLAPPED* operation = writer.Begin();
        const BOOL started = ::WriteFile(Handle(), report, size, nullptr, operation);
        if (writer.Started(started, started ? 0 : ::GetLastError())) return 0;
        if (const auto end = writer.Poll(Calls(), Handle())) return end->count;
        if (::WaitForSingleObject(writer.Event(), waitMs) == WAIT_OBJECT_0) {
            if (const auto end = writer.Poll(Calls(), Handle())) return end->count;
        }
        // A write that completed before the cancel took hold reports what it sent.
        return writer.Stop(Calls(), Handle()).count;
    }

private:
    // Where the record's read stands after a look without waiting.
    enum class ReadState : std::uint8_t {
        Held,     // a report is held for ReadReport
        Pending,  // a read is waiting for a report
        Ended,    // the read ended without a report, or could not be started
    };

    HANDLE Handle() const { return m_records.Handle(); }
    OverlappedCalls& Calls() { return m_records.Calls(); }

    // Takes the report of a read that completed, or starts a read when none is pending.
    ReadState Settle(OverlappedRecord& record) {
        if (record.Held() > 0) return ReadState::Held;
        OverlappedOperation& reader = record.Reader();
        if (!reader.Pending()) {
            if (record.ReadBufferSize() == 0) return ReadState::Ended;
            OVERLAPPED* operation = reader.Begin();
            const BOOL started = ::ReadFile(Handle(), record.ReadBuffer(), record.ReadBufferSize(), nullptr, operation);
            if (reader.Started(started, started ? 0 : ::GetLastError())) return ReadState::Ended;
        }
        const auto end = reader.Poll(Calls(), Handle());
        if (!end) return ReadState::Pending;
        if (!end->succeeded || end->count == 0) return ReadState::Ended;
        record.Hold(end->count);
        return ReadState::Held;
    }

    std::uint16_t m_inputReportBytes;
    PortRecords m_records;
};

}  // namespace

bool Win32HidBus::InterfacePath(std::uint32_t index, std::u16string& path) {
    GUID hidClass{};
    ::HidD_GetHidGuid(&hidClass);
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA interface {};
    interface.cbSize = sizeof(interface);
    if (index < kMaxHidInterfaces && ::SetupDiEnumDeviceInterfaces(devices, nullptr, &hidClass, index, &interface)) {
        DWORD required = 0;
        ::SetupDiGetDeviceInterfaceDetailW(devices, &interface, nullptr, 0, &required, nullptr);
        if (required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            // Aligned storage for the variable-length detail record.
            std::vector<std::max_align_t> storage(required / sizeof(std::max_align_t) + 1);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (::SetupDiGetDeviceInterfaceDetailW(devices, &interface, detail, required, nullptr, nullptr)) {
                const std::size_t length = std::wcslen(detail->DevicePath);
                path =
                    FromWide(detail->DevicePath, length < kMaxHidPathCharacters ? length : kMaxHidPathCharacters - 1);
                found = true;
            }
        }
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return found;
}

bool Win32HidBus::InterfaceDetails(std::uint32_t index, HidInterfaceDetails& details) {
    std::u16string path;
    if (!InterfacePath(index, path)) return false;
    details = HidInterfaceDetails{};
    details.path = path;
    const bool idsFromPath = UsbIdsFromDevicePath(path, details.vendorId, details.productId);
    std::wstring name;
    if (!ToWide(path, name)) return true;
    const HANDLE handle = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return true;
    if (!idsFromPath) {
        HIDD_ATTRIBUTES system{};
        system.Size = sizeof(system);
        if (::HidD_GetAttributes(handle, &system)) {
            details.vendorId = system.VendorID;
            details.productId = system.ProductID;
        }
    }
    details.serialNumber = ReadDeviceString(handle, ::HidD_GetSerialNumberString);
    details.product = ReadDeviceString(handle, ::HidD_GetProductString);
    ::CloseHandle(handle);
    return true;
}

std::unique_ptr<HidDevice> Win32HidBus::Open(std::u16string_view path, OpenError& error) {
    error = OpenError{};
    std::wstring name;
    if (path.empty() || !ToWide(path, name)) {
        error.reason = OpenFailure::NotFound;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = OpenErrorOfSystemError(::GetLastError(), DeviceKind::HidInterface);
        return nullptr;
    }
    // A device whose report length is unknown still opens; its reads fail.
    HIDP_CAPS caps{};
    const std::uint16_t inputReportBytes = ReadCaps(handle, caps) ? caps.InputReportByteLength : 0;
    return AdoptHidHandle(handle, inputReportBytes, SystemOverlappedCalls());
}

std::unique_ptr<HidDevice> AdoptHidHandle(HANDLE handle, std::uint16_t inputReportBytes, OverlappedCalls& calls) {
    return std::make_unique<Win32HidDevice>(handle, inputReportBytes, calls);
}

}  // namespace platform::win32
