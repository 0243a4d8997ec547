// Overlapped reads and writes of the Win32 ports: finishing and stopping one operation on a
// scripted stand-in for the system calls, and the HID device and the serial port on real
// overlapped named pipes, where the peer end plays the device. A stand-in that runs the peer's
// step just before the real cancel makes an operation complete between a wait's give-up and
// its cancel, every time.
// The serial interface first: <windows.h> defines macros of its event names.
#include "platform/win32/serial_port.h"
#include "platform/win32/hid_device.h"
#include "platform/win32/overlapped_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using platform::IoState;
using platform::WaitResult;
using platform::win32::OperationEnd;
using platform::win32::OverlappedCalls;
using platform::win32::OverlappedOperation;

// A generous limit for waits that must end on an event well before it.
constexpr platform::Micros kGenerous = 30'000'000;

// Answers GetOverlappedResult from a script and records every call.
class ScriptedCalls final : public OverlappedCalls {
public:
    struct Answer {
        bool succeeded;
        DWORD count;
        DWORD error;
    };
    std::vector<Answer> answers;
    std::vector<std::string> calls;

    void Cancel(HANDLE, OVERLAPPED*) override { calls.push_back("cancel"); }
    bool Result(HANDLE, OVERLAPPED*, DWORD& count, DWORD& error, bool wait) override {
        calls.push_back(wait ? "result-wait" : "result");
        const Answer answer = answers.at(m_next++);
        count = answer.count;
        error = answer.error;
        return answer.succeeded;
    }

private:
    std::size_t m_next = 0;
};

// The system's calls, with a step of the peer's run just before each cancel, and a record of
// the calls.
class CallsWithPeerStep final : public OverlappedCalls {
public:
    std::function<void()> beforeCancel;
    std::vector<std::string> calls;

    void Cancel(HANDLE handle, OVERLAPPED* operation) override {
        calls.push_back("cancel");
        if (beforeCancel) beforeCancel();
        platform::win32::SystemOverlappedCalls().Cancel(handle, operation);
    }
    bool Result(HANDLE handle, OVERLAPPED* operation, DWORD& count, DWORD& error, bool wait) override {
        if (wait) calls.push_back("result-wait");
        return platform::win32::SystemOverlappedCalls().Result(handle, operation, count, error, wait);
    }
};

std::unique_ptr<OverlappedOperation> PendingOperation() {
    auto operation = OverlappedOperation::Create(true);
    operation->Begin();
    EXPECT_FALSE(operation->Started(FALSE, ERROR_IO_PENDING).has_value());
    EXPECT_TRUE(operation->Pending());
    return operation;
}

