/*
 * Connects fixed-length HID reports to an emulated Pcu's byte stream, with one lock around each
 * call. Output reports are checked first. A set-up report switches on the flag that lets device
 * bytes out, and a data report hands its payload to the Pcu's ReceiveFromPc. Input reports are
 * built by pulling the device bytes due by `now` through TransmitToPc, and only after set-up.
 */
#include "emulator/hid_link_adapter.h"

#include <algorithm>

namespace emulator {

HidLinkAdapter::HidLinkAdapter(Pcu& device, HidLinkAdapterConfig config) : m_device(device), m_config(config) {}

platform::HidAttributes HidLinkAdapter::Attributes() const {
    return platform::HidAttributes{m_config.vendorId, m_config.productId};
}

std::optional<platform::HidCaps> HidLinkAdapter::Caps() const {
    if (!m_config.capsReadable) {
        return std::nullopt;
    }
    return platform::HidCaps{m_config.inputReportLength, m_config.outputReportLength};
}

bool HidLinkAdapter::ReceiveOutputReport(const std::uint8_t* report, std::size_t size, platform::Micros now) {
    std::lock_guard lock(m_lock);
    // Checks that the announced length fits behind the two header bytes: with 65-byte reports, a
    // length of up to 63 passes and 64 is refused.
    const bool wellFormed = size == m_config.outputReportLength && size >= 2 && report[1] <= size - 2 &&
                            (report[0] == report::kData || report[0] == report::kSetUp);
    if (!wellFormed) {
        ++m_refused;
        return false;
    }
    const std::uint8_t length = report[1];
    const std::uint8_t* payload = report + 2;
    if (report[0] == report::kSetUp) {
        // A set-up report with any other payload is still accepted, but it leaves the adapter not
        // set up.
        if (length == 1 && payload[0] == report::kSetUpByte) {
            m_setUp = true;
        }
        return true;
    }
    m_device.ReceiveFromPc(payload, length, now);
    return true;
}

std::optional<std::vector<std::uint8_t>> HidLinkAdapter::NextInputReport(platform::Micros now) {
    std::lock_guard lock(m_lock);
    // Below 3 bytes there is no room for even one device byte behind the ID and length bytes.
    if (!m_setUp || m_config.inputReportLength < 3) {
        return std::nullopt;
    }
    // Capped at 0xFF because the count goes into a single byte; a 65-byte report holds 63.
    const std::size_t room = std::min<std::size_t>(m_config.inputReportLength - 2U, 0xFF);
    std::vector<std::uint8_t> input(m_config.inputReportLength, 0);
    const std::size_t count = m_device.TransmitToPc(input.data() + 2, room, now);
    // With nothing due, no report is made, so the PC never gets an empty one.
    if (count == 0) {
        return std::nullopt;
    }
    input[0] = report::kDeviceData;
    input[1] = static_cast<std::uint8_t>(count);
    return input;
}

std::optional<platform::Micros> HidLinkAdapter::NextReportDue() const {
    std::lock_guard lock(m_lock);
    if (!m_setUp || m_config.inputReportLength < 3) {
        return std::nullopt;
    }
    return m_device.NextEventAt();
}

bool HidLinkAdapter::SetUp() const {
    std::lock_guard lock(m_lock);
    return m_setUp;
}

std::size_t HidLinkAdapter::ReportsRefused() const {
    std::lock_guard lock(m_lock);
    return m_refused;
}

}  // namespace emulator
