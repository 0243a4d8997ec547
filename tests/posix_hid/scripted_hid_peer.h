// A far end of a stand-in HID interface that the test scripts: unnumbered reports of 9 bytes
// (8 without the ID byte), every output report kept, input reports handed in by the test.
#pragma once

#include "platform/sim/peer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace posix_hid_testing {

class ScriptedPeer final : public platform::sim::HidPeer {
public:
    using Bytes = std::vector<std::uint8_t>;

    platform::HidAttributes Attributes() const override { return {0x1234, 0x5678}; }
    std::optional<platform::HidCaps> Caps() const override { return platform::HidCaps{9, 9}; }
    bool ReceiveOutputReport(const std::uint8_t* report, std::size_t size, platform::Micros) override {
        std::lock_guard guard(m_lock);
        m_received.emplace_back(report, report + size);
        return true;
    }
    std::optional<Bytes> NextInputReport(platform::Micros) override {
        std::lock_guard guard(m_lock);
        if (m_toPc.empty()) return std::nullopt;
        Bytes next = m_toPc.front();
        m_toPc.pop_front();
        return next;
    }
    std::optional<platform::Micros> NextReportDue() const override { return std::nullopt; }

    void Queue(Bytes report) {
        std::lock_guard guard(m_lock);
        m_toPc.push_back(std::move(report));
    }
    // Every output report received, in order.
    std::vector<Bytes> Received() const {
        std::lock_guard guard(m_lock);
        return m_received;
    }

private:
    mutable std::mutex m_lock;
    std::deque<Bytes> m_toPc;
    std::vector<Bytes> m_received;
};

}  // namespace posix_hid_testing