TEST(OverlappedOperationTest, Stop_CancelsThenWaitsAndKeepsWhatTheOperationDid) {
    struct Case {
        const char* name;
        ScriptedCalls::Answer answer;
        bool succeeded;
        DWORD count;
    };
    const Case cases[] = {
        {"completed between the give-up and the cancel", {true, 5, 0}, true, 5},
        {"cancelled before it did anything", {false, 0, ERROR_OPERATION_ABORTED}, false, 0},
        {"cancelled partway", {false, 3, ERROR_OPERATION_ABORTED}, false, 3},
        {"failed on its own", {false, 0, ERROR_DEVICE_NOT_CONNECTED}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCalls calls;
        calls.answers = {c.answer};
        auto operation = PendingOperation();
        const OperationEnd end = operation->Stop(calls, nullptr);
        EXPECT_EQ(end.succeeded, c.succeeded);
        EXPECT_EQ(end.count, c.count);
        EXPECT_EQ(calls.calls, (std::vector<std::string>{"cancel", "result-wait"}));
        EXPECT_FALSE(operation->Pending());
        // Nothing is pending any more: stopping again asks the system nothing.
        operation->Stop(calls, nullptr);
        EXPECT_EQ(calls.calls.size(), 2U);
    }
}

TEST(OverlappedOperationTest, PollAndStart_TellRunningFromEnded) {
    struct Case {
        const char* name;
        ScriptedCalls::Answer answer;
        bool ended;
        bool succeeded;
        DWORD count;
    };
    const Case cases[] = {
        {"still running", {false, 0, ERROR_IO_INCOMPLETE}, false, false, 0},
        {"completed", {true, 7, 0}, true, true, 7},
        {"failed", {false, 2, ERROR_DEVICE_NOT_CONNECTED}, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCalls calls;
        calls.answers = {c.answer};
        auto operation = PendingOperation();
        const auto end = operation->Poll(calls, nullptr);
        ASSERT_EQ(end.has_value(), c.ended);
        EXPECT_EQ(operation->Pending(), !c.ended);
        EXPECT_EQ(calls.calls, (std::vector<std::string>{"result"}));
        if (end) {
            EXPECT_EQ(end->succeeded, c.succeeded);
            EXPECT_EQ(end->count, c.count);
        }
    }
    // A start that failed ends at once, with its error, and leaves nothing pending.
    auto operation = OverlappedOperation::Create(true);
    operation->Begin();
    const auto end = operation->Started(FALSE, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(operation->Pending());
}

// A named pipe: the port's end opened overlapped (the port owns it), the peer's end plain.
class PipePair {
public:
    PipePair(bool messages, DWORD bufferBytes) {
        static std::atomic<int> serial{0};
        const std::wstring name = L"\\\\.\\pipe\\quelolink-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(serial++);
        const DWORD type = messages ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
        port = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, type | PIPE_WAIT, 1,
                                  bufferBytes, bufferBytes, 0, nullptr);
        peer = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (messages && peer != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            ::SetNamedPipeHandleState(peer, &mode, nullptr, nullptr);
        }
    }
    ~PipePair() {
        if (peer != INVALID_HANDLE_VALUE) ::CloseHandle(peer);
    }
    PipePair(const PipePair&) = delete;
    PipePair& operator=(const PipePair&) = delete;

    bool Ready() const { return port != INVALID_HANDLE_VALUE && peer != INVALID_HANDLE_VALUE; }

    void PeerWrite(const std::vector<std::uint8_t>& bytes) const {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(peer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }
    // Reads whatever the port's end has sent so far, without waiting for more.
    std::vector<std::uint8_t> PeerDrain() const {
        std::vector<std::uint8_t> all;
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(peer, nullptr, 0, nullptr, &available, nullptr) || available == 0) return all;
            std::vector<std::uint8_t> chunk(available);
            DWORD read = 0;
            if (!::ReadFile(peer, chunk.data(), available, &read, nullptr)) return all;
            all.insert(all.end(), chunk.begin(), chunk.begin() + read);
        }
    }
    // Reads exactly `count` bytes the port's end sends, waiting for them.
    std::vector<std::uint8_t> PeerReadAll(std::size_t count) const {
        std::vector<std::uint8_t> all(count);
        std::size_t done = 0;
        while (done < count) {
            DWORD read = 0;
            if (!::ReadFile(peer, all.data() + done, static_cast<DWORD>(count - done), &read, nullptr) &&
                ::GetLastError() != ERROR_MORE_DATA) {
                break;
            }
            done += read;
        }
        all.resize(done);
        return all;
    }

    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE peer = INVALID_HANDLE_VALUE;
};

constexpr std::uint16_t kReportBytes = 8;
// Far more than a pipe buffers: a write of it stays pending until the peer reads.
constexpr std::size_t kLargeWrite = 1 << 20;

std::vector<std::uint8_t> Report(std::uint8_t first) {
    std::vector<std::uint8_t> report(kReportBytes);
    for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(first + i);
    return report;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

struct HidOnPipe {
    explicit HidOnPipe(DWORD bufferBytes = 4096) : pipe(true, bufferBytes) {
        device = platform::win32::AdoptHidHandle(pipe.port, kReportBytes, calls);
        record = device->CreateIoRecord();
    }
    CallsWithPeerStep calls;
    PipePair pipe;
    std::unique_ptr<platform::HidDevice> device;
    std::unique_ptr<platform::IoRecord> record;

    std::vector<std::uint8_t> Read(std::uint32_t waitMs) {
        std::vector<std::uint8_t> report(kReportBytes);
        report.resize(device->ReadReport(*record, report.data(), kReportBytes, waitMs));
        return report;
    }
};

TEST(HidOnPipeTest, WaitForInput_EndsOnReportWakeUpOrTimeOut) {
    HidOnPipe hid;
    ASSERT_TRUE(hid.pipe.Ready());
    ASSERT_NE(hid.record, nullptr);
    // Nothing arrives: the wait times out, and a read without waiting returns at once.
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, 20'000), WaitResult::TimedOut);
    EXPECT_TRUE(hid.Read(0).empty());

    // A wake-up raised before the wait, or by another thread during it, ends it once.
    hid.record->Wake();
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, kGenerous), WaitResult::Woken);
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, 0), WaitResult::TimedOut);
    std::thread waker([&] { hid.record->Wake(); });
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, kGenerous), WaitResult::Woken);
    waker.join();
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, 0), WaitResult::TimedOut);

    // Reports come in order, each once; a report stays Ready until it is taken.
    std::thread peer([&] {
        for (std::uint8_t first : {0x10, 0x20, 0x30}) hid.pipe.PeerWrite(Report(first));
    });
    for (std::uint8_t first : {0x10, 0x20, 0x30}) {
        ASSERT_EQ(hid.device->WaitForInput(*hid.record, kGenerous), WaitResult::Ready);
        EXPECT_EQ(hid.device->WaitForInput(*hid.record, kGenerous), WaitResult::Ready);
        EXPECT_EQ(hid.Read(0), Report(first));
    }
    peer.join();
    EXPECT_EQ(hid.device->WaitForInput(*hid.record, 0), WaitResult::TimedOut);

    // A read that gave up stays pending: the report that comes later goes to the next read.
    EXPECT_TRUE(hid.Read(1).empty());
    hid.pipe.PeerWrite(Report(0x40));
    EXPECT_EQ(hid.Read(30'000), Report(0x40));
}

TEST(HidOnPipeTest, ReportsWhileWaitsGiveUp_AreAllReadInOrder) {
    HidOnPipe hid;
    ASSERT_TRUE(hid.pipe.Ready());
    constexpr int kReports = 200;
    std::thread peer([&] {
        for (int i = 0; i < kReports; ++i) hid.pipe.PeerWrite(Report(static_cast<std::uint8_t>(i)));
    });
    // Short waits and reads without waiting, so that many of them give up while reports come.
    int received = 0;
    for (int round = 0; received < kReports && round < 1'000'000; ++round) {
        const auto report = round % 3 == 0 ? hid.Read(0) : std::vector<std::uint8_t>{};
        if (report.empty()) {
            if (hid.device->WaitForInput(*hid.record, static_cast<platform::Micros>(round % 4) * 500) ==
                WaitResult::Ready) {
                const auto ready = hid.Read(0);
                ASSERT_EQ(ready, Report(static_cast<std::uint8_t>(received))) << received;
                ++received;
            }
            continue;
        }
        ASSERT_EQ(report, Report(static_cast<std::uint8_t>(received))) << received;
        ++received;
    }
    peer.join();
    EXPECT_EQ(received, kReports);
}

TEST(HidOnPipeTest, WriteThatCompletesDuringItsCancel_ReportsWhatItSent) {
    struct Case {
        const char* name;
        bool peerReadsAtCancel;
    };
    for (const Case c : {Case{"the peer takes it all just before the cancel", true},
                         Case{"the peer takes nothing until after the cancel", false}}) {
        SCOPED_TRACE(c.name);
        HidOnPipe hid(512);
        ASSERT_TRUE(hid.pipe.Ready());
        const auto data = Pattern(kLargeWrite);
        std::vector<std::uint8_t> peerGot;
        if (c.peerReadsAtCancel) hid.calls.beforeCancel = [&] { peerGot = hid.pipe.PeerReadAll(data.size()); };
        const std::uint32_t sent =
            hid.device->WriteReport(*hid.record, data.data(), static_cast<std::uint32_t>(data.size()), 1);
        hid.calls.beforeCancel = nullptr;
        EXPECT_EQ(hid.calls.calls, (std::vector<std::string>{"cancel", "result-wait"}));
        if (!c.peerReadsAtCancel) peerGot = hid.pipe.PeerDrain();
        // What the write reports is what the peer got: nothing counted that was not sent.
        EXPECT_EQ(sent, peerGot.size());
        EXPECT_TRUE(std::equal(peerGot.begin(), peerGot.end(), data.begin()));
        if (c.peerReadsAtCancel) {
            EXPECT_EQ(sent, data.size());
        }
    }
}

TEST(HidOnPipeTest, ClosingWithAReadPending_StopsAndWaitsForItInEitherOrder) {
    for (const bool deviceFirst : {true, false}) {
        SCOPED_TRACE(deviceFirst ? "device closed first" : "record dropped first");
        HidOnPipe hid;
        ASSERT_TRUE(hid.pipe.Ready());
        EXPECT_EQ(hid.device->WaitForInput(*hid.record, 0), WaitResult::TimedOut);
        // The read completes just before the cancel: the system writes into the record's buffer,
        // which must still be there until the stop has waited for it.
        hid.calls.beforeCancel = [&] { hid.pipe.PeerWrite(Report(0x55)); };
        if (deviceFirst) {
            hid.device.reset();
            EXPECT_EQ(hid.calls.calls, (std::vector<std::string>{"cancel", "result-wait"}));
            hid.record->Wake();  // a record may outlive its device
            hid.record.reset();
        } else {
            hid.record.reset();
            EXPECT_EQ(hid.calls.calls, (std::vector<std::string>{"cancel", "result-wait"}));
            hid.device.reset();
        }
        EXPECT_EQ(hid.calls.calls.size(), 2U);
    }
}

struct SerialOnPipe {
    explicit SerialOnPipe(DWORD bufferBytes = 4096) : pipe(false, bufferBytes) {
        port = platform::win32::AdoptSerialHandle(pipe.port, calls);
        record = port->CreateIoRecord();
    }
    CallsWithPeerStep calls;
    PipePair pipe;
    std::unique_ptr<platform::SerialPort> port;
    std::unique_ptr<platform::IoRecord> record;

    std::vector<std::uint8_t> Read(std::uint32_t size) {
        std::vector<std::uint8_t> bytes(size);
        bytes.resize(port->Read(*record, bytes.data(), size));
        return bytes;
    }
};

TEST(SerialOnPipeTest, WaitForInput_EndsOnByteWakeUpOrTimeOut_AndTheWaitingByteIsReadFirst) {
    SerialOnPipe serial;
    ASSERT_TRUE(serial.pipe.Ready());
    ASSERT_NE(serial.record, nullptr);
    EXPECT_EQ(serial.port->WaitForInput(*serial.record, 20'000), WaitResult::TimedOut);
    serial.record->Wake();
    EXPECT_EQ(serial.port->WaitForInput(*serial.record, kGenerous), WaitResult::Woken);
    EXPECT_EQ(serial.port->WaitForInput(*serial.record, 0), WaitResult::TimedOut);

    std::thread peer([&] { serial.pipe.PeerWrite({'a'}); });
    ASSERT_EQ(serial.port->WaitForInput(*serial.record, kGenerous), WaitResult::Ready);
    peer.join();
    // The byte the wait's read took counts as waiting, and stays Ready until it is read.
    EXPECT_GE(serial.port->ClearErrorsAndCountWaiting(), 1U);
    EXPECT_EQ(serial.port->WaitForInput(*serial.record, 0), WaitResult::Ready);
    EXPECT_EQ(serial.Read(16), std::vector<std::uint8_t>{'a'});

    // The wait gives up; its read completes just before Read stops it: its byte comes first,
    // the rest follows with the next wait.
    EXPECT_EQ(serial.port->WaitForInput(*serial.record, 0), WaitResult::TimedOut);
    serial.calls.beforeCancel = [&] { serial.pipe.PeerWrite({'x', 'y'}); };
    EXPECT_EQ(serial.Read(16), std::vector<std::uint8_t>{'x'});
    EXPECT_EQ(serial.calls.calls, (std::vector<std::string>{"cancel", "result-wait"}));
    serial.calls.beforeCancel = nullptr;
    ASSERT_EQ(serial.port->WaitForInput(*serial.record, kGenerous), WaitResult::Ready);
    EXPECT_EQ(serial.Read(16), std::vector<std::uint8_t>{'y'});
}

TEST(SerialOnPipeTest, PendingWrite_PollWaitsForItAndCancelCountsWhatWasSent) {
    struct Case {
        const char* name;
        bool peerReadsAtCancel;
    };
    for (const Case c : {Case{"the peer takes it all just before the cancel", true},
                         Case{"the peer takes nothing until after the cancel", false}}) {
        SCOPED_TRACE(c.name);
        SerialOnPipe serial(512);
        ASSERT_TRUE(serial.pipe.Ready());
        const auto data = Pattern(kLargeWrite);
        const auto started =
            serial.port->StartWrite(*serial.record, data.data(), static_cast<std::uint32_t>(data.size()));
        ASSERT_EQ(started.state, IoState::Pending);
        EXPECT_EQ(serial.port->PollWrite(*serial.record, 2'000).state, IoState::Pending);
        // A wake-up ends the poll early and is used up by it.
        serial.record->Wake();
        EXPECT_EQ(serial.port->PollWrite(*serial.record, kGenerous).state, IoState::Pending);
        EXPECT_EQ(serial.port->WaitForInput(*serial.record, 0), WaitResult::TimedOut);

        std::vector<std::uint8_t> peerGot;
        if (c.peerReadsAtCancel) serial.calls.beforeCancel = [&] { peerGot = serial.pipe.PeerReadAll(data.size()); };
        const auto cancelled = serial.port->CancelWrite(*serial.record);
        serial.calls.beforeCancel = nullptr;
        EXPECT_EQ(cancelled.state, IoState::Failed);
        if (!c.peerReadsAtCancel) peerGot = serial.pipe.PeerDrain();
        EXPECT_EQ(cancelled.count, peerGot.size());
        EXPECT_TRUE(std::equal(peerGot.begin(), peerGot.end(), data.begin()));
        if (c.peerReadsAtCancel) {
            EXPECT_EQ(cancelled.count, data.size());
        }
    }
    // A write the peer takes while the poll waits completes it.
    SerialOnPipe serial(512);
    ASSERT_TRUE(serial.pipe.Ready());
    const auto data = Pattern(kLargeWrite);
    ASSERT_EQ(serial.port->StartWrite(*serial.record, data.data(), static_cast<std::uint32_t>(data.size())).state,
              IoState::Pending);
    std::vector<std::uint8_t> peerGot;
    std::thread peer([&] { peerGot = serial.pipe.PeerReadAll(data.size()); });
    const auto progress = serial.port->PollWrite(*serial.record, kGenerous);
    peer.join();
    EXPECT_EQ(progress.state, IoState::Done);
    EXPECT_EQ(progress.count, data.size());
    EXPECT_EQ(peerGot, data);
}

}  // namespace
