// Access on Windows: a COM port or HID device that cannot be opened is almost always held by
// another program; administrators' rights are not the usual cure.
#include "platform/access_advice.h"

namespace platform {

std::string AccessAdvice(PortKind kind) {
    if (kind == PortKind::Serial) return "close any other program that uses the port (a terminal, another updater)";
    return "close any other program that uses the adapter, then unplug it and plug it in again";
}

}  // namespace platform
