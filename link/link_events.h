// What the link tells an observer beside its controls: typed events of the port, the device and
// the update, so a program (qlflash) follows the connection, blocks, retries and the verdict
// without reading the texts of the status log; and every byte on the wire, for a trace.
// The window uses neither; the link's texts, labels and posts are the same with or without them.
#pragma once

#include "platform/clock.h"
#include "platform/open_error.h"

#include <array>
#include <cstdint>

struct LinkEvent {
    enum class Kind : std::uint8_t {
        PortOpened,     // the port is open and set up; the link waits for the device
        PortNotOpened,  // the port could not be opened: `openError` says why
        Connected,      // the device answered the handshake
        Identified,     // the device told its identity: `signature` and `version`
        Unsupported,    // the device is not a supported one: the link dropped it
        OffLine,        // the device fell silent or restarted: the link went off line
        BlockStarted,   // a block goes to the device: `block` of `blocks`, send number `attempt`
        BlockAccepted,  // the device accepted `block`
        BlockRefused,   // the device refused `block`; it is sent again while retries are left
        VerdictLost,    // `block` went out whole but its verdict never came (the device restarted
                        // or went off line): it is written again, and replaces itself at its place
        Completed,      // the device accepted the last block
        Failed,         // the device kept refusing `block`
    };
    Kind kind = Kind::BlockStarted;
    int block = 0;                            // from 1
    int blocks = 0;                           // in the image
    int attempt = 0;                          // from 1; BlockStarted only
    platform::OpenError openError;            // PortNotOpened
    std::array<std::uint8_t, 2> signature{};  // Identified, Unsupported: model and family
    std::array<std::uint8_t, 2> version{};    // Identified, Unsupported: the version record's two bytes
};

// Called on the thread that made the change (mostly the link's worker) with the link's lock
// held: it must neither wait nor call the link back; it only records or wakes someone.
class LinkObserver {
public:
    virtual void OnLinkEvent(const LinkEvent& event) = 0;

protected:
    ~LinkObserver() = default;
};

// Every byte the link writes and reads, once per write or read that moved data, in the order on
// the wire; with the link's lock held (see LinkObserver).
class LinkWireTap {
public:
    enum class Direction : std::uint8_t { Out, In };
    // `at`: the link's clock. `echo` (In only, else null): which of the bytes echo cancelling took
    // for the line's echo of the link's own; null when none was.
    virtual void OnWire(Direction direction, platform::Micros at, const std::uint8_t* bytes, int count,
                        const bool* echo) = 0;

protected:
    ~LinkWireTap() = default;
};
