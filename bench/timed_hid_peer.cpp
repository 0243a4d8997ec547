/*
 * Stands in front of another HidPeer, forwarding every call to it and noting the payload of each
 * data report as a Crossing with a time. After each forwarded call it asks the inner peer when its
 * next report is due and keeps the earliest such time in m_due; a device data report collected
 * later is stamped with that time if it has passed, and m_due is then reset. One mutex guards
 * m_due and m_crossings, so Crossings and Clear can run alongside the forwarding calls.
 */
#include "bench/timed_hid_peer.h"

#include "emulator/hid_link_adapter.h"

namespace bench {
namespace {

constexpr std::size_t kHeader = 2;  // report ID and payload length

// The payload of a report with the given ID, or nothing.
std::optional<std::vector<std::uint8_t>> Payload(const std::uint8_t* report, std::size_t size, std::uint8_t id) {
    // Rejects a report shorter than the header, with another ID, or whose length byte claims more
    // than the report holds: a 10-byte report allows at most 8.
    if (size < kHeader || report[0] != id || report[1] > size - kHeader) return std::nullopt;
    return std::vector<std::uint8_t>(report + kHeader, report + kHeader + report[1]);
}

}  // namespace

bool TimedHidPeer::ReceiveOutputReport(const std::uint8_t* report, std::size_t size, platform::Micros now) {
    // The inner peer is called outside the lock, which is held only for the bookkeeping.
    const bool taken = m_inner.ReceiveOutputReport(report, size, now);
    const auto due = m_inner.NextReportDue();
    std::lock_guard guard(m_lock);
    if (taken) {
        if (auto payload = Payload(report, size, emulator::report::kData)) {
            m_crossings.push_back(Crossing{now, true, std::move(*payload)});
        }
    }
    NoteDue(due);
    return taken;
}

std::optional<std::vector<std::uint8_t>> TimedHidPeer::NextInputReport(platform::Micros now) {
    auto report = m_inner.NextInputReport(now);
    const auto due = m_inner.NextReportDue();
    std::lock_guard guard(m_lock);
    if (report) {
        if (auto payload = Payload(report->data(), report->size(), emulator::report::kDeviceData)) {
            // For example, due at 1000 and collected at 1400 gives 1000; a due time still ahead of
            // now, or none, gives now.
            const platform::Micros at = m_due && *m_due <= now ? *m_due : now;
            m_crossings.push_back(Crossing{at, false, std::move(*payload)});
        }
        // Any collected report, data or not, ends the wait that m_due was tracking.
        m_due.reset();
    }
    NoteDue(due);
    return report;
}

std::optional<platform::Micros> TimedHidPeer::NextReportDue() const {
    const auto due = m_inner.NextReportDue();
    std::lock_guard guard(m_lock);
    NoteDue(due);
    return due;
}

void TimedHidPeer::NoteDue(std::optional<platform::Micros> due) const {
    // Keeps the minimum; an empty `due` never clears a time already kept.
    if (due && (!m_due || *due < *m_due)) m_due = due;
}

std::vector<Crossing> TimedHidPeer::Crossings() const {
    std::lock_guard guard(m_lock);
    return m_crossings;
}

void TimedHidPeer::Clear() {
    std::lock_guard guard(m_lock);
    m_crossings.clear();
    m_due.reset();
}

}  // namespace bench
