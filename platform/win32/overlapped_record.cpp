/*
 * Implements the overlapped operations and the records that track them. An OverlappedOperation
 * goes Begin, then ReadFile or WriteFile, then Started, then Poll or Stop; m_pending says whether
 * the system still holds its OVERLAPPED. An OverlappedRecord pairs a reader and a writer with a
 * wake event and registers with its PortRecords. PortRecords::Close stops every registered
 * record's operations before closing the handle and detaches each record, so a record destroyed
 * later leaves the closed handle alone.
 */
#include "platform/win32/overlapped_record.h"

#include "platform/clock.h"

#include <algorithm>

namespace platform::win32 {
namespace {

class SystemCalls final : public OverlappedCalls {
public:
    void Cancel(HANDLE handle, OVERLAPPED* operation) override { ::CancelIoEx(handle, operation); }

    bool Result(HANDLE handle, OVERLAPPED* operation, DWORD& count, DWORD& error, bool wait) override {
        // Cleared first so a failed call never leaves a count from an earlier operation.
        count = 0;
        if (::GetOverlappedResult(handle, operation, &count, wait ? TRUE : FALSE)) return true;
        error = ::GetLastError();
        return false;
    }
};

// The longest single wait: one below INFINITE, which would mean no limit.
constexpr Micros kLongestWaitMs = INFINITE - 1;

}  // namespace

OverlappedCalls& SystemOverlappedCalls() {
    // A function-local static: one instance, built on first use and shared by every caller.
    static SystemCalls calls;
    return calls;
}

std::unique_ptr<OverlappedOperation> OverlappedOperation::Create(bool manualReset) {
    const HANDLE event = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
    if (event == nullptr) return nullptr;
    return std::unique_ptr<OverlappedOperation>(new OverlappedOperation(event));
}

OverlappedOperation::OverlappedOperation(HANDLE event) { m_overlapped.hEvent = event; }

OverlappedOperation::~OverlappedOperation() { ::CloseHandle(m_overlapped.hEvent); }

OVERLAPPED* OverlappedOperation::Begin() {
    const HANDLE event = m_overlapped.hEvent;
    // Clears the offsets and status fields left by the previous operation but keeps the event,
    // which lives as long as this object.
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = event;
    return &m_overlapped;
}

std::optional<OperationEnd> OverlappedOperation::Started(BOOL started, DWORD error) {
    // A start that returned TRUE finished at once, but it is still marked pending so that Poll
    // collects its count.
    if (started || error == ERROR_IO_PENDING) {
        m_pending = true;
        return std::nullopt;
    }
    return OperationEnd{false, 0, error};
}

std::optional<OperationEnd> OverlappedOperation::Poll(OverlappedCalls& calls, HANDLE handle) {
    if (!m_pending) return std::nullopt;
    OperationEnd end;
    end.succeeded = calls.Result(handle, &m_overlapped, end.count, end.error, false);
    // ERROR_IO_INCOMPLETE means still in flight: the operation stays pending.
    if (!end.succeeded && end.error == ERROR_IO_INCOMPLETE) return std::nullopt;
    m_pending = false;
    return end;
}

OperationEnd OverlappedOperation::Stop(OverlappedCalls& calls, HANDLE handle) {
    OperationEnd end;
    // With nothing pending the default end is returned: not succeeded, count 0.
    if (!m_pending) return end;
    calls.Cancel(handle, &m_overlapped);
    // Until this returns the system may still write into the OVERLAPPED and the buffer.
    end.succeeded = calls.Result(handle, &m_overlapped, end.count, end.error, true);
    m_pending = false;
    return end;
}

EventWait WaitForEventOrWake(HANDLE event, HANDLE wake, Micros timeout) {
    Clock& clock = SystemClock();
    const Micros start = timeout == kForever ? 0 : clock.Microseconds();
    // WaitForMultipleObjects reports the lowest signalled index, so putting wake first makes it
    // win over the event.
    const HANDLE handles[2] = {wake, event};
    for (;;) {
        DWORD waitMs = INFINITE;
        bool last = false;
        if (timeout != kForever) {
            const Micros elapsed = clock.Microseconds() - start;
            // For example, with a timeout of 2500 µs and 1000 elapsed, the wait is (1500 + 999) /
            // 1000 = 2 ms. TimedOut comes only after a zero-length wait once elapsed has reached
            // the timeout.
            last = elapsed >= timeout;
            // Rounded up, so that a time-out is never reported early.
            waitMs = last ? 0 : static_cast<DWORD>(std::min<Micros>((timeout - elapsed + 999) / 1000, kLongestWaitMs));
        }
        switch (::WaitForMultipleObjects(2, handles, FALSE, waitMs)) {
            case WAIT_OBJECT_0:
                return EventWait::Woken;
            case WAIT_OBJECT_0 + 1:
                return EventWait::Signalled;
            case WAIT_TIMEOUT:
                // A wait may end a little before its time on the system's timer: wait the rest.
                if (last) return EventWait::TimedOut;
                break;
            default:
                // WAIT_FAILED and abandoned results end up here.
                return EventWait::Failed;
        }
    }
}

std::unique_ptr<OverlappedRecord> OverlappedRecord::Create(bool manualReset, std::size_t readBytes, PortRecords& port) {
    auto reader = OverlappedOperation::Create(manualReset);
    auto writer = OverlappedOperation::Create(manualReset);
    // On failure the unique_ptrs close whichever events were created.
    if (!reader || !writer) return nullptr;
    const HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake == nullptr) return nullptr;
    std::unique_ptr<OverlappedRecord> record(
        new OverlappedRecord(wake, std::move(reader), std::move(writer), readBytes, port));
    // Registered so that the port's Close can stop and detach this record.
    port.Add(*record);
    return record;
}

OverlappedRecord::OverlappedRecord(HANDLE wake, std::unique_ptr<OverlappedOperation> reader,
                                   std::unique_ptr<OverlappedOperation> writer, std::size_t readBytes,
                                   PortRecords& port)
    : m_wake(wake), m_reader(std::move(reader)), m_writer(std::move(writer)), m_readBuffer(readBytes), m_port(&port) {}

OverlappedRecord::~OverlappedRecord() {
    // A null port means Close has already stopped everything and closed the handle.
    if (m_port != nullptr) {
        StopAll(m_port->Calls(), m_port->Handle());
        m_port->Remove(*this);
    }
    ::CloseHandle(m_wake);
}

void OverlappedRecord::StopAll(OverlappedCalls& calls, HANDLE handle) {
    if (m_reader->Pending()) {
        const OperationEnd end = m_reader->Stop(calls, handle);
        if (end.succeeded && end.count > 0) m_held = end.count;
    }
    // The write's count is dropped; only a read's result is kept.
    if (m_writer->Pending()) m_writer->Stop(calls, handle);
}

void PortRecords::Remove(OverlappedRecord& record) {
    // Erase-remove drops every pointer to this record.
    m_records.erase(std::remove(m_records.begin(), m_records.end(), &record), m_records.end());
}

void PortRecords::Close() {
    // A second Close, such as the destructor's after an explicit one, returns here.
    if (m_handle == INVALID_HANDLE_VALUE) return;
    for (OverlappedRecord* record : m_records) {
        record->StopAll(m_calls, m_handle);
        // After this the record's destructor neither stops anything on the closed handle nor calls
        // Remove on this port.
        record->Detach();
    }
    m_records.clear();
    ::CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

}  // namespace platform::win32
