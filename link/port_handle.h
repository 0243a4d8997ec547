// The link's open port: a serial port or a HID link adapter, or nothing. Shared so that the
// worker can go on using the port it is waiting on, without the link's lock, while another
// thread replaces it: the port closes when the last user lets go.
#pragma once

#include "platform/hid.h"
#include "platform/serial.h"

#include <memory>

struct PortHandle {
    std::shared_ptr<platform::SerialPort> serial;
    std::shared_ptr<platform::HidDevice> hid;

    bool IsOpen() const { return serial != nullptr || hid != nullptr; }
    void Close() {
        serial.reset();
        hid.reset();
    }
};
