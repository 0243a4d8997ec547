// What a user of this system does when a port or adapter exists but may not be opened by them:
// a sentence for a message that names the port.
#pragma once

#include <string>

namespace platform {

enum class PortKind { Serial, HidAdapter };

std::string AccessAdvice(PortKind kind);

}  // namespace platform
