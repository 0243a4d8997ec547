// Serial ports through the Win32 communications calls and overlapped ReadFile/WriteFile.
// Waiting for input keeps a one-byte read pending in the record: the driver completes it with
// the first byte that arrives (also under Wine on a pseudo-terminal, where WaitCommEvent does not
// wait). The byte it brings is held in the record and handed on first by the next Read.
#include "platform/win32/serial_port.h"

#include "platform/clock.h"
#include "platform/common/windows_names.h"
#include "platform/win32/open_failure.h"
#include "platform/win32/overlapped_record.h"
#include "platform/win32/wide_path.h"

#include <windows.h>

namespace platform::win32 {
namespace {

// A read asks only for bytes already waiting and completes at once; this bounds the wait
// for a driver that keeps it pending anyway.
constexpr DWORD kLongestReadWaitMs = 1000;
// A wait restarts its one-byte read when it ends without a byte (a line error aborted it, or a
// driver's time limit ended it); once more than this in one wait, the port is taken as broken.
constexpr int kMostFruitlessReads = 2;

// Reads return what is waiting at once, and a read of nothing waiting waits for the first byte
// (the driver's limit of about 49 days is as good as none). Writes have no limit of their own:
// the link bounds them with PollWrite and CancelWrite.
constexpr COMMTIMEOUTS kTimeouts{MAXDWORD, MAXDWORD, MAXDWORD - 1, 0, 0};

BYTE ToDcbParity(Parity parity) {
    switch (parity) {
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
        case Parity::None:
            break;
    }
    return NOPARITY;
}

Parity FromDcbParity(BYTE parity) {
    switch (parity) {
        case ODDPARITY:
            return Parity::Odd;
        case EVENPARITY:
            return Parity::Even;
        case MARKPARITY:
            return Parity::Mark;
        case SPACEPARITY:
            return Parity::Space;
        default:
            return Parity::None;
    }
}

BYTE ToDcbStopBits(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
        case StopBits::One:
            break;
    }
    return ONESTOPBIT;
}

StopBits FromDcbStopBits(BYTE stopBits) {
    switch (stopBits) {
        case ONE5STOPBITS:
            return StopBits::OneAndHalf;
        case TWOSTOPBITS:
            return StopBits::Two;
        default:
            return StopBits::One;
    }
}

OverlappedRecord& AsOverlapped(IoRecord& record) { return static_cast<OverlappedRecord&>(record); }

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort(HANDLE handle, OverlappedCalls& calls) : m_records(handle, calls) {}
    // Stops every pending operation before the handle and the records go.
    ~Win32SerialPort() override { m_records.Close(); }
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    // The pending read fills one byte.
    std::unique_ptr<IoRecord> CreateIoRecord() override { return OverlappedRecord::Create(true, 1, m_records); }

