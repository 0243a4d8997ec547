// Access on Linux: serial ports belong to the dialout group; the HID link adapter gets its
// rights from the udev rule installed with the program.
#include "platform/access_advice.h"

namespace platform {

std::string AccessAdvice(PortKind kind) {
    if (kind == PortKind::Serial) {
        return "serial ports belong to the dialout group: add yourself with 'sudo usermod -aG dialout $USER', "
               "then log out and in again";
    }
    return "the udev rule 70-quelolink-link-adapter.rules (in /usr/lib/udev/rules.d from the package; copy it to "
           "/etc/udev/rules.d after an install from source elsewhere) gives the adapter to the user at the seat and "
           "to the plugdev group ('sudo usermod -aG plugdev $USER', then log in again); reload the rules with "
           "'sudo udevadm control --reload-rules && sudo udevadm trigger' and plug the adapter in again";
}

}  // namespace platform
