/*
 * Forwards each serial-peer call straight to the wrapped Pcu with the caller's time unchanged. The
 * line keeps no state of its own beyond the device reference, whose echo setting it fixes once at
 * construction.
 */
#include "emulator/serial_line.h"

namespace emulator {

SerialLine::SerialLine(Pcu& device, SerialLineConfig config) : m_device(device) { m_device.SetLineEcho(config.echo); }

void SerialLine::ReceiveFromPc(const std::uint8_t* data, std::size_t size, platform::Micros now) {
    m_device.ReceiveFromPc(data, size, now);
}

std::size_t SerialLine::AvailableToPc(platform::Micros now) { return m_device.AvailableToPc(now); }

std::size_t SerialLine::TransmitToPc(std::uint8_t* out, std::size_t max, platform::Micros now) {
    return m_device.TransmitToPc(out, max, now);
}

std::optional<platform::Micros> SerialLine::NextDueToPc() const { return m_device.NextEventAt(); }

}  // namespace emulator