    bool GetLineSettings(LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(Handle(), &dcb)) return false;
        settings.baudRate = dcb.BaudRate;
        settings.dataBits = dcb.ByteSize;
        settings.parity = FromDcbParity(dcb.Parity);
        settings.stopBits = FromDcbStopBits(dcb.StopBits);
        settings.dtrOn = dcb.fDtrControl != DTR_CONTROL_DISABLE;
        settings.rtsOn = dcb.fRtsControl != RTS_CONTROL_DISABLE;
        settings.xonXoffOut = dcb.fOutX != 0;
        settings.xonXoffIn = dcb.fInX != 0;
        return true;
    }

    // Every setting the record does not carry stays as the driver reports it.
    bool SetLineSettings(const LineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof(dcb);
        if (!::GetCommState(Handle(), &dcb)) return false;
        dcb.BaudRate = settings.baudRate;
        dcb.ByteSize = settings.dataBits;
        dcb.Parity = ToDcbParity(settings.parity);
        dcb.StopBits = ToDcbStopBits(settings.stopBits);
        dcb.fDtrControl = settings.dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fRtsControl = settings.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fOutX = settings.xonXoffOut ? 1 : 0;
        dcb.fInX = settings.xonXoffIn ? 1 : 0;
        return ::SetCommState(Handle(), &dcb) != 0;
    }

    bool SetEventMask(std::uint32_t mask) override { return ::SetCommMask(Handle(), mask) != 0; }

    bool SetQueueSizes(std::uint32_t inputBytes, std::uint32_t outputBytes) override {
        return ::SetupComm(Handle(), inputBytes, outputBytes) != 0;
    }

    // The pending reads are stopped first and what they brought is discarded with the queue.
    bool Purge() override {
        for (OverlappedRecord* record : m_records.Records()) {
            if (record->Reader().Pending()) record->Reader().Stop(Calls(), Handle());
            record->Hold(0);
        }
        return ::PurgeComm(Handle(), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
    }

    // The driver's queue and the bytes the records hold.
    std::uint32_t ClearErrorsAndCountWaiting() override {
        std::uint32_t held = 0;
        for (OverlappedRecord* record : m_records.Records()) held += Collect(*record);
        return QueuedBytes() + held;
    }

    WaitResult WaitForInput(IoRecord& ioRecord, Micros timeout) override {
        auto& record = AsOverlapped(ioRecord);
        if (Collect(record) > 0) return WaitResult::Ready;
        OverlappedOperation& reader = record.Reader();
        if (!reader.Pending()) {
            if (QueuedBytes() > 0) return WaitResult::Ready;
            if (!StartByteRead(record)) return WaitResult::Failed;
        }
        const Micros start = timeout == kForever ? 0 : SystemClock().Microseconds();
        int fruitless = 0;
        for (;;) {
            if (const auto end = reader.Poll(Calls(), Handle())) {
                if (end->succeeded && end->count > 0) {
                    record.Hold(end->count);
                    return WaitResult::Ready;
                }
                // The read ended without a byte: a line error (cleared here) or the driver's limit.
                if (QueuedBytes() > 0) return WaitResult::Ready;
                if (++fruitless > kMostFruitlessReads || !StartByteRead(record)) return WaitResult::Failed;
                continue;
            }
            Micros left = kForever;
            if (timeout != kForever) {
                const Micros elapsed = SystemClock().Microseconds() - start;
                left = elapsed >= timeout ? 0 : timeout - elapsed;
            }
            switch (WaitForEventOrWake(reader.Event(), record.WakeEvent(), left)) {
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

    std::uint32_t Read(IoRecord& ioRecord, std::uint8_t* buffer, std::uint32_t size) override {
        auto& record = AsOverlapped(ioRecord);
        if (size == 0) return 0;
        // A pending one-byte read is settled first; a byte it brought comes before the queue's.
        if (record.Reader().Pending()) {
            const OperationEnd end = record.Reader().Stop(Calls(), Handle());
            if (end.succeeded && end.count > 0) record.Hold(end.count);
        }
        std::uint32_t count = 0;
        if (record.Held() > 0) {
            buffer[count++] = record.ReadBuffer()[0];
            record.Hold(0);
        }
        const std::uint32_t queued = QueuedBytes();
        const std::uint32_t wanted = queued < size - count ? queued : size - count;
        if (wanted > 0) count += ReadQueued(record.Reader(), buffer + count, wanted);
        return count;
    }

    IoProgress StartWrite(IoRecord& record, const std::uint8_t* data, std::uint32_t size) override {
        OverlappedOperation& writer = AsOverlapped(record).Writer();
        OVERLAPPED* operation = writer.Begin();
        const BOOL started = ::WriteFile(Handle(), data, size, nullptr, operation);
        if (writer.Started(started, started ? 0 : ::GetLastError())) return IoProgress{IoState::Failed, 0};
        if (const auto end = writer.Poll(Calls(), Handle())) return Progress(*end);
        return IoProgress{IoState::Pending, 0};
    }

    IoProgress PollWrite(IoRecord& ioRecord, Micros timeout) override {
        auto& record = AsOverlapped(ioRecord);
        OverlappedOperation& writer = record.Writer();
        if (const auto end = writer.Poll(Calls(), Handle())) return Progress(*end);
        if (!writer.Pending()) return IoProgress{IoState::Failed, 0};
        if (WaitForEventOrWake(writer.Event(), record.WakeEvent(), timeout) == EventWait::Signalled) {
            if (const auto end = writer.Poll(Calls(), Handle())) return Progress(*end);
        }
        return IoProgress{IoState::Pending, 0};
    }

    // A write that completed before the stop took hold counts whole.
    IoProgress CancelWrite(IoRecord& record) override {
        OverlappedOperation& writer = AsOverlapped(record).Writer();
        if (!writer.Pending()) return IoProgress{IoState::Failed, 0};
        return IoProgress{IoState::Failed, writer.Stop(Calls(), Handle()).count};
    }

private:
    HANDLE Handle() const { return m_records.Handle(); }
    OverlappedCalls& Calls() { return m_records.Calls(); }

    static IoProgress Progress(const OperationEnd& end) {
        return IoProgress{end.succeeded ? IoState::Done : IoState::Failed, end.count};
    }

    // Clears the line's errors; the bytes in the driver's queue.
    std::uint32_t QueuedBytes() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(Handle(), &errors, &status)) return 0;
        return status.cbInQue;
    }

    // Takes the byte of the record's pending read if it has come; the bytes the record holds.
    DWORD Collect(OverlappedRecord& record) {
        if (const auto end = record.Reader().Poll(Calls(), Handle())) {
            if (end->succeeded && end->count > 0) record.Hold(end->count);
        }
        return record.Held();
    }

    // Starts the read of one byte that waits for input; false when it cannot be started.
    bool StartByteRead(OverlappedRecord& record) {
        OverlappedOperation& reader = record.Reader();
        OVERLAPPED* operation = reader.Begin();
        const BOOL started = ::ReadFile(Handle(), record.ReadBuffer(), 1, nullptr, operation);
        return !reader.Started(started, started ? 0 : ::GetLastError());
    }

    // Reads `size` queued bytes; what the read brought, also when it had to be stopped.
    std::uint32_t ReadQueued(OverlappedOperation& reader, std::uint8_t* buffer, std::uint32_t size) {
        OVERLAPPED* operation = reader.Begin();
        const BOOL started = ::ReadFile(Handle(), buffer, size, nullptr, operation);
        if (reader.Started(started, started ? 0 : ::GetLastError())) return 0;
        if (::WaitForSingleObject(reader.Event(), kLongestReadWaitMs) == WAIT_OBJECT_0) {
            if (const auto end = reader.Poll(Calls(), Handle())) return end->count;
        }
        return reader.Stop(Calls(), Handle()).count;
    }

    PortRecords m_records;
};

}  // namespace

std::u16string SerialDevicePath(std::u16string_view name) { return u"\\\\.\\" + std::u16string(name); }

std::unique_ptr<SerialPort> Win32SerialPortProvider::Open(std::u16string_view name, OpenError& error) {
    error = OpenError{};
    std::wstring path;
    if (name.empty() || !ToWide(SerialDevicePath(name), path)) {
        error.reason = OpenFailure::NotFound;
        return nullptr;
    }
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = OpenErrorOfSystemError(::GetLastError(), DeviceKind::ComPort);
        return nullptr;
    }
    COMMTIMEOUTS timeouts = kTimeouts;
    ::SetCommTimeouts(handle, &timeouts);
    return AdoptSerialHandle(handle, SystemOverlappedCalls());
}

std::u16string Win32SerialPortProvider::CanonicalName(std::u16string_view typed) const {
    return CanonicalComPortName(typed);
}

std::unique_ptr<SerialPort> AdoptSerialHandle(void* handle, OverlappedCalls& calls) {
    return std::make_unique<Win32SerialPort>(handle, calls);
}

}  // namespace platform::win32
