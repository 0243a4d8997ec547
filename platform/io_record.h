// The record of one port's reads and writes in flight (the overlapped record and its event),
// with the wake-up that ends the worker's wait on the port.
#pragma once

#include <cstdint>

namespace platform {

// How a wait on a port ended.
enum class WaitResult : std::uint8_t {
    Ready,     // input is waiting to be read (or a pending write made progress)
    Woken,     // the record's wake-up was raised; it is cleared by the wait that saw it
    TimedOut,  // the time ran out
    Failed,    // the port cannot be waited on (hung up, removed): waiting on it again would not block
};

// Created by a port for itself and handed back to that port's calls. Each backend keeps in it
// what an operation needs between its start and its completion, and the wake-up.
class IoRecord {
public:
    virtual ~IoRecord() = default;
    // Ends the port's current or next wait with Woken. Any thread may call it while the record
    // exists; it never waits.
    virtual void Wake() = 0;
};

}  // namespace platform
