// The message for an update that did not complete: what went wrong, in words, and what to do.
#pragma once

#include "platform/open_error.h"
#include "tools/qlflash/session.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlflash {

struct PortFacts {
    std::string port;                       // as the reports name it
    bool hid = false;                       // a HID link adapter (USB0, USB1...)
    std::vector<std::string> knownPorts;    // the ports this machine has, for "not found"
    std::vector<std::string> otherHolders;  // other programs that have the port open now
    std::string accessAdvice;               // how to get the right to open it here
};

// Empty for a completed update.
std::string VerdictMessage(const SessionResult& result, const PortFacts& facts, std::uint32_t waitSeconds);

// Why the port could not be opened, and what to do.
std::string PortUnavailableMessage(const platform::OpenError& error, const PortFacts& facts);

}  // namespace qlflash
