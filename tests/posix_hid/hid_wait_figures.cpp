// Prints the figures of the POSIX HID backend's wait on the hidapi stand-in (not a test: real
// time, no verdict): how long after a report arrives, or a wake-up is raised, the wait returns;
// how often an idle wait asks hidapi beyond its first look; how long closing a device takes.
#include "hidapi_standin/hidapi_standin.h"
#include "platform/posix/hid_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A far end whose reports the program hands in.
class QueuePeer final : public platform::sim::HidPeer {
public:
    platform::HidAttributes Attributes() const override { return {0x10C4, 0x82FC}; }
    std::optional<platform::HidCaps> Caps() const override { return platform::HidCaps{65, 65}; }
    bool ReceiveOutputReport(const std::uint8_t*, std::size_t, platform::Micros) override { return true; }
    std::optional<Bytes> NextInputReport(platform::Micros) override {
        std::lock_guard guard(m_lock);
        if (m_toPc.empty()) return std::nullopt;
        Bytes next = m_toPc.front();
        m_toPc.pop_front();
        return next;
    }
    std::optional<platform::Micros> NextReportDue() const override { return std::nullopt; }
    void Queue() {
        std::lock_guard guard(m_lock);
        m_toPc.push_back(Bytes(65, 2));
    }

private:
    std::mutex m_lock;
    std::deque<Bytes> m_toPc;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Print(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-44s median %9.1f us   p90 %9.1f us   max %9.1f us   (n=%zu)\n", what, values[values.size() / 2],
                values[values.size() * 9 / 10], values.back(), values.size());
}

// Time from `cause` (called once the waiter sleeps in its wait) to WaitForInput's return.
template <typename Cause>
std::vector<double> Latencies(platform::HidDevice& device, platform::IoRecord& record, Cause cause, int rounds) {
    std::vector<double> latencies;
    for (int i = 0; i < rounds; ++i) {
        Clock::time_point returned;
        std::atomic<int> waiterId{0};
        std::thread waiter([&] {
            waiterId = hidapi_standin::ThisThreadId();
            device.WaitForInput(record, platform::kForever);
            returned = Clock::now();
        });
        while (waiterId == 0 || !hidapi_standin::SleepsInPoll(waiterId)) std::this_thread::yield();
        // Land at some moment of the sleep, as a real event would.
        std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 20'000));
        const Clock::time_point caused = Clock::now();
        cause();
        waiter.join();
        latencies.push_back(Micros(returned - caused));
        Bytes report(65);
        device.ReadReport(record, report.data(), 65, 0);
    }
    return latencies;
}

}  // namespace

int main() {
    hidapi_standin::StandInHidApi hidapi;
    QueuePeer peer;
    hidapi.Add("/dev/hidraw0", peer);
    platform::posix::PosixHidBus bus;
    auto device = bus.Open(u"/dev/hidraw0");
    if (!device) return 1;
    auto record = device->CreateIoRecord();

    Print("report arrival -> WaitForInput returns", Latencies(
                                                        *device, *record,
                                                        [&] {
                                                            peer.Queue();
                                                            hidapi.PeersChanged();
                                                        },
                                                        200));
    Print("Wake() -> WaitForInput returns", Latencies(
                                                *device, *record, [&] { record->Wake(); }, 200));

    const std::size_t readsBefore = hidapi.ReadCalls();
    const auto idleStart = Clock::now();
    device->WaitForInput(*record, 5'000'000);
    const double idleSeconds = Micros(Clock::now() - idleStart) / 1e6;
    const std::size_t idleReads = hidapi.ReadCalls() - readsBefore;
    const std::size_t beyondFirst = idleReads > 0 ? idleReads - 1 : 0;
    std::printf("idle wait: %.2f hidapi reads per second beyond the first look (%zu in %.2f s)\n",
                static_cast<double>(beyondFirst) / idleSeconds, beyondFirst, idleSeconds);

    std::vector<double> closes;
    for (int i = 0; i < 200; ++i) {
        auto opened = bus.Open(u"/dev/hidraw1");
        if (!opened) {
            hidapi.Add("/dev/hidraw1", peer);
            opened = bus.Open(u"/dev/hidraw1");
        }
        const auto start = Clock::now();
        opened.reset();
        closes.push_back(Micros(Clock::now() - start));
    }
    Print("close (device destroyed)", closes);
    return 0;
}
