// hidapi's hid_get_report_descriptor, which hidapi has from version 0.14 on; for older versions
// hidapi_report_descriptor.cpp provides it.
#pragma once

#include <hidapi.h>

#include <cstddef>

#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)
extern "C" {
// Copies the device's report descriptor into `buf`; the number of bytes copied, or -1 when the
// descriptor cannot be read or does not fit in `buf_size` bytes.
int hid_get_report_descriptor(hid_device* dev, unsigned char* buf, size_t buf_size);
}
#endif
