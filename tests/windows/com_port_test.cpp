// A real COM port under Wine: one end of a pseudo-terminal pair registered as a COM port, the
// other end written by the test through its Unix path (Wine's Z: drive). The waits for input,
// their wake-ups and time-outs, and the order of the bytes around the wait's one-byte read;
// the wake-up latencies are printed. Run by com_port_test.sh, which sets QL_COM_PORT (the port's
// name) and QL_COM_PEER (the other end's path).
#include "platform/win32/serial_port.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using platform::WaitResult;

constexpr platform::Micros kGenerous = 30'000'000;
constexpr DWORD kGenerousMs = 30'000;

std::u16string FromAscii(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

class ComPortOnPtyTest : public testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("QL_COM_PORT");
        const char* peerPath = std::getenv("QL_COM_PEER");
        ASSERT_NE(name, nullptr) << "QL_COM_PORT names the port";
        ASSERT_NE(peerPath, nullptr) << "QL_COM_PEER names the other end";
        platform::win32::Win32SerialPortProvider provider;
        port = provider.Open(FromAscii(name));
        ASSERT_NE(port, nullptr) << name;
        record = port->CreateIoRecord();
        ASSERT_NE(record, nullptr);
        const std::wstring wide(peerPath, peerPath + std::char_traits<char>::length(peerPath));
        peer = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(peer, INVALID_HANDLE_VALUE) << peerPath;
        port->Purge();
    }
    void TearDown() override {
        if (peer != INVALID_HANDLE_VALUE) ::CloseHandle(peer);
    }

    void PeerWrite(const std::string& bytes) const {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(peer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        ASSERT_EQ(written, bytes.size());
    }
    std::string Read(std::uint32_t size) {
        std::string bytes(size, '\0');
        bytes.resize(port->Read(*record, reinterpret_cast<std::uint8_t*>(bytes.data()), size));
        return bytes;
    }
    // Waits until the port counts `count` bytes waiting, with a generous limit.
    bool AwaitWaiting(std::uint32_t count) {
        const DWORD start = ::GetTickCount();
        while (port->ClearErrorsAndCountWaiting() < count) {
            if (::GetTickCount() - start > kGenerousMs) return false;
            ::Sleep(1);
        }
        return true;
    }

    std::unique_ptr<platform::SerialPort> port;
    std::unique_ptr<platform::IoRecord> record;
    HANDLE peer = INVALID_HANDLE_VALUE;
};

TEST_F(ComPortOnPtyTest, WaitForInput_EndsOnByteWakeUpOrTimeOut) {
    EXPECT_EQ(port->WaitForInput(*record, 20'000), WaitResult::TimedOut);
    record->Wake();
    EXPECT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Woken);
    EXPECT_EQ(port->WaitForInput(*record, 0), WaitResult::TimedOut);
    std::thread waker([&] { record->Wake(); });
    EXPECT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Woken);
    waker.join();

    std::thread writer([&] { PeerWrite("a"); });
    EXPECT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Ready);
    writer.join();
    EXPECT_EQ(Read(16), "a");
    EXPECT_EQ(port->WaitForInput(*record, 0), WaitResult::TimedOut);
}

TEST_F(ComPortOnPtyTest, BytesAroundTheWaitsRead_AreReadOnceInOrder) {
    // The wait's read takes the first byte; the next ones queue behind it.
    PeerWrite("a");
    ASSERT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Ready);
    PeerWrite("bcd");
    ASSERT_TRUE(AwaitWaiting(4));
    EXPECT_EQ(Read(2), "ab");
    EXPECT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Ready);
    EXPECT_EQ(Read(16), "cd");

    // Bytes already queued make the wait Ready at once.
    PeerWrite("xyz");
    ASSERT_TRUE(AwaitWaiting(3));
    EXPECT_EQ(port->WaitForInput(*record, 0), WaitResult::Ready);
    EXPECT_EQ(Read(16), "xyz");

    // A wait that gave up leaves its read pending; bytes that come then are read in order.
    EXPECT_EQ(port->WaitForInput(*record, 1'000), WaitResult::TimedOut);
    PeerWrite("123456");
    ASSERT_TRUE(AwaitWaiting(6));
    EXPECT_EQ(Read(16), "123456");
    EXPECT_EQ(port->ClearErrorsAndCountWaiting(), 0U);
}

// Not a check: how long a wait takes to end after its cause, printed for the record.
TEST_F(ComPortOnPtyTest, WakeUpLatencies_ArePrinted) {
    platform::Clock& clock = platform::SystemClock();
    constexpr int kRounds = 30;
    const auto report = [](const char* what, std::vector<platform::Micros> samples) {
        std::sort(samples.begin(), samples.end());
        std::printf("%s: median %llu us, max %llu us over %zu\n", what,
                    static_cast<unsigned long long>(samples[samples.size() / 2]),
                    static_cast<unsigned long long>(samples.back()), samples.size());
    };
    std::vector<platform::Micros> wake;
    std::vector<platform::Micros> byte;
    std::vector<platform::Micros> overshoot;
    for (int round = 0; round < kRounds; ++round) {
        platform::Micros cause = 0;
        std::thread waker([&] {
            ::Sleep(2);
            cause = clock.Microseconds();
            record->Wake();
        });
        ASSERT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Woken);
        const platform::Micros woke = clock.Microseconds();
        waker.join();
        wake.push_back(woke - cause);

        std::thread writer([&] {
            ::Sleep(2);
            cause = clock.Microseconds();
            PeerWrite("p");
        });
        ASSERT_EQ(port->WaitForInput(*record, kGenerous), WaitResult::Ready);
        const platform::Micros ready = clock.Microseconds();
        writer.join();
        byte.push_back(ready - cause);
        EXPECT_EQ(Read(4), "p");

        const platform::Micros start = clock.Microseconds();
        ASSERT_EQ(port->WaitForInput(*record, 5'000), WaitResult::TimedOut);
        overshoot.push_back(clock.Microseconds() - start - 5'000);
    }
    report("WaitForInput woken by Wake", wake);
    report("WaitForInput ready on a byte", byte);
    report("WaitForInput(5 ms) time-out overshoot", overshoot);
}

}  // namespace
