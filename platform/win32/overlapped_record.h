// The record of a port's reads and writes in flight on a Win32 handle: one OVERLAPPED with its
// event for reads and one for writes, the read's buffer, and the wake-up event. A read may stay
// pending in the record between calls; what it brings is kept there until the port hands it on.
#pragma once

#include "platform/io_record.h"
#include "platform/wait_signal.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <windows.h>

namespace platform::win32 {

// The system calls that finishing or stopping an overlapped operation needs. Tests stand in for
// them, e.g. to have an operation complete between a wait's give-up and its cancel.
class OverlappedCalls {
public:
    virtual ~OverlappedCalls() = default;
    // Asks the system to stop this one operation (CancelIoEx: whichever thread started it).
    virtual void Cancel(HANDLE handle, OVERLAPPED* operation) = 0;
    // GetOverlappedResult: true when the operation succeeded; `count` is what it transferred
    // (also when it failed or was stopped), `error` the reason it did not succeed. With `wait`
    // it returns once the system has let go of the operation.
    virtual bool Result(HANDLE handle, OVERLAPPED* operation, DWORD& count, DWORD& error, bool wait) = 0;
};

// The system's calls.
OverlappedCalls& SystemOverlappedCalls();

// How an operation ended.
struct OperationEnd {
    bool succeeded = false;
    DWORD count = 0;  // bytes transferred, also by an operation that was stopped partway
    DWORD error = 0;  // when it did not succeed
};

// One overlapped operation: its OVERLAPPED, its event, and whether the system holds it.
class OverlappedOperation {
public:
    // Null when the event cannot be created.
    static std::unique_ptr<OverlappedOperation> Create(bool manualReset);
    ~OverlappedOperation();
    OverlappedOperation(const OverlappedOperation&) = delete;
    OverlappedOperation& operator=(const OverlappedOperation&) = delete;

    HANDLE Event() const { return m_overlapped.hEvent; }
    bool Pending() const { return m_pending; }

    // The OVERLAPPED for a new ReadFile/WriteFile, offsets cleared. The call's result goes to
    // Started right after.
    OVERLAPPED* Begin();
    // Takes the start call's result; the end when it failed to start, none once it is running
    // (even when it completed at once: Poll tells).
    std::optional<OperationEnd> Started(BOOL started, DWORD error);

    // The end of the pending operation if it has ended, without waiting.
    std::optional<OperationEnd> Poll(OverlappedCalls& calls, HANDLE handle);
    // Stops the pending operation and waits until the system has let go of it. It may have
    // completed before the stop took hold: then it succeeded, with all it transferred.
    OperationEnd Stop(OverlappedCalls& calls, HANDLE handle);

private:
    explicit OverlappedOperation(HANDLE event);
    OVERLAPPED m_overlapped{};
    bool m_pending = false;
};

// How a wait for an operation's event ended.
enum class EventWait : std::uint8_t { Signalled, Woken, TimedOut, Failed };

// Waits until `event` or `wake` is signalled or `timeout` has passed on the system clock
// (kForever: no limit). A wake-up seen here is cleared (it is an auto-reset event). When both
// are signalled the wake-up wins; the event stays for the next wait.
EventWait WaitForEventOrWake(HANDLE event, HANDLE wake, Micros timeout);

class PortRecords;

class OverlappedRecord final : public IoRecord {
public:
    // Operation events reset manually or automatically; `readBytes`: the size of the buffer a
    // pending read fills. Null when an event cannot be created.
    static std::unique_ptr<OverlappedRecord> Create(bool manualReset, std::size_t readBytes, PortRecords& port);

    // Stops what is still pending when the port is still open.
    ~OverlappedRecord() override;
    OverlappedRecord(const OverlappedRecord&) = delete;
    OverlappedRecord& operator=(const OverlappedRecord&) = delete;

    void Wake() override { ::SetEvent(m_wake); }
    HANDLE WakeEvent() const { return m_wake; }

    OverlappedOperation& Reader() { return *m_reader; }
    OverlappedOperation& Writer() { return *m_writer; }

    // The buffer the pending read fills, and how much of it a completed read left to be taken
    // (0: nothing held).
    std::uint8_t* ReadBuffer() { return m_readBuffer.data(); }
    DWORD ReadBufferSize() const { return static_cast<DWORD>(m_readBuffer.size()); }
    DWORD Held() const { return m_held; }
    void Hold(DWORD count) { m_held = count; }

    // Stops the pending operations on `handle` and waits for them; a read that completed
    // meanwhile stays held.
    void StopAll(OverlappedCalls& calls, HANDLE handle);
    // The port has closed: nothing is to be stopped any more.
    void Detach() { m_port = nullptr; }

private:
    OverlappedRecord(HANDLE wake, std::unique_ptr<OverlappedOperation> reader,
                     std::unique_ptr<OverlappedOperation> writer, std::size_t readBytes, PortRecords& port);
    HANDLE m_wake;
    std::unique_ptr<OverlappedOperation> m_reader;
    std::unique_ptr<OverlappedOperation> m_writer;
    std::vector<std::uint8_t> m_readBuffer;
    DWORD m_held = 0;
    PortRecords* m_port;
};

// A port's handle and the records it handed out: closing the port stops their pending
// operations before the handle goes, and a record that goes first stops its own. The port and
// its records are used by one thread at a time (the port's calls, then its closing).
class PortRecords {
public:
    PortRecords(HANDLE handle, OverlappedCalls& calls) : m_handle(handle), m_calls(calls) {}
    ~PortRecords() { Close(); }
    PortRecords(const PortRecords&) = delete;
    PortRecords& operator=(const PortRecords&) = delete;

    HANDLE Handle() const { return m_handle; }
    OverlappedCalls& Calls() { return m_calls; }
    const std::vector<OverlappedRecord*>& Records() const { return m_records; }

    void Add(OverlappedRecord& record) { m_records.push_back(&record); }
    void Remove(OverlappedRecord& record);
    // Stops every record's operations, detaches the records and closes the handle.
    void Close();

private:
    HANDLE m_handle;
    OverlappedCalls& m_calls;
    std::vector<OverlappedRecord*> m_records;
};

}  // namespace platform::win32
