// Sits between the virtual HID interface and the emulated link adapter and notes every data
// report with its time, as the bytes cross the line at the device's end.
#pragma once

#include "bench/traffic.h"
#include "platform/sim/peer.h"

#include <mutex>
#include <optional>
#include <vector>

namespace bench {

class TimedHidPeer final : public platform::sim::HidPeer {
public:
    // `inner` stays the caller's and must outlive this.
    explicit TimedHidPeer(platform::sim::HidPeer& inner) : m_inner(inner) {}

    platform::HidAttributes Attributes() const override { return m_inner.Attributes(); }
    std::optional<platform::HidCaps> Caps() const override { return m_inner.Caps(); }
    bool ReceiveOutputReport(const std::uint8_t* report, std::size_t size, platform::Micros now) override;
    std::optional<std::vector<std::uint8_t>> NextInputReport(platform::Micros now) override;
    std::optional<platform::Micros> NextReportDue() const override;

    // The data reports so far: the PC's at the time the adapter took them, the device's at the
    // time their bytes were due at the adapter (the time the interface collected them, when the
    // adapter never said).
    std::vector<Crossing> Crossings() const;
    void Clear();

private:
    // Keeps the earliest time the adapter says its next report is due.
    void NoteDue(std::optional<platform::Micros> due) const;

    platform::sim::HidPeer& m_inner;
    mutable std::mutex m_lock;
    mutable std::optional<platform::Micros> m_due;
    std::vector<Crossing> m_crossings;
};

}  // namespace bench
