// Access on Linux: serial ports belong to the dialout group; the HID link adapter gets its
// rights from the udev rule installed with the program.
#include "platform/access_advice.h"

namespace platform {

std::string AccessAdvice(PortKind kind) {
    if (kind == PortKind::Serial) {
        return "serial ports belong to the dialout group: add yourself with 'sudo usermod -aG dialout $USER', "
               "then log out and in again";
    }
    return "the udev rule 70-quelolink-link-adapter.rules (installed in /usr/lib/udev/rules.d or "
           "/usr/local/lib/udev/rules.d) gives the adapter to the user at the seat and to the plugdev group; "
           "after installing it run 'sudo udevadm control --reload-rules && sudo udevadm trigger' and plug the "
           "adapter in again (or add yourself to plugdev: 'sudo usermod -aG plugdev $USER')";
}

}  // namespace platform
