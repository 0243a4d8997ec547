// The HID link adapters on a bus, in order: every interface that is an adapter, whether or not
// it can be opened. An interface whose identity the bus tells without opening it is opened only
// when it is an adapter, so an adapter that may not be opened is still seen, with the reason;
// one whose identity the bus does not tell is opened to ask, and is seen only when it opens.
// The link numbers the adapters that open (USB0, USB1, ...).
#pragma once

#include "platform/hid.h"
#include "platform/open_error.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HidAdapterVisit {
    platform::HidInterfaceDetails details;        // path, and what the bus tells of it
    std::unique_ptr<platform::HidDevice> device;  // open; null when it could not be opened
    platform::OpenError error;                    // why not
};

// Calls `visit` for each adapter in order, until it returns true; looks at `maxInterfaces`
// interfaces at most.
void VisitHidAdapters(platform::HidBus& bus, int maxInterfaces, const std::function<bool(HidAdapterVisit&)>& visit);

struct HidAdapterEntry {
    std::u16string path;
    std::u16string serialNumber;  // empty when not known
    platform::OpenError error;    // reason None: it opens
};

// Every adapter, opened and closed again to see whether it opens.
std::vector<HidAdapterEntry> ListHidAdapters(platform::HidBus& bus);
