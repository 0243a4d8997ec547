// The far ends of virtual ports: what sits on the other side of a virtual serial line or a
// virtual HID interface. The device emulator implements these; the virtual ports of this
// backend call them, so the link talks to the emulator through the same interfaces as to hardware.
//
// Time is the microsecond count of the clock the virtual ports run on (Clock::Microseconds):
// the far end keeps no clock of its own, and says when it next has something for the PC, so a
// virtual port waits exactly until then.
#pragma once

#include "platform/hid.h"
#include "platform/wait_signal.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::sim {

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // Bytes the PC wrote to the line at `now`, in order.
    virtual void ReceiveFromPc(const std::uint8_t* data, std::size_t size, Micros now) = 0;
    // Number of bytes that have reached the PC's end of the line by `now`.
    virtual std::size_t AvailableToPc(Micros now) = 0;
    // Moves up to `max` of those bytes into `out`; returns how many.
    virtual std::size_t TransmitToPc(std::uint8_t* out, std::size_t max, Micros now) = 0;
    // When the next byte not yet due reaches the PC, or something else happens by itself (the
    // device powers on again); nothing when nothing is pending.
    virtual std::optional<Micros> NextDueToPc() const = 0;
};

class HidPeer {
public:
    virtual ~HidPeer() = default;
    virtual HidAttributes Attributes() const = 0;
    // Report lengths; nullopt when the descriptor cannot be read.
    virtual std::optional<HidCaps> Caps() const = 0;
    // An output report from the PC at `now`; false when the adapter did not take it.
    virtual bool ReceiveOutputReport(const std::uint8_t* report, std::size_t size, Micros now) = 0;
    // The next input report ready for the PC by `now`, if any.
    virtual std::optional<std::vector<std::uint8_t>> NextInputReport(Micros now) = 0;
    // When the next input report can be ready, if something is pending that is not yet due.
    virtual std::optional<Micros> NextReportDue() const = 0;
};

}  // namespace platform::sim
